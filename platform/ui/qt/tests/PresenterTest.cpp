#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "Alert.h"
#include "Button.h"
#include "Menu.h"
#include "Panel.h"
#include "QtAlertPresenter.h"
#include "QtBackend.h"
#include "QtMenuPresenter.h"
#include "QtPanelPresenter.h"
#include "QtTestSupport.h"
#include "Responder.h"
#include "TempFolder.h"
#include "View.h"
#include "Application.h"
#include "Layer.h"
#include "ScreenshotRenderer.h"
#include "QtPopoverPresenter.h"
#include "ViewController.h"
#include "Window.h"
#include "WindowHost.h"
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>

namespace kit::qt {
namespace {

// The visible top-level widget of type T, if one is shown.
template <class T>
T* shown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

// Runs `answer` once a T is shown (polling from a timer, as a user's click would come).
template <class T>
void answerWhenShown(std::function<void(T&)> answer) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (T* widget = shown<T>()) {
            timer->stop();
            timer->deleteLater();
            answer(*widget);
        }
    });
    timer->start(10);
}

class PresenterTest : public QtKitFixture {};

TEST_F(PresenterTest, messageBoxAnswersTheChosenButtonAndTheSuppressionBox) {
    AlertPresenter::setShared(std::make_shared<QtAlertPresenter>());
    auto alert = make<Alert>();
    alert->setMessageText("Save the changes?");
    alert->addButton("Save");
    alert->addButton("Don't Save");
    alert->addButton("Cancel");
    alert->setShowsSuppressionButton(true);
    answerWhenShown<QMessageBox>([](QMessageBox& box) {
        ASSERT_NE(box.checkBox(), nullptr);
        box.checkBox()->setChecked(true);
        for (QAbstractButton* button : box.buttons()) {
            if (button->text() == QStringLiteral("Don't Save")) button->click();
        }
    });
    EXPECT_EQ(alert->runModal(), 1001);
    EXPECT_EQ(alert->suppressionButton()->state(), 1);
}

// Return, Enter, Space or Escape held down since before the box came repeats: the repeats, sent
// where the desktop sends keys (the focused button, and the box that takes Return from it), press
// no button and close nothing; a new press of Return then answers the default button.
TEST_F(PresenterTest, aHeldKeyAnswersNoBoxByRepeating) {
    AlertPresenter::setShared(std::make_shared<QtAlertPresenter>());
    auto alert = make<Alert>();
    alert->setMessageText("Accept the agreement?");
    alert->addButton("Accept");
    alert->addButton("Decline");
    alert->addButton("Cancel");
    bool answeredByRepeats = false;
    answerWhenShown<QMessageBox>([&](QMessageBox& box) {
        QWidget* focused = box.focusWidget() != nullptr ? box.focusWidget() : box.defaultButton();
        ASSERT_NE(focused, nullptr);
        for (QWidget* target : {focused, static_cast<QWidget*>(box.defaultButton()), static_cast<QWidget*>(&box)}) {
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
                const QString text = key == Qt::Key_Space    ? QStringLiteral(" ")
                                     : key == Qt::Key_Escape ? QStringLiteral("\x1b")
                                                             : QStringLiteral("\r");
                QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text, true);
                QApplication::sendEvent(target, &release);
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, true);
                QApplication::sendEvent(target, &press);
            }
        }
        // A repeat that Qt left unmarked: a release and a press of Return at one time.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        release.setTimestamp(5000);
        QApplication::sendEvent(focused, &release);
        QKeyEvent unmarked(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        unmarked.setTimestamp(5000);
        QApplication::sendEvent(focused, &unmarked);
        answeredByRepeats = box.clickedButton() != nullptr;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(focused, &press);
    });
    EXPECT_EQ(alert->runModal(), 1000);
    EXPECT_FALSE(answeredByRepeats);
}

