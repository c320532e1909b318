/*
 * Breaks a message into lines that fit the panel and shows each line as a label of its own, placed
 * by explicit constraints. Setting a message first takes down the previous labels and constraints,
 * then wraps the new text and stacks its lines downwards. Both are kept in members so that the
 * next message can remove them.
 */
#include "UpdatePanelView.h"

#include <sstream>
#include <utility>

#include "LayoutConstraint.h"
#include "Kit.h"
#include "Layer.h"
#include "TextMeasurer.h"

UpdatePanelView::UpdatePanelView(double width, kit::Color background, kit::Color textColor)
    : width_(width), textColor_(textColor) {
    setWantsLayer(true);
    layer()->setBackgroundColor(background);
}

std::vector<std::string> UpdatePanelView::wrap(const std::string& message, const kit::Font& font, double width) {
    std::vector<std::string> lines;
    std::istringstream words(message);
    std::string word;
    std::string line;
    const kit::TextMeasurer& measurer = kit::TextMeasurer::shared();
    // Extraction skips runs of whitespace, so line breaks and double spaces become single spaces,
    // and a blank message gives no lines.
    while (words >> word) {
        const std::string longer = line.empty() ? word : line + " " + word;
        // The first word of a line is taken unmeasured; otherwise a word that is too long would
        // push an empty line before it.
        if (line.empty() || measurer.measure(longer, font).width <= width) {
            line = longer;
            continue;
        }
        lines.push_back(std::move(line));
        line = word;
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

void UpdatePanelView::setMessage(std::string message) {
    message_ = std::move(message);
    removeConstraints(constraints_);
    constraints_.clear();
    for (const auto& line : lines_) line->removeFromSuperview();
    lines_.clear();
    using kit::LayoutAttribute;
    using kit::LayoutConstraint;
    // For a width of 400 the labels are 352 wide and the text is wrapped at 344.
    const double labelWidth = width_ - 2 * inset;
    const auto self = sharedSelf<kit::View>();
    double top = firstLineTop;
    for (const std::string& text : wrap(message_, font(), labelWidth - lineMargin)) {
        auto label = kit::TextField::labelWithString(text);
        label->setFont(font());
        label->setTextColor(textColor_);
        label->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(label);
        for (auto constraint : {LayoutConstraint::make(label, LayoutAttribute::left, self, LayoutAttribute::left, 1, inset),
                                LayoutConstraint::make(label, LayoutAttribute::top, self, LayoutAttribute::top, 1, top),
                                LayoutConstraint::make(label, LayoutAttribute::width, labelWidth),
                                LayoutConstraint::make(label, LayoutAttribute::height, lineHeight)}) {
            addConstraint(constraint);
            constraints_.push_back(std::move(constraint));
        }
        lines_.push_back(std::move(label));
        // The third line thus starts at 40 + 2 * 18 = 76.
        top += lineHeight;
    }
}
