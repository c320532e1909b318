/*
 * Holds model and parameter descriptions read from JSON arrays, picks the models that exist on the
 * current device and fits values to a parameter's type and range. loadFromVariant keeps each
 * document and builds objects that point into it, so documents must outlive the models. setDevice
 * splits the models into an active and an inactive list and rebuilds the ID map from the active
 * ones, and findModel sees only that map. A model loaded later counts as active until the next
 * setDevice. One counted instance is shared through acquire and release.
 */
#include "ZqZeDorModelDefs.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace {

// With this ID no model is filtered out: exclusionOf reports each one as present.
constexpr uint32_t kNoDevice = 0xFFFFFFFFu;
// The device whose models of some categories do not exist, and those categories as bits at
// category - 1 (1, 2, 13 and 19).
constexpr uint32_t kCategoryLimitedDevice = 0x210005u;
constexpr uint32_t kHiddenCategoryMask = 0x41003u;
// From this firmware on a float parameter may have a larger or smaller maximum ("max_315").
constexpr uint32_t kMax315Version = 0x03110101u;
// A float given for a bool parameter is true only above this, so 0.0005 and negative values become
// false.
constexpr float kBoolThreshold = 0.001f;

// The numbers are compared with "valueType" in the loaded documents, so they must keep their
// values.
enum ValueType : int32_t {
    kValueInteger = 0,
    kValueFloat = 1,
    kValueBool = 2,
    kValueString = 3,
};

