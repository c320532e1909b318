// Preset files (zedor/ZqZeDorPresetV5.h): the preset model read from an envelope of schema
// "ZqPreset", full and meta only.
//
// Properties: a refused file leaves the preset exactly as it was (tree, device, modified flag); a
// preset that was read can be saved, and the saved file reads back as the same preset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

// The engine's preset as far as files go: every device but 0 is accepted.
class FuzzPreset : public ZqZeDorPresetV5 {
public:
    explicit FuzzPreset(uint32_t kind) : ZqZeDorPresetV5(kind) {}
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

struct State {
    ZqVariant tree;
    uint32_t device = 0;
    uint32_t deviceVersion = 0;
    bool modified = false;
};

State stateOf(const ZqZeDorPresetV5& preset) {
    State state;
    preset.toVariant(state.tree);
    state.device = preset.getDeviceId();
    state.deviceVersion = preset.getDeviceVersion();
    state.modified = preset.isModified();
    return state;
}

// A preset with something in every part, so that a half-done load would show.
void fill(FuzzPreset& preset) {
    preset.setDevice(0x240002, 0x01310000, false);
    preset.setParam(ZqVariant("global"), ZqVariant("volume"), ZqVariant(0.5), 1);
    preset.setParam(ZqVariant("amp"), ZqVariant("gain"), ZqVariant(7), 1);
    preset.setParamValue(ZqVariant(ZqZeDorPresetV5::kMetaGroup), ZqVariant("name"),
                         ZqVariant("Before"));
    preset.setModified(true);
}

void checkLoad(const uint8_t* data, size_t size, uint32_t kind, bool metaOnly) {
    FuzzPreset preset(kind);
    fill(preset);
    const State before = stateOf(preset);
    const int32_t result = preset.loadFromText(
        reinterpret_cast<const char*>(data), static_cast<uint32_t>(size), true, metaOnly, nullptr);
    const std::string how =
        std::string(metaOnly ? "meta-only" : "full") + " load into kind " + std::to_string(kind);
    if (result < 0) {
        const State after = stateOf(preset);
        std::string where;
        ZQ_FUZZ_CHECK(
            zqfuzz::sameVariant(before.tree, after.tree, zqfuzz::Compare::kExact, &where) &&
                before.device == after.device && before.deviceVersion == after.deviceVersion &&
                before.modified == after.modified,
            "a refused " + how + " changed the preset at " + where);
        return;
    }
    if (metaOnly) {
        return;
    }
    ZqBuffer saved;
    const int32_t wrote = preset.saveToText(saved, nullptr);
    ZQ_FUZZ_CHECK(wrote >= 0,
                  "a preset that was read cannot be saved (" + how + "): " + std::to_string(wrote));
    if (wrote < 0) {
        return;
    }
    FuzzPreset again(kind);
    const int32_t reread =
        again.loadFromText(reinterpret_cast<const char*>(saved.data()),
                           static_cast<uint32_t>(saved.length()), true, false, nullptr);
    ZQ_FUZZ_CHECK(reread >= 0,
                  "a saved preset does not read (" + how + "): " + std::to_string(reread));
    if (reread < 0) {
        return;
    }
    const State first = stateOf(preset);
    const State second = stateOf(again);
    std::string where;
    ZQ_FUZZ_CHECK(
        zqfuzz::sameVariant(first.tree, second.tree, zqfuzz::Compare::kAfterJSON, &where) &&
            first.device == second.device && first.deviceVersion == second.deviceVersion,
        "a saved preset reads back differently (" + how + ") at " + where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    for (uint32_t kind : {ZqZeDorPresetV5::kSingleDspKind, ZqZeDorPresetV5::kDualDspKind}) {
        checkLoad(data, size, kind, false);
        checkLoad(data, size, kind, true);
    }
    return 0;
}
