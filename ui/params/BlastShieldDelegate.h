#pragma once

#include <string>

// The application's progress overlay, as the objects below the shell reach it: the shell
// implements it and hands itself to whoever shows progress. Main thread.
class BlastShieldDelegate {
public:
    virtual ~BlastShieldDelegate() = default;

    // Shows the overlay with the message; progressive true is the part with the progress bar,
    // false the static part with a spinning indicator.
    virtual void showBlastShield(const std::string& message, bool progressive) = 0;
    // Shows the progress part with the message and a countdown over `countdownInterval` seconds.
    virtual void showCountdownBlastShield(const std::string& message, double countdownInterval) = 0;
    // Hides every part of the overlay.
    virtual void hideBlastShield() = 0;
    // Shows a last message, then fades the overlay out.
    virtual void fadeOutBlastShield(const std::string& message) = 0;
};
