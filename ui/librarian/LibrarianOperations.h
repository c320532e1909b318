#pragma once

// What the librarian panel's operations share: the long engine work on the operation queue with
// its result handed back to the main queue, the engine commands, the progress overlay and the
// logic lines.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "DispatchQueue.h"
#include "Kit.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "PlatformValue.h"

namespace librarian {

// Runs `work(panel)` on the panel's operation queue, then `done(panel, result)` on the main
// queue. The work keeps the panel until its result is handled, and the last reference goes on
// the main thread, where a view controller may be destroyed.
template <class Work, class Done>
void runOperation(LibrarianViewController& panel, Work work, Done done) {
    panel.operationQueue->async([self = panel.sharedSelf<LibrarianViewController>(), work = std::move(work),
                                 done = std::move(done)]() mutable {
        if (!self) return;
        auto result = work(*self);
        kit::mainQueue().async([self = std::move(self), result = std::move(result), done = std::move(done)]() mutable {
            done(*self, std::move(result));
            self.reset();
        });
    });
}

// Countdown estimates per item, in seconds: a file written into a slot (import, paste) and a slot
// written into a file (export, copy).
constexpr double kImportSecondsPerItem = 0.221421088004718;
constexpr double kExportSecondsPerItem = 0.0245396749814972;
// Smaller preset exports and copies are over before an overlay could be read.
constexpr size_t kExportOverlayFromItems = 16;

// The status of a command when the registry has no set delegate (no engine).
constexpr int64_t kNoEngineStatus = 7;

// One command through the process-wide registry's set delegate (not on the device); the engine's
// status, kNoEngineStatus without one.
inline int64_t sendString(const std::string& groupID, const std::string& paramID, const std::string& value) {
    const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
    return setter ? setter->setStringValue(value, groupID, paramID, false) : kNoEngineStatus;
}

inline int64_t sendDictionary(const std::string& groupID, const std::string& paramID,
                              const PlatformValue::Dictionary& value) {
    const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
    return setter ? setter->setDictionaryValue(value, groupID, paramID, false) : kNoEngineStatus;
}

inline void showCountdown(LibrarianViewController& panel, const std::string& message, double seconds) {
    if (panel.blastShieldDelegate) panel.blastShieldDelegate->showCountdownBlastShield(message, seconds);
}

inline void hideOverlay(LibrarianViewController& panel) {
    if (panel.blastShieldDelegate) panel.blastShieldDelegate->hideBlastShield();
}

// A diagnostic line on standard output.
inline void printLine(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace librarian
