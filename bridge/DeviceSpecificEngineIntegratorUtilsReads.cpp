// The family's side of the screens' reads: engine values converted for the screens, and the
// small answers the reads ask of the family.
#include "DeviceSpecificEngineIntegratorUtils.h"

namespace {

bool isIntegerKind(ZqVariantType type) {
    return type <= kVarUInt64;
}

}  // namespace

bool DeviceSpecificEngineIntegratorUtils::engineValueToBool(const ZqVariant& value, const ZqString&,
                                                            const ZqString&) const {
    return (isIntegerKind(value.type()) || value.type() == kVarBool) && value.toBool();
}

int32_t DeviceSpecificEngineIntegratorUtils::engineValueToInteger(const ZqVariant& value,
                                                                  const ZqString&,
                                                                  const ZqString& paramID) const {
    // The engine counts these modes from 1, the screens from 0.
    if (paramID == "deviceGlobalEQMode" || paramID == "wirelessMode" ||
        paramID == "wirelessChannel") {
        return static_cast<int32_t>(static_cast<int64_t>(value.toInt32()) - 1);
    }
    if (paramID == "cabinetTuning") {
        return value.toBool() ? 1 : 0;
    }
    return value.toInt32();
}

float DeviceSpecificEngineIntegratorUtils::engineValueToFloat(const ZqVariant& value,
                                                              const ZqString&,
                                                              const ZqString&) const {
    // A model's integer parameter (a delay time in milliseconds) is read as its number: a knob
    // bound to it shows the preset's value, not 0.
    switch (value.type()) {
        case kVarInt64:
            return static_cast<float>(value.int64Value());
        case kVarUInt64:
            return static_cast<float>(value.uint64Value());
        case kVarUInt8:
        case kVarUInt32:
            return static_cast<float>(value.toUInt32());
        case kVarInt8:
        case kVarInt32:
            return static_cast<float>(value.toInt32());
        default:
            return value.floatValue();
    }
}

bool DeviceSpecificEngineIntegratorUtils::isLogicallyDisabled(const ZqString&) const {
    return false;
}

bool DeviceSpecificEngineIntegratorUtils::getOfflineSystemStateValue(int32_t&, const ZqString&,
                                                                     const ZqString&) const {
    return false;
}

bool DeviceSpecificEngineIntegratorUtils::isMasterVolumeGroup(const ZqString& groupID) const {
    return groupID == "QorGroupVolume" || groupID == "QorZrGroupVolume";
}

ZqString DeviceSpecificEngineIntegratorUtils::masterVolumeControlsID(
    const ZqString& groupID) const {
    if (groupID == "QorGroupVolume") {
        return "masterVolumeControls";
    }
    if (groupID == "QorZrGroupVolume") {
        return "masterVolumeControlsQor2";
    }
    return "";
}

std::vector<ZqString> DeviceSpecificEngineIntegratorUtils::footControlTargetNames(uint32_t) const {
    return {};
}
