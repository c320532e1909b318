#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "FakeEngineBridge.h"
#include "KitFixture.h"
#include "SerialQueue.h"
#include "SharedInstancesGuard.h"
#include "TempFolder.h"
#include "UserDefaults.h"

// What every screen test stands on; derive test fixtures from it. Beside the kit's fixture
// (virtual clock, main queue, fresh kit registry, scripted presenters): fresh shared registry,
// catalogue and MIDI control manager through SharedInstancesGuard; a FakeEngineBridge attached
// to that registry as its set and get delegate; a fresh user defaults store in the test's own
// XDG_CONFIG_HOME, standing as the standard store; a resource folder of the test's own set as
// the main bundle's (images are looked up there); the application's support folder below the
// test's folder; a background queue on the fixture's clock; and standard-output capture.
class ScreenHarness : public kit::KitFixture {
public:
    ScreenHarness();
    ~ScreenHarness() override;

    // Runs the main queue and the background queue until both are idle (1,000 rounds without
    // settling fail the test), then one display cycle.
    void settle();
    // Waits until the work handed to the process-wide global queue so far has run.
    static void drainGlobalQueue();

    const std::shared_ptr<ParamValueServer>& registry() const { return shared_.registry(); }
    AppDataModel& catalog() { return shared_.catalog(); }
    MidiControlManager& midiManager() { return shared_.midiManager(); }
    SharedInstancesGuard& shared() { return shared_; }
    FakeEngineBridge& bridge() { return *bridge_; }
    const std::shared_ptr<FakeEngineBridge>& bridgeRef() const { return bridge_; }
    UserDefaults& defaults() { return *defaults_; }
    zq::dispatch::SerialQueue& backgroundQueue() { return background_; }

    // The test's own folder (removed after the test) and the folders below it.
    const zqtest::TempFolder& folder() const { return folder_; }
    std::filesystem::path resourceFolder() const { return folder_.path() / "Resources"; }
    std::filesystem::path documentsFolder() const { return folder_.path() / "Documents"; }
    // Writes a file below the resource folder and answers its path.
    std::string writeResource(const std::string& name, const std::string& bytes) const;
    // Builds the shared catalogue from a property list copied into the resource folder as
    // "<name>.plist"; the catalogue's report lines are swallowed.
    void buildCatalog(const std::filesystem::path& plist, const std::string& name = "AssetDefs");

    // Standard output from here on goes into a buffer until capturedStandardOutput() answers it
    // (an unfinished capture ends with the test).
    void captureStandardOutput();
    std::string capturedStandardOutput();

private:
    struct EnvironmentVariable {
        EnvironmentVariable(const char* name, const std::string& value);
        ~EnvironmentVariable();
        const char* name;
        std::optional<std::string> before;
    };

    zqtest::TempFolder folder_;
    EnvironmentVariable configHome_;
    std::unique_ptr<UserDefaults> defaults_;
    UserDefaults* previousDefaults_ = nullptr;
    SharedInstancesGuard shared_;
    std::shared_ptr<FakeEngineBridge> bridge_ = std::make_shared<FakeEngineBridge>();
    zq::dispatch::SerialQueue background_;
    bool capturing_ = false;
};
