// The file envelope (zedor/FileEnvelope.h) of every preset, setlist, bundle and impulse-response
// file: its JSON text, Base64, zlib and CRC-32 payload and digest.
//
// Properties: reading allocates at most a fixed multiple of the text and the payload size it
// names; the header reader agrees with the full reader on a named schema; a payload that was read
// can be written, and the written envelope (compressed and, for a tree, plain) reads back with
// the same schema, version, meta and payload; a compressed one names the payload's digest and
// size. Compressing may fail only as the writers promise
// (-8305 for a payload whose zlib stream outgrows twice its length, as tiny ones do).
//
// An input that begins with the byte FD describes an encoded envelope instead, which the target
// writes itself (its own Base64, zlib's own compress2 and crc32; it calls no writer of the
// program): a schema text, a version, the payload's bytes, Base64 with or without line breaks,
// plain or zlib-compressed with its size and CRC-32 (or CRC-32 0, which the reader does not
// check), and, as the input asks, damage: a wrong size, a wrong CRC-32, the padding cut off.
// Property: the decoder hands out exactly the schema, version and payload described, and refuses
// exactly the damaged ones (-8306 for a wrong size or CRC-32, -8300 for a cut text).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "Crc32.h"
#include "FileEnvelope.h"
#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqSmallBlocks.h"
#include "ZqVariant.h"
#include "ZqZeDorResult.h"

