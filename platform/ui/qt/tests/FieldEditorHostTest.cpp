#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "Application.h"
#include "DesktopInput.h"
#include "Pasteboard.h"
#include "QtConversions.h"
#include "FieldEditor.h"
#include "Formatter.h"
#include "Layer.h"
#include "Menu.h"
#include "QtTestSupport.h"
#include "QtTextMeasurer.h"
#include "ScreenshotRenderer.h"
#include "TextField.h"
#include "TextMeasurer.h"
#include "View.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// Names of at most 63 bytes, as the device stores them.
class NameFormatter : public Formatter {
public:
    std::optional<std::string> stringForObjectValue(const FormatterValue& value) const override {
        if (const auto* text = std::get_if<std::string>(&value)) return *text;
        return std::nullopt;
    }
    bool getObjectValue(const std::string& text, FormatterValue* value, std::string*) const override {
        *value = text;
        return true;
    }
    bool isPartialStringValid(const std::string& partial, std::string*, std::string*) const override {
        return partial.size() <= 63;
    }
    std::optional<std::size_t> maximumByteLength() const override { return 63; }
};

class FieldEditorHostTest : public QtKitFixture {
protected:
    void SetUp() override {
        QtKitFixture::SetUp();
        window_ = make<Window>(Rect{100, 100, 300, 100});
        window_->setContentView(make<View>(Rect{0, 0, 300, 100}));
        field_ = make<TextField>();
        field_->setFrame({10, 40, 200, 24});
        field_->setFormatter(make<NameFormatter>());
        window_->contentView()->addSubview(field_);
        window_->makeKeyAndOrderFront();
        ASSERT_TRUE(window_->makeFirstResponder(field_.get()));
        WindowHost::syncAll();
        host_ = WindowHost::hostOf(*window_);
        ASSERT_NE(host_, nullptr);
    }
    void TearDown() override { WindowHost::closeAll(); }
    QLineEdit* lineEdit() const { return host_->fieldEditorLineEdit(); }
    FieldEditor& editor() { return *window_->fieldEditor(); }

    std::shared_ptr<Window> window_;
    std::shared_ptr<TextField> field_;
    WindowHost* host_ = nullptr;
};

TEST_F(FieldEditorHostTest, typedKeysObeyTheFormatterInModelAndLineEdit) {
    ASSERT_NE(lineEdit(), nullptr);
    EXPECT_TRUE(lineEdit()->isVisible());
    EXPECT_EQ(lineEdit()->geometry(), QRect(10, 36, 200, 24));
    QTest::keyClicks(lineEdit(), QString(70, QLatin1Char('x')));
    EXPECT_EQ(editor().string(), std::string(63, 'x'));
    EXPECT_EQ(lineEdit()->text(), QString(63, QLatin1Char('x')));
}

