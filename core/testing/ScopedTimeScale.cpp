#include "ScopedTimeScale.h"

#include "ZqTime.h"

namespace zqtest {

ScopedTimeScale::ScopedTimeScale(double scale) : previous_(ZqTimeScale()) {
    ZqSetTimeScale(scale);
}

ScopedTimeScale::~ScopedTimeScale() {
    ZqSetTimeScale(previous_);
}

}  // namespace zqtest
