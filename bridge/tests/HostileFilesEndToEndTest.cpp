#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "APIV3Engine.h"
#include "EditorLibrarian.h"
#include "HostileFiles.h"
#include "ParamValueServer.h"
#include "QorSimulator.h"
#include "SimulatedBridge.h"
#include "TempFolder.h"
#include "UxWeb.h"

// Every command that reads a file the user names, over the real bridge, engine and device
// library against the simulated vezurozer, given each kind of thing a path can hold: only a
// regular file within the command's bound is read; anything else is refused at once with a
// failure status, leaves the vezurozer as it was, and never holds the screens' reads.

namespace {

namespace fs = std::filesystem;
using zqtest::FileKind;

// Long enough for a loaded machine under a sanitizer; a read that waits on a pipe never ends.
constexpr std::chrono::seconds kLimit{30};

struct DeviceState {
    std::vector<QorSimulator::Slot> slots;
    QorSimulator::Slot current;
};

DeviceState stateOf(const QorSimulator& sim) {
    DeviceState state;
    for (unsigned i = 0; i < sim.slotCount(); ++i) {
        state.slots.push_back(sim.slot(i));
    }
    state.current = sim.current();
    return state;
}

bool same(const QorSimulator::Slot& a, const QorSimulator::Slot& b) {
    return a.object == b.object && a.name == b.name && a.toneId == b.toneId;
}

bool same(const DeviceState& a, const DeviceState& b) {
    if (a.slots.size() != b.slots.size() || !same(a.current, b.current)) {
        return false;
    }
    for (size_t i = 0; i < a.slots.size(); ++i) {
        if (!same(a.slots[i], b.slots[i])) {
            return false;
        }
    }
    return true;
}

class HostileFilesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.startConnected()) << rig.screens().describe();
        ASSERT_TRUE(rig.waitForConnectCommands(1));
    }

    int64_t command(const std::string& param, const std::string& value) {
        return rig.bridge().setStringValue(value, "deviceCommand", param, false);
    }

    std::string readBytes(const std::string& path) { return zqtest::TempFolder::read(path); }

    SimulatedBridge rig;
    zqtest::TempFolder folder;
};

TEST_F(HostileFilesEndToEnd, onlyARegularFileWithinTheBoundIsReadAndNothingElseHoldsTheProgram) {
    // Well-formed files of each kind, as the program itself writes them.
    const std::string presetPath = folder.file("saved.qorzqp");
    const std::string archivePath = folder.file("saved.qorzqa");
    ASSERT_EQ(command("savePresetToPath", presetPath), 0);
    ASSERT_EQ(command("saveDeviceArchiveToPath", archivePath), 0);
    const std::string preset = readBytes(presetPath);
    const std::string archive = readBytes(archivePath);

    std::optional<ParamValue> knobRead;
    const struct {
        const char* name;
        uint64_t bound;
        // The bytes of a file the command takes; none leaves the regular kind to other tests
        // (a firmware image would start an update).
        std::optional<std::string> valid;
        std::function<int64_t(const std::string&)> run;
    } entries[] = {
        {"load tone", EditorLibrarian::kPresetFileMaxBytes, preset,
         [&](const std::string& path) {
             // A screen reads a knob while the load runs.
             std::thread screen([&] {
                 knobRead = rig.registry()->getParamValue(rig.knobGroup(), rig.knobParam(),
                                                          FloatParamValue{});
             });
             const int64_t status = command("loadPresetFromPath", path);
             screen.join();
             return status;
         }},
        {"import to slot", EditorLibrarian::kObjectFileMaxBytes, preset,
         [&](const std::string& path) {
             const PlatformValue::Dictionary members = {
                 {"importPresetToDeviceAtIndex_IndexKey", PlatformValue::string("4")},
                 {"importPresetToDeviceAtIndex_FilePathKey", PlatformValue::string(path)}};
             return rig.bridge().setDictionaryValue(members, "deviceCommand",
                                                    "importPresetToDeviceAtIndex", false);
         }},
        {"restore archive", EditorLibrarian::kObjectFileMaxBytes, archive,
         [&](const std::string& path) { return command("restoreDeviceWithArchiveFromPath", path); }},
        // Last: the engine lets the device go before the image is looked at.
        {"firmware image", UxWeb::kFirmwareImageMaxBytes, std::nullopt,
         [&](const std::string& path) { return command("updateDeviceFirmware", path); }},
    };

    int row = 0;
    for (const auto& entry : entries) {
        for (const FileKind kind : zqtest::allFileKinds()) {
            if (kind == FileKind::regular && !entry.valid) {
                continue;
            }
            const std::string label = std::string(entry.name) + ", " + zqtest::fileKindName(kind);
            SCOPED_TRACE(label);
            const fs::path path = folder.path() / ("row" + std::to_string(++row));
            ASSERT_TRUE(zqtest::makeFileKind(kind, path, entry.valid.value_or(""), entry.bound));

            const DeviceState before = stateOf(rig.sim());
            knobRead.reset();
            int64_t status = -1;
            EXPECT_TRUE(zqtest::returnsWithin(kLimit, folder.path(),
                                              [&] { status = entry.run(path.string()); }))
                << "the command waited on the file";
            if (kind == FileKind::regular) {
                EXPECT_EQ(status, 0);
                continue;
            }
            EXPECT_NE(status, 0);
            EXPECT_TRUE(same(stateOf(rig.sim()), before)) << "the vezurozer was changed";
            if (std::string(entry.name) == "load tone") {
                EXPECT_TRUE(knobRead.has_value()) << "the screen's knob read was not served";
            }
        }
    }
}

}  // namespace
