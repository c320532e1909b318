/*
 * Builds and reads the JSON envelope. Writing turns the payload into bytes, hashes them,
 * compresses them and encodes the result as Base64; reading undoes this in reverse, so CRC and
 * digest both describe the uncompressed bytes. The write functions share the static helpers that
 * add members to an envelope dictionary, and the full readers share readHeader and
 * readEncodedPayload. No state is kept between calls: the envelope under construction and the byte
 * array that compression swaps for a new one are passed along by reference. Failures travel up as
 * negative codes, and a step that fails ends the call.
 */
#include "FileEnvelope.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "Base64.h"
#include "Crc32.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorResult.h"

namespace {

// Writers and readers share these member names, so changing one makes files written earlier
// unreadable.
constexpr const char kSchemaKey[] = "schema";
constexpr const char kVersionKey[] = "version";
constexpr const char kMetaKey[] = "meta";
constexpr const char kDataKey[] = "data";
constexpr const char kEncodingKey[] = "encoding";
constexpr const char kEncodedDataKey[] = "encoded_data";
constexpr const char kCompressionKey[] = "compression";
constexpr const char kDigestKey[] = "md5";
constexpr const char kSizeKey[] = "size";
constexpr const char kTypeKey[] = "type";
constexpr const char kCrc32Key[] = "crc32";
constexpr const char kDecompressedSizeKey[] = "decompressed_size";
// Serves twice: callers pass this name to ask for compression, and it is stored as the
// descriptor's "type", which zlibUncompressEnvelope compares exactly.
constexpr const char kZlibName[] = "zlib";
constexpr const char kBase64Name[] = "Base64";

// Early presets were plain tone dictionaries without an envelope; they are recognised by the
// device family bits of their "device" member.
constexpr const char kDeviceKey[] = "device";
constexpr const char kToneKey[] = "tone";
constexpr const char kDeviceVersionKey[] = "device_version";
// Keeps bits 16 to 22 of the device number. For example 2162689 is 0x210001, which masks to
// 0x210000 and matches, while 0x220001 masks to 0x220000 and does not.
constexpr uint32_t kHeaderlessFamilyMask = 0x7F0000;
constexpr uint32_t kHeaderlessFamily = 0x210000;
constexpr const char kHeaderlessSchema[] = "ZqPreset";
constexpr uint32_t kHeaderlessVersion = 6;

// Only the writer uses the level. A zlib stream decompresses without knowing it, so another level
// would still give readable files.
constexpr int kZlibLevel = 9;

using ByteArray = std::unique_ptr<uint8_t[]>;

// Returns null when memory runs out instead of throwing, so callers must test the result and turn
// it into their own code.
ByteArray newBytes(uint64_t length) {
    // One spare byte keeps the pointer non-null for empty payloads.
    return ByteArray(new (std::nothrow) uint8_t[length + 1]);
}

// A variant can have the string type and still be null, so both are tested before a caller
// dereferences string().
bool isString(const ZqVariant& value) {
    return value.type() == kVarString && !value.isNull();
}

bool isDictionary(const ZqVariant& value) {
    return value.type() == kVarDictionary;
}

ZqVariant emptyDictionary() {
    return ZqVariant(kVarDictionary);
}

// The comparison is case-sensitive and an unknown name is no error: "ZLIB" or a null pointer gives
// kEnvelopeCompressionNone.
uint32_t compressionTypeOf(const char* name) {
    return (name != nullptr && std::strcmp(name, kZlibName) == 0) ? kEnvelopeCompressionZlib
                                                                  : kEnvelopeCompressionNone;
}

// A null meta leaves the member out altogether, which readHeader accepts.
void setMeta(ZqVariant& envelope, const ZqVariant& meta) {
    if (!meta.isNull()) {
        envelope[kMetaKey] = meta;
    }
}

// The digest is optional: without a provider, for a length that does not fit the provider's 32-bit
// parameter, or when hashing fails, both members are left out and writing goes on. It must be
// called before compression, because readers hash the decompressed bytes.
void setDigest(ZqVariant& envelope, const uint8_t* bytes, uint64_t length,
               IZqHashProvider* provider) {
    if (provider == nullptr || length > UINT32_MAX) {
        return;
    }
    ZqString digest;
    if (provider->computeHash(bytes, static_cast<uint32_t>(length), digest) >= 0) {
        envelope[kDigestKey] = ZqVariant(digest);
        envelope[kSizeKey] = ZqVariant(static_cast<uint32_t>(length));
    }
}

void setEncodedData(ZqVariant& envelope, const uint8_t* bytes, uint64_t length) {
    // The extra character leaves room for a terminating null, since the text is handed to the
    // variant as a C string.
    std::unique_ptr<char[]> text(new char[base64EncodedSize(length) + 1]);
    base64Encode(bytes, length, text.get(), true);
    envelope[kEncodingKey] = ZqVariant(kBase64Name);
    envelope[kEncodedDataKey] = ZqVariant(text.get());
}

ZqVariant newEnvelope(const char* schema, uint32_t version) {
    ZqVariant envelope = emptyDictionary();
    envelope[kVersionKey] = ZqVariant(version);
    envelope[kSchemaKey] = ZqVariant(schema != nullptr ? schema : "");
    return envelope;
}

// kZeDorOk; kZeDorTooLarge for text that is refused for the memory its tree would take (a
// well-formed file may be), else kZeDorMalformedFile.
int32_t parseJson(const uint8_t* bytes, uint64_t length, ZqVariant& out) {
    ZqBuffer buffer;
    // Empty input skips the append and is left to the JSON parser to judge. A failed append counts
    // as a lack of memory, not as bad form.
    if (length > 0 && !buffer.append(bytes, length)) {
        return kZeDorTooLarge;
    }
    bool tooLarge = false;
    if (!ZqVariant::fromJSON(buffer, out, nullptr, &tooLarge)) {
        return tooLarge ? kZeDorTooLarge : kZeDorMalformedFile;
    }
    // Text can parse and still yield a null value, which cannot hold an envelope or a payload, so
    // it is refused as malformed.
    return out.isNull() ? kZeDorMalformedFile : kZeDorOk;
}

// Fills the outputs that every reader sets before it tests anything else.
int32_t readHeader(const ZqVariant& envelope, ZqString& schema, uint32_t& version,
                   ZqVariant& meta) {
    schema = ZqString(envelope.get(kSchemaKey), false);
    version = envelope.get(kVersionKey).toUInt32();
    meta = envelope.get(kMetaKey);
    // A missing meta is fine, but one that is present must be a dictionary. The three outputs are
    // already set when this fails.
    if (!meta.isNull() && !isDictionary(meta)) {
        return kZeDorMalformedFile;
    }
    return kZeDorOk;
}

// Decodes, decompresses and checks the encoded payload of an envelope.
int32_t readEncodedPayload(const ZqVariant& envelope, IZqHashProvider* provider, ByteArray& payload,
                           uint64_t& payloadLength) {
    const ZqString* encoded = envelope.get(kEncodedDataKey).string();
    const uint64_t textLength = encoded != nullptr ? encoded->length() : 0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[textLength + 1]);
    // Four Base64 characters carry three bytes, so 8 characters need 6 bytes. The size is taken
    // from the text before cleaning, which makes it an upper bound: 10 characters of which 2 are
    // dropped reserve 7 bytes and decode to at most 6.
    ByteArray bytes = newBytes(3 * textLength / 4);
    if (!text || !bytes) {
        return kZeDorMalformedFile;
    }
    if (textLength > 0) {
        // Cleaning rewrites the text in place, and the original belongs to the const envelope, so
        // it works on a copy.
        std::memcpy(text.get(), encoded->text(), textLength);
    }
    uint64_t cleanedLength = 0;
    base64Clean(text.get(), textLength, cleanedLength);
    // A text that does not end on a whole group was cut short or edited; its last bytes would
    // be guessed, so it is refused rather than half decoded.
    if (cleanedLength % 4 != 0) {
        return kZeDorMalformedFile;
    }
    uint64_t length = 0;
    base64Decode(text.get(), cleanedLength, bytes.get(), &length);

