// Setlist and bundle files (zedor/ZqSetlist.h, ZqBundle.h): "ZqSetlist" and "ZqPresetBundle"
// envelopes of preset trees, read as the librarian imports them.
//
// Properties: a setlist loads exactly when a model of the file takes it (the envelope reads, its
// version is 1 or 2, its meta's device is not refused, it has positions, and a preset of its own
// takes every filled position's tree); a setlist read takes the file's device and device version;
// what a setlist reads is what a model of the file's tree says (as many positions,
// empty in the same places, the name, and every filled position's groups, parameters, values and
// meta record, taken as given). What a bundle reads is what a model of its tree says: a file
// whose envelope or device is refused leaves the bundle as it was; else the bundle holds exactly
// one setlist per entry of "setlists" (an array's elements; a dictionary's or buffer's entries,
// which hold nothing), in order, and none past the last (nor a preset past a setlist's last
// position), with the meta's name, the device it knew and the file's device version; each
// setlist is what the setlist model says of its entry, or, when its result says it failed, empty
// and without a name (it fails
// exactly when the setlist model refuses the entry, read without a meta); the
// load answers the last setlist's result (-1 for none) and a result for every entry. A file read
// with positions saves again, plain and compressed, and the saved text reads back with the same
// name (a name that is not UTF-8 comes back as the JSON writer's text of it), the same number of
// positions (setlists per bundle and presets per setlist) and the same tree of every setlist (its
// presets and meta data, as the setlist gives them to the writer).

#include <cstddef>
#include <cstdint>
#include <string>

#include "FileEnvelope.h"
#include "FuzzPresetModel.h"
#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqBundle.h"
#include "ZqSetlist.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

// The engine's preset as far as files go: every device but 0 is accepted.
class FuzzPreset : public ZqZeDorPresetV5 {
public:
    FuzzPreset() : ZqZeDorPresetV5(kSingleDspKind) {}
    ZqZeDorPresetV5* clone() const override { return new FuzzPreset(*this); }
    int32_t reservedOperation() override { return kZeDorNotSupported; }
    bool validateDeviceId(uint32_t deviceId) override { return deviceId != 0; }
    int32_t validateDeviceVersion(uint32_t) override { return 1; }
    int32_t toDeviceData(const DeviceDataContext*, ZqBuffer*, void*) override {
        return kZeDorNotSupported;
    }
    int32_t fromDeviceData(const DeviceDataContext*, const uint8_t*, uint64_t, void*,
                           uint32_t) override {
        return kZeDorNotSupported;
    }
};

class FuzzSetlist : public ZqSetlist {
public:
    FuzzSetlist() : ZqSetlist("Editor", 7, 0xFFFFFFFF, 0) {}
    bool isSupportedDevice(uint32_t deviceId) override { return deviceId != 0x310000; }
    bool isSupportedDeviceVersion(uint32_t) override { return true; }
    ZqZeDorPresetV5* createPreset() override { return new FuzzPreset(); }
};

class FuzzBundle : public ZqBundle {
public:
    FuzzBundle() : ZqBundle("Editor", 7, 0xFFFFFFFF, 0) {}
    bool isSupportedDevice(uint32_t deviceId) override { return deviceId != 0x310000; }
    bool isSupportedDeviceVersion(uint32_t) override { return true; }
    ZqSetlist* createSetlist() override { return new FuzzSetlist(); }
};

std::string textOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

// A name as it comes back from the saved JSON text: the same bytes, or, for a name that is not
// UTF-8 (one read from a lone surrogate escape), whatever text the writer's U+FFFD made of it, as
// the tree comparison allows (Compare::kAfterJSON).
bool sameName(const ZqString& read, const ZqString& again) {
    const std::string first = textOf(read);
    return first == textOf(again) || !zqfuzz::isValidUTF8(first.data(), first.size());
}

