#include "ScopedTimeScale.h"

#include "ZqTime.h"

namespace zqtest {

namespace {

// The reply scale to put back: following the time scale (negative) when it was the same.
double replySetting() {
    return ZqReplyTimeScale() == ZqTimeScale() ? -1.0 : ZqReplyTimeScale();
}

}  // namespace

ScopedTimeScale::ScopedTimeScale(double scale) : ScopedTimeScale(scale, -1.0) {}

ScopedTimeScale::ScopedTimeScale(double scale, double replyScale)
    : previous_(ZqTimeScale()), previousReplies_(replySetting()) {
    ZqSetTimeScale(scale);
    ZqSetReplyTimeScale(replyScale);
}

ScopedTimeScale::~ScopedTimeScale() {
    ZqSetTimeScale(previous_);
    ZqSetReplyTimeScale(previousReplies_);
}

}  // namespace zqtest
