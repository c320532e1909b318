#include "CountdownText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

std::optional<CountdownText> CountdownText::at(double interval, double elapsed) {
    if (!std::isfinite(interval) || interval <= 0 || std::isnan(elapsed) || interval < elapsed) {
        return std::nullopt;
    }
    const double remaining = interval - elapsed;
    // Whole seconds, counted up as a countdown is read: the label never says 0 while time is
    // left, and "N Seconds" means at most N. Bounded so that an absurd interval cannot overflow
    // the conversion.
    const auto total = static_cast<int64_t>(std::min(std::ceil(remaining), 9.0e18));
    const int64_t hours = total / 3600;
    const int64_t minutes = (total / 60) % 60;
    const int64_t seconds = total % 60;
    // Singular for one, plural for every other number, 0 included.
    const auto word = [](int64_t count, const char* one, const char* many) { return count == 1 ? one : many; };
    const char* hourWord = word(hours, "Hour", "Hours");
    const char* minuteWord = word(minutes, "Minute", "Minutes");
    const char* secondWord = word(seconds, "Second", "Seconds");
    char text[128];
    if (hours >= 1) {
        std::snprintf(text, sizeof text, "%lld %s, %lld %s, %lld %s Remaining...", static_cast<long long>(hours),
                      hourWord, static_cast<long long>(minutes), minuteWord, static_cast<long long>(seconds),
                      secondWord);
    } else if (minutes >= 1) {
        std::snprintf(text, sizeof text, "%lld %s, %lld %s Remaining...", static_cast<long long>(minutes),
                      minuteWord, static_cast<long long>(seconds), secondWord);
    } else {
        std::snprintf(text, sizeof text, "%lld %s Remaining...", static_cast<long long>(seconds), secondWord);
    }
    return CountdownText{text, 100.0 - remaining / interval * 100.0};
}