// The setlist's data and meta trees as it hands them to the writer; empty text when they are the
// same as the other's, else where they differ.
std::string treeDifference(ZqSetlist& first, ZqSetlist& second) {
    ZqVariant dataA;
    ZqVariant metaA;
    ZqVariant dataB;
    ZqVariant metaB;
    ZqVariant results;
    first.toVariant(dataA, metaA, results);
    second.toVariant(dataB, metaB, results);
    // The meta's "modifieddate" is the clock at each call.
    metaB["modifieddate"] = metaA.get("modifieddate");
    std::string where;
    if (!zqfuzz::sameVariant(dataA, dataB, zqfuzz::Compare::kAfterJSON, &where)) {
        return "data at " + where;
    }
    if (!zqfuzz::sameVariant(metaA, metaB, zqfuzz::Compare::kAfterJSON, &where)) {
        return "meta at " + where;
    }
    return {};
}

// The rules of the target's setlist: every device but 0x310000, any device version, and a
// filled position taken when a preset of its own takes it.
bool fuzzDeviceTaken(uint32_t device, uint32_t) {
    return device != 0x310000;
}

bool fuzzPresetTaken(const ZqVariant& tree) {
    FuzzPreset preset;
    const int32_t result = preset.fromVariant(tree, true, false);
    return result >= 0 || result == kZeDorUnknownModel;
}

void checkSetlist(const ZqBuffer& text, bool compress) {
    FuzzSetlist setlist;
    ZqVariant results;
    const int32_t loaded = setlist.loadFromText(text, results);
    const zqfuzz::SetlistFileModel model(text);
    const bool taken = model.taken(fuzzDeviceTaken, fuzzPresetTaken);
    ZQ_FUZZ_CHECK((loaded >= 0) == taken, std::string("a setlist the model ") +
                                              (taken ? "takes" : "refuses") + " loads with " +
                                              std::to_string(loaded));
    if (loaded < 0) {
        return;
    }
    // A setlist that knows no device takes the file's device and device version.
    const bool knows = !model.meta.isNull();
    const uint32_t device = knows ? model.meta.get("device").toUInt32() : 0xFFFFFFFFu;
    const uint32_t version = knows ? model.meta.get("device_version").toUInt32() : 0;
    ZQ_FUZZ_CHECK(setlist.getDeviceId() == device && setlist.getDeviceVersion() == version,
                  "a setlist read has the device " + std::to_string(setlist.getDeviceId()) +
                      " of version " + std::to_string(setlist.getDeviceVersion()) + ", the file " +
                      std::to_string(device) + " of version " + std::to_string(version));
    const std::string misread = zqfuzz::setlistDifference(setlist, zqfuzz::envelopeDataOf(text));
    ZQ_FUZZ_CHECK(misread.empty(), "a setlist reads other than its file says: " + misread);
    if (setlist.getPresetCount() == 0) {
        return;
    }
    ZqBuffer saved;
    const int32_t wrote = setlist.saveToText(saved, results, compress);
    ZQ_FUZZ_CHECK(wrote >= 0, "a setlist that was read cannot be saved: " + std::to_string(wrote));
    if (wrote < 0) {
        return;
    }
    FuzzSetlist again;
    const int32_t read = again.loadFromText(saved, results);
    ZQ_FUZZ_CHECK(read >= 0 && again.getPresetCount() == setlist.getPresetCount() &&
                      sameName(setlist.getName(), again.getName()),
                  "a saved setlist reads back as " + std::to_string(again.getPresetCount()) +
                      " positions of " + std::to_string(setlist.getPresetCount()) +
                      " (result " + std::to_string(read) + ")");
    if (read >= 0) {
        const std::string difference = treeDifference(setlist, again);
        ZQ_FUZZ_CHECK(difference.empty(), "a saved setlist reads back with other " + difference);
    }
}

// The device of the bundle held before a load, of no version.
constexpr uint32_t kBundleDevice = 0x240001;

