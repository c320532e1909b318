/*
 * Checks that Qt input reaches the application as the same events an injector would produce. A
 * case holds two functions: one sends Qt events to a WindowHost, the other drives an EventInjector
 * with the expected result. Both end in the shared RecordingApplication, whose list is emptied
 * before a run and copied out after it, and the two lists are compared as text. One host serves
 * the whole table, so key state left by a case carries into the next, while the injector is made
 * anew for each case.
 */
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "Application.h"
#include "EventInjector.h"
#include "QtTestSupport.h"
#include "View.h"
#include "Window.h"
#include "WindowHost.h"

namespace kit::qt {
namespace {

// Keeps every event the application is handed.
class RecordingApplication : public Application {
public:
    std::vector<Event> events;
    // The event is stored before it is passed on, so the list keeps arrival order even if handling
    // one event sends another.
    void sendEvent(const Event& event) override {
        events.push_back(event);
        Application::sendEvent(event);
    }
};

using QtInput = std::function<void(WindowHost&)>;
using KitInput = std::function<void(EventInjector&)>;

// Both functions must yield the same number of events in the same order, though not the same
// number of calls: one click() stands for a press and a release.
struct InputCase {
    const char* name;
    QtInput qt;
    KitInput kit;
};

// Taking an rvalue lets callers pass a temporary. QCoreApplication::sendEvent delivers
// synchronously and does not take ownership, so the event only has to live until this call
// returns.
void send(WindowHost& host, QEvent&& event) {
    QCoreApplication::sendEvent(&host, &event);
}

QKeyEvent key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 scanCode, const QString& text,
              bool autoRepeat = false) {
    // The two zeros are the native virtual key and native modifiers, so the scan code is the only
    // native value a case supplies.
    return QKeyEvent(type, qtKey, modifiers, scanCode, 0, 0, text, autoRepeat);
}

// `button` is the one that changed and `buttons` those still down afterwards, so a release of the
// only button passes NoButton. The same point serves as local and global position.
QMouseEvent mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = {}) {
    return QMouseEvent(type, at, at, button, buttons, modifiers);
}

constexpr ModifierFlags command = EventModifierFlags::command;
constexpr ModifierFlags shift = EventModifierFlags::shift;

// "Command alone": the device-independent flags are Command and nothing else.
bool commandAlone(const Event& event) {
    // Equality after masking, not a bit test: Command with Shift leaves two bits and compares
    // unequal.
    return (event.modifierFlags() & EventModifierFlags::deviceIndependentMask) == command;
}

