/*
 * Turns a preset into the device's state stream and back, and imports preset text under the checks
 * of the model definitions. Writing clones the preset and hands the copy to the utilities'
 * builder. Reading runs the other way: fromDeviceData sets symbols_ and target_, the codec calls
 * the Handle methods on this object, and these fill the separate target_ preset, which replaces
 * this one's content only after the parse has succeeded. The handlers share sectionArg_,
 * slotStack_ and skipSlot_, so they depend on the setup and reset that fromDeviceData does around
 * the parse.
 */
#include "EditorLibrarianPreset.h"

#include <cstring>
#include <memory>
#include <string>

#include "DeviceDataContext.h"
#include "DeviceSpecificEditorLibUtils.h"
#include "IZqEditorEngine.h"
#include "SymbolTable.h"
#include "TaggedValueCodec.h"
#include "ZqBuffer.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"
#include "ZqZeDorResult.h"

namespace {

constexpr char kAssetKey[] = "@asset";
constexpr char kGlobalModel[] = "@global_params";
constexpr char kStateSuffix[] = "State";
constexpr uint32_t kParseScratch = 256;
constexpr uint32_t kStreamBlock = 256;
// Largest parameter name whose state name fits the lookup buffer.
constexpr size_t kStateNameCapacity = 256;

// Null while no engine is registered, so callers test the result before use.
DeviceSpecificEditorLibUtils* utilities() {
    IZqEditorEngine* engine = ZqZeDorRegistrations::sharedEngine();
    return engine != nullptr ? engine->utilities() : nullptr;
}

ZqZeDorModelDefs* modelDefs() {
    return ZqZeDorRegistrations::publishedModelDefs();
}

bool isGlobal(const ZqString& groupName) {
    return groupName == ZqZeDorPresetV5::kGlobalGroupName;
}

// The text of a variant that holds one; every other value reads as the empty text.
ZqString textOf(const ZqVariant& value) {
    const ZqString* text = value.string();
    return text != nullptr && text->text() != nullptr ? *text : ZqString("");
}

const ZqVariant kMetaKey{int32_t{ZqZeDorPresetV5::kMetaGroup}};

}  // namespace

EditorLibrarianPreset::EditorLibrarianPreset(uint32_t deviceId, uint32_t deviceVersion)
    : ZqZeDorPresetV5(kSingleDspKind), validatedDeviceVersion_(deviceVersion) {
    // setDevice may touch the modified flag, so the flag is cleared after it and a new preset
    // starts unmodified.
    setDevice(deviceId, deviceVersion, false);
    setModified(false);
}

EditorLibrarianPreset::~EditorLibrarianPreset() {
    int dropped = 0;
    while (slotStack_.pop(dropped)) {
    }
}

// The caller owns the copy. symbols_ and target_ are copied as plain pointers, which is harmless
// outside a parse because each return of fromDeviceData that follows their setup resets them to
// null first.
ZqZeDorPresetV5* EditorLibrarianPreset::clone() const {
    return new EditorLibrarianPreset(*this);
}

int32_t EditorLibrarianPreset::reservedOperation() {
    return kZeDorNotSupported;
}

bool EditorLibrarianPreset::validateDeviceId(uint32_t deviceId) {
    // Stored before the check, so the id is remembered even when the answer is false.
    validatedDeviceId_ = deviceId;
    DeviceSpecificEditorLibUtils* utils = utilities();
    return utils != nullptr && utils->isSupportedDevice(deviceId);
}

int32_t EditorLibrarianPreset::validateDeviceVersion(uint32_t deviceVersion) {
    validatedDeviceVersion_ = deviceVersion;
    return 1;
}

int32_t EditorLibrarianPreset::deviceWillChange(uint32_t, uint32_t, uint32_t, uint32_t) {
    return kZeDorOk;
}

