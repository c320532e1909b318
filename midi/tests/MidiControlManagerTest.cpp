/*
 * Drives MidiControlManager without packets: building it on present, missing and unavailable
 * folders, refreshing it through MIDI notices, and changing its assignment tables through the
 * assign and remove calls. The table scenarios are data: a row holds steps, the announcements they
 * must cause in order, and a closing check. The loop runs the steps on a fresh manager, and after
 * each step a snapshot goes through one consistency check that compares the tables in both
 * directions. The last test runs that check again after queued tasks have changed one manager's
 * tables while a reader looked entries up.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "ConcurrentQueue.h"
#include "MidiPlatform.h"
#include "MidiTestSupport.h"

using namespace miditest;
namespace fs = std::filesystem;

namespace {

// Relative, with no slash at either end: joining an absolute path with the / operator would drop
// the documents folder in front of it, and the file name is appended as a string that brings its
// own slash.
const std::string kFolderBelowDocuments = "Taloran/Qor Dozore/MIDIAssignments";

// Checks the rules the table operations keep: every Control Change binding stands in both
// tables of its kind, a slot binding has its asset list, and a channel and controller pair
// drives at most one target; a channel and program pair selects at most one preset.
void expectConsistent(const MidiAssignmentTables& t, const std::string& where) {
    // The ASSERT macros below return from this helper only, so after a fatal failure the calling
    // test goes on; the trace tells which step it was.
    SCOPED_TRACE(where);
    // A multiset keeps equal pairs apart, so the final count is the number of targets a controller
    // drives. Channel 0 controller 7 found in both the asset-parameter and the device-specific
    // table would count 2.
    std::multiset<std::pair<int64_t, int64_t>> controllers;
    size_t byMidi = 0;
    for (const auto& [channel, row] : t.assetParam_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            ASSERT_TRUE(target.assetParam);
            auto group = t.assetParam_byEngineID.find(target.groupID);
            ASSERT_NE(group, t.assetParam_byEngineID.end());
            auto address = group->second.find(target.assetParam->engineID);
            ASSERT_NE(address, group->second.end());
            EXPECT_EQ(address->second, (MidiControllerAddress{channel, cc}));
        }
    }
    size_t byEngine = 0;
    for (const auto& [group, row] : t.assetParam_byEngineID) byEngine += row.size();
    // The walk above starts from the MIDI side and cannot meet an engine-side entry that nothing
    // points to. If controller 7 moved from gain to bass and gain's address stayed behind, the
    // counts would be 1 and 2.
    EXPECT_EQ(byMidi, byEngine) << "asset-parameter tables differ";

    byMidi = byEngine = 0;
    for (const auto& [channel, row] : t.deviceSpecific_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            auto group = t.deviceSpecific_byEngineID.find(target.groupID);
            ASSERT_NE(group, t.deviceSpecific_byEngineID.end());
            auto address = group->second.find(target.paramID);
            ASSERT_NE(address, group->second.end());
            EXPECT_EQ(address->second, (MidiControllerAddress{channel, cc}));
        }
    }
    for (const auto& [group, row] : t.deviceSpecific_byEngineID) byEngine += row.size();
    EXPECT_EQ(byMidi, byEngine) << "device-specific tables differ";

    byMidi = 0;
    for (const auto& [channel, row] : t.slotAsset_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            auto slot = t.slotAsset_byEngineID.find(target.groupID);
            ASSERT_NE(slot, t.slotAsset_byEngineID.end());
            EXPECT_EQ(slot->second, (SlotAssetAssignment{channel, cc, target.paramID,
                                                         target.assetCategoryEngineID}));
        }
    }
    // The engine-side table holds one entry per group, so its size is the count to compare;
    // emptied channel rows add nothing to byMidi.
    EXPECT_EQ(byMidi, t.slotAsset_byEngineID.size()) << "slot tables differ";
    for (const auto& [group, slot] : t.slotAsset_byEngineID)
        EXPECT_TRUE(t.assets.count(group)) << "slot " << group << " without its assets";
    // With the loop above, equal sizes rule out an asset list left behind for a group that has no
    // slot any more.
    EXPECT_EQ(t.assets.size(), t.slotAsset_byEngineID.size());

    std::set<std::pair<int64_t, int64_t>> programs;
    for (const auto& [index, preset] : t.devicePresetIndexMidiAssignments) {
        // Preset controllers go into the same multiset as the three tables, since a controller may
        // serve only one target across the kinds. Programs are counted apart: program 5 and
        // controller 5 on one channel do not clash.
        if (preset.continuousControllerNumber)
            controllers.insert({preset.channel, *preset.continuousControllerNumber});
        if (preset.programChangeNumber) {
            EXPECT_TRUE(programs.insert({preset.channel, *preset.programChangeNumber}).second)
                << "program selects two presets";
        }
    }
    // A pair held twice is visited twice here, so one clash gives two failures.
    for (const auto& pair : controllers)
        EXPECT_EQ(controllers.count(pair), 1u)
            << "channel " << pair.first << " controller " << pair.second << " drives "
            << controllers.count(pair) << " targets";
}

using Step = std::function<void(MidiControlManager&)>;

// The returned step copies its arguments, so it can run long after this call has returned; the
// parameter itself is made when the step runs.
Step bindParam(int64_t cc, int64_t channel, const std::string& group, const std::string& asset,
               const std::string& param) {
    return [=](MidiControlManager& m) {
        m.assignAssetParam(cc, channel, group, testParam(asset, param));
    };
}
Step bindDevice(int64_t cc, int64_t channel, const std::string& group, const std::string& param) {
    return [=](MidiControlManager& m) { m.assignDeviceSpecific(cc, channel, group, param); };
}
Step bindSlot(int64_t cc, int64_t channel, const std::string& group, const std::string& category) {
    return [=](MidiControlManager& m) {
        m.assignSlotAsset(cc, channel, group, "graphSlot_AssetEngineID", category);
    };
}
// The wrapper type gives the bare number its meaning: the same 5 wrapped in ControllerNumber, as
// in the next helper, would bind a Control Change instead.
Step bindPresetToProgram(int64_t program, int64_t channel, int64_t index) {
    return [=](MidiControlManager& m) {
        m.assignDevicePresetIndex(MidiControlManager::ProgramChangeNumber{program}, channel, index);
    };
}
Step bindPresetToController(int64_t cc, int64_t channel, int64_t index) {
    return [=](MidiControlManager& m) {
        m.assignDevicePresetIndex(MidiControlManager::ControllerNumber{cc}, channel, index);
    };
}

// One scenario. The announced list is the whole sequence for all steps together, in order, and
// afterwards may be null.
struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<Announcement> announced;
    std::function<void(const MidiControlManager&)> afterwards;
};

struct Tables : ManagerFixture {};

}  // namespace

// The folder is made by the first write, so a start alone leaves the documents folder as it was.
TEST_F(ManagerFixture, startsEmptyWithItsFolderBelowHomeNotYetMade) {
    const fs::path home = std::getenv("HOME");
    const fs::path folder = home / "Documents" / kFolderBelowDocuments;
    // Whatever an earlier run left has to go first, or the check that a start makes no folder
    // would fail for the wrong reason.
    fs::remove_all(folder);
    // The standard lookup is passed in explicitly, which is why the expected path starts from HOME
    // and not from the fixture's own documents folder.
    auto fresh = makeManager(MidiControlManager::Environment::standard().documentsFolder);
    EXPECT_EQ(fresh->midiAssignmentFilesDirectory(), folder.string());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(fresh->currentFileName(), "MIDIAssignments.json");
    const MidiAssignmentTables tables = fresh->snapshotTables();
    EXPECT_TRUE(tables.assetParam_byMidi.empty() && tables.assetParam_byEngineID.empty() &&
                tables.deviceSpecific_byMidi.empty() && tables.deviceSpecific_byEngineID.empty() &&
                tables.slotAsset_byMidi.empty() && tables.slotAsset_byEngineID.empty() &&
                tables.assets.empty() && tables.devicePresetIndexMidiAssignments.empty());
    EXPECT_FALSE(fresh->isInMidiAssignmentMode);
    EXPECT_FALSE(fresh->isListeningToBTLEMidiPort);
    EXPECT_FALSE(fresh->devicePresetChangeIsProcessing);
    EXPECT_FALSE(fresh->lastMidiControllerReceived());
    EXPECT_FALSE(fresh->lastMidiProgramChangeReceived());
    EXPECT_NE(fresh->midiClient(), 0u);
    // Construction itself refreshes the sources once, with no notice needed, so tests that count
    // refreshes work from a starting value.
    EXPECT_EQ(fresh->refreshCount(), 1u);
}

TEST_F(ManagerFixture, anExistingFolderIsLeftAsItIs) {
    const fs::path folder = documents.path() / kFolderBelowDocuments;
    documents.write(kFolderBelowDocuments + "/MIDIAssignments.json", "{}");
    // Mode 0700 differs from the 0755 that a new folder gets under the common umask of 022, so
    // making the folder again or resetting its mode would show below.
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    auto again = makeManager();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file-type bits, which st_mode carries beside the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(zqtest::TempFolder::read(folder / "MIDIAssignments.json"), "{}");
}

TEST_F(ManagerFixture, withoutADocumentsFolderNothingIsCreated) {
    // The seam answers as the core does when there is no home at all.
    const fs::path home = std::getenv("HOME");
    // Both places are cleared, so that a folder found at the end can only have been made during
    // this test.
    fs::remove_all(home / "Documents" / "Taloran");
    fs::remove_all(documents.path() / "Taloran");
    auto homeless = makeManager([](std::string& out) {
        out.clear();
        return -422;
    });
    EXPECT_EQ(homeless->midiAssignmentFilesDirectory(), "");
    // An empty documents path joined blindly with the folder name would land at the file-system
    // root, so that place is checked as well.
    EXPECT_FALSE(fs::exists("/Taloran"));
    EXPECT_FALSE(fs::exists(home / "Documents" / "Taloran"));
    EXPECT_FALSE(fs::exists(documents.path() / "Taloran"));
}

TEST_F(ManagerFixture, everyNoticeRefreshesOnce) {
    // Notices reach the manager only when the creating thread pumps its MIDI run loop.
    const auto device = midi->addDevice({"Pedal", "Maker", "Pedal", {{"Pedal", {"Out"}, {}}}});
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"plug", [&] { midi->addDevice({"Knobs", "Maker", "Knobs", {{"Knobs", {"Out"}, {}}}}); }},
        {"rename", [&] { MIDIObjectSetStringProperty(device.device, "name", "Pedal 2"); }},
        {"unplug", [&] { midi->removeDevice(device.device); }},
    };
    // Drains the notices of the pedal added above. Left pending, they would be delivered with the
    // first change and could satisfy its check for at least one notice on their own.
    MIDIRunLoopRunOnce();
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const size_t before = manager->refreshCount();
        change();
        EXPECT_EQ(manager->refreshCount(), before) << "refreshed before the loop ran";
        // One change may raise several notices, so the expected count is built from the number the
        // loop says it delivered: with 3 delivered, the refresh count must rise by 3.
        const int delivered = MIDIRunLoopRunOnce();
        EXPECT_GE(delivered, 1);
        EXPECT_EQ(manager->refreshCount(), before + static_cast<size_t>(delivered));
    }
}

TEST_F(ManagerFixture, sharedIsOneManagerWithOneClient) {
    // Only the difference counts, since the service may already have clients. It comes out as 1
    // only if nothing earlier in the process has called shared(), because the shared manager is
    // made once.
    const int clientsBefore = midi->createdClientCount();
    std::atomic<MidiControlManager*> first{nullptr}, second{nullptr};
    // Two threads race for the first call, the moment at which a second manager could be made.
    std::thread a([&] { first = &MidiControlManager::shared(); });
    std::thread b([&] { second = &MidiControlManager::shared(); });
    a.join();
    b.join();
    EXPECT_EQ(first.load(), second.load());
    EXPECT_EQ(&MidiControlManager::shared(), first.load());
    EXPECT_EQ(midi->createdClientCount(), clientsBefore + 1);
}

TEST_F(Tables, scenarios) {
    // Binding an asset parameter first announces the parameter's own removal, bound or not, then
    // the new binding; a holder that loses the controller is announced as removed before that.
    // Moving controller 7 from gain to bass thus gives removed gain, removed bass, made bass, and
    // binding gain to its own controller again gives two removals of gain. Device-specific and
    // slot bindings announce a removal only when there was something to remove.
    const std::vector<Row> rows{
        {"a controller moved to another parameter drives only the second",
         {bindParam(7, 0, "QorGroupAmp", "ampClean", "gain"),
          bindParam(7, 0, "QorGroupAmp", "ampClean", "bass")},
         {removedAssetParam("QorGroupAmp", "gain"), madeAssetParam("QorGroupAmp", "gain", 0, 7),
          removedAssetParam("QorGroupAmp", "gain"), removedAssetParam("QorGroupAmp", "bass"),
          madeAssetParam("QorGroupAmp", "bass", 0, 7)},
         [](const MidiControlManager& m) {
             auto target = m.assetParamAssignment(0, 7);
             ASSERT_TRUE(target);
             EXPECT_EQ(target->assetParam->engineID, "bass");
             // The losing parameter must forget its address too; otherwise the engine side would
             // still name controller 7.
             EXPECT_FALSE(m.currentAssetParamAssignment("QorGroupAmp", "gain"));
         }},
        {"a second controller for a parameter replaces the first",
         {bindParam(7, 0, "QorGroupAmp", "ampClean", "gain"),
          bindParam(8, 0, "QorGroupAmp", "ampClean", "gain")},
         {removedAssetParam("QorGroupAmp", "gain"), madeAssetParam("QorGroupAmp", "gain", 0, 7),
          removedAssetParam("QorGroupAmp", "gain"), madeAssetParam("QorGroupAmp", "gain", 0, 8)},
         [](const MidiControlManager& m) {
             EXPECT_FALSE(m.assetParamAssignment(0, 7));
             EXPECT_TRUE(m.assetParamAssignment(0, 8));
             EXPECT_EQ(m.currentAssetParamAssignment("QorGroupAmp", "gain"),
                       (MidiControllerAddress{0, 8}));
         }},
        {"a preset's controller taken by a device-specific control",
         {bindPresetToController(10, 1, 2), bindDevice(10, 1, "AmpAssetSelectorView", "knob")},
         {madePresetByController(1, 10, 2), removedPreset(2),
          madeDeviceSpecific("AmpAssetSelectorView", "knob", 1, 10)},
         [](const MidiControlManager& m) {
             // Taking the controller erases the whole preset entry, not just the number in it.
             EXPECT_TRUE(m.snapshotTables().devicePresetIndexMidiAssignments.empty());
             EXPECT_EQ(m.deviceSpecificAssignment(1, 10),
                       (DeviceSpecificTarget{"AmpAssetSelectorView", "knob"}));
         }},
        {"a program moved to another preset index",
         {bindPresetToProgram(5, 2, 3), bindPresetToProgram(5, 2, 1)},
         {madePresetByProgram(2, 5, 3), removedPreset(3), madePresetByProgram(2, 5, 1)},
         [](const MidiControlManager& m) {
             // Index 3 must be gone and not merely emptied: the map has one entry, and at(1) would
             // throw if it stood under another key.
             const auto presets = m.snapshotTables().devicePresetIndexMidiAssignments;
             ASSERT_EQ(presets.size(), 1u);
             EXPECT_EQ(presets.at(1), (DevicePresetAssignment{2, 5, std::nullopt}));
         }},
        {"a program overwrites the index's controller without a removal",
         {bindPresetToController(20, 0, 1), bindPresetToProgram(4, 0, 1),
          bindDevice(20, 0, "QorGroupMic", "MicHPFEnable")},
         {madePresetByController(0, 20, 1), madePresetByProgram(0, 4, 1),
          madeDeviceSpecific("QorGroupMic", "MicHPFEnable", 0, 20)},
         [](const MidiControlManager& m) {
             // The new entry replaces the old one as a whole, so its controller number is gone.
             // Controller 20 is free from then on, which is why binding it in the third step
             // announces no preset removal.
             EXPECT_EQ(m.snapshotTables().devicePresetIndexMidiAssignments.at(1),
                       (DevicePresetAssignment{0, 4, std::nullopt}));
         }},
        {"re-binding a parameter to its own controller",
         {bindParam(7, 0, "QorGroupAmp", "ampClean", "gain"),
          bindParam(7, 0, "QorGroupAmp", "ampClean", "gain")},
         {removedAssetParam("QorGroupAmp", "gain"), madeAssetParam("QorGroupAmp", "gain", 0, 7),
          removedAssetParam("QorGroupAmp", "gain"), removedAssetParam("QorGroupAmp", "gain"),
          madeAssetParam("QorGroupAmp", "gain", 0, 7)},
         [](const MidiControlManager& m) { EXPECT_TRUE(m.assetParamAssignment(0, 7)); }},
        {"removing what is not bound",
         {[](MidiControlManager& m) { m.removeAssetParamAssignment("QorGroupAmp", "gain"); },
          [](MidiControlManager& m) { m.removeDevicePresetIndexAssignment(4); },
          [](MidiControlManager& m) { m.removeDeviceSpecificAssignment("QorGroupMic", "x"); },
          [](MidiControlManager& m) { m.removeSlotAssetAssignment("QorGroupFx1"); }},
         {removedAssetParam("QorGroupAmp", "gain"), removedPreset(4)},
         nullptr},
        {"removing what is bound, and the empty rows stay",
         {bindDevice(3, 0, "QorGroupMic", "MicHPFEnable"), bindSlot(4, 0, "QorGroupFx1", "catFx3"),
          [](MidiControlManager& m) { m.removeDeviceSpecificAssignment("QorGroupMic", "MicHPFEnable"); },
          [](MidiControlManager& m) { m.removeSlotAssetAssignment("QorGroupFx1"); }},
         {madeDeviceSpecific("QorGroupMic", "MicHPFEnable", 0, 3), madeSlot("QorGroupFx1", 0, 4),
          removedDeviceSpecific("QorGroupMic", "MicHPFEnable"), removedSlot("QorGroupFx1")},
         [](const MidiControlManager& m) {
             // Removing an entry leaves its row in place, so at(0) finds an empty row; were rows
             // erased with their last entry, at would throw here.
             const auto t = m.snapshotTables();
             EXPECT_TRUE(t.deviceSpecific_byMidi.at(0).empty());
             EXPECT_TRUE(t.deviceSpecific_byEngineID.at("QorGroupMic").empty());
             EXPECT_TRUE(t.slotAsset_byMidi.at(0).empty());
             EXPECT_FALSE(m.slotAssetAssignment(0, 4));
         }},
        {"a slot of a one-asset category keeps its one-entry list",
         {bindSlot(30, 0, "QorGroupFx1", "catFx1")},
         {madeSlot("QorGroupFx1", 0, 30)},
         [](const MidiControlManager& m) {
             EXPECT_EQ(m.slotAssetAssignment(0, 30),
                       (SlotAssetLookup{"QorGroupFx1", "graphSlot_AssetEngineID", {"fx1_0"}}));
         }},
        {"a top-level category and a nested one are both found",
         {bindSlot(31, 0, "QorGroupAmp", "catAmps"), bindSlot(32, 0, "QorGroupAmp2", "catAmpsVintage")},
         {madeSlot("QorGroupAmp", 0, 31), madeSlot("QorGroupAmp2", 0, 32)},
         [](const MidiControlManager& m) {
             // Each category yields only its own list: the one for catAmps does not contain
             // ampVintage.
             EXPECT_EQ(m.slotAssetAssignment(0, 31)->assets,
                       (std::vector<std::string>{"ampClean", "ampLead"}));
             EXPECT_EQ(m.slotAssetAssignment(0, 32)->assets,
                       (std::vector<std::string>{"ampVintage"}));
         }},
        {"a slot moved to an unknown category keeps only its removal",
         {bindSlot(30, 0, "QorGroupFx1", "catFx2"), bindSlot(31, 0, "QorGroupFx1", "catMissing"),
          bindSlot(32, 0, "QorGroupFx2", "catNoList")},
         {madeSlot("QorGroupFx1", 0, 30), removedSlot("QorGroupFx1")},
         [](const MidiControlManager& m) {
             // The group's old binding is gone although no new one takes its place, so a failed
             // category search leaves the group unbound and does not restore controller 30. The
             // third step had no old binding and therefore announces nothing.
             EXPECT_FALSE(m.slotAssetAssignment(0, 30));
             EXPECT_FALSE(m.slotAssetAssignment(0, 31));
             EXPECT_FALSE(m.slotAssetAssignment(0, 32));
             EXPECT_TRUE(m.snapshotTables().slotAsset_byEngineID.empty());
         }},
        {"a slot's controller taken by a parameter, and channels and numbers kept as given",
         {bindSlot(127, 15, "QorGroupFx1", "catFx2"),
          bindParam(127, 15, "QorGroupAmp", "ampLead", "treble")},
         {madeSlot("QorGroupFx1", 15, 127), removedSlot("QorGroupFx1"),
          removedAssetParam("QorGroupAmp", "treble"),
          madeAssetParam("QorGroupAmp", "treble", 15, 127)},
         [](const MidiControlManager& m) {
             // 15 and 127 are the highest channel and controller number in zero-based counting;
             // they come back unchanged, with no shift to channels 1 to 16.
             EXPECT_FALSE(m.slotAssetAssignment(15, 127));
             EXPECT_EQ(m.assetParamAssignment(15, 127)->groupID, "QorGroupAmp");
         }},
        {"a device-specific control re-bound frees its old controller",
         {bindDevice(1, 0, "QorGroupMic", "MicHPFEnable"), bindDevice(2, 0, "QorGroupMic", "MicHPFEnable")},
         {madeDeviceSpecific("QorGroupMic", "MicHPFEnable", 0, 1),
          removedDeviceSpecific("QorGroupMic", "MicHPFEnable"),
          madeDeviceSpecific("QorGroupMic", "MicHPFEnable", 0, 2)},
         [](const MidiControlManager& m) {
             EXPECT_FALSE(m.deviceSpecificAssignment(0, 1));
             EXPECT_EQ(m.currentDeviceSpecificAssignment("QorGroupMic", "MicHPFEnable"),
                       (MidiControllerAddress{0, 2}));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A manager of its own gives each row empty tables. The call after it discards what was
        // announced so far, so that only the steps' announcements are compared.
        auto tables = makeManager();
        announcements();
        for (size_t i = 0; i < row.steps.size(); ++i) {
            row.steps[i](*tables);
            // Checking after each step, not just at the end, catches a broken state that a later
            // step would repair.
            expectConsistent(tables->snapshotTables(), "after step " + std::to_string(i + 1));
        }
        EXPECT_EQ(announcements(), row.announced);
        // Calling an empty std::function throws, and one row passes nullptr.
        if (row.afterwards) row.afterwards(*tables);
    }
}

TEST_F(Tables, lookupsNeverSeeHalfAnEntryWhileTheGlobalQueueChangesTables) {
    // Each controller k only ever drives targets whose names carry k, so a lookup that mixes two
    // entries shows up as a name of another controller.
    constexpr int kControllers = 24;
    constexpr int kRounds = 20;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            for (int k = 0; k < kControllers; ++k) {
                const std::string tag = std::to_string(k);
                // A lookup may find nothing while the controller is between targets; that is no
                // error, so only a found entry is examined. A comparison adds 0 or 1 to the
                // counter.
                if (auto t = manager->assetParamAssignment(0, k))
                    torn += t->groupID != "G" + tag || t->assetParam->engineID != "gain";
                if (auto t = manager->deviceSpecificAssignment(0, k))
                    torn += t->groupID != "D" + tag || t->paramID != "tempo";
                // catFx3 has three assets, so a list of another length is a half-built one.
                if (auto t = manager->slotAssetAssignment(0, k))
                    torn += t->groupID != "S" + tag || t->assets.size() != 3;
                if (auto a = manager->currentAssetParamAssignment("G" + tag, "gain"))
                    torn += *a != MidiControllerAddress{0, k};
            }
        }
    });
    std::mutex mutex;
    std::condition_variable finished;
    int remaining = kControllers;
    const auto gain = testParam("ampClean", "gain");
    for (int k = 0; k < kControllers; ++k) {
        // k is copied because the loop variable moves on, while everything else is shared by
        // reference. The locals must therefore outlive the tasks, which the wait below ensures.
        zq::dispatch::ConcurrentQueue::global().async([&, k] {
            const std::string tag = std::to_string(k);
            for (int round = 0; round < kRounds; ++round) {
                // Four kinds of target take the same controller one after another, so each
                // assignment has to evict the one before it. For k = 5 these are G5, D5, S5 and
                // preset 105.
                manager->assignAssetParam(k, 0, "G" + tag, gain);
                manager->assignDeviceSpecific(k, 0, "D" + tag, "tempo");
                manager->assignSlotAsset(k, 0, "S" + tag, "graphSlot_AssetEngineID", "catFx3");
                manager->assignDevicePresetIndex(MidiControlManager::ControllerNumber{k}, 0,
                                                 100 + k);
                manager->removeDevicePresetIndexAssignment(100 + k);
            }
            // The lock is held through the notify, so the waiting test cannot return from wait and
            // destroy the condition variable while it is still being signalled.
            std::lock_guard lock(mutex);
            if (--remaining == 0) finished.notify_one();
        });
    }
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return remaining == 0; });
    }
    // The reader is stopped only after the last task, so it overlaps the changes to the end; the
    // join makes torn final before it is read.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // The last call of each task removes the preset that had taken its controller, so an entry
    // left over in just one of the paired tables shows up here.
    expectConsistent(manager->snapshotTables(), "at the end");
}
