#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "Alert.h"
#include "Application.h"
#include "Button.h"
#include "EventInjector.h"
#include "EventLoop.h"
#include "Kit.h"
#include "KitFixture.h"
#include "MainQueue.h"
#include "Menu.h"
#include "Panel.h"
#include "TempFolder.h"
#include "Timer.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

std::shared_ptr<Alert> unsavedChangesAlert() {
    auto alert = make<Alert>();
    alert->setMessageText("Unsaved Changes");
    alert->setInformativeText("The active preset has unsaved changes, and this paste operation will discard those "
                              "changes. Would you like to continue?");
    alert->setShowsSuppressionButton(true);
    alert->suppressionButton()->setTitle("Stop warning of unsaved changes");
    alert->addButton("Continue");
    alert->addButton("Cancel");
    return alert;
}

class ModalTest : public KitFixture {};

TEST_F(ModalTest, alertsReachThePresenterInOrderAndReportTheBox) {
    auto& expectation = expectAlert("Unsaved Changes").tickSuppression().answer(1001);
    auto alert = unsavedChangesAlert();
    EXPECT_EQ(alert->runModal(), 1001);
    EXPECT_EQ(alert->suppressionButton()->state(), 1);
    const AlertSpec& shown = expectation.shown();
    EXPECT_EQ(shown.informativeText.substr(0, 23), "The active preset has u");
    EXPECT_TRUE(shown.showsSuppressionButton);
    EXPECT_EQ(shown.suppressionTitle, "Stop warning of unsaved changes");
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Continue", "Cancel"}));

    expectAlert("Unsaved Changes").pressReturn();
    expectAlert("Unsaved Changes").pressEscape();
    EXPECT_EQ(unsavedChangesAlert()->runModal(), 1000);
    EXPECT_EQ(unsavedChangesAlert()->runModal(), 1001);

    auto bare = make<Alert>();
    bare->setMessageText("Tone Rename Failure");
    auto& plain = expectAlert("Tone Rename Failure").pressReturn();
    EXPECT_EQ(bare->runModal(), 1000);
    EXPECT_EQ(plain.shown().buttons, (std::vector<std::string>{"OK"}));
}

// Escape gives the refusing answer: "Cancel", else "No", else a notice's one button; closing
// unanswered gives the same, so a question of No and Yes never ends as Yes on its own.
TEST_F(ModalTest, escapeRefusesByCancelThenNo) {
    struct Case {
        std::vector<std::string> buttons;
        long escape;
        long unanswered;
    };
    const Case cases[] = {
        {{"No", "Yes"}, 1000, 1000},
        {{"Start Update", "No", "More Info"}, 1001, 1001},
        {{"Yes", "No", "Cancel"}, 1002, 1002},
        {{"OK"}, 1000, 1000},
        {{"Restore Presets", "Delete Backup"}, 0, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons.front());
        AlertSpec spec;
        spec.buttons = c.buttons;
        EXPECT_EQ(spec.responseForEscape(), c.escape);
        EXPECT_EQ(spec.cancelResponse(), c.unanswered);
    }
}

TEST_F(ModalTest, sheetsGoOnTheFirstWindowAndPostTheirCompletion) {
    auto alert = make<Alert>();
    alert->setMessageText("Device Disconnected");
    auto& noWindow = expectAlert("Device Disconnected");
    long answered = 0;
    alert->beginSheetModal(nullptr, [&](long response) { answered = response; });  // no window: modal
    EXPECT_TRUE(noWindow.matched());
    EXPECT_EQ(noWindow.sheetWindow(), nullptr);
    EXPECT_EQ(answered, 0);
    pump();
    EXPECT_EQ(answered, 1000);

    auto first = make<Window>(Rect{0, 0, 100, 100});
    auto second = make<Window>(Rect{0, 0, 100, 100});
    auto& sheet = expectAlert("Device Disconnected").answer(1000);
    alert->beginSheetModal(second.get(), {});  // no completion
    EXPECT_EQ(sheet.sheetWindow(), first.get());
    pump();
}

std::shared_ptr<Alert> alertTitled(const std::string& title, std::vector<std::string> buttons = {}) {
    auto alert = make<Alert>();
    alert->setMessageText(title);
    for (std::string& button : buttons) alert->addButton(std::move(button));
    return alert;
}