// A box is wide enough for its texts: a short sentence on one line, a long one on lines of a
// readable length rather than in a narrow column.
TEST_F(PresenterTest, messageBoxesAreWideEnoughForTheirTexts) {
    AlertPresenter::setShared(std::make_shared<QtAlertPresenter>());
    const struct {
        const char* title;
        const char* text;
        int mostLines;
        bool suppression = false;
    } cases[] = {
        {"Restore Success", "The presets were successfully restored to your Qor amp", 1},
        {"Unsaved Changes", "The active preset has unsaved changes. Would you like to continue?", 1, true},
        {"Import Failure",
         "\"Piezo guitar.qorzqp\" is a preset for the Qor 30Zr Acoustic. It cannot be imported into the Qor 30Zr "
         "Wireless. Nothing was imported.",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto alert = make<Alert>();
        alert->setMessageText(c.title);
        alert->setInformativeText(c.text);
        alert->setShowsSuppressionButton(c.suppression);
        int lines = 0;
        int textWidth = 0;
        answerWhenShown<QMessageBox>([&](QMessageBox& box) {
            for (QLabel* label : box.findChildren<QLabel*>()) {
                if (label->text() != QString::fromUtf8(c.text)) continue;
                // The lines the text takes at the label's width, as the label lays it out.
                const QFontMetrics metrics(label->font());
                const QRect needed = metrics.boundingRect(QRect(0, 0, label->contentsRect().width(), 10000),
                                                          Qt::TextWordWrap, label->text());
                lines = needed.height() / metrics.lineSpacing();
                textWidth = label->width();
            }
            box.buttons().front()->click();
        });
        alert->runModal();
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, c.mostLines) << "the text's label is " << textWidth << " wide";
        EXPECT_GE(textWidth, QFontMetrics(QApplication::font()).averageCharWidth() * 30);
    }
}