// The bundle's tree as the model reads it: the file's envelope, its device and its entries.
struct BundleModel {
    int32_t envelope = 0;  // the envelope reader's result
    bool refused = false;  // the envelope or the device is refused: the bundle stays as it was
    ZqVariant data;
    ZqVariant meta;
    uint32_t entries = 0;
    std::string name;

    explicit BundleModel(const ZqBuffer& text) {
        ZqString schema;
        uint32_t version = 0;
        envelope = readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(),
                                    schema, version, data, meta, nullptr);
        // The bundle below refuses the device 0x310000 alone, and no device version.
        refused = envelope < 0 || meta.get("device").toUInt32() == 0x310000;
        const ZqVariant& setlists = data.get("setlists");
        if (setlists.type() == kVarArray || setlists.type() == kVarDictionary ||
            setlists.type() == kVarBuffer) {
            entries = setlists.count();
        }
        const ZqString* given = meta.get("name").string();
        if (given != nullptr) {
            name = textOf(*given);
        }
    }

    // The tree of an entry: an array's element, else nothing (null).
    const ZqVariant& entry(uint32_t index) const {
        static const ZqVariant kNothing;
        const ZqVariant& setlists = data.get("setlists");
        return setlists.type() == kVarArray ? (*setlists.array())[index] : kNothing;
    }
};

// The bundle after a load that answered `result` against the model of the file; `setlistsBefore`
// and `nameBefore` are what it held before. Empty text when they agree.
std::string bundleDifference(const FuzzBundle& bundle, int32_t result, const ZqVariant& results,
                             const BundleModel& model, uint32_t setlistsBefore,
                             const std::string& nameBefore) {
    if (bundle.getSetlist(bundle.getSetlistCount()) != nullptr) {
        return "a setlist past the last of " + std::to_string(bundle.getSetlistCount());
    }
    if (model.refused) {
        if (result >= 0) {
            return "a refused file loads (result " + std::to_string(result) + ")";
        }
        if (bundle.getSetlistCount() != setlistsBefore || textOf(bundle.getName()) != nameBefore ||
            bundle.getDeviceId() != kBundleDevice || bundle.getDeviceVersion() != 0) {
            return "a refused file changes the bundle";
        }
        return {};
    }
    // A bundle that knows its device keeps it, and takes the file's device version in place of
    // none.
    const uint32_t version = model.meta.get("device_version").toUInt32();
    if (bundle.getDeviceId() != kBundleDevice || bundle.getDeviceVersion() != version) {
        return "the device " + std::to_string(bundle.getDeviceId()) + " of version " +
               std::to_string(bundle.getDeviceVersion()) + ", the file's version " +
               std::to_string(version);
    }
    if (bundle.getSetlistCount() != model.entries) {
        return std::to_string(bundle.getSetlistCount()) + " setlists, the file " +
               std::to_string(model.entries);
    }
    if (textOf(bundle.getName()) != model.name) {
        return "the name \"" + textOf(bundle.getName()) + "\", the file's \"" + model.name + "\"";
    }
    const ZqVariant& setlistResults = results.get("setlistResults");
    if (setlistResults.type() != kVarArray || setlistResults.count() != model.entries) {
        return std::to_string(setlistResults.count()) + " setlist results for " +
               std::to_string(model.entries) + " entries";
    }
    if (model.entries == 0 && result != -1) {
        return "a file without setlists answers " + std::to_string(result);
    }
    for (uint32_t i = 0; i < model.entries; ++i) {
        const std::string where = "setlist " + std::to_string(i) + ": ";
        const ZqSetlist* setlist = bundle.getSetlist(i);
        const ZqVariant& entry = model.entry(i);
        const zqfuzz::SetlistModel setlistModel(entry);
        const int32_t own = (*setlistResults.array())[i].get("result").toInt32();
        if (i + 1 == model.entries && own != result) {
            return where + "the last result " + std::to_string(own) + ", the load's " +
                   std::to_string(result);
        }
        if (setlist == nullptr) {
            return where + "missing";
        }
        if (setlistModel.positions == 0 && own != -1) {
            return where + "a setlist without positions answers " + std::to_string(own);
        }
        // An entry is read without a meta: no device of its own to refuse.
        const bool taken =
            zqfuzz::setlistTaken(entry, ZqVariant(), fuzzDeviceTaken, fuzzPresetTaken);
        if ((own >= 0) != taken) {
            return where + "answers " + std::to_string(own) + " where the model " +
                   (taken ? "takes it" : "refuses it");
        }
        if (own < 0) {
            if (setlist->getPresetCount() != 0 || textOf(setlist->getName()) != "") {
                return where + "failed (" + std::to_string(own) + ") yet holds positions or a name";
            }
            continue;
        }
        const std::string difference = zqfuzz::setlistDifference(*setlist, entry);
        if (!difference.empty()) {
            return where + difference;
        }
    }
    return {};
}

