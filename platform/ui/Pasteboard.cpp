#include "Pasteboard.h"

#include "Kit.h"

namespace kit {

Pasteboard& Pasteboard::general() {
    KIT_ASSERT_MAIN_THREAD();
    static Pasteboard pasteboard;
    return pasteboard;
}

void Pasteboard::clearContents() {
    text_.reset();
    if (writer_) writer_(text_);
    stale_ = false;  // the desktop holds what was just written
}

void Pasteboard::setString(std::string text) {
    text_ = std::move(text);
    if (writer_) writer_(text_);
    stale_ = false;  // the desktop holds what was just written
}

const std::optional<std::string>& Pasteboard::currentString() {
    if (stale_ && reader_) {
        // Cleared first: a read that sets off another change notice leaves the text to read again.
        stale_ = false;
        text_ = reader_();
    }
    return text_;
}

void Pasteboard::setDesktopReader(DesktopReader reader) {
    reader_ = std::move(reader);
    stale_ = static_cast<bool>(reader_);
}

}  // namespace kit