    // Without a descriptor dictionary the decoded bytes are already the payload. Decompression has
    // to come before the digest test, as the digest was taken over the uncompressed bytes.
    const ZqVariant& descriptor = envelope.get(kCompressionKey);
    if (isDictionary(descriptor)) {
        const int32_t result = zlibUncompressEnvelope(descriptor, bytes, length);
        if (result < 0) {
            return result;
        }
    }

    // The test runs only when there is both a provider and a stored digest string. Once it runs, a
    // digest that cannot be computed counts as a mismatch and not as a pass.
    const ZqVariant& digest = envelope.get(kDigestKey);
    if (provider != nullptr && isString(digest)) {
        if (length > UINT32_MAX) {
            return kZeDorDigestMismatch;
        }
        ZqString computed;
        if (provider->computeHash(bytes.get(), static_cast<uint32_t>(length), computed) < 0) {
            return kZeDorDigestMismatch;
        }
        const ZqString* expected = digest.string();
        // Lengths are compared first so that memcmp stays within both strings. The comparison is
        // byte for byte, so digests that differ only in letter case do not match.
        if (computed.length() != expected->length() ||
            std::memcmp(computed.text(), expected->text(), computed.length()) != 0) {
            return kZeDorDigestMismatch;
        }
    }
    // The outputs are assigned only after the last check, so a failure leaves the caller's payload
    // and length unchanged.
    payload = std::move(bytes);
    payloadLength = length;
    return kZeDorOk;
}

}  // namespace

