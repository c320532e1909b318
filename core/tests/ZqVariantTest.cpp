/*
 * Exercises ZqVariant together with the strings, ordered dictionaries and hash tables that use it
 * as a key or value. The first tests pin down single values: conversions, printed forms and the
 * cross-kind comparison. The next build trees of dictionaries, arrays and buffers and check who
 * owns what after copies, moves and lookups. The later ones check that text order, dictionary
 * search steps and the digest kept in a node agree with each other, also for bytes that are not
 * UTF-8. Each test builds its own values, so the tests can run in any order; the last one reads
 * shared variants from several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ZqHashTable.h"
#include "ZqVariant.h"

namespace {

// Copies the characters into a std::string before the temporary ZqString is destroyed, so callers
// can keep the result and EXPECT_EQ compares contents, not addresses.
std::string text(const ZqVariant& value, bool hex = false) {
    return ZqString(value, hex).text();
}

// Keys are collected in iteration order, unsorted here, so a caller can check the dictionary's own
// order. Numeric keys appear as decimal text.
std::vector<std::string> keyTexts(const ZqVariant::Dictionary& dictionary) {
    std::vector<std::string> keys;
    for (auto it = dictionary.begin(); !it.atEnd(); ++it) {
        keys.push_back(text(it.key()));
    }
    return keys;
}

}  // namespace

// An integer that does not fit the target becomes 0; it is neither clamped nor wrapped. Int32 256
// gives 0 as int8 and uint8, and int8 -1 gives 0 as uint32. Floats give 0 in the integer columns
// even when whole, as 3.0 shows.
TEST(ZqVariant, conversionsFollowTheTable) {
    struct Row {
        const char* name;
        ZqVariant value;
        int8_t int8;
        uint8_t uint8;
        int32_t int32;
        uint32_t uint32;
        bool boolean;
    };
    // Also lends its address to the pointer row below, which expects a non-null pointer to convert
    // to 0 and false.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bool column is not derived from the integer columns. Int64 2^32 is 0 in each integer
    // column yet true, while text "-5" converts to -5 yet is false. A leading blank matters too: "
    // 12" still gives 12, but " -5" gives 0 and is true. Words are matched by particular
    // spellings, so "TRUE" is true and "tRUE" is not.
    const Row rows[] = {
        {"int8 -1", ZqVariant(int8_t{-1}), -1, 0, -1, 0, true},
        {"int8 100", ZqVariant(int8_t{100}), 100, 100, 100, 100, true},
        {"uint8 200", ZqVariant(uint8_t{200}), 0, 200, 200, 200, true},
        {"bool true", ZqVariant(true), 1, 1, 1, 1, true},
        {"bool false", ZqVariant(false), 0, 0, 0, 0, false},
        {"int32 255", ZqVariant(int32_t{255}), 0, 255, 255, 255, true},
        {"int32 256", ZqVariant(int32_t{256}), 0, 0, 256, 256, true},
        {"int32 -128", ZqVariant(int32_t{-128}), -128, 0, -128, 0, true},
        {"uint32 2^31", ZqVariant(uint32_t{0x80000000u}), 0, 0, 0, 0x80000000u, true},
        {"uint32 127", ZqVariant(uint32_t{127}), 127, 127, 127, 127, true},
        {"int64 -5", ZqVariant(int64_t{-5}), -5, 0, -5, 0, true},
        {"int64 2^32", ZqVariant(int64_t{1} << 32), 0, 0, 0, 0, true},
        {"int64 0xFFFFFFFF", ZqVariant(int64_t{0xFFFFFFFF}), 0, 0, 0, 0xFFFFFFFFu, true},
        {"uint64 0x100000000", ZqVariant(uint64_t{0x100000000}), 0, 0, 0, 0, true},
        {"uint64 2^63", ZqVariant(uint64_t{1} << 63), 0, 0, 0, 0, true},
        {"float 3.0", ZqVariant(3.0f), 0, 0, 0, 0, true},
        {"float 0.0", ZqVariant(0.0f), 0, 0, 0, 0, false},
        {"float NaN", ZqVariant(nan), 0, 0, 0, 0, true},
        {"text 4294967295", ZqVariant("4294967295"), 0, 0, 0, 0xFFFFFFFFu, true},
        {"text -1", ZqVariant("-1"), -1, 0, -1, 0, false},
        {"text 12abc", ZqVariant("12abc"), 0, 0, 0, 0, false},
        {"text ' 12'", ZqVariant(" 12"), 12, 12, 12, 12, true},
        {"text -2147483648", ZqVariant("-2147483648"), 0, 0, INT32_MIN, 0, false},
        {"text 300", ZqVariant("300"), 0, 0, 300, 300, true},
        {"text 5", ZqVariant("5"), 5, 5, 5, 5, true},
        {"text 0", ZqVariant("0"), 0, 0, 0, 0, false},
        {"text -5", ZqVariant("-5"), -5, 0, -5, 0, false},
        {"text ' -5'", ZqVariant(" -5"), 0, 0, 0, 0, true},
        {"text 2^64-1", ZqVariant("18446744073709551615"), 0, 0, 0, 0, true},
        {"text yes", ZqVariant("yes"), 0, 0, 0, 0, true},
        {"text TRUE", ZqVariant("TRUE"), 0, 0, 0, 0, true},
        {"text tRUE", ZqVariant("tRUE"), 0, 0, 0, 0, false},
        {"text no", ZqVariant("no"), 0, 0, 0, 0, false},
        {"text on", ZqVariant("on"), 0, 0, 0, 0, false},
        {"empty text", ZqVariant(""), 0, 0, 0, 0, false},
        {"null", ZqVariant(), 0, 0, 0, 0, false},
        {"pointer", ZqVariant(static_cast<void*>(const_cast<float*>(&nan))), 0, 0, 0, 0, false},
        {"array", ZqVariant(kVarArray), 0, 0, 0, 0, false},
        {"dictionary", ZqVariant(kVarDictionary), 0, 0, 0, 0, false},
        {"buffer", ZqVariant(kVarBuffer), 0, 0, 0, 0, false},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since the five checks below are the same source
        // lines for each row.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.toInt8(), row.int8);
        EXPECT_EQ(row.value.toUInt8(), row.uint8);
        EXPECT_EQ(row.value.toInt32(), row.int32);
        EXPECT_EQ(row.value.toUInt32(), row.uint32);
        EXPECT_EQ(row.value.toBool(), row.boolean);
    }
}

// The hex width follows the kind: uint8 10 gives two digits, "0a", 32-bit values give eight and
// 64-bit values sixteen. A negative int8 is widened to 32 bits first, so -1 prints as "ffffffff".
// Floats, bools and texts ignore the hex flag, and null, dictionary and buffer print as empty
// text.
TEST(ZqVariant, textFormsInDecimalAndHex) {
    struct Row {
        ZqVariant value;
        const char* decimal;
        const char* hex;
    };
    const Row rows[] = {
        {ZqVariant(int8_t{-1}), "-1", "ffffffff"},
        {ZqVariant(uint8_t{10}), "10", "0a"},
        {ZqVariant(int32_t{-1}), "-1", "ffffffff"},
        {ZqVariant(uint32_t{4294967295u}), "4294967295", "ffffffff"},
        {ZqVariant(int64_t{-2}), "-2", "fffffffffffffffe"},
        {ZqVariant(uint64_t{255}), "255", "00000000000000ff"},
        {ZqVariant(1.5f), "1.500000", "1.500000"},
        {ZqVariant(true), "true", "true"},
        {ZqVariant("name"), "name", "name"},
        {ZqVariant(), "", ""},
        {ZqVariant(kVarDictionary), "", ""},
        {ZqVariant(kVarBuffer), "", ""},
        // At most 30 bytes of text fit.
        {ZqVariant(3.0e30f), "299999989402667120780141972684", "299999989402667120780141972684"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(row.value), row.decimal);
        EXPECT_EQ(text(row.value, true), row.hex);
    }
}

// Null equals null and sorts before the int32 0 and the empty text. Integers compare by value
// across widths and signs, so int8 -1 is below uint32 0xFFFFFFFF although their widened bits
// match. A numeric text meets an integer as a number: "5" equals uint64 5.
TEST(ZqVariant, compareAcrossKinds) {
    struct Row {
        ZqVariant a;
        ZqVariant b;
        int32_t expected;
    };
    // Put on both sides of one row below, where the expected answer is -1. A result of 0 therefore
    // cannot be used to recognise equal arrays or dictionaries.
    const ZqVariant list(kVarArray);
    // The comparison is not a consistent order for every mix of kinds. Float 1.0 against int32 1
    // gives -1 in both directions, and NaN against 1.0 gives 0. True equals int32 7, so a bool
    // meets a number by truth, not by value. Text bytes count as unsigned, which puts "\xC3\xA9"
    // after "z".
    const Row rows[] = {
        {ZqVariant(), ZqVariant(), 0},
        {ZqVariant(), ZqVariant(int32_t{0}), -1},
        {ZqVariant(int32_t{0}), ZqVariant(), 1},
        {ZqVariant(""), ZqVariant(), 1},
        {ZqVariant(int32_t{5}), ZqVariant("5"), 0},
        {ZqVariant(int32_t{5}), ZqVariant("6"), -1},
        {ZqVariant("5"), ZqVariant(uint64_t{5}), 0},
        {ZqVariant("18446744073709551615"), ZqVariant(uint64_t{UINT64_MAX}), 0},
        {ZqVariant("-1"), ZqVariant(int64_t{-1}), 0},
        {ZqVariant(uint8_t{7}), ZqVariant("7"), 0},
        {ZqVariant(true), ZqVariant(int32_t{7}), 0},
        {ZqVariant(int32_t{0}), ZqVariant(true), -1},
        {ZqVariant(true), ZqVariant("true"), -1},
        {ZqVariant(1.0f), ZqVariant(int32_t{1}), -1},
        {ZqVariant(int32_t{1}), ZqVariant(1.0f), -1},
        {ZqVariant(uint64_t{1} << 63), ZqVariant(int64_t{-1}), 1},
        {ZqVariant(int64_t{-1}), ZqVariant(uint64_t{1} << 63), -1},
        {ZqVariant(uint64_t{3}), ZqVariant(uint64_t{1} << 63), -1},
        {ZqVariant(int8_t{-1}), ZqVariant(uint32_t{0xFFFFFFFF}), -1},
        {ZqVariant(uint8_t{9}), ZqVariant(int64_t{10}), -1},
        {ZqVariant(int32_t{5}), ZqVariant(uint64_t{5}), 0},
        {ZqVariant(2.0f), ZqVariant(1.0f), 1},
        {ZqVariant(std::nanf("")), ZqVariant(1.0f), 0},
        {ZqVariant("abc"), ZqVariant("abc"), 0},
        {ZqVariant("abc"), ZqVariant("abd"), -1},
        {ZqVariant("ab"), ZqVariant("abc"), -1},
        {ZqVariant("b"), ZqVariant("abc"), 1},
        {ZqVariant(""), ZqVariant("a"), -1},
        {ZqVariant("\xC3\xA9"), ZqVariant("z"), 1},
        {list, list, -1},
        {ZqVariant(kVarDictionary), ZqVariant(kVarDictionary), -1},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        // These rows carry no name, so the index identifies the failing one.
        EXPECT_EQ(ZqVariant::compare(rows[i].a, rows[i].b), rows[i].expected) << "row " << i;
    }
}

TEST(ZqVariant, copiesAreDeepAndIndependent) {
    // The tree holds one value of each owning kind, with a dictionary inside an array inside a
    // dictionary, so a copy that shared any of these levels would show up in the checks below.
    ZqVariant original(kVarDictionary);
    original["name"] = "lead";
    original["list"] = ZqVariant(kVarArray);
    original["list"].array()->append(ZqVariant(int32_t{1}));
    original["list"].array()->append(ZqVariant(kVarDictionary));
    original["list"][1]["deep"] = true;
    ZqBuffer bytes;
    bytes.append("abc", 3);
    original["bytes"] = ZqVariant(bytes);

    ZqVariant copy = original;
    // Writes to the copy at each depth: a top-level member, a nested dictionary, the array's
    // length and a byte inside the buffer.
    copy["name"] = "changed";
    copy["list"][1]["deep"] = false;
    copy["list"].array()->append(ZqVariant(int32_t{3}));
    copy["bytes"].buffer()->data()[0] = 'x';

    EXPECT_EQ(text(original["name"]), "lead");
    EXPECT_TRUE(original["list"][1]["deep"].toBool());
    // The original keeps its two elements while the copy has three, so the append reached just one
    // of the arrays.
    EXPECT_EQ(original["list"].count(), 2u);
    EXPECT_EQ(original["bytes"].buffer()->data()[0], 'a');
    EXPECT_EQ(copy["list"].count(), 3u);
    EXPECT_EQ(original.count(), 3u);

    // Assigning a variant from a member of its own tree copies the live member.
    copy = copy["list"][1];
    // The source was part of the value being replaced, so its contents must be secured before the
    // old tree is released. The false below is the copy's own edit; the original's member still
    // holds true.
    EXPECT_EQ(copy.type(), kVarDictionary);
    EXPECT_FALSE(copy["deep"].toBool());
    // Moving leaves the source null. The next move goes further: it replaces the root with one of
    // its own members, so the text has to survive the destruction of the dictionary that held it.
    ZqVariant moved = std::move(original["list"]);
    EXPECT_TRUE(original["list"].isNull());
    original = std::move(original["name"]);
    EXPECT_EQ(text(original), "lead");
    // The array taken out earlier keeps its two elements although the dictionary it came from is
    // gone.
    EXPECT_EQ(moved.count(), 2u);
}

TEST(ZqVariant, stringVariantsShareTextBlocks) {
    ZqVariant emptyText(kVarString);
    // A variant made from the string kind alone holds an empty text, which differs from null: it
    // compares equal to "", whereas "" against null gives 1.
    EXPECT_FALSE(emptyText.isNull());
    EXPECT_EQ(ZqVariant::compare(emptyText, ZqVariant("")), 0);
    ZqString shared("shared text");
    ZqVariant a(shared);
    ZqVariant b = a;
    // Compares the two addresses, not the characters: a and b must point at the same block. The
    // count of 3 below is made up of shared, a and b.
    EXPECT_EQ(a.string()->text(), b.string()->text());
    EXPECT_EQ(shared.referenceCount(), 3);
}

TEST(ZqVariant, memberAndElementAccess) {
    ZqVariant number(int32_t{4});
    // Subscripting a variant that is not a container still returns a usable reference, to a null
    // that number does not hold. Its count therefore stays 0.
    ZqVariant& missing = number["key"];
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(number.count(), 0u);
    // A caller that wrongly writes through the shared null does not poison later misses.
    missing = int32_t{9};
    EXPECT_TRUE(number["other"].isNull());
    EXPECT_TRUE(number.at("k").isNull());
    EXPECT_TRUE(number[0u].isNull());

    ZqVariant dictionary(kVarDictionary);
    // On a dictionary, a subscript with an absent key inserts a null member and returns a
    // reference to it, so merely reading this way can grow the dictionary. Repeated lookups by
    // literal, ZqString or at() must reach that same member.
    ZqVariant& member = dictionary["a"];
    EXPECT_TRUE(member.isNull());
    EXPECT_EQ(dictionary.count(), 1u);
    EXPECT_EQ(&dictionary["a"], &member);
    EXPECT_EQ(&dictionary[ZqString("a")], &member);
    EXPECT_EQ(&dictionary.at("a"), &member);
    EXPECT_EQ(dictionary.count(), 1u);
    // Unlike the subscript, get() leaves the dictionary as it was on a miss, which the unchanged
    // count shows.
    EXPECT_TRUE(dictionary.get("b").isNull());
    EXPECT_EQ(dictionary.count(), 1u);
    member = "x";
    EXPECT_EQ(text(dictionary.get("a")), "x");

    ZqVariant array(kVarArray);
    array.array()->append(ZqVariant(int32_t{10}));
    array.array()->append(ZqVariant(int32_t{20}));
    EXPECT_EQ(array[1].toInt32(), 20);
    EXPECT_EQ(array[1u].toInt32(), 20);
    // An index past the end, a negative index and a text key each read as null. None of them
    // extends the array; the count stays 2.
    EXPECT_TRUE(array[2].isNull());
    EXPECT_TRUE(array[-1].isNull());
    EXPECT_TRUE(array["a"].isNull());
    EXPECT_EQ(array.count(), 2u);

    ZqBuffer bytes;
    bytes.append("12345", 5);
    // For a buffer the count is its bytes, but for a text it is 0, not the length.
    EXPECT_EQ(ZqVariant(bytes).count(), 5u);
    EXPECT_EQ(ZqVariant("text").count(), 0u);
}

// Lookups by text read the caller's text in place; they must find what a key variant built
// from the same text finds, and a key they insert must own its text.
TEST(ZqVariant, textLookupsMatchKeyVariantsAndInsertOwnedKeys) {
    ZqVariant dictionary(kVarDictionary);
    // Inserting through the inner dictionary uses real key variants, while the lookups below pass
    // plain text, so the two routes are checked against each other.
    ZqVariant::Dictionary& members = *dictionary.dictionary();
    members[ZqVariant("")] = "empty";
    members[ZqVariant("\xC3\xA9t\xC3\xA9")] = "summer";
    members[ZqVariant("a\x80z")] = "malformed";
    // A null pointer is looked up as the empty text and finds the "" key.
    EXPECT_EQ(text(dictionary.get(nullptr)), "empty");
    EXPECT_EQ(text(dictionary.get("\xC3\xA9t\xC3\xA9")), "summer");
    EXPECT_EQ(text(dictionary[ZqString("a\x80z")]), "malformed");
    // The subscript above would have inserted a fourth member had it missed the malformed key.
    EXPECT_EQ(dictionary.count(), 3u);

    // A text meets integer keys as ZqVariant("9") does.
    ZqVariant numbers(kVarDictionary);
    // The keys are chosen so that the two orders differ: as numbers 9 lies before 12, as texts "9"
    // lies after "12". A search that compared digits as text could turn the wrong way. Key 9 holds
    // 9 * 2 = 18.
    for (int32_t key : {5, 9, 12}) {
        (*numbers.dictionary())[ZqVariant(key)] = key * 2;
    }
    EXPECT_EQ(numbers.get("9").toInt32(), 18);

    // A writable array, so the caller's text can change after the insertion. The stored key must
    // still read "fresh"; if it pointed into this array it would now read "Fresh". The final count
    // of 4 is the three earlier keys plus this one.
    char name[] = "fresh";
    dictionary[name] = true;
    name[0] = 'F';
    EXPECT_TRUE(dictionary.get("fresh").toBool());
    EXPECT_TRUE(dictionary.get("Fresh").isNull());
    EXPECT_EQ(dictionary.count(), 4u);
}

TEST(ZqVariant, dictionaryKeysOrderByVariantComparison) {
    ZqVariant::Dictionary byText;
    // Inserted out of order, so the sorted result has to come from the dictionary.
    for (const char* key : {"b", "a", "c", ""}) {
        byText[ZqVariant(key)] = true;
    }
    EXPECT_EQ(keyTexts(byText), (std::vector<std::string>{"", "a", "b", "c"}));

    ZqVariant::Dictionary byNumber;
    // Keys of different integer kinds share one numeric order: 9 comes before 10, although the
    // text "10" sorts before "9".
    byNumber[ZqVariant(uint32_t{10})] = 1;
    byNumber[ZqVariant(int8_t{9})] = 2;
    byNumber[ZqVariant(int64_t{10})] = 3;  // equal to uint32 10: replaces its value
    EXPECT_EQ(keyTexts(byNumber), (std::vector<std::string>{"9", "10"}));
    // A subscript that missed would insert a null and read 0, so the 3 proves that uint8 10
    // reached the existing entry.
    EXPECT_EQ(byNumber[ZqVariant(uint8_t{10})].toInt32(), 3);
    ASSERT_NE(byNumber.findNode(ZqVariant("9")), nullptr);

    ZqDictionary<ZqString, int> byString;
    byString[ZqString("b")] = 1;
    byString[ZqString("")] = 2;
    byString[ZqString("a")] = 3;
    EXPECT_EQ(byString.begin().key(), ZqString(""));
    // Formatted at run time, so the lookup has to match by bytes and cannot rely on sharing a
    // block with the key stored above.
    ZqString sameBytes;
    sameBytes.format("%s", "a");
    EXPECT_EQ(byString[sameBytes], 3);
    EXPECT_EQ(byString.count(), 3u);
}

TEST(ZqVariant, hashTablesWithStringAndVariantKeys) {
    ZqHashTable<ZqString, int> names(31, ZqHashString);
    names.set(ZqString("alpha"), 1, true);
    int value = 0;
    ZqString lookup;
    // Assembles "alpha" from two pieces, so a match depends on hash and comparison using the
    // contents.
    lookup.format("al%s", "pha");
    EXPECT_TRUE(names.find(lookup, value));
    EXPECT_EQ(value, 1);

    // Owners must hash equal variant keys alike; the decimal text does for integers.
    ZqHashTable<ZqVariant, int> params(
        31, [](const ZqVariant& key) { return ZqHashString(ZqString(key, false)); });
    // Uint32 42, int64 42, "42" and int8 42 print as the same decimal text, so they hash alike and
    // reach one entry. That entry can be removed through a kind other than the one that stored it,
    // after which the stored kind misses too.
    params.set(ZqVariant(uint32_t{42}), 7, true);
    EXPECT_TRUE(params.find(ZqVariant(int64_t{42}), value));
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(params.find(ZqVariant("42"), value));
    EXPECT_TRUE(params.remove(ZqVariant(int8_t{42})));
    EXPECT_FALSE(params.find(ZqVariant(uint32_t{42}), value));
}

// The key order of texts agrees with the string comparison wherever that tells texts apart,
// breaks its ties by the bytes, and is a total order: antisymmetric, transitive, and 0 only for
// equal bytes.
TEST(ZqVariant, textOrderAgreesWithTheStringComparisonAndIsTotal) {
    // Some literals are split because a hex escape takes in every hex digit that follows: "\xFFb"
    // would be read as one escape, so the "b" stands in a literal of its own.
    const char* const texts[] = {"",
                                 "a",
                                 "ab",
                                 "abc",
                                 "abd",
                                 "b",
                                 "B",
                                 "param1",
                                 "param10",
                                 "param2",
                                 "\x80",
                                 "a\x80",
                                 "a\x80x",
                                 "a\x80y",
                                 "\xC3\xA9",
                                 "a\xC3\xA9",
                                 "ae",
                                 "\xE2\x82\xAC",
                                 "~",
                                 "\x7F",
                                 "\xFF",
                                 "a\xFF"
                                 "b",
                                 "a\xFE"
                                 "b",
                                 "\xC3",
                                 "\xC3x"};
    for (const char* left : texts) {
        for (const char* right : texts) {
            const ZqString a(left);
            const ZqString b(right);
            SCOPED_TRACE(testing::Message() << '"' << left << "\" vs \"" << right << '"');
            const int32_t order = ZqCompareText(a, b);
            // The string comparison can answer 0 for texts whose bytes differ, and then any
            // nonzero order is accepted here. Where it does tell them apart, the key order must
            // give the identical value, not just the same sign.
            if (a.compare(b) != 0) {
                EXPECT_EQ(order, a.compare(b));
            }
            EXPECT_EQ(order == 0, a == b);
            EXPECT_EQ(order, -ZqCompareText(b, a));
            // The dictionary key order, operator< and the variant comparison must each give the
            // order computed above; otherwise a container could sort by one rule and be searched
            // by another.
            EXPECT_EQ(ZqKeyOrder<ZqString>::order(a, b), order);
            EXPECT_EQ(a < b, order < 0);
            EXPECT_EQ(ZqVariant::compare(ZqVariant(a), ZqVariant(b)), order);
            // Checks transitivity over each triple: when a is below b and b below c, a must be
            // below c. A search tree relies on this to discard a whole branch after one
            // comparison.
            for (const char* third : texts) {
                const ZqString c(third);
                if (order < 0 && ZqCompareText(b, c) < 0) {
                    EXPECT_LT(ZqCompareText(a, c), 0) << '"' << third << '"';
                }
            }
        }
    }
}

// Keys from files and devices need not be UTF-8. 64 keys that differ only after a stray byte
// are each found, and inserting them again adds none.
TEST(ZqVariant, textKeysThatDifferOnlyAfterAStrayByteAreAllKept) {
    std::vector<ZqString> keys;
    for (int i = 0; i < 64; ++i) {
        // The four unset bytes are zero and end the text. The last two letters encode i in base 8:
        // for i = 10, 10 / 8 = 1 gives 'B' and 10 % 8 = 2 gives 'c', so the 64 keys are distinct.
        char key[8] = {'k', '\xFF', static_cast<char>('A' + i / 8), static_cast<char>('a' + i % 8)};
        keys.emplace_back(key);
    }
    ZqDictionary<ZqString, int> byText;
    ZqVariant members(kVarDictionary);
    // The first round inserts, and the second must find each key again and overwrite its value, so
    // both counts stay 64.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 64; ++i) {
            byText[keys[i]] = i;
            members[keys[i]] = int32_t{i};
        }
        EXPECT_EQ(byText.count(), 64u);
        EXPECT_EQ(members.count(), 64u);
    }
    for (int i = 0; i < 64; ++i) {
        auto found = byText.find(keys[i]);
        // Stops the test on a miss, because the next line reads the value through this iterator.
        ASSERT_FALSE(found.atEnd()) << i;
        EXPECT_EQ(found.value(), i);
        EXPECT_EQ(members.get(keys[i].text()).toInt32(), i);
    }
}

// A dictionary node decides most search steps from the first eight bytes of a text key, kept
// beside the key. Around that boundary (texts of 7, 8 and 9 bytes, a shared 8-byte start, bytes
// above 0x7F before and after it, a malformed pair that decodes to an ASCII letter) every step
// must give the key order itself, and a dictionary of such keys iterates in that order.
TEST(ZqVariant, keyDigestsDecideAsTheKeyOrderDoes) {
    // The pair C1 81 carries the bits of 0x41, the letter "A", so it sits beside "A" and "Ax" to
    // test that tie. "param1234_1" and "param1234_2" share their first eight bytes, "param123", so
    // those bytes cannot separate them and the full keys have to decide.
    const char* const texts[] = {"",
                                 "\x01",
                                 "\x01\x01",
                                 "@",
                                 "A",
                                 "Ax",
                                 "B",
                                 "\xC1\x81",
                                 "\xC1\x81x",
                                 "abcdefg",
                                 "abcdefg\x80",
                                 "abcdefgh",
                                 "abcdefgh\x80",
                                 "abcdefgh\xC3\xA9",
                                 "abcdefghi",
                                 "abcdefgi",
                                 "abcdefg\xC3\xA9z",
                                 "param12",
                                 "param123",
                                 "param1234_1",
                                 "param1234_2",
                                 "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F",
                                 "\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F",
                                 "\x7F\x7F\x7F\x7F\x7F\x7F\x7F",
                                 "\xFF",
                                 "a\xFF",
                                 "\xE2\x82\xAC"};
    std::vector<ZqVariant> keys;
    for (const char* key : texts) {
        keys.emplace_back(key);
    }
    // Keys that are not texts go through the same search step. Since a float and an integer give
    // -1 both ways round, the step is compared with ZqVariant::compare for the same argument order
    // instead of an assumed total order.
    keys.emplace_back(int32_t{7});
    keys.emplace_back(uint64_t{1} << 63);
    keys.emplace_back(1.5f);
    for (const ZqVariant& a : keys) {
        for (const ZqVariant& b : keys) {
            SCOPED_TRACE(testing::Message() << '"' << text(a) << "\" vs \"" << text(b) << '"');
            ZqTreeNodeTag<ZqVariant> node;
            // The node must take the digest of its own key before it can be asked for an order;
            // the probe does the same job for the key being searched.
            node.takeDigest(b);
            EXPECT_EQ(node.order(ZqTreeNodeTag<ZqVariant>::Probe(a), b), ZqVariant::compare(a, b));
            // Two texts are also checked through the node type of string-keyed dictionaries, which
            // has to agree with the text order.
            if (a.string() != nullptr && b.string() != nullptr) {
                ZqTreeNodeTag<ZqString> textNode;
                textNode.takeDigest(*b.string());
                EXPECT_EQ(textNode.order(ZqTreeNodeTag<ZqString>::Probe(*a.string()), *b.string()),
                          ZqCompareText(*a.string(), *b.string()));
            }
        }
    }

    std::vector<ZqString> sorted(std::begin(texts), std::end(texts));
    // After sorting, a key's index is its expected rank. That index is stored as the value below,
    // so iteration must yield 0, 1, 2 and so on.
    std::sort(sorted.begin(), sorted.end());
    std::vector<size_t> order(sorted.size());
    for (size_t i = 0; i < order.size(); ++i) {
        // With 27 texts the insertion order starts 0, 7, 14, 21, 1, 8, so the keys do not arrive
        // already sorted.
        order[i] = (i * 7) % order.size();  // 7 is prime to the count: a permutation
    }
    ZqDictionary<ZqString, int> byText;
    ZqVariant members(kVarDictionary);
    for (size_t i : order) {
        byText[sorted[i]] = static_cast<int>(i);
        members[sorted[i]] = static_cast<int32_t>(i);
    }
    int index = 0;
    for (auto it = byText.begin(); !it.atEnd(); ++it, ++index) {
        EXPECT_EQ(it.key(), sorted[index]);
        EXPECT_EQ(it.value(), index);
    }
    // Catches an iteration that ends early, which the checks inside the loop would not notice.
    EXPECT_EQ(index, static_cast<int>(sorted.size()));
    index = 0;
    for (auto it = members.dictionary()->begin(); !it.atEnd(); ++it, ++index) {
        EXPECT_EQ(*it.key().string(), sorted[index]);
    }
    for (size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(members.get(sorted[i].text()).toInt32(), static_cast<int32_t>(i)) << i;
    }
}

// A string's digest reads its block eight bytes at a time; what a truncation leaves behind the
// NUL (here plain letters, or bytes above 0x7F that would make a digest unusable) must not count.
TEST(ZqVariant, aTextDigestReadsNothingPastTheText) {
    struct Case {
        const char* whole;
        uint32_t kept;  // characters
    };
    // Keeping 0, 3, 7 and 8 characters covers an empty text, a partly filled block of eight, and
    // one exactly full. The last two cases leave bytes above 0x7F behind the new end, where a read
    // of eight would meet them.
    const Case cases[] = {
        {"abcdefghij", 0}, {"abcdefghij", 3},           {"abcdefghij", 7},
        {"abcdefghij", 8}, {"ab\xC3\xA9\xC3\xA9zz", 2}, {"abc\xFF\xFF\xFF\xFF", 3},
    };
    for (const Case& c : cases) {
        ZqString truncated(c.whole);
        truncated.truncate(c.kept);
        // Passing through std::string copies just the characters before the NUL, so this string
        // has the same text without the leftovers.
        const ZqString fresh(std::string(truncated.text()).c_str());
        SCOPED_TRACE(fresh.text());
        // Both ways of computing a digest, from a string object and from a pointer with a length,
        // must agree. The lookup below then checks that a node holding the truncated key is found
        // with the fresh one.
        EXPECT_EQ(ZqTextDigest(truncated), ZqTextDigest(fresh.text(), fresh.length()));
        ZqDictionary<ZqString, int> byText;
        byText[truncated] = 1;
        EXPECT_FALSE(byText.find(fresh).atEnd());
    }
}

TEST(ZqVariant, sharedNullsServeSeveralThreadsAtOnce) {
    // Both variants are const and read by the threads without a lock. Neither get() on a number
    // nor a miss in an empty dictionary may change anything the threads share.
    const ZqVariant number(int32_t{1});
    const ZqVariant members(kVarDictionary);
    std::vector<std::thread> readers;
    std::atomic<int> nulls{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // Each thread subscripts a variant of its own, yet the misses are answered with a
                // null that lives outside it.
                ZqVariant local(int32_t{i});
                if (local["missing"].isNull() && members.get("missing").isNull() &&
                    local[3u].isNull() && number.get("x").isNull()) {
                    ++nulls;
                }
            }
        });
    }
    // The threads hold references to locals of this test, so they must finish before it returns;
    // joining also makes the total final. It is 4 threads times 1000 rounds, 4000, when each round
    // saw four nulls.
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(nulls.load(), 4000);
}