int32_t EditorLibrarianPreset::toDeviceData(const DeviceDataContext* context, ZqBuffer* out,
                                            void*) {
    // Runs ahead of the checks below, so a refused call has already reached allocate() on a buffer
    // that owns its memory.
    if (out != nullptr && !out->isForeignMemory()) {
        out->allocate();
    }
    if (context == nullptr || context->symbols == nullptr) {
        return kNoContext;
    }
    // The symbol table belongs to the context's device, so a preset bound to another device id is
    // refused before the builder is called.
    if (context->deviceId != getDeviceId()) {
        return kZeDorDeviceRefused;
    }
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    // The builder works on a copy, so nothing it does can touch the preset.
    std::unique_ptr<EditorLibrarianPreset> copy(static_cast<EditorLibrarianPreset*>(clone()));
    return utils->buildDeviceState(copy.get(), out, context->symbols);
}

// Compares the encoded streams, not the parameters, so differences that the stream does not carry
// are not seen. If either conversion fails the answer is false, even when both presets fail in the
// same way.
bool EditorLibrarianPreset::isSameDeviceData(const DeviceDataContext* context,
                                             ZqZeDorPresetV5& other) {
    ZqBuffer mine(kZqBufferGrowDoubling, kStreamBlock);
    ZqBuffer theirs(kZqBufferGrowDoubling, kStreamBlock);
    if (toDeviceData(context, &mine, nullptr) < 0 ||
        other.toDeviceData(context, &theirs, nullptr) < 0) {
        return false;
    }
    // The length is tested first, so memcmp gets equal sizes and is not called at all for two
    // empty streams.
    return mine.length() == theirs.length() &&
           (mine.length() == 0 || std::memcmp(mine.data(), theirs.data(), mine.length()) == 0);
}

// Runs before a parse, so that nothing of an earlier one leaks in, and after it, because target_
// points at a preset that fromDeviceData destroys on return.
void EditorLibrarianPreset::resetParseState() {
    symbols_ = nullptr;
    target_ = nullptr;
    sectionArg_ = 0;
    int dropped = 0;
    while (slotStack_.pop(dropped)) {
    }
    skipSlot_ = false;
    toneId_ = 0;
}

int32_t EditorLibrarianPreset::fromDeviceData(const DeviceDataContext* context,
                                              const uint8_t* data, uint64_t length, void*,
                                              uint32_t clearModified) {
    if (data == nullptr || length == 0) {
        return kNoData;
    }
    if (context == nullptr || context->symbols == nullptr) {
        return kNoContext;
    }
    // A preset without a device accepts a stream for any device and takes over the context's id
    // and version through the target. A bound preset accepts only its own id; the version is not
    // compared.
    if (getDeviceId() != kNoDevice && context->deviceId != getDeviceId()) {
        return kZeDorDeviceRefused;
    }
    // The handlers write into this separate preset, so a parse that stops halfway leaves the
    // groups of this one as they were.
    std::unique_ptr<EditorLibrarianPreset> target(
        new EditorLibrarianPreset(context->deviceId, context->deviceVersion));
    resetParseState();
    symbols_ = context->symbols;
    target_ = target.get();

    TaggedValueCodec codec(kParseScratch);
    const int32_t result = codec.parse(this, data, length);
    if (result < 0) {
        resetParseState();
        return result;
    }

    // Comes after the parse on purpose: applyModelDefaults adds only parameters that are absent,
    // so global values read from the stream win over the defaults.
    target->applyModelDefaults(ZqString(kGlobalGroupName), ZqString(kGlobalModel));
    target->setParamValue(kMetaKey, ZqVariant("tnid"), ZqVariant(uint64_t{toneId_}));
    if (DeviceSpecificEditorLibUtils* utils = utilities()) {
        const ZqArray<ZqString> names = utils->getGroupNames();
        for (uint32_t i = 0; i < names.count(); ++i) {
            // Brings the parsed values to the types the model definitions use, group by group.
            // Without utilities the values stay as the stream gave them.
            target->normalizeGroupParams(names[i]);
        }
    }

    // The flag is saved because the assignment below takes over the target's. Only the base part
    // is assigned, so unknownModelGroup_ and unknownModelName_ still answer for the last text
    // import.
    const bool wasModified = isModified();
    ZqZeDorPresetV5::operator=(*target);
    // The parse state and the validated device become those of a fresh preset, the target.
    resetParseState();
    validatedDeviceId_ = target->validatedDeviceId_;
    validatedDeviceVersion_ = target->validatedDeviceVersion_;
    setModified(clearModified != 0 ? false : wasModified);
    return result;
}

