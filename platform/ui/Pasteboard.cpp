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
}

void Pasteboard::setString(std::string text) {
    text_ = std::move(text);
    if (writer_) writer_(text_);
}

}  // namespace kit
