#pragma once

#include <optional>
#include <string>

namespace kit {

// The application's own pasteboard for text (cut, copy and paste of the field editor). The Qt
// backend mirrors it with the desktop clipboard. Main thread.
class Pasteboard {
public:
    static Pasteboard& general();
    void clearContents() { text_.reset(); }
    void setString(std::string text) { text_ = std::move(text); }
    const std::optional<std::string>& string() const { return text_; }

private:
    std::optional<std::string> text_;
};

}  // namespace kit
