/*
 * Lets a test drive a MidiControlManager and compare what it announces with expected values
 * written in one line. The manager sets parameters on the fixture's registry, the registered
 * recorder keeps those calls, and announcements() turns them into Announcement values and empties
 * the recorder. The free builder functions produce the same type for the expected side, and
 * PrintTo makes a mismatch readable. Registry, queue, folder and manager belong to one test, while
 * the catalogue is built once and shared by the whole process, so tests get it only as const.
 */
#pragma once

// What every MIDI control test stands on: the made-up catalogue, a recording progress overlay,
// the recorder of the manager's announcements and a fixture with a manager of its own on a
// fresh registry, virtual MIDI system, main queue and Documents folder.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppDataModel.h"
#include "BlastShieldDelegate.h"
#include "Bundle.h"
#include "EngineInterfaceParamIDs.h"
#include "FakeEngineBridge.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "ParamValueServer.h"
#include "RecordingContainer.h"
#include "TempFolder.h"
#include "VirtualMidiService.h"
#include "TestPaths.h"

namespace miditest {

using IDs = EngineInterfaceParamIDs;

// The made-up catalogue of midi/tests/testdata/catalog.plist, read once through the catalogue's
// own builder. Categories: "catAmps" (assets "ampClean" with "gain" 0..1 and "bass" 0..10,
// "ampLead" with "gain" -60..0 and "treble" on curve 1; child "catAmpsVintage" with
// "ampVintage"), "catEffects" (no assets of its own; children "catFx1" to "catFx6" with 1 to 6
// assets "fxN_0".., and "catNoList" without an asset list).
inline const AppDataModel& testCatalog() {
    // Built on the first call and deliberately kept without a delete, so references and parameters
    // taken from it stay valid until the process ends. Initialisation of a function-local static
    // is thread-safe.
    static AppDataModel* const catalog = [] {
        auto* model = new AppDataModel;
        // The bundle is process-wide, so this redirects resource lookups for everyone until the
        // reset below. That reset goes back to the normal lookup, not to a folder set earlier; a
        // test that needs its own folder must set it after the first use of the catalogue.
        Bundle::main().setResourcePath(MIDI_TESTDATA);
        // Keeps what the builder prints out of the test output. GoogleTest allows one stdout
        // capture at a time, so the first call of testCatalog() must not happen while a test is
        // capturing stdout itself.
        testing::internal::CaptureStdout();
        model->buildAppDataModel("catalog");
        testing::internal::GetCapturedStdout();
        Bundle::main().setResourcePath("");
        return model;
    }();
    return *catalog;
}

// The parameter of an asset of the test catalogue, shared as the catalogue holds it.
inline std::shared_ptr<const AssetParam> testParam(const std::string& assetEngineID,
                                                   const std::string& paramEngineID) {
    // Walks each top-level category depth first with an explicit stack and returns the first
    // parameter whose asset and parameter IDs both match. For "ampVintage" it takes "catAmps" off
    // the stack, pushes "catAmpsVintage", finds no match among the assets of "catAmps" and then
    // searches the child.
    for (const auto& category : testCatalog().theAppDataModel()) {
        std::vector<const AssetCategory*> pending{category.get()};
        while (!pending.empty()) {
            const AssetCategory* current = pending.back();
            pending.pop_back();
            if (current->childCategories)
                for (const auto& child : *current->childCategories) pending.push_back(child.get());
            // This check has to follow the pushing of the children: "catEffects" has no assets of
            // its own, yet the assets of "catFx1" to "catFx6" are reachable only through it.
            if (!current->assets) continue;
            for (const auto& asset : *current->assets) {
                if (asset->engineID != assetEngineID || !asset->assetParameters) continue;
                for (const auto& param : *asset->assetParameters)
                    if (param->engineID == paramEngineID) return param;
            }
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a caller still has to expect
    // the null pointer before using the result.
    ADD_FAILURE() << "no parameter " << paramEngineID << " of " << assetEngineID;
    return nullptr;
}

// The progress overlay, recording what it was asked to do and on which thread.
class RecordingBlastShield : public BlastShieldDelegate {
public:
    struct Call {
        std::string operation;  // "show", "countdown", "hide" or "fadeOut"
        std::string message;
        bool progressive = false;
        std::thread::id thread;
        // The thread is left out of the comparison, so a test can compare whole call lists against
        // literals and check the thread separately where it matters.
        bool operator==(const Call& other) const {
            return operation == other.operation && message == other.message &&
                   progressive == other.progressive;
        }
    };
    void showBlastShield(const std::string& message, bool progressive) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"show", message, progressive, std::this_thread::get_id()});
    }
    // The number passed in is not recorded, so a test cannot check it through calls(). The
    // progressive flag is stored as true because this operation has no such argument.
    void showCountdownBlastShield(const std::string& message, double) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"countdown", message, true, std::this_thread::get_id()});
    }
    // Stores an empty message and false, so the expected entry for a hide is {"hide", "", false}.
    void hideBlastShield() override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"hide", "", false, std::this_thread::get_id()});
    }
    void fadeOutBlastShield(const std::string& message) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({"fadeOut", message, false, std::this_thread::get_id()});
    }
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // adding calls.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// One announcement of the manager: the parameter ID of group "appSideExclusive" and its value.
struct Announcement {
    std::string paramID;
    ParamValue value;
    // Compares the ID and then the value, including which kind of value it holds: a flag and a
    // dictionary under the same ID are unequal.
    bool operator==(const Announcement&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Announcement. Without it, a failed comparison would print the raw bytes of the object.
inline void PrintTo(const Announcement& announcement, std::ostream* out) {
    *out << announcement.paramID;
    // Dictionaries and flags are printed with their contents; for any other kind of value only the
    // parameter ID appears.
    if (const auto* dictionary = std::get_if<DictionaryParamValue>(&announcement.value)) {
        *out << " {";
        for (const auto& [key, value] : dictionary->value) {
            *out << key << ": ";
            // A member that is not text is printed as an integer, which suits the builders below,
            // as they put only strings and integers into their dictionaries.
            if (auto text = value.stringValue())
                *out << '"' << *text << '"';
            else
                *out << value.integerValue();
            *out << "; ";
        }
        *out << "}";
    } else if (const auto* flag = std::get_if<BoolParamValue>(&announcement.value)) {
        *out << (flag->value ? " true" : " false");
    }
}

// Builders of the expected announcements.
inline Announcement made(PlatformValue::Dictionary members) {
    // The dictionary is taken by value and moved on, so the builders can pass a temporary without
    // a further copy.
    return {IDs::midiAssignmentMade(), DictionaryParamValue{std::move(members)}};
}
inline Announcement removed(PlatformValue::Dictionary members) {
    return {IDs::midiAssignmentRemoved(), DictionaryParamValue{std::move(members)}};
}
// The channel and controller number go into the dictionary exactly as given, without any shift
// between counting from 0 and from 1, so a test must pass the numbers the manager is expected to
// announce.
inline Announcement madeAssetParam(const std::string& group, const std::string& param,
                                   int64_t channel, int64_t cc) {
    return made({{IDs::midiAssignmentMade_TypeKey(),
                  PlatformValue::string(IDs::midiAssignmentType_AssetParam())},
                 {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(group)},
                 {IDs::midiAssignmentMade_ParamIDKey(), PlatformValue::string(param)},
                 {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
                 {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cc)}});
}
// Uses the same type text as madeSlot; the parameter ID member is what tells the two apart.
inline Announcement madeDeviceSpecific(const std::string& group, const std::string& param,
                                       int64_t channel, int64_t cc) {
    return made({{IDs::midiAssignmentMade_TypeKey(), PlatformValue::string("midiAssignmentTypeAsset")},
                 {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(group)},
                 {IDs::midiAssignmentMade_ParamIDKey(), PlatformValue::string(param)},
                 {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
                 {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cc)}});
}
// Has no parameter ID member at all, which is different from one holding an empty string.
inline Announcement madeSlot(const std::string& group, int64_t channel, int64_t cc) {
    return made({{IDs::midiAssignmentMade_TypeKey(), PlatformValue::string("midiAssignmentTypeAsset")},
                 {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string(group)},
                 {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
                 {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cc)}});
}
// The number's key shows which kind of message selects the preset: madePresetByProgram(0, 5, 2)
// and madePresetByController(0, 5, 2) differ only in the key that holds the 5.
inline Announcement madePresetByProgram(int64_t channel, int64_t program, int64_t index) {
    return made({{IDs::midiAssignmentMade_TypeKey(),
                  PlatformValue::string("midiAssignmentTypeDevicePresetIndex")},
                 {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
                 {IDs::midiAssignmentMade_ProgramChangeNumberKey(), PlatformValue::integer(program)},
                 {IDs::midiAssignmentMade_DevicePresetIndexKey(), PlatformValue::integer(index)}});
}
inline Announcement madePresetByController(int64_t channel, int64_t cc, int64_t index) {
    return made({{IDs::midiAssignmentMade_TypeKey(),
                  PlatformValue::string("midiAssignmentTypeDevicePresetIndex")},
                 {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(channel)},
                 {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cc)},
                 {IDs::midiAssignmentMade_DevicePresetIndexKey(), PlatformValue::integer(index)}});
}
// A removal names only what lost its assignment; the channel and controller number it had are not
// part of the expected dictionary.
inline Announcement removedAssetParam(const std::string& group, const std::string& param) {
    return removed({{IDs::midiAssignmentRemoved_TypeKey(),
                     PlatformValue::string("midiAssignmentTypeAssetParam")},
                    {IDs::midiAssignmentRemoved_GroupIDKey(), PlatformValue::string(group)},
                    {IDs::midiAssignmentRemoved_ParamIDKey(), PlatformValue::string(param)}});
}
inline Announcement removedDeviceSpecific(const std::string& group, const std::string& param) {
    return removed({{IDs::midiAssignmentRemoved_TypeKey(),
                     PlatformValue::string("midiAssignmentTypeAsset")},
                    {IDs::midiAssignmentRemoved_GroupIDKey(), PlatformValue::string(group)},
                    {IDs::midiAssignmentRemoved_ParamIDKey(), PlatformValue::string(param)}});
}
inline Announcement removedSlot(const std::string& group) {
    return removed({{IDs::midiAssignmentRemoved_TypeKey(),
                     PlatformValue::string("midiAssignmentTypeAsset")},
                    {IDs::midiAssignmentRemoved_GroupIDKey(), PlatformValue::string(group)}});
}
// Carries the index alone, so the same expectation serves a preset that was assigned by program
// change and one assigned by controller.
inline Announcement removedPreset(int64_t index) {
    return removed({{IDs::midiAssignmentRemoved_TypeKey(),
                     PlatformValue::string("midiAssignmentTypeDevicePresetIndex")},
                    {IDs::midiAssignmentRemoved_DevicePresetIndexKey(),
                     PlatformValue::integer(index)}});
}
// Unlike the dictionary builders it takes the parameter ID from the caller, so one function covers
// the different flags the recorder listens to.
inline Announcement boolAnnouncement(const std::string& paramID, bool value) {
    return {paramID, BoolParamValue{value}};
}

// A manager of its own for each test, on a fresh registry with the fake bridge attached, a
// fresh virtual MIDI system, a main queue the test pumps and a Documents folder below a
// temporary folder. The recorder hears every parameter of group "appSideExclusive" that the
// manager announces.
struct ManagerFixture : ::testing::Test {
    // Members are initialised in the order of declaration, so the fresh virtual MIDI system is
    // installed before SetUp creates the manager.
    std::shared_ptr<VirtualMidiService> midi = VirtualMidiService::installNew();
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    std::shared_ptr<FakeEngineBridge> bridge = std::make_shared<FakeEngineBridge>();
    // An announcement has to be listed here to be recorded for a test. All entries share one
    // group, which is why Announcement can leave the group out.
    std::shared_ptr<RecordingContainer> recorder = std::make_shared<RecordingContainer>(
        "announcements",
        std::vector<ParamValueContainerDelegate::ParamDef>{
            {IDs::appSideExclusive(), IDs::midiAssignmentMade()},
            {IDs::appSideExclusive(), IDs::midiAssignmentRemoved()},
            {IDs::appSideExclusive(), IDs::midiAssignModeAvailable()},
            {IDs::appSideExclusive(), IDs::midiAssignModeActive()},
            {IDs::appSideExclusive(), IDs::midiContinuousControllerAvailableForAssignment()},
            {IDs::appSideExclusive(), IDs::midiProgramChangeAvailableForAssignment()},
            {IDs::appSideExclusive(), IDs::tapTempoPressMidiTriggered()}});
    zq::dispatch::MainQueue mainQueue;
    zqtest::TempFolder documents;
    // Declared last so that it is destroyed first, while the queue it points to, the registry and
    // the temporary folder still exist.
    std::unique_ptr<MidiControlManager> manager;

    // The order matters: the bridge is attached and the recorder registered before the manager
    // exists, so the manager starts on a complete registry.
    void SetUp() override {
        registry->setParamValueSetDelegate(bridge);
        registry->setParamValueGetDelegate(bridge);
        registry->registerContainer(recorder);
        manager = makeManager();
        // Drops whatever was recorded during registration and construction, so a test sees only
        // what its own steps cause.
        recorder->clear();
    }

    // A test can call this again to get another manager on the same registry, queue and folder, or
    // pass its own function to control how the Documents folder is reported. The caller owns the
    // result and must destroy it before the fixture goes away, because the environment holds a
    // plain pointer to the queue.
    std::unique_ptr<MidiControlManager> makeManager(
        std::function<int32_t(std::string&)> documentsFolder = {}) {
        MidiControlManager::Environment environment;
        environment.registry = registry;
        environment.catalog = &testCatalog();
        environment.mainQueue = &mainQueue;
        // Copied into a string that the lambda captures by value, since the lambda is used after
        // this function has returned.
        const std::string folder = documents.path().string();
        environment.documentsFolder = documentsFolder ? std::move(documentsFolder)
                                                      : [folder](std::string& out) {
                                                            out = folder;
                                                            return 0;
                                                        };
        return std::make_unique<MidiControlManager>(std::move(environment));
    }

    // The announcements heard since the last call, in order.
    std::vector<Announcement> announcements() {
        // Keeps only the set operations; other recorded operations are skipped here and dropped by
        // the clear below, so a second call straight afterwards returns an empty list.
        std::vector<Announcement> result;
        for (const auto& call : recorder->calls())
            if (call.operation == RecordingContainer::Operation::set)
                result.push_back({call.paramID, call.value});
        recorder->clear();
        return result;
    }
};

}  // namespace miditest
