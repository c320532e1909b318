/*
 * Exercises a group of key and value pairs that keeps its entries in order of insertion and finds
 * them by key through an index. addParam appends even when the key is there, while setParam
 * replaces the value or, with its create flag, appends. Groups of kind 6 take a dotted key as a
 * path into a tree of arrays and dictionaries; kind 5 takes it as a plain key. The static path
 * functions are also tested on bare variants, without a group.
 */
#include <gtest/gtest.h>

#include <string>

#include "VariantText.h"
#include "ZqZeDorParamGroup.h"

namespace {

// Lists the entries by position until getParamAt fails, so it also shows entries that a lookup by
// key no longer finds.
std::string paramText(const ZqZeDorParamGroup& group) {
    std::string out;
    ZqVariant key;
    ZqVariant value;
    for (uint32_t i = 0; group.getParamAt(i, key, value); ++i) {
        out += (i > 0 ? " " : "") + variantText(key) + "=" + variantText(value);
    }
    return out;
}

std::string getText(const ZqZeDorParamGroup& group, const ZqVariant& key) {
    // Starts with a value that must not survive: a missing key has to set it to null, which prints
    // as "absent:null".
    ZqVariant value("stale");
    return group.getParam(key, value) ? variantText(value) : "absent:" + variantText(value);
}

}  // namespace

TEST(ZqZeDorParamGroup, duplicateAddShadowsAndRemoveTakesTheNewerEntry) {
    ZqZeDorParamGroup group;
    group.addParam(ZqVariant("a"), ZqVariant(1));
    group.addParam(ZqVariant("b"), ZqVariant(2));
    ASSERT_TRUE(group.addParam(ZqVariant("a"), ZqVariant(3)));
    EXPECT_EQ(paramText(group), "a=1 b=2 a=3");
    EXPECT_EQ(getText(group, ZqVariant("a")), "3");

    ASSERT_TRUE(group.removeParam(ZqVariant("a")));
    EXPECT_EQ(paramText(group), "a=1 b=2");
    // The index pointed only at the newer entry; the older one is reachable by position only.
    EXPECT_EQ(getText(group, ZqVariant("a")), "absent:null");
    // a=1 is still in the list, yet removal goes by the index and finds nothing.
    EXPECT_FALSE(group.removeParam(ZqVariant("a")));
}

TEST(ZqZeDorParamGroup, valueKindsAcceptedBySetParam) {
    struct Case {
        uint32_t kind;
        ZqVariantType type;
        bool accepted;
    };
    // Kind 5 refuses arrays, dictionaries and buffers. Kind 6 takes the first two, which its trees
    // are made of, and still refuses buffers.
    const Case cases[] = {
        {5, kVarArray, false},     {5, kVarDictionary, false}, {5, kVarBuffer, false},
        {5, kVarInt32, true},      {5, kVarString, true},      {6, kVarArray, true},
        {6, kVarDictionary, true}, {6, kVarBuffer, false},     {6, kVarFloat, true},
    };
    for (const auto& c : cases) {
        ZqZeDorParamGroup group(c.kind);
        EXPECT_EQ(group.setParam(ZqVariant("k"), ZqVariant(c.type), 1), c.accepted)
            << c.kind << " " << c.type;
        EXPECT_EQ(group.getParamCount(), c.accepted ? 1u : 0u);
        // addParam takes any value.
        EXPECT_TRUE(group.addParam(ZqVariant("other"), ZqVariant(c.type)));
    }
}

TEST(ZqZeDorParamGroup, setParamReplacesInPlaceOrAppendsOnlyWithCreate) {
    ZqZeDorParamGroup group;
    group.setParam(ZqVariant("x"), ZqVariant(1), 1);
    group.setParam(ZqVariant("y"), ZqVariant(2), 1);
    group.setParam(ZqVariant("z"), ZqVariant(3), 1);
    // Create is 0, so only a key that is there can be set. The entry keeps its place and may
    // change type, here from a number to a text. "X" is another key than "x".
    EXPECT_TRUE(group.setParam(ZqVariant("x"), ZqVariant("one"), 0));
    EXPECT_FALSE(group.setParam(ZqVariant("X"), ZqVariant(9), 0));
    EXPECT_EQ(paramText(group), "x=one y=2 z=3");

    ZqVariant key("untouched");
    ZqVariant value(5);
    // Three entries have the positions 0 to 2. Past the end the key is left alone, but the value
    // is set to null.
    EXPECT_FALSE(group.getParamAt(3, key, value));
    EXPECT_EQ(variantText(key), "untouched");
    EXPECT_TRUE(value.isNull());

    EXPECT_TRUE(group.removeParam(ZqVariant("y")));
    EXPECT_EQ(paramText(group), "x=one z=3");
    // Numeric keys match across widths.
    group.setParam(ZqVariant(7), ZqVariant(70), 1);
    EXPECT_EQ(getText(group, ZqVariant(7ull)), "70");
    EXPECT_EQ(ZqZeDorParamGroup::hashKey(ZqVariant("a")), 0xE40C292Cu);
    // A 32-bit key hashes to its own bits. The signed 64-bit key uses only its low half, 5, while
    // the unsigned one also brings in the high half: 1 and 4 give 5. For the small key 7 the high
    // half is 0, so its int and unsigned 64-bit forms can meet in the index.
    EXPECT_EQ(ZqZeDorParamGroup::hashKey(ZqVariant(-2)), 0xFFFFFFFEu);
    EXPECT_EQ(ZqZeDorParamGroup::hashKey(ZqVariant(0x100000005ll)), 5u);
    EXPECT_EQ(ZqZeDorParamGroup::hashKey(ZqVariant(0x100000004ull)), 5u);
    EXPECT_EQ(ZqZeDorParamGroup::hashKey(ZqVariant(1.5f)), 0u);
}