// A box opened by the task that changed a window (a reconnection rebuilding the editor, then
// "Success") shows over the window as that task left it: the window is brought up to date first.
TEST_F(PresenterTest, theWindowsBehindABoxShowWhatTheTaskChangedBeforeIt) {
    AlertPresenter::setShared(std::make_shared<QtAlertPresenter>());
    auto window = make<Window>(Rect{100, 100, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    auto added = make<View>(Rect{10, 10, 50, 30});
    window->contentView()->addSubview(added);
    window->makeKeyAndOrderFront();  // shown by the same task, no refresh between
    auto alert = make<Alert>();
    alert->setMessageText("Success");
    alert->addButton("OK");
    bool shownBehind = false;
    answerWhenShown<QMessageBox>([&](QMessageBox& box) {
        WindowHost* host = WindowHost::hostOf(*window);
        shownBehind = host != nullptr && host->isVisible() && !added->needsDisplay();
        box.buttons().front()->click();
    });
    EXPECT_EQ(alert->runModal(), 1000);
    EXPECT_TRUE(shownBehind);
    WindowHost::closeAll();
}

// A second start of the application brings its window back: a minimised one is restored, and either
// is shown, raised and made the active window.
TEST_F(PresenterTest, bringToFrontRestoresAMinimisedWindowAndActivatesIt) {
    auto window = make<Window>(Rect{100, 100, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    window->makeKeyAndOrderFront();
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    host->showMinimized();
    ASSERT_TRUE(host->isMinimized());
    bringToFront(*window);
    EXPECT_FALSE(host->isMinimized());
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(host->windowState().testFlag(Qt::WindowActive));
    // A window that has no host yet gets one first.
    auto later = make<Window>(Rect{300, 100, 200, 100});
    later->setContentView(make<View>(Rect{0, 0, 200, 100}));
    later->makeKeyAndOrderFront();
    bringToFront(*later);
    ASSERT_NE(WindowHost::hostOf(*later), nullptr);
    EXPECT_TRUE(WindowHost::hostOf(*later)->isVisible());
    WindowHost::closeAll();
}

// A question asked while a sheet is up ("Success" after an update, then the restore offer) waits
// until the user has answered the sheet, and only then shows its own box: one box at a time.
TEST_F(PresenterTest, aQuestionWaitsUntilTheSheetUpIsAnswered) {
    AlertPresenter::setShared(std::make_shared<QtAlertPresenter>());
    auto window = make<Window>(Rect{100, 100, 300, 200});
    window->setContentView(make<View>(Rect{0, 0, 300, 200}));
    window->makeKeyAndOrderFront();
    auto success = make<Alert>();
    success->setMessageText("Success");
    success->beginSheetModal(window.get(), {});
    std::vector<std::string> shownTitles;
    // The user sees one box at a time and answers each with Return (its first button).
    QObject owner;
    auto* timer = new QTimer(&owner);
    QObject::connect(timer, &QTimer::timeout, [&shownTitles, timer] {
        std::vector<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) boxes.push_back(box);
        if (boxes.size() != 1) {
            if (boxes.size() > 1) shownTitles.push_back("several at once");
            return;
        }
        shownTitles.push_back(boxes.front()->text().toStdString());
        boxes.front()->defaultButton()->click();  // Return
        if (shownTitles.size() == 2) timer->stop();
    });
    timer->start(10);
    auto offer = make<Alert>();
    offer->setMessageText("Preset Restore");
    offer->addButton("Restore Presets");
    offer->addButton("Cancel");
    EXPECT_EQ(offer->runModal(), 1000);
    EXPECT_EQ(shownTitles, (std::vector<std::string>{"Success", "Preset Restore"}));
    QApplication::processEvents();
    WindowHost::closeAll();
}

TEST_F(PresenterTest, fileDialogPicksAFileInAFolder) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder folder;
    const std::string file = folder.write("Clean.qpreset", "preset");
    folder.write("notes.txt", "text");
    auto panel = make<OpenPanel>();
    panel->setAllowedFileTypes({"qpreset"});
    panel->setDirectoryURL(Url::fileURL(folder.path().string()));
    answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        dialog.selectFile(QString::fromStdString(file));
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_EQ(panel->runModal(), 1);
    ASSERT_EQ(panel->URLs().size(), 1u);
    EXPECT_EQ(panel->URLs()[0].path(), file);
}

// Names typed among others in a dialog of several files all reach the caller, also one the
// dialog's filter hides (a file of another type) and one that is not there: the caller then takes
// each or says why not, and none is left out without a word. A selection made in the list, and a
// single typed name, come back as the dialog gives them.
TEST_F(PresenterTest, everyFileNamedInADialogOfSeveralReachesTheCaller) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder folder;
    const std::string clean = folder.write("Clean.qorzqp", "preset");
    const std::string lead = folder.write("Lead.qorzqp", "preset");
    const std::string other = folder.write("Piezo.qorazqp", "the other family's preset");
    const std::string gone = folder.path().string() + "/Gone.qorzqp";
    struct Row {
        const char* label;
        QString typed;  // empty: the two presets are selected in the list
        std::vector<std::string> chosen;
    } rows[] = {
        {"another type among them", QStringLiteral("\"Clean.qorzqp\" \"Piezo.qorazqp\" \"Lead.qorzqp\""),
         {clean, other, lead}},
        {"a missing one among them", QStringLiteral("\"Lead.qorzqp\" \"Gone.qorzqp\""), {lead, gone}},
        {"another type alone", QStringLiteral("Piezo.qorazqp"), {other}},
        {"selected in the list", QString(), {clean, lead}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto panel = make<OpenPanel>();
        panel->setAllowedFileTypes({"qorzqp"});
        panel->setAllowsMultipleSelection(true);
        panel->setDirectoryURL(Url::fileURL(folder.path().string()));
        answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
            // The list shows the folder first, as it does before a user types: a typed name then
            // selects the row it names where there is one.
            auto* list = dialog.findChild<QListView*>(QStringLiteral("listView"));
            ASSERT_NE(list, nullptr);
            for (int wait = 0; wait < 500 && list->model()->rowCount(list->rootIndex()) < 2; ++wait) {
                QApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            ASSERT_EQ(list->model()->rowCount(list->rootIndex()), 2) << "the filter shows the two presets";
            if (row.typed.isEmpty()) {
                // Both rows picked in the list, as clicks with Shift pick them.
                list->setFocus();
                for (int shownRow = 0; shownRow < 2; ++shownRow) {
                    list->selectionModel()->select(list->model()->index(shownRow, 0, list->rootIndex()),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
                }
            } else {
                // Typed as a user types: into the field that has the keyboard.
                auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                QApplication::setActiveWindow(&dialog);
                name->setFocus();
                ASSERT_TRUE(name->hasFocus());
                name->setText(row.typed);
            }
            static_cast<QDialog&>(dialog).accept();
            if (dialog.isVisible()) dialog.reject();
        });
        ASSERT_EQ(panel->runModal(), 1);
        std::vector<std::string> chosen;
        for (const Url& url : panel->URLs()) chosen.push_back(url.path());
        if (row.typed.isEmpty()) std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, row.chosen);
    }
}

// The save dialog settles the final name ("Lead 2.0" plus the allowed type) before it asks
// about replacing a file, whichever button of the question the user takes.
TEST_F(PresenterTest, saveDialogAsksBeforeReplacingTheFileADottedNameEndsUpAs) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder folder;
    const std::string existing = folder.write("Lead 2.0.qorzqp", "the user's preset");
    struct Row {
        const char* typed;
        std::optional<QMessageBox::StandardButton> answer;  // none: no question may come
        long result;
        std::string path;
    } rows[] = {
        {"Lead 2.0", QMessageBox::No, 0, ""},
        {"Lead 2.0", QMessageBox::Yes, 1, existing},
        {"Lead 2.0.qorzqp", QMessageBox::No, 0, ""},
        {"Solo 1.5", std::nullopt, 1, folder.path().string() + "/Solo 1.5.qorzqp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        auto panel = make<SavePanel>();
        panel->setAllowedFileTypes({"qorzqp"});
        panel->setNameFieldStringValue("Lead");
        panel->setDirectoryURL(Url::fileURL(folder.path().string()));
        QString asked;
        answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromUtf8(row.typed));
            if (row.answer) {
                answerWhenShown<QMessageBox>([&](QMessageBox& box) {
                    asked = box.text();
                    box.button(*row.answer)->click();
                });
            }
            static_cast<QDialog&>(dialog).accept();
            if (dialog.isVisible()) dialog.reject();
        });
        EXPECT_EQ(panel->runModal(), row.result);
        EXPECT_EQ(panel->URL() ? panel->URL()->path() : "", row.path);
        if (row.answer) {
            EXPECT_TRUE(asked.contains(QStringLiteral("Lead 2.0.qorzqp"))) << asked.toStdString();
        }
        EXPECT_EQ(zqtest::TempFolder::read(existing), "the user's preset");
    }
}

