/*
 * Keeps a preset as a device identity and named parameter groups: info groups, one global group,
 * and tone groups that are shared or belong to one of two DSPs. A DSP index and a group key choose
 * the tone group; the kind decides whether shared groups can be reached, how the tone is laid out,
 * and which version loadFromText accepts. Saving turns the groups into one dictionary inside an
 * envelope. Loading goes the opposite way, from envelope checks to device checks to filling the
 * groups, and a snapshot brings the old contents back when filling fails. Edits to groups set the
 * modified flag.
 */
#include "ZqZeDorPresetV5.h"

#include <cmath>
#include <cstring>

#include "FileEnvelope.h"
#include "ZqZeDorResult.h"

namespace {

using GroupDictionary = ZqZeDorPresetV5::GroupDictionary;

constexpr const char kDeviceKey[] = "device";
constexpr const char kDeviceVersionKey[] = "device_version";
constexpr const char kMetaKey[] = "meta";
constexpr const char kToneKey[] = "tone";
constexpr const char kDsp0Key[] = "dsp0";
constexpr const char kDsp1Key[] = "dsp1";
constexpr double kFloatTolerance = 1e-5;

bool isText(const ZqVariant& value, const char* text) {
    // Only a text variant can match, so the number 5 is not the text "5". Comparing lengths first
    // keeps memcmp within both texts.
    const ZqString* string = value.type() == kVarString ? value.string() : nullptr;
    return string != nullptr && string->length() == std::strlen(text) &&
           std::memcmp(string->text(), text, string->length()) == 0;
}

bool isGlobalKey(const ZqVariant& key) {
    return isText(key, ZqZeDorPresetV5::kGlobalGroupName);
}

bool isDictionary(const ZqVariant& value) {
    return value.type() == kVarDictionary && value.dictionary() != nullptr;
}

ZqZeDorParamGroup* findIn(GroupDictionary& groups, const ZqVariant& key) {
    auto* node = groups.findNode(key);
    return node != nullptr ? &node->value : nullptr;
}

const ZqZeDorParamGroup* findIn(const GroupDictionary& groups, const ZqVariant& key) {
    const auto* node = groups.findNode(key);
    return node != nullptr ? &node->value : nullptr;
}

template <typename Visit>
void forEachGroup(const GroupDictionary& groups, Visit visit) {
    for (auto it = groups.begin(); !it.atEnd(); ++it) {
        visit(it.key(), it.value());
    }
}

template <typename Visit>
void forEachGroup(GroupDictionary& groups, Visit visit) {
    for (auto it = groups.begin(); !it.atEnd(); ++it) {
        visit(it.key(), it.value());
    }
}

template <typename Visit>
void forEachMember(const ZqVariant& dictionary, Visit visit) {
    // Anything but a dictionary counts as having no members, so absent or wrongly typed parts of a
    // file are passed over.
    if (!isDictionary(dictionary)) {
        return;
    }
    const auto& members = *dictionary.dictionary();
    for (auto it = members.begin(); !it.atEnd(); ++it) {
        visit(it.key(), it.value());
    }
}

// A parameter the file names with an empty text cannot be written again (the writer leaves keys
// without text out), so reading takes only named ones: a group holding nothing else would
// otherwise be written as an empty group and be gone at the next reading.
bool hasName(const ZqVariant& key) {
    return ZqString(key, false).length() > 0;
}

void removeAllGroups(GroupDictionary& groups) {
    groups.removeAll();
}

// Copies in key order, as the preset's own copy does, so the copy is balanced anew.
void copyGroups(GroupDictionary& target, const GroupDictionary& source) {
    removeAllGroups(target);
    forEachGroup(source, [&target](const ZqVariant& key, const ZqZeDorParamGroup& group) {
        target[key] = group;
    });
}

// Writes the parameters of a group under their keys' text; keys without text are left out.
ZqVariant groupToVariant(const ZqZeDorParamGroup& group) {
    ZqVariant out(kVarDictionary);
    ZqVariant key;
    ZqVariant value;
    for (uint32_t i = 0; group.getParamAt(i, key, value); ++i) {
        const ZqString name(key, false);
        if (name.length() > 0) {
            // An entry appended later under the same text overwrites the earlier one, which agrees
            // with the lookup, where the later entry hides the earlier.
            out[name] = value;
        }
    }
    return out;
}

void writeGroups(const GroupDictionary& groups, ZqVariant& target) {
    forEachGroup(groups, [&target](const ZqVariant& key, const ZqZeDorParamGroup& group) {
        // Groups without parameters, and those whose key is not a text, are left out, so an
        // emptied group does not come back from a saved preset.
        if (key.type() == kVarString && !key.isNull() && key.string()->length() > 0 &&
            group.getParamCount() > 0) {
            target[*key.string()] = groupToVariant(group);
        }
    });
}

}  // namespace

