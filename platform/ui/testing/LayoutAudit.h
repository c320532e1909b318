#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kit {

class View;
class Window;

// Walks the view tree of a window as a user meets it and reports what a user could not read or
// reach, one line per fault, each naming the view's path and the rectangles concerned (window
// coordinates, bottom-left origin):
// - a visible label whose text, measured with the installed measurer in the label's font, is
//   wider or taller than its frame, or whose frame the superviews clip (a label that truncates
//   its tail may end its text in an ellipsis: what it then shows must fit);
// - a visible button whose title is wider than the room its bezel or box leaves it, or taller
//   than the button;
// - a visible, enabled control whose centre does not hit-test to that control (or to something
//   inside it, or to a view that hands its clicks on);
// - two visible, enabled controls that overlap, unless one of them is (or lies inside) an
//   overlay or launcher that covers the other whole (one that covers only a part of a control
//   hides it by mistake).
// Visible means not hidden and not transparent, itself and every superview. Main thread.
struct LayoutAuditRules {
    // Views that take clicks without being a kit control (a knob's image).
    std::function<bool(const View&)> isControl;
    // Views placed over others on purpose (MIDI-assign launchers, progress overlays).
    std::function<bool(const View&)> isOverlay;
    // Views that hand every click on to the control under them (a launcher's caption).
    std::function<bool(const View&)> passesClicks;
};

std::vector<std::string> auditLayout(Window& window, const LayoutAuditRules& rules = {});

// The view's path from its window's content view, each step its class and, where it has one, its
// text ("KnobView > TextField \"Gain\"").
std::string viewPath(const View& view);

}  // namespace kit
