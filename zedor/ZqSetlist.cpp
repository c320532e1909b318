/*
 * Converts an ordered list of presets to a variant tree and back, and wraps that tree in envelope
 * text. Saving goes through toVariant, which builds the data and meta trees, and then
 * writeEnvelopeText; loading goes through readEnvelopeText, a version check and fromVariant.
 * fromVariant collects the new presets in local arrays and moves them into presets_ and
 * unknownModelFlags_ only after the last position was accepted. An empty position is a null
 * pointer in the list and an empty dictionary in the tree, which keeps the other positions at
 * their index. The export functions are static and work on a data tree alone, without building
 * preset objects.
 */
#include "ZqSetlist.h"

#include <cstdio>

#include "FileEnvelope.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"
#include "ZqZeDorClock.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

// Names an empty position in the results, and an exported preset dictionary that has no "meta".
constexpr char kNewPreset[] = "New Preset";
// Each non-null preset reports its result under this fixed text, whether it converted or not; its
// own name does not appear there.
constexpr char kPresetResultName[] = "fixme";
constexpr uint32_t kSetlistType = 1;

// Results go only into a dictionary the caller passed; any other results variant is left alone.
void setResult(ZqVariant& results, const char* key, const ZqVariant& value) {
    if (results.type() == kVarDictionary) {
        results[key] = value;
    }
}

// Decides whether a position holds a preset. The {} that toVariant writes for an empty position
// has no entries, so it loads as an empty position again; null, numbers and text count as empty
// too.
bool isNonEmptyContainer(const ZqVariant& value) {
    switch (value.type()) {
        case kVarArray:
        case kVarDictionary:
        case kVarBuffer:
            return value.count() > 0;
        default:
            return false;
    }
}

ZqVariant resultObject(const char* name, int32_t result) {
    ZqVariant object(kVarDictionary);
    object["name"] = ZqVariant(name);
    object["result"] = ZqVariant(result);
    return object;
}

const ZqString* nonEmptyText(const ZqVariant& value) {
    const ZqString* text = value.string();
    return text != nullptr && text->length() > 0 ? text : nullptr;
}

// The preset file of one position: an envelope as it stands, or a new envelope around it.
ZqVariant exportObjectOf(const ZqVariant& element, uint32_t deviceId, uint32_t deviceVersion) {
    // An element that carries a "schema" is taken to be a complete envelope and goes out
    // unchanged, without the device defaults below.
    if (!element.get("schema").isNull()) {
        return element;
    }
    ZqVariant preset = element;
    // Defaults fill just the members that are null, so a preset that names its own device keeps
    // it. The {} of an empty position gets all three and becomes a preset called "New Preset". An
    // element that is no dictionary is wrapped without defaults.
    if (preset.type() == kVarDictionary) {
        if (preset.get("device").isNull()) {
            preset["device"] = ZqVariant(deviceId);
        }
        if (preset.get("device_version").isNull()) {
            preset["device_version"] = ZqVariant(deviceVersion);
        }
        if (preset.get("meta").isNull()) {
            ZqVariant meta(kVarDictionary);
            meta["name"] = ZqVariant(kNewPreset);
            preset["meta"] = meta;
        }
    }
    ZqVariant object(kVarDictionary);
    object["schema"] = ZqVariant(ZqZeDorPresetV5::kFileSchema);
    object["version"] = ZqVariant(ZqSetlist::kExportedPresetVersion);
    object["data"] = preset;
    return object;
}

// Looks in the envelope's own "meta" first, then in the preset's. An envelope built by
// exportObjectOf has no "meta" beside its "data", so its name comes from the second place.
ZqString exportNameOf(const ZqVariant& object) {
    if (const ZqString* name = nonEmptyText(object.get("meta").get("name"))) {
        return *name;
    }
    // No length test is needed here: the caller treats a name of length 0 like a missing one.
    if (const ZqString* name = object.get("data").get("meta").get("name").string()) {
        return *name;
    }
    return ZqString();
}

}  // namespace

ZqSetlist::ZqSetlist(const ZqString& application, uint32_t appVersion, uint32_t deviceId,
                     uint32_t deviceVersion)
    : application_(application),
      appVersion_(appVersion),
      deviceId_(deviceId),
      deviceVersion_(deviceVersion) {}

ZqSetlist::~ZqSetlist() {
    clear();
}

void ZqSetlist::setDevice(uint32_t deviceId, uint32_t deviceVersion) {
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
}

ZqZeDorPresetV5* ZqSetlist::getPreset(uint32_t index) const {
    return index < presets_.count() ? presets_[index] : nullptr;
}

// Deleting a null entry does nothing, so empty positions need no test. The flags belong to
// positions in presets_ and have to go with them.
void ZqSetlist::clear() {
    for (uint32_t i = 0; i < presets_.count(); ++i) {
        delete presets_[i];
    }
    presets_.removeAll();
    unknownModelFlags_.removeAll();
}