// Holds what a load can change; the kind is missing because loading leaves it alone. fromVariant
// fills the members by position, so their order must agree with the initialiser there.
struct ZqZeDorPresetV5::Snapshot {
    uint32_t deviceId;
    uint32_t deviceVersion;
    GroupDictionary infoGroups;
    ZqZeDorParamGroup globalGroup;
    GroupDictionary sharedGroups;
    GroupDictionary dsp0Groups;
    GroupDictionary dsp1Groups;
    bool modified;
};

// The global group gets the preset's kind, as do the groups the preset creates later, so that path
// keys and container values work alike in them.
ZqZeDorPresetV5::ZqZeDorPresetV5(uint32_t kind) : kind_(kind), globalGroup_(kind) {}

ZqZeDorPresetV5::ZqZeDorPresetV5(const ZqZeDorPresetV5& other)
    : kind_(other.kind_),
      deviceId_(other.deviceId_),
      deviceVersion_(other.deviceVersion_),
      globalGroup_(other.globalGroup_) {
    copyGroups(infoGroups_, other.infoGroups_);
    copyGroups(sharedGroups_, other.sharedGroups_);
    copyGroups(dsp0Groups_, other.dsp0Groups_);
    copyGroups(dsp1Groups_, other.dsp1Groups_);
}

ZqZeDorPresetV5& ZqZeDorPresetV5::operator=(const ZqZeDorPresetV5& other) {
    // copyGroups empties its target before it reads the source, so assigning a preset to itself
    // would wipe the groups without this test.
    if (this == &other) {
        return *this;
    }
    kind_ = other.kind_;
    copyGroups(dsp1Groups_, other.dsp1Groups_);
    copyGroups(dsp0Groups_, other.dsp0Groups_);
    copyGroups(sharedGroups_, other.sharedGroups_);
    globalGroup_ = other.globalGroup_;
    copyGroups(infoGroups_, other.infoGroups_);
    deviceId_ = other.deviceId_;
    deviceVersion_ = other.deviceVersion_;
    modified_ = false;
    return *this;
}

ZqZeDorPresetV5::~ZqZeDorPresetV5() = default;

int32_t ZqZeDorPresetV5::setDevice(uint32_t deviceId, uint32_t deviceVersion, bool askHook) {
    int32_t result = kZeDorOk;
    if (askHook) {
        // A negative answer keeps the old device; any other answer lets the change through and is
        // handed to the caller. The modified flag is not touched in either case.
        result = deviceWillChange(deviceId_, deviceVersion_, deviceId, deviceVersion);
        if (result < 0) {
            return result;
        }
    }
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
    return result;
}

int32_t ZqZeDorPresetV5::deviceWillChange(uint32_t, uint32_t, uint32_t, uint32_t) {
    return kZeDorNotSupported;
}

// Runs as the last step of a full load; a negative result from here makes fromVariant put the old
// contents back.
int32_t ZqZeDorPresetV5::finishLoad() {
    return kZeDorOk;
}

int32_t ZqZeDorPresetV5::dspIndexOf(const ZqVariant& groupID) {
    return isGlobalKey(groupID) ? kGlobalDspIndex : 0;
}

// A negative index means the shared groups, which only kDualDspKind offers; other kinds get null.
// From 0 up only 1 selects the second set: 0, 2 or 7 all give dsp0Groups_.
GroupDictionary* ZqZeDorPresetV5::toneGroups(int32_t dspIndex) {
    if (dspIndex < 0) {
        return kind_ == kDualDspKind ? &sharedGroups_ : nullptr;
    }
    return dspIndex == 1 ? &dsp1Groups_ : &dsp0Groups_;
}

