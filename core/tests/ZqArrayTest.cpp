/*
 * Checks the growable array ZqArray through its public calls: how the capacity grows, where the
 * live elements sit in the block, and what copies and failures do. The elements occupy the slots
 * from startPosition() up to but not including endPosition(), so several tests compare those
 * positions as well as the contents. fill() brings an array into a known layout and contents()
 * reads an int array back. The constructor takes the growth step first and the starting capacity
 * second.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "ZqArray.h"

namespace {

// Appends the values first, first + 1, ... (as text for string arrays).
template <typename T>
void fill(ZqArray<T>& array, int values, int first = 0) {
    // ASSERT_TRUE returns from this helper only, so after a failed append the calling test still
    // runs on.
    for (int i = 0; i < values; ++i) {
        if constexpr (std::is_same_v<T, std::string>) {
            ASSERT_TRUE(array.append(std::to_string(first + i)));
        } else {
            ASSERT_TRUE(array.append(T(first + i)));
        }
    }
}

std::vector<int> contents(const ZqArray<int>& array) {
    std::vector<int> values;
    for (uint32_t i = 0; i < array.count(); ++i) {
        values.push_back(array[i]);
    }
    return values;
}

// An element type that refuses to be moved bitwise: it points into itself.
struct SelfPointing {
    explicit SelfPointing(int v = 0) : value(v), self(this) {}
    // Aims self at the new object, so a copy made here is intact, while one made by copying bytes
    // would still point at the old address. Declaring this constructor also suppresses the
    // implicit move constructor.
    SelfPointing(const SelfPointing& other) : value(other.value), self(this) {}
    SelfPointing& operator=(const SelfPointing&) = delete;
    bool intact() const { return self == this; }
    int value;
    const SelfPointing* self;
};

}  // namespace

TEST(ZqArray, zeroGrowByAndCapacityCountAsOne) {
    ZqArray<int> array(0, 0);
    EXPECT_EQ(array.capacity(), 1u);
    EXPECT_EQ(array.growBy(), 1u);
    EXPECT_EQ(array.count(), 0u);
    fill(array, 3);
    EXPECT_EQ(array.capacity(), 3u);
}

TEST(ZqArray, growsByItsFixedStep) {
    ZqArray<int> array(2, 2);
    fill(array, 3);
    EXPECT_EQ(array.capacity(), 4u);
    fill(array, 2, 3);
    EXPECT_EQ(array.capacity(), 6u);
    EXPECT_EQ(contents(array), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ZqArray, reserveMakesRoomInOneStepAndKeepsTheStep) {
    ZqArray<std::string> array(2, 2);
    fill(array, 3);
    ASSERT_TRUE(array.removeAt(0));
    ASSERT_TRUE(array.reserve(100));
    EXPECT_EQ(array.capacity(), 100u);
    EXPECT_EQ(array.growBy(), 2u);
    EXPECT_EQ(array.startPosition(), 1u);
    EXPECT_EQ(array[0], "1");
    EXPECT_EQ(array[1], "2");
    EXPECT_TRUE(array.reserve(10));  // never shrinks
    EXPECT_EQ(array.capacity(), 100u);
    // The two elements left plus 99 more make 101. The first 97 fill slots 3 to 99, the next needs
    // the free slot at the front, and the last one grows the block by the unchanged step, from 100
    // to 102.
    fill(array, 99, 3);
    EXPECT_EQ(array.capacity(), 102u);
}

TEST(ZqArray, fullArrayWithFreeFrontShiftsInsteadOfGrowing) {
    ZqArray<int> array(4, 4);
    fill(array, 4);
    ASSERT_TRUE(array.removeAt(0));
    EXPECT_EQ(array.startPosition(), 1u);
    // The live range is slots 1 to 3 and touches the end of the block, so the three elements move
    // down to slot 0 and the new one takes slot 3.
    ASSERT_TRUE(array.append(9));
    EXPECT_EQ(array.capacity(), 4u);
    EXPECT_EQ(array.startPosition(), 0u);
    EXPECT_EQ(array.endPosition(), 4u);
    EXPECT_EQ(contents(array), (std::vector<int>{1, 2, 3, 9}));
}

TEST(ZqArray, removalMovesTheShorterSide) {
    struct Case {
        uint32_t index;
        uint32_t start;
        uint32_t end;
        std::vector<int> left;
    };
    const Case cases[] = {
        {0, 1, 5, {1, 2, 3, 4}},  // the first element: only start moves
        {4, 0, 4, {0, 1, 2, 3}},  // the last element: only end moves
        {1, 1, 5, {0, 2, 3, 4}},  // the one element before moves up
        {3, 0, 4, {0, 1, 2, 4}},  // the one element after moves down
        {2, 1, 5, {0, 1, 3, 4}},  // two before, two after: the earlier side moves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Each case needs a new, full array, because the expected positions count from start 0 and
        // end 5.
        ZqArray<int> array(5, 5);
        fill(array, 5);
        ASSERT_TRUE(array.removeAt(c.index));
        EXPECT_EQ(array.startPosition(), c.start);
        EXPECT_EQ(array.endPosition(), c.end);
        EXPECT_EQ(contents(array), c.left);
    }
    // With one more element after the gap than before it, the later elements still move.
    ZqArray<int> four(4, 4);
    fill(four, 4);
    // Two elements stand before index 2 and one after it, so the last one moves down and the end
    // falls from 4 to 3.
    ASSERT_TRUE(four.removeAt(2));
    EXPECT_EQ(four.startPosition(), 0u);
    EXPECT_EQ(four.endPosition(), 3u);
    EXPECT_EQ(contents(four), (std::vector<int>{0, 1, 3}));
}

TEST(ZqArray, rejectsBadIndexesAndMemoryThatCannotBeHad) {
    ZqArray<int> array(1, 2);
    fill(array, 2);
    // The index equal to the count is the first invalid one.
    EXPECT_FALSE(array.removeAt(2));
    EXPECT_EQ(array.count(), 2u);
    try {
        (void)array[2];
        FAIL() << "no exception";
    } catch (eZqException code) {
        EXPECT_EQ(code, kZqExceptionOutOfRange);
    }
    // The const reference selects the const subscript operator, which has to check its index too.
    const ZqArray<int>& constant = array;
    EXPECT_THROW((void)constant[7], eZqException);

    // A block whose size does not fit in memory is refused before any allocation.
    struct Huge {
        // 2^33 bytes times 0xFFFFFFFF elements is nearly 2^65, more than a 64-bit size can hold.
        char bytes[size_t{1} << 33];
    };
    try {
        ZqArray<Huge> huge(1, 0xFFFFFFFF);
        FAIL() << "no exception";
    } catch (eZqException code) {
        EXPECT_EQ(code, kZqExceptionNoStorage);
    }
}

TEST(ZqArray, removeAllKeepsTheBlockAndRestartsAtTheFront) {
    ZqArray<std::string> array(2, 2);
    fill(array, 3);
    array.removeAt(0);
    array.removeAll();
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(array.startPosition(), 0u);
    EXPECT_EQ(array.capacity(), 4u);
    ASSERT_TRUE(array.append("again"));
    EXPECT_EQ(array[0], "again");
}

TEST(ZqArray, copiesKeepTheLayoutAndAreIndependent) {
    ZqArray<std::string> source(3, 5);
    fill(source, 4);
    source.removeAt(0);
    ZqArray<std::string> copy(1, 1);
    copy.assign(source);
    EXPECT_EQ(copy.capacity(), 5u);
    EXPECT_EQ(copy.growBy(), 3u);
    EXPECT_EQ(copy.startPosition(), 1u);
    EXPECT_EQ(copy.endPosition(), 4u);
    copy[0] += "-changed";
    // Index 1 of the source is "2" by now. The copy must still hold it afterwards, as checked
    // below.
    source.removeAt(1);
    EXPECT_EQ(source[0], "1");
    EXPECT_EQ(copy[0], "1-changed");
    EXPECT_EQ(copy[1], "2");

    ZqArray<std::string> constructed(copy);
    copy.assign(copy);
    EXPECT_EQ(constructed.count(), 3u);
    EXPECT_EQ(copy[0], "1-changed");
}

TEST(ZqArray, elementsThatPointIntoThemselvesSurviveEveryMove) {
    ZqArray<SelfPointing> array(1, 3);
    for (int i = 0; i < 3; ++i) {
        array.append(SelfPointing(i));
    }
    // The contents run 1 2, then 1 2 3, 1 2 3 4, 1 3 4, 1 3 4 1 and 1 3 4 1 1. Each step starts
    // from the layout the one before it left, so the order of these calls decides which kind of
    // move is exercised.
    array.removeAt(0);
    array.append(SelfPointing(3));  // shift towards the front
    array.append(SelfPointing(4));  // grow
    array.removeAt(1);              // close a gap from the front
    array.append(array[0]);         // its own element, while shifting
    array.append(array[3]);         // its own element, while growing
    const int expected[] = {1, 3, 4, 1, 1};
    ASSERT_EQ(array.count(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(array[i].intact());
        EXPECT_EQ(array[i].value, expected[i]);
    }
}

TEST(ZqArray, appendingItsOwnElementWhileGrowingCopiesTheValue) {
    ZqArray<int> array(1, 1);
    array.append(42);
    // The argument refers to a slot in the block being replaced, so its value has to be taken
    // before that block is given up.
    ASSERT_TRUE(array.append(array[0]));
    EXPECT_EQ(contents(array), (std::vector<int>{42, 42}));
}
