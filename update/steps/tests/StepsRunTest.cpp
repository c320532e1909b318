/*
 * Checks how a steps file is read and how the run it describes behaves, from preparation through
 * steps, signals and the final reports. A JSON text is written to a temporary folder, the fake
 * cloud hands out its path, and the engine parses it into a step table and a process list before
 * performing steps. What the engine sends out lands in the journal of the shared integrator, and
 * the tests compare that journal and the engine's remaining state. Preparation has to succeed
 * before a run starts, and the journal is cleared between phases so that expectations cover one
 * phase. Table-driven tests mostly build a new engine per row, because the fakes and their journal
 * live for the whole test.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeDeviceLib.h"
#include "FakeStepsCloud.h"
#include "JournalIntegrator.h"
#include "RunEngine.h"
#include "StepsUpdateEngine.h"
#include "TempFolder.h"
#include "ZqVariant.h"

using zqtest::FakeDeviceLib;
using zqtest::FakeStepsCloud;
using zqtest::JournalIntegrator;

namespace {

using zqtest::accessoryOf;
using zqtest::device;
using zqtest::oneStep;
using zqtest::RunEngine;
using zqtest::str;

// Wires one engine to the three fakes and the temporary folder. The engine receives plain
// addresses of the fakes, so they have to outlive it.
class StepsRunTest : public ::testing::Test {
protected:
    // Runs in the constructor body, after all members exist, because res() reads the folder and
    // the engine is handed pointers to the fakes.
    StepsRunTest() { engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res()); }
    ZqString res() { return ZqString(folder.path().c_str()); }
    // Writes the steps text as the cloud's steps file of the selected release.
    void cloudSteps(const std::string& json) {
        // The file is written below the same folder that serves as the engine's resource folder,
        // but in a cloud subfolder. Calling this again replaces the steps text that the next
        // preparation reads.
        cloud.stepsPath = ZqString(folder.write("cloud/steps.json", json).c_str());
    }
    // Hands back the engine's verdict instead of asserting, and leaves the journal alone, so a
    // test can still check what preparing reported, such as "state 1".
    bool prepare(const std::string& json) {
        cloudSteps(json);
        return engine->prepareForUpdate();
    }
    // Prepares and performs the first step, then forgets what preparing reported.
    void start(const std::string& json) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with an
        // engine that has not run. The trace text of the caller's row then helps to tell which
        // input was at fault.
        ASSERT_TRUE(prepare(json));
        integrator.clearJournal();
        engine->RunUpdateProcess();
    }
    // Gives the log texts without the "log " prefix they carry in the full journal.
    std::vector<std::string> logs() { return integrator.reports(); }

    // Members are destroyed in reverse order of declaration, so the engine goes first, while the
    // integrator and the other fakes it points to are still alive. Moving the engine above them
    // would break that.
    zqtest::TempFolder folder;
    JournalIntegrator integrator;
    FakeStepsCloud cloud;
    FakeDeviceLib lib;
    std::unique_ptr<RunEngine> engine;
};

// ---- Steps file ------------------------------------------------------------------------------

std::string describe(const UpdateStep& step) {
    // Flattens a step into one line so that a whole conversion can be compared at once. The eight
    // text members are separated by bars, list entries end in a comma, and the last two letters
    // are capital when the user-defined and auto-defined flags are true. An empty object named k
    // therefore reads "k", eight bars, "status:|ids:|swaps:|UA".
    std::string text = str(step.name) + "|" + str(step.clientAction) + "|" + str(step.HTML) + "|" +
                       str(step.CSS) + "|" + str(step.nextStepSignal) + "|" +
                       str(step.enginePostAction) + "|" + str(step.suspensionPostAction) + "|" +
                       str(step.suspensionRewindToStep) + "|status:";
    for (const ZqString& line : step.stepStatusData) {
        text += str(line) + ",";
    }
    text += "|ids:";
    for (uint32_t id : step.performIfDeviceIDMatches) {
        text += std::to_string(id) + ",";
    }
    text += "|swaps:";
    // The keys come out in text order, not number order, which is why the expected line puts
    // 0x240000 before 1 and 1 before 2359296.
    for (const auto& [key, value] : step.targetDeviceIDSwaps) {
        text += key + "=" + std::to_string(value) + ",";
    }
    text += std::string("|") + (step.performIfDeviceIDStateUserDefined ? "U" : "u") +
            (step.performIfDeviceIDStateAutoDefined ? "A" : "a");
    return text;
}

// Conversion is lenient: a member of the wrong type gives a default or a converted value, not a
// failure. Scalars become text, so 1.5 reads "1.500000", while null and arrays become empty. In an
// ID list the decimal string "2359297" converts, but 1.5 and "0x240000" both become 0. The two
// state flags start out true and are cleared by a JSON false, not by 0 or by the string "false".
TEST(StepsFileTest, StepMembersConvert) {
    struct Row {
        const char* object;
        const char* expected;
    };
    const Row rows[] = {
        {R"({})", "k||||||||status:|ids:|swaps:|UA"},
        {R"({"clientAction":"none","HTML":null,"CSS":"c","nextStepSignal":5,
             "enginePostAction":true,"suspensionPostAction":1.5,"suspensionRewindToStep":[1]})",
         "k|none||c|5|true|1.500000||status:|ids:|swaps:|UA"},
        {R"({"performIfDeviceIDMatches":[2359296,"2359297",1.5,"0x240000"]})",
         "k||||||||status:|ids:2359296,2359297,0,0,|swaps:|UA"},
        {R"({"performIfDeviceIDMatches":2359296})", "k||||||||status:|ids:|swaps:|UA"},
        {R"({"performIfDeviceIDStateAutoDefined":0,"performIfDeviceIDStateUserDefined":"false"})",
         "k||||||||status:|ids:|swaps:|UA"},
        {R"({"performIfDeviceIDStateAutoDefined":false,"performIfDeviceIDStateUserDefined":false})",
         "k||||||||status:|ids:|swaps:|ua"},
        {R"({"stepStatusData":"one line"})", "k||||||||status:|ids:|swaps:|UA"},
        {R"({"stepStatusData":["a",2,true,null]})", "k||||||||status:a,2,true,,|ids:|swaps:|UA"},
        {R"({"targetDeviceIDSwaps":{"2359296":2359297,"0x240000":5,"1":"x"}})",
         "k||||||||status:|ids:|swaps:0x240000=5,1=0,2359296=2359297,|UA"},
        {R"({"targetDeviceIDSwaps":[1,2]})", "k||||||||status:|ids:|swaps:|UA"},
    };
    for (const Row& row : rows) {
        ZqVariant object;
        ZqBuffer text;
        text.append(row.object, std::strlen(row.object));
        // The row's text must parse as JSON, since the conversion under test starts from a parsed
        // variant; a failure here points at the row and ends the test.
        ASSERT_TRUE(ZqVariant::fromJSON(text, object)) << row.object;
        EXPECT_EQ(describe(StepsUpdateEngine::updateStepFromVariant(ZqVariant("k"), object)),
                  row.expected)
            << row.object;
    }
}

// The step table is sorted by name, while the process list keeps the order of the file.
// Preparation accepts list entries that have no step in the table, such as "5" and the empty name
// made from null; a step that can't be found is a matter for the run. State 1 is what a device
// that is not an accessory reports here, in contrast to state 2 for an accessory.
TEST_F(StepsRunTest, StepTableFollowsKeyOrderAndNamesBecomeText) {
    ASSERT_TRUE(prepare(R"({"updateData":{"b":{},"c":{},"a":{}},
                            "updateProcess":[5,true,"b",1.5,null,"Ä"]})"));
    EXPECT_EQ(engine->stepNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(engine->process(),
              (std::vector<std::string>{"5", "true", "b", "1.500000", "", "Ä"}));
    EXPECT_TRUE(engine->active());
    EXPECT_EQ(integrator.firmwareStates(), (std::vector<int32_t>{1}));
    EXPECT_EQ(cloud.calls(), (std::vector<std::string>{"getFirmwareStepsDataPath 0"}));
}

// Goes through the ways preparation can refuse a file. The outcome has the same shape in each row:
// state 3, the stopped signal, then either the file's own failure page or the plain
// firmwareUpdateFailed push, with one log text naming the cause.
TEST_F(StepsRunTest, PreparationFailures) {
    // A step named updateFailed supplies the page shown on failure. It can be shown once the table
    // holding it has been read, so rows whose updateData could not be read expect the plain push
    // instead.
    const std::string failedPage = R"("updateFailed":{"clientAction":"displayStaticInfoView",
                                       "HTML":"<p>failed</p>"})";
    const std::string prefix = "StepsUpdateEngine::prepareForUpdate(): ";
    struct Row {
        const char* what;
        std::function<void()> setUp;
        std::string message;  // empty: nothing logged
        // True when the updateFailed step was already in the table at the moment of failure, in
        // which case its page replaces firmwareUpdateFailed.
        bool pageShown;
    };
    const Row rows[] = {
        {"no file", [&] { cloud.stepsPath = ZqString(folder.file("missing.json").c_str()); },
         prefix + "the updateProcess file is not present. Update will not proceed", false},
        {"no path", [&] { cloud.stepsPath = ZqString(); },
         prefix + "the updateProcess file is not present. Update will not proceed", false},
        {"over the cap",
         [&] {
             // The HTML value alone is as long as the cap, so the JSON around it pushes the file
             // over the limit.
             cloudSteps(oneStep(R"("HTML":")" +
                                std::string(StepsUpdateEngine::kMaxStepsFileSize, 'x') + "\""));
         },
         prefix + "failed to get contents of updateProcess file. Update will not proceed.",
         false},
        {"not JSON, after a table with a failure page",
         [&] {
             // The same engine first prepares a good file with a failure page and then reads a
             // broken one. The row expects no page, which shows that the table of the earlier
             // preparation is not used for the later failure.
             ASSERT_TRUE(prepare(R"({"updateData":{)" + failedPage + R"(},"updateProcess":[]})"));
             cloudSteps("{\"updateData\":");
         },
         prefix + "failed to read JSON data from updateProcess file. Update will not proceed.",
         false},
        {"updateData missing", [&] { cloudSteps(R"({"updateProcess":["s"]})"); },
         prefix + "updateData was not of expected type kVarDictionary. Update will not proceed.",
         false},
        {"a step not an object",
         [&] { cloudSteps(R"({"updateData":{)" + failedPage + R"(,"zz":5},"updateProcess":[]})"); },
         prefix +
             "updateData step was not of expected type kVarDictionary. Update will not proceed.",
         true},
        {"updateProcess not an array",
         [&] { cloudSteps(R"({"updateData":{)" + failedPage + R"(},"updateProcess":"s"})"); },
         prefix + "updateProcess was not of expected type kVarArray. Update will not proceed.",
         true},
        {"USB target without its list",
         [&] {
             // A USB target takes its list from updateProcessUSB and does not fall back to
             // updateProcess, so an ordinary one-step file is refused.
             engine->setUsbTarget(true);
             cloudSteps(oneStep(""));
         },
         prefix + "updateProcess was not of expected type kVarArray. Update will not proceed.",
         false},
        {"accessory without accessoryProcesses",
         [&] {
             // The second argument is the accessory's ID: 0x190103 is 1638659 in decimal, the
             // number used as accessoryID in the JSON of the later rows.
             engine->setCurrent(accessoryOf(0x210008, 0x190103));
             cloudSteps(oneStep(""));
         },
         prefix + "accessoryProcesses was not of expected type kVarArray. Update will not "
                  "proceed.",
         false},
        {"accessory entry not an object",
         [&] {
             engine->setCurrent(accessoryOf(0x210008, 0x190103));
             cloudSteps(R"({"updateData":{},"accessoryProcesses":[5]})");
         },
         prefix + "found element in accessoryProcesses that was not of expected type "
                  "kVarDictionary. Update will not proceed.",
         false},
        {"accessory list not an array",
         [&] {
             engine->setCurrent(accessoryOf(0x210008, 0x190103));
             cloudSteps(R"({"updateData":{},"accessoryProcesses":[
                              {"accessoryID":1638659,"updateProcess":{}}]})");
         },
         prefix + "while processing accessoryProcesses, found an updateProcess that was not of "
                  "type kVarArray. Update will not proceed.",
         false},
        {"no entry for the accessory",
         [&] {
             engine->setCurrent(accessoryOf(0x210008, 0x190103));
             // The first entry belongs to another accessory and the second matches but has an
             // empty list. Neither contributes a step, and an empty joined list counts as having
             // no process.
             cloudSteps(R"({"updateData":{},"accessoryProcesses":[
                              {"accessoryID":1,"updateProcess":["s"]},
                              {"accessoryID":1638659,"updateProcess":[]}]})");
         },
         prefix + "failed to get update process for accessory device from JSON data. Update will "
                  "not proceed.",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res());
        row.setUp();
        // Cleared after the set-up, because replacing the engine, and in one row a first
        // successful preparation, may already have reported something. What remains comes from the
        // call below.
        integrator.clearJournal();
        EXPECT_FALSE(engine->prepareForUpdate());
        const std::vector<std::string> actions = integrator.actions();
        EXPECT_EQ(actions.front(), "state 3");
        EXPECT_EQ(actions.at(1), "engineUpdateProcessStopped");
        // The page is pushed as its HTML, a bar and its CSS. The failure step has no CSS, so the
        // value ends in the bare bar.
        EXPECT_EQ(actions.at(2), row.pageShown
                                     ? "engineUpdateProcessClientStep_displayStaticInfoView "
                                       "<p>failed</p>|"
                                     : "firmwareUpdateFailed");
        EXPECT_EQ(actions.size(), 3u);
        EXPECT_EQ(logs(), (std::vector<std::string>{row.message}));
        EXPECT_TRUE(engine->runCleared());
    }
}

// Matching entries are appended in file order, and an accessoryID given as a string matches as
// well as a number. The entry for 1638666 has a list of the wrong type, yet preparation succeeds
// because that accessory is not the current one. The general updateProcess with "x" is left
// unused, and the cloud is asked with the host's ID, written in hex.
TEST_F(StepsRunTest, AccessoryListsJoinEveryEntryOfTheAccessory) {
    engine->setCurrent(accessoryOf(0x210008, 0x190103));
    ASSERT_TRUE(prepare(R"({"updateData":{"a":{}},"updateProcess":["x"],"accessoryProcesses":[
        {"accessoryID":1638659,"updateProcess":["a","b"]},
        {"accessoryID":1638666,"updateProcess":5},
        {"accessoryID":"1638659","updateProcess":["c"]}]})"));
    EXPECT_EQ(engine->accessoryProcess(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(engine->process().empty());
    EXPECT_EQ(integrator.firmwareStates(), (std::vector<int32_t>{2}));
    EXPECT_EQ(cloud.calls(), (std::vector<std::string>{"getFirmwareStepsDataPath 210008"}));
}

// With both lists present the USB list replaces the general one; they are not joined.
TEST_F(StepsRunTest, UsbTargetReadsItsOwnList) {
    engine->setUsbTarget(true);
    ASSERT_TRUE(prepare(R"({"updateData":{},"updateProcess":["a"],"updateProcessUSB":["u"]})"));
    EXPECT_EQ(engine->process(), (std::vector<std::string>{"u"}));
}

// ---- The run ---------------------------------------------------------------------------------

TEST_F(StepsRunTest, OneStepThatCompletesTheProcess) {
    ASSERT_TRUE(prepare(oneStep(R"("clientAction":"displayStaticInfoView","HTML":"h",
                                    "CSS":"c","nextStepSignal":"none")")));
    engine->RunUpdateProcess();
    // Compares the full journal, log texts included, to pin how they interleave with the pushes.
    // State 1 comes from the preparation, whose reports are kept here. At the end state 0 is
    // reported before the stopped and completed signals, so a client that reacts to those sees the
    // final state already set. The double spaces in the texts belong to the expected strings.
    EXPECT_EQ(integrator.journal(),
              (std::vector<std::string>{
                  "state 1",
                  "log RunUpdateProcess for  is starting. Signaling client that the update "
                  "process has begun...",
                  "engineUpdateProcessStarted",
                  "log Performing Step s for ",
                  "log Signaling client to display HTML data in StaticInfoView...",
                  "engineUpdateProcessClientStep_displayStaticInfoView h|c",
                  "log The  update process has completed.",
                  "state 0",
                  "log Signaling client that the update process has stopped.",
                  "engineUpdateProcessStopped",
                  "engineUpdateProcessCompleted",
              }));
    EXPECT_TRUE(engine->runCleared());
}

// A run ends when its list is used up and nothing is awaited. If the last performed step waits for
// a signal, the end is postponed to the next RunUpdateProcess call.
TEST_F(StepsRunTest, RunEndsAsItsLastStepSays) {
    struct Row {
        const char* what;
        std::string file;
        bool callAgain;                    // the awaited signal arrives
        std::vector<std::string> actions;  // after the first call (and the second)
    };
    // The text stops right after "updateProcess": so that each row can append its own list and the
    // closing brace. Step a passes straight on, b and p wait for a signal, and k is skipped
    // because of its false flag. Since a skipped step's signal is not awaited, the list a, k
    // completes in the first call despite the "wait". After p the end also announces the device's
    // arrival, between state 0 and the stopped signal.
    const std::string two = R"({"updateData":{"a":{"nextStepSignal":"auto"},
                                "b":{"nextStepSignal":"updateEngineUpdateCompleted"},
                                "p":{"nextStepSignal":"deviceArrivalPostPowerCycle"},
                                "k":{"performIfDeviceIDStateAutoDefined":false,
                                     "nextStepSignal":"wait"}},"updateProcess":)";
    const Row rows[] = {
        {"last step awaits a signal", two + R"(["a","b"]})", false,
         {"engineUpdateProcessStarted"}},
        {"the signal arrives", two + R"(["a","b"]})", true,
         {"engineUpdateProcessStarted", "state 0", "engineUpdateProcessStopped",
          "engineUpdateProcessCompleted"}},
        {"skipped last step", two + R"(["a","k"]})", false,
         {"engineUpdateProcessStarted", "state 0", "engineUpdateProcessStopped",
          "engineUpdateProcessCompleted"}},
        {"power cycle awaited at the end", two + R"(["p"]})", true,
         {"engineUpdateProcessStarted", "state 0", "engineUpdateProcessPostUpdateDeviceArrived",
          "engineUpdateProcessStopped", "engineUpdateProcessCompleted"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res());
        start(row.file);
        if (row.callAgain) {
            // The second call finds every step done and performs none.
            const size_t texts = logs().size();
            // Stands for the arrival of the awaited signal, which resumes the run. The count taken
            // before it is the index of the first text this call logs.
            engine->RunUpdateProcess();
            EXPECT_EQ(logs().at(texts), "RunUpdateProcess for  has executed all steps. "
                                        "Signaling client that the update process has stopped...");
        }
        EXPECT_EQ(integrator.actions(), row.actions);
    }
}

// Both calls drop the step position, the lists and the offline image, but they report differently:
// a cancel gives state 0 and the stopped signal, a stop gives state 3 and also
// firmwareUpdateFailed.
TEST_F(StepsRunTest, CancelAndStopClearTheRun) {
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res());
        ASSERT_EQ(engine->doOfflineFirmwareUpdate("", ""), 10);  // no target: stops
        // The refused attempt above does not spoil the engine: once a target is set, the same
        // engine accepts the next offline update.
        engine->setCurrent(device(0x240000));
        cloudSteps(R"({"updateData":{"a":{"nextStepSignal":"auto"},"b":{"nextStepSignal":"w"}},
                        "updateProcess":["a","b","a"]})");
        ASSERT_EQ(engine->doOfflineFirmwareUpdate("/image.bin", ""), 0);
        // Step a passes on at once and b waits for "w", so two of the three entries are done and
        // the index points at the last one. The run is thus interrupted in the middle, with
        // something left to clear.
        ASSERT_EQ(engine->stepIndex(), 2u);
        ASSERT_EQ(engine->offlineImage(), "/image.bin");
        integrator.clearJournal();
        if (cancel) {
            engine->cancelUpdateProcess();
            EXPECT_EQ(integrator.actions(),
                      (std::vector<std::string>{"state 0", "engineUpdateProcessStopped"}));
        } else {
            engine->stopUpdateProcess();
            EXPECT_EQ(integrator.actions(),
                      (std::vector<std::string>{"state 3", "engineUpdateProcessStopped",
                                                "firmwareUpdateFailed"}));
        }
        EXPECT_TRUE(engine->runCleared());
        // Once stopped, the engine stays stopped; its end reports no state then.
        EXPECT_TRUE(engine->isStopped());
        integrator.clearJournal();
        // Destroying the engine can itself report to the integrator, so the journal is emptied
        // first and must stay empty afterwards.
        engine.reset();
        EXPECT_TRUE(integrator.actions().empty());
    }
}

// An ordinary step with the action "none" shows nothing, but a failure page is pushed whatever its
// action. As that action maps to no parameter name, the push carries an empty one and can be
// recognised by its group. It still takes the place of firmwareUpdateFailed.
TEST_F(StepsRunTest, AFailurePageWithoutADisplayActionGoesUnderAnEmptyParameter) {
    start(R"({"updateData":{"s":{"nextStepSignal":"wait"},
              "updateFailed":{"clientAction":"none","HTML":"h","CSS":""}},"updateProcess":["s"]})");
    engine->stopUpdateProcess();
    const auto pages = integrator.pushesOf("");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].group, "engineUpdateProcessClientStep");
    EXPECT_EQ(pages[0].value, "h|");  // the page and its style sheet, even an empty one
    EXPECT_TRUE(integrator.pushesOf("firmwareUpdateFailed").empty());
}

// Ties each action in a steps file to the parameter the client receives. The two spellings differ
// on purpose of the match: "Dismissible" in the file becomes "Dismissable" in the parameter, and
// displayYesNoView becomes displayInfoViewYesNo. The EULA page takes the cloud's text and falls
// back to the step's HTML when that is empty, without a style sheet in either case. An action that
// is not recognised shows nothing, and the run goes on.
TEST_F(StepsRunTest, ClientActionsShowTheirPages) {
    struct Row {
        const char* action;
        const char* eula;
        std::string push;  // the page's parameter and list; empty: nothing shown
        // Null for actions that show nothing, since they log no text of their own.
        const char* logText;
    };
    const std::string p = "engineUpdateProcessClientStep_";
    const Row rows[] = {
        {"reportUpdateEngineProgress", "E", p + "displayEngineProgress one|two",
         "Signaling client to enter update progress mode..."},
        {"displayEula", "E", p + "displayEula E", "Signaling client to enter EULA mode..."},
        {"displayEula", "", p + "displayEula h", "Signaling client to enter EULA mode..."},
        {"displayTransmissionAgreement", "E", p + "displayTransmissionAgreement h|c",
         "Signaling client to enter Update Transmission Agreement Mode..."},
        {"displayStaticInfoView", "E", p + "displayStaticInfoView h|c",
         "Signaling client to display HTML data in StaticInfoView..."},
        {"displayStaticInfoViewDismissibleOK", "E", p + "displayStaticInfoViewDismissableOK h|c",
         "Signaling client to display HTML data in StaticInfoViewDismissableOK..."},
        {"displayStaticInfoViewDismissibleCancel", "E",
         p + "displayStaticInfoViewDismissableCancel h|c",
         "Signaling client to display HTML data in StaticInfoViewDismissableCancel..."},
        {"displayStaticInfoViewDismissibleCancelProceed", "E",
         p + "displayStaticInfoViewDismissableCancelProceed h|c",
         "Signaling client to display HTML data in StaticInfoViewDismissableCancelProceed..."},
        {"displayYesNoView", "E", p + "displayInfoViewYesNo h|c",
         "Signaling client to display HTML data in InfoViewYesNo..."},
        {"displayStaticInfoViewDismissibleOKResponsive", "E",
         p + "displayStaticInfoViewDismissableOKResponsive h|c",
         "Signaling client to display HTML data in StaticInfoViewDismissableOKResponsive..."},
        {"displayStaticInfoViewDismissibleOKResponsiveEndStepsUpdater", "E",
         p + "displayStaticInfoViewDismissableOKEndStepsProcess h|c",
         "Signaling client to display HTML data in StaticInfoViewDismissableOKResponsive, where "
         "OK button will instruct engine to end Steps Updater process."},
        {"none", "E", "", nullptr},
        {"displayStaticInfoViewDismissibleResume", "E", "", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " eula '" + row.eula + "'");
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res());
        cloud.eula = row.eula;
        // The step waits for a signal that is not recognised, so the run stays open and no closing
        // reports mix with the page push.
        start(oneStep(std::string(R"("clientAction":")") + row.action +
                      R"(","HTML":"h","CSS":"c","stepStatusData":["one","two"],
                         "nextStepSignal":"wait")"));
        std::vector<std::string> expected{"engineUpdateProcessStarted"};
        if (!row.push.empty()) {
            expected.push_back(row.push);
        }
        EXPECT_EQ(integrator.actions(), expected);
        const std::vector<std::string> texts = logs();
        // Two texts come from the start of the run and from performing the step; an action that
        // shows a page adds a third, which is the last.
        ASSERT_EQ(texts.size(), row.logText ? 3u : 2u);
        if (row.logText) {
            EXPECT_EQ(texts.back(), row.logText);
        }
        // The parameter name is the part of the expected push before its first space, so the
        // lookup function is checked against the same row as the run.
        EXPECT_EQ(str(StepsUpdateEngine::clientStepParamForAction(row.action)),
                  row.push.empty() ? "" : row.push.substr(0, row.push.find(' ')));
        EXPECT_EQ(engine->signal(), "wait");  // an unknown signal leaves the run waiting
    }
}

// With an empty ID list the flag for the device's state decides, and a device that still needs
// identification passes even with both flags false. With a filled list the device's ID must be in
// it, and a user-defined device is skipped even when its ID is listed and both flags are true. The
// ID 0x240000 is 2359296 in decimal, so 2359297 is a near miss.
TEST_F(StepsRunTest, ConditionsSkipSteps) {
    constexpr uint32_t kOwn = 0x240000;
    struct Row {
        const char* matches;
        uint32_t state;
        bool userDefined;
        bool autoDefined;
        bool performed;
    };
    const Row rows[] = {
        {"[]", kAutoDefined, true, true, true},
        {"[]", kAutoDefined, true, false, false},
        {"[]", kUserDefined, false, true, false},
        {"[]", kUserDefined, true, false, true},
        {"[]", kUserIdentificationNeeded, false, false, true},
        {"[2359296]", kAutoDefined, true, true, true},
        {"[1,2359296]", kUserIdentificationNeeded, false, false, true},
        {"[2359297]", kAutoDefined, true, true, false},
        {"[2359297]", kUserIdentificationNeeded, true, true, false},
        {"[2359296]", kUserDefined, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.matches) + " state " + std::to_string(row.state));
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res());
        engine->setCurrent(device(kOwn, row.state));
        start(oneStep(std::string(R"("clientAction":"displayStaticInfoView","HTML":"h",
                                     "nextStepSignal":"wait","performIfDeviceIDMatches":)") +
                      row.matches + R"(,"performIfDeviceIDStateUserDefined":)" +
                      (row.userDefined ? "true" : "false") +
                      R"(,"performIfDeviceIDStateAutoDefined":)" +
                      (row.autoDefined ? "true" : "false")));
        EXPECT_EQ(integrator.pushesOf("engineUpdateProcessClientStep_displayStaticInfoView").size(),
                  row.performed ? 1u : 0u);
        // Skipping the sole step uses up the list and completes the run, while a performed step
        // leaves it waiting. The completion push is therefore the counterpart of the page push.
        EXPECT_EQ(integrator.pushesOf("engineUpdateProcessCompleted").size(),
                  row.performed ? 0u : 1u);
    }
}

// The swap looks up the current device's ID among the step's entries and puts the new ID into the
// current device. One engine serves all rows, so the failing rows come first; after the successful
// one the current device no longer has the ID they expect.
TEST_F(StepsRunTest, TargetSwapChangesOnlyTheCurrentDevice) {
    ZqVariant info(kVarDictionary);
    info["DeviceMidiId"] = ZqVariant(uint32_t{0x240000});
    info["DeviceOfficialName"] = ZqVariant("Qor");
    lib.setDevice(4, info);
    engine->addDeviceLibDevices();
    // Selects by position in the engine's device list, where the sole device is at 0, and not by
    // the number 4 under which the library holds it.
    ASSERT_EQ(engine->setIntegerValue("stepsSystemState", "currentDeviceIndex", 0), 0);
    struct Row {
        const char* swaps;
        const char* stopText;  // null: swapped
    };
    // Keys are compared as decimal text. "0x240000" names the same number as 2359296 but does not
    // match it, so the second row fails although it has entries.
    const Row rows[] = {
        {"{}", "Script Error: The Step s contains no targetDeviceIDSwaps entries. The update will "
               "fail..."},
        {R"({"0x240000":2359297,"1":2})",
         "Script Error: The Step s contains targetDeviceIDSwaps entries, but not one for device "
         "2359296. The update will fail..."},
        {R"({"2359296":2359297})", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.swaps);
        start(oneStep(std::string(R"("enginePostAction":"performTargetDeviceIDSwap",
                                     "nextStepSignal":"wait","targetDeviceIDSwaps":)") +
                      row.swaps));
        if (row.stopText) {
            EXPECT_EQ(logs().back(), row.stopText);
            EXPECT_EQ(integrator.actions().back(), "firmwareUpdateFailed");
            EXPECT_TRUE(engine->runCleared());
            // Stopping clears the run but keeps the selected device with its old ID, which lets
            // the next row start from the same device.
            EXPECT_EQ(engine->current().deviceID, 0x240000u);
        } else {
            EXPECT_EQ(engine->current().deviceID, 0x240001u);
            // The list entry keeps the old ID: the current device is held apart from the list, and
            // the swap does not write back.
            EXPECT_EQ(engine->list().at(0).deviceID, 0x240000u);
            EXPECT_EQ(engine->signal(), "wait");
        }
    }
}

// The action is passed over when no device is selected: the library gets no start request, the run
// does not fail, and it still waits for its signal.
TEST_F(StepsRunTest, StartWithoutASelectedDeviceDoesNothing) {
    start(oneStep(R"("enginePostAction":"startUpdateEngine","nextStepSignal":"wait")"));
    EXPECT_TRUE(lib.updateStarts().empty());
    EXPECT_EQ(engine->signal(), "wait");
    EXPECT_EQ(integrator.actions(), (std::vector<std::string>{"engineUpdateProcessStarted"}));
}

// These files pass preparation, as start() asserts, and fail once the run looks at them. An empty
// list or an empty table is refused before a step is performed. In the last row step a is
// performed first, then "A" is not found, because step names are case-sensitive.
TEST_F(StepsRunTest, BrokenListsStopTheRun) {
    struct Row {
        const char* file;
        std::string text;
    };
    const Row rows[] = {
        {R"({"updateData":{"a":{}},"updateProcess":[]})",
         "RunUpdateProcess for : Associated update steps data is corrupt. Update will fail..."},
        {R"({"updateData":{},"updateProcess":["a"]})",
         "RunUpdateProcess for : Associated update steps data is corrupt. Update will fail..."},
        {R"({"updateData":{"a":{"nextStepSignal":"auto"}},"updateProcess":["a","A"]})",
         "While performing the  update process, a logic error was encountered (could not find "
         "step data for step named A. Update will fail..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        start(row.file);
        EXPECT_EQ(logs().back(), row.text);
        EXPECT_EQ(integrator.actions().back(), "firmwareUpdateFailed");
        EXPECT_TRUE(engine->runCleared());
    }
}

// A run of 100,000 "auto" steps on a thread with a small stack: the steps go round a loop.
TEST_F(StepsRunTest, LongAutoChainRunsOnASmallStack) {
    // With 256 KiB of stack, 100,000 nested calls would have less than 3 bytes each, so a run that
    // recursed per step could not finish.
    constexpr int kSteps = 100000;
    std::string names;
    for (int i = 0; i < kSteps; ++i) {
        names += i ? ",\"a\"" : "\"a\"";
    }
    // The list alone takes 399,999 characters, four per entry without the last comma. The file has
    // to stay within kMaxStepsFileSize, or preparation would refuse it.
    cloudSteps(R"({"updateData":{"a":{"nextStepSignal":"auto"}},"updateProcess":[)" + names +
               "]}");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // expects; the engine travels through the void argument instead.
    auto body = [](void* argument) -> void* {
        auto* self = static_cast<RunEngine*>(argument);
        // A failed preparation is not asserted on this thread. It shows up after the join, when
        // the count of performed steps is 0.
        if (self->prepareForUpdate()) {
            self->RunUpdateProcess();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, engine.get()), 0);
    // Waits for the run to end before the journal is read, so the two threads do not use it at the
    // same time.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    const std::vector<std::string> texts = logs();
    // Counting the texts proves that no entry was lost or repeated, while the single started and
    // completed pushes show that it was one run.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Performing Step a for "), kSteps);
    EXPECT_EQ(integrator.pushesOf("engineUpdateProcessStarted").size(), 1u);
    EXPECT_EQ(integrator.pushesOf("engineUpdateProcessCompleted").size(), 1u);
    EXPECT_TRUE(engine->runCleared());
}

// ---- Offline update --------------------------------------------------------------------------

TEST_F(StepsRunTest, OfflineUpdateFindsItsStepsFile) {
    const std::string run = oneStep(R"("clientAction":"displayStaticInfoView","HTML":"first",
                                        "nextStepSignal":"wait")");
    struct Row {
        const char* what;
        DeviceEntity target;
        std::string stepsPath;     // given to the update
        std::string resourceFile;  // written into the resource folder
        bool cloudFile;            // the cloud has the release's steps file
        std::string cloudCall;     // empty: the cloud is not asked
        int32_t status;
    };
    const Row rows[] = {
        {"no target", DeviceEntity(), "", "", true, "", 10},
        {"a steps path given", device(0x250004), folder.write("given.json", run), "", true, "",
         0},
        {"resource file by product", device(0x250004), "", "PelmoSteps.json", false, "", 0},
        {"resource file by host", accessoryOf(0x210008, 0x190103), "", "ZudGOSteps.json", false,
         "", 0},
        {"no row: the cloud's file", device(0x240000), "", "", true,
         "getFirmwareStepsDataPath 0", 0},
        {"no row, no cloud file", device(0x240000), "", "", false, "getFirmwareStepsDataPath 0",
         10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Empties the folder so that a resource file written for an earlier row cannot be found by
        // a later one. It also removes given.json, which was written while the table was being
        // built.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        engine = std::make_unique<RunEngine>(&integrator, &cloud, &lib, res());
        engine->setCurrent(row.target);
        // An accessory reads accessoryProcesses instead of updateProcess, so the shared one-step
        // text would be refused. The ID 1638659 is 0x190103, the accessory set in the row.
        if (row.target.isAccessory()) {
            // An accessory's own list.
            folder.write(row.resourceFile,
                         R"({"updateData":{"s":{"clientAction":"displayStaticInfoView",
                             "HTML":"first","nextStepSignal":"wait"}},
                             "accessoryProcesses":[{"accessoryID":1638659,"updateProcess":["s"]}]})");
        } else if (!row.resourceFile.empty()) {
            folder.write(row.resourceFile, run);
        }
        if (row.cloudFile) {
            cloudSteps(run);
        } else {
            cloud.stepsPath = ZqString();
        }
        // Puts back the given file that the wipe above removed, under the same name, so the path
        // stored in the row is valid again.
        if (!row.stepsPath.empty() && !std::filesystem::exists(row.stepsPath)) {
            folder.write("given.json", run);
        }
        cloud.clearCalls();
        // Cleared per row, after the old engine is gone, so that the checks below and the one
        // after the loop see a single update.
        integrator.clearJournal();
        EXPECT_EQ(engine->doOfflineFirmwareUpdate("/img.bin", ZqString(row.stepsPath.c_str())),
                  row.status);
        EXPECT_EQ(cloud.calls(), row.cloudCall.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{row.cloudCall});
        if (row.status == 0) {
            EXPECT_EQ(integrator.pushesOf("engineUpdateProcessClientStep_displayStaticInfoView")
                          .at(0)
                          .value,
                      "first");
            // The image path is kept while the run waits; a failed update clears it along with the
            // rest of the run.
            EXPECT_EQ(engine->offlineImage(), "/img.bin");
            EXPECT_EQ(engine->signal(), "wait");
        } else {
            EXPECT_EQ(integrator.actions().back(), "firmwareUpdateFailed");
            EXPECT_TRUE(engine->runCleared());
        }
    }
    // The journal still holds the last row, where neither a resource file nor a cloud file exists,
    // so its first text must be the one about the absent file.
    EXPECT_EQ(logs().front(),
              "StepsUpdateEngine::prepareForUpdate(): the updateProcess file is not present. "
              "Update will not proceed");
}

// The target is checked before the steps path is used: although a path is given, the sole text
// logged is about the target, and no complaint about the file appears.
TEST_F(StepsRunTest, OfflineUpdateWithoutTargetSaysSo) {
    EXPECT_EQ(engine->doOfflineFirmwareUpdate("/img.bin", "/steps.json"), 10);
    EXPECT_EQ(logs(), (std::vector<std::string>{"StepsUpdateEngine::doOfflineFirmwareUpdate: "
                                                "Logic Error: there is no target productID."}));
    EXPECT_EQ(integrator.actions(), (std::vector<std::string>{"state 3", "engineUpdateProcessStopped",
                                                              "firmwareUpdateFailed"}));
}

}  // namespace
