#include "LayoutAudit.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "Button.h"
#include "ClipView.h"
#include "Control.h"
#include "TextField.h"
#include "TextMeasurer.h"
#include "View.h"
#include "Window.h"

namespace kit {
namespace {

// Half a point either way: frames are doubles, text widths come from font metrics.
constexpr double kSlack = 0.5;
constexpr double kHeightSlack = 2.0;
// What overlaps by less than this (in square points) is a shared edge, not an overlap.
constexpr double kOverlapArea = 1.0;

std::string className(const View& view) {
    const char* mangled = typeid(view).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    if (name.rfind("kit::", 0) == 0) name.erase(0, 5);
    return name;
}

std::string describe(const Rect& rect) {
    std::ostringstream text;
    text << "(" << rect.minX() << "," << rect.minY() << " " << rect.width() << "x" << rect.height() << ")";
    return text.str();
}

Rect inWindow(const View& view) {
    return view.convertRectToView(view.bounds(), nullptr);
}

// Inside a scroll view's clip view a row may lie partly or wholly out of view: that is scrolling.
bool isScrolled(const View& view) {
    for (const View* step = view.superview(); step != nullptr; step = step->superview())
        if (dynamic_cast<const ClipView*>(step) != nullptr) return true;
    return false;
}

bool isAncestor(const View& ancestor, const View& view) {
    for (const View* step = view.superview(); step != nullptr; step = step->superview())
        if (step == &ancestor) return true;
    return false;
}

struct Found {
    const View* view;
    Rect frame;  // visible part, in the window
    bool overlay;
};

class Auditor {
public:
    Auditor(Window& window, const LayoutAuditRules& rules) : window_(window), rules_(rules) {}

    std::vector<std::string> run() {
        if (View* content = window_.contentView()) walk(*content, false);
        checkHits();
        checkOverlaps();
        return faults_;
    }

private:
    bool isControl(const View& view) const {
        if (rules_.isControl && rules_.isControl(view)) return true;
        if (const auto* field = dynamic_cast<const TextField*>(&view)) return field->isEditable() && field->isEnabled();
        if (const auto* control = dynamic_cast<const Control*>(&view)) return control->isEnabled();
        return false;
    }

    void walk(const View& view, bool insideOverlay) {
        if (view.isHidden() || view.alpha() <= 0.01) return;
        const bool overlay = insideOverlay || (rules_.isOverlay && rules_.isOverlay(view));
        if (const auto* field = dynamic_cast<const TextField*>(&view); field && !field->isEditable())
            checkLabel(*field);
        if (const auto* button = dynamic_cast<const Button*>(&view)) checkTitle(*button);
        if (isControl(view)) {
            const Rect visible = view.convertRectToView(view.visibleRect(), nullptr);
            if (!visible.isEmpty()) controls_.push_back({&view, visible, overlay});
        }
        for (const auto& subview : view.subviews()) walk(*subview, overlay);
    }

    void checkLabel(const TextField& label) {
        const std::string& text = label.stringValue();
        if (text.empty()) return;
        Size needed = TextMeasurer::shared().measure(text, label.attributedStringValue().font);
        const Rect bounds = label.bounds();
        // A name of any length may end in an ellipsis where the label says so; what it shows
        // must still lie in view.
        if (label.lineBreakMode() == LineBreakMode::truncatingTail) {
            const Size shown = TextMeasurer::shared().measure(label.drawnString(), label.attributedStringValue().font);
            needed.width = std::min(needed.width, shown.width);
        }
        if (needed.width > bounds.width() + kSlack || needed.height > bounds.height() + kHeightSlack) {
            faults_.push_back(viewPath(label) + ": the text needs " + describe({0, 0, needed.width, needed.height}) +
                              " but the label is " + describe(inWindow(label)));
            return;
        }
        if (isScrolled(label)) return;
        // Where the text lies in the label, by its alignment; that part must not be clipped.
        double left = bounds.minX();
        switch (label.attributedStringValue().alignment) {
            case TextAlignment::center: left += (bounds.width() - needed.width) / 2; break;
            case TextAlignment::right: left += bounds.width() - needed.width; break;
            default: break;
        }
        const Rect visible = label.visibleRect();
        // A label its superviews hide entirely is not seen (a slide switch's caption under its mask).
        if (visible.isEmpty()) return;
        // The text is drawn from the label's top edge down.
        const double shownHeight = std::min(needed.height, bounds.height());
        const bool cutAtTop = label.isFlipped() ? visible.minY() > bounds.minY() + kHeightSlack
                                                : visible.maxY() + kHeightSlack < bounds.maxY();
        const bool cutBelow = label.isFlipped() ? visible.maxY() + kHeightSlack < bounds.minY() + shownHeight
                                                : visible.minY() > bounds.maxY() - shownHeight + kHeightSlack;
        if (left < visible.minX() - kSlack || left + needed.width > visible.maxX() + kSlack || cutAtTop || cutBelow) {
            faults_.push_back(viewPath(label) + ": the text is clipped: its label is " + describe(inWindow(label)) +
                              ", of which " + describe(label.convertRectToView(visible, nullptr)) + " shows");
        }
    }

