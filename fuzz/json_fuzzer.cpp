// JSON text into variants (ZqVariant::fromJSON), the reader of every preset, setlist, bundle,
// preference file and cloud answer.
//
// Properties: the reader allocates at most a fixed multiple of the text's size; a refused text
// leaves an empty dictionary and a reason; nothing nested deeper than 512 containers is read; a
// text holding an escaped NUL is refused; every key of
// a dictionary that was read can be found again; whatever was read can be written, and the
// written text reads back as the same tree and writes as the same text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

// The reader's limit of nested containers.
constexpr int kMaxDepth = 512;

int depthOf(const ZqVariant& value) {
    int deepest = 0;
    if (const ZqVariant::Array* array = value.array()) {
        for (uint32_t i = 0; i < array->count(); ++i) {
            deepest = std::max(deepest, depthOf((*array)[i]));
        }
        return deepest + 1;
    }
    if (const ZqVariant::Dictionary* dictionary = value.dictionary()) {
        for (auto it = dictionary->begin(); !it.atEnd(); ++it) {
            deepest = std::max(deepest, depthOf(it.value()));
        }
        return deepest + 1;
    }
    return 0;
}

// Variant storage per byte of text, and a floor for the smallest texts: the reader allows itself
// 256 KiB besides 64 bytes per byte (a text of 512 nested arrays needs about 150 KiB), and its
// parser's own stack comes on top.
constexpr uint64_t kAllocationPerByte = 64;
constexpr uint64_t kAllocationFloor = 320 * 1024;

// True when a string of the (well-formed) JSON text holds the escape \u0000. The reader takes a
// NUL byte for the end of the text, and so does this scan.
bool hasEscapedNul(const uint8_t* data, size_t size) {
    bool inString = false;
    for (size_t i = 0; i < size && data[i] != 0; ++i) {
        if (!inString) {
            inString = data[i] == '"';
            continue;
        }
        if (data[i] == '"') {
            inString = false;
        } else if (data[i] == '\\' && i + 1 < size) {
            if (data[i + 1] == 'u' && i + 5 < size && std::memcmp(data + i + 2, "0000", 4) == 0) {
                return true;
            }
            ++i;
        }
    }
    return false;
}

// Every key met walking the dictionary finds its own entry.
void checkKeysFindable(const ZqVariant& value) {
    if (const ZqVariant::Array* elements = value.array()) {
        for (uint32_t i = 0; i < elements->count(); ++i) {
            checkKeysFindable((*elements)[i]);
        }
    }
    if (const ZqVariant::Dictionary* members = value.dictionary()) {
        for (auto it = members->begin(); !it.atEnd(); ++it) {
            const auto* found = members->findNode(it.key());
            ZQ_FUZZ_CHECK(found != nullptr && &found->value == &it.value(),
                          "a dictionary key that was read cannot be found again");
            checkKeysFindable(it.value());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    ZqBuffer input;
    if (size > 0 && !input.append(data, size)) {
        return 0;
    }

    ZqVariant parsed(kVarArray);
    parsed.array()->append(ZqVariant("left over"));
    ZqString error;
    bool read = false;
    {
        zqfuzz::AllocationMeter meter;
        read = ZqVariant::fromJSON(input, parsed, &error);
        ZQ_FUZZ_CHECK(meter.bytes() <= kAllocationPerByte * size + kAllocationFloor,
                      "reading " + std::to_string(size) + " bytes allocated " +
                          std::to_string(meter.bytes()));
    }
    if (!read) {
        ZQ_FUZZ_CHECK(parsed.type() == kVarDictionary && parsed.count() == 0,
                      "a refused text left something in the target");
        ZQ_FUZZ_CHECK(error.length() > 0, "a refused text gave no reason");
        return 0;
    }
    ZQ_FUZZ_CHECK(error.length() == 0, "a text that was read gave a reason");
    ZQ_FUZZ_CHECK(parsed.type() == kVarArray || parsed.type() == kVarDictionary,
                  "the top level is neither an object nor an array");
    ZQ_FUZZ_CHECK(!hasEscapedNul(data, size), "a text holding an escaped NUL was read");
    checkKeysFindable(parsed);
    ZQ_FUZZ_CHECK(depthOf(parsed) <= kMaxDepth,
                  "a text nested " + std::to_string(depthOf(parsed)) + " deep was read");

    ZqBuffer written;
    const bool wrote = parsed.toJSON(written);
    ZQ_FUZZ_CHECK(wrote, "a value that was read cannot be written");
    if (!wrote) {
        return 0;
    }
    ZqVariant again;
    const bool reread = ZqVariant::fromJSON(written, again, &error);
    ZQ_FUZZ_CHECK(reread, std::string("the written text does not read: ") + error.text());
    std::string where;
    ZQ_FUZZ_CHECK(zqfuzz::sameVariant(parsed, again, zqfuzz::Compare::kAfterJSON, &where),
                  "the written text reads back differently at " + where);
    ZqBuffer rewritten;
    ZQ_FUZZ_CHECK(again.toJSON(rewritten) && rewritten.length() == written.length() &&
                      std::memcmp(rewritten.data(), written.data(), written.length()) == 0,
                  "writing what was read back gives another text");
    return 0;
}
