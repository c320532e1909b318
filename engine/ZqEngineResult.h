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

    // Device control interfaces.
    kZqInterfaceFailed = -1,          // open of an open interface or without port, no thread,
                                      // close of a closed interface, no channel, failed fetch
    kZqInterfaceBadArgument = -2,     // slot out of range, null output, oversized data or text
    kZqInterfaceUnconvertible = -5,   // a value with no device value type, or a type above 4
    kZqInterfaceNotReady = -6,        // no handshake yet, or no channel
    kZqInterfaceUnknownName = -21,    // a name, or an answered index, not in the symbol table

    // Firmware services.
    kZqServiceNameNotFound = -4,      // a name not in the agreed symbol table
    kZqServiceFailed = -8200,         // the device refused, or a channel or port error
    kZqServiceNoInterface = -8201,    // no control interface, or the interface is not ready
    kZqServiceInterfaceCode7 = -8202,
    kZqServiceBadArgument = -8203,
    kZqServiceMissingArgument = -8204,  // also a write of an empty buffer
    kZqServiceUnknownMessage = -8205,
    kZqServiceUnconvertible = -8206,
    kZqServiceNotReady = -8207,
    kZqServiceNotSupported = -8209,   // the device does not take this kind of parameter
    kZqServiceNoObject = -8210,       // slot out of range, or an empty object
    kZqServiceTimedOut = -8212,       // the device did not answer in time
};
