#pragma once

#include <cstdint>
#include <memory>

#include "IZqHashProvider.h"
#include "ZqVariant.h"

class ZqBuffer;
class ZqString;

// The JSON envelope of every preset, setlist, bundle and impulse-response file: "schema" and
// "version" name the kind of file, "meta" carries the caller's metadata, and the payload is
// either a plain JSON tree under "data" or Base64 text of (possibly zlib-compressed) bytes under
// "encoded_data", guarded by a CRC-32 and an optional digest. These functions know nothing of
// presets; callers test the schema and version that a reader returns. All are reentrant on
// distinct arguments. Results are 0 or a negative ZqZeDorResult code; text that is refused for the
// memory its tree would take, not for its form, answers kZeDorTooLarge.

enum EnvelopeCompressionType : uint32_t {
    kEnvelopeCompressionNone = 0,
    kEnvelopeCompressionZlib = 1,
};

// A "decompressed_size" above this is refused before any memory is allocated for it: the size
// comes from the file, and no preset, setlist, bundle or impulse response comes near it.
inline constexpr uint64_t kEnvelopeMaxDecompressedSize = uint64_t{64} << 20;
static_assert(kEnvelopeMaxDecompressedSize <= ZqVariant::kLargestJSONText,
              "a payload the size bound admits must not be refused by the JSON reader's memory bound");

// Builds an envelope of a variant payload and replaces the buffer's content by its JSON text.
// The payload is compressed when `compression` is exactly "zlib"; any other name, or none,
// stores it plainly. The buffer is left untouched on failure.
int32_t writeEnvelopeText(const ZqVariant& data, const ZqVariant& meta, const char* schema,
                          uint32_t version, const char* compression, ZqBuffer& out,
                          IZqHashProvider* provider);

// As writeEnvelopeText, leaving the envelope as a dictionary variant in `out`.
int32_t writeEnvelopeVariant(const ZqVariant& data, const ZqVariant& meta, const char* schema,
                             uint32_t version, const char* compression, ZqVariant& out,
                             IZqHashProvider* provider);

// Adds "meta" and the payload members to an envelope dictionary in place. Members added
// before a failure stay.
int32_t writeEnvelope(ZqVariant& envelope, const ZqVariant& data, const ZqVariant& meta,
                      uint32_t compressionType, IZqHashProvider* provider);

// Envelope of a byte payload, always Base64 under "encoded_data"; with zlib the digest of the
// uncompressed bytes is stored when a provider is given and succeeds.
int32_t writeBinaryEnvelopeText(const uint8_t* bytes, uint64_t length, const ZqVariant& meta,
                                const char* schema, uint32_t version, const char* compression,
                                ZqBuffer& out, IZqHashProvider* provider);

// Parses envelope text and reads its variant payload. The schema, version and meta are filled
// as soon as the text parses, before anything else is tested; callers discard every output of
// a failed read. Without a provider an "md5" member is not checked.
int32_t readEnvelopeText(const char* text, uint64_t length, ZqString& schema, uint32_t& version,
                         ZqVariant& data, ZqVariant& meta, IZqHashProvider* provider);

// Reads the variant payload of a parsed envelope.
int32_t readEnvelope(const ZqVariant& envelope, ZqString& schema, uint32_t& version,
                     ZqVariant& data, ZqVariant& meta, IZqHashProvider* provider);

// Parses envelope text and reads its byte payload into `bytes`.
int32_t decodeEnvelope(const char* text, uint64_t length, ZqString& schema, uint32_t& version,
                       ZqBuffer& bytes, ZqVariant& meta, IZqHashProvider* provider);

// Reads only "schema" and "version" of envelope text.
int32_t readEnvelopeHeader(const char* text, uint64_t length, ZqString& schema, uint32_t& version);

// Compresses the bytes in place with zlib at level 9 and fills the descriptor ("type",
// "crc32", "decompressed_size"). On failure the bytes and length are left as they were.
int32_t zlibCompressEnvelope(uint32_t type, std::unique_ptr<uint8_t[]>& bytes, uint64_t& length,
                             ZqVariant& descriptor);

// Decompresses the bytes in place and checks them against the descriptor. On failure the
// bytes and length are left as they were.
int32_t zlibUncompressEnvelope(const ZqVariant& descriptor, std::unique_ptr<uint8_t[]>& bytes,
                               uint64_t& length);