const GroupDictionary* ZqZeDorPresetV5::toneGroups(int32_t dspIndex) const {
    return const_cast<ZqZeDorPresetV5*>(this)->toneGroups(dspIndex);
}

ZqZeDorParamGroup* ZqZeDorPresetV5::findGroup(int32_t dspIndex, const ZqVariant& groupKey) {
    // The global group answers to its name only under a negative index, but in every kind; under
    // index 0 the same name is an ordinary key among that DSP's groups.
    if (dspIndex < 0 && isGlobalKey(groupKey)) {
        return &globalGroup_;
    }
    GroupDictionary* groups = toneGroups(dspIndex);
    return groups != nullptr ? findIn(*groups, groupKey) : nullptr;
}

const ZqZeDorParamGroup* ZqZeDorPresetV5::findGroup(int32_t dspIndex,
                                                    const ZqVariant& groupKey) const {
    return const_cast<ZqZeDorPresetV5*>(this)->findGroup(dspIndex, groupKey);
}

int32_t ZqZeDorPresetV5::createGroup(int32_t dspIndex, const ZqVariant& groupKey) {
    GroupDictionary* groups = toneGroups(dspIndex);
    // Returns 0 both for a group that is already there and for an index without a dictionary, so a
    // caller who needs the group must look it up afterwards.
    if (groups == nullptr || findGroup(dspIndex, groupKey) != nullptr) {
        return 0;
    }
    (*groups)[groupKey] = ZqZeDorParamGroup(kind_);
    modified_ = true;
    return 1;
}

int32_t ZqZeDorPresetV5::setGroupParamValue(int32_t dspIndex, const ZqVariant& groupKey,
                                            const ZqVariant& paramKey, const ZqVariant& value,
                                            uint32_t flags) {
    ZqZeDorParamGroup* group = findGroup(dspIndex, groupKey);
    if (group == nullptr && flags != 0) {
        createGroup(dspIndex, groupKey);
        group = findGroup(dspIndex, groupKey);
    }
    if (group == nullptr) {
        return 0;
    }
    // The old value has to be read before setParam replaces it. A change within the float
    // tolerance is stored but does not mark the preset: 0.5 to 0.500001 differs by only 1e-6.
    ZqVariant current;
    group->getParam(paramKey, current);
    const bool stored = group->setParam(paramKey, value, flags);
    if (stored && !paramValuesEqual(current, value)) {
        modified_ = true;
    }
    return stored ? 1 : 0;
}

int32_t ZqZeDorPresetV5::getParamValue(int32_t dspIndex, const ZqVariant& groupKey,
                                       const ZqVariant& paramKey, ZqVariant& out) const {
    out = ZqVariant();
    const ZqZeDorParamGroup* group = findGroup(dspIndex, groupKey);
    return group != nullptr && group->getParam(paramKey, out) ? 1 : 0;
}

int32_t ZqZeDorPresetV5::removeParam(int32_t dspIndex, const ZqVariant& groupKey,
                                     const ZqVariant& paramKey) {
    ZqZeDorParamGroup* group = findGroup(dspIndex, groupKey);
    if (group == nullptr || !group->removeParam(paramKey)) {
        return 0;
    }
    modified_ = true;
    return 1;
}

uint32_t ZqZeDorPresetV5::getParamElementCount(int32_t dspIndex, const ZqVariant& groupKey,
                                               const ZqVariant& paramKey) const {
    ZqVariant value;
    if (getParamValue(dspIndex, groupKey, paramKey, value) == 0) {
        return 0;
    }
    // A scalar, an empty container and a missing parameter all count 0, so the result cannot tell
    // them apart.
    switch (value.type()) {
        case kVarArray:
        case kVarDictionary:
        case kVarBuffer:
            return static_cast<uint32_t>(value.count());
        default:
            return 0;
    }
}

ZqZeDorParamGroup ZqZeDorPresetV5::getGroupCopy(int32_t dspIndex, const ZqVariant& groupKey) const {
    const ZqZeDorParamGroup* group = findGroup(dspIndex, groupKey);
    return group != nullptr ? *group : ZqZeDorParamGroup(kind_);
}