// A key held as a save panel opens (pressed in the window behind it, as Return is held through
// the question that opens the panel) does nothing there by repeating, marked by Qt or not: the
// panel neither accepts nor closes, and the letter does not reach its name. A letter pressed in the
// panel itself and held types on; a new Return then saves under the name as typed.
TEST_F(PresenterTest, aKeyHeldAsAPanelOpensDoesNothingThereByRepeating) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder folder;
    auto window = make<Window>(Rect{100, 100, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    window->makeKeyAndOrderFront();
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    const struct {
        const char* label;
        Qt::Key key;
        QString text;
    } rows[] = {
        {"Return", Qt::Key_Return, QStringLiteral("\r")},
        {"Enter", Qt::Key_Enter, QStringLiteral("\r")},
        {"Escape", Qt::Key_Escape, QStringLiteral("\x1b")},
        {"a letter", Qt::Key_X, QStringLiteral("x")},
    };
    quint64 at = 1000;
    // Three repeats: two marked by Qt, then a release and a press at one time that it left unmarked.
    const auto repeat = [&](QWidget& target, Qt::Key key, const QString& text) {
        for (int n = 0; n < 3; ++n) {
            at += 40;
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text, n < 2);
            release.setTimestamp(at);
            QApplication::sendEvent(&target, &release);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, n < 2);
            press.setTimestamp(at);
            QApplication::sendEvent(&target, &press);
        }
    };
    const auto pressAnew = [&](QWidget& target, Qt::Key key, const QString& text) {
        at += 500;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        press.setTimestamp(at);
        QApplication::sendEvent(&target, &press);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        pressAnew(*host, row.key, row.text);
        auto panel = make<SavePanel>();
        panel->setAllowedFileTypes({"qorzqp"});
        panel->setNameFieldStringValue("Lead");
        panel->setDirectoryURL(Url::fileURL(folder.path().string()));
        bool closedByRepeats = false;
        QString nameAfterRepeats;
        answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            repeat(*name, row.key, row.text);
            closedByRepeats = !dialog.isVisible();
            nameAfterRepeats = name->text();
            if (row.key == Qt::Key_X) {
                name->end(false);
                pressAnew(*name, row.key, row.text);
                repeat(*name, row.key, row.text);
            }
            pressAnew(*name, Qt::Key_Return, QStringLiteral("\r"));
            if (dialog.isVisible()) dialog.reject();
        });
        ASSERT_EQ(panel->runModal(), 1);
        EXPECT_FALSE(closedByRepeats);
        EXPECT_EQ(nameAfterRepeats.toStdString(), "Lead");
        ASSERT_TRUE(panel->URL());
        EXPECT_EQ(panel->URL()->lastPathComponent(),
                  row.key == Qt::Key_X ? "Leadxxxx.qorzqp" : "Lead.qorzqp");
    }
    WindowHost::closeAll();
}

