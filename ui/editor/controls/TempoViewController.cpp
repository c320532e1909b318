/*
 * Keeps a text field and the engine's tempo in step, and lets a tap button set that tempo too.
 * Typed text and taps both end in value, which sendTempoToEngine passes to the registry if the
 * send flag is set. Engine values come in through set or updateValuesFromEngine and reach value
 * and the field only through postValue on the main queue. Starting an edit or a valid tap sets the
 * flag, while a pushed engine tempo or a failed send clears it.
 */
#include "TempoViewController.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "AttributedString.h"
#include "ContainerUUID.h"
#include "Kit.h"
#include "MainQueue.h"
#include "TempoFormatter.h"
#include "Window.h"

namespace {

// These limits apply to typed tempos only; taps are not clamped.
constexpr double kMinimumTempo = 30.0;
constexpr double kMaximumTempo = 240.0;
constexpr float kInitialTempo = 125.0f;

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

// ---- the view ----

void TempoViewController::loadView() {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, 140, 30});
    auto field = kit::make<kit::TextField>(kit::FromInterfaceFile{});
    field->setFrame({0, 3, 70, 24});
    field->setAlignment(kit::TextAlignment::right);
    root->addSubview(field);
    tempoTextField = field;
    tapTempoButton = kit::make<kit::Button>("TAP", kit::ButtonType::momentaryPushIn);
    tapTempoButton->setFrame({78, 3, 56, 24});
    tapTempoButton->setTarget(weakSelf<TempoViewController>());
    tapTempoButton->setAction("tapButtonClicked:");
    root->addSubview(tapTempoButton);
    setView(root);
}

void TempoViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    // Values delivered from here on are only posted to the main queue, so they reach the field
    // after this method has finished setting it up.
    if (const auto registry = paramValueServer_.lock()) registry->registerContainer(sharedSelf<TempoViewController>());
    if (auto field = tempoTextField.lock()) {
        // The separator is copied into the formatter here, so replacing numberFormatter later
        // would leave the field and commitTypedTempo with different separators.
        field->setFormatter(kit::make<TempoFormatter>(numberFormatter->decimalSeparator()));
        field->setDelegate(weakSelf<TempoViewController>());
    }
    if (tapTempoButton)
        tapTempoButton->setAttributedTitle(kit::AttributedString(tapTempoButton->title(), kit::Font::boldSystem(13.0),
                                                                 kit::Color::white(), kit::TextAlignment::center));
}

bool TempoViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action == "tapButtonClicked:") {
        tapButtonClicked(sender);
        return true;
    }
    return kit::ViewController::performAction(action, sender);
}

// ---- sending ----

void TempoViewController::tapButtonClicked(kit::Object*) {
    const double now = kit::mediaTime() * 1000.0;
    const double interval = now - lastTempoTap;
    // Two taps at one instant measure nothing (and would divide by zero).
    if (interval > 0.0 && interval < deltaThresholdMSecs) {
        // 500 ms between taps gives 120 beats per minute, and 100 ms gives 600. The field is not
        // written here; it changes when the engine reports the tempo.
        value = FloatParamValue{static_cast<float>(60000.0 / interval)};
        shouldSendTempoValueToEngine = true;
        sendTempoToEngine();
    }
    lastTempoTap = now;
}

void TempoViewController::sendTempoToEngine() {
    // The flag stays set after a successful send, so later commits in the same edit are sent too,
    // until an engine push clears it.
    if (!shouldSendTempoValueToEngine) return;
    const auto registry = paramValueServer_.lock();
    if (!registry) return;
    const auto& tempo = paramDefs_[tempoParamIndex];
    if (registry->setParamValue(tempo.groupID, tempo.paramID, value) != ParamValueStatus::handled) {
        report("!!!TempoViewController failed to set paramValue on engine for groupID " + tempo.groupID +
               " and paramID " + tempo.paramID + "!!!");
        // After a failure nothing more is sent until a new edit or a valid tap sets the flag
        // again.
        shouldSendTempoValueToEngine = false;
    }
}