int32_t ZqZeDorPresetV5::setGroup(int32_t dspIndex, const ZqVariant& groupKey,
                                  const ZqZeDorParamGroup& group) {
    // Replaces the whole group, or creates it when absent. The group's own kind comes along with
    // the assignment, so one of another kind changes which keys and values are accepted. Nothing
    // is compared, so an identical group marks the preset as modified too.
    if (dspIndex < 0 && isGlobalKey(groupKey)) {
        globalGroup_ = group;
        modified_ = true;
        return 1;
    }
    GroupDictionary* groups = toneGroups(dspIndex);
    if (groups == nullptr) {
        return 0;
    }
    (*groups)[groupKey] = group;
    modified_ = true;
    return 1;
}

int32_t ZqZeDorPresetV5::clearGroup(int32_t dspIndex, const ZqVariant& groupKey, uint32_t flags) {
    // The global group is a member rather than a dictionary entry, so it can only be emptied,
    // whatever the flags.
    if (dspIndex < 0 && isGlobalKey(groupKey)) {
        globalGroup_.clearParams();
        modified_ = true;
        return 1;
    }
    GroupDictionary* groups = toneGroups(dspIndex);
    ZqZeDorParamGroup* group = groups != nullptr ? findIn(*groups, groupKey) : nullptr;
    if (group == nullptr) {
        return 0;
    }
    group->clearParams();
    if ((flags & kKeepGroup) == 0) {
        GroupDictionary::Iterator position = groups->find(groupKey);
        groups->remove(position);
    }
    modified_ = true;
    return 1;
}

void ZqZeDorPresetV5::getGroupKeys(int32_t dspIndex, ZqArray<ZqVariant>& out) const {
    out.removeAll();
    // Index 1 gives the second DSP and every other index, negative ones included, the first;
    // shared and global groups are not listed.
    const GroupDictionary& groups = dspIndex == 1 ? dsp1Groups_ : dsp0Groups_;
    forEachGroup(groups,
                 [&out](const ZqVariant& key, const ZqZeDorParamGroup&) { out.append(key); });
}

void ZqZeDorPresetV5::getGroupParamPaths(int32_t dspIndex, const ZqVariant& groupKey,
                                         ZqArray<ZqVariant>& out, bool expandNested) const {
    out.removeAll();
    const ZqZeDorParamGroup* group = findGroup(dspIndex, groupKey);
    if (group == nullptr) {
        return;
    }
    ZqVariant key;
    ZqVariant value;
    for (uint32_t i = 0; group->getParamAt(i, key, value); ++i) {
        const ZqVariantType type = value.type();
        // Only a container under a text key can be expanded, since its paths begin with that text.
        // With "eq" holding {gain: 1, bands: [2, 3]} the paths are "eq.gain", "eq.bands.0" and
        // "eq.bands.1".
        if (expandNested && key.type() == kVarString && key.string() != nullptr &&
            (type == kVarArray || type == kVarDictionary)) {
            appendLeafPaths(*key.string(), value, out);
        } else {
            out.append(key);
        }
    }
}

// Goes depth first and appends a path for each value that is neither array nor dictionary. The
// visitor and this function call each other, so the stack grows with the nesting; an empty
// container adds no path.
void ZqZeDorPresetV5::appendLeafPaths(const ZqString& prefix, const ZqVariant& value,
                                      ZqArray<ZqVariant>& out) {
    auto visit = [&out](const ZqString& path, const ZqVariant& child) {
        const ZqVariantType type = child.type();
        if (type == kVarArray || type == kVarDictionary) {
            appendLeafPaths(path, child, out);
        } else {
            out.append(ZqVariant(path));
        }
    };
    if (isDictionary(value)) {
        forEachMember(value, [&](const ZqVariant& key, const ZqVariant& child) {
            if (key.type() != kVarString || key.string() == nullptr) {
                return;
            }
            ZqString path;
            path.format("%s.%s", prefix.text(), key.string()->text());
            visit(path, child);
        });
    } else if (value.type() == kVarArray && value.array() != nullptr) {
        const ZqArray<ZqVariant>& elements = *value.array();
        for (uint32_t i = 0; i < elements.count(); ++i) {
            ZqString path;
            path.format("%s.%d", prefix.text(), static_cast<int>(i));
            visit(path, elements[i]);
        }
    }
}

