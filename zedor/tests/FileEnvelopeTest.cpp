/*
 * Exercises the JSON envelope around presets, setlists and raw bytes by writing it, altering it
 * and reading it back. A tree is stored either as a plain "data" member or compressed, with a
 * descriptor and an optional digest. The helpers gather a reader's outputs into one result, so a
 * test can spoil one member of a good envelope and compare the return code. Counting hash
 * providers show when a digest is computed. Some tests read files below ZEDOR_TESTDATA, and one is
 * skipped when no allocation hooks exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FileEnvelope.h"
#include "TempFolder.h"
#include "TestHashProviders.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorResult.h"
#include "TestPaths.h"

// The sanitizer runtimes call these hooks on every allocation; declared weak, since a build
// without a sanitizer has none.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace {

// The largest single allocation the calling thread makes while the meter lives.
thread_local bool gMetering = false;
// Kept outside the meter because the hooks are plain function pointers and cannot carry an object.
// Being per thread, it ignores what other threads allocate.
thread_local size_t gLargest = 0;

// Resets the maximum and switches recording on for its lifetime. Use one at a time per thread:
// meters share the same two variables, so the end of an inner one would stop the outer one as
// well. Without a successful available() call first, no hook is installed and bytes() stays 0.
class LargestAllocation {
public:
    LargestAllocation() {
        gLargest = 0;
        gMetering = true;
    }
    ~LargestAllocation() { gMetering = false; }
    size_t bytes() const { return gLargest; }

    static bool available() {
        // The static makes the installation happen once per process, however many tests ask. The
        // null test has to come first, since the weak symbol has no address in a build without a
        // sanitizer. The hook stays installed afterwards, and gMetering decides whether it
        // records.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(
                                          [](const volatile void*, size_t size) {
                                              // The hook only compares and assigns; an allocation
                                              // in here would call the hook again.
                                              if (gMetering && size > gLargest) {
                                                  gLargest = size;
                                              }
                                          },
                                          [](const volatile void*) {}) != 0;
        return installed;
    }
};

// Uses EXPECT because a fatal assertion needs a function returning void. Text that does not parse
// therefore marks the test as failed, and the test still goes on with the returned variant.
ZqVariant parse(const std::string& json) {
    ZqBuffer buffer;
    buffer.append(json.data(), json.size());
    ZqVariant out;
    EXPECT_TRUE(ZqVariant::fromJSON(buffer, out)) << json;
    return out;
}

// Takes the length from the buffer, so zero bytes inside a binary payload survive the comparison.
std::string textOf(const ZqBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

std::string textOf(const ZqVariant& value) {
    return ZqString(value, false).text();
}

// The variant must hold an array, as the pointer is dereferenced unchecked. The result refers into
// that array, so the array has to outlive it.
const ZqVariant& element(const ZqVariant& array, uint32_t index) {
    return (*array.array())[index];
}

std::string readTestData(const char* name) {
    return zqtest::TempFolder::read(std::string(ZEDOR_TESTDATA) + "/" + name);
}

// A setlist-like tree of a few hundred bytes, large enough to compress.
ZqVariant sampleTree() {
    // The round trip tests look for gain 7 at index 1, the accented note at index 2 and a count of
    // 3, so a change here has to be matched there.
    return parse(R"({"name": "Sample", "presets": [
        {"name": "Clean", "tempo": 120.5, "gain": 3, "on": true},
        {"name": "Crunch", "tempo": 98.25, "gain": 7, "on": false},
        {"name": "Lead", "tempo": 140.0, "gain": 9, "on": true, "note": "é ü ß"}]})");
}

// Holds all outputs of one read, including those of a failed one: a refused file can still have
// its schema, version and meta filled in.
struct ReadResult {
    int32_t code;
    std::string schema;
    uint32_t version;
    ZqVariant data;
    ZqVariant meta;
};

ReadResult readText(const std::string& text, IZqHashProvider* provider = nullptr) {
    ReadResult r{0, "", 0, ZqVariant(), ZqVariant()};
    ZqString schema;
    r.code =
        readEnvelopeText(text.data(), text.size(), schema, r.version, r.data, r.meta, provider);
    r.schema = schema.text();
    return r;
}

// Skips the JSON text, so a test can hand over an envelope whose members it has just changed.
ReadResult readVariant(const ZqVariant& envelope, IZqHashProvider* provider = nullptr) {
    ReadResult r{0, "", 0, ZqVariant(), ZqVariant()};
    ZqString schema;
    r.code = readEnvelope(envelope, schema, r.version, r.data, r.meta, provider);
    r.schema = schema.text();
    return r;
}

// Gives the tests a valid envelope to spoil. Pass a working provider when the envelope has to
// carry "md5".
ZqVariant compressedEnvelope(IZqHashProvider* provider = nullptr) {
    ZqVariant envelope;
    EXPECT_EQ(
        writeEnvelopeVariant(sampleTree(), ZqVariant(), "ZqSetlist", 2, "zlib", envelope, provider),
        0);
    return envelope;
}

}  // namespace

TEST(FileEnvelope, plainPayloadRoundTripsAndReplacesTheBuffer) {
    ZqVariant meta = parse(R"({"author": "me"})");
    ZqBuffer out;
    out.append("stale text", 10);
    // The text writer does not refuse a compression name such as "gzip"; it stores the payload
    // plain, as the missing members below show. The numeric choice of writeEnvelope differs: an
    // unknown number there is an error.
    ASSERT_EQ(writeEnvelopeText(sampleTree(), meta, "ZqPreset", 5, "gzip", out, nullptr), 0);
    const std::string text = textOf(out);
    ASSERT_EQ(text.find("stale"), std::string::npos);

    const ZqVariant envelope = parse(text);
    for (const char* absent : {"encoding", "encoded_data", "compression", "md5", "size"}) {
        EXPECT_TRUE(envelope.get(absent).isNull()) << absent;
    }
    EXPECT_EQ(envelope.get("data").type(), kVarDictionary);

    const ReadResult r = readText(text);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.schema, "ZqPreset");
    EXPECT_EQ(r.version, 5u);
    EXPECT_EQ(textOf(r.meta.get("author")), "me");
    EXPECT_EQ(textOf(r.data.get("name")), "Sample");
    EXPECT_EQ(r.data.get("presets").count(), 3u);
}

// The call counter of the provider shows one digest computed on writing and one more on reading.
TEST(FileEnvelope, compressedPayloadCarriesDescriptorAndDigestAndRoundTrips) {
    Md5HashProvider md5;
    ZqBuffer out;
    ASSERT_EQ(writeEnvelopeText(sampleTree(), ZqVariant(), "ZqSetlist", 2, "zlib", out, &md5), 0);
    EXPECT_EQ(md5.calls, 1);
    const ZqVariant envelope = parse(textOf(out));
    EXPECT_TRUE(envelope.get("data").isNull());
    EXPECT_TRUE(envelope.get("meta").isNull());
    EXPECT_EQ(textOf(envelope.get("encoding")), "Base64");
    const ZqVariant& descriptor = envelope.get("compression");
    EXPECT_EQ(textOf(descriptor.get("type")), "zlib");
    // A crc of 0 turns the reader's check off, so a zero here would leave the payload unchecked.
    EXPECT_NE(descriptor.get("crc32").toUInt32(), 0u);
    EXPECT_EQ(descriptor.get("decompressed_size").toUInt32(), envelope.get("size").toUInt32());
    // An MD5 digest is 16 bytes, written as 32 hex digits.
    EXPECT_EQ(textOf(envelope.get("md5")).size(), 32u);

    const ReadResult r = readText(textOf(out), &md5);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(md5.calls, 2);
    EXPECT_EQ(r.schema, "ZqSetlist");
    EXPECT_EQ(r.version, 2u);
    EXPECT_EQ(textOf(element(r.data.get("presets"), 2).get("note")), "é ü ß");
    EXPECT_EQ(element(r.data.get("presets"), 1).get("gain").toInt32(), 7);
}

TEST(FileEnvelope, bytePayloadRoundTripsPlainAndCompressed) {
    std::string bytes(5000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The first byte is 0, which would cut the payload short if it were handled as a C string.
        // The low byte of the pattern repeats every 2048 positions, so 5000 bytes hold more than
        // two rounds and zlib has something to shorten.
        bytes[i] = static_cast<char>((i * 31) ^ (i >> 3));
    }
    // The cast gives both list entries the type const char*; a bare nullptr would keep the loop's
    // list type from being deduced.
    for (const char* compression : {"zlib", static_cast<const char*>(nullptr)}) {
        Md5HashProvider md5;
        ZqBuffer text;
        ASSERT_EQ(writeBinaryEnvelopeText(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size(), parse(R"({"name": "IR"})"),
                                          "ZqImpulseResponse", 1, compression, text, &md5),
                  0);
        // The digest comes only with compression: a plain payload has none although a provider is
        // passed.
        EXPECT_EQ(parse(textOf(text)).get("md5").isNull(), compression == nullptr);

        ZqString schema;
        uint32_t version = 0;
        ZqBuffer decoded;
        ZqVariant meta;
        ASSERT_EQ(decodeEnvelope(reinterpret_cast<const char*>(text.data()), text.length(), schema,
                                 version, decoded, meta, &md5),
                  0);
        EXPECT_STREQ(schema.text(), "ZqImpulseResponse");
        EXPECT_EQ(version, 1u);
        EXPECT_EQ(textOf(decoded), bytes);
        EXPECT_EQ(textOf(meta.get("name")), "IR");
    }
}

TEST(FileEnvelope, decompressionChecksTheDescriptor) {
    const ZqVariant good = compressedEnvelope();
    const uint32_t size = good.get("compression").get("decompressed_size").toUInt32();
    const uint32_t crc = good.get("compression").get("crc32").toUInt32();
    struct Case {
        const char* name;
        const char* member;
        ZqVariant value;
        int32_t expected;
    };
    // Each row replaces one member of a valid descriptor. The size has to match exactly, so one
    // byte either way fails, while a crc that is 0 or null is skipped. The cast of the cap plus
    // one holds only while that sum fits in 32 bits.
    const Case cases[] = {
        {"wrong crc", "crc32", ZqVariant(crc ^ 1u), kZeDorDecompressionFailed},
        {"size one too large", "decompressed_size", ZqVariant(size + 1), kZeDorDecompressionFailed},
        {"size one too small", "decompressed_size", ZqVariant(size - 1), kZeDorDecompressionFailed},
        {"crc 0 is not checked", "crc32", ZqVariant(0u), 0},
        {"absent crc is not checked", "crc32", ZqVariant(), 0},
        {"other type", "type", ZqVariant("gzip"), kZeDorUnsupportedCompression},
        {"size over the cap", "decompressed_size",
         ZqVariant(static_cast<uint32_t>(kEnvelopeMaxDecompressedSize + 1)),
         kZeDorDecompressionFailed},
        {"size far over the cap", "decompressed_size", ZqVariant(0xFFFFFFFFu),
         kZeDorDecompressionFailed},
    };
    for (const auto& c : cases) {
        // Starting from the good envelope each time keeps one row's damage out of the next.
        ZqVariant envelope = good;
        envelope["compression"][c.member] = c.value;
        EXPECT_EQ(readVariant(envelope).code, c.expected) << c.name;
    }
}

// A size above the cap is refused before anything is allocated for it; the decompression would
// fail on the wrong length anyway, so only the allocation shows that the cap was checked.
TEST(FileEnvelope, sizeOverTheCapIsRefusedBeforeItIsAllocated) {
    if (!LargestAllocation::available()) {
        GTEST_SKIP() << "no allocation hooks without a sanitizer runtime";
    }
    const ZqVariant good = compressedEnvelope();
    // The sizes are the first one past the cap, the largest positive signed 32-bit number, and the
    // largest unsigned one, which would be -1 if it were read as signed.
    for (const uint32_t size :
         {static_cast<uint32_t>(kEnvelopeMaxDecompressedSize + 1), 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        ZqVariant envelope = good;
        envelope["compression"]["decompressed_size"] = ZqVariant(size);
        // Started after the envelope is prepared, so that only the reader's own allocations count.
        LargestAllocation meter;
        EXPECT_EQ(readVariant(envelope).code, kZeDorDecompressionFailed) << size;
        // One MiB leaves room for the small buffers of decoding. The limit can tell a refused size
        // from an allocated one only while the cap itself is above 1 MiB.
        EXPECT_LT(meter.bytes(), size_t{1} << 20) << size;
    }
}

// A few hundred compressed bytes that unfold into long arrays are read in one pass (element by
// element into arrays that grow by 8 they took minutes), or refused whole when the tree would
// take too much memory.
TEST(FileEnvelope, tinyEnvelopesOfLongArraysAreReadInOnePass) {
    // Zeros need little memory per element, while empty arrays are containers themselves and make
    // a heavier tree from similar text. The loop variable hides the element() helper inside this
    // test.
    for (const ZqVariant& element : {ZqVariant(int32_t{0}), ZqVariant(kVarArray)}) {
        SCOPED_TRACE(element.type());
        constexpr uint32_t kCount = 131072;
        ZqVariant data(kVarDictionary);
        data["list"] = ZqVariant(kVarArray);
        // Reserving up front keeps the setup fast: growing by 8 would take 16384 steps to reach
        // 131072 elements.
        ASSERT_TRUE(data["list"].array()->reserve(kCount));
        for (uint32_t i = 0; i < kCount; ++i) {
            data["list"].array()->append(element);
        }
        ZqVariant envelope;
        ASSERT_EQ(
            writeEnvelopeVariant(data, ZqVariant(), "ZqSetlist", 2, "zlib", envelope, nullptr), 0);
        ZqBuffer text;
        ASSERT_TRUE(envelope.toJSON(text));
        // Shows that the input really is tiny: 131072 zeros with their commas are about 262144
        // characters of JSON, and deflate can shrink such a run about a thousandfold.
        EXPECT_LT(text.length(), 4096u);
        const ReadResult read = readVariant(parse(textOf(text)));
        // Both outcomes are accepted, but nothing between them: either the list is complete or the
        // data is empty, never a partly read tree.
        if (read.code == 0) {
            EXPECT_EQ(read.data.get("list").count(), kCount);
        } else {
            EXPECT_EQ(read.data.count(), 0u);
        }
    }
}

// The buffer and its length are passed by reference and replaced together, so a failure must leave
// both as they were. Comparing the pointer shows that the buffer was not swapped.
TEST(FileEnvelope, failedDecompressionLeavesTheBytesAlone) {
    ZqVariant descriptor(kVarDictionary);
    descriptor["type"] = ZqVariant("zlib");
    descriptor["decompressed_size"] = ZqVariant(0xFFFFFFFFu);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[4]{1, 2, 3, 4});
    const uint8_t* before = bytes.get();
    uint64_t length = 4;
    EXPECT_EQ(zlibUncompressEnvelope(descriptor, bytes, length), kZeDorDecompressionFailed);
    EXPECT_EQ(bytes.get(), before);
    EXPECT_EQ(length, 4u);
}

TEST(FileEnvelope, payloadLargerThanReadersAcceptIsNotWritten) {
    // Readers refuse a "decompressed_size" above the cap, so the writer must not make one.
    ZqVariant descriptor(kVarDictionary);
    uint64_t length = kEnvelopeMaxDecompressedSize + 1;
    // make_unique fills the buffer with zeros, which compress extremely well. The failure can
    // therefore only come from the length check, not from output that does not fit.
    auto bytes = std::make_unique<uint8_t[]>(length);
    const uint8_t* before = bytes.get();
    EXPECT_EQ(zlibCompressEnvelope(kEnvelopeCompressionZlib, bytes, length, descriptor),
              kZeDorCompressionFailed);
    EXPECT_EQ(bytes.get(), before);
    EXPECT_EQ(length, kEnvelopeMaxDecompressedSize + 1);
}

TEST(FileEnvelope, tinyPayloadThatDoesNotFitTwiceItsSizeFailsToCompress) {
    // An empty dictionary is the two characters {} as JSON, which allows 4 bytes of output, while
    // the header and checksum of a zlib stream alone take 6. The old buffer content must survive,
    // since the output is replaced only on success.
    ZqBuffer out;
    out.append("kept", 4);
    EXPECT_EQ(writeEnvelopeText(ZqVariant(kVarDictionary), ZqVariant(), "ZqSetlist", 2, "zlib", out,
                                nullptr),
              kZeDorCompressionFailed);
    EXPECT_EQ(textOf(out), "kept");
    ZqVariant envelope(kVarDictionary);
    EXPECT_EQ(writeEnvelope(envelope, sampleTree(), ZqVariant(), 7, nullptr),
              kZeDorUnsupportedCompression);
    // A tree that cannot become JSON text at the top cannot be compressed either.
    EXPECT_EQ(writeEnvelope(envelope, ZqVariant(kVarBuffer), ZqVariant(), 1, nullptr),
              kZeDorFailed);
}

TEST(FileEnvelope, digestIsCheckedOnlyWithAProvider) {
    Md5HashProvider md5;
    ZqVariant envelope = compressedEnvelope(&md5);
    EXPECT_EQ(readVariant(envelope, &md5).code, 0);

    // Has the length and digits of a real digest, so the refusal comes from the value and not from
    // its form.
    envelope["md5"] = ZqVariant("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(readVariant(envelope, &md5).code, kZeDorDigestMismatch);
    // Without a provider the digest cannot be checked, and the file is still read.
    EXPECT_EQ(readVariant(envelope, nullptr).code, 0);

    Md5HashProvider failing;
    failing.fail = true;
    // The envelope is written with the working provider and read with the failing one. A stored
    // digest that cannot be recomputed counts as a mismatch, unlike a read without any provider.
    EXPECT_EQ(readVariant(compressedEnvelope(&md5), &failing).code, kZeDorDigestMismatch);

    // An envelope without "md5" never asks the provider; a failing digest on writing only
    // leaves the digest out.
    Md5HashProvider counting;
    const ZqVariant noDigest = compressedEnvelope(&failing);
    EXPECT_TRUE(noDigest.get("md5").isNull());
    // "size" is left out together with "md5", so a reader cannot count on it in every compressed
    // envelope.
    EXPECT_TRUE(noDigest.get("size").isNull());
    EXPECT_EQ(readVariant(noDigest, &counting).code, 0);
    EXPECT_EQ(counting.calls, 0);
}

TEST(FileEnvelope, malformedEnvelopesAreRefused) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The rows fail at different stages: the first two as JSON text, the next ones on the type of
    // meta, data or the top level, and the last two in the encoded payload. Base64 comes in groups
    // of four characters, and "e30" has only three.
    const Case cases[] = {
        {"not JSON", "{\"schema\": "},
        {"empty text", ""},
        {"meta is a string", R"({"schema": "ZqPreset", "version": 5, "meta": "x", "data": {}})"},
        {"meta is a number", R"({"schema": "ZqPreset", "version": 5, "meta": 3, "data": {}})"},
        {"data is an array", R"({"schema": "ZqPreset", "version": 5, "data": [1]})"},
        {"neither data nor encoded data", R"({"schema": "ZqPreset", "version": 5})"},
        {"top level array", R"([{"data": {}}])"},
        {"payload is not JSON", R"({"encoded_data": "bm90IGpzb24="})"},
        {"payload cut short", R"({"encoded_data": "e30"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readText(c.text).code, kZeDorMalformedFile) << c.name;
    }
    // Schema, version and meta are filled before the payload is judged.
    const ReadResult r = readText(R"({"schema": "ZqSetlist", "version": 2, "meta": {"a": 1}})");
    EXPECT_EQ(r.code, kZeDorMalformedFile);
    EXPECT_EQ(r.schema, "ZqSetlist");
    EXPECT_EQ(r.version, 2u);
    EXPECT_EQ(r.meta.get("a").toInt32(), 1);
    // A null meta and an unknown encoding name are accepted.
    EXPECT_EQ(
        readText(R"({"meta": null, "encoding": "Base85", "encoded_data": "eyJhIjoxfQ=="})").code,
        0);
}

TEST(FileEnvelope, headerlessPresetIsReadAsAVersion6Preset) {
    struct Case {
        const char* text;
        int32_t code;
    };
    // 2162688 is 0x210000 and 10551301 is 0xA10005; bits 16 to 22 give 0x21 for both. 2359296 is
    // 0x240000, which gives 0x24 and is refused. The last row has an accepted device, but its
    // schema member rules out the headerless form.
    const Case cases[] = {
        {R"({"device": 2162688, "device_version": 1, "tone": {"global": {}}})", 0},
        // Only bits 16 to 22 decide; bit 23 and the low bits are ignored.
        {R"({"device": 10551301, "tone": {}})", 0},
        {R"({"device": 2359296, "tone": {}})", kZeDorMalformedFile},
        {R"({"schema": "X", "device": 2162688, "tone": {}})", kZeDorMalformedFile},
    };
    for (const auto& c : cases) {
        const ReadResult r = readText(c.text);
        EXPECT_EQ(r.code, c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(r.schema, "ZqPreset");
            EXPECT_EQ(r.version, 6u);
            EXPECT_EQ(r.data.get("tone").type(), kVarDictionary);
            // The whole object becomes the data, so "device" is still there next to "tone".
            EXPECT_NE(r.data.get("device").toUInt32(), 0u);
        }
    }
    ZqString schema;
    uint32_t version = 0;
    const std::string headerless = R"({"device": 2162688, "device_version": 1, "tone": {}})";
    // The header reader has to apply the same rule, or a file would be identified differently from
    // how it is read.
    EXPECT_EQ(readEnvelopeHeader(headerless.data(), headerless.size(), schema, version), 0);
    EXPECT_STREQ(schema.text(), "ZqPreset");
    EXPECT_EQ(version, 6u);
}

TEST(FileEnvelope, headerReaderNeedsAStringSchemaAndAVersion) {
    struct Case {
        const char* text;
        int32_t code;
        const char* schema;
        uint32_t version;
    };
    // The first row passes although its encoded data is a number, because the header reader does
    // not judge the payload. The other rows show that a schema of the wrong type or a missing
    // member is an error and gets no default.
    const Case cases[] = {
        {R"({"schema": "ZqSetlist", "version": 2, "encoded_data": 5})", 0, "ZqSetlist", 2},
        {R"({"schema": 7, "version": 2})", kZeDorMalformedFile, "", 0},
        {R"({"schema": "ZqSetlist"})", kZeDorMalformedFile, "", 0},
        {R"({"version": 2})", kZeDorMalformedFile, "", 0},
        {"nonsense", kZeDorMalformedFile, "", 0},
    };
    for (const auto& c : cases) {
        ZqString schema;
        uint32_t version = 0;
        EXPECT_EQ(readEnvelopeHeader(c.text, std::strlen(c.text), schema, version), c.code)
            << c.text;
        // After a failure only the code is compared; the outputs are left open.
        if (c.code == 0) {
            EXPECT_STREQ(schema.text(), c.schema);
            EXPECT_EQ(version, c.version);
        }
    }
}

TEST(FileEnvelope, readsEnvelopesWrittenByAnotherProgram) {
    Md5HashProvider md5;
    const std::string text = readTestData("foreign-bytes.json");
    ZqString schema;
    uint32_t version = 0;
    ZqBuffer bytes;
    ZqVariant meta;
    ASSERT_EQ(decodeEnvelope(text.data(), text.size(), schema, version, bytes, meta, &md5), 0);
    // One call shows that the file carries a digest and that it was checked, not skipped.
    EXPECT_EQ(md5.calls, 1);
    EXPECT_STREQ(schema.text(), "ZqImpulseResponse");
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(textOf(meta.get("name")), "Foreign IR");
    EXPECT_EQ(textOf(bytes), readTestData("foreign-bytes.bin"));

    // Read without a provider, so this part covers the decoding and the tree but not a digest.
    const ReadResult r = readText(readTestData("foreign-setlist.json"));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.schema, "ZqSetlist");
    EXPECT_EQ(textOf(r.data.get("name")), "Gig été");
    const ZqVariant& presets = r.data.get("presets");
    ASSERT_EQ(presets.count(), 5u);
    const ZqVariant& second = element(presets, 1);
    EXPECT_EQ(second.get("index").toInt32(), 1);
    // The type is checked before floatValue() is used. 121.5 has an exact binary form, so the
    // number loses nothing as a float.
    EXPECT_EQ(second.get("tempo").type(), kVarFloat);
    EXPECT_FLOAT_EQ(second.get("tempo").floatValue(), 121.5f);
    EXPECT_FALSE(second.get("on").toBool());
}