int32_t zlibCompressEnvelope(uint32_t type, ByteArray& bytes, uint64_t& length,
                             ZqVariant& descriptor) {
    if (type != kEnvelopeCompressionZlib) {
        return kZeDorUnsupportedCompression;
    }
    // A payload that the readers would refuse is not written: the file could never be opened.
    if (length > kEnvelopeMaxDecompressedSize) {
        return kZeDorCompressionFailed;
    }
    descriptor[kTypeKey] = ZqVariant(kZlibName);
    // The CRC must be taken here, while the array still holds the uncompressed bytes. A later
    // failure leaves "type" and "crc32" in the descriptor, so callers attach it to the envelope
    // only on success.
    descriptor[kCrc32Key] = ZqVariant(calcCrc32(bytes.get(), length, kCrc32Polynomial));
    uLongf capacity = static_cast<uLongf>(2 * length);
    ByteArray output = newBytes(capacity);
    if (!output) {
        return kZeDorCompressionFailed;
    }
    // compress2 takes the room available in capacity and returns the bytes written there. For a
    // length of 1000 it gets 2000; if it writes 300, the length becomes 300 and
    // "decompressed_size" records 1000.
    if (compress2(output.get(), &capacity, bytes.get(), static_cast<uLong>(length), kZlibLevel) !=
        Z_OK) {
        return kZeDorCompressionFailed;
    }
    // The cast loses nothing, because the length was limited to 64 MiB above. It has to precede
    // the assignment that replaces length by the compressed size.
    descriptor[kDecompressedSizeKey] = ZqVariant(static_cast<uint32_t>(length));
    // Ownership changes hands only once everything has succeeded; the move frees the uncompressed
    // array.
    bytes = std::move(output);
    length = capacity;
    return kZeDorOk;
}

int32_t zlibUncompressEnvelope(const ZqVariant& descriptor, ByteArray& bytes, uint64_t& length) {
    const ZqVariant& typeValue = descriptor.get(kTypeKey);
    const bool zlib =
        isString(typeValue) && std::strcmp(typeValue.string()->text(), kZlibName) == 0;
    const uint64_t size = descriptor.get(kDecompressedSizeKey).toUInt32();
    const uint32_t crc = descriptor.get(kCrc32Key).toUInt32();
    if (!zlib) {
        return kZeDorUnsupportedCompression;
    }
    if (size > kEnvelopeMaxDecompressedSize) {
        return kZeDorDecompressionFailed;
    }
    ByteArray output = newBytes(size);
    if (!output) {
        return kZeDorDecompressionFailed;
    }
    uLongf produced = static_cast<uLongf>(size);
    // The output must fill the declared size exactly. With a declared 100, a stream of 110 bytes
    // runs out of room and makes uncompress fail, while one of 90 succeeds but leaves produced at
    // 90 and is refused by the second test. A CRC of 0 in the descriptor means that no CRC is
    // compared.
    if (uncompress(output.get(), &produced, bytes.get(), static_cast<uLong>(length)) != Z_OK ||
        produced != size || (crc != 0 && calcCrc32(output.get(), size, kCrc32Polynomial) != crc)) {
        return kZeDorDecompressionFailed;
    }
    bytes = std::move(output);
    length = size;
    return kZeDorOk;
}