TEST(ZqZeDorParamGroup, copiesAreIndependentAndClearEmptiesEverything) {
    ZqZeDorParamGroup source(6);
    source.addParam(ZqVariant("a"), ZqVariant(1));
    source.addParam(ZqVariant("b"), parseJson(R"({"c": [1, 2]})"));
    source.addParam(ZqVariant("a"), ZqVariant(2));

    ZqZeDorParamGroup copy(source);
    EXPECT_EQ(copy.getKind(), 6u);
    EXPECT_EQ(paramText(copy), paramText(source));
    EXPECT_EQ(getText(copy, ZqVariant("a")), "2");
    // If the two groups shared the array, this change deep inside the copy would show through in
    // the source. The path exists, so create can be 0.
    copy.setParam(ZqVariant("b.c.0"), ZqVariant(9), 0);
    EXPECT_EQ(getText(source, ZqVariant("b")), "{c:[1,2]}");
    EXPECT_EQ(getText(copy, ZqVariant("b")), "{c:[9,2]}");

    ZqZeDorParamGroup assigned;
    assigned = source;
    // Assigning a group to itself must not empty it before its entries are copied.
    assigned = assigned;
    EXPECT_EQ(paramText(assigned), paramText(source));
    // Clearing has to empty the index as well, or the lookup of "a" would lead to an entry that is
    // gone.
    assigned.clearParams();
    EXPECT_EQ(assigned.getParamCount(), 0u);
    EXPECT_EQ(getText(assigned, ZqVariant("a")), "absent:null");
    EXPECT_EQ(paramText(source), "a=1 b={c:[1,2]} a=2");
}

TEST(ZqZeDorParamGroup, pathWalkers) {
    enum Op { kGet, kSet, kSetNoCreate, kRemove };
    struct Case {
        const char* start;
        Op op;
        const char* path;
        bool result;
        const char* after;  // the tree afterwards, or for kGet the value found
    };
    // A missing node becomes an array if the next part reads as an index and a dictionary
    // otherwise, so "a.0" gives {a:[v]}; in a dictionary that exists, "0" is a member name. A
    // refused call may still leave containers it made on the way, as "a.-1" does with {a:[]}.
    // Removal leaves null inside an array but cuts trailing nulls, so [1,null,3] without its 3
    // becomes [1]. A nested dictionary that ends up empty is taken out of its parent.
    const Case cases[] = {
        {"null", kSet, "2", true, "[null,null,v]"},
        {"{}", kSet, "a.b", true, "{a:{b:v}}"},
        {"{}", kSet, "a.0", true, "{a:[v]}"},
        {"{}", kSetNoCreate, "a.b", false, "{}"},
        {"null", kSetNoCreate, "a", false, "{}"},
        {"{}", kSet, "a.", true, "{a:v}"},
        {"{}", kSet, ".a", false, "{}"},
        {"{}", kSet, "a..b", false, "{}"},
        {"[1]", kSet, "x", false, "[1]"},
        {"{\"0\": 1}", kSet, "0", true, "{0:v}"},
        // An index from a path is bounded: "-1" wraps to 4294967295 and must not pad the tree.
        {"[]", kSet, "-1", false, "[]"},
        {"{}", kSet, "a.-1", false, "{a:[]}"},
        {"[]", kSet, "70000", false, "[]"},
        // A number beyond 32 bits is no index: a member name, never index 0.
        {"[]", kSet, "4294967296", false, "[]"},
        {"{}", kSet, "a.4294967296", true, "{a:{4294967296:v}}"},
        {"[5]", kGet, "4294967296", false, ""},
        {R"({"a": [1, 2]})", kGet, "a.1", true, "2"},
        {R"({"a": [1, 2]})", kGet, "a.2", false, ""},
        {R"({"a": [1, 2]})", kGet, "a", true, "[1,2]"},
        {R"({"a": [1, 2]})", kGet, "a.x", false, ""},
        {R"({"a": [1, 2]})", kGet, "a.", true, "[1,2]"},
        {R"({"a": [1, 2]})", kGet, ".a", false, ""},
        {R"({"0": 5})", kGet, "0", true, "5"},
        {"[1, 2, 3]", kRemove, "1", true, "[1,null,3]"},
        {"[1, null, 3]", kRemove, "2", true, "[1]"},
        {"[1, 2]", kRemove, "5", false, "[1,2]"},
        {R"({"a": {"b": 1}})", kRemove, "a.b", true, "{}"},
        {R"({"a": {"b": 1, "c": 2}})", kRemove, "a.b", true, "{a:{c:2}}"},
        {R"({"a": [{"b": 1}, 2]})", kRemove, "a.0.b", true, "{a:[null,2]}"},
        {R"({"a": 1})", kRemove, "b", false, "{a:1}"},
    };
    for (const auto& c : cases) {
        ZqVariant node = std::string(c.start) == "null" ? ZqVariant() : parseJson(c.start);
        ZqVariant found;
        bool result = false;
        switch (c.op) {
            case kGet:
                result = ZqZeDorParamGroup::getPathValue(node, ZqString(c.path), found);
                break;
            case kSet:
            case kSetNoCreate:
                result = ZqZeDorParamGroup::setPathValue(node, ZqString(c.path), ZqVariant("v"),
                                                         c.op == kSet ? 1 : 0);
                break;
            case kRemove:
                result = ZqZeDorParamGroup::removePathValue(node, ZqString(c.path));
                break;
        }
        const std::string what = std::string(c.start) + " " + c.path;
        EXPECT_EQ(result, c.result) << what;
        if (c.op == kGet) {
            if (c.result) {
                EXPECT_EQ(variantText(found), c.after) << what;
            }
        } else {
            // The tree is compared after refused calls too, to catch a change made before the
            // refusal.
            EXPECT_EQ(variantText(node), c.after) << what;
        }
    }
}