// One question at a time: a sheet or a modal alert asked for while a sheet is up opens once the
// sheet is answered (the modal alert letting the user answer it first), and a sheet asked for
// while a modal alert or panel is up opens after it, in the order asked.
TEST_F(ModalTest, eachAlertOpensWhenTheOneBeforeItIsAnswered) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    std::vector<std::string> order;
    const auto sheet = [&](const std::string& title) {
        alertTitled(title)->beginSheetModal(window.get(), [&order, title](long response) {
            order.push_back(title + " " + std::to_string(response));
        });
    };

    // Sheets behind a sheet.
    auto& success = expectAlert("Success").keepUp().pressReturn();
    auto& failure = expectAlert("Update Failure").keepUp();
    auto& third = expectAlert("Third");
    sheet("Success");
    sheet("Update Failure");
    sheet("Third");
    pump();
    EXPECT_TRUE(success.matched());
    EXPECT_FALSE(failure.matched());
    ASSERT_TRUE(answerSheet());
    pump();
    ASSERT_TRUE(failure.matched());
    EXPECT_EQ(failure.alertsUpWhenShown(), 0);
    EXPECT_FALSE(third.matched());
    ASSERT_TRUE(answerSheet());
    pump();
    EXPECT_TRUE(third.matched());
    EXPECT_EQ(order, (std::vector<std::string>{"Success 1000", "Update Failure 1000", "Third 1000"}));
    verifyExpectations();

    // A modal question asked by a task while a sheet is up: the user answers the sheet (with the
    // Return the question would have taken), then the question opens on its own.
    order.clear();
    expectAlert("Success").keepUp().pressReturn();
    auto& offer = expectAlert("Preset Restore").answer(1001);
    sheet("Success");
    pump();
    mainQueue().async([&] {
        order.push_back("offer " + std::to_string(alertTitled("Preset Restore", {"Restore Presets", "Delete Backup", "Cancel"})->runModal()));
    });
    pump();
    ASSERT_TRUE(offer.matched());
    EXPECT_EQ(offer.alertsUpWhenShown(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"offer 1001", "Success 1000"}));
    EXPECT_FALSE(answerSheet());
    verifyExpectations();

    // Sheets asked for while a modal alert and then a panel are up.
    order.clear();
    auto& during = expectAlert("During").answer(1000);
    auto& afterAlert = expectAlert("After the alert");
    auto& afterPanel = expectAlert("After the panel");
    expectAlert("Question").whileShown([&] { sheet("After the alert"); }).answer(1000);
    expectPanel(PanelKind::open).whileShown([&] { sheet("After the panel"); }).cancel();
    mainQueue().async([&] {
        alertTitled("Question")->runModal();
        EXPECT_FALSE(afterAlert.matched());
        // A question the answer leads to, asked by the same task, comes before the waiting sheet.
        alertTitled("During")->runModal();
        EXPECT_FALSE(afterAlert.matched());
        order.push_back("task done");
    });
    pump();
    EXPECT_TRUE(during.matched());
    EXPECT_EQ(order, (std::vector<std::string>{"task done", "After the alert 1000"}));
    auto open = make<OpenPanel>();
    EXPECT_NE(open->runModal(), 1);
    EXPECT_FALSE(afterPanel.matched());
    pump();
    EXPECT_TRUE(afterPanel.matched());
    EXPECT_EQ(afterPanel.alertsUpWhenShown(), 0);
}

