/*
 * Checks how MIDI assignments travel between the manager's tables and a JSON file. Tests bind
 * controls or place a file in the folder, then call loadAssignments, which replaces the tables,
 * and backUpAssignmentsToDisk, which writes them to the current file or removes that file when
 * there is nothing to write. The outcome is read from four places: the tables as text lines, the
 * parsed document, the names left in the folder, and the lines printed meanwhile. The
 * announcements of a load are collected as well, so a test drains them before the step it wants to
 * look at. Much of the later part is about losing nothing: failed writes, unreadable files and
 * entries that displace each other.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>

#include "ConcurrentQueue.h"
#include "HostileFiles.h"
#include "JSONUtils.h"
#include "MidiTestSupport.h"
#include "ScopedFileSizeLimit.h"
#include "ZqBuffer.h"
#include "TestPaths.h"

using namespace miditest;
namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(MIDI_TESTDATA) + "/assignments/";

// A string without text becomes an empty one. The length is passed along, so a zero byte inside
// the text does not cut it short.
std::string textOf(const ZqString& text) {
    return text.text() ? std::string(text.text(), text.length()) : std::string();
}
// A value that is not a string, such as a missing member, gives an empty text, so a comparison
// fails instead of following a null pointer.
std::string textOf(const ZqVariant& value) {
    return value.string() ? textOf(*value.string()) : std::string();
}

struct AssignmentFile : ManagerFixture {
    // The tables belong to the default file, as once the application has chosen it.
    void SetUp() override {
        // The base has to run first, as the next lines already use the manager.
        ManagerFixture::SetUp();
        // The folder as a user has it once a first assignment was saved (a start alone makes none).
        fs::create_directories(manager->midiAssignmentFilesDirectory());
        testing::internal::CaptureStdout();
        // The file does not exist yet, but loading it still makes it the current one. Without this
        // step the writer would have no file to write to. Standard output is captured only to keep
        // this load quiet.
        manager->loadAssignments("MIDIAssignments.json", false);
        testing::internal::GetCapturedStdout();
    }

    // Asks the manager for the folder. Several tests write through documents with the same path
    // spelled out, so a change of the path has to be made in those strings too.
    fs::path folder() const { return manager->midiAssignmentFilesDirectory(); }
    fs::path file(const std::string& name = "MIDIAssignments.json") const { return folder() / name; }

    // Loads a fixture under the given name and answers the lines printed meanwhile.
    std::string loadFixture(const std::string& fixture, const std::string& as = "MIDIAssignments.json") {
        // Overwrites, because tests load several fixtures under one name.
        fs::copy_file(kFixtures + fixture, file(as), fs::copy_options::overwrite_existing);
        testing::internal::CaptureStdout();
        manager->loadAssignments(as, false);
        return testing::internal::GetCapturedStdout();
    }

    // The written document, parsed.
    ZqVariant written(const std::string& name = "MIDIAssignments.json") const {
        const std::string text = zqtest::TempFolder::read(file(name));
        ZqBuffer bytes;
        bytes.append(text.data(), text.size());
        ZqVariant document;
        // Not fatal, since a fatal assertion cannot stand in a function that returns a value. The
        // text in the failure shows what was written instead.
        EXPECT_TRUE(ZqVariant::fromJSON(bytes, document)) << text;
        return document;
    }

    // Every binding here has a channel and number of its own, so none displaces another. Mind the
    // order of arguments: the assign calls take the controller before the channel, so 7, 0 is
    // controller 7 on channel 0, while lookups such as assetParamAssignment(0, 7) take the channel
    // first.
    void bindOneOfEach() {
        // Lets the engine report ampLead for the slot, the asset that the treble parameter below
        // belongs to and that the round trip expects in the file.
        bridge->setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID", PlatformValue::string("ampLead"));
        manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampLead", "treble"));
        manager->assignDeviceSpecific(1, 2, "AmpAssetSelectorView", "knobAmpAssetSelector");
        manager->assignDeviceSpecific(2, 2, "QorGroupFx1", "graphSlot_EnabledState");
        manager->assignSlotAsset(3, 4, "QorGroupFx2", "graphSlot_AssetEngineID", "catFx3");
        manager->assignDevicePresetIndex(MidiControlManager::ProgramChangeNumber{5}, 2, 0);
        manager->assignDevicePresetIndex(MidiControlManager::ControllerNumber{9}, 3, 4);
        // Drains the announcements of these bindings, so a test sees only those of its own steps.
        announcements();
    }
};

// Everything the tables say, in a form that compares.
std::vector<std::string> digest(const MidiAssignmentTables& t) {
    std::vector<std::string> lines;
    const auto add = [&](std::string line) { lines.push_back(std::move(line)); };
    // The tables are kept in two directions, by MIDI message and by engine ID. Both go into the
    // digest, so a load that fills one and forgets the other does not pass.
    for (const auto& [ch, row] : t.assetParam_byMidi)
        for (const auto& [cc, target] : row)
            add("ap midi " + std::to_string(ch) + "/" + std::to_string(cc) + " " + target.groupID +
                " " + target.assetParam->engineID + " of " + target.assetParam->parentAsset->engineID);
    for (const auto& [group, row] : t.assetParam_byEngineID)
        for (const auto& [param, a] : row)
            add("ap " + group + "/" + param + " " + std::to_string(a.channel) + "/" + std::to_string(a.cCNumber));
    for (const auto& [ch, row] : t.deviceSpecific_byMidi)
        for (const auto& [cc, target] : row)
            add("ds midi " + std::to_string(ch) + "/" + std::to_string(cc) + " " + target.groupID + " " + target.paramID);
    for (const auto& [group, row] : t.deviceSpecific_byEngineID)
        for (const auto& [param, a] : row)
            add("ds " + group + "/" + param + " " + std::to_string(a.channel) + "/" + std::to_string(a.cCNumber));
    for (const auto& [ch, row] : t.slotAsset_byMidi)
        for (const auto& [cc, target] : row)
            add("slot midi " + std::to_string(ch) + "/" + std::to_string(cc) + " " + target.groupID +
                " " + target.paramID + " " + target.assetCategoryEngineID);
    for (const auto& [group, slot] : t.slotAsset_byEngineID)
        add("slot " + group + " " + std::to_string(slot.channel) + "/" + std::to_string(slot.cCNumber) +
            " " + slot.paramID + " " + slot.assetCategoryEngineID);
    for (const auto& [group, assets] : t.assets) add("assets " + group + " " + std::to_string(assets.size()));
    // A preset has a program change or a controller. The missing one is written as -1, because 0
    // is a valid number for either.
    for (const auto& [index, p] : t.devicePresetIndexMidiAssignments)
        add("preset " + std::to_string(index) + " " + std::to_string(p.channel) + " pc " +
            std::to_string(p.programChangeNumber.value_or(-1)) + " cc " +
            std::to_string(p.continuousControllerNumber.value_or(-1)));
    // The lines stand in the tables' own iteration order, and the literal lists in the tests below
    // rely on it.
    return lines;
}

// A table added to MidiAssignmentTables has to be added here and in digest as well, or a load that
// leaves it filled would go unnoticed.
bool tablesEmpty(const MidiControlManager& manager) {
    const auto t = manager.snapshotTables();
    return t.assetParam_byMidi.empty() && t.assetParam_byEngineID.empty() &&
           t.deviceSpecific_byMidi.empty() && t.deviceSpecific_byEngineID.empty() &&
           t.slotAsset_byMidi.empty() && t.slotAsset_byEngineID.empty() && t.assets.empty() &&
           t.devicePresetIndexMidiAssignments.empty();
}

// The announcement of the valid entry expected from most fixtures. Seeing it shows that a refused
// entry does not stop the rest of the file from loading.
const Announcement kGoodEntry = madeDeviceSpecific("QorGroupMic", "MicHPFEnable", 0, 1);

}  // namespace

TEST_F(AssignmentFile, roundTripOfEveryKind) {
    bindOneOfEach();
    const auto before = digest(manager->snapshotTables());
    manager->backUpAssignmentsToDisk();
    const ZqVariant document = written();
    EXPECT_EQ(textOf(document.get("QorGroupAmp").get("treble").get("assetEngineID")), "ampLead");
    const ZqVariant& presets = document.get("presetIndexAssigments");
    // Two members mean the channel and the one number that is set. The other number is left out,
    // not written as null or -1.
    EXPECT_EQ(presets.get("0").count(), 2u);
    EXPECT_EQ(presets.get("0").get("midiProgramChangeNumber").toInt32(), 5);
    EXPECT_TRUE(presets.get("0").get("midiControllerNumber").isNull());
    EXPECT_EQ(presets.get("4").count(), 2u);
    EXPECT_EQ(presets.get("4").get("midiControllerNumber").toInt32(), 9);
    EXPECT_EQ(textOf(document.get("slotAssetAssignments").get("QorGroupFx2").get("paramIDKey")),
              "graphSlot_AssetEngineID");

    // A second manager does the reading, so nothing can be left over in memory from the one that
    // wrote.
    auto reader = makeManager();
    reader->loadAssignments("MIDIAssignments.json", false);
    EXPECT_EQ(digest(reader->snapshotTables()), before);
    EXPECT_EQ(reader->currentFileName(), "MIDIAssignments.json");
}

TEST_F(AssignmentFile, noAssignmentsRemoveTheFileButNeverTheFolder) {
    documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", "{\"old\": {}}");
    documents.write("Taloran/Qor Dozore/MIDIAssignments/Other.json", "{}");
    manager->backUpAssignmentsToDisk();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(fs::exists(file("Other.json")));
    // Writing again with no assignments and no file has to pass quietly too.
    manager->backUpAssignmentsToDisk();
    EXPECT_FALSE(fs::exists(file()));

    // No file name: nothing is removed, and a binding writes nothing.
    manager->loadAssignments("", false);
    manager->backUpAssignmentsToDisk();
    manager->assignDeviceSpecific(1, 0, "QorGroupMic", "MicHPFEnable");
    manager->backUpAssignmentsToDisk();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(zqtest::TempFolder::read(file("Other.json")), "{}");
    // Other.json is the only entry left, so the binding was not written under some other name
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

    // A missing folder is made by the first write into it, and nothing is printed.
    manager->loadAssignments("MIDIAssignments.json", false);
    manager->assignDeviceSpecific(1, 0, "QorGroupMic", "MicHPFEnable");
    // The folder goes after the binding is made, so the write itself has to create it again.
    fs::remove_all(folder());
    testing::internal::CaptureStdout();
    manager->backUpAssignmentsToDisk();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_regular_file(file()));
}

TEST_F(AssignmentFile, untilAFileIsChosenTheWriterLeavesTheFolderAlone) {
    documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", "{\"earlier\": {}}");
    // This manager has loaded nothing. Its empty tables would normally remove the file and its
    // binding would replace it; the unchanged content shows that neither happened.
    auto fresh = makeManager();
    fresh->backUpAssignmentsToDisk();
    fresh->assignDeviceSpecific(1, 0, "QorGroupMic", "MicHPFEnable");
    fresh->backUpAssignmentsToDisk();
    EXPECT_EQ(zqtest::TempFolder::read(file()), "{\"earlier\": {}}");

    testing::internal::CaptureStdout();
    fresh->loadAssignments("MIDIAssignments.json", false);
    testing::internal::GetCapturedStdout();
    // Bound again, because the load above replaced the tables and with them the first binding.
    fresh->assignDeviceSpecific(1, 0, "QorGroupMic", "MicHPFEnable");
    fresh->backUpAssignmentsToDisk();
    EXPECT_EQ(written().get("deviceSpecificAssignments").count(), 1u);
}

TEST_F(AssignmentFile, anEmptiedGroupStaysAsAnEmptyObjectAndLoadsAsNothing) {
    manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampClean", "gain"));
    // Removing the last parameter leaves the group's key in the table with nothing under it, and
    // the file shows this as an empty object.
    manager->removeAssetParamAssignment("QorGroupAmp", "gain");
    manager->backUpAssignmentsToDisk();
    const ZqVariant document = written();
    ASSERT_NE(document.get("QorGroupAmp").dictionary(), nullptr);
    EXPECT_EQ(document.get("QorGroupAmp").count(), 0u);
    EXPECT_EQ(document.count(), 1u);
    // Drains the messages of the two steps above, so the check at the end speaks of the load
    // alone.
    announcements();
    manager->loadAssignments("MIDIAssignments.json", false);
    EXPECT_TRUE(tablesEmpty(*manager));
    EXPECT_TRUE(announcements().empty());
}

TEST_F(AssignmentFile, fixtures) {
    struct Row {
        const char* fixture;
        std::vector<Announcement> announced;  // in the file's member order
        // False does not promise silence: only the word "skipped" after the file name is looked
        // for.
        bool printsASkip;
    };
    // Binding an asset parameter announces its removal first and then the new binding, so one
    // entry accounts for two announcements.
    const auto gain = [](int64_t cc) {
        return std::vector<Announcement>{removedAssetParam("QorGroupAmp", "gain"),
                                         madeAssetParam("QorGroupAmp", "gain", 0, cc)};
    };
    // Puts the good entry after the announcements in before and ahead of those in after, to match
    // the order in the file.
    const auto withGood = [](std::vector<Announcement> before, std::vector<Announcement> after = {}) {
        before.push_back(kGoodEntry);
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const std::vector<Row> rows{
        {"channel_16.json", {kGoodEntry}, true},
        {"channel_minus_1.json", {kGoodEntry}, true},
        {"controller_128.json", {kGoodEntry}, true},
        {"program_200.json", {kGoodEntry}, true},
        {"preset_index_5.json", {kGoodEntry}, true},
        {"preset_key_x.json", {kGoodEntry}, true},
        {"number_7_0.json", withGood(gain(7)), false},
        {"number_7_5.json", {kGoodEntry}, false},
        // A fraction that a 32-bit real would round to 7 is still a fraction.
        {"number_7_0000001.json", {kGoodEntry}, false},
        // A whole program number too large for a MIDI program refuses its entry: the controller
        // number beside it does not bind instead.
        {"program_1e16.json", {kGoodEntry}, true},
        {"number_string.json", {kGoodEntry}, false},
        {"number_true.json", {kGoodEntry}, false},
        {"unknown_device_pair.json", {kGoodEntry}, true},
        {"unknown_category.json", {kGoodEntry}, true},
        {"category_without_assets.json", {kGoodEntry}, true},
        {"unknown_asset.json", {kGoodEntry}, true},
        {"unknown_param.json", {kGoodEntry}, true},
        {"group_300_bytes.json", {kGoodEntry}, true},
        {"control_character.json", {kGoodEntry}, true},
        {"preset_both_numbers.json", {madePresetByProgram(1, 4, 2)}, false},
        // The device-specific group is enumerated after "QorGroupAmp", so it wins controller 7.
        {"same_controller_twice.json",
         {removedAssetParam("QorGroupAmp", "gain"), madeAssetParam("QorGroupAmp", "gain", 0, 7),
          removedAssetParam("QorGroupAmp", "gain"),
          madeDeviceSpecific("QorGroupMic", "MicHPFEnable", 0, 7)},
         false},
        {"top_level_array.json", {}, false},
        {"empty.json", {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fixture);
        // Controller 100 on channel 9 is bound ahead of every row, so the lookup at the end of the
        // loop shows that a load replaces the tables, even when the file brings nothing.
        manager->assignDeviceSpecific(100, 9, "Left", "tempo");  // replaced by every load
        announcements();
        const std::string printed = loadFixture(row.fixture);
        EXPECT_EQ(announcements(), row.announced);
        EXPECT_EQ(printed.find("!!!MidiControlManager.loadAssignments: MIDIAssignments.json: skipped") !=
                      std::string::npos,
                  row.printsASkip)
            << printed;
        EXPECT_FALSE(manager->deviceSpecificAssignment(9, 100));
    }
    // The winner of the shared controller, and the empty loads keep their name.
    loadFixture("same_controller_twice.json", "Twice.json");
    EXPECT_FALSE(manager->assetParamAssignment(0, 7));
    EXPECT_TRUE(manager->deviceSpecificAssignment(0, 7));
    loadFixture("top_level_array.json", "Array.json");
    EXPECT_TRUE(tablesEmpty(*manager));
    EXPECT_EQ(manager->currentFileName(), "Array.json");
    manager->backUpAssignmentsToDisk();
    EXPECT_FALSE(fs::exists(file("Array.json"))) << "the next write removes it";
}

TEST_F(AssignmentFile, aFileAbove1MiBIsRefusedBeforeParsing) {
    // The document is valid JSON, and its first entry would bind controller 7 if it were parsed.
    // Empty tables and no announcements therefore show that the size alone decided, with 2 MiB of
    // padding against a bound of 1 MiB.
    std::string big = "{\"QorGroupAmp\": {\"gain\": {\"assetEngineID\": \"ampClean\", "
                      "\"midiChannelNumber\": 0, \"midiControllerNumber\": 7}}, \"pad\": \"";
    big += std::string(2 * 1024 * 1024, 'x');
    big += "\"}";
    documents.write("Taloran/Qor Dozore/MIDIAssignments/Big.json", big);
    testing::internal::CaptureStdout();
    manager->loadAssignments("Big.json", false);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("larger than 1 MiB"), std::string::npos);
    EXPECT_TRUE(tablesEmpty(*manager));
    EXPECT_TRUE(announcements().empty());
}

TEST_F(AssignmentFile, onlyARegularFileWithinTheBoundIsReadAndNothingElseHoldsTheStart) {
    // The content is valid for each kind, so a refusal can only come from what sort of file it is.
    const std::string valid = zqtest::TempFolder::read(kFixtures + "number_7_0.json");
    int row = 0;
    for (const zqtest::FileKind kind : zqtest::allFileKinds()) {
        SCOPED_TRACE(zqtest::fileKindName(kind));
        // A name of its own for each kind, so what one row leaves behind cannot affect the next.
        const std::string name = "Kind" + std::to_string(++row) + ".json";
        ASSERT_TRUE(zqtest::makeFileKind(kind, file(name), valid, JSONUtils::kMaxFileSize));
        std::string printed;
        // A load that blocks on opening or reading would hang the whole run. The limit turns that
        // into a failure that names the kind.
        EXPECT_TRUE(zqtest::returnsWithin(std::chrono::seconds(30), folder(), [&] {
            testing::internal::CaptureStdout();
            manager->loadAssignments(name, false);
            printed = testing::internal::GetCapturedStdout();
        })) << "the load waited on the file";
        // The regular file is the control case: it proves that the content would bind if it were
        // read.
        if (kind == zqtest::FileKind::regular) {
            EXPECT_TRUE(manager->assetParamAssignment(0, 7));
            continue;
        }
        EXPECT_TRUE(tablesEmpty(*manager));
        if (kind == zqtest::FileKind::missing) {
            EXPECT_EQ(printed, "") << "no file yet is a first start, not a fault";
            continue;
        }
        EXPECT_NE(printed.find(kind == zqtest::FileKind::overBound ? "larger than 1 MiB"
                                                                   : "could not be read"),
                  std::string::npos)
            << printed;
    }
    // A link whose target is gone is something there that cannot be read.
    fs::create_symlink(file("gone.json"), file("Dangling.json"));
    testing::internal::CaptureStdout();
    manager->loadAssignments("Dangling.json", false);
    // The system gives the same reason as for a missing file, yet here it has to be printed,
    // because the folder does hold an entry of that name.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("could not be read: No such file or directory"),
              std::string::npos);
}

TEST_F(AssignmentFile, loadingWithBackupWritesTheOldTablesToTheOldFileFirst) {
    // Makes the acoustic file the current one, so the binding after it belongs there.
    manager->loadAssignments("QorAcousticMIDIAssignments.json", false);
    manager->assignDeviceSpecific(5, 1, "QorGroupMic", "MicHPFEnable");
    // This load asks for no backup, so the binding for the acoustic file is dropped and not
    // written anywhere.
    loadFixture("number_7_0.json", "MIDIAssignments.json");
    EXPECT_TRUE(manager->assetParamAssignment(0, 7));
    EXPECT_FALSE(fs::exists(file("QorAcousticMIDIAssignments.json"))) << "no backup asked for";

    manager->assignDeviceSpecific(5, 1, "QorGroupMic", "tempo");
    // With backup, the tables are written under the old name before the name changes. In the other
    // order controller 5 would end up in the acoustic file.
    manager->loadAssignments("QorAcousticMIDIAssignments.json", true);
    const ZqVariant old = written("MIDIAssignments.json");
    EXPECT_EQ(old.get("deviceSpecificAssignments").get("QorGroupMic").get("tempo").get("midiControllerNumber").toInt32(), 5);
    EXPECT_EQ(manager->currentFileName(), "QorAcousticMIDIAssignments.json");
    EXPECT_TRUE(tablesEmpty(*manager)) << "the acoustic file does not exist";
}

TEST_F(AssignmentFile, aFailedWriteLeavesTheOldFileWhole) {
    documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", "{\"old\": {}}");
    bindOneOfEach();
    // Kept outside the block, so the result is judged after the limit has been lifted and a
    // failure message is not cut short.
    bool answer = false;
    {
        // Nothing captures standard output meanwhile: a capture file would be cut as well.
        zqtest::ScopedFileSizeLimit limit(16);
        ASSERT_TRUE(limit.lowered());
        manager->backUpAssignmentsToDisk();
        ZqVariant document(kVarDictionary);
        document["QorGroupAmp"] = ZqVariant(kVarDictionary);
        document["padding"] = ZqVariant(std::string(100, 'x').c_str());
        // Called directly because the manager's backup shows no result here, while this call has
        // to report the failure.
        answer = JSONUtils::writeJSON(document, file().string());
    }

    EXPECT_FALSE(answer) << "a failed write is no success";
    EXPECT_EQ(zqtest::TempFolder::read(file()), "{\"old\": {}}");
    // One entry in the folder means that the failed writes left no partial or temporary file
    // beside the old one.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(AssignmentFile, aLinkAtTheFileNameIsReplacedNotWrittenThrough) {
    const std::string victim = documents.write("victim.txt", "keep me");
    // The link stands where the file belongs. A write that opened this name would follow it and
    // overwrite victim.txt; the new file has to take the place of the link instead.
    fs::create_symlink(victim, file());
    bindOneOfEach();
    manager->backUpAssignmentsToDisk();
    EXPECT_EQ(zqtest::TempFolder::read(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(file()));
    EXPECT_EQ(written().get("presetIndexAssigments").count(), 2u);
}

TEST_F(AssignmentFile, writeJSONAnswersFalseForWhatCannotBeJSONAndForAFailedWrite) {
    // An array can be JSON, but an assignment document has to be an object at the top, so it is
    // refused.
    ZqVariant notAnObject(kVarArray);
    EXPECT_FALSE(JSONUtils::writeJSON(notAnObject, file("x.json").string()));
    ZqVariant object(kVarDictionary);
    int somewhere = 0;
    // A raw pointer has no JSON form, so the object is refused because of one value inside it.
    object["key"] = ZqVariant(static_cast<void*>(&somewhere));
    EXPECT_FALSE(JSONUtils::writeJSON(object, file("x.json").string()));
    // The object can be written from here on, so the refusals that follow come from the path and
    // not from the content.
    object["key"] = ZqVariant(static_cast<long long>(1));
    // A refused write names the folder and the system's reason for it.
    documents.write("Taloran/Qor Dozore/MIDIAssignments/plain", "a file, not a folder");
    const struct {
        fs::path target;
        std::string reason;
    } refused[] = {
        {folder() / "missing" / "x.json", (folder() / "missing").string() + " cannot be reached: No such file or directory"},
        {folder() / "plain" / "x.json", (folder() / "plain").string() + " cannot be reached: Not a directory"},
    };
    for (const auto& write : refused) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(JSONUtils::writeJSON(object, write.target.string()));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("failed to write JSON data to file with error: the folder " + write.reason), std::string::npos)
            << said;
    }
    EXPECT_FALSE(fs::exists(file("x.json")));
    // The same object succeeds in a folder that exists, which confirms the cause of the refusals
    // above.
    EXPECT_TRUE(JSONUtils::writeJSON(object, file("x.json").string()));
}

TEST_F(AssignmentFile, theKeptAssetIsWrittenAfterTheEngineHasGone) {
    bridge->setReadAnswer("QorGroupAmp", "graphSlot_AssetEngineID", PlatformValue::string("ampLead"));
    manager->assignAssetParam(7, 0, "QorGroupAmp", testParam("ampLead", "treble"));
    // Takes the engine away, so the writer can no longer ask which asset is in the slot and has to
    // use the one kept since the binding was made.
    registry->setParamValueGetDelegate(nullptr);
    manager->backUpAssignmentsToDisk();
    EXPECT_EQ(textOf(written().get("QorGroupAmp").get("treble").get("assetEngineID")), "ampLead");
    manager->loadAssignments("MIDIAssignments.json", false);
    const auto target = manager->assetParamAssignment(0, 7);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->assetParam->engineID, "treble");
    // Loaded without an engine, the file's own asset is kept for the next write.
    manager->backUpAssignmentsToDisk();
    EXPECT_EQ(textOf(written().get("QorGroupAmp").get("treble").get("assetEngineID")), "ampLead");
}

TEST_F(AssignmentFile, theWriterSeesOneConsistentSnapshotWhileTheGlobalQueueChangesTables) {
    // Eight tasks with forty rounds each keep the tables changing while the loop below writes
    // again and again.
    constexpr int kTasks = 8;
    std::atomic<int> remaining{kTasks};
    const auto gain = testParam("ampClean", "gain");
    for (int task = 0; task < kTasks; ++task) {
        // The task number is copied because the loop variable moves on. The rest is captured by
        // reference, which is why the test must not leave before remaining reaches 0.
        zq::dispatch::ConcurrentQueue::global().async([&, task] {
            const std::string tag = std::to_string(task);
            for (int round = 0; round < 40; ++round) {
                // The three calls of a round use the same controller on channel 0, so each
                // displaces the one before. At any instant a controller has one holder at most,
                // and a document that shows it twice mixes two states of the tables.
                manager->assignDeviceSpecific(task, 0, "D" + tag, "tempo");
                manager->assignSlotAsset(task, 0, "S" + tag, "graphSlot_AssetEngineID", "catFx2");
                manager->assignAssetParam(task, 0, "G" + tag, gain);
            }
            // The last thing a task does, so a count of 0 means that none of them still uses the
            // captured locals.
            --remaining;
        });
    }
    int writes = 0;
    bool twice = false;
    do {
        manager->backUpAssignmentsToDisk();
        // Before the first binding the tables are empty and no file is written. In a do loop,
        // continue goes to the condition, so the wait for the tasks still ends.
        if (!fs::exists(file())) continue;
        ++writes;
        const ZqVariant document = written();
        // Each controller stands once in the document, whichever target holds it then.
        std::multiset<int64_t> controllers;
        const auto collect = [&](const ZqVariant& entry) {
            controllers.insert(entry.get("midiControllerNumber").toInt32());
        };
        // Entries lie at different depths: slot assignments one level below their section,
        // device-specific ones two levels below, by group and parameter, and asset parameters
        // directly below their group at the top level.
        for (auto it = document.dictionary()->begin(); !it.atEnd(); ++it) {
            const std::string key = textOf(*it.key().string());
            if (key == "slotAssetAssignments") {
                for (auto s = it.value().dictionary()->begin(); !s.atEnd(); ++s) collect(s.value());
            } else {
                for (auto g = it.value().dictionary()->begin(); !g.atEnd(); ++g) {
                    if (key == "deviceSpecificAssignments") {
                        for (auto p = g.value().dictionary()->begin(); !p.atEnd(); ++p) collect(p.value());
                    } else {
                        collect(g.value());
                    }
                }
            }
        }
        for (int64_t cc : controllers) twice = twice || controllers.count(cc) != 1;
    } while (remaining > 0);
    // Without this the test could pass having looked at no document at all.
    EXPECT_GT(writes, 0);
    EXPECT_FALSE(twice) << "a controller stood twice in one document";
}

// A file the user keeps is never lost to a quit: one that cannot be read whole goes aside as
// "<name>.unreadable" at the load (said once); one understood only in part is copied aside as
// "<name>.original" before the quit's write replaces or removes it; a whole one is written back.
TEST_F(AssignmentFile, aQuitKeepsTheOriginalOfEveryFileItCouldNotTakeWhole) {
    const std::string everyKind = zqtest::TempFolder::read(kFixtures + "every_kind.json");
    std::string partly = everyKind;
    // Adds one group with an unknown asset in front of an otherwise valid document, so all of it
    // is kept except this entry.
    partly.insert(partly.find("\"QorGroupAmp\""),
                  "\"QorGroupFx1\": {\"rate\": {\"assetEngineID\": \"noSuchAsset\", \"midiChannelNumber\": 1, "
                  "\"midiControllerNumber\": 20}},\n  ");
    struct Row {
        std::string kind;
        std::string bytes;
        std::string aside;       // the suffix the original goes to; empty: none
        bool writtenBack;        // the file holds the understood assignments afterwards
    };
    // In the third row no entry can be used, so the tables stay empty: the first write copies the
    // file to .original and then removes it. In the first two the load already moves the file to
    // .unreadable, and the writes find nothing to do.
    const Row rows[] = {
        {"not JSON (a trailing comma)", "{\"presetIndexAssigments\": {\"0\": {\"midiChannelNumber\": 2, \"midiProgramChangeNumber\": 5},}}",
         ".unreadable", false},
        {"top level not an object", "[1, 2]", ".unreadable", false},
        {"entries without an engine ID", "{\"QorGroupAmp\": {\"gain\": {\"midiChannelNumber\": 0, \"midiControllerNumber\": 7}}}",
         ".original", false},
        {"partly understood", partly, ".original", true},
        {"understood whole", everyKind, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        fs::remove_all(folder());
        fs::create_directories(folder());
        documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", row.bytes);
        testing::internal::CaptureStdout();
        manager->loadAssignments("MIDIAssignments.json", false);
        manager->backUpAssignmentsToDisk();  // the quit
        // The second write must neither make another copy nor mention the first one again.
        manager->backUpAssignmentsToDisk();  // and a later write
        const std::string printed = testing::internal::GetCapturedStdout();
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected;
        if (row.writtenBack) expected.push_back("MIDIAssignments.json");
        if (!row.aside.empty()) expected.push_back("MIDIAssignments.json" + row.aside);
        std::sort(expected.begin(), expected.end());
        // The complete list of names is compared, so a stray temporary file or a second copy fails
        // as well.
        EXPECT_EQ(names, expected);
        if (!row.aside.empty()) {
            EXPECT_EQ(zqtest::TempFolder::read(file("MIDIAssignments.json" + row.aside)), row.bytes);
            const std::string said = "MIDIAssignments.json" + row.aside;
            const auto first = printed.find(said);
            EXPECT_NE(first, std::string::npos) << printed;
            // Searches on from just behind the first match; finding nothing there means the copy
            // was named once.
            EXPECT_EQ(printed.find(said, first + 1), std::string::npos) << "said once: " << printed;
        }
        if (row.writtenBack) {
            const ZqVariant document = written();
            EXPECT_EQ(document.get("presetIndexAssigments").count(), 2u);
            EXPECT_EQ(document.get("deviceSpecificAssignments").count(), 1u);
        }
    }

    // A later damaged or partly understood file never costs the copy kept before: the next one
    // gets a date, and the one after that a number, whatever already lies there. What a killed
    // write left in the folder goes at the load.
    const std::string unreadable = "{\"presetIndexAssigments\": ";
    for (const auto& [suffix, bytes] : {std::pair<std::string, std::string>{".unreadable", unreadable},
                                        std::pair<std::string, std::string>{".original", partly}}) {
        SCOPED_TRACE(suffix);
        fs::remove_all(folder());
        fs::create_directories(folder());
        const std::string kept = "MIDIAssignments.json" + suffix;
        // Takes the plain name for the copy before the first round, so all three rounds have to
        // find another one.
        documents.write("Taloran/Qor Dozore/MIDIAssignments/" + kept, "kept before");
        std::vector<std::string> sent;
        testing::internal::CaptureStdout();
        for (int round = 0; round < 3; ++round) {
            // Adds zero, one and two spaces. This does not change what the file means to the
            // parser, but it makes the three copies tell apart.
            sent.push_back(bytes + std::string(round, ' '));
            documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", sent.back());
            documents.write("Taloran/Qor Dozore/MIDIAssignments/.zq-Leftover", "left by a killed write");
            manager->loadAssignments("MIDIAssignments.json", false);
            EXPECT_FALSE(fs::exists(file(".zq-Leftover")));
            manager->backUpAssignmentsToDisk();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(zqtest::TempFolder::read(file(kept)), "kept before");
        std::multiset<std::string> asideContents;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            // Picks the copies whose name goes on with a dash after the usual suffix, without
            // depending on the date or number that follows.
            if (name.rfind(kept + "-", 0) == 0) asideContents.insert(zqtest::TempFolder::read(entry.path()));
        }
        // Three copies with the three contents, in whatever order the folder lists them: none was
        // lost and none replaced another.
        EXPECT_EQ(asideContents, std::multiset<std::string>(sent.begin(), sent.end()));
    }
}

// What the load reads but cannot keep counts as not understood: an entry that a later entry of
// the same file displaces (as learning displaces an earlier binding of the same message or
// target), a key that names the same preset as another, a name written twice, a number or
// member that no assignment keeps. Each is named at the load, and the quit's write keeps the
// original beside the file, said once.
TEST_F(AssignmentFile, aQuitKeepsTheOriginalOfAFileWhoseEntriesDisplaceOrRepeatEachOther) {
    // The documents are put together as text, because a name written twice could not be expressed
    // through a dictionary.
    const auto preset = [](const std::string& key, const std::string& members) {
        return "\"" + key + "\": {" + members + "}";
    };
    const auto presets = [](const std::string& entries) {
        return "{\"presetIndexAssigments\": {" + entries + "}}";
    };
    const std::string pc5 = "\"midiChannelNumber\": 0, \"midiProgramChangeNumber\": 5";
    const std::string cc20 = "\"midiChannelNumber\": 0, \"midiControllerNumber\": 20";
    struct Row {
        std::string kind;
        std::string bytes;
        std::string said;                 // the line naming what is not kept
        // Compared with the digest, so it also shows that a displaced entry is gone from both
        // directions of the tables.
        std::vector<std::string> tables;  // what the tables hold afterwards
    };
    // The later entry wins. Preset 2 binds program 5 on channel 0, then preset 3 takes the same
    // message, and only preset 3 remains. The same holds for names: the second "2" wins with
    // channel 1 and program 6, and of two channel members, 1 and then 0, the 0 counts. The keys
    // "02" and "-0" do not displace anything, since only the plain digits are accepted.
    const std::vector<Row> rows{
        {"indexes 2 and 3 on one program change", presets(preset("2", pc5) + ", " + preset("3", pc5)),
         "not kept: presetIndexAssigments/2: presetIndexAssigments/3 takes channel 0 and program change 5 as well",
         {"preset 3 0 pc 5 cc -1"}},
        {"indexes 2 and 3 on one controller", presets(preset("2", cc20) + ", " + preset("3", cc20)),
         "not kept: presetIndexAssigments/2: presetIndexAssigments/3 takes channel 0 and controller 20 as well",
         {"preset 3 0 pc -1 cc 20"}},
        {"keys 2 and 02", presets(preset("2", pc5) + ", " + preset("02", "\"midiChannelNumber\": 1, \"midiProgramChangeNumber\": 6")),
         "skipped presetIndexAssigments/02: the preset index is not one of \"0\" to \"4\"", {"preset 2 0 pc 5 cc -1"}},
        {"keys 0 and -0", presets(preset("0", pc5) + ", " + preset("-0", "\"midiChannelNumber\": 1, \"midiProgramChangeNumber\": 6")),
         "skipped presetIndexAssigments/-0", {"preset 0 0 pc 5 cc -1"}},
        {"a key written twice", presets(preset("2", pc5) + ", " + preset("2", "\"midiChannelNumber\": 1, \"midiProgramChangeNumber\": 6")),
         "not kept: presetIndexAssigments/2: the name stands more than once", {"preset 2 1 pc 6 cc -1"}},
        {"a member written twice", presets(preset("2", "\"midiChannelNumber\": 1, " + pc5)),
         "not kept: presetIndexAssigments/2/midiChannelNumber: the name stands more than once", {"preset 2 0 pc 5 cc -1"}},
        {"a program change and a controller in one entry", presets(preset("2", pc5 + ", \"midiControllerNumber\": 20")),
         "not kept: presetIndexAssigments/2/midiControllerNumber", {"preset 2 0 pc 5 cc -1"}},
        {"a member no assignment has", presets(preset("2", pc5 + ", \"midiPort\": \"USB\"")),
         "not kept: presetIndexAssigments/2/midiPort", {"preset 2 0 pc 5 cc -1"}},
        {"a parameter and a device control on one controller",
         zqtest::TempFolder::read(kFixtures + "same_controller_twice.json"),
         "not kept: QorGroupAmp/gain: deviceSpecificAssignments/QorGroupMic/MicHPFEnable takes channel 0 and controller 7 as well",
         {"ds midi 0/7 QorGroupMic MicHPFEnable", "ds QorGroupMic/MicHPFEnable 0/7"}},
        // The group is written with the asset of its entry kept, not with that of the entry displaced,
        // which lacks the parameter.
        {"a parameter of another asset of the group displaced",
         "{\"QorGroupAmp\": {\"bass\": {\"assetEngineID\": \"ampClean\", \"midiChannelNumber\": 0, \"midiControllerNumber\": 7}, "
         "\"treble\": {\"assetEngineID\": \"ampLead\", \"midiChannelNumber\": 0, \"midiControllerNumber\": 8}}, "
         "\"deviceSpecificAssignments\": {\"QorGroupMic\": {\"tempo\": {\"midiChannelNumber\": 0, \"midiControllerNumber\": 8}}}}",
         "not kept: QorGroupAmp/treble: deviceSpecificAssignments/QorGroupMic/tempo takes channel 0 and controller 8 as well",
         {"ap midi 0/7 QorGroupAmp bass of ampClean", "ap QorGroupAmp/bass 0/7", "ds midi 0/8 QorGroupMic tempo",
          "ds QorGroupMic/tempo 0/8"}},
    };
    // True if the part occurs exactly once; both a missing line and a repeated one give false.
    const auto once = [](const std::string& text, const std::string& part) {
        const auto first = text.find(part);
        return first != std::string::npos && text.find(part, first + 1) == std::string::npos;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        fs::remove_all(folder());
        fs::create_directories(folder());
        documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", row.bytes);
        testing::internal::CaptureStdout();
        manager->loadAssignments("MIDIAssignments.json", false);
        // Taken between the load and the writes, so it shows what the load made of the file.
        const auto tables = digest(manager->snapshotTables());
        manager->backUpAssignmentsToDisk();  // the quit
        manager->backUpAssignmentsToDisk();  // and a later write
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(tables, row.tables);
        EXPECT_TRUE(once(printed, row.said)) << printed;
        EXPECT_EQ(zqtest::TempFolder::read(file("MIDIAssignments.json.original")), row.bytes);
        EXPECT_TRUE(once(printed, "its original is kept as " + file("MIDIAssignments.json.original").string())) << printed;
        // The file holds what was kept, and reads back whole.
        testing::internal::CaptureStdout();
        // Loads what the writer left. No output means that the new file holds no repeated,
        // displaced or unknown entry, so a further quit has nothing to set aside.
        manager->loadAssignments("MIDIAssignments.json", false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(digest(manager->snapshotTables()), row.tables);
    }
}

// A group is written with one asset (its slot's): of a file whose entries in one group name two,
// the original is kept aside at the first write, and the entry whose asset is not written is named.
TEST_F(AssignmentFile, aFileWhoseGroupNamesTwoAssetsIsKeptAsideAtTheFirstWrite) {
    const std::string bytes =
        "{\"QorGroupAmp\": {\"gain\": {\"assetEngineID\": \"ampClean\", \"midiChannelNumber\": 0, \"midiControllerNumber\": 7}, "
        "\"treble\": {\"assetEngineID\": \"ampLead\", \"midiChannelNumber\": 0, \"midiControllerNumber\": 8}}}";
    documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", bytes);
    testing::internal::CaptureStdout();
    manager->loadAssignments("MIDIAssignments.json", false);
    // In memory the two parameters keep their own assets, ampClean and ampLead. The difference is
    // lost only in the file, which names one asset for the group.
    const auto tables = digest(manager->snapshotTables());
    manager->backUpAssignmentsToDisk();
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::vector<std::string> asRead{"ap midi 0/7 QorGroupAmp gain of ampClean", "ap midi 0/8 QorGroupAmp treble of ampLead",
                                          "ap QorGroupAmp/gain 0/7", "ap QorGroupAmp/treble 0/8"};
    EXPECT_EQ(tables, asRead);
    EXPECT_NE(printed.find("not kept: QorGroupAmp/gain/assetEngineID: a group is written with one asset, and its last "
                           "entry names ampLead, not ampClean"),
              std::string::npos)
        << printed;
    EXPECT_EQ(zqtest::TempFolder::read(file("MIDIAssignments.json.original")), bytes);
    // The last entry of the group is treble with ampLead, so gain is written with ampLead too.
    // That change is the reason why the original is kept.
    EXPECT_EQ(textOf(written().get("QorGroupAmp").get("gain").get("assetEngineID")), "ampLead");
}

// When what cannot be read cannot be moved aside either, the writer leaves it alone.
TEST_F(AssignmentFile, anUnreadableFileThatCannotBeMovedIsNeverWritten) {
    // Not JSON, so the load wants to move it aside. The folder is then made read-only, and a
    // rename needs write permission on the folder, not on the file.
    documents.write("Taloran/Qor Dozore/MIDIAssignments/MIDIAssignments.json", "{not json");
    ::chmod(folder().c_str(), 0500);
    // A user such as root may write in spite of the mode, and then the move would succeed and the
    // test show nothing. The mode is put back before skipping, so that the folder can be cleaned
    // up.
    if (::access(folder().c_str(), W_OK) == 0) {
        ::chmod(folder().c_str(), 0700);
        GTEST_SKIP() << "this user writes into read-only folders";
    }
    testing::internal::CaptureStdout();
    manager->loadAssignments("MIDIAssignments.json", false);
    // Gives the writer something to write, so it is not for lack of assignments that the file
    // stays untouched.
    manager->assignDeviceSpecific(1, 0, "QorGroupMic", "MicHPFEnable");
    manager->backUpAssignmentsToDisk();
    const std::string printed = testing::internal::GetCapturedStdout();
    ::chmod(folder().c_str(), 0700);
    // The bytes are read after the mode has been restored and must be those from the start:
    // neither the load nor the write changed them.
    EXPECT_EQ(zqtest::TempFolder::read(file()), "{not json");
    EXPECT_NE(printed.find("left as it is"), std::string::npos) << printed;
}