int32_t EditorLibrarianPreset::importFromText(const char* text, uint64_t length,
                                              uint32_t clearModified, uint32_t metaOnly) {
    // loadFromText takes a 32-bit length; a longer text would be cut silently by the cast, so it
    // is refused here.
    if (length > UINT32_MAX) {
        return kZeDorFailed;
    }
    // Cleared before the load, because unknownModelOfLastImport reads an empty group name as "no
    // unknown model".
    unknownModelGroup_ = ZqString();
    unknownModelName_ = ZqString();
    const uint32_t formerId = getDeviceId();
    const uint32_t formerVersion = getDeviceVersion();
    const int32_t result = loadFromText(text, static_cast<uint32_t>(length), clearModified != 0,
                                        metaOnly != 0, nullptr);
    if (result < 0) {
        return result;
    }
    // Id and version are chosen separately: each former value is kept if the preset had one,
    // otherwise the one found after the load stands.
    setDevice(formerId != kNoDevice ? formerId : getDeviceId(),
              formerVersion != kNoDeviceVersion ? formerVersion : getDeviceVersion(), false);

    const ZqVariant name = getInfoParam(kMetaKey, ZqVariant("name"));
    const ZqString* nameText = name.string();
    // The limit counts bytes, not characters. A name of 63 bytes stays as it is, one of 64 is cut.
    if (nameText != nullptr && nameText->length() > kNameBytes) {
        ZqString cut(*nameText);
        cut.truncateUTF8(kNameBytes);
        setParamValue(kMetaKey, ZqVariant("name"), ZqVariant(cut));
    }

    if ((metaOnly & 1) == 0) {
        if (DeviceSpecificEditorLibUtils* utils = utilities()) {
            const ZqArray<ZqString> names = utils->getGroupNames();
            for (uint32_t i = 0; i < names.count(); ++i) {
                // Stops at the first group that requires a model and names an unknown one. Groups
                // earlier in the list are normalised by then, later ones are not.
                if (utils->requiresModel(names[i].text()) && !hasKnownModel(names[i])) {
                    unknownModelGroup_ = names[i];
                    modelNameOf(names[i], unknownModelName_);
                    return kUnknownModel;
                }
                normalizeGroupParams(names[i]);
            }
        }
    }
    // loadFromText was given the same wish, but the device, name and normalising steps write after
    // it, so the flag is cleared once more at the end.
    if (clearModified != 0) {
        setModified(false);
    }
    return result;
}

bool EditorLibrarianPreset::unknownModelOfLastImport(ZqString& groupName,
                                                     ZqString& modelName) const {
    if (unknownModelGroup_.length() == 0) {
        return false;
    }
    groupName = unknownModelGroup_;
    modelName = unknownModelName_;
    return true;
}

bool EditorLibrarianPreset::modelNameOf(const ZqString& groupName, ZqString& modelName) const {
    if (isGlobal(groupName)) {
        modelName = kGlobalModel;
        return true;
    }
    ZqVariant asset;
    if (getParam(ZqVariant(groupName), ZqVariant(kAssetKey), asset) == 0) {
        return false;
    }
    modelName = textOf(asset);
    return true;
}