TEST_F(FieldEditorHostTest, ctrlCArrivesAsCopyAndReachesTheClipboard) {
    auto menu = make<Menu>("Main");
    auto edit = make<Menu>("Edit");
    edit->addItem("Copy", "copy:", "c");
    menu->addItem("Edit", "")->setSubmenu(edit);
    Application::shared().setMainMenu(menu);
    QTest::keyClicks(lineEdit(), "Lead");
    editor().setSelectedRange(0, 4);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(lineEdit(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Lead"));
    EXPECT_EQ(editor().string(), "Lead") << "the key did not type a character";
}

// The application's delegate, answering the Quit item's action that came up the chain.
class QuitRecorder : public Responder, public ApplicationDelegate {
public:
    int quits = 0;
    bool performAction(std::string_view action, Object*) override {
        if (action != "terminate:") return false;
        ++quits;
        return true;
    }
};

// Menu shortcuts reach the menu whatever has the focus: typed into the line edit of a field
// being edited, and while an overlay covers the field (its keys are dropped, the menu's are not).
TEST_F(FieldEditorHostTest, ctrlQReachesTheMenuWhileAFieldIsEdited) {
    auto menu = make<Menu>("Main");
    auto app = make<Menu>("Qor Dozore");
    app->addItem("Quit Qor Dozore", "terminate:", "q");
    menu->addItem("Qor Dozore", "")->setSubmenu(app);
    Application::shared().setMainMenu(menu);
    auto recorder = std::make_shared<QuitRecorder>();
    Application::shared().setDelegate(recorder);
    QTest::keyClicks(lineEdit(), "Lead");
    QTest::keyClick(lineEdit(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(recorder->quits, 1);
    EXPECT_EQ(editor().string(), "Lead") << "the shortcut typed nothing";

    auto overlay = make<View>(Rect{0, 30, 300, 40});
    overlay->setWantsLayer(true);
    overlay->layer()->setBackgroundColor(Color::rgb(0, 0, 0, 0.6));
    window_->contentView()->addSubview(overlay);
    WindowHost::syncAll();
    ASSERT_FALSE(lineEdit()->isVisible());
    QTest::keyClick(host_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(recorder->quits, 2);
    QTest::keyClicks(host_, "zzz");
    EXPECT_EQ(editor().string(), "Lead");
    Application::shared().setDelegate({});
}

// Once the field is no longer edited, the kit draws the typed text where the line edit was.
TEST_F(FieldEditorHostTest, aFieldsTextIsDrawnAfterItLosesFocus) {
    TextMeasurer::setShared(std::make_shared<QtTextMeasurer>());
    QTest::keyClicks(lineEdit(), "Clean Lead");
    ASSERT_TRUE(window_->makeFirstResponder(nullptr));
    WindowHost::syncAll();
    EXPECT_TRUE(lineEdit() == nullptr || !lineEdit()->isVisible());
    EXPECT_EQ(field_->stringValue(), "Clean Lead");
    saveScreenshot(*window_, "after editing");
    const QImage picture = ScreenshotRenderer::render(*window_);
    // The field (10, 40, 200 x 24) lies at rows 36 to 59; its text is light on its dark face.
    int lit = 0;
    for (int y = 36; y < 60; ++y)
        for (int x = 14; x < 206; ++x) lit += picture.pixelColor(x, y).lightness() > 150 ? 1 : 0;
    EXPECT_GT(lit, 40) << "the text shows";
}

TEST_F(FieldEditorHostTest, anOverlayHidesTheLineEditAndDropsKeysUntilItGoes) {
    QTest::keyClicks(lineEdit(), "Clean");
    auto overlay = make<View>(Rect{0, 30, 300, 40});
    overlay->setWantsLayer(true);
    overlay->layer()->setBackgroundColor(Color::rgb(0, 0, 0, 0.6));
    window_->contentView()->addSubview(overlay);
    WindowHost::syncAll();
    EXPECT_FALSE(lineEdit()->isVisible());
    QTest::keyClicks(host_, "zzz");
    EXPECT_EQ(editor().string(), "Clean");
    EXPECT_TRUE(editor().isEditing()) << "the session stays open";
    overlay->removeFromSuperview();
    WindowHost::syncAll();
    ASSERT_NE(lineEdit(), nullptr);
    EXPECT_TRUE(lineEdit()->isVisible());
    EXPECT_EQ(lineEdit()->text(), QStringLiteral("Clean"));
}

// A press on the menu bar gives the window itself the focus: the line edit hides its selection
// as it loses it. The field's selection stays the editor's (the Edit menu's Cut and Copy act on
// it), and the line edit shows it again once synced.
TEST_F(FieldEditorHostTest, theSelectionOutlivesTheFocusLeavingTheLineEdit) {
    host_->activateWindow();
    lineEdit()->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(lineEdit()->hasFocus());
    QTest::keyClicks(lineEdit(), "Lead");
    editor().setSelectedRange(1, 3);
    WindowHost::syncAll();
    ASSERT_EQ(lineEdit()->selectedText(), QStringLiteral("ead"));
    host_->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_FALSE(lineEdit()->hasFocus());
    EXPECT_EQ(editor().selectionStart(), 1u);
    EXPECT_EQ(editor().selectionLength(), 3u);
    WindowHost::syncAll();
    EXPECT_EQ(lineEdit()->selectedText(), QStringLiteral("ead"));
}

// Ends the test binary when the main thread has not come back within a generous bound, so a
// hang fails at once instead of holding the run: it detects a hang and times nothing.
class Watchdog {
public:
    explicit Watchdog(const char* what) : thread_([this, what] {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_for(lock, std::chrono::seconds(120), [this] { return done_; })) {
            std::fprintf(stderr, "the main thread hung: %s\n", what);
            std::abort();
        }
    }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// The first `count` code points of a UTF-8 text.
std::string firstCodePoints(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, at);
}

// Paste, reached as Ctrl+V through the main menu.
void installEditMenu() {
    auto menu = make<Menu>("Main");
    auto file = make<Menu>("File");
    file->addItem("Close", "performClose:", "w");
    auto edit = make<Menu>("Edit");
    edit->addItem("Copy", "copy:", "c");
    edit->addItem("Paste", "paste:", "v");
    menu->addItem("File", "")->setSubmenu(file);
    menu->addItem("Edit", "")->setSubmenu(edit);
    Application::shared().setMainMenu(menu);
    WindowHost::syncAll();
}

// Fifty megabytes on the desktop clipboard (a log copied by mistake), pasted with Ctrl+V into a
// field through the real line edit: the field takes its first 32,767 characters, the line edit
// shows the same, and the window paints, edited and after the edit (the kit drawing the text's
// visible part with an ellipsis). Before, the field took the whole text and every paint measured
// it: nothing was painted for minutes.
TEST_F(FieldEditorHostTest, aPasteOfFiftyMegabytesKeepsTheFieldsShareAndPaints) {
    TextMeasurer::setShared(std::make_shared<QtTextMeasurer>());
    field_->setFormatter(nullptr);
    installEditMenu();
    const std::string piece = "log entry \xC3\xA9 0123456789 ";
    std::string text;
    text.reserve((std::size_t{50} << 20) + piece.size());
    while (text.size() < (std::size_t{50} << 20)) text += piece;
    desktop_input::setClipboardText(text);
    const std::string kept = firstCodePoints(text, TextField::defaultMaximumLength);
    {
        const Watchdog watchdog("a paste of 50 MB");
        QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
        WindowHost::syncAll();
        ScreenshotRenderer::render(*window_);
        EXPECT_EQ(editor().string(), kept);
        ASSERT_NE(lineEdit(), nullptr);
        EXPECT_EQ(lineEdit()->text(), toQString(kept));
        QTest::keyClicks(lineEdit(), "more");
        EXPECT_EQ(editor().string(), kept) << "a full field takes no more";
        ASSERT_TRUE(window_->makeFirstResponder(nullptr));
        WindowHost::syncAll();
        ScreenshotRenderer::render(*window_);
    }
    EXPECT_EQ(field_->stringValue(), kept);
    const std::string drawn = field_->drawnString();
    EXPECT_LT(drawn.size(), 200u);
    EXPECT_EQ(drawn.substr(drawn.size() - 3), "\xE2\x80\xA6");
    TextMeasurer::setShared(nullptr);
}

// The desktop clipboard is read only where its text is needed: by Paste and as the Edit menu
// opens, and only after it changed; never for a typed key or another menu. Read through the
// backend's own reader, then as a program that holds the clipboard and never answers (the
// platform's read comes back empty after its wait): that costs one read, at the first Paste.
TEST_F(FieldEditorHostTest, theClipboardIsReadOnlyWhereItsTextIsNeeded) {
    field_->setFormatter(nullptr);
    installEditMenu();
    int reads = 0;
    bool silent = false;
    const Pasteboard::DesktopReader real = Pasteboard::general().desktopReader();
    ASSERT_TRUE(real);
    Pasteboard::general().setDesktopReader([&]() -> std::optional<std::string> {
        ++reads;
        return silent ? std::nullopt : real();
    });
    struct Restored {
        Pasteboard::DesktopReader reader;
        ~Restored() { Pasteboard::general().setDesktopReader(reader); }
    } restored{real};
    QMenuBar* bar = host_->menuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    QMenu* fileMenu = bar->actions()[0]->menu();
    QMenu* editMenu = bar->actions()[1]->menu();
    const auto pasteItem = [&] {
        for (QAction* action : editMenu->actions())
            if (action->text().startsWith(QStringLiteral("Paste"))) return action;
        return static_cast<QAction*>(nullptr);
    };

    desktop_input::setClipboardText("Lead");  // another program copies
    QTest::keyClicks(lineEdit(), "typed ");
    emit fileMenu->aboutToShow();
    EXPECT_EQ(reads, 0) << "keys and the File menu read nothing";
    QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor().string(), "typed Lead");
    EXPECT_EQ(reads, 1);
    QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
    emit editMenu->aboutToShow();
    EXPECT_EQ(editor().string(), "typed LeadLead");
    EXPECT_EQ(reads, 1) << "unchanged since: read once";

    desktop_input::setClipboardText("Tone");
    QTest::keyClicks(lineEdit(), " ");
    EXPECT_EQ(reads, 1);
    emit editMenu->aboutToShow();
    EXPECT_EQ(reads, 2) << "the Edit menu shows what is there now";
    ASSERT_NE(pasteItem(), nullptr);
    pasteItem()->trigger();
    EXPECT_EQ(editor().string(), "typed LeadLead Tone");
    EXPECT_EQ(reads, 2);

    silent = true;
    desktop_input::setClipboardText("never answered");
    QTest::keyClicks(lineEdit(), "abcdefghij");
    emit fileMenu->aboutToShow();
    EXPECT_EQ(reads, 2);
    QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(reads, 3) << "one wait for the Paste";
    QTest::keyClicks(lineEdit(), "klmnopqrst");
    QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
    emit editMenu->aboutToShow();
    emit fileMenu->aboutToShow();
    EXPECT_EQ(reads, 3) << "no wait for keys, menus or a Paste until the clipboard changes";
    EXPECT_EQ(editor().string(), "typed LeadLead Toneabcdefghijklmnopqrst");
}

// A paste past a name's 63 bytes keeps the characters that fit, never a part of one, whether it
// comes by Ctrl+V (the field editor's paste) or by the line edit's own paste (its context menu, the
// middle button); the field and the line edit show the same. A paste that fits is kept whole.
TEST_F(FieldEditorHostTest, aPastePastTheNamesBytesKeepsWhatFits) {
    installEditMenu();
    const std::string euro = "\xE2\x82\xAC";
    std::string euros;
    for (int n = 0; n < 21; ++n) euros += euro;
    const struct {
        const char* label;
        std::string pasted;
        std::string kept;
    } rows[] = {
        {"70 letters", std::string(70, 'p'), std::string(63, 'p')},
        {"60 letters", std::string(60, 'p'), std::string(60, 'p')},
        {"22 three-byte characters", euros + euro, euros},
        {"a character across the limit", std::string(62, 'p') + euro, std::string(62, 'p')},
        {"four megabytes", std::string(std::size_t{4} << 20, 'm'), std::string(63, 'm')},
    };
    for (const bool byLineEdit : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.label) + (byLineEdit ? ", the line edit's paste" : ", Ctrl+V"));
            editor().setSelectedRange(0, editor().string().size());
            editor().insertText("");
            WindowHost::syncAll();
            ASSERT_NE(lineEdit(), nullptr);
            desktop_input::setClipboardText(row.pasted);
            if (byLineEdit) {
                lineEdit()->paste();
            } else {
                QTest::keyClick(lineEdit(), Qt::Key_V, Qt::ControlModifier);
            }
            WindowHost::syncAll();
            EXPECT_EQ(editor().string(), row.kept);
            EXPECT_EQ(lineEdit()->text(), toQString(row.kept));
        }
    }
}

// A menu of the menu bar opened with the pointer and closed with Escape leaves the keys with the
// field being edited: Space types a space and Return ends the edit (the menu bar kept them: Space
// opened the Edit menu and Return chose its first item).
TEST_F(FieldEditorHostTest, keysGoBackToTheFieldAfterAMenuClosedWithEscape) {
    installEditMenu();
    host_->activateWindow();
    QCoreApplication::processEvents();
    QTest::keyClicks(lineEdit(), "Night");
    ASSERT_TRUE(desktop_input::dismissMenuFromMenuBar(*window_, "Edit"));
    for (const char* key : {"Space", "Shift+L", "E", "A", "D", "E", "R"}) {
        desktop_input::pressKeys(*window_, key);
    }
    EXPECT_EQ(editor().string(), "Night Leader");
    desktop_input::pressKeys(*window_, "Return");
    EXPECT_FALSE(editor().isEditing()) << "Return ended the edit";
    EXPECT_EQ(field_->stringValue(), "Night Leader");
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no menu open";
}

}  // namespace
}  // namespace kit::qt