int32_t writeEnvelope(ZqVariant& envelope, const ZqVariant& data, const ZqVariant& meta,
                      uint32_t compressionType, IZqHashProvider* provider) {
    setMeta(envelope, meta);
    // Uncompressed data stays a JSON tree in the envelope, without digest, CRC or Base64.
    if (compressionType == kEnvelopeCompressionNone) {
        envelope[kDataKey] = data;
        return kZeDorOk;
    }
    ZqBuffer text;
    if (!data.toJSON(text)) {
        return kZeDorFailed;
    }
    uint64_t length = text.length();
    // The JSON text is copied into an array of its own because zlibCompressEnvelope replaces the
    // array it is given.
    ByteArray bytes = newBytes(length);
    if (!bytes) {
        return kZeDorFailed;
    }
    if (length > 0) {
        std::memcpy(bytes.get(), text.data(), length);
    }
    // Must precede compression, which overwrites both bytes and length.
    setDigest(envelope, bytes.get(), length, provider);
    ZqVariant descriptor = emptyDictionary();
    const int32_t result = zlibCompressEnvelope(compressionType, bytes, length, descriptor);
    if (result < 0) {
        return result;
    }
    envelope[kCompressionKey] = descriptor;
    setEncodedData(envelope, bytes.get(), length);
    return kZeDorOk;
}

int32_t writeEnvelopeVariant(const ZqVariant& data, const ZqVariant& meta, const char* schema,
                             uint32_t version, const char* compression, ZqVariant& out,
                             IZqHashProvider* provider) {
    // The output is replaced before anything can fail, so after an error it holds a partly filled
    // envelope that the caller should discard.
    out = newEnvelope(schema, version);
    return writeEnvelope(out, data, meta, compressionTypeOf(compression), provider);
}

int32_t writeEnvelopeText(const ZqVariant& data, const ZqVariant& meta, const char* schema,
                          uint32_t version, const char* compression, ZqBuffer& out,
                          IZqHashProvider* provider) {
    // Built in a local variant so that an error in writeEnvelope returns before the output buffer
    // is touched.
    ZqVariant envelope = newEnvelope(schema, version);
    const int32_t result =
        writeEnvelope(envelope, data, meta, compressionTypeOf(compression), provider);
    if (result < 0) {
        return result;
    }
    return envelope.toJSON(out) ? kZeDorOk : kZeDorFailed;
}

int32_t writeBinaryEnvelopeText(const uint8_t* bytes, uint64_t length, const ZqVariant& meta,
                                const char* schema, uint32_t version, const char* compression,
                                ZqBuffer& out, IZqHashProvider* provider) {
    ZqVariant envelope = newEnvelope(schema, version);
    setMeta(envelope, meta);
    if (compressionTypeOf(compression) == kEnvelopeCompressionZlib) {
        // Compression swaps the array it works on, and the caller's bytes are const and not owned
        // here, so a copy is compressed.
        ByteArray copy = newBytes(length);
        if (!copy) {
            return kZeDorCompressionFailed;
        }
        if (length > 0) {
            std::memcpy(copy.get(), bytes, length);
        }
        uint64_t compressedLength = length;
        setDigest(envelope, copy.get(), length, provider);
        ZqVariant descriptor = emptyDictionary();
        const int32_t result =
            zlibCompressEnvelope(kEnvelopeCompressionZlib, copy, compressedLength, descriptor);
        if (result < 0) {
            return result;
        }
        envelope[kCompressionKey] = descriptor;
        setEncodedData(envelope, copy.get(), compressedLength);
    } else {
        // Without compression no descriptor is stored; readEncodedPayload then takes the decoded
        // bytes as the payload directly.
        setEncodedData(envelope, bytes, length);
    }
    return envelope.toJSON(out) ? kZeDorOk : kZeDorFailed;
}