// The group's model decides what may be written: getParamDef either refuses the value or fills
// constrained, and that result is stored instead of the caller's value. Without model definitions
// the value is stored as given, which is why constrained starts as a copy of it.
bool EditorLibrarianPreset::setParamChecked(const ZqString& groupName, const ZqString& paramName,
                                            const ZqVariant& value, uint32_t create) {
    ZqString modelName;
    if (!modelNameOf(groupName, modelName)) {
        return false;
    }
    ZqVariant constrained = value;
    if (const ZqZeDorModelDefs* defs = modelDefs()) {
        if (!defs->getParamDef(modelName, paramName, value, constrained,
                               validatedDeviceVersion_)) {
            return false;
        }
    }
    return setParam(ZqVariant(groupName), ZqVariant(paramName), constrained, create) != 0;
}

bool EditorLibrarianPreset::hasGroupParams(const char* groupName) const {
    const ZqZeDorParamGroup* group =
        groupName != nullptr ? findGroup(0, ZqVariant(groupName)) : nullptr;
    return group != nullptr && group->getParamCount() > 0;
}

// Answers false only for a model name that was looked up and not found. A group without "@asset",
// an asset that is not text or is empty, and absent model definitions all count as known, so an
// import does not fail on them.
bool EditorLibrarianPreset::hasKnownModel(const ZqString& groupName) const {
    ZqVariant asset;
    if (getParam(ZqVariant(groupName), ZqVariant(kAssetKey), asset) == 0) {
        return true;
    }
    const ZqString* name = asset.string();
    const ZqZeDorModelDefs* defs = modelDefs();
    if (name == nullptr || name->length() == 0 || defs == nullptr) {
        return true;
    }
    return defs->findModel(*name) != nullptr;
}

// Rewrites the parameters whose stored type differs from the one getParamDef returns, for example
// an integer where the definition yields a float. A value that getParamDef changes without
// changing its type is left as it is, and so is one it refuses.
void EditorLibrarianPreset::normalizeGroupParams(const ZqString& groupName) {
    ZqString modelName;
    if (isGlobal(groupName)) {
        modelName = kGlobalModel;
    } else {
        // Groups that are absent or have no "@asset" have no model to check against, so they are
        // passed over without an error.
        if (findGroup(0, ZqVariant(groupName)) == nullptr || !modelNameOf(groupName, modelName)) {
            return;
        }
    }
    const ZqZeDorModelDefs* defs = modelDefs();
    if (defs == nullptr) {
        return;
    }
    const int32_t dspIndex = isGlobal(groupName) ? kGlobalDspIndex : 0;
    const ZqZeDorParamGroup* group = findGroup(dspIndex, ZqVariant(groupName));
    const uint32_t count = group != nullptr ? group->getParamCount() : 0;
    for (uint32_t i = 0; i < count; ++i) {
        ZqVariant key;
        ZqVariant value;
        // Looked up again in each round so that no group pointer is held across the setParam call
        // of the round before.
        group = findGroup(dspIndex, ZqVariant(groupName));
        if (group == nullptr || !group->getParamAt(i, key, value)) {
            continue;
        }
        const ZqString keyText = textOf(key);
        // The asset names the model itself and is not one of its parameters.
        if (keyText == kAssetKey) {
            continue;
        }
        ZqVariant constrained;
        if (defs->getParamDef(modelName, keyText, value, constrained, validatedDeviceVersion_) &&
            constrained.type() != value.type()) {
            setParam(ZqVariant(groupName), key, constrained, 0);
        }
    }
}