void ZqSetlist::appendPreset(ZqZeDorPresetV5* preset) {
    presets_.append(preset);
}

uint32_t ZqSetlist::positionCount(const ZqVariant& presets) {
    switch (presets.type()) {
        case kVarArray:
        case kVarDictionary:
        case kVarBuffer:
            return presets.count();
        default:
            return 0;
    }
}

int32_t ZqSetlist::toVariant(ZqVariant& data, ZqVariant& meta, ZqVariant& results) {
    ZqString buildSha;
    // The build hash of the whole setlist is that of the preset at position 0. If that position is
    // empty or its value is not text, the meta tree gets no "build_sha"; later positions are not
    // asked.
    if (const ZqZeDorPresetV5* first = getPreset(0)) {
        const ZqVariant sha =
            first->getInfoParam(ZqVariant(int32_t{ZqZeDorPresetV5::kMetaGroup}), ZqVariant("build_sha"));
        if (sha.string() != nullptr) {
            buildSha = *sha.string();
        }
    }
    setResult(results, "name", ZqVariant(name_));
    setResult(results, "type", ZqVariant(int32_t{kSetlistType}));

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
    ZqVariant dataMeta(kVarDictionary);
    dataMeta["name"] = ZqVariant(name_);
    data["meta"] = dataMeta;
    ZqVariant presets(kVarArray);
    ZqVariant presetResults(kVarArray);

    // Both trees are already filled at this point, with an empty "presets" array, but the failure
    // code makes saveToText return before it writes.
    if (presets_.count() == 0) {
        data["presets"] = presets;
        setResult(results, "presetResults", presetResults);
        setResult(results, "result", ZqVariant(int32_t{kZeDorFailed}));
        return kZeDorFailed;
    }
    int32_t result = kZeDorOk;
    for (uint32_t i = 0; i < presets_.count(); ++i) {
        ZqVariant element(kVarDictionary);
        const ZqZeDorPresetV5* preset = presets_[i];
        // An empty position counts as a success and still appends its empty element, so element i
        // of "presets" and of "presetResults" both belong to position i.
        if (preset == nullptr) {
            result = kZeDorOk;
            presetResults.array()->append(resultObject(kNewPreset, result));
        } else {
            result = preset->toVariant(element);
            // A failed conversion may have filled part of the element, so it is replaced by an
            // empty one. On loading, that position is then empty.
            if (result < 0) {
                element = ZqVariant(kVarDictionary);
            }
            presetResults.array()->append(resultObject(kPresetResultName, result));
        }
        presets.array()->append(element);
    }
    data["presets"] = presets;
    setResult(results, "presetResults", presetResults);
    setResult(results, "result", ZqVariant(result));
    return result;
}

int32_t ZqSetlist::saveToText(ZqBuffer& out, ZqVariant& results, bool compress) {
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = toVariant(data, meta, results);
    if (result < 0) {
        return result;
    }
    return writeEnvelopeText(data, meta, kFileSchema, kFileVersion, compress ? "zlib" : "", out,
                             nullptr);
}

int32_t ZqSetlist::loadFromText(const ZqBuffer& text, ZqVariant& results) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = readEnvelopeText(reinterpret_cast<const char*>(text.data()),
                                            text.length(), schema, version, data, meta, nullptr);
    if (result < 0) {
        return result;
    }
    // This has to come before fromVariant, which may delete the current presets.
    if (version != 1 && version != 2) {
        return kZeDorFailed;
    }
    return fromVariant(data, meta, results);
}