int32_t ZqZeDorPresetV5::setParamValue(const ZqVariant& groupKey, const ZqVariant& paramKey,
                                       const ZqVariant& value) {
    // Info groups are created on demand. A stored value marks the preset as modified even when it
    // equals the old one, unlike in setGroupParamValue.
    ZqZeDorParamGroup* group = findIn(infoGroups_, groupKey);
    if (group == nullptr) {
        infoGroups_[groupKey] = ZqZeDorParamGroup(kind_);
        group = findIn(infoGroups_, groupKey);
    }
    if (group == nullptr || !group->setParam(paramKey, value, 1)) {
        return 0;
    }
    modified_ = true;
    return 1;
}

ZqVariant ZqZeDorPresetV5::getInfoParam(const ZqVariant& groupKey,
                                        const ZqVariant& paramKey) const {
    // For the meta group these two names read the preset's own device fields, whatever the group
    // holds under them, so the answer agrees with setDevice.
    if (groupKey.toUInt32() == static_cast<uint32_t>(kMetaGroup)) {
        if (isText(paramKey, kDeviceKey)) {
            return ZqVariant(deviceId_);
        }
        if (isText(paramKey, kDeviceVersionKey)) {
            return ZqVariant(deviceVersion_);
        }
    }
    ZqVariant value;
    const ZqZeDorParamGroup* group = findIn(infoGroups_, groupKey);
    if (group != nullptr) {
        group->getParam(paramKey, value);
    }
    return value;
}

uint32_t ZqZeDorPresetV5::getGroupParamCount(const ZqVariant& groupKey) const {
    const ZqZeDorParamGroup* group = findIn(infoGroups_, groupKey);
    return group != nullptr ? group->getParamCount() : 0;
}

int32_t ZqZeDorPresetV5::getGroupParamAt(const ZqVariant& groupKey, uint32_t index,
                                         ZqVariant& outKey, ZqVariant& outValue) const {
    const ZqZeDorParamGroup* group = findIn(infoGroups_, groupKey);
    return group != nullptr && group->getParamAt(index, outKey, outValue) ? 1 : 0;
}

// The flags act independently. Clearing values keeps the groups as empty shells; removing tone
// groups does not reach the global group, which only kClearParamValues empties. The modified flag
// is not set here, only cleared on request.
void ZqZeDorPresetV5::clearParams(uint32_t flags, bool clearModified) {
    if ((flags & kClearParamValues) != 0) {
        globalGroup_.clearParams();
        for (GroupDictionary* groups : {&sharedGroups_, &dsp0Groups_, &dsp1Groups_}) {
            forEachGroup(*groups,
                         [](const ZqVariant&, ZqZeDorParamGroup& group) { group.clearParams(); });
        }
    }
    if ((flags & kRemoveToneGroups) != 0) {
        removeAllGroups(sharedGroups_);
        removeAllGroups(dsp0Groups_);
        removeAllGroups(dsp1Groups_);
    }
    if ((flags & kRemoveInfoGroups) != 0) {
        removeAllGroups(infoGroups_);
    }
    if (clearModified) {
        modified_ = false;
    }
}

bool ZqZeDorPresetV5::paramValuesEqual(const ZqVariant& a, const ZqVariant& b) {
    // The tolerance is absolute and used only between two floats; other pairs go to compare. 0.5
    // and 0.500004 are equal, 0.5 and 0.50002 are not. From 128 up neighbouring floats lie more
    // than 1e-5 apart, so there any difference counts, and a NaN differs even from itself.
    if (a.type() == kVarFloat && b.type() == kVarFloat) {
        const float difference = std::fabs(a.floatValue() - b.floatValue());
        return static_cast<double>(difference) < kFloatTolerance;
    }
    return ZqVariant::compare(a, b) == 0;
}

