/*
 * Checks how the steps engine picks a device handle, starts an update, handles a suspension and
 * reacts to the user's answers. Each test sets up the fake cloud and the current device, calls the
 * engine directly and compares the journal of pushes and states, the log texts and what reached
 * the fake device library. The larger tests run tables of rows and call remake() for each row, so
 * that no run carries over. The cloud and the device library outlive remake(), so what a row
 * changes there stays until it is set again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeDeviceLib.h"
#include "FakeStepsCloud.h"
#include "JournalIntegrator.h"
#include "RunEngine.h"
#include "StepsUpdateEngine.h"
#include "TempFolder.h"

using zqtest::accessoryOf;
using zqtest::device;
using zqtest::FakeStepsCloud;
using zqtest::JournalIntegrator;
using zqtest::oneStep;
using zqtest::RunEngine;

namespace {

// Records what each device start was handed, bytes included.
class StartRecordingLib : public zqtest::FakeDeviceLib {
public:
    std::vector<std::string> starts;
    // Turns the call into one line, for example "7 abc nothing null 0": handle, image bytes, text,
    // pointer and option. It is noted before the base class answers, so a start that the library
    // refuses is listed too.
    int32_t StartDeviceUpdate(uint32_t id, const ZqBuffer& image, void* text, void* pointer,
                              uint32_t option) override {
        starts.push_back(std::to_string(id) + " " +
                         std::string(reinterpret_cast<const char*>(image.data()), image.length()) +
                         " " + (text ? static_cast<const char*>(text) : "(null)") + " " +
                         (pointer ? "pointer" : "null") + " " + std::to_string(option));
        return FakeDeviceLib::StartDeviceUpdate(id, image, text, pointer, option);
    }
    // Gives each apply as its handle and its argument read as a number, so "5 1" is handle 5 with
    // argument 1.
    std::vector<std::string> appliesText() const {
        std::vector<std::string> out;
        for (const Apply& apply : applies()) {
            out.push_back(std::to_string(apply.id) + " " +
                          std::to_string(reinterpret_cast<uintptr_t>(apply.argument)));
        }
        return out;
    }
};

// MD5 of "abc".
constexpr const char* kAbcDigest = "900150983cd24fb0d6963f7d28e17f72";

class StepsDeviceTest : public ::testing::Test {
protected:
    // The engine is made in the body, once every member it points to exists. It is also the last
    // member declared, so it is destroyed first, while the integrator, the cloud and the library
    // are still alive.
    StepsDeviceTest() { remake(); }
    // The new engine is built before the old one is deleted, and the journal is cleared after
    // both, so nothing they report on the way shows up in a test. The library's applies and its
    // startUpdateResult are not reset here.
    void remake() {
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, "");
        lib.starts.clear();
        integrator.clearJournal();
    }
    // Writes to the same file name each time, so the steps last written are the ones the next
    // prepareForUpdate() gets.
    void cloudSteps(const std::string& json) {
        cloud.stepsPath = ZqString(folder.write("cloud/steps.json", json).c_str());
    }
    // Prepares and performs the first step, then forgets what that reported.
    void start(const std::string& json) {
        // The current device must be chosen before this where the test depends on it. Steps that
        // end with "auto" are passed at once, so the run comes to rest at the first step that
        // waits for a signal.
        cloudSteps(json);
        ASSERT_TRUE(engine->prepareForUpdate());
        engine->RunUpdateProcess();
        integrator.clearJournal();
    }
    std::vector<std::string> logs() { return integrator.reports(); }

    zqtest::TempFolder folder;
    JournalIntegrator integrator;
    FakeStepsCloud cloud;
    StartRecordingLib lib;
    std::unique_ptr<RunEngine> engine;
};

// These are static rules that need no engine, so the fixture is not used.
TEST(StepsDeviceRules, ProductIdRules) {
    struct Legacy {
        uint32_t product;
        bool legacy;
    };
    // The upper digits alone do not decide: 0x70006 is legacy and 0x70003 is not.
    for (const Legacy& row : {Legacy{0x140002, true}, Legacy{0x70006, true}, Legacy{0xC0001, true},
                              Legacy{0x70003, false}, Legacy{0x240000, false}}) {
        EXPECT_EQ(StepsUpdateEngine::isLegacyDevice(row.product), row.legacy) << row.product;
    }
    struct Path {
        uint32_t host;
        uint32_t accessory;
        int32_t path;
    };
    // Host and accessory decide together. Host 0x210008 has a path for 0x190103 but not for
    // 0x190102, and 0x190103 has none on host 0x240000. No path is -1.
    for (const Path& row : {Path{0x220002, 0x190103, 1}, Path{0x190104, 0x19010A, 1},
                            Path{0x210008, 0x190103, 1}, Path{0x240000, 0x190103, -1},
                            Path{0x210008, 0x190102, -1}}) {
        EXPECT_EQ(StepsUpdateEngine::isAccessoryUpdatePath(row.host, row.accessory), row.path)
            << row.host << " " << row.accessory;
    }
    struct Target {
        uint32_t product;
        int32_t autoDefined;
        int32_t userDefined;
    };
    // The 0x25 products here have target 1 in either state, while the 0x21 ones have a target only
    // when user-defined. Their targets don't follow the product number: 0x210007 gives 4, 0x210008
    // gives 5 and 0x21000B gives 3, and 0x210009 has none in either state.
    for (const Target& row :
         {Target{0x250000, 1, 1}, Target{0x250004, 1, 1}, Target{0x251002, 1, 1},
          Target{0x210005, -1, 1}, Target{0x210006, -1, 2}, Target{0x210007, -1, 4},
          Target{0x210008, -1, 5}, Target{0x21000B, -1, 3}, Target{0x210009, -1, -1},
          Target{0x240000, -1, -1}}) {
        EXPECT_EQ(StepsUpdateEngine::updateTargetForDevice(row.product, kAutoDefined),
                  row.autoDefined)
            << row.product;
        EXPECT_EQ(StepsUpdateEngine::updateTargetForDevice(row.product, kUserDefined),
                  row.userDefined)
            << row.product;
    }
}

// The bootloader's product ID decides first. For an auto-defined device with 0x251002 or 0x251000
// the bootloader handle 9 is taken, for a user-defined one the runtime handle 5, and 0x211000
// leads to the runtime handle. An ID that is not recognised, such as 0x123456, gives -1 even when
// the asked product is the current one. A legacy device such as 0x140002 is treated as if it had
// no bootloader.
TEST_F(StepsDeviceTest, DeviceHandleFollowsTheBootloader) {
    struct Row {
        uint32_t deviceID;
        uint32_t bootloaderID;
        uint32_t state;
        // Counts only where no bootloader decides: then it must equal the device's own ID, so
        // 0x240001 asked of 0x240000 gives -1. With bootloader 0x251002 on 0x250004, the unrelated
        // 0x123 still gets handle 9.
        uint32_t asked;
        int32_t handle;
    };
    // Runtime handle 5, bootloader handle 9.
    const Row rows[] = {
        {0x250004, 0x251002, kAutoDefined, 0x123, 9},
        {0x250004, 0x251002, kUserDefined, 0x123, 5},
        {0x250004, 0x251000, kAutoDefined, 0x250004, 9},
        {0x210007, 0x211000, kAutoDefined, 0x999, 5},
        {0x240000, 0, kAutoDefined, 0x240000, 5},
        {0x240000, 0, kAutoDefined, 0x240001, -1},
        {0x140002, 0x251002, kAutoDefined, 0x140002, 5},
        {0x140002, 0x251002, kAutoDefined, 0x140003, -1},
        {0x240000, 0x123456, kAutoDefined, 0x240000, -1},
    };
    for (const Row& row : rows) {
        DeviceEntity target = device(row.deviceID, row.state);
        target.deviceHandle = 5;
        target.bootloaderDeviceID = row.bootloaderID;
        target.bootloaderDeviceHandle = 9;
        // The target is set whole for each row, so one engine serves the table and no row depends
        // on the one before.
        engine->setCurrent(target);
        EXPECT_EQ(engine->deviceHandleForDevice(row.asked), row.handle)
            << std::hex << row.deviceID << " " << row.bootloaderID << " " << row.asked;
    }
}

// The rows fix the order of the checks: path, existence, size cap and release record come first,
// then the client is told to prepare, then the handle is looked up and the library called. A
// failure in the first group therefore leaves no prepare push, while a missing handle or a refusal
// leaves one ahead of the stop.
TEST_F(StepsDeviceTest, StartHandsTheCheckedImageToTheDeviceLibrary) {
    const std::string image = folder.write("image.bin", "abc");
    // Has the same length as the image, so the size check passes and only the digest can tell the
    // two apart.
    const std::string changed = folder.write("changed.bin", "abd");
    const std::string large = folder.file("large.bin");
    {
        folder.write("large.bin", "");
        // Stretches the empty file to 268435457 bytes, one over the cap, without writing that much
        // data.
        ASSERT_EQ(truncate(large.c_str(), StepsUpdateEngine::kMaxImageFileSize + 1), 0);
    }
    const std::string prepared = "firmwareUpdatePreparingForUpdate";
    // The stop sequence in its order: the state goes to 3 before the two pushes that tell the
    // client.
    const std::vector<std::string> stopped{"state 3", "engineUpdateProcessStopped",
                                           "firmwareUpdateFailed"};
    const std::string mismatch =
        "The firmware image for Dev does not match its release record. The update will fail...";
    struct Row {
        const char* what;
        std::function<void()> setUp;
        std::vector<std::string> actions;
        std::string startCall;  // empty: nothing handed over
        std::string lastLog;
    };
    // Sets the path, size and digest together, because the cloud keeps the values of the row
    // before.
    auto cloudImage = [&](const std::string& path, uint64_t size, const char* md5) {
        cloud.imagePath = ZqString(path.c_str());
        cloud.size = size;
        cloud.md5 = md5;
    };
    // The setups capture by reference and run later in the loop, so they act on the engine that
    // remake() has just made for their row.
    const Row rows[] = {
        {"cloud image matching its record",
         [&] {
             engine->setCurrent(device(0x240000));
             cloudImage(image, 3, kAbcDigest);
         },
         {prepared}, "7 abc nothing null 0",
         "Found device handle. Instructing ZqDeviceLib to start the update..."},
        {"digest in upper case",
         [&] {
             engine->setCurrent(device(0x240000));
             // The same digest with its letters in upper case must pass: the comparison does not
             // depend on case.
             cloudImage(image, 3, "900150983CD24FB0D6963F7D28E17F72");
         },
         {prepared}, "7 abc nothing null 0",
         "Found device handle. Instructing ZqDeviceLib to start the update..."},
        {"offline image needs no record",
         [&] {
             // The release record is emptied and the image is the changed one, so this row passes
             // only if an offline image is not compared with the cloud's record. The option is 1,
             // the target of 0x250004.
             engine->setCurrent(device(0x250004));
             cloudImage("", 0, "");
             ASSERT_EQ(engine->doOfflineFirmwareUpdate(ZqString(changed.c_str()),
                                                       ZqString(folder.write("s.json",
                                                                             oneStep(R"("nextStepSignal":"w")"))
                                                                    .c_str())),
                       0);
             // Starting the offline update already reports the beginning of a run, and only what
             // startDeviceUpdate() does is compared.
             integrator.clearJournal();
         },
         {prepared}, "7 abd nothing null 1",
         "Found device handle. Instructing ZqDeviceLib to start the update..."},
        {"empty path",
         [&] {
             engine->setCurrent(device(0x240000));
             // Size and digest are valid, so the empty path is the only thing that can stop this
             // row.
             cloudImage("", 3, kAbcDigest);
         },
         stopped, "", "The path to firmware image for Dev is empty. The update will fail..."},
        {"missing file",
         [&] {
             engine->setCurrent(device(0x240000));
             cloudImage(folder.file("none.bin"), 3, kAbcDigest);
         },
         stopped, "",
         "The firmware image file does not exist at path " + folder.file("none.bin") +
             ". The update will fail..."},
        {"file over the cap",
         [&] {
             engine->setCurrent(device(0x240000));
             // The record gives the file's true size, so it is the cap that refuses it and not a
             // size mismatch.
             cloudImage(large, StepsUpdateEngine::kMaxImageFileSize + 1, kAbcDigest);
         },
         stopped, "",
         "The firmware image file at path " + large +
             " is larger than 268435456 bytes. The update will fail..."},
        {"size one byte off",
         [&] {
             engine->setCurrent(device(0x240000));
             // The digest is right and the size is 4 instead of 3: a matching digest does not make
             // up for a wrong size.
             cloudImage(image, 4, kAbcDigest);
         },
         stopped, "", mismatch},
        {"one byte changed",
         [&] {
             engine->setCurrent(device(0x240000));
             cloudImage(changed, 3, kAbcDigest);
         },
         stopped, "", mismatch},
        {"no record",
         [&] {
             engine->setCurrent(device(0x240000));
             // A release without size and digest counts as a mismatch, not as one that needs no
             // check.
             cloudImage(image, 0, "");
         },
         stopped, "", mismatch},
        {"empty digest",
         [&] {
             engine->setCurrent(device(0x240000));
             cloudImage(image, 3, "");
         },
         stopped, "", mismatch},
        {"digest not hexadecimal",
         [&] {
             engine->setCurrent(device(0x240000));
             // Keeps the full 32 characters and changes only the last one to "g", so the length
             // alone would not reveal it.
             cloudImage(image, 3, "900150983cd24fb0d6963f7d28e17f7g");
         },
         stopped, "", mismatch},
        {"no device handle",
         [&] {
             DeviceEntity target = device(0x240000);
             // An unknown bootloader ID makes the handle lookup give -1 although the runtime
             // handle 7 is there.
             target.bootloaderDeviceID = 0x123456;
             engine->setCurrent(target);
             cloudImage(image, 3, kAbcDigest);
         },
         {prepared, "state 3", "engineUpdateProcessStopped", "firmwareUpdateFailed"}, "",
         "Could not find the device handle. The update will fail..."},
        {"user-defined product",
         [&] {
             // User-defined with bootloader 0x211000: the runtime handle 7 is used and the option
             // is 4, the user-defined target of 0x210007.
             DeviceEntity target = device(0x210007, kUserDefined);
             target.bootloaderDeviceID = 0x211000;
             engine->setCurrent(target);
             cloudImage(image, 3, kAbcDigest);
         },
         {prepared}, "7 abc nothing null 4",
         "Found device handle. Instructing ZqDeviceLib to start the update..."},
        {"accessory through its host",
         [&] {
             // The start goes to the host's handle 3 with option 1, the path value of this host
             // and accessory.
             engine->setCurrent(accessoryOf(0x220002, 0x190103));
             cloudImage(image, 3, kAbcDigest);
         },
         {prepared}, "3 abc nothing null 1",
         "Found accessory device handle. Instructing ZqDeviceLib to start the update..."},
        {"accessory on a host without the path",
         [&] {
             engine->setCurrent(accessoryOf(0x240000, 0x190103));
             cloudImage(image, 3, kAbcDigest);
         },
         {prepared, "state 3", "engineUpdateProcessStopped", "firmwareUpdateFailed"}, "",
         "Could not find the accessory device handle. The update will fail..."},
        {"the device library refuses",
         [&] {
             engine->setCurrent(device(0x240000));
             cloudImage(image, 3, kAbcDigest);
             // A negative answer fails the update after the library was called, so the start is
             // listed and the stop follows it.
             lib.startUpdateResult = -3;
         },
         {prepared, "state 3", "engineUpdateProcessStopped", "firmwareUpdateFailed"},
         "7 abc nothing null 0", "Failed to start the ZqDeviceLib update engine. The update will fail..."},
        {"the device library answers 1",
         [&] {
             engine->setCurrent(device(0x240000));
             cloudImage(image, 3, kAbcDigest);
             // A positive answer is not a failure: the run goes on just as with 0.
             lib.startUpdateResult = 1;
         },
         {prepared}, "7 abc nothing null 0",
         "Found device handle. Instructing ZqDeviceLib to start the update..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        remake();
        // The library is shared by all rows, so the -3 of one row would otherwise make the next
        // one fail.
        lib.startUpdateResult = 0;
        row.setUp();
        // Drops whatever the setup itself started, so the list holds the call under test alone.
        lib.starts.clear();
        engine->startDeviceUpdate();
        EXPECT_EQ(integrator.actions(), row.actions);
        EXPECT_EQ(lib.starts, row.startCall.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{row.startCall});
        EXPECT_EQ(logs().back(), row.lastLog);
    }
    // The texts of the cloud road, in order.
    remake();
    // A fresh engine with an empty journal, so the whole list of texts can be compared and not
    // only its last entry.
    engine->setCurrent(device(0x240000));
    cloudImage(image, 3, kAbcDigest);
    engine->startDeviceUpdate();
    EXPECT_EQ(logs(), (std::vector<std::string>{
                          "Getting path to firmware image for Dev from CloudAssetManager...",
                          "The path to firmware image for Dev is " + image,
                          "Signaling client to prepare for firmware update...",
                          "Searching for device handle...",
                          "Found device handle. Instructing ZqDeviceLib to start the update...",
                      }));
}

// ---- Suspension ------------------------------------------------------------------------------

TEST_F(StepsDeviceTest, SuspensionShowsItsPageAndResumesOrRewinds) {
    // A reason from 1 to 10 is looked up one lower: reason 10 shows "updateSuspendedReason9".
    // Reasons 0 and 11 fall back to "updateSuspendedReason0". A platform-specific reason takes the
    // name with "_macOS" added and doesn't fall back to the plain step when that one is missing.
    struct Row {
        const char* what;
        uint32_t reason;
        bool platform;
        std::string suspensionSteps;  // members of "updateData"
        // The suspension state afterwards: 1 resumes in place, 2 resumes from the rewind step, 0
        // has nothing to resume.
        uint32_t state;
        // The index of the step to perform next. With "b" waiting it is 2, a rewind to "b" makes
        // it 1, and a stopped run has 0.
        uint32_t index;
        const char* override_;
        std::string page;  // the resume page's list, or empty
        std::string stopText;
    };
    // Begins with a comma because the text is added after "c":{} inside "updateData". HTML is the
    // step's own name and CSS is "c", so the pushed list, such as "updateSuspendedReason0|c",
    // shows which step was chosen.
    auto step = [](const std::string& name, const std::string& post, const std::string& action,
                   const std::string& extra = "") {
        return ",\"" + name + R"(":{"HTML":")" + name + R"(","CSS":"c","suspensionPostAction":")" +
               post + R"(","clientAction":")" + action + "\"" + extra + "}";
    };
    const std::string resume = "displayStaticInfoViewDismissibleResume";
    // A step name is matched with its case: rewinding to "B" stops the run although "b" exists. A
    // post action that is neither resume nor rewind still shows its page but leaves the state at
    // 0, while an empty one stops the run.
    const Row rows[] = {
        {"reason 1", 1, false, step("updateSuspendedReason0", "resumeUpdate", resume), 1, 2, "",
         "updateSuspendedReason0|c", ""},
        {"reason 0", 0, false, step("updateSuspendedReason0", "resumeUpdate", resume), 1, 2, "",
         "updateSuspendedReason0|c", ""},
        {"reason 11", 11, false, step("updateSuspendedReason0", "resumeUpdate", resume), 1, 2, "",
         "updateSuspendedReason0|c", ""},
        {"reason 10", 10, false, step("updateSuspendedReason9", "resumeUpdate", resume), 1, 2, "",
         "updateSuspendedReason9|c", ""},
        {"platform specific", 4, true,
         step("updateSuspendedReason3", "resumeUpdate", resume) +
             step("updateSuspendedReason3_macOS", "resumeUpdate", resume),
         1, 2, "", "updateSuspendedReason3_macOS|c", ""},
        {"platform specific without its step", 4, true,
         step("updateSuspendedReason3", "resumeUpdate", resume), 0, 0, "", "",
         "Script Error: the Steps data for Dev does not contain a Step for reason code 4. The "
         "update will fail..."},
        {"rewind", 2, false,
         step("updateSuspendedReason1", "rewindUpdate", resume, R"(,"suspensionRewindToStep":"b")"),
         2, 1, "resumeUpdate", "updateSuspendedReason1|c", ""},
        {"rewind without a step", 2, false, step("updateSuspendedReason1", "rewindUpdate", resume),
         0, 0, "", "",
         "Script Error: Step data did not contain a value for suspensionRewindToStep but "
         "suspensionPostAction was SUSPENSION_STEP_POST_ACTION_REWIND_UPDATE. The update will "
         "fail..."},
        {"rewind to a missing step", 2, false,
         step("updateSuspendedReason1", "rewindUpdate", resume, R"(,"suspensionRewindToStep":"B")"),
         0, 0, "", "",
         "Script Error: A Step was found for suspension reason code 2, but it directs us to rewind "
         "to a step that does not exist. The update will fail..."},
        {"no post action", 1, false, step("updateSuspendedReason0", "", resume), 0, 0, "", "",
         "Script Error: A Step was found for suspension reason code 1 but no suspensionPostAction "
         "is specified. The update will fail..."},
        {"another post action", 1, false, step("updateSuspendedReason0", "wait", resume), 0, 2, "",
         "updateSuspendedReason0|c", ""},
        {"client action none", 1, false, step("updateSuspendedReason0", "resumeUpdate", "none"), 0,
         0, "", "",
         "Script Error: the Step for reason code 1 specifies a client action of none. The update "
         "will fail..."},
        {"an ordinary display action", 1, false,
         step("updateSuspendedReason0", "resumeUpdate", "displayStaticInfoView"), 0, 0, "", "",
         "Script Error: the Step for reason code 1 specifies an unknown client action of "
         "displayStaticInfoView. The update will fail..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        remake();
        engine->setCurrent(device(0x240000));
        // Step "a" passes by itself and "b" waits for the update's completion, so the suspension
        // arrives in the middle of the run. The suspension steps stand only in "updateData" and
        // not in "updateProcess", so the normal run does not come to them.
        start(R"({"updateData":{"a":{"nextStepSignal":"auto"},
                  "b":{"nextStepSignal":"updateEngineUpdateCompleted"},"c":{})" +
              row.suspensionSteps + R"(},"updateProcess":["a","b","c"]})");
        engine->handleUpdateSuspension(row.reason, row.platform);
        EXPECT_EQ(engine->suspension(), row.state);
        EXPECT_EQ(engine->stepIndex(), row.index);
        EXPECT_EQ(engine->override_(), row.override_);
        if (row.stopText.empty()) {
            // The page must be the only action: no state change and no stop. The step's action
            // "displayStaticInfoViewDismissibleResume" reaches the client under the name
            // "displayStaticInfoViewResume".
            EXPECT_EQ(integrator.actions(),
                      (std::vector<std::string>{
                          "engineUpdateProcessClientStep_displayStaticInfoViewResume " + row.page}));
            EXPECT_EQ(logs().back(), "Signaling client to display HTML data in StaticInfoViewResume...");
            EXPECT_EQ(engine->signal(), "updateEngineUpdateCompleted");  // still awaited
        } else {
            EXPECT_EQ(logs().back(), row.stopText);
            EXPECT_EQ(integrator.actions().back(), "firmwareUpdateFailed");
            EXPECT_TRUE(engine->runCleared());
        }
    }
}

// ---- Client responses ------------------------------------------------------------------------

TEST_F(StepsDeviceTest, ResponsesMoveCancelFinishOrStopTheRun) {
    // What an answer does to the run: go on to the next step, cancel it, finish it as complete,
    // stop it as failed, or leave it untouched.
    enum Action { kRun, kCancel, kFinish, kStop, kNothing };
    struct Row {
        const char* response;
        const char* awaited;
        Action action;
        int32_t status;
    };
    // An answer fits only certain awaited signals, otherwise the run stops with 10. Rejections
    // cancel whatever is awaited. "no" depends on the question: it cancels at the sound change
    // warning but goes on at the preset option. "resume" stops here because nothing is suspended,
    // and an unknown name gives 9 without touching the run.
    const Row rows[] = {
        {"transmissionAgreementAccepted", "clientAcceptedTransmissionAgreement", kRun, 0},
        {"transmissionAgreementAccepted", "clientAcceptedEula", kStop, 10},
        {"eulaAccepted", "clientAcceptedEula", kRun, 0},
        {"eulaAccepted", "clientResponded", kStop, 10},
        {"transmissionAgreementRejected", "clientResponded", kCancel, 0},
        {"eulaRejected", "updateEngineUpdateCompleted", kCancel, 0},
        {"yes", "clientAcceptedSoundChangeWarning", kRun, 0},
        {"yes", "clientRespondedToKeepPresetOption", kRun, 0},
        {"yes", "clientResponded", kStop, 10},
        {"no", "clientAcceptedSoundChangeWarning", kCancel, 0},
        {"no", "clientRespondedToKeepPresetOption", kRun, 0},
        {"no", "clientChoseToProceed", kStop, 10},
        {"cancel", "clientChoseToProceed", kFinish, 0},
        {"cancel", "deviceArrivalPostPowerCycle", kFinish, 0},
        {"cancel", "clientResponded", kStop, 10},
        {"proceed", "clientChoseToProceed", kRun, 0},
        {"proceed", "clientResponded", kStop, 10},
        {"general", "clientResponded", kRun, 0},
        {"general", "clientAcceptedEula", kStop, 10},
        {"resume", "clientResponded", kStop, 10},
        {"unknown", "clientResponded", kNothing, 9},
    };
    for (const Row& row : rows) {
        const std::string param = std::string("engineUpdateProcessClientResponse_") + row.response;
        SCOPED_TRACE(param + " awaiting " + row.awaited);
        remake();
        // Step "s" waits for the row's signal and "n" shows a page, so the page "next" is the
        // proof that the run moved on.
        start(std::string(R"({"updateData":{"s":{"nextStepSignal":")") + row.awaited +
              R"("},"n":{"clientAction":"displayStaticInfoView","HTML":"next",
                          "nextStepSignal":"wait"}},"updateProcess":["s","n"]})");
        // The answer is carried by the parameter's name. The value is a filler that must not
        // influence the result.
        EXPECT_EQ(engine->setStringValue("engineUpdateProcessClientResponse", ZqString(param.c_str()),
                                         "ignored"),
                  row.status);
        std::vector<std::string> expected;
        switch (row.action) {
            case kRun:
                expected = {"engineUpdateProcessClientStep_displayStaticInfoView next"};
                break;
            case kCancel:
                expected = {"state 0", "engineUpdateProcessStopped"};
                break;
            case kFinish:
                expected = {"state 0", "engineUpdateProcessStopped", "engineUpdateProcessCompleted"};
                // Cancelling while the device's return is awaited also reports its arrival. The
                // push goes in at position 1, after "state 0" and before the stop.
                if (std::string(row.awaited) == "deviceArrivalPostPowerCycle") {
                    expected.insert(expected.begin() + 1,
                                    "engineUpdateProcessPostUpdateDeviceArrived");
                }
                break;
            case kStop:
                expected = {"state 3", "engineUpdateProcessStopped", "firmwareUpdateFailed"};
                break;
            case kNothing:
                break;
        }
        EXPECT_EQ(integrator.actions(), expected);
    }
    // A rejection cancels also when no run is in progress.
    remake();
    // No steps were prepared on this engine, yet the answer still gives 0 and reports the stop.
    EXPECT_EQ(engine->setStringValue("engineUpdateProcessClientResponse",
                                     "engineUpdateProcessClientResponse_eulaRejected", ""),
              0);
    EXPECT_EQ(integrator.actions(),
              (std::vector<std::string>{"state 0", "engineUpdateProcessStopped"}));
}

// Goes through the four outcomes of a resume: in place, from the rewind step, with a device whose
// handle is gone, and with an override the engine does not know. Each part takes a new engine.
TEST_F(StepsDeviceTest, ResumeInPlaceOrFromTheRewindStep) {
    // Step "b" would start the update engine. That makes it visible whether a rewound run starts
    // the update again or resumes the device.
    const std::string suspended = R"({"updateData":{"a":{"nextStepSignal":"auto"},
        "b":{"enginePostAction":"startUpdateEngine","nextStepSignal":"updateEngineUpdateCompleted"},
        "updateSuspendedReason0":{"suspensionPostAction":"resumeUpdate",
            "clientAction":"displayStaticInfoViewDismissibleResume"},
        "updateSuspendedReason1":{"suspensionPostAction":"rewindUpdate","suspensionRewindToStep":"a",
            "clientAction":"displayStaticInfoViewDismissibleResume"}},"updateProcess":["a","b"]})";
    const ZqString response = "engineUpdateProcessClientResponse_resume";
    DeviceEntity target = device(0x240000);
    target.deviceHandle = 5;

    // In place: the device resumes, the run is not called.
    engine->setCurrent(target);
    cloudSteps(suspended);
    ASSERT_TRUE(engine->prepareForUpdate());
    // The run is only prepared and no step performed, so the index is 0 and must still be 0 after
    // the resume. Had the resume called the run, the index would have moved.
    engine->handleUpdateSuspension(1, false);
    ASSERT_EQ(engine->suspension(), 1u);
    integrator.clearJournal();
    EXPECT_EQ(engine->setStringValue("engineUpdateProcessClientResponse", response, ""), 0);
    EXPECT_EQ(integrator.actions(),
              (std::vector<std::string>{"engineUpdateProcessClientStep_displayEngineProgress"}));
    EXPECT_EQ(integrator.pushesOf("engineUpdateProcessClientStep_displayEngineProgress").at(0)
                  .operation,
              "string");
    // Handle 5 is the runtime handle set above. The whole list can be compared because nothing was
    // applied before in this test.
    EXPECT_EQ(lib.appliesText(), (std::vector<std::string>{"5 1"}));
    EXPECT_EQ(engine->stepIndex(), 0u);
    // The state is cleared by the resume, which is why the same answer sent again gives 10.
    EXPECT_EQ(engine->suspension(), 0u);
    // A second resume has no suspension left.
    EXPECT_EQ(engine->setStringValue("engineUpdateProcessClientResponse", response, ""), 10);

    // Rewound: the run goes on from the rewind step, and every step resumes the device.
    remake();
    engine->setCurrent(target);
    cloudSteps(suspended);
    ASSERT_TRUE(engine->prepareForUpdate());
    engine->handleUpdateSuspension(2, false);
    ASSERT_EQ(engine->suspension(), 2u);
    integrator.clearJournal();
    // remake() keeps the library's applies, so the count from the first part is subtracted.
    const size_t applied = lib.applies().size();
    EXPECT_EQ(engine->setStringValue("engineUpdateProcessClientResponse", response, ""), 0);
    EXPECT_EQ(lib.applies().size() - applied, 2u);  // "a" and "b"
    // The override replaces the steps' own actions: "b" resumes the device and does not start the
    // update again, which would hand over the image a second time. The override stays set
    // afterwards, so it holds for the steps still to come.
    EXPECT_TRUE(lib.starts.empty());
    EXPECT_EQ(engine->signal(), "updateEngineUpdateCompleted");
    EXPECT_EQ(engine->override_(), "resumeUpdate");
    EXPECT_EQ(logs().back(), "Resuming update of Dev from engine-driven update pause...");

    // A device that can no longer be found stops the run.
    remake();
    engine->setCurrent(target);
    cloudSteps(suspended);
    ASSERT_TRUE(engine->prepareForUpdate());
    engine->handleUpdateSuspension(1, false);
    // The bootloader ID changes between suspension and answer, so the lookup finds no handle when
    // the device should resume.
    target.bootloaderDeviceID = 0x123456;
    engine->setCurrent(target);
    EXPECT_EQ(engine->setStringValue("engineUpdateProcessClientResponse", response, ""), 10);
    EXPECT_TRUE(engine->runCleared());

    // An override other than resuming stops the run at the next step.
    remake();
    engine->setCurrent(device(0x240000));
    cloudSteps(suspended);
    ASSERT_TRUE(engine->prepareForUpdate());
    // The override is read when a step is performed, so the wrong value has no effect until
    // RunUpdateProcess() is called.
    engine->setOverride("restart");
    engine->RunUpdateProcess();
    EXPECT_EQ(logs().back(),
              "A logic error was encountered while updating Dev: We're returning from an "
              "engine-driven update pause, but the enginePostActionOverrride value is "
              "unrecognized. The update will fail...");
    EXPECT_TRUE(engine->runCleared());
}

TEST_F(StepsDeviceTest, UpdateDeviceFirmwareStartsARun) {
    // No device has been chosen and the cloud has no steps path. The request fails with 10 and the
    // client still gets the full stop sequence.
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "updateDeviceFirmware", ""), 10);
    EXPECT_EQ(integrator.actions(), (std::vector<std::string>{"state 3", "engineUpdateProcessStopped",
                                                              "firmwareUpdateFailed"}));
    remake();
    engine->setCurrent(device(0x240000));
    // Now a device is chosen and only the steps path is empty, which alone is enough for 10.
    cloud.stepsPath = "";
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "updateDeviceFirmware", ""), 10);
    remake();
    engine->setCurrent(device(0x240000));
    cloudSteps(oneStep(R"("clientAction":"displayStaticInfoView","HTML":"first","nextStepSignal":"w")"));
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "updateDeviceFirmware", ""), 0);
    // The start is announced before the first page: state 1, then the started push, then the
    // step's own push.
    EXPECT_EQ(integrator.actions(),
              (std::vector<std::string>{"state 1", "engineUpdateProcessStarted",
                                        "engineUpdateProcessClientStep_displayStaticInfoView first"}));
}

// The bracket counts its begins per thread. The second begin on the same thread succeeds, and
// another thread gets 2 until as many ends have come from the thread that holds it.
TEST_F(StepsDeviceTest, RetrievalBracketBelongsToItsThread) {
    auto onOtherThread = [&](const char* param) {
        int32_t status = -1;
        // Each call runs on a new thread that is joined at once, so the status is complete when
        // read and the calls keep their order.
        std::thread([&] { status = engine->setStringValue("stepsSystemState", param, ""); }).join();
        return status;
    };
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "deviceListData_beginRetrieval", ""), 0);
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "deviceListData_beginRetrieval", ""), 0);
    EXPECT_EQ(onOtherThread("deviceListData_beginRetrieval"), 2);
    EXPECT_EQ(onOtherThread("deviceListData_endRetrieval"), 0);  // holds nothing: no effect
    // Still 2, which shows that the other thread's end released nothing although it answered 0.
    EXPECT_EQ(onOtherThread("deviceListData_beginRetrieval"), 2);
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "deviceListData_endRetrieval", ""), 0);
    // One of the two begins is still open, so the bracket is not free yet.
    EXPECT_EQ(onOtherThread("deviceListData_beginRetrieval"), 2);
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "deviceListData_endRetrieval", ""), 0);
    // One end more than there were begins: it answers 0 and must not upset the count for the next
    // holder.
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "deviceListData_endRetrieval", ""), 0);
    int32_t begin = -1;
    int32_t end = -1;
    // Begin and end run on one thread here. With onOtherThread() they would be two threads, and
    // the end would not belong to the holder.
    std::thread([&] {
        begin = engine->setStringValue("stepsSystemState", "deviceListData_beginRetrieval", "");
        end = engine->setStringValue("stepsSystemState", "deviceListData_endRetrieval", "");
    }).join();
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(end, 0);
}

// An unknown name is answered differently by kind: bool and float values give 9, a string in
// "stepsSystemState" gives 0, and a string for an unknown group gives 9. None of them pushes
// anything or changes the state.
TEST_F(StepsDeviceTest, OtherSetters) {
    EXPECT_EQ(engine->setBoolValue("stepsSystemState", "anything", true), 9);
    EXPECT_EQ(engine->setFloatValue("stepsSystemState", "anything", 1.0f), 9);
    EXPECT_EQ(engine->setStringValue("stepsSystemState", "anything", ""), 0);
    EXPECT_EQ(engine->setStringValue("otherGroup", "anything", ""), 9);
    EXPECT_TRUE(integrator.actions().empty());
}

}  // namespace
