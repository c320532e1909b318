#pragma once

#include <cstdint>

// Result codes of the engine's own layers (signed 32-bit; zero or positive is success). The
// command channels use small negative numbers; codes of the message ports under them
// (ZqMsgPortResult.h) pass through unchanged.
enum ZqEngineResult : int32_t {
    kZqEngineOK = 0,

    // Command channels.
    kZqChannelFailed = -1,           // no port, a reply with nothing pending, a refusing status,
                                     // a wrong reply type, nothing to unregister
    kZqChannelMissingArgument = -3,  // a required output, buffer or size is missing, or an index
                                     // that must be valid is 0xFFFFFFFF
    kZqChannelUnknownMessage = -4,   // a message type the channel does not define
    kZqChannelReleased = -6,         // the transfer was failed before its reply came
    kZqChannelNoRoom = -19,          // no free token, or a payload longer than its buffer
    kZqChannelShortHeader = -24,     // a header read gave a count other than 8
    kZqChannelTimedOut = -28,        // no reply in time; every pending transfer was failed
    kZqChannelClosed = -41,          // a read gave no bytes: the port has closed
};