TEST(ZqZeDorParamGroup, splitPathAndIndexParsing) {
    struct Case {
        const char* path;
        bool result;
        const char* head;
        const char* tail;
    };
    // The split is at the first dot, and the call succeeds only with a head that is not empty. The
    // parts are written either way: ".a" fails and still gives the tail "a".
    const Case cases[] = {
        {"a.b.c", true, "a", "b.c"}, {"a.", true, "a", ""},   {".a", false, "", "a"},
        {"", false, "", ""},         {"é.ü", true, "é", "ü"},
    };
    for (const auto& c : cases) {
        ZqString head;
        ZqString tail;
        EXPECT_EQ(ZqZeDorParamGroup::splitPath(ZqString(c.path), head, tail), c.result) << c.path;
        EXPECT_STREQ(head.text(), c.head);
        EXPECT_STREQ(tail.text(), c.tail);
    }
    uint32_t index = 0;
    // A leading blank is allowed. "-1" below parses too and wraps to 4294967295; it is
    // setPathValue that turns such an index down, by its bound.
    EXPECT_TRUE(ZqZeDorParamGroup::parsePathIndex(ZqString(" 12"), index));
    EXPECT_EQ(index, 12u);
    EXPECT_TRUE(ZqZeDorParamGroup::parsePathIndex(ZqString("-1"), index));
    EXPECT_EQ(index, 0xFFFFFFFFu);
    EXPECT_FALSE(ZqZeDorParamGroup::parsePathIndex(ZqString("1a"), index));
    EXPECT_FALSE(ZqZeDorParamGroup::parsePathIndex(ZqString("4294967296"), index));
    // One below the smallest signed 32-bit number, so it is refused instead of wrapping like "-1".
    EXPECT_FALSE(ZqZeDorParamGroup::parsePathIndex(ZqString("-2147483649"), index));
    EXPECT_FALSE(ZqZeDorParamGroup::parsePathIndex(ZqString("99999999999999999999"), index));
    EXPECT_TRUE(ZqZeDorParamGroup::parsePathIndex(ZqString("4294967295"), index));
    EXPECT_EQ(index, 0xFFFFFFFFu);
    EXPECT_FALSE(ZqZeDorParamGroup::parsePathIndex(ZqString(""), index));
}