// Return pressed on a save panel over an existing file and held: the question comes once, and
// neither its repeats there nor those back in the panel answer it or accept the panel again (they
// alternated, asking dozens of times a second). The file stays.
TEST_F(PresenterTest, returnHeldOnASavePanelAsksOnceBeforeReplacing) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder folder;
    const std::string existing = folder.write("Lead.qorzqp", "the user's preset");
    auto panel = make<SavePanel>();
    panel->setAllowedFileTypes({"qorzqp"});
    panel->setNameFieldStringValue("Lead");
    panel->setDirectoryURL(Url::fileURL(folder.path().string()));
    quint64 at = 9000;
    const auto repeatReturn = [&](QWidget& target) {
        for (int n = 0; n < 3; ++n) {
            at += 40;
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), n < 2);
            release.setTimestamp(at);
            QApplication::sendEvent(&target, &release);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), n < 2);
            press.setTimestamp(at);
            QApplication::sendEvent(&target, &press);
        }
    };
    int asked = 0;
    bool answeredByRepeats = false;
    bool panelShownAfter = false;
    answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        answerWhenShown<QMessageBox>([&](QMessageBox& box) {
            ++asked;
            QWidget* focused = box.focusWidget() != nullptr ? box.focusWidget() : box.defaultButton();
            ASSERT_NE(focused, nullptr);
            repeatReturn(*focused);
            answeredByRepeats = !box.isVisible();
            if (box.isVisible()) box.button(QMessageBox::No)->click();
        });
        at += 500;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        press.setTimestamp(at);
        QApplication::sendEvent(name, &press);  // the question opens and is answered No
        repeatReturn(*name);
        panelShownAfter = dialog.isVisible();
        if (dialog.isVisible()) dialog.reject();
    });
    EXPECT_EQ(panel->runModal(), 0);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(answeredByRepeats);
    EXPECT_TRUE(panelShownAfter);
    EXPECT_EQ(zqtest::TempFolder::read(existing), "the user's preset");
}