// Fills a group with the defaults of its model without overwriting anything. An empty modelName
// means "use the group's own @asset"; a non-empty one is first stored as the group's "@asset",
// except for the global group, whose model is fixed. Values go straight into the group object and
// not through the preset's setParam.
void EditorLibrarianPreset::applyModelDefaults(const ZqString& groupName,
                                               const ZqString& modelName) {
    const bool global = isGlobal(groupName);
    const int32_t dspIndex = global ? kGlobalDspIndex : 0;
    ZqZeDorParamGroup* group = findGroup(dspIndex, ZqVariant(groupName));
    // Only an ordinary group is created on demand. A missing global group ends the method without
    // a change.
    if (group == nullptr && !global) {
        // Created straight in place, so the modified flag stays as it is.
        const bool wasModified = isModified();
        createGroup(0, ZqVariant(groupName));
        setModified(wasModified);
        group = findGroup(0, ZqVariant(groupName));
    }
    if (group == nullptr) {
        return;
    }
    ZqString model = modelName;
    if (model.length() == 0) {
        ZqVariant asset;
        group->getParam(ZqVariant(kAssetKey), asset);
        model = textOf(asset);
    } else if (!global) {
        group->setParam(ZqVariant(kAssetKey), ZqVariant(model), 1);
    }
    const ZqZeDorModelDefs* defs = modelDefs();
    const ZqZeDorModelDefs::ModelDef* definition =
        defs != nullptr ? defs->findModel(model) : nullptr;
    if (definition == nullptr) {
        return;
    }
    const ZqVariant::Array* params = definition->getValue("params").array();
    for (uint32_t i = 0; params != nullptr && i < params->count(); ++i) {
        const ZqVariant& param = (*params)[i];
        const ZqVariant& key = param.get("symbolicID");
        if (key.string() == nullptr) {
            continue;
        }
        // A parameter already there keeps its value, so a second call with the same model adds
        // nothing.
        ZqVariant present;
        if (!group->getParam(key, present)) {
            group->addParam(key, param.get("default"));
        }
    }
}

bool EditorLibrarianPreset::getFlowParamValue(const ZqString& groupName,
                                              const ZqString& paramName, ZqVariant& value) const {
    // Cleared first, so a missing parameter or a group without a model leaves the caller with a
    // null value and not an old one.
    value = ZqVariant();
    ZqVariant stored;
    if (getParam(ZqVariant(groupName), ZqVariant(paramName), stored) == 0) {
        return false;
    }
    ZqString modelName;
    if (!modelNameOf(groupName, modelName)) {
        return false;
    }
    if (const ZqZeDorModelDefs* defs = modelDefs()) {
        return defs->getParamDef(modelName, paramName, stored, value, validatedDeviceVersion_);
    }
    value = stored;
    return true;
}

// Builds one stream record: the key is the symbol index of the parameter name plus "State", so
// "Gain" is looked up as "GainState", and the value is a tagged word or text. For text the entry
// points into the given variant, which must outlive the entry.
int32_t EditorLibrarianPreset::makeStateValue(const SymbolTable* symbols, const char* paramName,
                                              const ZqVariant& value, StateValueEntry& entry) {
    if (symbols == nullptr || paramName == nullptr) {
        return kBadState;
    }
    char stateName[kStateNameCapacity];
    const size_t nameLength = std::strlen(paramName);
    // sizeof kStateSuffix is 6, as it includes the terminator that the second memcpy copies. The
    // longest name accepted is thus 250 characters: 250 + 6 = 256 fills the buffer exactly.
    if (nameLength + sizeof kStateSuffix > sizeof stateName) {
        return kBadState;
    }
    std::memcpy(stateName, paramName, nameLength);
    std::memcpy(stateName + nameLength, kStateSuffix, sizeof kStateSuffix);
    const int32_t index = symbols->indexOfName(stateName);
    if (index < 0) {
        return kBadState;
    }
    entry.key = static_cast<uint32_t>(index);
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarInt32:
        case kVarUInt32:
        case kVarInt64:
        case kVarUInt64: {
            const int32_t number = value.toInt32();
            int32_t result = kZeDorOk;
            uint32_t bits = static_cast<uint32_t>(number);
            // A zero is ambiguous: it may be the real value or the outcome of a number toInt32
            // could not represent, so the source is looked at again. If the uint32 4000000000
            // reads as 0, its bits 0xEE6B2800 are kept; a 64-bit value that is not zero but reads
            // as 0 gives kBadValue.
            if (number == 0) {
                if (value.type() == kVarUInt32 && value.toUInt32() > 0x7FFFFFFFu) {
                    // A uint32 beyond the int32 range keeps its 32 bits.
                    bits = value.toUInt32();
                } else if ((value.type() == kVarInt64 && value.int64Value() != 0) ||
                           (value.type() == kVarUInt64 && value.uint64Value() != 0)) {
                    result = kBadValue;
                }
            }
            entry.value = TaggedValue::makeWord(kTagInt, bits);
            return result;
        }
        case kVarFloat: {
            const float number = value.floatValue();
            uint32_t bits = 0;
            // Copies the bit pattern without converting the number: 1.0f is stored as 0x3F800000.
            std::memcpy(&bits, &number, sizeof bits);
            entry.value = TaggedValue::makeWord(kTagFloat, bits);
            return kZeDorOk;
        }
        case kVarString:
            if (value.string() == nullptr || value.string()->text() == nullptr) {
                return kBadValue;
            }
            entry.value = TaggedValue::makeText(value.string()->text());
            return kZeDorOk;
        case kVarBool:
            entry.value = TaggedValue::makeWord(kTagBool, value.toBool() ? 1 : 0);
            return kZeDorOk;
        default:
            return kBadValue;
    }
}