    // A button's title fits the room its bezel (or its box) leaves it.
    void checkTitle(const Button& button) {
        const AttributedString& title = button.attributedTitle();
        if (title.string.empty()) return;
        const Size needed = TextMeasurer::shared().measure(title.string, title.font);
        const double room = button.titleWidth();
        if (needed.width > room + kSlack || needed.height > button.bounds().height() + kHeightSlack) {
            std::ostringstream widths;
            widths << needed.width << "x" << needed.height << " but the button leaves it " << room << " wide";
            faults_.push_back(viewPath(button) + ": the title needs " + widths.str() + " in " +
                              describe(inWindow(button)));
        }
    }

    void checkHits() {
        View* content = window_.contentView();
        if (content == nullptr) return;
        for (const Found& found : controls_) {
            const Point centre{found.frame.midX(), found.frame.midY()};
            const View* hit = content->hitTest(centre);
            if (hit == found.view || (hit != nullptr && isAncestor(*found.view, *hit))) continue;
            if (hit != nullptr && rules_.passesClicks && rules_.passesClicks(*hit)) continue;
            // An overlay placed over the control takes its clicks on purpose (a launcher in assign mode).
            if (hit != nullptr && rules_.isOverlay && insideOverlay(*hit)) continue;
            faults_.push_back(viewPath(*found.view) + " at " + describe(found.frame) + ": a click on its centre reaches " +
                              (hit != nullptr ? viewPath(*hit) + " at " + describe(inWindow(*hit)) : "nothing"));
        }
    }

    bool insideOverlay(const View& view) const {
        for (const View* step = &view; step != nullptr; step = step->superview())
            if (rules_.isOverlay(*step)) return true;
        return false;
    }

    static bool covers(const Rect& outer, const Rect& inner) {
        return outer.minX() <= inner.minX() + kSlack && outer.minY() <= inner.minY() + kSlack &&
               outer.maxX() + kSlack >= inner.maxX() && outer.maxY() + kSlack >= inner.maxY();
    }

    void checkOverlaps() {
        for (size_t i = 0; i < controls_.size(); ++i) {
            for (size_t j = i + 1; j < controls_.size(); ++j) {
                const Found& a = controls_[i];
                const Found& b = controls_[j];
                if (isAncestor(*a.view, *b.view) || isAncestor(*b.view, *a.view)) continue;
                const Rect both = a.frame.intersection(b.frame);
                if (both.isEmpty() || both.width() * both.height() < kOverlapArea) continue;
                // An overlay covers the control it is placed over whole; one that covers a part of
                // a control (a launcher reaching over a neighbour's edge) hides it by mistake.
                if ((a.overlay && covers(a.frame, b.frame)) || (b.overlay && covers(b.frame, a.frame))) continue;
                faults_.push_back(viewPath(*a.view) + " at " + describe(a.frame) + " overlaps " + viewPath(*b.view) +
                                  " at " + describe(b.frame));
            }
        }
    }

    Window& window_;
    const LayoutAuditRules& rules_;
    std::vector<Found> controls_;
    std::vector<std::string> faults_;
};

}  // namespace

std::string viewPath(const View& view) {
    std::vector<const View*> chain;
    for (const View* step = &view; step != nullptr; step = step->superview()) chain.push_back(step);
    std::string path;
    for (auto i = chain.size(); i-- > 0;) {
        const View& step = *chain[i];
        if (!path.empty()) path += " > ";
        path += className(step);
        if (const auto* field = dynamic_cast<const TextField*>(&step); field && !field->stringValue().empty())
            path += " \"" + field->stringValue() + "\"";
        else if (const auto* button = dynamic_cast<const Button*>(&step); button && !button->title().empty())
            path += " \"" + button->title() + "\"";
    }
    return path;
}

std::vector<std::string> auditLayout(Window& window, const LayoutAuditRules& rules) {
    window.layoutIfNeeded();
    return Auditor(window, rules).run();
}

}  // namespace kit