// Panels open in the user's home, or where the last panel of their kind was used.
TEST_F(PresenterTest, fileDialogsOpenAtHomeOrWhereTheirKindWasLastUsed) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder home;
    zqtest::TempFolder elsewhere;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    const auto run = [](const std::shared_ptr<SavePanel>& panel, const std::string& choose) {
        QString openedIn;
        answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
            openedIn = QFileInfo(dialog.directory().absolutePath()).canonicalFilePath();
            if (choose.empty()) {
                dialog.reject();
                return;
            }
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(choose));
            static_cast<QDialog&>(dialog).accept();
        });
        panel->runModal();
        return openedIn.toStdString();
    };
    const auto saveTone = [] {
        auto panel = make<SavePanel>();
        panel->setAllowedFileTypes({"qorzqp"});
        return panel;
    };
    const std::string homePath = std::filesystem::canonical(home.path()).string();
    const std::string elsewherePath = std::filesystem::canonical(elsewhere.path()).string();
    EXPECT_EQ(run(saveTone(), elsewherePath + "/Clean"), homePath);
    EXPECT_EQ(run(saveTone(), ""), elsewherePath);
    auto backup = make<SavePanel>();
    backup->setAllowedFileTypes({"qorzbk"});
    EXPECT_EQ(run(backup, ""), homePath);
    auto open = make<OpenPanel>();
    open->setAllowedFileTypes({"qorzqp"});
    EXPECT_EQ(run(open, ""), homePath);
    // A remembered folder that has gone falls back to the home.
    std::filesystem::remove_all(elsewhere.path());
    EXPECT_EQ(run(saveTone(), ""), homePath);
    qputenv("HOME", oldHome);
}

// A folder dialog accepted with nothing typed answers the folder it shows: three in a row open
// and answer the same folder, never the one above it. Its filter names the files in words.
TEST_F(PresenterTest, folderDialogsAcceptedAsOpenedStayInTheirFolder) {
    PanelPresenter::setShared(std::make_shared<QtPanelPresenter>());
    zqtest::TempFolder home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    const std::string homePath = std::filesystem::canonical(home.path()).string();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto panel = make<OpenPanel>();
        panel->setCanChooseFiles(false);
        panel->setCanChooseDirectories(true);
        panel->setAllowedFileTypes({"qorzqp"});
        panel->setAllowedFileTypesDescription("Tone Files");
        QString openedIn;
        QStringList filters;
        answerWhenShown<QFileDialog>([&](QFileDialog& dialog) {
            openedIn = QFileInfo(dialog.directory().absolutePath()).canonicalFilePath();
            filters = dialog.nameFilters();
            static_cast<QDialog&>(dialog).accept();
            if (dialog.isVisible()) dialog.reject();
        });
        ASSERT_EQ(panel->runModal(), 1);
        EXPECT_EQ(openedIn.toStdString(), homePath);
        ASSERT_EQ(panel->URLs().size(), 1u);
        EXPECT_EQ(std::filesystem::canonical(panel->URLs().front().path()).string(), homePath);
        EXPECT_EQ(filters, QStringList{QStringLiteral("Tone Files (*.qorzqp)")});
    }
    qputenv("HOME", oldHome);
}

class ClosingDelegate : public MenuDelegate {
public:
    int closes = 0;
    void menuDidClose(Menu&) override { ++closes; }
};

class ActionRecorder : public Responder {
public:
    std::vector<std::string> actions;
    bool performAction(std::string_view action, Object*) override {
        actions.emplace_back(action);
        return true;
    }
};

TEST_F(PresenterTest, menuClosedWithoutAChoiceTellsTheDelegateAndSendsNothing) {
    MenuPresenter::setShared(std::make_shared<QtMenuPresenter>());
    auto recorder = make<ActionRecorder>();
    auto delegate = std::make_shared<ClosingDelegate>();
    auto menu = make<Menu>("Slot");
    menu->addItem("Load preset...", "loadPreset:")->setTarget(recorder);
    menu->addItem("Rename", "rename:", "r")->setTarget(recorder);
    menu->setDelegate(delegate);
    auto window = make<Window>(Rect{0, 0, 200, 100});
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    QString shownText;
    answerWhenShown<QMenu>([&](QMenu& qmenu) {
        for (QAction* action : qmenu.actions()) shownText += action->text() + QLatin1Char('|');
        qmenu.close();
    });
    Menu::popUpContextMenu(*menu, Event::mouseEvent(EventType::rightMouseDown, {50, 50}, 0, window.get()),
                           window->contentView());
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_TRUE(recorder->actions.empty());
    EXPECT_EQ(shownText, QStringLiteral("Load preset...|Rename\tCtrl+R|"));
}

