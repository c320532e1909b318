/*
 * Gives the fuzz targets their process setup, failure reporting, allocation counting, UTF-8 check,
 * tree comparison and byte cutting. The first setUpProcess() call does all the setup, so
 * hostProvidesEnvironment() counts only before it. The allocation hook adds to a per-thread total
 * that every AllocationMeter on that thread reads as a difference. A tree comparison walks both
 * trees together, and the first mismatch writes its path and travels back up as false.
 */
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ZqTime.h"
#include "ZqVariant.h"

// The sanitizer runtimes (AddressSanitizer, ThreadSanitizer, of gcc and of clang alike) call
// these hooks on every allocation. Declared weak: a build without a sanitizer has no meter.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace zqfuzz {
namespace {

constexpr double kTimeScale = 0.01;

// Null means that no host took over reporting, and fail() then aborts.
std::atomic<FailureHandler> failureHandler{nullptr};
bool environmentFromHost = false;

thread_local bool metering = false;
// Only grows and is never reset: a meter remembers where it started, so nested meters can share
// one total.
thread_local uint64_t meteredBytes = 0;

// Runs inside the allocator, so it must not allocate itself; it touches nothing but this thread's
// two variables.
void countAllocation(const volatile void*, size_t size) {
    if (metering) {
        meteredBytes += size;
    }
}

// Frees subtract nothing: a block of 100 bytes allocated and freed twice counts as 200.
void ignoreFree(const volatile void*) {}

// The static makes the installation happen once, however many meters are created. The null test
// has to come first: without a sanitizer the weak function has no address, and calling it would
// crash.
bool installHooks() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks != nullptr &&
        __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
    return installed;
}

// Global because an atexit handler takes no arguments.
std::filesystem::path privateRoot;

void removePrivateRoot() {
    // The overload with an error code reports a failed removal here instead of throwing while the
    // process exits.
    std::error_code ignored;
    std::filesystem::remove_all(privateRoot, ignored);
}

void makePrivateEnvironment() {
    // Targets that write files run thousands of times a second: a memory file system, where
    // there is one, keeps their syncs cheap.
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be created directly under the
    // root.
    if (base == nullptr || *base == '\0') {
        base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    // Copies base before TMPDIR is replaced below. mkdtemp overwrites the six X in place, so the
    // string then holds the real folder name.
    std::string pattern = std::string(base) + "/zqfuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("zqfuzz: mkdtemp");
        std::abort();
    }
    privateRoot = pattern;
    for (const char* sub : {"home", "data", "config", "tmp"}) {
        std::filesystem::create_directories(privateRoot / sub);
    }
    setenv("HOME", (privateRoot / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (privateRoot / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (privateRoot / "config").c_str(), 1);
    setenv("TMPDIR", (privateRoot / "tmp").c_str(), 1);
    // Runs on a normal exit only: std::abort skips atexit handlers, so the folder stays behind
    // after a reported failure.
    std::atexit(removePrivateRoot);
}

}  // namespace

void hostProvidesEnvironment() {
    environmentFromHost = true;
}

void setUpProcess() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it has finished, so none goes on with a
    // half-made environment.
    std::call_once(once, [] {
        if (!environmentFromHost) {
            makePrivateEnvironment();
        }
        ZqSetTimeScale(kTimeScale);
        installHooks();
    });
}

void setFailureHandler(FailureHandler handler) {
    failureHandler = handler;
}

