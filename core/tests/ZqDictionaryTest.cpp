/*
 * Checks ZqDictionary, an ordered map kept as a red-black tree, by looking at its nodes as well as
 * its public results. After changes to the tree, checkRedBlack() verifies colours, parent links
 * and key order from the root down and returns the height, while keysOf() walks the iterators to
 * compare the order of all keys. The checking helpers record failures without stopping, so the
 * longer tests ask HasFailure() after each step to end at the first broken tree. The remaining
 * tests cover what removal returns, which references survive it, and how copies behave.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ZqDictionary.h"

namespace {

using IntDictionary = ZqDictionary<unsigned int, int>;
using Node = IntDictionary::Node;
using Tree = RedBlackTreeBase<unsigned int, int>;

// Checks every red-black and search-tree invariant below a node and returns its black height,
// or -1 after recording a failure.
template <class K, class V>
int checkSubtree(const typename BinaryTreeBase<K, V>::Node* node, int depth, int& height) {
    using RB = RedBlackTreeBase<K, V>;
    // Empty children count as one black node. The depth passed in is the number of nodes above
    // this point, so the largest one seen is the height of the tree.
    if (node == nullptr) {
        height = std::max(height, depth);
        return 1;
    }
    if (RB::colourOf(node) == RB::kRed) {
        EXPECT_EQ(RB::colourOf(node->left), RB::kBlack) << "red node with a red left child";
        EXPECT_EQ(RB::colourOf(node->right), RB::kBlack) << "red node with a red right child";
    }
    if (node->left != nullptr) {
        EXPECT_EQ(node->left->parent, node);
        // Compares a node with its direct children only. That the keys are in order across whole
        // subtrees is shown by the tests that compare keysOf() with a sorted list.
        EXPECT_LT(ZqKeyOrder<K>::order(node->left->key, node->key), 0);
    }
    if (node->right != nullptr) {
        EXPECT_EQ(node->right->parent, node);
        EXPECT_GE(ZqKeyOrder<K>::order(node->right->key, node->key), 0);
    }
    const int left = checkSubtree<K, V>(node->left, depth + 1, height);
    const int right = checkSubtree<K, V>(node->right, depth + 1, height);
    // Each path down from a node must pass the same number of black nodes. A mismatch is recorded
    // and the walk goes on with the left count, so callers learn of it from the test's failure
    // state and not from the returned height.
    EXPECT_EQ(left, right) << "unequal black heights";
    return left + (RB::colourOf(node) == RB::kBlack ? 1 : 0);
}

// Verifies the tree and returns its height (longest root-to-leaf path in nodes).
template <class K, class V>
int checkRedBlack(const ZqDictionary<K, V>& dictionary) {
    using RB = RedBlackTreeBase<K, V>;
    const auto* root = dictionary.rootNode();
    if (root != nullptr) {
        EXPECT_EQ(root->parent, nullptr);
        EXPECT_EQ(RB::colourOf(root), RB::kBlack);
    }
    int height = 0;
    checkSubtree<K, V>(root, 0, height);
    return height;
}

std::vector<unsigned int> keysOf(const IntDictionary& dictionary) {
    std::vector<unsigned int> keys;
    for (auto it = dictionary.begin(); !it.atEnd(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

}  // namespace

TEST(ZqDictionary, staysBalancedAndOrderedForEveryAscendingInsertUpTo1000) {
    IntDictionary dictionary;
    for (unsigned int key = 1; key <= 1000; ++key) {
        dictionary[key] = static_cast<int>(key) * 2;
        const int height = checkRedBlack(dictionary);
        // A red-black tree of n nodes is at most 2 * log2(n + 1) high. For 1000 keys that is about
        // 19.9, so 19 levels, where an unbalanced tree fed ascending keys would reach 1000.
        ASSERT_LE(height, 2 * std::log2(key + 1.0)) << "after inserting " << key;
        if (::testing::Test::HasFailure()) {
            FAIL() << "invariant broken after inserting " << key;
        }
    }
    std::vector<unsigned int> expected(1000);
    for (unsigned int i = 0; i < 1000; ++i) {
        expected[i] = i + 1;
    }
    EXPECT_EQ(keysOf(dictionary), expected);
    EXPECT_EQ(dictionary.count(), 1000u);
}

TEST(ZqDictionary, randomRemovalsKeepInvariantsAndReturnTheNextEntry) {
    // The fixed seed makes the generator give the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    IntDictionary dictionary;
    std::vector<unsigned int> keys;
    for (unsigned int i = 0; i < 600; ++i) {
        const unsigned int key = random() % 5000;
        // The draws may repeat a key. Only a key that was really inserted is noted, so the list
        // holds each one once and each later find must succeed.
        if (dictionary.insertIfAbsent(key, static_cast<int>(key))) {
            keys.push_back(key);
        }
    }
    std::sort(keys.begin(), keys.end());
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<unsigned int> remaining = keys;
    std::sort(remaining.begin(), remaining.end());
    for (unsigned int key : keys) {
        IntDictionary::Iterator position = dictionary.find(key);
        ASSERT_FALSE(position.atEnd());
        const auto where = std::lower_bound(remaining.begin(), remaining.end(), key);
        // Both positions point into remaining and become invalid when it is erased from below, so
        // the comparisons with the following key have to come first.
        const auto following = where + 1;
        IntDictionary::Iterator next = dictionary.remove(position);
        EXPECT_TRUE(position.atEnd()) << "the given iterator is cleared";
        if (following == remaining.end()) {
            EXPECT_TRUE(next.atEnd());
        } else {
            ASSERT_FALSE(next.atEnd());
            EXPECT_EQ(next.key(), *following);
            EXPECT_EQ(next.value(), static_cast<int>(*following));
        }
        // The sorted list mirrors the dictionary: the same key leaves both, and then the two
        // orders must agree.
        remaining.erase(where);
        checkRedBlack(dictionary);
        ASSERT_FALSE(::testing::Test::HasFailure()) << "after removing " << key;
        ASSERT_EQ(keysOf(dictionary), remaining);
    }
    EXPECT_TRUE(dictionary.isEmpty());
    EXPECT_EQ(dictionary.rootNode(), nullptr);
}

TEST(ZqDictionary, removalReturnsTheFollowingEntryInEveryShape) {
    // Keys 1..7 inserted ascending give root 2 with 1 and the subtree 4 (3, 6 (5, 7)).
    struct Case {
        unsigned int removed;
        bool expectEnd;
        unsigned int expectedNext;
    };
    const Case cases[] = {
        {4, false, 5},  // two children: the successor
        {3, false, 4},  // a leaf that is a left child: its parent
        {7, true, 0},   // the last entry: the end
        {5, false, 6},  // a left leaf below the right spine
        {2, false, 3},  // the root
    };
    for (const Case& c : cases) {
        // Removal can reshape the tree, so each case builds its own to start from the shape
        // described above.
        IntDictionary dictionary;
        for (unsigned int key = 1; key <= 7; ++key) {
            dictionary[key] = 0;
        }
        IntDictionary::Iterator position = dictionary.find(c.removed);
        IntDictionary::Iterator next = dictionary.remove(position);
        EXPECT_EQ(next.atEnd(), c.expectEnd) << "removing " << c.removed;
        if (!c.expectEnd) {
            EXPECT_EQ(next.key(), c.expectedNext) << "removing " << c.removed;
        }
        EXPECT_EQ(dictionary.count(), 6u);
        checkRedBlack(dictionary);
    }

    // A right child without a right subtree: its successor is an ancestor, not its parent.
    IntDictionary dictionary;
    for (unsigned int key : {50u, 20u, 80u, 10u, 30u}) {
        dictionary[key] = 0;
    }
    IntDictionary::Iterator position = dictionary.find(30);
    // Makes sure the tree has the intended shape: 30 is the right child of 20, and 20 is the left
    // child of the root 50. The climb from 30 must pass 20, which is smaller, and stop at 50.
    ASSERT_EQ(position.node()->parent->key, 20u);
    EXPECT_EQ(dictionary.remove(position).key(), 50u);

    IntDictionary single;
    single[1] = 1;
    IntDictionary::Iterator only = single.begin();
    // With the only entry gone nothing follows, so the end comes back. Removing the end iterator,
    // as below, is allowed and changes nothing.
    EXPECT_TRUE(single.remove(only).atEnd());
    EXPECT_TRUE(single.isEmpty());
    IntDictionary::Iterator end = single.end();
    EXPECT_TRUE(single.remove(end).atEnd());
}

TEST(ZqDictionary, removalKeepsReferencesToOtherEntries) {
    IntDictionary dictionary;
    for (unsigned int key = 1; key <= 7; ++key) {
        dictionary[key] = static_cast<int>(key);
    }
    int& five = dictionary[5];
    // Entry 4 has two children and 5 is its successor. If removal copied entry 5 into the node of
    // 4 and freed the node of 5, the reference taken above would dangle, so the nodes themselves
    // have to be relinked.
    IntDictionary::Iterator four = dictionary.find(4);
    dictionary.remove(four);
    five = 55;
    EXPECT_EQ(dictionary[5], 55);
}

TEST(ZqDictionary, subscriptInsertsOnceAndInsertIfAbsentKeepsTheOldValue) {
    ZqDictionary<unsigned int, const char*> table;
    // Reading a missing key through the subscript inserts it with a value-initialised value, here
    // a null pointer, which is why the count becomes 1.
    EXPECT_EQ(table[7], nullptr);
    EXPECT_EQ(table.count(), 1u);
    table[7] = "seven";
    EXPECT_EQ(table.count(), 1u);
    EXPECT_STREQ(table[7], "seven");
    EXPECT_FALSE(table.insertIfAbsent(7, "other"));
    EXPECT_STREQ(table[7], "seven");
    EXPECT_TRUE(table.insertIfAbsent(8, "eight"));
    EXPECT_EQ(table.count(), 2u);
    // findNode is the way to look without inserting: a missing key gives null and the count stays
    // at 2.
    EXPECT_EQ(table.findNode(9u), nullptr);
    EXPECT_EQ(table.count(), 2u);
}

TEST(ZqDictionary, endIteratorThrowsAndEmptyDictionaryIteratesNothing) {
    IntDictionary dictionary;
    EXPECT_TRUE(dictionary.begin().atEnd());
    EXPECT_EQ(dictionary.count(), 0u);
    IntDictionary::Iterator end = dictionary.end();
    // Both key() and value() refuse an end iterator by throwing.
    EXPECT_THROW(end.key(), eZqException);
    try {
        end.value();
        FAIL();
    } catch (eZqException code) {
        EXPECT_EQ(code, kZqExceptionEndIterator);
    }
}

TEST(ZqDictionary, copiesAreIndependentAndBalanced) {
    ZqDictionary<std::string, std::string> source;
    for (int i = 0; i < 100; ++i) {
        source[std::to_string(i)] = "v" + std::to_string(i);
    }
    ZqDictionary<std::string, std::string> copy(source);
    // Changes one value and removes one entry in the copy only; the source must keep "v5" and all
    // 100 entries, which a copy sharing its nodes would not.
    copy["5"] = "changed";
    ZqDictionary<std::string, std::string>::Iterator first = copy.begin();
    copy.remove(first);
    EXPECT_EQ(source["5"], "v5");
    EXPECT_EQ(source.count(), 100u);
    EXPECT_EQ(copy.count(), 99u);
    checkRedBlack(copy);

    ZqDictionary<std::string, std::string> assigned;
    assigned["x"] = "y";
    // Assignment replaces the old contents, so "x" is gone and the count is 100, not 101.
    assigned = source;
    EXPECT_EQ(assigned.count(), 100u);
    EXPECT_EQ(assigned.find("x").node(), nullptr);
    // Self-assignment must not empty the dictionary before copying from it.
    assigned = assigned;
    EXPECT_EQ(assigned.count(), 100u);
    assigned.removeAll();
    EXPECT_TRUE(assigned.isEmpty());
}

TEST(ZqDictionary, iteratorOfAnotherDictionaryRemovesTheEntryWithItsKey) {
    IntDictionary first;
    IntDictionary second;
    for (unsigned int key = 1; key <= 5; ++key) {
        first[key] = 1;
        second[key] = 2;
    }
    IntDictionary::Iterator foreign = second.find(3);
    // The node belongs to the other tree, so unlinking it directly would damage both. Its key is
    // looked up here instead, and the returned iterator belongs to this dictionary, as the value 1
    // shows.
    IntDictionary::Iterator next = first.remove(foreign);
    EXPECT_EQ(next.key(), 4u);
    EXPECT_EQ(next.value(), 1);
    EXPECT_EQ(first.count(), 4u);
    EXPECT_EQ(second.count(), 5u);
    // The key 3 is still in the second dictionary but no longer in the first, so this is a real
    // entry with no counterpart, and removing it must change neither of them.
    IntDictionary::Iterator absent = second.find(3);
    first.remove(absent);
    EXPECT_EQ(first.count(), 4u);
    EXPECT_EQ(second.count(), 5u);
}
