#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "MidiTypes.h"

// The error of the wrapper layer: which status the platform answered, as a message case, and the
// operation that failed, in words. Operations that fail throw it; those that cannot throw print
// its description through the layer's print sink and go on.
namespace zq::midi {

struct MIDIError : std::exception {
    struct Message {
        enum class Case {
            invalidClient,
            invalidPort,
            wrongEndpointType,
            noConnection,
            unknownEndpoint,
            unknownProperty,
            wrongPropertyType,
            noCurrentSetup,
            messageSendError,
            serverStartError,
            setupFormatError,
            wrongThread,
            objectNotFound,
            idNotUnique,
            notPermitted,
            unknown,
        };
        Case kind = Case::unknown;
        OSStatus status = 0;  // the payload of `unknown`; kept for every case

        // The case of a platform status; statuses outside -10830 to -10844 are `unknown`.
        explicit Message(OSStatus from);
        Message(Case messageCase, OSStatus messageStatus)
            : kind(messageCase), status(messageStatus) {}
        // The case's name, and for `unknown` its status: "unknown(status: -50)".
        std::string text() const;
        bool operator==(const Message& other) const {
            return kind == other.kind && (kind != Case::unknown || status == other.status);
        }
    };

    MIDIError(Message message, std::string comment);

    Message message;
    std::string comment;

    // "MIDIError(message: <case>, comment: <comment>)".
    std::string debugDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const MIDIError& other) const {
        return message == other.message && comment == other.comment;
    }

private:
    std::string description_;
};

// Where printed lines go (standard output unless a test puts a sink in place; an empty function
// puts standard output back). Each line arrives with its line feed.
using PrintSink = std::function<void(const std::string& line)>;
void setPrintSink(PrintSink sink);
void printLine(const std::string& text);

// Throws MIDIError(status, comment) unless status is noErr.
void check(OSStatus status, const std::string& comment);

}  // namespace zq::midi
