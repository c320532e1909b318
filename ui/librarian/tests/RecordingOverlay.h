#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BlastShieldDelegate.h"

// An overlay that records what it is asked to show: "show <message>", "progress <message>",
// "countdown <message> <seconds>" (six decimals; `intervals` keeps them whole), "hide",
// "fade <message>".
struct RecordingOverlay : BlastShieldDelegate {
    std::vector<std::string> calls;
    void showBlastShield(const std::string& message, bool progressive) override {
        calls.push_back((progressive ? "progress " : "show ") + message);
    }
    // The seconds of every countdown, unrounded, in the order shown.
    std::vector<double> intervals;
    void showCountdownBlastShield(const std::string& message, double seconds) override {
        calls.push_back(countdown(message, seconds));
        intervals.push_back(seconds);
    }
    static std::string countdown(const std::string& message, double seconds) {
        char interval[32];
        std::snprintf(interval, sizeof interval, "%.6f", seconds);
        return "countdown " + message + " " + interval;
    }
    void hideBlastShield() override { calls.push_back("hide"); }
    void fadeOutBlastShield(const std::string& message) override { calls.push_back("fade " + message); }
    std::vector<std::string> take() {
        intervals.clear();
        return std::exchange(calls, {});
    }
};
