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
    // Whole seconds, bounded so that an absurd interval cannot overflow the conversion.
    const auto total = static_cast<int64_t>(std::min(std::trunc(remaining), 9.0e18));
    const int64_t hours = total / 3600;
    const int64_t minutes = (total / 60) % 60;
    const int64_t seconds = total % 60;
    // The words follow the numbers, except that the hour word is singular below two whole hours.
    const char* hourWord = total < 7200 ? "Hour" : "Hours";
    const char* minuteWord = minutes < 2 ? "Minute" : "Minutes";
    const char* secondWord = seconds < 2 ? "Second" : "Seconds";
    char text[128];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld %s,  %lld %s, %lld %s Remaining...",
                      static_cast<long long>(hours), hourWord, static_cast<long long>(minutes),
                      minuteWord, static_cast<long long>(seconds), secondWord);
    } else if (minutes >= 1) {
        std::snprintf(text, sizeof text, "%lld %s, %lld %s Remaining...",
                      static_cast<long long>(minutes), minuteWord, static_cast<long long>(seconds),
                      secondWord);
    } else if (seconds >= 1) {
        std::snprintf(text, sizeof text, "%lld %s Remaining...", static_cast<long long>(seconds),
                      secondWord);
    } else {
        // The last second shows its fraction, and this one form ends without dots.
        std::snprintf(text, sizeof text, "%.3f Second Remaining", remaining);
    }
    return CountdownText{text, 100.0 - remaining / interval * 100.0};
}