// Writes one group as an asset followed by its state records. Parameters that the model refuses,
// or that have no state symbol or encodable value, are left out without an error. A missing group,
// too many records or an asset without a symbol fails the block before anything is written to the
// codec.
int32_t EditorLibrarianPreset::writeGroupBlock(const SymbolTable* symbols,
                                               TaggedValueCodec& codec,
                                               const char* groupName) const {
    constexpr uint32_t kMaxRecords = 32;
    // The global group has no "@asset" to write, so it cannot form a block.
    if (groupName == nullptr || std::strcmp(groupName, kGlobalGroupName) == 0) {
        return kZeDorMissingArgument;
    }
    const ZqVariant groupKey(groupName);
    int32_t assetSymbol = -1;
    ZqVariant asset;
    const bool hasAsset = getParam(groupKey, ZqVariant(kAssetKey), asset) != 0;
    const ZqString modelName = hasAsset ? textOf(asset) : ZqString("");
    if (hasAsset && symbols != nullptr) {
        assetSymbol = symbols->indexOfName(modelName.text());
    }
    const ZqZeDorModelDefs* defs = modelDefs();
    const ZqZeDorModelDefs::ModelDef* model = defs != nullptr ? defs->findModel(modelName) : nullptr;
    const ZqZeDorParamGroup* group = findGroup(0, groupKey);
    if (group == nullptr) {
        return kZeDorMissingArgument;
    }

    // Each record's value points into these variants, which live until the block is written.
    ZqVariant values[kMaxRecords];
    StateValueEntry records[kMaxRecords];
    uint32_t formed = 0;
    for (uint32_t i = 0; i < group->getParamCount(); ++i) {
        ZqVariant key;
        ZqVariant value;
        if (!group->getParamAt(i, key, value)) {
            continue;
        }
        const ZqString keyText = textOf(key);
        // Keys that begin with '@', such as "@asset", describe the group and are not sent as state
        // values.
        if (keyText.text()[0] == '@') {
            continue;
        }
        ZqVariant recordValue = value;
        if (defs != nullptr &&
            !ZqZeDorModelDefs::ModelDef::getParamDef(model, keyText, value, recordValue,
                                                     validatedDeviceVersion_)) {
            continue;
        }
        // The trial run finds out whether the parameter can be encoded before it takes up a
        // record, so those that cannot be do not count against the limit of 32.
        StateValueEntry probe;
        if (makeStateValue(symbols, keyText.text(), recordValue, probe) < 0) {
            continue;
        }
        if (formed == kMaxRecords) {
            // More records than the block has room for: the build fails rather than drop some.
            return kZeDorFailed;
        }
        // The record is formed a second time from values[formed], because a text entry made from
        // recordValue would point into a variant that ends with this loop round.
        values[formed] = recordValue;
        makeStateValue(symbols, keyText.text(), values[formed], records[formed]);
        ++formed;
    }
    if (assetSymbol < 0) {
        return kBadAsset;
    }
    return codec.writeAsset(static_cast<uint32_t>(assetSymbol), formed, records);
}