void checkBundle(const ZqBuffer& text, bool compress) {
    FuzzBundle bundle;
    ZqVariant results(kVarDictionary);
    // The bundle holds a setlist before the load, so that a load that added to what it held, or
    // changed it when refused, would show.
    {
        ZqVariant data(kVarDictionary);
        ZqVariant setlists(kVarArray);
        ZqVariant setlist(kVarDictionary);
        ZqVariant positions(kVarArray);
        positions.array()->append(ZqVariant());
        setlist["presets"] = positions;
        setlists.array()->append(setlist);
        data["setlists"] = setlists;
        ZqVariant meta(kVarDictionary);
        meta["name"] = ZqVariant("Before");
        meta["device"] = ZqVariant(kBundleDevice);
        ZQ_FUZZ_CHECK(bundle.fromVariant(data, meta, results) >= 0 &&
                          bundle.getSetlistCount() == 1,
                      "the bundle held before the load cannot be made");
    }
    const BundleModel model(text);
    results = ZqVariant(kVarDictionary);
    const int32_t loaded = bundle.loadFromText(text, results);
    const std::string misread = bundleDifference(bundle, loaded, results, model, 1, "Before");
    ZQ_FUZZ_CHECK(misread.empty(), "a bundle reads other than its file says: " + misread);
    if (loaded < 0 || bundle.getSetlistCount() == 0) {
        return;
    }
    ZqBuffer saved;
    const int32_t wrote = bundle.saveToText(saved, results, compress);
    if (wrote < 0) {
        // A bundle whose setlist cannot be written stops there, as the writer promises.
        return;
    }
    FuzzBundle again;
    const int32_t read = again.loadFromText(saved, results);
    bool same = read >= 0 && again.getSetlistCount() == bundle.getSetlistCount() &&
                sameName(bundle.getName(), again.getName());
    for (uint32_t index = 0; same && index < bundle.getSetlistCount(); ++index) {
        const ZqSetlist* a = bundle.getSetlist(index);
        const ZqSetlist* b = again.getSetlist(index);
        same = (a == nullptr) == (b == nullptr) &&
               (a == nullptr || a->getPresetCount() == b->getPresetCount());
        if (same && a != nullptr) {
            const std::string difference =
                treeDifference(*const_cast<ZqSetlist*>(a), *const_cast<ZqSetlist*>(b));
            ZQ_FUZZ_CHECK(difference.empty(), "setlist " + std::to_string(index) +
                                                  " of a saved bundle reads back with other " +
                                                  difference);
        }
    }
    ZQ_FUZZ_CHECK(same, "a saved bundle reads back differently (result " + std::to_string(read) +
                            ")");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    const bool bundle = (data[0] & 1) != 0;
    const bool compress = (data[0] & 2) != 0;
    ZqBuffer text;
    if (size > 1 && !text.append(data + 1, size - 1)) {
        return 0;
    }
    if (bundle) {
        checkBundle(text, compress);
    } else {
        checkSetlist(text, compress);
    }
    return 0;
}
