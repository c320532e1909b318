/*
 * Asks a throwaway scroll view for style 0 and prints a line if it then reports anything but the
 * overlay style.
 */
#include "ScrollerStyle.h"

#include <cstdio>
#include <mutex>

#include "ScrollView.h"

bool installOverlayScrollerStyle() {
    static std::once_flag once;
    // Local to each call, so only the call that runs the check answers true.
    bool ran = false;
    std::call_once(once, [&] {
        ran = true;
        auto probe = kit::make<kit::ScrollView>();
        probe->setScrollerStyle(0);
        if (probe->scrollerStyle() != kit::ScrollView::overlayScrollerStyle) {
            std::printf("!!!installOverlayScrollerStyle: scroll views do not keep the overlay "
                        "scroller style!!!\n");
            std::fflush(stdout);
        }
    });
    return ran;
}