// The main menu shows as a menu bar over the main window's content: its items run the kit's
// actions, and the content is painted and hit below it. Other windows carry none.
TEST_F(PresenterTest, mainMenuShowsAsAMenuBarAboveTheContent) {
    auto recorder = make<ActionRecorder>();
    auto main = make<Menu>("Main");
    auto file = make<Menu>("File");
    file->addItem("Save", "save:", "s")->setTarget(recorder);
    main->addItem("File", "")->setSubmenu(file);
    Application::shared().setMainMenu(main);
    auto window = make<Window>(Rect{100, 100, 200, 100});
    window->setBackgroundColor(Color::black());
    window->setContentView(make<View>(Rect{0, 0, 200, 100}));
    auto top = make<View>(Rect{0, 90, 200, 10});
    top->setWantsLayer(true);
    top->layer()->setBackgroundColor(Color::rgb(1, 0, 0));
    window->contentView()->addSubview(top);
    window->makeKeyAndOrderFront();
    WindowHost::syncAll();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(host->menuBar(), nullptr);
    const int bar = host->contentTop();
    EXPECT_GT(bar, 0);
    EXPECT_EQ(host->height(), 100 + bar);
    ASSERT_EQ(host->menuBar()->actions().size(), 1);
    QMenu* menu = host->menuBar()->actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(host->menuBar()->actions()[0]->text(), QStringLiteral("File"));
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Save\tCtrl+S"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(recorder->actions, (std::vector<std::string>{"save:"}));

    const QImage image = ScreenshotRenderer::render(*window);
    EXPECT_TRUE(colourNear(image, 100, bar + 5, QColor(255, 0, 0)));
    EXPECT_TRUE(colourNear(image, 100, bar + 50, QColor(0, 0, 0)));
    EXPECT_EQ(host->viewAt(QPointF(100, bar + 5)), top.get());

    // A later window (preferences, about) has none: the menu bar belongs to the main window.
    auto second = make<Window>(Rect{400, 100, 200, 100});
    second->makeKeyAndOrderFront();
    WindowHost::syncAll();
    WindowHost* secondHost = WindowHost::hostOf(*second);
    ASSERT_NE(secondHost, nullptr);
    EXPECT_EQ(secondHost->menuBar(), nullptr);
    EXPECT_EQ(secondHost->height(), 100);
    WindowHost::closeAll();
}

// A window that grows and moves left in one task (the main window making room for a panel) is
// shown there by its host, Qt's answer included, and learns what is drawn round its content: the
// menu bar over it and the desktop's frame.
TEST_F(PresenterTest, aHostFollowsItsWindowGrowingLeftwardAndTellsItTheFrameRoundIt) {
    auto main = make<Menu>("Main");
    main->addItem("View", "")->setSubmenu(make<Menu>("View"));
    Application::shared().setMainMenu(main);
    auto window = make<Window>(Rect{300, 200, 1000, 548});  // not resizable, as the main window
    window->makeKeyAndOrderFront();
    WindowHost::syncAllAndDeliver();
    WindowHost* host = WindowHost::hostOf(*window);
    ASSERT_NE(host, nullptr);
    const int bar = host->contentTop();
    ASSERT_GT(bar, 0);
    const QRect inner = host->geometry();
    const QRect outer = host->frameGeometry();
    EXPECT_EQ(window->frameMargins(),
              (EdgeInsets{static_cast<double>(inner.top() - outer.top() + bar), static_cast<double>(inner.left() - outer.left()),
                          static_cast<double>(outer.bottom() - inner.bottom()),
                          static_cast<double>(outer.right() - inner.right())}));
    EXPECT_EQ(window->frameRectForContentRect(window->frame()).maxY(), 200 + 548 + window->frameMargins().top);

    window->setFrame({277, 200, 1323, 548}, true);
    WindowHost::syncAllAndDeliver();
    EXPECT_EQ(window->frame(), (Rect{277, 200, 1323, 548}));
    EXPECT_EQ(host->geometry(), QRect(277, 1080 - (200 + 548) - bar, 1323, 548 + bar));
    EXPECT_EQ(host->contentOnScreen(), window->frame());
    EXPECT_EQ(host->frameOnScreen(), window->frameRectForContentRect(window->frame()));
    WindowHost::closeAll();
}