int32_t ZqZeDorPresetV5::toVariant(ZqVariant& out) const {
    out = ZqVariant(kVarDictionary);
    out[kDeviceKey] = ZqVariant(deviceId_);
    out[kDeviceVersionKey] = ZqVariant(deviceVersion_);
    // Of the info groups only the meta group is written; what the others hold does not reach the
    // file.
    const ZqZeDorParamGroup* meta = findIn(infoGroups_, ZqVariant(kMetaGroup));
    if (meta != nullptr) {
        out[kMetaKey] = groupToVariant(*meta);
    }
    // This reference points into out, so all other members of out are added before it is taken.
    ZqVariant& tone = out[kToneKey];
    tone = ZqVariant(kVarDictionary);
    if (globalGroup_.getParamCount() > 0) {
        tone[kGlobalGroupName] = groupToVariant(globalGroup_);
    }
    // In this kind the shared groups stand directly in the tone, beside one nested dictionary for
    // each DSP that is written even when empty. In other kinds the first DSP's groups take that
    // direct place.
    if (kind_ == kDualDspKind) {
        writeGroups(sharedGroups_, tone);
        ZqVariant& dsp0 = tone[kDsp0Key];
        dsp0 = ZqVariant(kVarDictionary);
        writeGroups(dsp0Groups_, dsp0);
        ZqVariant& dsp1 = tone[kDsp1Key];
        dsp1 = ZqVariant(kVarDictionary);
        writeGroups(dsp1Groups_, dsp1);
    } else {
        writeGroups(dsp0Groups_, tone);
    }
    return kZeDorOk;
}

void ZqZeDorPresetV5::readGroups(const ZqVariant& groups, int32_t dspIndex) {
    forEachMember(groups, [&](const ZqVariant& key, const ZqVariant& parameters) {
        // These names are no groups to read here: loadContents handles the global group
        // separately, and in the dual-DSP kind the two DSP dictionaries lie in the tone beside the
        // shared groups.
        if (isGlobalKey(key) ||
            (kind_ == kDualDspKind && (isText(key, kDsp0Key) || isText(key, kDsp1Key)))) {
            return;
        }
        // The group is created even if the file gives it no parameters; one left from before the
        // load is reused, its values already cleared.
        if (findGroup(dspIndex, key) == nullptr) {
            createGroup(dspIndex, key);
        }
        forEachMember(parameters, [&](const ZqVariant& paramKey, const ZqVariant& value) {
            if (!value.isNull() && hasName(paramKey)) {
                setGroupParamValue(dspIndex, key, paramKey, value, 1);
            }
        });
    });
}

int32_t ZqZeDorPresetV5::loadContents(const ZqVariant& data, bool metaOnly) {
    // Tone groups stay while their values go, so a group that the file does not mention remains as
    // an empty one. The modified flag is cleared first, and the steps below set it again where
    // they change something.
    clearParams(kClearParamValues | kRemoveInfoGroups, true);

    const uint32_t fileDeviceId = data.get(kDeviceKey).toUInt32();
    const uint32_t fileDeviceVersion = data.get(kDeviceVersionKey).toUInt32();
    // A device or version already set in the preset wins over the file's, each decided on its own:
    // with an id set but no version, the id stays and the version comes from the file. The hook is
    // not asked.
    setDevice(deviceId_ != kNoDevice ? deviceId_ : fileDeviceId,
              deviceVersion_ != kNoDeviceVersion ? deviceVersion_ : fileDeviceVersion, false);

    forEachMember(data.get(kMetaKey), [this](const ZqVariant& key, const ZqVariant& value) {
        if (hasName(key)) {
            setParamValue(ZqVariant(kMetaGroup), key, value);
        }
    });
    // The tone's values were cleared above, so loading the meta record alone leaves them empty;
    // finishLoad does not run either.
    if (metaOnly) {
        return kZeDorOk;
    }

    const ZqVariant& tone = data.get(kToneKey);
    if (!isDictionary(tone)) {
        return kZeDorMissingTone;
    }
    forEachMember(tone.get(kGlobalGroupName), [this](const ZqVariant& key, const ZqVariant& value) {
        if (!value.isNull() && hasName(key)) {
            setGroupParamValue(kGlobalDspIndex, ZqVariant(kGlobalGroupName), key, value, 1);
        }
    });
    if (kind_ == kDualDspKind) {
        readGroups(tone, kGlobalDspIndex);
        if (!tone.get(kDsp0Key).isNull()) {
            readGroups(tone.get(kDsp0Key), 0);
        }
        if (!tone.get(kDsp1Key).isNull()) {
            readGroups(tone.get(kDsp1Key), 1);
        }
    } else {
        readGroups(tone, 0);
    }
    return finishLoad();
}

