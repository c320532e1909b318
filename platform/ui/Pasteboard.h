#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kit {

// The application's own pasteboard for text (cut, copy and paste of the field editor). The Qt
// backend links it with the desktop clipboard: every setString and clearContents goes to the
// desktop at once, whatever road wrote it (a key, a menu item chosen with the pointer or the
// menu's own keys, a posted task), and the backend hands the desktop's text in with
// takeDesktopString before each key and as a menu opens. Main thread.
class Pasteboard {
public:
    // Receives each write: the text, or none for emptied contents.
    using DesktopWriter = std::function<void(const std::optional<std::string>&)>;

    static Pasteboard& general();
    void clearContents();
    void setString(std::string text);
    const std::optional<std::string>& string() const { return text_; }

    // The desktop clipboard behind the pasteboard; empty for none (headless).
    void setDesktopWriter(DesktopWriter writer) { writer_ = std::move(writer); }
    // Takes the desktop's text (none while it holds no text) without writing it back: the
    // desktop keeps what it holds, a picture included.
    void takeDesktopString(std::optional<std::string> text) { text_ = std::move(text); }

private:
    std::optional<std::string> text_;
    DesktopWriter writer_;
};

}  // namespace kit
