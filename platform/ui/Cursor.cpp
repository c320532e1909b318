/*
 * Passes cursor hiding and warping on to a replaceable service, a silent one by default, and
 * counts hides so that unhide calls stay paired.
 */
#include "Cursor.h"

#include "Kit.h"

namespace kit {
namespace {

class SilentCursor final : public CursorService {
public:
    void hide() override {}
    void unhide() override {}
    void warp(Point) override {}
};

struct CursorState {
    std::shared_ptr<CursorService> service = std::make_shared<SilentCursor>();
    int hidden = 0;
};

CursorState& state() {
    static CursorState cursor;
    return cursor;
}

}  // namespace

void Cursor::hide() {
    KIT_ASSERT_MAIN_THREAD();
    ++state().hidden;
    state().service->hide();
}

void Cursor::unhide() {
    KIT_ASSERT_MAIN_THREAD();
    // An unhide with no hide before it is dropped, which keeps the count from going negative.
    if (state().hidden == 0) {
        return;
    }
    --state().hidden;
    state().service->unhide();
}

void Cursor::warp(Point globalTopLeftPoint) {
    KIT_ASSERT_MAIN_THREAD();
    if (globalTopLeftPoint.isFinite()) {
        state().service->warp(globalTopLeftPoint);
    }
}

int Cursor::hiddenCount() {
    KIT_ASSERT_MAIN_THREAD();
    return state().hidden;
}

void Cursor::setService(std::shared_ptr<CursorService> service) {
    KIT_ASSERT_MAIN_THREAD();
    state().service = service ? std::move(service) : std::make_shared<SilentCursor>();
    // Hides counted for the old service do not carry over: after two hides and a swap, the next
    // unhide is ignored.
    state().hidden = 0;
}

}  // namespace kit