int32_t readEnvelope(const ZqVariant& envelope, ZqString& schema, uint32_t& version,
                     ZqVariant& data, ZqVariant& meta, IZqHashProvider* provider) {
    int32_t result = readHeader(envelope, schema, version, meta);
    if (result < 0) {
        return result;
    }
    // Encoded data takes precedence: when it is a string, a "data" member is ignored and the
    // headerless case is not considered.
    if (isString(envelope.get(kEncodedDataKey))) {
        ByteArray payload;
        uint64_t length = 0;
        result = readEncodedPayload(envelope, provider, payload, length);
        if (result < 0) {
            return result;
        }
        return parseJson(payload.get(), length, data);
    }
    data = envelope.get(kDataKey);
    // A tone dictionary without an envelope has no schema, version or data. If its device belongs
    // to the family, the entire dictionary becomes the payload and gets the schema and version
    // that an envelope would have named.
    if (schema.length() == 0 && version == 0 && data.isNull() &&
        (envelope.get(kDeviceKey).toUInt32() & kHeaderlessFamilyMask) == kHeaderlessFamily) {
        data = envelope;
        schema = ZqString(kHeaderlessSchema);
        version = kHeaderlessVersion;
    }
    return isDictionary(data) ? kZeDorOk : kZeDorMalformedFile;
}

int32_t readEnvelopeText(const char* text, uint64_t length, ZqString& schema, uint32_t& version,
                         ZqVariant& data, ZqVariant& meta, IZqHashProvider* provider) {
    ZqVariant envelope;
    if (const int32_t parsed = parseJson(reinterpret_cast<const uint8_t*>(text), length, envelope); parsed < 0) {
        return parsed;
    }
    return readEnvelope(envelope, schema, version, data, meta, provider);
}

int32_t decodeEnvelope(const char* text, uint64_t length, ZqString& schema, uint32_t& version,
                       ZqBuffer& bytes, ZqVariant& meta, IZqHashProvider* provider) {
    ZqVariant envelope;
    if (const int32_t parsed = parseJson(reinterpret_cast<const uint8_t*>(text), length, envelope); parsed < 0) {
        return parsed;
    }
    int32_t result = readHeader(envelope, schema, version, meta);
    if (result < 0) {
        return result;
    }
    // Only an encoded payload has bytes to return, so an envelope with a plain "data" tree is
    // refused here although readEnvelope accepts it.
    if (!isString(envelope.get(kEncodedDataKey))) {
        return kZeDorMalformedFile;
    }
    ByteArray payload;
    uint64_t payloadLength = 0;
    result = readEncodedPayload(envelope, provider, payload, payloadLength);
    if (result < 0) {
        return result;
    }
    // An empty payload is a success: the append is skipped and the buffer is only allocated.
    if (!bytes.allocate() || (payloadLength > 0 && !bytes.append(payload.get(), payloadLength))) {
        return kZeDorFailed;
    }
    return kZeDorOk;
}

// Parses the entire text although it needs two members, so it can also answer kZeDorTooLarge. The
// payload is neither decoded nor checked, and the outputs are set only on success.
int32_t readEnvelopeHeader(const char* text, uint64_t length, ZqString& schema, uint32_t& version) {
    ZqVariant envelope;
    if (const int32_t parsed = parseJson(reinterpret_cast<const uint8_t*>(text), length, envelope); parsed < 0) {
        return parsed;
    }
    const ZqVariant& schemaValue = envelope.get(kSchemaKey);
    const ZqVariant& versionValue = envelope.get(kVersionKey);
    if (!schemaValue.isNull() && schemaValue.type() != kVarString) {
        return kZeDorMalformedFile;
    }
    if (schemaValue.isNull() && versionValue.isNull()) {
        // Stricter than the test in readEnvelope: tone, device and device version must all be
        // present, since the payload is not looked at here.
        if (!envelope.get(kToneKey).isNull() && !envelope.get(kDeviceKey).isNull() &&
            !envelope.get(kDeviceVersionKey).isNull() &&
            (envelope.get(kDeviceKey).toUInt32() & kHeaderlessFamilyMask) == kHeaderlessFamily) {
            schema = ZqString(kHeaderlessSchema);
            version = kHeaderlessVersion;
            return kZeDorOk;
        }
    }
    // One member without the other is not enough: an object with only a schema or only a version
    // is malformed.
    if (schemaValue.type() != kVarString || versionValue.isNull()) {
        return kZeDorMalformedFile;
    }
    schema = ZqString(schemaValue, false);
    version = versionValue.toUInt32();
    return kZeDorOk;
}
