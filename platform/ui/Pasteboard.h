#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kit {

// The application's own pasteboard for text (cut, copy and paste of the field editor). The Qt
// backend links it with the desktop clipboard: every setString and clearContents goes to the
// desktop at once, whatever road wrote it (a key, a menu item chosen with the pointer or the
// menu's own keys, a posted task). The desktop's text is read only where it is needed (a paste,
// the Edit menu's state as it opens), and only when the desktop may hold something else since it
// was last read: the program holding the desktop's clipboard may be slow or never answer, and a
// key or a menu that does not paste must not wait for it. Main thread.
class Pasteboard {
public:
    // Receives each write: the text, or none for emptied contents.
    using DesktopWriter = std::function<void(const std::optional<std::string>&)>;
    // Reads the desktop's text (none while it holds no text or did not answer), at most
    // `desktopTextLimit` characters of it: no field keeps more.
    using DesktopReader = std::function<std::optional<std::string>()>;
    static constexpr std::size_t desktopTextLimit = 32767;

    static Pasteboard& general();
    void clearContents();
    void setString(std::string text);
    // The text as last known (written here or read from the desktop); reads nothing.
    const std::optional<std::string>& string() const { return text_; }
    // The text to paste: read from the desktop first when it may have changed since the last read.
    const std::optional<std::string>& currentString();
    // Whether a paste may find text: the known text is not empty, or the desktop may hold
    // something else now (which only a read can tell).
    bool mayHoldText() const { return stale_ || (text_ && !text_->empty()); }

    // The desktop clipboard behind the pasteboard; empty for none (headless).
    void setDesktopWriter(DesktopWriter writer) { writer_ = std::move(writer); }
    void setDesktopReader(DesktopReader reader);
    const DesktopReader& desktopReader() const { return reader_; }
    // Told by the backend when the desktop's clipboard may hold something else (another program
    // took it, the application came back to the front); the next paste reads it.
    void desktopMayHaveChanged() { stale_ = static_cast<bool>(reader_); }

private:
    std::optional<std::string> text_;
    DesktopWriter writer_;
    DesktopReader reader_;
    bool stale_ = false;
};

}  // namespace kit