int32_t ZqZeDorPresetV5::fromVariant(const ZqVariant& data, bool clearModified, bool metaOnly) {
    // These checks come before any change, so a refused file leaves the preset as it was without
    // need of the snapshot.
    if (!isDictionary(data) || data.count() == 0) {
        return kZeDorEmptyData;
    }
    if (!validateDeviceId(data.get(kDeviceKey).toUInt32())) {
        return kZeDorDeviceRefused;
    }
    if (validateDeviceVersion(data.get(kDeviceVersionKey).toUInt32()) == 0) {
        return kZeDorDeviceVersionRefused;
    }

    // The file is read straight into this preset; when it turns out to be unusable half way,
    // everything it replaced is put back so that the user's preset is never left half loaded.
    Snapshot before{deviceId_, deviceVersion_, {}, globalGroup_, {}, {}, {}, modified_};
    copyGroups(before.infoGroups, infoGroups_);
    copyGroups(before.sharedGroups, sharedGroups_);
    copyGroups(before.dsp0Groups, dsp0Groups_);
    copyGroups(before.dsp1Groups, dsp1Groups_);

    const int32_t result = loadContents(data, metaOnly);
    // Only a negative result undoes the load; any other one reaches the caller as kZeDorOk.
    if (result < 0) {
        deviceId_ = before.deviceId;
        deviceVersion_ = before.deviceVersion;
        globalGroup_ = before.globalGroup;
        copyGroups(infoGroups_, before.infoGroups);
        copyGroups(sharedGroups_, before.sharedGroups);
        copyGroups(dsp0Groups_, before.dsp0Groups);
        copyGroups(dsp1Groups_, before.dsp1Groups);
        modified_ = before.modified;
        return result;
    }
    // Filling the groups sets the flag as edits do, so a load can count as a change unless the
    // caller asks otherwise.
    if (clearModified) {
        modified_ = false;
    }
    return kZeDorOk;
}

int32_t ZqZeDorPresetV5::saveToText(ZqBuffer& out, IZqHashProvider* provider) const {
    if (!out.isForeignMemory()) {
        out.allocate();
    }
    ZqVariant data;
    const int32_t result = toVariant(data);
    if (result < 0) {
        return result;
    }
    // The kind goes into the envelope as its version, which loadFromText compares on the way back.
    return writeEnvelopeText(data, ZqVariant(kVarDictionary), kFileSchema, kind_, nullptr, out,
                             provider);
}

int32_t ZqZeDorPresetV5::toEnvelopeVariant(ZqVariant& out, IZqHashProvider* provider) const {
    out = ZqVariant(kVarDictionary);
    ZqVariant data;
    const int32_t result = toVariant(data);
    if (result < 0) {
        return result;
    }
    return writeEnvelopeVariant(data, ZqVariant(kVarDictionary), kFileSchema, kind_, nullptr, out,
                                provider);
}

int32_t ZqZeDorPresetV5::loadFromText(const char* text, uint32_t length, bool clearModified,
                                      bool metaOnly, IZqHashProvider* provider) {
    if (text == nullptr || length == 0) {
        return kZeDorMissingArgument;
    }
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = readEnvelopeText(text, length, schema, version, data, meta, provider);
    if (result < 0) {
        return result;
    }
    if (!isText(ZqVariant(schema), kFileSchema) || data.count() == 0) {
        return kZeDorWrongSchema;
    }
    // A preset of kind 5 thus refuses a file of version 6; nothing is converted between kinds. Up
    // to here the preset is unchanged.
    if (version != kind_) {
        return kZeDorWrongVersion;
    }
    return fromVariant(data, clearModified, metaOnly);
}

int32_t ZqZeDorPresetV5::fromEnvelopeVariant(const ZqVariant& envelope, IZqHashProvider* provider) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    const int32_t result = readEnvelope(envelope, schema, version, data, meta, provider);
    if (result < 0) {
        return result;
    }
    // Loads the meta record and the tone, and a successful load leaves the preset unmodified.
    return fromVariant(data, true, false);
}