// Ctrl is expected as Command and Super as Control. For Ctrl+S Qt's text is a control character,
// yet the expected characters are the plain letter.
const InputCase inputCases[] = {
    {"Ctrl+S is Command-S",
     [](WindowHost& h) { send(h, key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, 39, "\x13")); },
     [](EventInjector& i) { i.keyDown(1, "s", command, false, "s"); }},
    {"Ctrl+Shift+S",
     [](WindowHost& h) { send(h, key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 39, "\x13")); },
     [](EventInjector& i) { i.keyDown(1, "S", command | shift, false, "S"); }},
    {"5, Return and Escape by scan code",
     [](WindowHost& h) {
         // The expected key code follows the scan code: 14 gives 23, 36 gives 36 and 9 gives 53.
         send(h, key(QEvent::KeyPress, Qt::Key_5, {}, 14, "5"));
         send(h, key(QEvent::KeyPress, Qt::Key_Return, {}, 36, "\r"));
         send(h, key(QEvent::KeyPress, Qt::Key_Escape, {}, 9, "\x1b"));
     },
     [](EventInjector& i) {
         i.keyDown(23, "5");
         i.keyDown(36, "\r");
         i.keyDown(53, "\x1b");
     }},
    {"scan code 0 falls back to the Qt key",
     [](WindowHost& h) { send(h, key(QEvent::KeyPress, Qt::Key_D, {}, 0, "d")); },
     [](EventInjector& i) { i.keyDown(2, "d"); }},
    {"Caps Lock, keypad 5 and an arrow add their flags",
     [](WindowHost& h) {
         // A Caps Lock press toggles the flag and its release sends nothing, so five Qt events
         // make four. Qt's modifiers do not mention Caps Lock, yet the keypad 5 must carry it. The
         // second press turns it off again, which also keeps it out of the cases that follow.
         send(h, key(QEvent::KeyPress, Qt::Key_CapsLock, {}, 66, ""));
         send(h, key(QEvent::KeyRelease, Qt::Key_CapsLock, {}, 66, ""));
         send(h, key(QEvent::KeyPress, Qt::Key_5, Qt::KeypadModifier, 84, "5"));
         send(h, key(QEvent::KeyPress, Qt::Key_CapsLock, {}, 66, ""));
         send(h, key(QEvent::KeyPress, Qt::Key_Left, {}, 113, ""));
     },
     [](EventInjector& i) {
         const ModifierFlags caps = EventModifierFlags::capsLock;
         i.flagsChanged(57, caps);
         i.keyDown(87, "5", caps | EventModifierFlags::numericPad);
         i.flagsChanged(57, 0);
         i.keyDown(123, "\xEF\x9C\x82", EventModifierFlags::function);
     }},
    {"Super-click carries Control; Qt y 10 of 100 is y 90",
     [](WindowHost& h) {
         send(h, mouse(QEvent::MouseButtonPress, {30, 10}, Qt::LeftButton, Qt::LeftButton, Qt::MetaModifier));
         send(h, mouse(QEvent::MouseButtonRelease, {30, 10}, Qt::LeftButton, Qt::NoButton, Qt::MetaModifier));
     },
     [](EventInjector& i) { i.click({30, 90}, EventModifierFlags::control); }},
    {"a double click's second press counts 2",
     [](WindowHost& h) {
         // Qt sends the second press as a MouseButtonDblClick in place of a MouseButtonPress, so
         // this is still four events. With the view 100 high, y 30 becomes 100 - 30 = 70.
         send(h, mouse(QEvent::MouseButtonPress, {20, 30}, Qt::LeftButton, Qt::LeftButton));
         send(h, mouse(QEvent::MouseButtonRelease, {20, 30}, Qt::LeftButton, Qt::NoButton));
         send(h, mouse(QEvent::MouseButtonDblClick, {20, 30}, Qt::LeftButton, Qt::LeftButton));
         send(h, mouse(QEvent::MouseButtonRelease, {20, 30}, Qt::LeftButton, Qt::NoButton));
     },
     [](EventInjector& i) { i.doubleClick({20, 70}); }},
    {"a wheel notch of 120 is 15 points",
     [](WindowHost& h) {
         // The pixel delta is null, leaving only the angle delta to scroll by: 120 / 8 = 15. At y
         // 50 of 100 the flip gives 50 again.
         send(h, QWheelEvent({40, 50}, {40, 50}, QPoint(), QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false));
     },
     [](EventInjector& i) { i.scrollWheel({40, 50}, 15); }},
    // The X server repeats a held key as a release and a press at one time; Qt leaves such a pair
    // unmarked when it reads the two apart. The press at the time of its release is a repeat all
    // the same; a release and a press at different times (or made without a time) are not.
    {"a repeat that Qt left unmarked is still a repeat",
     [](WindowHost& h) {
         // Builds the event itself instead of using key(), because the timestamp has to be set
         // before sending.
         const auto space = [&](QEvent::Type type, quint64 time, bool marked = false) {
             QKeyEvent event(type, Qt::Key_Space, {}, 65, 0, 0, QStringLiteral(" "), marked);
             event.setTimestamp(time);
             QCoreApplication::sendEvent(&h, &event);
         };
         // The unmarked release at 1500 still goes out as a key-up, and the press at 1500 becomes
         // a repeat. The marked release at 1540 is dropped, so nine Qt events make eight. The last
         // pair has equal times too, but 0 means no time, so its press is a fresh one.
         space(QEvent::KeyPress, 1000);
         space(QEvent::KeyRelease, 1500);
         space(QEvent::KeyPress, 1500);
         space(QEvent::KeyRelease, 1540, true);
         space(QEvent::KeyPress, 1540, true);
         space(QEvent::KeyRelease, 2000);
         space(QEvent::KeyPress, 2100);
         space(QEvent::KeyRelease, 0);
         space(QEvent::KeyPress, 0);
     },
     [](EventInjector& i) {
         i.keyDown(49, " ");
         i.keyUp(49, " ");
         i.keyDown(49, " ", 0, true);
         i.keyDown(49, " ", 0, true);
         i.keyUp(49, " ");
         i.keyDown(49, " ");
         i.keyUp(49, " ");
         i.keyDown(49, " ");
     }},
    {"held auto-repeat repeats key-downs and releases once",
     [](WindowHost& h) {
         // Only the final, unmarked release ends the hold. The two marked releases yield nothing,
         // so six Qt events become four.
         send(h, key(QEvent::KeyPress, Qt::Key_A, {}, 38, "a"));
         send(h, key(QEvent::KeyRelease, Qt::Key_A, {}, 38, "a", true));
         send(h, key(QEvent::KeyPress, Qt::Key_A, {}, 38, "a", true));
         send(h, key(QEvent::KeyRelease, Qt::Key_A, {}, 38, "a", true));
         send(h, key(QEvent::KeyPress, Qt::Key_A, {}, 38, "a", true));
         send(h, key(QEvent::KeyRelease, Qt::Key_A, {}, 38, "a"));
     },
     [](EventInjector& i) {
         i.keyDown(0, "a");
         i.keyDown(0, "a", 0, true);
         i.keyDown(0, "a", 0, true);
         i.keyUp(0, "a");
     }},
    {"Ctrl pressed and released: flags after each change",
     [](WindowHost& h) {
         // The modifiers passed here describe the state before the change: none on the press,
         // Control still on the release. The expected flags are those after it, so they cannot be
         // copied straight from the event.
         send(h, key(QEvent::KeyPress, Qt::Key_Control, {}, 37, ""));
         send(h, key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier, 37, ""));
     },
     [](EventInjector& i) {
         i.flagsChanged(55, command);
         i.flagsChanged(55, 0);
     }},
};

