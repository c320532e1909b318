/*
 * Saves and loads a group of setlists as one envelope text. Saving runs toVariant, which asks each
 * setlist for its tree, and then encodes data and meta; loading decodes the text and hands both to
 * fromVariant, which checks the device, empties the bundle and builds new setlists through
 * createSetlist. The bundle owns its setlists through raw pointers and deletes them in
 * clearSetlists. Both directions also fill a results dictionary with a report for the setlists
 * they handle.
 */
#include "ZqBundle.h"

#include <ctime>

#include "FileEnvelope.h"
#include "ZqPath.h"
#include "ZqSetlist.h"
#include "ZqZeDorClock.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

constexpr int32_t kBundleType = 2;

// A caller that wants no report can pass a variant that is not a dictionary: the entry is dropped
// and the work goes on.
void setResult(ZqVariant& results, const char* key, const ZqVariant& value) {
    if (results.type() == kVarDictionary) {
        results[key] = value;
    }
}

// The entries of a "setlists" member; those of a dictionary or a buffer read as null.
uint32_t entryCount(const ZqVariant& setlists) {
    return ZqSetlist::positionCount(setlists);
}

const ZqVariant& entryAt(const ZqVariant& setlists, uint32_t index) {
    // The function returns a reference, so the null value has to be static to outlive the call.
    static const ZqVariant kNull;
    return setlists.type() == kVarArray ? (*setlists.array())[index] : kNull;
}

}  // namespace

ZqBundle::ZqBundle(const ZqString& application, uint32_t appVersion, uint32_t deviceId,
                   uint32_t deviceVersion)
    : application_(application),
      appVersion_(appVersion),
      deviceId_(deviceId),
      deviceVersion_(deviceVersion) {}

ZqBundle::~ZqBundle() {
    clearSetlists();
}

void ZqBundle::setDevice(uint32_t deviceId, uint32_t deviceVersion) {
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
}

// The bundle keeps ownership: the pointer dies with clearSetlists, a fromVariant that passes the
// device checks, or the bundle itself.
ZqSetlist* ZqBundle::getSetlist(uint32_t index) const {
    return index < setlists_.count() ? setlists_[index] : nullptr;
}

ZqZeDorPresetV5* ZqBundle::getPreset(uint32_t setlistIndex, uint32_t presetIndex) const {
    const ZqSetlist* setlist = getSetlist(setlistIndex);
    return setlist != nullptr ? setlist->getPreset(presetIndex) : nullptr;
}

void ZqBundle::clearSetlists() {
    // The setlists must be deleted while the array still holds their pointers.
    for (uint32_t i = 0; i < setlists_.count(); ++i) {
        delete setlists_[i];
    }
    setlists_.removeAll();
}

int32_t ZqBundle::saveToText(ZqBuffer& out, ZqVariant& results, bool compress) {
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = toVariant(data, meta, results);
    // On failure this returns before the envelope is written, so out keeps its former content.
    if (result < 0) {
        return result;
    }
    return writeEnvelopeText(data, meta, kFileSchema, kFileVersion, compress ? "zlib" : "", out,
                             nullptr);
}

int32_t ZqBundle::loadFromText(const ZqBuffer& text, ZqVariant& results) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = readEnvelopeText(reinterpret_cast<const char*>(text.data()),
                                            text.length(), schema, version, data, meta, nullptr);
    if (result < 0) {
        return result;
    }
    return fromVariant(data, meta, results);
}

int32_t ZqBundle::toVariant(ZqVariant& data, ZqVariant& meta, ZqVariant& results) {
    ZqString buildSha;
    // The build identifier of the whole bundle comes from the first preset of the first setlist.
    // Without that preset, or if its value is no string, the meta gets no "build_sha" key.
    if (const ZqZeDorPresetV5* first = getPreset(0, 0)) {
        const ZqVariant sha = first->getInfoParam(
            ZqVariant(int32_t{ZqZeDorPresetV5::kMetaGroup}), ZqVariant("build_sha"));
        if (sha.string() != nullptr) {
            buildSha = *sha.string();
        }
    }
    setResult(results, "type", ZqVariant(kBundleType));
    setResult(results, "name", ZqVariant(name_));

    meta = ZqVariant(kVarDictionary);
    meta["name"] = ZqVariant(name_);
    meta["modifieddate"] = ZqVariant(static_cast<uint64_t>(ZqZeDorClock::now()));
    meta["application"] = ZqVariant(application_);
    meta["appversion"] = ZqVariant(appVersion_);
    meta["device"] = ZqVariant(deviceId_);
    meta["device_version"] = ZqVariant(deviceVersion_);
    if (buildSha.length() > 0) {
        meta["build_sha"] = ZqVariant(buildSha);
    }

    data = ZqVariant(kVarDictionary);
    ZqVariant setlists(kVarArray);
    ZqVariant setlistResults(kVarArray);
    // An empty bundle is a failure, yet data and results still receive their empty arrays, so a
    // caller can read both as usual.
    if (setlists_.count() == 0) {
        data["setlists"] = setlists;
        setResult(results, "setlistResults", setlistResults);
        setResult(results, "result", ZqVariant(int32_t{kZeDorFailed}));
        return kZeDorFailed;
    }
    int32_t result = kZeDorOk;
    for (uint32_t i = 0; i < setlists_.count(); ++i) {
        ZqVariant setlistResult(kVarDictionary);
        ZqVariant element;
        // Receives the setlist's own meta, which is not stored in the bundle; fromVariant
        // accordingly passes a null meta for each setlist.
        ZqVariant scratchMeta;
        result = setlists_[i]->toVariant(element, scratchMeta, setlistResult);
        // The setlists before the failing one stay in data, and the failing one's report is left
        // out. If the third of five fails, both arrays hold two entries.
        if (result < 0) {
            data["setlists"] = setlists;
            setResult(results, "setlistResults", setlistResults);
            setResult(results, "result", ZqVariant(result));
            return result;
        }
        setlists.array()->append(element);
        setlistResults.array()->append(setlistResult);
    }
    data["setlists"] = setlists;
    setResult(results, "setlistResults", setlistResults);
    setResult(results, "result", ZqVariant(result));
    return result;
}