namespace {

constexpr uint64_t kAllocationPerByte = 64;
constexpr uint64_t kAllocationFloor = 64 * 1024;

// Except under AddressSanitizer, the core takes its small blocks from 64 KiB chunks, one chunk
// per block size the first time a thread asks for that size, and keeps them for the life of the
// process: memory of the allocator's own start, not of reading an input (a thread-sanitizer run
// metered two such chunks for a 307-byte envelope). Each size is asked for once before anything
// is metered; with AddressSanitizer, whose blocks each come from malloc, this changes nothing.
void takeFirstSmallBlockChunks() {
    static thread_local bool taken = false;
    if (taken) {
        return;
    }
    taken = true;
    for (size_t bytes = 16; bytes <= kZqSmallBlockLargest; bytes += 16) {
        ZqSmallBlocks::release(ZqSmallBlocks::allocate(bytes), bytes);
    }
}

// A digest that costs nothing: the CRC-32 of the bytes in hexadecimal.
class CrcDigest : public IZqHashProvider {
public:
    int32_t computeHash(const uint8_t* bytes, uint32_t length, ZqString& digest) override {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", calcCrc32(bytes, length, kCrc32Polynomial));
        digest = ZqString(text);
        return 0;
    }
};

// The payload size that the envelope itself names, within the reader's cap.
uint64_t namedPayloadSize(const uint8_t* data, size_t size) {
    ZqBuffer text;
    ZqVariant envelope;
    if (size == 0 || !text.append(data, size) || !ZqVariant::fromJSON(text, envelope)) {
        return 0;
    }
    const uint64_t named = envelope.get("compression").get("decompressed_size").toUInt32();
    return named < kEnvelopeMaxDecompressedSize ? named : kEnvelopeMaxDecompressedSize;
}

// The writers refuse to compress (-8305) a payload whose level-9 zlib stream would not fit in
// twice its length, as a payload of a few bytes never does, and one above the readers' cap.
bool zlibMayRefuse(const uint8_t* bytes, uint64_t length) {
    if (length > kEnvelopeMaxDecompressedSize) {
        return true;
    }
    uLongf capacity = compressBound(static_cast<uLong>(length));
    std::vector<uint8_t> output(capacity);
    if (compress2(output.data(), &capacity, bytes, static_cast<uLong>(length), 9) != Z_OK) {
        return true;
    }
    return capacity > 2 * length;
}

bool writeRefusalAllowed(int32_t wrote, const char* compression, const uint8_t* payload,
                         uint64_t length) {
    return wrote == kZeDorCompressionFailed && std::strcmp(compression, "zlib") == 0 &&
           zlibMayRefuse(payload, length);
}

bool sameText(const ZqString& a, const ZqString& b) {
    return a.length() == b.length() && std::memcmp(a.text(), b.text(), a.length()) == 0;
}

// An integer of the JSON text (read as the narrowest type that holds it) of exactly this value.
bool isNumberOf(const ZqVariant& value, uint64_t number) {
    return (value.type() == kVarInt32 || value.type() == kVarInt64 || value.type() == kVarUInt64) &&
           number <= UINT32_MAX && value.toUInt32() == number;
}

// A compressed envelope written with a digest provider names the payload's digest and its size in
// bytes (a plain one neither).
void checkDigestAndSize(const ZqBuffer& written, const uint8_t* payload, uint64_t length,
                        const char* compression) {
    ZqVariant envelope;
    ZqVariant::fromJSON(written, envelope);
    const bool compressed = std::strcmp(compression, "zlib") == 0;
    const ZqVariant& digest = envelope.get("md5");
    const ZqVariant& size = envelope.get("size");
    if (!compressed) {
        ZQ_FUZZ_CHECK(digest.isNull() && size.isNull(), "a plain envelope names a digest");
        return;
    }
    CrcDigest provider;
    ZqString expected;
    provider.computeHash(payload, static_cast<uint32_t>(length), expected);
    ZQ_FUZZ_CHECK(digest.string() != nullptr && sameText(*digest.string(), expected) &&
                      isNumberOf(size, length),
                  "a compressed envelope of " + std::to_string(length) +
                      " bytes names the size " + std::to_string(size.toUInt32()) +
                      (digest.string() != nullptr ? " and a digest" : " and no digest"));
}

void checkTreeRoundTrip(const ZqString& schema, uint32_t version, const ZqVariant& data,
                        const ZqVariant& meta, const char* compression) {
    CrcDigest digest;
    ZqBuffer written;
    const int32_t wrote =
        writeEnvelopeText(data, meta, schema.text(), version, compression, written, &digest);
    if (wrote != kZeDorOk) {
        ZqBuffer payload;
        const bool made = data.toJSON(payload);
        ZQ_FUZZ_CHECK(made && writeRefusalAllowed(wrote, compression, payload.data(),
                                                  payload.length()),
                      "a payload that was read cannot be written (" + std::string(compression) +
                          "): " + std::to_string(wrote));
        return;
    }
    ZqBuffer payload;
    if (data.toJSON(payload)) {
        checkDigestAndSize(written, payload.data(), payload.length(), compression);
    }
    ZqString schemaAgain;
    uint32_t versionAgain = 0;
    ZqVariant dataAgain;
    ZqVariant metaAgain;
    const int32_t read =
        readEnvelopeText(reinterpret_cast<const char*>(written.data()), written.length(),
                         schemaAgain, versionAgain, dataAgain, metaAgain, &digest);
    ZQ_FUZZ_CHECK(read == kZeDorOk, "a written envelope does not read: " + std::to_string(read));
    if (read != kZeDorOk) {
        return;
    }
    std::string where;
    ZQ_FUZZ_CHECK(
        sameText(schema, schemaAgain) || !zqfuzz::isValidUTF8(schema.text(), schema.length()),
        "the schema changed");
    ZQ_FUZZ_CHECK(version == versionAgain, "the version changed");
    ZQ_FUZZ_CHECK(zqfuzz::sameVariant(data, dataAgain, zqfuzz::Compare::kAfterJSON, &where),
                  "the payload reads back differently at " + where);
    ZQ_FUZZ_CHECK(zqfuzz::sameVariant(meta, metaAgain, zqfuzz::Compare::kAfterJSON, &where),
                  "the meta reads back differently at " + where);
}

void checkBytesRoundTrip(const ZqString& schema, uint32_t version, const ZqBuffer& bytes,
                         const ZqVariant& meta, const char* compression) {
    CrcDigest digest;
    ZqBuffer written;
    const int32_t wrote = writeBinaryEnvelopeText(bytes.data(), bytes.length(), meta, schema.text(),
                                                  version, compression, written, &digest);
    if (wrote != kZeDorOk) {
        ZQ_FUZZ_CHECK(writeRefusalAllowed(wrote, compression, bytes.data(), bytes.length()),
                      "bytes that were read cannot be written (" + std::string(compression) +
                          "): " + std::to_string(wrote));
        return;
    }
    if (std::strcmp(compression, "zlib") == 0) {
        checkDigestAndSize(written, bytes.data(), bytes.length(), compression);
    }
    ZqString schemaAgain;
    uint32_t versionAgain = 0;
    ZqBuffer bytesAgain;
    ZqVariant metaAgain;
    const int32_t read =
        decodeEnvelope(reinterpret_cast<const char*>(written.data()), written.length(), schemaAgain,
                       versionAgain, bytesAgain, metaAgain, &digest);
    ZQ_FUZZ_CHECK(read == kZeDorOk, "written bytes do not decode: " + std::to_string(read));
    ZQ_FUZZ_CHECK(bytesAgain.length() == bytes.length() &&
                      (bytes.length() == 0 ||
                       std::memcmp(bytes.data(), bytesAgain.data(), bytes.length()) == 0),
                  "the bytes read back differently");
    ZQ_FUZZ_CHECK(version == versionAgain, "the version changed");
}


// ---- an encoded envelope described by the input, written by the target ----

std::string base64Of(const std::vector<uint8_t>& bytes, bool lineBreaks) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t a = bytes[i];
        const uint32_t b = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t group = a << 16 | b << 8 | c;
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        if (lineBreaks && out.size() % 77 == 76) {
            out += "\\n";
        }
    }
    return out;
}