// Unlocks in its destructor, so the early returns of the methods below give the lock back too. The
// lock must outlive the holder.
class LockHolder {
public:
    explicit LockHolder(ZqLock& lock) : lock_(lock) { lock_.lock(); }
    ~LockHolder() { lock_.unlock(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    ZqLock& lock_;
};

// A bool does not count as an integer here, which is why callers test for kVarBool separately.
bool isInteger(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarInt32:
        case kVarUInt32:
        case kVarInt64:
        case kVarUInt64:
            return true;
        default:
            return false;
    }
}

// Half away from zero. Values beyond the int32 range saturate and NaN gives 0: the plain
// truncating cast of such values is undefined.
int32_t roundToInt32(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The cast below truncates towards zero, so adding half on the value's own side rounds it: 2.5
    // becomes 3.0 and -2.5 becomes -3.0. Double holds both int32 limits exactly, which float does
    // not, so the comparisons below are exact.
    const double rounded = value < 0.0f ? double{value} - 0.5 : double{value} + 0.5;
    if (rounded <= double{INT32_MIN}) {
        return INT32_MIN;
    }
    if (rounded >= double{INT32_MAX}) {
        return INT32_MAX;
    }
    return static_cast<int32_t>(rounded);
}

// "min", "max" and "default" rewritten in the parameter's own type.
ZqVariant normalised(const ZqVariant& stored, int32_t valueType) {
    const ZqVariantType type = stored.type();
    switch (valueType) {
        case kValueInteger:
            if (isInteger(stored)) {
                return stored;
            }
            if (type == kVarFloat) {
                return ZqVariant(roundToInt32(stored.floatValue()));
            }
            if (type == kVarBool) {
                return ZqVariant(int32_t{stored.toBool() ? 1 : 0});
            }
            // Text, null and containers hold no usable bound and count as 0.
            return ZqVariant(int32_t{0});
        case kValueFloat:
            if (isInteger(stored)) {
                return ZqVariant(static_cast<float>(stored.toInt32()));
            }
            if (type == kVarFloat) {
                return stored;
            }
            if (type == kVarBool) {
                return ZqVariant(stored.toBool() ? 1.0f : 0.0f);
            }
            return ZqVariant(0.0f);
        case kValueBool:
            if (isInteger(stored)) {
                return ZqVariant(stored.toInt32() != 0);
            }
            if (type == kVarFloat) {
                return ZqVariant(stored.floatValue() != 0.0f);
            }
            if (type == kVarBool) {
                return stored;
            }
            return ZqVariant(false);
        default:
            return ZqVariant(int32_t{0});
    }
}

ZqString keyOf(const ZqVariant& entry) {
    const ZqString* text = entry.get("symbolicID").string();
    return text != nullptr ? *text : ZqString("");
}

// A firmware version written as a C integer literal ("0x…" hexadecimal, "0…" octal, else
// decimal); only text counts, and text that is no number gives 0.
uint32_t versionOf(const ZqVariant& version) {
    const ZqString* text = version.string();
    if (text == nullptr || text->text() == nullptr) {
        return 0;
    }
    // strtoull sets errno only on failure, so a value left by an earlier call would look like an
    // overflow.
    errno = 0;
    const unsigned long long value = std::strtoull(text->text(), nullptr, 0);
    // Versions too large for 32 bits saturate instead of wrapping round to a small one:
    // "0x100000001" gives 0xFFFFFFFF, not 1.
    if (errno != 0 || value > UINT32_MAX) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// Version 0 means that the entry names no version, and exclusionOf then compares the ID alone.
struct DeviceEntry {
    uint32_t id = 0;
    uint32_t version = 0;
};

// A number is a device ID without a version; an object holds "id" and "version". Any other
// entry has ID 0, which matches nothing.
DeviceEntry deviceEntryOf(const ZqVariant& entry) {
    DeviceEntry result;
    if (isInteger(entry)) {
        result.id = entry.toUInt32();
    } else if (entry.dictionary() != nullptr) {
        result.id = entry.get("id").toUInt32();
        result.version = versionOf(entry.get("version"));
    }
    return result;
}

std::mutex& instanceMutex() {
    // A local static is built on the first call, so acquire also works while other static objects
    // are still being constructed.
    static std::mutex mutex;
    return mutex;
}

// Both are read and changed only with instanceMutex held.
ZqZeDorModelDefs* gInstance = nullptr;
int32_t gReferences = 0;

}  // namespace

ZqZeDorModelDefs::ModelDef::ModelDef(ZqVariant* definition) : definition_(definition) {}

// The list owns the parameters, while the map only borrows the same pointers and is emptied first.
// The definition is left alone because it belongs to a document.
ZqZeDorModelDefs::ModelDef::~ModelDef() {
    paramsById_.removeAll();
    for (uint32_t i = 0; i < params_.count(); ++i) {
        delete params_[i];
    }
    params_.removeAll();
}

// The definition must stay at its address as long as the model lives, because the ParamDef keeps
// the pointer and does not copy the entry.
void ZqZeDorModelDefs::ModelDef::addParam(const ZqString& key, ZqVariant* definition) {
    ParamDef* param = new ParamDef(definition);
    params_.append(param);
    paramsById_.set(key, param, true);
}

ZqZeDorModelDefs::ParamDef* ZqZeDorModelDefs::ModelDef::findParamDef(
    const ZqString& paramId) const {
    ParamDef* param = nullptr;
    return paramsById_.find(paramId, param) ? param : nullptr;
}

// Accepts a null model so that the result of a failed lookup can be passed straight in; out is
// then null and the result false.
bool ZqZeDorModelDefs::ModelDef::getParamDef(const ModelDef* model, const ZqString& paramId,
                                             const ZqVariant& value, ZqVariant& out,
                                             uint32_t deviceVersion) {
    if (model == nullptr) {
        out = ZqVariant();
        return false;
    }
    return model->getParamDef(paramId, value, out, deviceVersion);
}

// Converts value to the parameter's type and, for numbers, limits it to the allowed range. False
// means that the parameter is unknown (out is null) or that the value could not be used (out is
// the default); a value that was merely clamped still gives true. Since out is cleared first, it
// must not be the same object as value.
bool ZqZeDorModelDefs::ModelDef::getParamDef(const ZqString& paramId, const ZqVariant& value,
                                             ZqVariant& out, uint32_t deviceVersion) const {
    out = ZqVariant();
    const ParamDef* param = findParamDef(paramId);
    if (param == nullptr) {
        return false;
    }
    const ZqVariantType type = value.type();
    switch (param->getValue("valueType").toInt32()) {
        case kValueInteger: {
            int32_t number = 0;
            if (type == kVarBool) {
                number = value.toBool() ? 1 : 0;
            } else if (isInteger(value)) {
                number = value.toInt32();
                // A 0 from a source that is not 0 marks a number that does not fit in int32. It is
                // replaced by the default, because clamping that 0 would pass it off as a real
                // setting.
                const bool outOfRange = number == 0 && ((type == kVarUInt32 && value.toUInt32() != 0) ||
                                                        (type == kVarInt64 && value.int64Value() != 0) ||
                                                        (type == kVarUInt64 && value.uint64Value() != 0));
                if (outOfRange) {
                    out = ZqVariant(param->getValue("default").toInt32());
                    return false;
                }
            } else if (type == kVarFloat) {
                number = roundToInt32(value.floatValue());
            } else {
                out = ZqVariant(param->getValue("default").toInt32());
                return false;
            }
            // The bounds were rewritten as integers on loading. With a range of 0 to 127, a float
            // of 130.6 is first rounded to 131 and then limited to 127.
            const int32_t minimum = param->getValue("min").toInt32();
            const int32_t maximum = param->getValue("max").toInt32();
            if (number < minimum) {
                number = minimum;
            } else if (number > maximum) {
                number = maximum;
            }
            out = ZqVariant(number);
            return true;
        }
        case kValueFloat: {
            float number = 0.0f;
            if (type == kVarFloat) {
                number = value.floatValue();
            } else if (isInteger(value)) {
                number = static_cast<float>(value.toInt32());
            } else {
                // Reached by a bool as well, which the integer case accepts as 0 or 1 but a float
                // parameter does not.
                const ZqVariant& fallback = param->getValue("default");
                out = ZqVariant(fallback.type() == kVarFloat ? fallback.floatValue() : 0.0f);
                return false;
            }
            const ZqVariant& minimum = param->getValue("min");
            const float lower = minimum.type() == kVarFloat ? minimum.floatValue() : 0.0f;
            if (number < lower) {
                out = ZqVariant(lower);
                return true;
            }
            // The larger or smaller limit applies from kMax315Version itself: 0x03110101 uses
            // "max_315" where it is present, while 0x03110100 still uses "max".
            const ZqVariant* maximum = &param->getValue("max");
            const ZqVariant& max315 = param->getValue("max_315");
            if (deviceVersion >= kMax315Version && !max315.isNull()) {
                maximum = &max315;
            }
            const float upper = maximum->type() == kVarFloat ? maximum->floatValue() : 0.0f;
            out = ZqVariant(number > upper ? upper : number);
            return true;
        }
        case kValueBool:
            if (type == kVarBool) {
                out = value;
            } else if (isInteger(value)) {
                out = ZqVariant(value.toBool());
            } else if (type == kVarFloat) {
                out = ZqVariant(value.floatValue() > kBoolThreshold);
            } else {
                out = ZqVariant(param->getValue("default").toBool());
                return false;
            }
            return true;
        case kValueString:
            if (type == kVarString) {
                out = value;
            } else {
                // Other types are turned into text instead of being refused, so a string parameter
                // does not fall back to its default.
                out = ZqVariant(ZqString(value, false));
            }
            return true;
        default:
            return true;
    }
}

ZqZeDorModelDefs::ZqZeDorModelDefs() = default;

ZqZeDorModelDefs::~ZqZeDorModelDefs() {
    // Released at the end of the body, before the member lock_ is itself destroyed.
    LockHolder hold(lock_);
    // Each model is in exactly one of the two lists, so deleting through both frees it once. The
    // map only borrows the pointers.
    for (ZqArray<ModelDef*>* list : {&activeModels_, &inactiveModels_}) {
        for (uint32_t i = 0; i < list->count(); ++i) {
            delete (*list)[i];
        }
        list->removeAll();
    }
    modelsById_.removeAll();
    // Documents go last because the models point into them.
    for (uint32_t i = 0; i < documents_.count(); ++i) {
        delete documents_[i];
    }
    documents_.removeAll();
}

// Each call must be matched by one release. The first caller creates the instance and later ones
// get the same pointer, which stays valid until the count drops back to 0.
ZqZeDorModelDefs* ZqZeDorModelDefs::acquire() {
    std::lock_guard<std::mutex> hold(instanceMutex());
    if (++gReferences == 1) {
        gInstance = new ZqZeDorModelDefs();
    }
    return gInstance;
}

void ZqZeDorModelDefs::release() {
    std::lock_guard<std::mutex> hold(instanceMutex());
    // The last holder deletes the instance together with its models and documents, so pointers
    // obtained from it end here. A later acquire starts again without any definitions.
    if (--gReferences < 1) {
        delete gInstance;
        gInstance = nullptr;
        gReferences = 0;
    }
}

bool ZqZeDorModelDefs::loadFromJSONText(const ZqBuffer& text) {
    // Allocated on the heap because loadFromVariant takes it over, whether loading succeeds or
    // not.
    ZqVariant* document = new ZqVariant();
    ZqVariant::fromJSON(text, *document);
    return loadFromVariant(document);
}

// Takes ownership of document: it is deleted at once unless it is a non-empty array, and otherwise
// kept until the destructor. True means that the document was kept, even if some of its entries
// were skipped for not being objects.
bool ZqZeDorModelDefs::loadFromVariant(ZqVariant* document) {
    if (document == nullptr) {
        return false;
    }
    ZqVariant::Array* models = document->array();
    if (models == nullptr || models->count() == 0) {
        delete document;
        return false;
    }
    // From here on the document must not be changed in a way that moves its entries, since models
    // and parameters keep their addresses.
    documents_.append(document);
    for (uint32_t i = 0; i < models->count(); ++i) {
        ZqVariant& entry = (*models)[i];
        if (entry.dictionary() == nullptr) {
            continue;
        }
        ModelDef* model = addModel(keyOf(entry), &entry);
        ZqVariant::Array* params = entry.get("params").array();
        if (params == nullptr) {
            continue;
        }
        for (uint32_t p = 0; p < params->count(); ++p) {
            ZqVariant& param = (*params)[p];
            if (param.dictionary() == nullptr) {
                continue;
            }
            const int32_t valueType = param.get("valueType").toInt32();
            for (const char* bound : {"min", "max", "default"}) {
                // A reference into the document, so the assignment replaces the stored bound
                // itself. The ParamDef made below points to the same entry and reads the rewritten
                // value, which lets getParamDef use the bounds without converting them again.
                ZqVariant& stored = param[bound];
                stored = normalised(stored, valueType);
            }
            model->addParam(keyOf(param), &param);
        }
    }
    return true;
}

// The new model goes into the active list without a check against the current device; setDevice
// does that sorting. The list owns the model and the map only refers to it.
ZqZeDorModelDefs::ModelDef* ZqZeDorModelDefs::addModel(const ZqString& key,
                                                       ZqVariant* definition) {
    ModelDef* model = new ModelDef(definition);
    LockHolder hold(lock_);
    modelsById_.set(key, model, true);
    activeModels_.append(model);
    return model;
}

// Tests one model against a device and gives the first reason that applies: category, then
// "devices", then "exclude_devices". It takes no lock itself, because whyAbsent and setDevice call
// it with lock_ already held.
ZqZeDorModelDefs::Absence ZqZeDorModelDefs::exclusionOf(const ModelDef* model, uint32_t device,
                                                       uint32_t version) {
    if (device == kNoDevice) {
        return Absence::present;
    }
    if (device == kCategoryLimitedDevice) {
        const int32_t category = model->getValue("category").toInt32();
        // The range check keeps the shift within 0 to 31, as a shift by 32 or more is undefined.
        // Category 13 tests bit 12, which is set in 0x41003; category 3 tests bit 2, which is not.
        if (category >= 1 && category <= 32 &&
            ((kHiddenCategoryMask >> (category - 1)) & 1u) != 0) {
            return Absence::category;
        }
    }
    // A missing or empty "devices" leaves this true, so such a model exists on every device that
    // the other rules allow.
    bool included = true;
    bool unreadable = false;
    const ZqVariant& devices = model->getValue("devices");
    if (devices.dictionary() != nullptr && devices.count() > 0) {
        included = false;  // an object has no readable entries
        unreadable = true;
    } else if (devices.array() != nullptr && devices.count() > 0) {
        included = false;
        const ZqVariant::Array& entries = *devices.array();
        // Stops at the first match, so unreadable entries matter only when no entry fits.
        for (uint32_t i = 0; i < entries.count() && !included; ++i) {
            const DeviceEntry entry = deviceEntryOf(entries[i]);
            unreadable = unreadable || entry.id == 0;
            // The version in an entry is the oldest that has the model: 0x02000000 admits
            // 0x02000000 and 0x02100000 but not 0x01900000. A version of 0 on either side is
            // unknown and does not rule the device out.
            included = entry.id != 0 && entry.id == device &&
                       (entry.version == 0 || version == 0 || version >= entry.version);
        }
    }
    if (!included) {
        // An entry that names no device may have been meant for this one.
        return unreadable ? Absence::unreadableDevices : Absence::devices;
    }
    const ZqVariant& excluded = model->getValue("exclude_devices");
    if (excluded.array() != nullptr) {
        const ZqVariant::Array& entries = *excluded.array();
        for (uint32_t i = 0; i < entries.count(); ++i) {
            const DeviceEntry entry = deviceEntryOf(entries[i]);
            // Here the version is the last one excluded: with 0x02000000 in the entry, a device at
            // 0x02000000 lacks the model and one at 0x02100000 has it. If either version is 0, the
            // ID alone excludes the device.
            if (entry.id != 0 && entry.id == device &&
                !(entry.version != 0 && version != 0 && version > entry.version)) {
                return Absence::excluded;
            }
        }
    }
    return Absence::present;
}

// Uses the stored device, so setDevice has to update deviceId_ and deviceVersion_ before calling
// this.
bool ZqZeDorModelDefs::isModelActive(const ModelDef* model) const {
    return exclusionOf(model, deviceId_, deviceVersion_) == Absence::present;
}

// Judges the model for the device passed in, not the one set. Both lists are searched because the
// map leaves out inactive models and an ID may occur more than once.
ZqZeDorModelDefs::AbsenceReason ZqZeDorModelDefs::whyAbsent(const ZqString& modelId,
                                                            uint32_t deviceId,
                                                            uint32_t deviceVersion) const {
    LockHolder hold(lock_);
    AbsenceReason reason;
    for (const ZqArray<ModelDef*>* list : {&activeModels_, &inactiveModels_}) {
        for (uint32_t i = 0; i < list->count(); ++i) {
            ModelDef* model = (*list)[i];
            if (!(keyOf(*model->definition()) == modelId)) {
                continue;
            }
            const Absence absence = exclusionOf(model, deviceId, deviceVersion);
            if (absence == Absence::present) {
                // One present definition settles the answer, even if others with the same ID are
                // ruled out.
                return {Absence::present, model};
            }
            // Keeps looking, so if none is present the reason comes from the last definition with
            // this ID. An unknown ID returns the reason as constructed.
            reason = {absence, model};
        }
    }
    return reason;
}

// Makes a device current and sorts all loaded models again for it. Models only move between the
// lists and are never deleted here, so pointers handed out earlier stay valid, but the order of
// the active list and the indexes for getModelAt can change.
void ZqZeDorModelDefs::setDevice(uint32_t deviceId, uint32_t deviceVersion) {
    LockHolder hold(lock_);
    deviceId_ = deviceId;
    deviceVersion_ = deviceVersion;
    modelsById_.removeAll();
    // Without a device every model counts as present, so there is nothing to move out and only the
    // loop below has work to do.
    if (deviceId != kNoDevice) {
        for (uint32_t i = 0; i < activeModels_.count();) {
            ModelDef* model = activeModels_[i];
            if (isModelActive(model)) {
                ++i;
            } else {
                inactiveModels_.append(model);
                // i stays put because another model now has this index; advancing would skip it.
                activeModels_.removeAt(i);
            }
        }
    }
    // Also visits the models moved out just above, which fail the same test again and stay where
    // they are.
    for (uint32_t i = 0; i < inactiveModels_.count();) {
        ModelDef* model = inactiveModels_[i];
        if (isModelActive(model)) {
            activeModels_.append(model);
            inactiveModels_.removeAt(i);
        } else {
            ++i;
        }
    }
    // The map was emptied at the start and is filled from the active models alone, so the ID of a
    // model ruled out for this device is no longer found.
    for (uint32_t i = 0; i < activeModels_.count(); ++i) {
        ModelDef* model = activeModels_[i];
        modelsById_.set(keyOf(*model->definition()), model, true);
    }
}

uint32_t ZqZeDorModelDefs::getDevice(uint32_t* deviceVersion) const {
    if (deviceVersion != nullptr) {
        *deviceVersion = deviceVersion_;
    }
    return deviceId_;
}

uint32_t ZqZeDorModelDefs::getModelCount() const {
    LockHolder hold(lock_);
    return activeModels_.count();
}

// An index past the end gives null. The count may change between getModelCount and this call when
// another thread sets the device, so callers have to check the result.
ZqZeDorModelDefs::ModelDef* ZqZeDorModelDefs::getModelAt(uint32_t index) const {
    LockHolder hold(lock_);
    return index < activeModels_.count() ? activeModels_[index] : nullptr;
}

// Finds active models only. The lock is released on return, but the pointer stays valid as long as
// the instance does.
ZqZeDorModelDefs::ModelDef* ZqZeDorModelDefs::findModel(const ZqString& modelId) const {
    LockHolder hold(lock_);
    ModelDef* model = nullptr;
    return modelsById_.find(modelId, model) ? model : nullptr;
}

bool ZqZeDorModelDefs::getParamDef(const ZqString& modelId, const ZqString& paramId,
                                   const ZqVariant& value, ZqVariant& out,
                                   uint32_t deviceVersion) const {
    return ModelDef::getParamDef(findModel(modelId), paramId, value, out, deviceVersion);
}

// Does both lookups under one lock. It uses the map directly instead of calling findModel, which
// would take lock_ a second time.
ZqZeDorModelDefs::ParamDef* ZqZeDorModelDefs::findParamDef(const ZqString& modelId,
                                                           const ZqString& paramId) const {
    LockHolder hold(lock_);
    ModelDef* model = nullptr;
    return modelsById_.find(modelId, model) ? model->findParamDef(paramId) : nullptr;
}

// Hands out the default as rewritten on loading. If the model is unknown or inactive, or has no
// such parameter, out becomes null and the result is false.
bool ZqZeDorModelDefs::getParamDefault(const ZqString& modelId, const ZqString& paramId,
                                       ZqVariant& out) const {
    const ModelDef* model = findModel(modelId);
    const ParamDef* param = model != nullptr ? model->findParamDef(paramId) : nullptr;
    if (param == nullptr) {
        out = ZqVariant();
        return false;
    }
    out = param->getValue("default");
    return true;
}

// An unknown model or parameter also gives 0, so callers cannot tell that case from a stored tweak
// of 0.
uint32_t ZqZeDorModelDefs::getParamTweak(const ZqString& modelId, const ZqString& paramId) const {
    const ParamDef* param = findParamDef(modelId, paramId);
    return param != nullptr ? param->getValue("tweak").toUInt32() : 0;
}
