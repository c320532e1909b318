#pragma once

// The wall clock of setlist and bundle files ("modifieddate") and of default bundle names: the
// system's time unless a test put in its own source. Seconds since 1970-01-01 00:00:00 UTC.

#include <cstdint>

namespace ZqZeDorClock {

using Source = int64_t (*)();

int64_t now();
// A null source restores the system's clock.
void setSource(Source source);

}  // namespace ZqZeDorClock