int32_t ZqBundle::fromVariant(const ZqVariant& data, const ZqVariant& meta, ZqVariant& results) {
    const uint32_t deviceId = meta.get("device").toUInt32();
    const uint32_t deviceVersion = meta.get("device_version").toUInt32();
    // Both device checks come before clearSetlists, so a refused file leaves the bundle's
    // setlists, name and device as they were.
    if (!isSupportedDevice(deviceId)) {
        return kZeDorDeviceRefused;
    }
    if (!isSupportedDeviceVersion(deviceVersion)) {
        return kZeDorDeviceVersionRefused;
    }
    // Saved here because the assignments below overwrite them, while the choice passed to
    // setDevice still needs them.
    const uint32_t formerId = deviceId_;
    const uint32_t formerVersion = deviceVersion_;
    clearSetlists();
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
    // The bundle's former device wins over the file's, with id and version chosen separately: an
    // id of 0xFFFFFFFF or a version of 0 gives way to the file's value. With a former id of
    // 0xFFFFFFFF and version 5, a file with id 3 and version 7 gives id 3 and version 5.
    setDevice(formerId != 0xFFFFFFFFu ? formerId : deviceId,
              formerVersion != 0 ? formerVersion : deviceVersion);
    setResult(results, "type", ZqVariant(kBundleType));

    const ZqVariant& setlists = data.get("setlists");
    const uint32_t count = entryCount(setlists);
    ZqVariant setlistResults(kVarArray);
    // This stands if the file holds no setlists: the call then fails, although the old setlists
    // are gone and the name is still taken from the meta.
    int32_t result = kZeDorFailed;
    ZqArray<ZqSetlist*> loaded(8, 8);
    for (uint32_t i = 0; i < count; ++i) {
        ZqVariant setlistResult(kVarDictionary);
        ZqSetlist* setlist = createSetlist();
        result = setlist != nullptr ? setlist->fromVariant(entryAt(setlists, i), ZqVariant(),
                                                           setlistResult)
                                    : kZeDorFailed;
        setlistResult["result"] = ZqVariant(result);
        // A setlist whose load failed is kept as well, so the later ones keep their index from the
        // file. Its code is in its "setlistResults" entry, the place to look for earlier failures,
        // since the return value is that of the last setlist.
        if (setlist != nullptr) {
            loaded.append(setlist);
        }
        setlistResults.array()->append(setlistResult);
    }
    setResult(results, "setlistResults", setlistResults);
    const ZqString* name = meta.get("name").string();
    name_ = name != nullptr ? *name : ZqString("");
    setResult(results, "name", ZqVariant(name_));
    for (uint32_t i = 0; i < loaded.count(); ++i) {
        setlists_.append(loaded[i]);
    }
    return result;
}

ZqString ZqBundle::makeDefaultName() const {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = static_cast<time_t>(ZqZeDorClock::now());
    struct tm local = {};
    localtime_r(&now, &local);
    // Turns the 24-hour clock into a 12-hour one: 0 and 12 both become 12, and 13 becomes 1.
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    ZqString name;
    name.format("%s Bundle %s-%02d-%d %d:%02d:%02d%s", application_.text(),
                kMonths[local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0], local.tm_mday,
                local.tm_year + 1900, hour, local.tm_min, local.tm_sec,
                local.tm_hour < 12 ? "am" : "pm");
    return name;
}

// Works directly on the decoded trees without building a bundle. The device passed on to the
// preset files is the caller's, not the one in the file's meta.
int32_t ZqBundle::exportSetlistFolders(const ZqBuffer& text, const ZqString& folder,
                                       uint32_t deviceId, uint32_t deviceVersion) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = readEnvelopeText(reinterpret_cast<const char*>(text.data()),
                                            text.length(), schema, version, data, meta, nullptr);
    if (result < 0) {
        return result;
    }
    const ZqVariant& setlists = data.get("setlists");
    const uint32_t count = entryCount(setlists);
    for (uint32_t i = 0; i < count; ++i) {
        ZqString subfolder;
        // Numbering starts at zero, so the first folder is "setlist000"; an index of 1000 or more
        // simply takes more digits.
        subfolder.format("setlist%03u", i);
        ZqSetlist::exportPresetFiles(entryAt(setlists, i), ZqPath::join(folder, subfolder),
                                     deviceId, deviceVersion);
    }
    return result;
}
