// Preset files (zedor/EditorLibrarianPreset.h): the engine's own preset reading an envelope of
// schema "ZqPreset" as the edit buffer and the librarian import it, full and meta only, with the
// family's utilities and model definitions registered.
//
// Properties: a file refused by the text reader leaves the preset exactly as it was (tree,
// device, modified flag); one refused for a group of an unknown model may have changed it (the
// callers import into a preset of their own and drop it); a preset read keeps its device (and its
// device version; with none it takes the file's, and a preset bound to no device takes the file's
// device and version), has a name of at most 63 bytes, holds what a model of the file's tree says (the meta record, the
// global and every group's named parameters and values, a value converted only to another type
// and the name only cut to 63 bytes; every group named exists and no other holds a parameter),
// saves, and its saved file imports as the same preset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "EditorLibrarianPreset.h"
#include "FuzzPresetModel.h"
#include "FuzzPresetWorld.h"
#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "ZqZeDorResult.h"

namespace {

using Preset = EditorLibrarianPreset;

struct State {
    ZqVariant tree;
    uint32_t device = 0;
    uint32_t deviceVersion = 0;
    bool modified = false;
};

State stateOf(const Preset& preset) {
    State state;
    preset.toVariant(state.tree);
    state.device = preset.getDeviceId();
    state.deviceVersion = preset.getDeviceVersion();
    state.modified = preset.isModified();
    return state;
}

// The device's default preset, so that a half-done import would show; imported once (under the
// first input's registration) and copied.
const Preset& defaultPreset() {
    static const Preset* const imported = [] {
        const std::string text = zqfuzz::PresetWorld::resource("default_preset.json");
        auto* preset = new Preset(zqfuzz::PresetWorld::kDevice, 0);
        preset->importFromText(text.data(), text.size(), 0, 0);
        preset->setModified(true);
        return preset;
    }();
    return *imported;
}

void checkImport(const uint8_t* data, size_t size, uint32_t metaOnly) {
    Preset preset(defaultPreset());
    const State before = stateOf(preset);
    const int32_t result =
        preset.importFromText(reinterpret_cast<const char*>(data), size, 1, metaOnly);
    const std::string how = metaOnly != 0 ? "meta-only import" : "import";
    if (result < 0) {
        if (result == Preset::kUnknownModel) {
            return;
        }
        const State after = stateOf(preset);
        std::string where;
        ZQ_FUZZ_CHECK(
            zqfuzz::sameVariant(before.tree, after.tree, zqfuzz::Compare::kExact, &where) &&
                before.device == after.device && before.deviceVersion == after.deviceVersion &&
                before.modified == after.modified,
            "a refused " + how + " (" + std::to_string(result) + ") changed the preset at " +
                where);
        return;
    }
    // A version of 0 is none: the file's is taken then.
    ZqBuffer given;
    given.append(data, size);
    const ZqVariant fileData = zqfuzz::envelopeDataOf(given);
    const uint32_t fileVersion = fileData.get("device_version").toUInt32();
    ZQ_FUZZ_CHECK(preset.getDeviceId() == before.device &&
                      preset.getDeviceVersion() == (before.deviceVersion == Preset::kNoDeviceVersion
                                                        ? fileVersion
                                                        : before.deviceVersion),
                  "an " + how + " changed the device it was bound to, or took another version than " +
                      "the file's " + std::to_string(fileVersion));
    {
        // A preset bound to a device and version keeps both, a version past 16 bits too.
        Preset bound(zqfuzz::PresetWorld::kDevice, 0x03110101);
        if (bound.importFromText(reinterpret_cast<const char*>(data), size, 1, metaOnly) >= 0) {
            ZQ_FUZZ_CHECK(bound.getDeviceId() == zqfuzz::PresetWorld::kDevice &&
                              bound.getDeviceVersion() == 0x03110101,
                          "an " + how + " changed the version the preset was bound to");
        }
    }
    {
        // A preset bound to no device takes the file's device and version.
        Preset unbound(Preset::kNoDevice, Preset::kNoDeviceVersion);
        if (unbound.importFromText(reinterpret_cast<const char*>(data), size, 1, metaOnly) >= 0) {
            ZQ_FUZZ_CHECK(unbound.getDeviceId() == fileData.get("device").toUInt32() &&
                              unbound.getDeviceVersion() == fileVersion,
                          "an " + how + " into a preset of no device took the device " +
                              std::to_string(unbound.getDeviceId()) + " of version " +
                              std::to_string(unbound.getDeviceVersion()));
        }
    }
    const ZqVariant name =
        preset.getInfoParam(ZqVariant(ZqZeDorPresetV5::kMetaGroup), ZqVariant("name"));
    ZQ_FUZZ_CHECK(name.string() == nullptr || name.string()->length() <= Preset::kNameBytes,
                  "an " + how + " kept a name longer than 63 bytes");
    if (metaOnly != 0) {
        return;
    }
    ZqBuffer text;
    text.append(data, size);
    const std::string misread = zqfuzz::presetDifference(preset, zqfuzz::envelopeDataOf(text),
                                                         zqfuzz::PresetValues::kImported);
    ZQ_FUZZ_CHECK(misread.empty(), "an import holds other than its file says: " + misread);
    ZqBuffer saved;
    const int32_t wrote = preset.saveToText(saved, nullptr);
    ZQ_FUZZ_CHECK(wrote >= 0,
                  "a preset that was imported cannot be saved: " + std::to_string(wrote));
    if (wrote < 0) {
        return;
    }
    Preset again(zqfuzz::PresetWorld::kDevice, 0);
    const int32_t reread =
        again.importFromText(reinterpret_cast<const char*>(saved.data()), saved.length(), 1, 0);
    ZQ_FUZZ_CHECK(reread >= 0, "a saved preset does not import: " + std::to_string(reread));
    if (reread < 0) {
        return;
    }
    const State first = stateOf(preset);
    const State second = stateOf(again);
    std::string where;
    ZQ_FUZZ_CHECK(
        zqfuzz::sameVariant(first.tree, second.tree, zqfuzz::Compare::kAfterJSON, &where) &&
            first.device == second.device && first.deviceVersion == second.deviceVersion,
        "a saved preset imports differently at " + where);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::PresetWorld& world = zqfuzz::PresetWorld::shared();
    ZQ_FUZZ_CHECK(world.ready(), "the model definitions or the symbol table did not load");
    const zqfuzz::PresetWorld::Registration registration(world);
    ZQ_FUZZ_CHECK(registration.loaded(), "the model definitions did not load");
    checkImport(data, size, 0);
    checkImport(data, size, 1);
    return 0;
}
