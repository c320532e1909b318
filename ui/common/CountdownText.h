#pragma once

#include <optional>
#include <string>

// One tick of a progress overlay's countdown: the text of the countdown label and the value of
// the progress bar (0 to 100) after `elapsed` seconds of an `interval`-second countdown. Every
// overlay with a countdown (BlastShield, the main container's) ticks through this one rule.
struct CountdownText {
    std::string text;
    double barValue = 0;

    // None once the interval has passed: the countdown stops and nothing is written. An interval
    // that is 0, negative or not finite, or an elapsed time that is not a number, stops at once.
    static std::optional<CountdownText> at(double interval, double elapsed);
};