// The counterpart of makeStateValue for values read from the stream. A null variant means "not
// convertible", and the handlers turn it into an error. Integers come back signed: the word
// 0xEE6B2800, written for the uint32 4000000000, reads as -294967296. A symbol comes back as its
// index, not its name.
ZqVariant EditorLibrarianPreset::taggedValueToVariant(const TaggedValue* value) {
    if (value == nullptr) {
        return ZqVariant();
    }
    switch (value->type) {
        case kTagBool:
            return ZqVariant(value->word != 0);
        case kTagInt:
            return ZqVariant(static_cast<int32_t>(value->word));
        case kTagFloat: {
            float number = 0.0f;
            std::memcpy(&number, &value->word, sizeof number);
            return ZqVariant(number);
        }
        case kTagString:
            return value->text != nullptr ? ZqVariant(value->text) : ZqVariant();
        case kTagSymbol:
            return ZqVariant(uint32_t{value->word});
        default:
            return ZqVariant();
    }
}

// Peeks at the innermost open slot by popping and pushing it back, so the stack ends as it was.
// False means that no slot is open.
bool EditorLibrarianPreset::topSlot(int32_t& index) {
    int top = 0;
    if (!slotStack_.pop(top)) {
        return false;
    }
    slotStack_.push(top);
    index = top;
    return true;
}

int32_t EditorLibrarianPreset::HandleSectionStart(uint32_t, uint32_t sectionArg) {
    // sectionArg_ doubles as the "section open" mark, with 0 for none, so a section cannot start
    // inside another.
    if (sectionArg_ != 0) {
        return kOutOfPlace;
    }
    sectionArg_ = sectionArg;
    return kZeDorOk;
}

int32_t EditorLibrarianPreset::HandleSectionEnd(uint32_t, uint32_t sectionArg) {
    if (sectionArg_ != sectionArg) {
        return kOutOfPlace;
    }
    sectionArg_ = 0;
    return kZeDorOk;
}

int32_t EditorLibrarianPreset::HandleGlobalValue(uint32_t key, const TaggedValue* value) {
    if (sectionArg_ != kPresetSectionArg) {
        return kOutOfPlace;
    }
    const ZqVariant converted = taggedValueToVariant(value);
    if (converted.isNull()) {
        return kZeDorFailed;
    }
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    // Goes to target_, not to this preset, so a later error in the stream discards it together
    // with the rest.
    return utils->applyPresetStateValue(target_, static_cast<int32_t>(key), converted);
}

// Opens a slot by pushing its index, which the asset and state handlers then read through topSlot.
// A hidden slot pushes nothing and sets skipSlot_ instead, so its content is accepted and ignored
// and the parse goes on.
int32_t EditorLibrarianPreset::HandleSlotStart(uint32_t slotSymbol) {
    skipSlot_ = false;
    if (sectionArg_ != kToneSectionArg) {
        return kOutOfPlace;
    }
    const char* name = symbols_ != nullptr ? symbols_->nameAtIndex(slotSymbol) : nullptr;
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (name == nullptr) {
        return kBadSlot;
    }
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    if (utils->isHiddenSlot(name)) {
        skipSlot_ = true;
        return kZeDorOk;
    }
    const int32_t index = utils->getSlotIndex(name);
    if (index == -1) {
        return kBadSlotIndex;
    }
    slotStack_.push(index);
    return kZeDorOk;
}

