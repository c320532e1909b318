#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ZqVariant;

// What every fuzz target shares: a private home for the process, a way to report a property that
// does not hold, an allocation meter, deep comparison of variant trees, and a reader that cuts
// the fuzzer's bytes into the pieces a structured target needs.
namespace zqfuzz {

// Once per process: HOME, the XDG folders and TMPDIR point below a fresh temporary folder
// (unless the host, such as the corpus replay, made a private one already), and every fixed wait
// of the system runs at a hundredth of its length.
void setUpProcess();
// The host calls this before the first target runs when it has set up a private home itself.
void hostProvidesEnvironment();

// Reports a property that does not hold. Under libFuzzer the process aborts, so the input is
// saved as a crash; the corpus replay installs a handler that records a test failure instead.
using FailureHandler = void (*)(const char* file, int line, const std::string& message);
void setFailureHandler(FailureHandler handler);
void fail(const char* file, int line, const std::string& message);

#define ZQ_FUZZ_CHECK(condition, message)                                                  \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            ::zqfuzz::fail(__FILE__, __LINE__, std::string(#condition " - ") + (message)); \
        }                                                                                  \
    } while (0)

// Counts the bytes that the calling thread asks the allocator for while the meter lives (every
// malloc, new and realloc, freed or not). Needs a sanitizer runtime; without one it counts
// nothing and available() is false.
class AllocationMeter {
public:
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    uint64_t bytes() const;
    static bool available();

private:
    bool previous_;
    uint64_t start_;
};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isValidUTF8(const char* text, size_t length);

// How two trees are compared.
enum class Compare {
    // Same types and values everywhere; floats by their bits.
    kExact,
    // As they come back from a JSON text: a text that is not UTF-8 need only still be a text,
    // and a dictionary with such a key need only hold the other members.
    kAfterJSON,
};

// Deep comparison; on a difference, `where` (when given) names the first place that differs.
bool sameVariant(const ZqVariant& a, const ZqVariant& b, Compare mode, std::string* where);

// A short readable form of bytes for failure messages.
std::string hexPrefix(const uint8_t* data, size_t size, size_t limit = 32);

// Takes the fuzzer's bytes apart front to back; past the end every read gives 0 or nothing.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return position_ >= size_; }
    size_t remaining() const { return atEnd() ? 0 : size_ - position_; }
    uint8_t byte();
    uint16_t u16();
    uint32_t u32();
    // Up to `count` bytes.
    std::vector<uint8_t> bytes(size_t count);
    // Everything up to the next `separator` (which is consumed) or the end.
    std::string until(uint8_t separator);
    std::vector<uint8_t> rest();

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace zqfuzz