void TempoViewController::commitTypedTempo() {
    auto field = tempoTextField.lock();
    if (!field || field->stringValue().empty()) return;
    // The field holds digits with at most one separator, "." or the user's; read it with the
    // user's.
    const std::string& separator = numberFormatter->decimalSeparator();
    const std::string& typed = field->stringValue();
    std::string text;
    for (size_t position = 0; position < typed.size();) {
        // Either separator is rewritten as the user's. With "," as separator, "120.5" becomes
        // "120,5", ".5" becomes "0,5" and a trailing one, as in "120.", is dropped.
        if (typed[position] == '.' || typed.compare(position, separator.size(), separator) == 0) {
            position += typed[position] == '.' ? 1 : separator.size();
            if (text.empty()) text.assign(1, '0');
            if (position < typed.size()) text += separator;
        } else {
            text += typed[position++];
        }
    }
    const auto number = numberFormatter->numberFromString(text);
    // Text that is no number leaves the field and value as they were.
    if (!number) return;
    // A typed 20 becomes 30 and a typed 300 becomes 240.
    const double tempo = std::clamp(*number, kMinimumTempo, kMaximumTempo);
    const auto shown = numberFormatter->stringFromNumber(tempo);
    if (!shown) return;
    field->setStringValue(*shown);
    // The Float sent is the number the field now shows.
    value = FloatParamValue{static_cast<float>(numberFormatter->numberFromString(*shown).value_or(tempo))};
    sendTempoToEngine();
}

// ---- the field ----

void TempoViewController::controlTextDidBeginEditing(kit::TextField&) { shouldSendTempoValueToEngine = true; }

void TempoViewController::controlTextDidEndEditing(kit::TextField&) {
    // Commits before the focus moves on, while the typed text is still in the field.
    commitTypedTempo();
    if (auto root = viewPointer())
        if (auto* window = root->window()) window->makeFirstResponder(this);
}

bool TempoViewController::control(kit::TextField& field, std::string_view selector) {
    // Returning false reports the command as not handled, which covers every other key command and
    // Return in an empty field.
    if (selector != "insertNewline:" || field.stringValue().empty()) return false;
    commitTypedTempo();
    if (auto* window = field.window()) window->makeFirstResponder(nullptr);
    return true;
}

// ---- engine values ----

bool TempoViewController::showTempo(const ParamValue& shown) {
    const auto* tempo = std::get_if<FloatParamValue>(&shown);
    if (tempo == nullptr) return false;
    char text[32];
    // Only the text is rounded: 128.57 shows as "128.6" while value keeps the full number. The dot
    // is understood by commitTypedTempo in any locale.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(tempo->value));
    if (auto field = tempoTextField.lock()) field->setStringValue(text);
    return true;
}

void TempoViewController::engineTempoDidChange() {
    if (showTempo(value))
        shouldSendTempoValueToEngine = false;
    else
        report("!!!TempoViewController value type is not expected type Float. Skipping slider value set!!!");
}

void TempoViewController::refreshTempoField() {
    if (!showTempo(value)) report("!!!TempoViewController value type is not expected type Float. Cannot set tempo!!!");
}

void TempoViewController::postValue(ParamValue delivered, bool pushed) {
    kit::mainQueue().async([weak = weakSelf<TempoViewController>(), delivered = std::move(delivered), pushed] {
        auto self = weak.lock();
        if (!self) return;
        // Stored before either call below, since both read value rather than take an argument.
        self->value = delivered;
        if (pushed)
            self->engineTempoDidChange();
        else
            self->refreshTempoField();
    });
}

void TempoViewController::updateValuesFromEngine() {
    const auto registry = paramValueServer_.lock();
    if (!registry) return;
    const auto& tempo = paramDefs_[tempoParamIndex];
    // `value` is main-thread state; the template only chooses the type, always Float here.
    if (auto read = registry->getParamValue(tempo.groupID, tempo.paramID, FloatParamValue{kInitialTempo}))
        postValue(std::move(*read), false);
}

int64_t TempoViewController::set(const std::string& paramID, const std::string&, const ParamValue& delivered, bool) {
    if (paramID == paramDefs_[tempoParamIndex].paramID) {
        postValue(delivered, true);
    } else if (paramID == paramDefs_[presetDidChangeParamIndex].paramID) {
        // The preset notice is not used as a tempo; the current one is read from the registry
        // instead.
        updateValuesFromEngine();
    }
    return ParamValueStatus::handled;
}