int32_t EditorLibrarianPreset::HandleSlotEnd(uint32_t slotSymbol) {
    // A skipped slot never reached the stack, so there is nothing to compare or pop. The mark
    // stays set until the next slot start clears it.
    if (skipSlot_) {
        return kZeDorOk;
    }
    if (sectionArg_ != kToneSectionArg) {
        return kOutOfPlace;
    }
    int32_t top = 0;
    if (!topSlot(top)) {
        return kZeDorOk;
    }
    const char* name = symbols_ != nullptr ? symbols_->nameAtIndex(slotSymbol) : nullptr;
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (name == nullptr) {
        return kBadSlot;
    }
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    // The end must name the slot that is on top; otherwise the parse stops and the stack is not
    // popped.
    if (utils->getSlotIndex(name) != top) {
        return kBadSlotIndex;
    }
    int dropped = 0;
    slotStack_.pop(dropped);
    return kZeDorOk;
}

int32_t EditorLibrarianPreset::HandleAsset(uint32_t assetSymbol) {
    if (skipSlot_) {
        return kZeDorOk;
    }
    int32_t top = 0;
    if (sectionArg_ != kToneSectionArg || !topSlot(top)) {
        return kOutOfPlace;
    }
    const char* name = symbols_ != nullptr ? symbols_->nameAtIndex(assetSymbol) : nullptr;
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (name == nullptr) {
        return kBadAsset;
    }
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    if (utils->isHiddenAsset(name)) {
        return kZeDorOk;
    }
    const char* group = utils->getSlotGroupName(top);
    if (group == nullptr) {
        return kBadSlotIndex;
    }
    // The last argument lets the write create what is missing, which is needed because the target
    // starts out without the stream's groups.
    target_->setParam(ZqVariant(group), ZqVariant(kAssetKey), ZqVariant(name), 1);
    return kZeDorOk;
}

int32_t EditorLibrarianPreset::HandleStateValue(uint32_t stateKey, const TaggedValue* value) {
    if (sectionArg_ != kToneSectionArg) {
        return kOutOfPlace;
    }
    if (skipSlot_) {
        return kZeDorOk;
    }
    int32_t top = 0;
    if (!topSlot(top)) {
        return kOutOfPlace;
    }
    const char* name = symbols_ != nullptr ? symbols_->nameAtIndex(stateKey) : nullptr;
    DeviceSpecificEditorLibUtils* utils = utilities();
    if (name == nullptr) {
        return kBadState;
    }
    if (utils == nullptr) {
        return kZeDorMissingArgument;
    }
    if (utils->isHiddenStateValue(name)) {
        return kZeDorOk;
    }
    // The parameter is the state name without its "State" suffix (from the last capital S).
    const char* lastS = std::strrchr(name, 'S');
    // "GainState" has its last S at position 4 and the rest equals "State", so the parameter is
    // "Gain". In "BassShift" the rest is "Shift", so the whole name is kept. The bare name "State"
    // leaves an empty parameter, which is ignored below.
    const size_t paramLength = lastS != nullptr && std::strcmp(lastS, kStateSuffix) == 0
                                   ? static_cast<size_t>(lastS - name)
                                   : std::strlen(name);
    const std::string paramText(name, paramLength);
    const ZqString param(paramText.c_str());
    if (param.length() == 0) {
        return kZeDorOk;
    }
    const ZqVariant converted = taggedValueToVariant(value);
    if (converted.isNull()) {
        return kBadValue;
    }
    // In a flow slot the slot alone does not settle the group: group, parameter name and possibly
    // the asset are all looked up from the state value's name. In other slots the slot index gives
    // the group and the parameter keeps its name.
    if (utils->isFlowSlotIndex(top)) {
        const char* group = utils->groupForStateValue(param.text());
        const char* flowParam = utils->paramForStateValue(param.text());
        target_->setParam(ZqVariant(group), ZqVariant(flowParam), converted, 1);
        const char* asset = utils->assetForStateValue(param.text());
        if (asset != nullptr && asset[0] != '\0') {
            target_->setParam(ZqVariant(group), ZqVariant(kAssetKey), ZqVariant(asset), 1);
        }
    } else {
        target_->setParam(ZqVariant(utils->getSlotGroupName(top)), ZqVariant(param), converted,
                          1);
    }
    return kZeDorOk;
}