TEST_F(ModalTest, panelsReachThePresenterAsSpecsAndSavesGetTheirExtension) {
    auto save = make<SavePanel>();
    save->setTitle("Save Preset");
    save->setPrompt("Save");
    save->setAllowedFileTypes({"qorzqp"});
    save->setCanCreateDirectories(true);
    save->setNameFieldLabel("Preset Name:");
    save->setNameFieldStringValue("My Tone");
    auto& saving = expectPanel(PanelKind::save).choose({"/d/My Tone"});
    ASSERT_EQ(save->runModal(), 1);
    EXPECT_EQ(save->URL()->path(), "/d/My Tone.qorzqp");
    EXPECT_EQ(saving.shown().title, "Save Preset");
    EXPECT_EQ(saving.shown().nameFieldLabel, "Preset Name:");
    EXPECT_EQ(saving.shown().nameFieldStringValue, "My Tone");
    EXPECT_EQ(saving.shown().allowedFileTypes, (std::vector<std::string>{"qorzqp"}));
    expectPanel(PanelKind::save).choose({"/d/x.qorzqp"});
    save->runModal();
    EXPECT_EQ(save->URL()->path(), "/d/x.qorzqp");
    expectPanel(PanelKind::save).cancel();
    EXPECT_EQ(save->runModal(), 0);
    EXPECT_FALSE(save->URL());

    auto open = make<OpenPanel>();
    open->setTitle("Import Impulse Responses");
    open->setAllowedFileTypes({"wav"});
    open->setAllowsMultipleSelection(true);
    open->setCanChooseDirectories(false);
    auto& opening = expectPanel(PanelKind::open).choose({"/a/1.wav", "/a/2.wav"});
    ASSERT_EQ(open->runModal(), 1);
    EXPECT_EQ(open->URLs().size(), 2u);
    EXPECT_TRUE(opening.shown().allowsMultipleSelection);
    EXPECT_TRUE(opening.shown().canChooseFiles);
    EXPECT_FALSE(opening.shown().canChooseDirectories);
}

