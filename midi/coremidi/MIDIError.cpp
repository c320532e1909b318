/*
 * Turns platform status numbers into named error cases, and prints lines to a replaceable sink.
 * check is the way from a status to a thrown MIDIError; its Message looks up the case by the
 * status's distance from the first known one, and text looks up the name by the case's value.
 */
#include "MIDIError.h"

#include <cstdio>
#include <mutex>

namespace zq::midi {

namespace {

using Case = MIDIError::Message::Case;

// The platform statuses -10830 to -10844 in order, and their names.
constexpr Case kCases[] = {
    Case::invalidClient,    Case::invalidPort,      Case::wrongEndpointType, Case::noConnection,
    Case::unknownEndpoint,  Case::unknownProperty,  Case::wrongPropertyType, Case::noCurrentSetup,
    Case::messageSendError, Case::serverStartError, Case::setupFormatError,  Case::wrongThread,
    Case::objectNotFound,   Case::idNotUnique,      Case::notPermitted,
};
// Indexed by the enum's value, so the order must follow Case exactly; unknown comes last there and
// has no entry.
constexpr const char* kNames[] = {
    "invalidClient",    "invalidPort",      "wrongEndpointType", "noConnection",
    "unknownEndpoint",  "unknownProperty",  "wrongPropertyType", "noCurrentSetup",
    "messageSendError", "serverStartError", "setupFormatError",  "wrongThread",
    "objectNotFound",   "idNotUnique",      "notPermitted",
};
constexpr OSStatus kFirstStatus = kMIDIInvalidClient;  // -10830, counting down
constexpr OSStatus kLastStatus = kMIDINotPermitted;    // -10844

// Lock and sink are function-local statics, built on first use, so printing works even during
// static initialization.
std::mutex& sinkLock() {
    static std::mutex lock;
    return lock;
}

PrintSink& sink() {
    static PrintSink installed;
    return installed;
}

}  // namespace

MIDIError::Message::Message(OSStatus from) : status(from) {
    if (from <= kFirstStatus && from >= kLastStatus) {
        // Statuses count down, so the subtraction gives the index: -10834 gives -10830 + 10834 =
        // 4, unknownEndpoint.
        kind = kCases[kFirstStatus - from];
    }
}

std::string MIDIError::Message::text() const {
    if (kind == Case::unknown) {
        return "unknown(status: " + std::to_string(status) + ")";
    }
    return kNames[static_cast<int>(kind)];
}

MIDIError::MIDIError(Message errorMessage, std::string errorComment)
    : message(errorMessage), comment(std::move(errorComment)) {
    // Built once here because what() returns a pointer into it; later changes to message or
    // comment don't show there.
    description_ = debugDescription();
}

std::string MIDIError::debugDescription() const {
    return "MIDIError(message: " + message.text() + ", comment: " + comment + ")";
}

void setPrintSink(PrintSink printSink) {
    std::lock_guard<std::mutex> guard(sinkLock());
    sink() = std::move(printSink);
}

void printLine(const std::string& text) {
    PrintSink current;
    {
        std::lock_guard<std::mutex> guard(sinkLock());
        // Copied under the lock but called outside it, so a sink may itself print or install
        // another sink without deadlock.
        current = sink();
    }
    const std::string line = text + "\n";
    if (current) {
        current(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void check(OSStatus status, const std::string& comment) {
    if (status != noErr) {
        throw MIDIError(MIDIError::Message(status), comment);
    }
}

}  // namespace zq::midi