void checkDescribed(const uint8_t* data, size_t size) {
    zqfuzz::ByteReader input(data, size);
    const uint8_t flags = input.byte();
    const bool compressed = (flags & 1) != 0;
    const bool lineBreaks = (flags & 2) != 0;
    const bool crcZero = (flags & 4) != 0;
    const bool wrongCrc = (flags & 8) != 0;
    const bool wrongSize = (flags & 16) != 0;
    const bool cutPadding = (flags & 32) != 0;
    const uint32_t version = input.u16();
    std::string schema;
    for (uint8_t b : input.bytes(input.byte() % 12)) {
        schema.push_back(static_cast<char>('A' + b % 26));
    }
    const std::vector<uint8_t> payload = input.rest();

    std::vector<uint8_t> encoded = payload;
    uint32_t crc = 0;
    if (compressed) {
        uLongf capacity = compressBound(static_cast<uLong>(payload.size()));
        encoded.assign(capacity, 0);
        if (compress2(encoded.data(), &capacity, payload.data(), static_cast<uLong>(payload.size()),
                      9) != Z_OK) {
            return;
        }
        encoded.resize(capacity);
        crc = static_cast<uint32_t>(crc32(0, payload.data(), static_cast<uInt>(payload.size())));
    }
    std::string text = base64Of(encoded, lineBreaks);
    const bool padded = !text.empty() && text.back() == '=';
    if (cutPadding && padded) {
        text.erase(text.find('='));
    }
    std::string envelope = "{\"schema\": \"" + schema + "\", \"version\": " +
                           std::to_string(version) + ", \"meta\": {}, \"encoding\": \"Base64\", " +
                           "\"encoded_data\": \"" + text + "\"";
    const uint32_t givenCrc = crcZero ? 0 : wrongCrc ? crc ^ 0x80000000u : crc;
    const uint64_t givenSize = wrongSize ? payload.size() + 1 : payload.size();
    if (compressed) {
        envelope += ", \"compression\": {\"type\": \"zlib\", \"decompressed_size\": " +
                    std::to_string(givenSize) + ", \"crc32\": " + std::to_string(givenCrc) + "}";
    }
    envelope += "}";

    int32_t expected = kZeDorOk;
    if (cutPadding && padded) {
        expected = kZeDorMalformedFile;
    } else if (compressed && (wrongSize || (givenCrc != 0 && givenCrc != crc))) {
        expected = kZeDorDecompressionFailed;
    }
    ZqString readSchema;
    uint32_t readVersion = 0;
    ZqBuffer bytes;
    ZqVariant meta;
    const int32_t result = decodeEnvelope(envelope.data(), envelope.size(), readSchema,
                                          readVersion, bytes, meta, nullptr);
    ZQ_FUZZ_CHECK(result == expected, "a described envelope answers " + std::to_string(result) +
                                          ", the model " + std::to_string(expected) + ": " +
                                          envelope.substr(0, 300));
    if (result != kZeDorOk || expected != kZeDorOk) {
        return;
    }
    ZQ_FUZZ_CHECK(std::string(readSchema.text() != nullptr ? readSchema.text() : "") == schema &&
                      readVersion == version,
                  "a described envelope reads another schema or version");
    ZQ_FUZZ_CHECK(bytes.length() == payload.size() &&
                      (payload.empty() || std::memcmp(bytes.data(), payload.data(), payload.size()) == 0),
                  "a described envelope hands out " + std::to_string(bytes.length()) +
                      " bytes, not its payload's " + std::to_string(payload.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    takeFirstSmallBlockChunks();
    if (size > 0 && data[0] == 0xFD) {
        checkDescribed(data + 1, size - 1);
        return 0;
    }
    const char* text = reinterpret_cast<const char*>(data);
    const uint64_t allowance =
        kAllocationPerByte * (size + namedPayloadSize(data, size)) + kAllocationFloor;

    ZqString schema;
    uint32_t version = 0;
    ZqVariant tree;
    ZqVariant meta;
    int32_t treeRead = 0;
    {
        zqfuzz::AllocationMeter meter;
        treeRead = readEnvelopeText(text, size, schema, version, tree, meta, nullptr);
        ZQ_FUZZ_CHECK(meter.bytes() <= allowance, "reading " + std::to_string(size) +
                                                      " bytes allocated " +
                                                      std::to_string(meter.bytes()));
    }

    ZqString byteSchema;
    uint32_t byteVersion = 0;
    ZqBuffer bytes;
    ZqVariant byteMeta;
    int32_t bytesRead = 0;
    {
        zqfuzz::AllocationMeter meter;
        bytesRead = decodeEnvelope(text, size, byteSchema, byteVersion, bytes, byteMeta, nullptr);
        ZQ_FUZZ_CHECK(meter.bytes() <= allowance, "decoding " + std::to_string(size) +
                                                      " bytes allocated " +
                                                      std::to_string(meter.bytes()));
    }

    ZqString headerSchema;
    uint32_t headerVersion = 0;
    const int32_t headerRead = readEnvelopeHeader(text, size, headerSchema, headerVersion);
    // The header reader is the stricter one (it wants "version" present, and it has its own
    // rule for files without a header), so it is held to agree only on a named schema.
    if (treeRead == kZeDorOk && headerRead == kZeDorOk && schema.length() > 0) {
        ZQ_FUZZ_CHECK(sameText(schema, headerSchema) && version == headerVersion,
                      "the header reader and the full reader disagree");
    }

    if (treeRead == kZeDorOk) {
        checkTreeRoundTrip(schema, version, tree, meta, "zlib");
        if (tree.type() == kVarDictionary) {
            checkTreeRoundTrip(schema, version, tree, meta, "none");
        }
    }
    if (bytesRead == kZeDorOk) {
        checkBytesRoundTrip(byteSchema, byteVersion, bytes, byteMeta, "zlib");
        checkBytesRoundTrip(byteSchema, byteVersion, bytes, byteMeta, "none");
    }
    return 0;
}