class InputTest : public QtKitFixture {
protected:
    void SetUp() override {
        QtKitFixture::SetUp();
        application_ = make<RecordingApplication>();
        Application::setShared(application_);
        // The height of 100 is what the expected y values in the table are worked out from.
        window_ = make<Window>(Rect{0, 0, 200, 100});
        window_->setContentView(make<View>(Rect{0, 0, 200, 100}));
    }
    // The events a run of input hands the application, from a fresh click count.
    std::vector<Event> record(const std::function<void()>& input) {
        // Both runs of a case press at the same point, so without a reset the second could count
        // on from the clicks of the first.
        Event::resetClickCounting();
        application_->events.clear();
        input();
        // Returns a copy, so the next call can clear the list without touching an earlier result.
        return application_->events;
    }

    std::shared_ptr<RecordingApplication> application_;
    std::shared_ptr<Window> window_;
};

// Puts the compared fields into one string, so a failure prints both events whole. A field missing
// here is not compared.
std::string describe(const Event& e) {
    return "type " + std::to_string(static_cast<int>(e.type())) + " code " + std::to_string(e.keyCode()) + " chars '" +
           e.characters() + "' ignoring '" + e.charactersIgnoringModifiers() + "' flags " +
           std::to_string(e.modifierFlags()) + " repeat " + std::to_string(e.isARepeat()) + " clicks " +
           std::to_string(e.clickCount()) + " at (" + std::to_string(e.locationInWindow().x) + ", " +
           std::to_string(e.locationInWindow().y) + ") delta " + std::to_string(e.scrollingDeltaY());
}

TEST_F(InputTest, qtInputArrivesAsTheInjectorsEvents) {
    // Made once for the table, so a new case should release the modifiers and locks it sets.
    WindowHost host(window_);
    for (const InputCase& c : inputCases) {
        SCOPED_TRACE(c.name);
        const auto fromQt = record([&] { c.qt(host); });
        EventInjector injector(*window_);
        const auto expected = record([&] { c.kit(injector); });
        // The loop below indexes fromQt by the expected size, so a mismatch must stop here. It
        // ends the whole test, and later cases do not run.
        ASSERT_EQ(fromQt.size(), expected.size());
        for (std::size_t n = 0; n < expected.size(); ++n) {
            EXPECT_EQ(describe(fromQt[n]), describe(expected[n])) << "event " << n;
        }
    }
}

TEST_F(InputTest, commandAloneHoldsForCtrlSAndNotWithShift) {
    WindowHost host(window_);
    const auto plain = record([&] { send(host, key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, 39, "\x13")); });
    const auto shifted = record(
        [&] { send(host, key(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, 39, "\x13")); });
    // Guards the [0] accesses below: exactly one event must have arrived from each key press.
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(shifted.size(), 1u);
    EXPECT_TRUE(commandAlone(plain[0]));
    EXPECT_FALSE(commandAlone(shifted[0]));
}

}  // namespace
}  // namespace kit::qt
