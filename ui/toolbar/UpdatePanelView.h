#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Color.h"
#include "Font.h"
#include "LayoutConstraint.h"
#include "TextField.h"
#include "View.h"

// One of the System panel's update panels: an opaque cover over the panel's controls with a
// message that tells what the update is doing. The message is broken into lines at spaces by the
// installed text measurer, so each line fits the panel's width and no word is cut. Main thread.
class UpdatePanelView : public kit::View {
public:
    UpdatePanelView(double width, kit::Color background, kit::Color textColor);

    static constexpr double inset = 24;
    static constexpr double firstLineTop = 40;
    static constexpr double lineHeight = 18;
    // Points a line keeps free of the label's width, for the label's own margins.
    static constexpr double lineMargin = 8;

    const std::string& message() const { return message_; }
    // Shows the message, in as many lines as it needs.
    void setMessage(std::string message);
    // The labels of the lines shown, top first.
    const std::vector<std::shared_ptr<kit::TextField>>& lines() const { return lines_; }
    // The message as lines of at most `width` points in the font (a word longer than the line
    // stands alone on its line).
    static std::vector<std::string> wrap(const std::string& message, const kit::Font& font, double width);

    static kit::Font font() { return kit::Font::system(13); }

private:
    double width_;
    kit::Color textColor_;
    std::string message_;
    std::vector<std::shared_ptr<kit::TextField>> lines_;
    std::vector<std::shared_ptr<kit::LayoutConstraint>> constraints_;
};
