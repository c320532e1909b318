#pragma once

#include <string>

// The application's progress overlay, as the objects below the shell reach it: the shell
// implements it and hands itself to whoever shows progress.
class BlastShieldDelegate {
public:
    virtual ~BlastShieldDelegate() = default;

    // Shows the overlay with the message; progressive false is the static overlay with a
    // spinning indicator.
    virtual void showBlastShield(const std::string& message, bool progressive) = 0;
    virtual void hideBlastShield() = 0;
};
