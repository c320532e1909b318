#pragma once

#include <cstdint>

// Result codes of the preset model and its files: zero or positive is success, negative is a
// failure that callers pass up unchanged until the application turns it into an alert.
enum ZqZeDorResult : int32_t {
    kZeDorOk = 0,
    kZeDorFailed = -1,  // generic failure (a tree that cannot become JSON text)
    kZeDorBufferTooSmall = -2,
    kZeDorNotSupported = -3,  // not supported by this device family or class
    kZeDorMissingArgument = -4,
    kZeDorStreamTruncated = -1000,  // a device state stream ends inside a record
    kZeDorMalformedFile = -8300,  // not JSON, or an envelope whose members have wrong types
    kZeDorUnsupportedCompression = -8302,
    kZeDorDigestMismatch = -8304,  // the digest provider failed or the digest differs
    kZeDorCompressionFailed = -8305,
    kZeDorDecompressionFailed = -8306,  // zlib error, size or CRC-32 mismatch, size over the cap
    kZeDorWrongSchema = -8307,          // not a preset file, or a preset file without content
    kZeDorWrongVersion = -8308,
    kZeDorDeviceRefused = -8309,
    kZeDorDeviceVersionRefused = -8310,
    kZeDorMissingTone = -8311,
    kZeDorUnknownModel = -8312,  // a group whose model must be known names an unknown model
    kZeDorEmptyData = -8318,
    kZeDorTooLarge = -8320,  // JSON text whose tree would pass the reader's memory bound
    kZeDorWrongAssetSchema = -8313,   // an asset envelope of another schema, or without payload
    kZeDorWrongAssetVersion = -8314,  // an asset envelope of another format version
    kZeDorWrongMetaType = -8315,      // an asset envelope whose "meta" is not an object
    kZeDorBadDeviceRecord = -8316,    // not a "ZqIR" record, a bad channel count, or too short
    kZeDorLevelTooHigh = -8317,       // prepared impulse-response samples above +24 dB
    kZeDorChunkNotFound = -8400,    // not the chunk asked for, or a search found none
    kZeDorChunkOverrun = -8401,     // a read would pass the end of the innermost container
    kZeDorNotAudioFile = -8402,     // not RIFF/WAVE or FORM/AIFF, a chunk too large, one missing
    kZeDorUnsupportedAudio = -8403, // an audio format, sample size or channel count not handled
    // Device-state preset and its stream builder.
    kZeDorNoDeviceContext = -8500,  // no device context, or one without a symbol table
    kZeDorBadSlotSymbol = -8501,    // a slot name missing from the symbol table, or unnamed
    kZeDorBadAssetSymbol = -8502,   // an asset name missing from the symbol table, or unnamed
    kZeDorBadStateSymbol = -8503,   // a state name missing from the symbol table, or unnamed
    kZeDorNoDeviceData = -8504,     // no stream bytes
    kZeDorOutOfPlace = -8505,       // a stream record where the stream's layout allows none
    kZeDorBadSlotIndex = -8507,     // a slot of no index, an unmatched slot end, a group-less slot
    kZeDorBadStateValue = -8508,    // a state value of no record type
};
