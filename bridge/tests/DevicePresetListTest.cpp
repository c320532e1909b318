/*
 * Checks how the integrator fills, patches and keeps its lists of preset names, colours and
 * impulse responses, along with the small reads beside them and the making of file URLs. The
 * fixture hands over an integrator already connected to a five-slot device, with the calls and
 * pushes of connecting cleared. A test then scripts the engine, runs a sync or refresh, and
 * compares the lists with the engine calls and pushes it caused. Scripted answers, failure counts
 * and family answers stay in force until changed, so later steps of a test build on earlier ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConnectedIntegrator.h"
#include "ZqDeviceURL.h"
#include "ZqEditorNotifications.h"

namespace {

using Names = std::vector<std::string>;
using Numbers = std::vector<int32_t>;

class DevicePresetListTest : public ConnectedIntegratorTest {};

TEST_F(DevicePresetListTest, syncReadsEverySlotButAnEditedCurrentOne) {
    const struct {
        const char* name;
        int32_t current;
        bool dirty;
        Names expected;
        std::vector<int> read;
        // The slot left for a later refresh: 2 when the edited name stood in for the stored one,
        // -1 when every slot was read.
        int32_t pending;
        // How often GetDirtyState is asked. Without a current slot it is not asked at all,
        // although that row scripts the engine as dirty.
        size_t dirtyQuestions;
    } cases[] = {
        {"dirty at slot 2",
         2,
         true,
         {"Slot 0", "Slot 1", "Edited", "Slot 3", "Slot 4"},
         {0, 1, 3, 4},
         2,
         1},
        {"clean at slot 2",
         2,
         false,
         {"Slot 0", "Slot 1", "Slot 2", "Slot 3", "Slot 4"},
         {0, 1, 2, 3, 4},
         -1,
         1},
        {"no current slot",
         -1,
         true,
         {"Slot 0", "Slot 1", "Slot 2", "Slot 3", "Slot 4"},
         {0, 1, 2, 3, 4},
         -1,
         0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        integrator->updateCurrentPreset(-1);  // the edit buffer's name, "Edited"
        integrator->setCurrentDevicePresetIndex(row.current);
        // The first row leaves 2 behind, which would otherwise carry over into the rows that
        // expect -1.
        integrator->setPendingPresetEntryIndex(-1);
        engine.script("GetDirtyState", row.dirty ? 1 : 0);
        delegate.clear();
        engine.clearCalls();
        // Starts above any count expected here and keeps the smallest number of pushes seen at a
        // name read. Ending at 1 means the syncing push was out before the first slot was read;
        // had it come later, the first read would have seen 0.
        size_t pushesAtFirstRead = 99;
        engine.onNameRead(
            [&] { pushesAtFirstRead = std::min(pushesAtFirstRead, delegate.pushes().size()); });

        integrator->syncDevicePresetList();

        EXPECT_EQ(integrator->devicePresetNames(), row.expected);
        std::vector<std::string> reads;
        for (int slot : row.read) {
            reads.push_back("GetObjectName(" + slotURL(slot) + ", out)");
        }
        EXPECT_EQ(engineCalls("GetObjectName"), reads);
        EXPECT_EQ(engineCalls("GetDirtyState").size(), row.dirtyQuestions);
        EXPECT_EQ(integrator->pendingPresetEntryIndex(), row.pending);
        EXPECT_EQ(pushed(), Names{"systemState/syncingDevicePresets="});
        EXPECT_EQ(pushesAtFirstRead, 1U);
        // The hook refers to locals of this pass, so it is removed before they go out of scope.
        engine.onNameRead(nullptr);
    }
}

TEST_F(DevicePresetListTest, failedReadsAreRetriedThriceAndAGivenUpSlotFailsTheSync) {
    engine.setName(slotURL(4), "");  // an empty name is an entry too
    ASSERT_TRUE(integrator->syncDevicePresetList());
    const Names before{"Slot 0", "Slot 1", "Slot 2", "Slot 3", ""};
    EXPECT_EQ(integrator->devicePresetNames(), before);

    engine.clearCalls();
    // Two failures and then an answer make three reads, just within the limit; slot 3 below uses
    // up the same three without an answer.
    engine.failReads(slotURL(1), 2);   // read on the third try
    engine.failReads(slotURL(3), -1);  // never answers
    EXPECT_FALSE(integrator->syncDevicePresetList());
    // No list with a nameless slot: the one before stays.
    EXPECT_EQ(integrator->devicePresetNames(), before);
    const auto reads = engineCalls("GetObjectName");
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "GetObjectName(" + slotURL(1) + ", out)"), 3);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "GetObjectName(" + slotURL(3) + ", out)"), 3);
    // Failed reads count too: one for slot 0, three for slot 1, one for slot 2 and three for slot
    // 3.
    EXPECT_EQ(reads.size(), 8U);  // slot 4 is not read after the given-up slot 3
}

TEST_F(DevicePresetListTest, colourListsStayInStepWithTheNames) {
    // StubFamily looks family up through a pointer at each question, so the change reaches the
    // integrator that is already running.
    family.colorCount = 2;
    for (int slot = 0; slot < 5; ++slot) {
        // The two colours use separate ranges, 10 to 14 and 20 to 24, so a swapped list or a
        // shifted slot would show.
        engine.setInfo(slotURL(slot), "currentPresetColorIndex", ZqVariant(int32_t{slot + 10}));
        engine.setInfo(slotURL(slot), "currentPresetColorIndex_2", ZqVariant(int32_t{slot + 20}));
    }
    // Failures of object information are keyed by address, a space and the key, the way
    // SlotEngine::GetObjectInfo() puts them together.
    engine.failReads(slotURL(1) + " currentPresetColorIndex", 1);
    ASSERT_TRUE(integrator->syncDevicePresetList());
    EXPECT_EQ(integrator->devicePresetNames(), (Names{"Slot 0", "Slot 1", "Slot 2", "Slot 3", "Slot 4"}));
    EXPECT_EQ(integrator->devicePresetColorIndices(), (Numbers{10, 11, 12, 13, 14}));
    EXPECT_EQ(integrator->devicePresetSecondColorIndices(), (Numbers{20, 21, 22, 23, 24}));
    // A colour never read fails the sync and leaves the three lists as they were.
    engine.failReads(slotURL(2) + " currentPresetColorIndex_2", -1);
    EXPECT_FALSE(integrator->syncDevicePresetList());
    EXPECT_EQ(integrator->devicePresetNames().size(), 5U);
    EXPECT_EQ(integrator->devicePresetSecondColorIndices(), (Numbers{20, 21, 22, 23, 24}));

    // One object per slot: name and colours from the librarian data.
    family.librarianDataDictionary = true;
    ZqVariant data(kVarDictionary);
    data["librarianDataDict_nameKey"] = "Stored";
    data["librarianDataDict_colorKey"] = int32_t{3};
    data["librarianDataDict_color2Key"] = int32_t{4};
    for (int slot = 0; slot < 5; ++slot) {
        engine.setInfo(slotURL(slot), "librarianDataDict", data);
    }
    engine.failReads(slotURL(0) + " librarianDataDict", 2);
    ASSERT_TRUE(integrator->syncDevicePresetList());
    EXPECT_EQ(integrator->devicePresetNames(), (Names{"Stored", "Stored", "Stored", "Stored", "Stored"}));
    EXPECT_EQ(integrator->devicePresetColorIndices(), (Numbers{3, 3, 3, 3, 3}));
    EXPECT_EQ(integrator->devicePresetSecondColorIndices(), (Numbers{4, 4, 4, 4, 4}));
}

TEST_F(DevicePresetListTest, thisFamilyKeepsNoColoursAndNoImpulseResponses) {
    integrator->syncDevicePresetList();
    integrator->syncImpulseResponseList();
    integrator->refreshImpulseResponseEntry(0);
    EXPECT_TRUE(integrator->devicePresetColorIndices().empty());
    EXPECT_TRUE(integrator->impulseResponseNames().empty());
    EXPECT_TRUE(engineCalls("GetObjectInfo").empty());
    // The one push comes from the preset sync; the impulse response calls return without
    // announcing anything.
    EXPECT_EQ(pushed(), Names{"systemState/syncingDevicePresets="});
}

TEST_F(DevicePresetListTest, impulseResponsesOfAnotherFamilyStartOverWhileRestartsRemain) {
    family.impulseResponses = true;
    family.impulseResponseCount = 3;
    family.impulseResponseRetries = 1;
    for (int slot = 0; slot < 3; ++slot) {
        engine.setName("zqdevice://0x00240002:/ir/" + std::to_string(slot),
                       "IR " + std::to_string(slot));
    }
    engine.script("GetParamValue", 0);
    engine.scriptOut("GetParamValue", ZqVariant(int32_t{7}));
    // Unlike a preset slot, a failed impulse response is not read again by itself: the whole list
    // starts over, as often as impulseResponseRetries allows, here once.
    engine.failReads("zqdevice://0x00240002:/ir/2", 1);
    EXPECT_TRUE(integrator->syncImpulseResponseList());
    EXPECT_EQ(integrator->impulseResponseNames(), (Names{"IR 0", "IR 1", "IR 2"}));
    EXPECT_EQ(integrator->impulseResponseSlotIndices(), (Numbers{7, 7, 7}));
    // Slots 0, 1 and 2 in the first pass, where 2 fails, and the same three again in the second.
    EXPECT_EQ(engineCalls("GetObjectName").size(), 6U);
    // The restart does not repeat the announcement: two passes, one push.
    EXPECT_EQ(pushed(), Names{"systemState/syncingDeviceImpulseResponses="});

    // Out of restarts the list keeps what it had.
    engine.setName("zqdevice://0x00240002:/ir/0", "New");
    engine.failReads("zqdevice://0x00240002:/ir/2", -1);
    EXPECT_FALSE(integrator->syncImpulseResponseList());
    EXPECT_EQ(integrator->impulseResponseNames(), (Names{"IR 0", "IR 1", "IR 2"}));
    // The failed sync had the new name within reach but kept the old list; refreshing the single
    // entry is what brings "New" in.
    integrator->refreshImpulseResponseEntry(0);
    EXPECT_EQ(integrator->impulseResponseNames(), (Names{"New", "IR 1", "IR 2"}));
}

TEST_F(DevicePresetListTest, singleEntriesArePatchedOnlyInsideTheList) {
    integrator->refreshDevicePresetEntry(1);  // before the first sync: no list yet
    EXPECT_TRUE(integrator->devicePresetNames().empty());
    integrator->syncDevicePresetList();
    delegate.clear();
    engine.clearCalls();
    // Both slots are renamed in the engine only, so each refresh below can be seen to change its
    // own entry and no other.
    for (int slot : {1, 3}) {
        engine.setName(slotURL(slot), "Renamed");
    }
    // Valid indices run from 0 to 4, so 5 is the first one past the end. Outside the list the
    // engine is not even asked.
    for (int32_t index : {-1, 5, 7}) {
        integrator->refreshDevicePresetEntry(index);
    }
    EXPECT_TRUE(engineCalls("GetObjectName").empty());
    integrator->refreshDevicePresetEntry(1);
    EXPECT_EQ(integrator->devicePresetNames(),
              (Names{"Slot 0", "Renamed", "Slot 2", "Slot 3", "Slot 4"}));
    EXPECT_TRUE(pushed().empty());

    integrator->setPendingPresetEntryIndex(3);
    integrator->flushPendingPresetRefresh();
    // The first flush reads slot 3, announces the change and sets the pending index back to -1, so
    // the second finds nothing to do and the push appears once.
    integrator->flushPendingPresetRefresh();
    EXPECT_EQ(integrator->devicePresetNames()[3], "Renamed");
    EXPECT_EQ(integrator->pendingPresetEntryIndex(), -1);
    EXPECT_EQ(pushed(), Names{"systemState/presetListChanged="});
    // One read for the refresh of slot 1 and one for the flush of slot 3.
    EXPECT_EQ(engineCalls("GetObjectName").size(), 2U);
}

TEST_F(DevicePresetListTest, smallReadsAnswerTheirFailureValues) {
    // Nothing is scripted for this read yet, so it answers its failure value, -1; for the original
    // slot index below that value is 0.
    EXPECT_EQ(integrator->readCurrentPresetColorIndex(1), -1);
    engine.script("GetGroupParamValue", 0);
    engine.scriptOut("GetGroupParamValue", ZqVariant(int32_t{6}));
    // The argument is the number of the colour, counted from 1: 2 asks for the key ending in _2,
    // as the recorded call shows.
    EXPECT_EQ(integrator->readCurrentPresetColorIndex(2), 6);
    EXPECT_EQ(engineCalls("GetGroupParamValue").back(),
              "GetGroupParamValue(null, global, currentPresetColorIndex_2, out)");
    EXPECT_EQ(integrator->impulseResponseOriginalSlotIndex(1), 0);
    engine.script("GetParamValue", 1);
    engine.scriptOut("GetParamValue", ZqVariant(int32_t{4}));
    EXPECT_EQ(integrator->impulseResponseOriginalSlotIndex(1), 0) << "only a result of 0 counts";
    engine.script("GetPresetProperty", -4);
    engine.scriptOut("GetPresetProperty", ZqVariant());
    EXPECT_EQ(integrator->readCurrentPresetName(), "");

    // Without an engine nothing is asked.
    APIV3EngineIntegrator idle(&delegate, BridgeServices());
    EXPECT_EQ(idle.readCurrentPresetName(), "");
    EXPECT_EQ(idle.readCurrentPresetColorIndex(1), -1);
    EXPECT_EQ(idle.impulseResponseOriginalSlotIndex(0), 0);
    // The idle integrator shares its delegate with the fixture's, so the record is emptied first;
    // a push found afterwards would be its own.
    delegate.clear();
    idle.publishCurrentPresetDirtyState();
    idle.syncDevicePresetList();
    EXPECT_TRUE(pushed().empty());
}

TEST_F(DevicePresetListTest, activeDeviceMidiIdAsksTheDeviceLibraryEveryTime) {
    EXPECT_EQ(integrator->activeDeviceMidiId(), 0x240002U);
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = uint32_t{0x240001};
    lib.setDevice(1, info);
    EXPECT_EQ(integrator->activeDeviceMidiId(), 0x240001U);
    lib.setDevice(1, ZqVariant(kVarDictionary));
    // An active device whose MIDI id cannot be found gives 0, which differs from the default
    // product given when there is no active device at all.
    EXPECT_EQ(integrator->activeDeviceMidiId(), 0U) << "information without a MIDI ID";
    lib.removeDevice(1);
    EXPECT_EQ(integrator->activeDeviceMidiId(), 0U) << "a device the library no longer lists";

    // No device library, or no active device: the family's default product.
    APIV3EngineIntegrator unstarted(&delegate, services);
    EXPECT_EQ(unstarted.activeDeviceMidiId(), 0x240002U);
    lib.setDevice(0, info);
    APIV3EngineIntegrator firstIdZero(&delegate, services);
    firstIdZero.integrate("/res", "", "1.0");
    firstIdZero.start();
    EXPECT_EQ(firstIdZero.activeDeviceID(), 0U);
    // Device 0 is listed with 0x240001, yet the default 0x240002 comes back: an active id of 0
    // counts as no device.
    EXPECT_EQ(firstIdZero.activeDeviceMidiId(), 0x240002U);
}

// A percent sign in the given text is taken literally, in a plain path and in a file URL alike:
// "%41" is written as "%2541" and parses back to "%41", not to "A". The localhost host is dropped,
// so the different spellings of one path give the same URL.
TEST(FileURLForPath, pathsAndFileURLTextsGiveOneURLThatParsesBackToThePath) {
    const struct {
        const char* given;
        const char* url;
        const char* path;
    } cases[] = {
        {"/data/a b.qorzqp", "file:///data/a%20b.qorzqp", "/data/a b.qorzqp"},
        {"file:///data/a b.qorzqp", "file:///data/a%20b.qorzqp", "/data/a b.qorzqp"},
        {"file://localhost/data/a b.qorzqp", "file:///data/a%20b.qorzqp", "/data/a b.qorzqp"},
        {"/data/%41.qorzqp", "file:///data/%2541.qorzqp", "/data/%41.qorzqp"},
        {"file:///data/%41.qorzqp", "file:///data/%2541.qorzqp", "/data/%41.qorzqp"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.given);
        const ZqString url = APIV3EngineIntegrator::fileURLForPath(row.given);
        EXPECT_EQ(std::string(url.text()), row.url);
        ZqURLFields fields;
        ASSERT_TRUE(ParseObjectURL(url, fields));
        EXPECT_EQ(std::string(ZqString(fields[ZqString("path")], false).text()), row.path);
    }
    const std::string tooLong = "/" + std::string(4100, 'a');
    EXPECT_EQ(APIV3EngineIntegrator::fileURLForPath(tooLong.c_str()), "");
    EXPECT_EQ(APIV3EngineIntegrator::fileURLForPath(("file://" + tooLong).c_str()), "");
}

}  // namespace