class ShownController : public ViewController {
public:
    void loadView() override { setView(make<View>(Rect{0, 0, 120, 80})); }
};

// A transient popover is a Qt popup at the popover's place; Qt closing it (a click elsewhere)
// closes the popover in the kit. One only the application closes stays.
TEST_F(PresenterTest, popoverHostsFollowTheirBehaviour) {
    auto presenter = std::make_shared<QtPopoverPresenter>();
    PopoverPresenter::setShared(presenter);
    auto window = make<Window>(Rect{100, 100, 400, 300});
    auto owner = make<ViewController>();
    window->setContentViewController(owner);
    auto anchor = make<View>(Rect{50, 50, 20, 20});
    owner->view()->addSubview(anchor);
    window->makeKeyAndOrderFront();
    for (const auto behavior : {PopoverBehavior::transient, PopoverBehavior::applicationDefined}) {
        auto shown = make<ShownController>();
        owner->presentViewControllerAsPopover(shown, anchor->bounds(), *anchor, RectEdge::maxX, behavior);
        Popover* popover = shown->popover();
        ASSERT_NE(popover, nullptr);
        WindowHost* host = presenter->hostOf(*popover);
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(host->windowType() == Qt::Popup, behavior == PopoverBehavior::transient);
        const Rect frame = popover->window()->frame();
        EXPECT_EQ(host->geometry(), QRect(int(frame.minX()), int(1080 - frame.maxY()), int(frame.width()), int(frame.height())));
        host->close();
        EXPECT_EQ(shown->popover() != nullptr, behavior == PopoverBehavior::applicationDefined);
        if (Popover* open = shown->popover()) open->close();
        EXPECT_EQ(presenter->hostOf(*popover), nullptr);
    }
    WindowHost::closeAll();
}

class PressCounter : public View {
public:
    using View::View;
    int presses = 0;
    void mouseDown(const Event&) override { ++presses; }
};

class PressCountingController : public ViewController {
public:
    void loadView() override { setView(make<PressCounter>(Rect{0, 0, 120, 80})); }
};

// While a transient popover is open its popup sees every press: one inside reaches the popover's
// views, one outside closes the popover and goes nowhere else (not replayed beneath).
TEST_F(PresenterTest, aPressOutsideATransientPopupClosesItAndIsSpent) {
    auto presenter = std::make_shared<QtPopoverPresenter>();
    PopoverPresenter::setShared(presenter);
    auto window = make<Window>(Rect{100, 100, 400, 300});
    auto owner = make<ViewController>();
    window->setContentViewController(owner);
    auto beneath = make<PressCounter>(Rect{0, 0, 400, 300});
    owner->view()->addSubview(beneath);
    window->makeKeyAndOrderFront();
    WindowHost::syncAll();  // the main window on screen first, as in the program
    auto shown = make<PressCountingController>();
    owner->presentViewControllerAsPopover(shown, {50, 50, 20, 20}, *beneath, RectEdge::maxX, PopoverBehavior::transient);
    ASSERT_NE(shown->popover(), nullptr);
    WindowHost* host = presenter->hostOf(*shown->popover());
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->testAttribute(Qt::WA_NoMouseReplay));
    const auto press = [&](QPointF at) {
        QMouseEvent down(QEvent::MouseButtonPress, at, host->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(host, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, host->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(host, &up);
    };
    press({20, 20});
    EXPECT_EQ(static_cast<PressCounter*>(shown->view())->presses, 1);
    ASSERT_NE(shown->popover(), nullptr);
    press({-30, 20});  // over the main window, left of the popover
    EXPECT_EQ(shown->popover(), nullptr);
    EXPECT_EQ(beneath->presses, 0);
    WindowHost::closeAll();
}

}  // namespace
}  // namespace kit::qt
