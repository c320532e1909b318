/*
 * Checks element-by-element conversion between a stream and memory when the two sides use
 * different element widths. An in-memory byte stream implements Read and Write, and the tests
 * drive it through ReadAs and WriteAs, whose arguments are the buffer, the element size in memory,
 * the element size in the stream and the count. Reads advance a position while writes append to
 * the end, so a test rewinds or clears by hand between steps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "InStream.h"
#include "OutStream.h"

namespace {

// A byte stream over a vector, with a switch that makes the nth per-element call fail, to see
// that conversions stop at the first failure.
class VectorStream final : public InStream, public OutStream {
public:
    std::vector<uint8_t> bytes;
    size_t position = 0;
    // Zero-based index of the call that fails; -1 never matches, because calls counts up from 0.
    // Reads and writes share the counter.
    int callsUntilFailure = -1;
    int calls = 0;

    int32_t Read(void* buffer, uint64_t elementSize, uint64_t count) override {
        if (calls++ == callsUntilFailure) {
            return -5;
        }
        // Counts whole elements only, so a trailing partial element stays unread; elementSize must
        // not be zero.
        const uint64_t available = (bytes.size() - position) / elementSize;
        const uint64_t n = count < available ? count : available;
        std::memcpy(buffer, bytes.data() + position, n * elementSize);
        position += n * elementSize;
        return static_cast<int32_t>(n);
    }

    int32_t Write(const void* buffer, uint64_t elementSize, uint64_t count) override {
        if (calls++ == callsUntilFailure) {
            return -6;
        }
        const auto* in = static_cast<const uint8_t*>(buffer);
        bytes.insert(bytes.end(), in, in + elementSize * count);
        return static_cast<int32_t>(count);
    }
};

}  // namespace

TEST(InStream, readAsWidensWithZerosAndNarrowsToLowOrderBytes) {
    VectorStream stream;
    stream.bytes = {0x12, 0x34, 0x56, 0x78};

    uint8_t wide[8];
    // The nonzero fill proves that the zeros expected in the upper bytes are written by ReadAs.
    std::memset(wide, 0xEE, sizeof(wide));
    EXPECT_EQ(stream.ReadAs(wide, 4, 2, 2), 2);
    EXPECT_EQ(std::vector<uint8_t>(wide, wide + 8),
              (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0x56, 0x78, 0, 0}));

    stream.position = 0;
    uint8_t narrow[2] = {};
    EXPECT_EQ(stream.ReadAs(narrow, 1, 2, 2), 2);
    EXPECT_EQ(narrow[0], 0x12);
    EXPECT_EQ(narrow[1], 0x56);

    stream.position = 0;
    uint8_t same[4] = {};
    EXPECT_EQ(stream.ReadAs(same, 2, 2, 2), 2);
    EXPECT_EQ(same[3], 0x78);
    EXPECT_EQ(stream.ReadAs(same, 2, 2, 0), 0);
}

TEST(InStream, readAsStopsAtTheFirstFailureKeepingEarlierElements) {
    VectorStream stream;
    stream.bytes = {1, 0, 2, 0, 3, 0};
    // Call 0 delivers the first element and call 1 returns -5, so values[2] keeps its 9.
    stream.callsUntilFailure = 1;
    uint32_t values[3] = {9, 9, 9};
    EXPECT_EQ(stream.ReadAs(values, 4, 2, 3), -5);
    // Bytes 1, 0 widen to 1, 0, 0, 0, which equals 1 on a little-endian host.
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[2], 9u);
}

TEST(OutStream, writeAsNarrowsToLowOrderBytesAndWidensWithZeros) {
    VectorStream stream;
    const uint8_t wide[4] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(stream.WriteAs(wide, 4, 2, 1), 1);
    EXPECT_EQ(stream.bytes, (std::vector<uint8_t>{0x44, 0x33}));

    stream.bytes.clear();
    const uint8_t narrow[4] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(stream.WriteAs(narrow, 2, 4, 2), 2);
    EXPECT_EQ(stream.bytes, (std::vector<uint8_t>{0x44, 0x33, 0, 0, 0x22, 0x11, 0, 0}));

    stream.bytes.clear();
    // The earlier writes already advanced the counter; without this reset it would be past 1 and
    // the failure would never fire.
    stream.calls = 0;
    stream.callsUntilFailure = 1;
    EXPECT_EQ(stream.WriteAs(narrow, 2, 4, 2), -6);
    // Only the first element, widened to four bytes, was appended before the failure.
    EXPECT_EQ(stream.bytes.size(), 4u);
}

TEST(ElementStreamDeathTest, elementsTooWideForTheLocalBlockStopTheProgram) {
    VectorStream stream;
    stream.bytes.assign(32, 0);
    uint8_t buffer[32] = {};
    // The pattern requires both the failed size condition and the method name in the death
    // message.
    EXPECT_DEATH(stream.ReadAs(buffer, 4, 16, 1), "streamElemSz < sizeof\\(tmp\\).*ReadAs");
    EXPECT_DEATH(stream.WriteAs(buffer, 4, 16, 1), "streamElemSz < sizeof\\(tmp\\).*WriteAs");
}