// With a handler installed this returns, and the code after a failed check keeps running.
void fail(const char* file, int line, const std::string& message) {
    if (FailureHandler handler = failureHandler.load()) {
        handler(file, line, message);
        return;
    }
    std::fprintf(stderr, "\n%s:%d: property failed: %s\n", file, line, message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Saves whether an outer meter was already counting, so meters on one thread must end in the
// reverse order of their creation.
AllocationMeter::AllocationMeter() : previous_(metering), start_(meteredBytes) {
    metering = installHooks();
}

AllocationMeter::~AllocationMeter() {
    metering = previous_;
}

// If an outer meter starts at 0, 50 bytes are allocated, an inner meter starts and 30 more follow,
// the inner gives 30 and the outer 80. Call it on the thread that created the meter, since the
// total belongs to the thread.
uint64_t AllocationMeter::bytes() const {
    return meteredBytes - start_;
}

bool AllocationMeter::available() {
    return installHooks();
}

// The lead byte sets how many bytes follow and the smallest code point allowed for that length. E2
// 82 AC gives 0x02, then 0x82, then 0x20AC, which is at least 0x800 and passes. Empty text is
// valid.
bool isValidUTF8(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t index = 0;
    while (index < length) {
        const unsigned char lead = bytes[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        size_t extra = 0;
        uint32_t codePoint = 0;
        uint32_t minimum = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            codePoint = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            codePoint = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            codePoint = lead & 0x07;
            minimum = 0x10000;
        } else {
            // A continuation byte without a lead (80 to BF), or F8 and above.
            return false;
        }
        // The remaining length includes the lead byte, so a lead with two followers needs at least
        // 3.
        if (length - index <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[index + k] & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (bytes[index + k] & 0x3F);
        }
        // C0 80 decodes to 0, below the minimum of 0x80, and is refused here as overlong.
        if (codePoint < minimum || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += extra + 1;
    }
    return true;
}

namespace {

// A value without a string counts as valid, so only real texts can loosen a comparison.
bool isUTF8Text(const ZqVariant& value) {
    const ZqString* text = value.string();
    return text == nullptr || isValidUTF8(text->text(), text->length());
}

// Always returns false, so a caller can record the place and fail in one statement.
bool differs(std::string* where, const std::string& path, const std::string& what) {
    if (where != nullptr) {
        *where = (path.empty() ? std::string("(top)") : path) + ": " + what;
    }
    return false;
}

bool sameAt(const ZqVariant& a, const ZqVariant& b, Compare mode, std::string* where,
            const std::string& path) {
    // Once this passes, the cases below may read b as the same type as a.
    if (a.type() != b.type()) {
        return differs(where, path,
                       "type " + std::to_string(a.type()) + " against " + std::to_string(b.type()));
    }
    switch (a.type()) {
        case kVarFloat: {
            const float x = a.floatValue();
            const float y = b.floatValue();
            // Bits, not values: 0.0 and -0.0 differ, while a NaN equals one with the same bits.
            if (std::memcmp(&x, &y, sizeof x) != 0) {
                return differs(where, path,
                               "float " + std::to_string(x) + " against " + std::to_string(y));
            }
            return true;
        }
        case kVarString: {
            if (a.isNull() != b.isNull()) {
                return differs(where, path, "null text against a text");
            }
            if (a.isNull()) {
                return true;
            }
            // Only a is examined, so a has to be the tree from before the JSON trip and b the one
            // read back.
            if (mode == Compare::kAfterJSON && !isUTF8Text(a)) {
                return true;
            }
            if (*a.string() != *b.string()) {
                return differs(where, path,
                               std::string("text \"") + a.string()->text() + "\" against \"" +
                                   b.string()->text() + "\"");
            }
            return true;
        }
        case kVarArray: {
            if ((a.array() == nullptr) != (b.array() == nullptr)) {
                return differs(where, path, "array without storage");
            }
            if (a.array() == nullptr) {
                return true;
            }
            // Equal counts keep the index into b in range below.
            if (a.count() != b.count()) {
                return differs(
                    where, path,
                    std::to_string(a.count()) + " elements against " + std::to_string(b.count()));
            }
            for (uint32_t i = 0; i < a.count(); ++i) {
                if (!sameAt((*a.array())[i], (*b.array())[i], mode, where,
                            path + "[" + std::to_string(i) + "]")) {
                    return false;
                }
            }
            return true;
        }
        case kVarDictionary: {
            const ZqVariant::Dictionary* x = a.dictionary();
            const ZqVariant::Dictionary* y = b.dictionary();
            if ((x == nullptr) != (y == nullptr)) {
                return differs(where, path, "dictionary without storage");
            }
            if (x == nullptr) {
                return true;
            }
            // One key in a that is not UTF-8 switches off the count check, since such a key need
            // not come back as it was; the other members are still looked up.
            bool looseKeys = false;
            if (mode == Compare::kAfterJSON) {
                for (auto it = x->begin(); !it.atEnd(); ++it) {
                    looseKeys = looseKeys || !isUTF8Text(it.key());
                }
            }
            if (!looseKeys && x->count() != y->count()) {
                return differs(
                    where, path,
                    std::to_string(x->count()) + " members against " + std::to_string(y->count()));
            }
            // With equal counts and unique keys, finding each key of x in y is enough to show that
            // y has no others.
            for (auto it = x->begin(); !it.atEnd(); ++it) {
                if (looseKeys && !isUTF8Text(it.key())) {
                    continue;
                }
                const std::string name =
                    path + "." + (it.key().string() != nullptr ? it.key().string()->text() : "?");
                const auto* other = y->findNode(it.key());
                if (other == nullptr) {
                    return differs(where, name, "member missing");
                }
                if (!sameAt(it.value(), other->value, mode, where, name)) {
                    return false;
                }
            }
            return true;
        }
        case kVarBuffer: {
            const ZqBuffer* x = a.buffer();
            const ZqBuffer* y = b.buffer();
            if (x == nullptr || y == nullptr) {
                // True only when both are null.
                return x == y || differs(where, path, "buffer without storage");
            }
            // The length test keeps memcmp away from the data pointers of empty buffers.
            if (x->length() != y->length() ||
                (x->length() > 0 && std::memcmp(x->data(), y->data(), x->length()) != 0)) {
                return differs(where, path, "buffer bytes");
            }
            return true;
        }
        case kVarPointer:
            return a.pointerValue() == b.pointerValue() || differs(where, path, "pointer");
        default:
            return ZqVariant::compare(a, b) == 0 ||
                   differs(where, path, "value of type " + std::to_string(a.type()));
    }
}

}  // namespace

bool sameVariant(const ZqVariant& a, const ZqVariant& b, Compare mode, std::string* where) {
    return sameAt(a, b, mode, where, "");
}

std::string hexPrefix(const uint8_t* data, size_t size, size_t limit) {
    std::string text;
    // Two digits, a space and the terminating null.
    char digits[4];
    for (size_t i = 0; i < size && i < limit; ++i) {
        std::snprintf(digits, sizeof digits, "%02X ", data[i]);
        text += digits;
    }
    if (size > limit) {
        text += "...";
    }
    return text;
}

uint8_t ByteReader::byte() {
    return atEnd() ? 0 : data_[position_++];
}

uint16_t ByteReader::u16() {
    // Read in its own statement because C++ does not fix the order in which the operands of | are
    // evaluated. Bytes 12 34 give 0x1234; a lone last byte 12 gives 0x1200.
    const uint16_t high = byte();
    return static_cast<uint16_t>(high << 8 | byte());
}

uint32_t ByteReader::u32() {
    const uint32_t high = u16();
    return high << 16 | u16();
}

std::vector<uint8_t> ByteReader::bytes(size_t count) {
    // Clamped, so position_ never passes size_ and a huge count from the input allocates no more
    // than what is left.
    const size_t taken = count < remaining() ? count : remaining();
    std::vector<uint8_t> out(data_ + position_, data_ + position_ + taken);
    position_ += taken;
    return out;
}

// An empty result can mean a separator right away or the end of the input; atEnd() beforehand
// tells them apart.
std::string ByteReader::until(uint8_t separator) {
    std::string out;
    while (!atEnd()) {
        const uint8_t next = data_[position_++];
        if (next == separator) {
            break;
        }
        out.push_back(static_cast<char>(next));
    }
    return out;
}

std::vector<uint8_t> ByteReader::rest() {
    return bytes(remaining());
}

}  // namespace zqfuzz
