#pragma once

#include <cstdint>

// The status of every bridge write and the status out-value of every integrator read. The values
// are the contract with the screens; engine results map onto 10 and 12 to 21, and the cloud
// client's own results (0 to 4, 10, 11) travel unchanged in the same integer space.
enum class EngineInterfaceError : int64_t {
    Success = 0,
    NotCarriedOut = 1,
    RefusedForDevice = 4,
    Unsupported = 6,
    NoStepsEngineOrReceiver = 7,
    NotHandledByStepsEngine = 9,
    NoEngine = 10,
    // A file the engine could not make or write (no permission).
    EngineNoPermission = 12,
    // Engine results that the screens tell apart by code alone.
    EngineResult1101 = 13,
    EngineResult1109Or1112 = 14,
    EngineResult1116 = 15,
    EngineResult1113 = 16,
    EngineResult1119 = 17,
    EngineResult1120 = 18,
    EngineResult1121 = 19,
    // Any other negative engine result.
    EngineFailure = 20,
    // A file the engine could not write because the disk (or the user's quota) is full.
    EngineVolumeFull = 21,
    // A restore whose archive reached the device but whose slots could not be read back: what the
    // device holds is not known, so the restore is no success and a backup of it must be kept.
    RestoreNotReadBack = 22,
    // A cloud preset that no retry can load: written for the other kind of vezurozer (acoustic or
    // electric), no preset at all, or one that opens as a preset but does not read as one.
    PresetOfTheOtherFamily = 23,
    NotAPreset = 24,
    DamagedPreset = 25,
};
