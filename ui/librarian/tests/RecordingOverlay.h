#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "BlastShieldDelegate.h"

// An overlay that records what it is asked to show: "show <message>", "progress <message>",
// "countdown <message> <seconds>" (six decimals), "hide", "fade <message>".
struct RecordingOverlay : BlastShieldDelegate {
    std::vector<std::string> calls;
    void showBlastShield(const std::string& message, bool progressive) override {
        calls.push_back((progressive ? "progress " : "show ") + message);
    }
    void showCountdownBlastShield(const std::string& message, double seconds) override {
        char interval[32];
        std::snprintf(interval, sizeof interval, "%.6f", seconds);
        calls.push_back("countdown " + message + " " + interval);
    }
    void hideBlastShield() override { calls.push_back("hide"); }
    void fadeOutBlastShield(const std::string& message) override { calls.push_back("fade " + message); }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};