// The last index a path may create pads the array in one step (one element at a time, a key of
// seven bytes took seconds), and a long key is walked in place.
TEST(ZqZeDorParamGroup, pathsAtTheBoundsAreCheap) {
    ZqVariant node(kVarDictionary);
    ASSERT_TRUE(ZqZeDorParamGroup::setPathValue(node, ZqString("a.65535"), ZqVariant("v"), 1));
    EXPECT_EQ(node["a"].count(), 65536u);
    // Capacity equal to the count means that the padding reserved no more than it needed.
    EXPECT_EQ(node["a"].array()->capacity(), 65536u);
    EXPECT_TRUE(node["a"][65534].isNull());
    EXPECT_STREQ(node["a"][65535].string()->text(), "v");
    EXPECT_FALSE(ZqZeDorParamGroup::setPathValue(node, ZqString("b.65536"), ZqVariant("v"), 1));

    std::string key;
    for (int i = 0; i < 500; ++i) {
        key += "k.";
    }
    key += std::string(200000, 'x');
    ZqVariant deep(kVarDictionary);
    ASSERT_TRUE(ZqZeDorParamGroup::setPathValue(deep, ZqString(key.c_str()), ZqVariant(1), 1));
    ZqVariant found;
    ASSERT_TRUE(ZqZeDorParamGroup::getPathValue(deep, ZqString(key.c_str()), found));
    EXPECT_EQ(found.toInt32(), 1);
    // The value is the only one in the tree, so each dictionary is empty once its child goes, and
    // the whole chain collapses up to the root.
    EXPECT_TRUE(ZqZeDorParamGroup::removePathValue(deep, ZqString(key.c_str())));
    EXPECT_EQ(deep.count(), 0u);
}

TEST(ZqZeDorParamGroup, pathKeysInTreeGroups) {
    ZqZeDorParamGroup group(6);
    ASSERT_TRUE(group.setParam(ZqVariant("a.b"), ZqVariant(1), 1));
    EXPECT_EQ(paramText(group), "a={b:1}");
    EXPECT_EQ(getText(group, ZqVariant("a.b")), "1");
    EXPECT_EQ(getText(group, ZqVariant("a")), "{b:1}");
    // The group refuses an empty rest, though getPathValue itself takes "a." as "a" in the walker
    // cases.
    EXPECT_EQ(getText(group, ZqVariant("a.")), "absent:null");
    EXPECT_FALSE(group.setParam(ZqVariant("a.c"), ZqVariant(2), 0));
    ASSERT_TRUE(group.setParam(ZqVariant("a.c"), ZqVariant(2), 1));
    EXPECT_EQ(paramText(group), "a={b:1,c:2}");
    ASSERT_TRUE(group.removeParam(ZqVariant("a.b")));
    ASSERT_TRUE(group.removeParam(ZqVariant("a.c")));
    // Once its last member is gone, the entry for the head goes too.
    EXPECT_EQ(group.getParamCount(), 0u);

    // A walk that cannot enter the present entry appends a second entry for the head.
    group.setParam(ZqVariant("a"), ZqVariant(5), 1);
    ASSERT_TRUE(group.setParam(ZqVariant("a.b"), ZqVariant(1), 1));
    EXPECT_EQ(paramText(group), "a=5 a={b:1}");
    // The index has moved to the second entry; a=5 is now reached only by position.
    EXPECT_EQ(getText(group, ZqVariant("a")), "{b:1}");

    // A path with an empty rest is refused and changes nothing.
    EXPECT_FALSE(group.addParam(ZqVariant("a."), ZqVariant(3)));
    EXPECT_FALSE(group.setParam(ZqVariant("a."), ZqVariant(3), 1));
    EXPECT_FALSE(group.removeParam(ZqVariant("a.")));
    EXPECT_EQ(paramText(group), "a=5 a={b:1}");

    // A leading dot is a plain key in a tree group; every dotted key is plain in kind 5.
    EXPECT_TRUE(group.setParam(ZqVariant(".a"), ZqVariant(4), 1));
    EXPECT_EQ(getText(group, ZqVariant(".a")), "4");
    ZqZeDorParamGroup flat(5);
    EXPECT_TRUE(flat.setParam(ZqVariant("a.b"), ZqVariant(1), 1));
    EXPECT_EQ(paramText(flat), "a.b=1");
    EXPECT_EQ(getText(flat, ZqVariant("a")), "absent:null");
}

TEST(ZqZeDorParamGroup, absurdlyDeepPathIsRefusedWithoutExhaustingTheStack) {
    std::string path = "a";
    for (int i = 0; i < 1000; ++i) {
        // This makes 1001 parts, about twice the 501 that pathsAtTheBoundsAreCheap gets accepted,
        // so the depth limit lies between the two.
        path += ".a";
    }
    ZqZeDorParamGroup group(6);
    EXPECT_FALSE(group.setParam(ZqVariant(path.c_str()), ZqVariant(1), 1));
    // The refusal must not leave an entry for the head "a" behind.
    EXPECT_EQ(group.getParamCount(), 0u);
    ZqVariant node;
    EXPECT_FALSE(ZqZeDorParamGroup::getPathValue(node, ZqString(path.c_str()), node));
}