// A folder panel opens next time in the folder chosen; a file panel in the folder of the file
// chosen. Three folder panels in a row, each answered with the folder it opened in (the button
// pressed with nothing typed), stay in that folder and never climb above it.
TEST_F(ModalTest, panelsOpenWhereTheirKindLastChoseNeverAboveIt) {
    zqtest::TempFolder home;
    const std::string homePath = home.path().string();
    const char* oldHome = std::getenv("HOME");
    const std::string kept = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", homePath.c_str(), 1);
    const std::string presets = homePath + "/Presets";
    const std::string exports = homePath + "/Presets/Exports";
    std::filesystem::create_directories(exports);
    const auto folderPanel = [] {
        auto panel = make<OpenPanel>();
        panel->setCanChooseFiles(false);
        panel->setCanChooseDirectories(true);
        panel->setAllowedFileTypes({"qorzqp"});
        return panel;
    };
    const auto filePanel = [] {
        auto panel = make<SavePanel>();
        panel->setAllowedFileTypes({"qorzqp"});
        return panel;
    };

    std::vector<std::string> openedIn;
    for (int round = 0; round < 3; ++round) {
        auto& shown = expectPanel(PanelKind::open).chooseWhereOpened();
        auto panel = folderPanel();
        ASSERT_EQ(panel->runModal(), 1);
        openedIn.push_back(shown.shown().directory);
        EXPECT_EQ(panel->URLs().front().path(), homePath);
    }
    EXPECT_EQ(openedIn, (std::vector<std::string>{homePath, homePath, homePath}));

    // A folder the user picks is where the next folder panel opens, the one after it as well.
    expectPanel(PanelKind::open).choose({exports});
    folderPanel()->runModal();
    for (int round = 0; round < 2; ++round) {
        auto& again = expectPanel(PanelKind::open).chooseWhereOpened();
        folderPanel()->runModal();
        EXPECT_EQ(again.shown().directory, exports);
    }

    // A file panel remembers the folder its file lies in, apart from the folder panels.
    auto& firstSave = expectPanel(PanelKind::save).choose({presets + "/Lead"});
    filePanel()->runModal();
    EXPECT_EQ(firstSave.shown().directory, homePath);
    auto& secondSave = expectPanel(PanelKind::save).cancel();
    filePanel()->runModal();
    EXPECT_EQ(secondSave.shown().directory, presets);
    auto& folderAgain = expectPanel(PanelKind::open).cancel();
    folderPanel()->runModal();
    EXPECT_EQ(folderAgain.shown().directory, exports);
    if (oldHome != nullptr) {
        ::setenv("HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

class Chooser : public View, public MenuDelegate {
public:
    std::vector<std::string> journal;
    bool acceptsFirstResponder() const override { return true; }
    void menuDidClose(Menu&) override { journal.push_back("closed"); }
    bool performAction(std::string_view action, Object*) override {
        journal.emplace_back(action);
        return true;
    }
};

TEST_F(ModalTest, popUpMenusCloseBeforeTheChosenAction) {
    auto window = make<Window>(Rect{0, 0, 200, 200});
    window->makeKeyAndOrderFront();
    auto chooser = make<Chooser>();
    chooser->setFrame({0, 0, 100, 100});
    window->contentView()->addSubview(chooser);
    window->makeFirstResponder(chooser.get());
    auto menu = make<Menu>("Load/Save");
    menu->setDelegate(chooser);
    auto load = menu->addItem("Load preset...", "loadPreset:");
    load->setAttributedTitle(AttributedString("Load preset...", Font::system(18), Color::systemOrange()));
    auto save = menu->addItem("Save preset", "savePreset:", "s");
    save->setAttributedTitle(AttributedString("Save preset", Font::system(18), Color::systemGray()));
    const Event click = Event::mouseEvent(EventType::leftMouseDown, {10, 10}, 0, window.get());

    auto& chosen = expectMenu().choose("Load preset...");
    Menu::popUpContextMenu(*menu, click, chooser.get());
    EXPECT_EQ(chooser->journal, (std::vector<std::string>{"closed", "loadPreset:"}));
    ASSERT_EQ(chosen.shown().size(), 2u);
    EXPECT_EQ(chosen.shown()[0].attributedTitle->font.pointSize, 18);
    EXPECT_EQ(chosen.shown()[0].attributedTitle->color, Color::systemOrange());
    EXPECT_EQ(chosen.shown()[1].keyEquivalent, "s");

    chooser->journal.clear();
    expectMenu().dismiss();
    Menu::popUpContextMenu(*menu, click, chooser.get());
    EXPECT_EQ(chooser->journal, (std::vector<std::string>{"closed"}));

    // A timer cancels the tracking while the menu is up.
    chooser->journal.clear();
    Timer::scheduledTimer(0.5, false, [&](Timer&) { menu->cancelTracking(); });
    expectMenu().choose("Save preset").whileShown([&] { advance(0.5); });
    Menu::popUpContextMenu(*menu, click, chooser.get());
    EXPECT_EQ(chooser->journal, (std::vector<std::string>{"closed"}));

    // Its key equivalent is only shown.
    chooser->journal.clear();
    EventInjector(*window).keyDown(1, "s", EventModifierFlags::command);
    EXPECT_TRUE(chooser->journal.empty());

    auto empty = make<Menu>();
    empty->setDelegate(chooser);
    Menu::popUpContextMenu(*empty, click, chooser.get());
    EXPECT_EQ(chooser->journal, (std::vector<std::string>{"closed"}));
}

class Clicked : public View {
public:
    std::function<void()> onClick;
    void mouseDown(const Event&) override { onClick(); }
};

// Work posted while an alert is up runs inside it only when the alert came from input.
TEST_F(ModalTest, theMainQueueStaysSerialWhileAnAlertIsUp) {
    auto window = make<Window>(Rect{0, 0, 100, 100});
    auto view = make<Clicked>();
    view->setFrame({0, 0, 100, 100});
    window->contentView()->addSubview(view);
    std::vector<std::string> order;
    const auto openAlert = [&] {
        auto alert = make<Alert>();
        alert->setMessageText("Busy");
        alert->runModal();
        order.push_back("alert closed");
    };
    view->onClick = openAlert;

    // From a click: posted work runs inside, and a worker's sync call completes.
    expectAlert("Busy").whileShown([&] {
        mainQueue().async([&] { order.push_back("posted"); });
        std::thread worker([&] { mainQueue().sync([&] { order.push_back("sync"); }); });
        while (order.size() < 2) {
            pump();
            std::this_thread::yield();
        }
        worker.join();
    });
    EventInjector(*window).click({50, 50});
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "sync", "alert closed"}));

    // From a main-queue task: posted work waits until the alert closes, then runs in order.
    order.clear();
    expectAlert("Busy").whileShown([&] {
        mainQueue().async([&] { order.push_back("first"); });
        mainQueue().async([&] { order.push_back("second"); });
        pump();
        order.push_back("pumped inside");
    });
    mainQueue().async(openAlert);
    pump();
    EXPECT_EQ(order, (std::vector<std::string>{"pumped inside", "alert closed", "first", "second"}));
}

// The application's quit steps, and a loop that pumps the fixture as the Qt loop pumps the queue.
class RecordingDelegate : public ApplicationDelegate {
public:
    TerminateReply reply = TerminateReply::terminateNow;
    std::vector<std::string>* order = nullptr;
    std::function<void()> afterRefusal;
    TerminateReply applicationShouldTerminate(Application&) override {
        order->push_back("should terminate");
        if (reply != TerminateReply::terminateNow && afterRefusal) {
            mainQueue().async(afterRefusal);
        }
        return reply;
    }
    void applicationWillTerminate(Application&) override { order->push_back("will terminate"); }
};