int32_t ZqSetlist::fromVariant(const ZqVariant& data, const ZqVariant& meta, ZqVariant& results) {
    if (!meta.isNull()) {
        const uint32_t deviceId = meta.get("device").toUInt32();
        const uint32_t deviceVersion = meta.get("device_version").toUInt32();
        // Both checks look at the file's device, not the setlist's, and run before clear(), so a
        // refused file leaves the setlist as it was.
        if (!isSupportedDevice(deviceId)) {
            return kZeDorDeviceRefused;
        }
        if (!isSupportedDeviceVersion(deviceVersion)) {
            return kZeDorDeviceVersionRefused;
        }
        // A setlist that already knows its device keeps it; one that does not takes the file's.
        const uint32_t formerId = deviceId_;
        // The former pair has to be saved here because the members are overwritten before
        // setDevice is called.
        const uint32_t formerVersion = deviceVersion_;
        clear();
        // setDevice is virtual: an override that reads the members finds the file's device in them
        // and gets the pair to keep as arguments.
        deviceId_ = deviceId;
        deviceVersion_ = deviceVersion;
        // An id of 0xFFFFFFFF and a version of 0 mean "not known yet", and the two are decided
        // separately. A setlist with id 7 and version 0 that loads a file for id 9, version 3 ends
        // up with id 7, version 3.
        setDevice(formerId != 0xFFFFFFFFu ? formerId : deviceId,
                  formerVersion != 0 ? formerVersion : deviceVersion);
    }

    const ZqVariant& presets = data.get("presets");
    const uint32_t count = positionCount(presets);
    if (count == 0) {
        return kZeDorFailed;
    }
    // Owns the new presets until they are appended to presets_, so each early return below has to
    // free them.
    ZqArray<ZqZeDorPresetV5*> loaded(8, 8);
    ZqArray<bool> flags(8, 8);
    int32_t result = kZeDorOk;
    for (uint32_t i = 0; i < count; ++i) {
        // A dictionary or buffer has positions but no elements to read: a dictionary of three
        // entries gives three empty positions.
        const ZqVariant* element =
            presets.type() == kVarArray ? &(*presets.array())[i] : nullptr;
        if (element == nullptr || !isNonEmptyContainer(*element)) {
            loaded.append(nullptr);
            flags.append(false);
            result = kZeDorOk;
            continue;
        }
        ZqZeDorPresetV5* preset = createPreset();
        // The result is overwritten at each position, so a successful load returns that of the
        // last one.
        result = preset != nullptr ? preset->fromVariant(*element, true, false) : kZeDorFailed;
        // A preset with an unknown model is kept and flagged instead of ending the load. The test
        // comes before the sign test so that this code cannot fall into the failure branch.
        if (result == kZeDorUnknownModel) {
            loaded.append(preset);
            flags.append(true);
            result = kZeDorOk;
        } else if (result >= 0) {
            loaded.append(preset);
            flags.append(false);
        } else {
            // One failed position drops the whole load. The failing preset is not in loaded yet
            // and is deleted separately; it may be null if createPreset made none.
            delete preset;
            for (uint32_t k = 0; k < loaded.count(); ++k) {
                delete loaded[k];
            }
            return result;
        }
    }
    // The name changes only now, when no position can fail any more.
    const ZqString* name = data.get("meta").get("name").string();
    name_ = name != nullptr ? *name : ZqString("");
    setResult(results, "name", ZqVariant(name_));
    // Without a meta nothing was cleared, so the new positions follow the old ones: after two
    // existing presets, the file's first one gets index 2. Ownership passes to the setlist here.
    for (uint32_t i = 0; i < loaded.count(); ++i) {
        presets_.append(loaded[i]);
        unknownModelFlags_.append(flags[i]);
    }
    return result;
}

int32_t ZqSetlist::exportPresetFiles(const ZqVariant& data, const ZqString& folder,
                                     uint32_t deviceId, uint32_t deviceVersion) {
    const int32_t created = ZqFileSystem::createFolder(folder);
    if (created < 0) {
        return created;
    }
    const ZqVariant& presets = data.get("presets");
    // Only an array has elements to write; the positions of a dictionary or a buffer hold
    // nothing, as the loader reads them.
    if (presets.type() != kVarArray || presets.array() == nullptr) {
        return kZeDorOk;
    }
    const ZqVariant::Array& elements = *presets.array();
    for (uint32_t i = 0; i < elements.count(); ++i) {
        const ZqVariant object = exportObjectOf(elements[i], deviceId, deviceVersion);
        ZqBuffer text;
        // An element that cannot be written as JSON gets no file, but its number stays used, so
        // the files after it keep their position.
        if (!object.toJSON(text)) {
            continue;
        }
        ZqString name = exportNameOf(object);
        ZqString fileName;
        if (name.length() == 0) {
            // Positions count from 0 and are padded to at least three digits: position 7 gives
            // Preset007.vxl, position 1000 gives Preset1000.vxl. The number also keeps two presets
            // of the same name in separate files.
            fileName.format("Preset%03u.vxl", i);
        } else {
            // Neither ':' nor '/' survives, so the file stays inside the folder.
            ZqPath::replaceInvalidCharacters(name, '_', false, true);
            fileName.format("Preset%03u-%s.vxl", i, name.text());
        }
        ZqFile file(ZqPath::join(folder, fileName));
        file.writeAll(text);
    }
    return kZeDorOk;
}

int32_t ZqSetlist::exportPresetFilesFromText(const ZqBuffer& text, const ZqString& folder,
                                             uint32_t deviceId, uint32_t deviceVersion) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    // Accepts any envelope version that can be parsed. The meta tree is dropped, so the device
    // defaults come from the parameters and not from the file.
    const int32_t result = readEnvelopeText(reinterpret_cast<const char*>(text.data()),
                                            text.length(), schema, version, data, meta, nullptr);
    if (result < 0) {
        return result;
    }
    return exportPresetFiles(data, folder, deviceId, deviceVersion);
}
