#include "Pasteboard.h"

#include "Kit.h"

namespace kit {

Pasteboard& Pasteboard::general() {
    KIT_ASSERT_MAIN_THREAD();
    static Pasteboard pasteboard;
    return pasteboard;
}

}  // namespace kit