class PumpingLoop : public EventLoop {
public:
    explicit PumpingLoop(KitFixture& fixture) : fixture_(fixture) {}
    void run() override {
        for (int round = 0; round < 100 && !quit_; ++round) {
            fixture_.pump();
        }
        EXPECT_TRUE(quit_) << "the loop was never ended";
    }
    void quit() override { quit_ = true; }
    void endModalSessions() override { ++endCalls; }
    int endCalls = 0;

private:
    KitFixture& fixture_;
    bool quit_ = false;
};

// A quit requested from another thread (a termination signal) while an alert opened from queued
// main-queue work holds the queue: the alert closes as cancelled, none opens after it, and the
// quit steps run; a quit the delegate refuses leaves later alerts shown again.
TEST_F(ModalTest, aQuitRequestEndsAnAlertThatHoldsTheMainQueue) {
    for (const TerminateReply reply : {TerminateReply::terminateNow, TerminateReply::terminateCancel}) {
        SCOPED_TRACE(reply == TerminateReply::terminateNow ? "agreed" : "refused");
        Application::setShared(make<Application>());
        std::vector<std::string> order;
        auto delegate = std::make_shared<RecordingDelegate>();
        delegate->reply = reply;
        delegate->order = &order;
        Application::shared().setDelegate(delegate);
        auto loop = std::make_shared<PumpingLoop>(*this);
        EventLoop::setShared(loop);

        expectAlert("Update Available").answer(1000).whileShown([&] {
            std::thread signal([] { Application::requestTermination(); });
            signal.join();
            pump();  // the queue is held: the quit waits behind the alert
            order.push_back("alert up");
        });
        mainQueue().async([&] {
            auto prompt = make<Alert>();
            prompt->setMessageText("Update Available");
            prompt->addButton("Update");
            prompt->addButton("Cancel");
            order.push_back("answered " + std::to_string(prompt->runModal()));
            auto next = make<Alert>();
            next->setMessageText("Another question");
            order.push_back("next answered " + std::to_string(next->runModal()));
        });
        std::vector<std::string> expected{"alert up", "answered 1001", "next answered 1000", "should terminate"};
        if (reply == TerminateReply::terminateCancel) {
            // The refused quit leaves the application asking its user again; a later quit ends it.
            expectAlert("Still here").answer(1000);
            delegate->afterRefusal = [&] {
                auto alert = make<Alert>();
                alert->setMessageText("Still here");
                order.push_back("still here " + std::to_string(alert->runModal()));
                delegate->reply = TerminateReply::terminateNow;
                Application::shared().terminate(nullptr);
            };
            expected.insert(expected.end(), {"still here 1000", "should terminate"});
        }
        expected.push_back("will terminate");
        Application::shared().run();
        EXPECT_EQ(order, expected);
        EXPECT_FALSE(Application::shared().isRunning());
        EXPECT_GE(loop->endCalls, 1);
        EventLoop::setShared(nullptr);
    }
}

class ModalFixtureSelfTest : public KitFixture {
public:
    static ModalFixtureSelfTest* current;
    ModalFixtureSelfTest() { current = this; }
};
ModalFixtureSelfTest* ModalFixtureSelfTest::current = nullptr;

TEST_F(ModalFixtureSelfTest, surprisesAndLeftoversFailTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            auto alert = make<Alert>();
            alert->setMessageText("Nobody expects this");
            alert->addButton("Delete");
            alert->addButton("Cancel");
            alert->addButton("Later");
            EXPECT_EQ(alert->runModal(), 1001);  // answered as a cancel
        },
        "unexpected alert \"Nobody expects this\"");
    EXPECT_NONFATAL_FAILURE(
        {
            current->expectAlert("Never shown");
            current->verifyExpectations();
        },
        "\"Never shown\" was not shown");
    EXPECT_NONFATAL_FAILURE(
        {
            auto panel = make<OpenPanel>();
            EXPECT_EQ(panel->runModal(), 0);
        },
        "unexpected panel");
}

}  // namespace
}  // namespace kit
