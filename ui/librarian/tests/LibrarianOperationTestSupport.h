#pragma once

// What the tests of the librarian's operations stand on: the live panel over the simulated
// vezurozer with the operations' queue on the test's background queue, the device taking the
// slot commands, no overwrite question (the unsaved-changes one on), and helpers to pick rows,
// switch modes, read the copy folder and the commands sent.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EventInjector.h"
#include "LibrarianTestSupport.h"

using Strings = std::vector<std::string>;

class LibrarianOperationTest : public LivePanelTest {
protected:
    void SetUp() override {
        LivePanelTest::SetUp();
        defaults().setBool("WarnOfUnsavedChanges", true);
        defaults().setBool("WarnOfDeviceToneOverwrite", false);
        showPanel();
        panel->forwardsReports = true;
        device.takeSlotCommands();
        overlay.take();
    }

    // The files of the copy folder, by name, with their contents.
    Strings copyFolder() {
        Strings files;
        for (const auto& entry : std::filesystem::directory_iterator(*panel->itemCopyTargetFolderURL()))
            files.push_back(entry.path().filename().string() + "=" + read(entry.path().string()));
        std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return files;
    }

    void enterMode(LibrarianMode mode) {
        panel->currentMode = mode;
        panel->applyCurrentMode();
        settleWaits();
    }

    // Copies the rows marked in `marks` and waits for the copy to end.
    void copy(const std::string& marks) {
        pick(marks);
        panel->copyButtonClicked();
        settle();
    }

    // Sixteen presets "P0" ... "P15" on the device and in the list.
    void sixteenPresets() {
        Strings names;
        for (int index = 0; index < 16; ++index) names.push_back("P" + std::to_string(index));
        device.setPresets(names);
        sync();
        device.takeSlotCommands();
    }

    void doubleClick(int64_t row) {
        kit::EventInjector input(*window);
        advance(1);
        input.click(centreOf(row));
        advance(0.1);
        input.click(centreOf(row));
        settle();
    }

    // The values written to a parameter since the last takeSlotCommands.
    std::vector<PlatformValue> writesOf(const std::string& paramID) {
        std::vector<PlatformValue> values;
        for (const auto& call : bridge().writes())
            if (call.paramID == paramID) values.push_back(call.value);
        return values;
    }
};
