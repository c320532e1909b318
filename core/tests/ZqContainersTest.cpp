/*
 * Checks the linked list, the hash table and the stack, with attention to the links that break
 * most easily: the ends of a list, colliding keys in a bucket, and the order of a copied stack.
 * Lists are read through iterators that run until atEnd(). The hash tables get their hash function
 * from the test, which lets one test force collisions and another spread its keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqHashTable.h"
#include "ZqList.h"
#include "ZqStack.h"

namespace {

std::vector<int> valuesOf(const ZqList<int>& list) {
    std::vector<int> values;
    for (ZqList<int>::Iterator it = list.begin(); !it.atEnd(); ++it) {
        values.push_back(it.value());
    }
    return values;
}

uint32_t hashText(const std::string& key) {
    return ZqHashFNV1a(key.c_str());
}

// Every key lands in the bucket given by its first byte, so colliding keys are easy to make.
uint32_t firstByte(const std::string& key) {
    // The cast keeps bytes from 0x80 up in the range 128 to 255; a negative char would become a
    // huge number when widened.
    return key.empty() ? 0 : uint8_t(key[0]);
}

}  // namespace

TEST(ZqList, keepsInsertionOrderAndEmptiesCleanly) {
    ZqList<int> list;
    EXPECT_TRUE(list.addTail(1));
    list.addTail(2);
    list.addTail(3);
    list.addHead(0);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{0, 1, 2, 3}));
    list.removeTail();
    EXPECT_EQ(list.last().value(), 2);
    for (int expected = 0; expected < 3; ++expected) {
        EXPECT_EQ(list.begin().value(), expected);
        list.removeHead();
    }
    EXPECT_EQ(list.count(), 0u);
    EXPECT_TRUE(list.begin().atEnd());
    EXPECT_TRUE(list.last().atEnd());
    // Removing from an empty list does nothing, and the count must not wrap below zero.
    list.removeHead();
    list.removeTail();
    EXPECT_EQ(list.count(), 0u);
    // The list was emptied from its head, so this fails if the tail link still refers to a removed
    // node.
    list.addTail(9);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{9}));
}

TEST(ZqList, removingThroughAnIteratorRelinksTheNeighbours) {
    ZqList<int> list;
    for (int value : {1, 2, 3}) {
        list.addTail(value);
    }
    ZqList<int>::Iterator middle = list.begin();
    ++middle;
    // remove returns the iterator of the following element and turns the one passed in into an end
    // iterator, so a loop has to go on with the result.
    ZqList<int>::Iterator next = list.remove(middle);
    EXPECT_TRUE(middle.atEnd());
    EXPECT_EQ(next.value(), 3);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_EQ(valuesOf(list), (std::vector<int>{1, 3}));
    ZqList<int>::Iterator tail = list.last();
    EXPECT_TRUE(list.remove(tail).atEnd());
    ZqList<int>::Iterator head = list.begin();
    EXPECT_TRUE(list.remove(head).atEnd());
    EXPECT_EQ(list.count(), 0u);
    // A default iterator is an end iterator: removing it changes nothing, and reading its value
    // throws.
    ZqList<int>::Iterator end;
    EXPECT_TRUE(list.remove(end).atEnd());
    try {
        end.value();
        FAIL();
    } catch (eZqException code) {
        EXPECT_EQ(code, kZqExceptionEndIterator);
    }
}

// These are the well-known 32-bit FNV-1a results, so a change of the constants or of the order of
// xor and multiply shows up here.
TEST(ZqHashTable, fnv1aMatchesKnownValues) {
    EXPECT_EQ(ZqHashFNV1a(""), 0x811C9DC5u);
    EXPECT_EQ(ZqHashFNV1a("a"), 0xE40C292Cu);
    EXPECT_EQ(ZqHashFNV1a("foobar"), 0xBF9CF968u);
}

TEST(ZqHashTable, setFindAndRemoveWithCollidingKeys) {
    ZqHashTable<std::string, int> table(31, firstByte);
    // The last argument says whether a missing key may be added. With false, set only overwrites,
    // so it fails here and stores nothing.
    EXPECT_FALSE(table.set("alpha", 1, false));
    int value = 0;
    EXPECT_FALSE(table.find("alpha", value));
    EXPECT_TRUE(table.set("alpha", 1, true));
    EXPECT_TRUE(table.set("apple", 2, true));  // same bucket, now at its front
    EXPECT_TRUE(table.find("alpha", value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(table.find("apple", value));
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(table.set("alpha", 10, false));
    EXPECT_TRUE(table.find("alpha", value));
    EXPECT_EQ(value, 10);

    // Takes the front entry out of the bucket; "alpha" behind it must stay reachable.
    EXPECT_TRUE(table.remove("apple"));
    EXPECT_FALSE(table.find("apple", value));
    EXPECT_TRUE(table.find("alpha", value));
    EXPECT_FALSE(table.remove("apple"));
    EXPECT_TRUE(table.set("apple", 3, true));
    EXPECT_TRUE(table.remove("alpha"));  // the one behind the front
    EXPECT_TRUE(table.find("apple", value));
    EXPECT_EQ(value, 3);
    table.removeAll();
    EXPECT_FALSE(table.find("apple", value));
}

TEST(ZqHashTable, worksWithoutHashFunctionAndWithManyKeys) {
    // Zero buckets count as one, and with no hash function all keys share it, so every lookup
    // depends on comparing keys along one chain.
    ZqHashTable<std::string, int> single(0, nullptr);
    EXPECT_EQ(single.bucketCount(), 1u);
    ZqHashTable<std::string, int> hashed(31, hashText);
    for (int i = 0; i < 200; ++i) {
        single.set("k" + std::to_string(i), i, true);
        hashed.set("k" + std::to_string(i), i, true);
    }
    for (int i = 0; i < 200; ++i) {
        // Starts at a number that is never stored, so a lookup that fails to write its result
        // cannot pass for key 0.
        int a = -1;
        int b = -1;
        EXPECT_TRUE(single.find("k" + std::to_string(i), a));
        EXPECT_TRUE(hashed.find("k" + std::to_string(i), b));
        EXPECT_EQ(a, i);
        EXPECT_EQ(b, i);
    }
}

TEST(ZqStack, popsInReverseAndCopiesKeepTheOrder) {
    ZqStack<int> stack;
    for (int value : {1, 2, 3}) {
        stack.push(value);
    }
    ZqStack<int> copy;
    copy.push(99);
    copy = stack;
    copy = copy;
    EXPECT_EQ(copy.count(), 3u);
    // The original is popped empty before the copy, so the copy must own its entries. Both give 3,
    // 2, 1, which a copy made by simply popping and pushing would reverse.
    for (ZqStack<int>* s : {&stack, &copy}) {
        int value = 0;
        for (int expected : {3, 2, 1}) {
            ASSERT_TRUE(s->pop(value));
            EXPECT_EQ(value, expected);
        }
        value = 42;
        // A failed pop leaves the caller's variable alone.
        EXPECT_FALSE(s->pop(value));
        EXPECT_EQ(value, 42);
        EXPECT_EQ(s->count(), 0u);
    }
    ZqStack<std::string> strings;
    strings.push("a");
    strings.push("b");
    ZqStack<std::string> copied(strings);
    std::string top;
    EXPECT_TRUE(copied.pop(top));
    EXPECT_EQ(top, "b");
}
