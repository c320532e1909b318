#pragma once

#include <span>
#include <string>
#include <string_view>

// Strings that the bridge matches or publishes and the screens send, which are not among the
// shared vocabulary's accessors. They are kept apart so that the vocabulary's set stays exactly
// the one both sides were built against; none of them equals a vocabulary value.
#define ZQ_ENGINE_INTERFACE_LITERALS(X) \
    X(stepsUpdaterSystemActive) \
    X(devicePresetSaveTarget) \
    X(targetDevicePresetBank) \
    X(targetDevicePresetIndex) \
    X(saveDevicePresetToCurrentTarget) \
    X(saveDevicePresetToCurrentTargetSucceeded) \
    X(saveDevicePresetToCurrentTargetFailed) \
    X(logicalDisable) \
    X(footControlTargetNames) \
    X(impulseResponseNamesList) \
    X(impulseResponseOriginalSlotIndicesList) \
    X(micSimulatorAsset) \
    X(customIRProcessing) \
    X(manualIRSlotSwapCompleted) \
    X(slotSwapInterrupted) \
    X(iRIndexChangeFailed) \
    X(preparingDevice) \
    X(genericDeviceArrived) \
    X(masterVolumeControls) \
    X(masterVolumeControlsQor2)

// Each literal's value is its accessor's name.
class EngineInterfaceLiterals {
public:
    EngineInterfaceLiterals() = delete;

#define ZQ_LITERAL_ACCESSOR(name) \
    static const std::string& name() { \
        static const std::string value(#name); \
        return value; \
    }
    ZQ_ENGINE_INTERFACE_LITERALS(ZQ_LITERAL_ACCESSOR)
#undef ZQ_LITERAL_ACCESSOR

    // Every literal in the order above.
    static std::span<const std::string_view> all();
};
