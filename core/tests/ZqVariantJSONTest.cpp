#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ZqVariant.h"

namespace {

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

std::string textOf(const ZqBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// Writes a variant as JSON and returns the text; fails the test when writing fails.
std::string writeJSON(const ZqVariant& value) {
    ZqBuffer output;
    EXPECT_TRUE(value.toJSON(output));
    return textOf(output);
}

// Reads JSON text; fails the test when it does not parse.
ZqVariant readJSON(const std::string& text) {
    ZqVariant value;
    ZqString error;
    EXPECT_TRUE(ZqVariant::fromJSON(bufferOf(text), value, &error)) << error.text();
    return value;
}

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST(ZqVariantJSON, roundTripKeepsEveryKind) {
    ZqVariant preset(kVarDictionary);
    preset["name"] = "Clean \"Twin\" \xC3\xA9/\\";
    preset["slot"] = int32_t{-3};
    preset["small"] = int8_t{-1};
    preset["byte"] = uint8_t{200};
    preset["mask"] = uint32_t{4294967295u};
    preset["big"] = int64_t{-5000000000};
    preset["huge"] = uint64_t{18446744073709551615u};
    preset["tempo"] = 120.0f;
    preset["gain"] = 0.1f;
    preset["tiny"] = 1.0e-20f;
    preset["on"] = true;
    preset["off"] = false;
    preset["nothing"] = ZqVariant();
    preset["blocks"] = ZqVariant(kVarArray);
    ZqVariant block(kVarDictionary);
    block["id"] = int32_t{7};
    block["params"] = ZqVariant(kVarArray);
    block["params"].array()->append(ZqVariant(0.5f));
    block["params"].array()->append(ZqVariant(kVarArray));
    preset["blocks"].array()->append(block);
    preset["empty"] = ZqVariant(kVarDictionary);

    const ZqVariant back = readJSON(writeJSON(preset));
    ZqVariant copy = back;
    EXPECT_EQ(copy.count(), preset.count());
    struct Expect {
        const char* key;
        ZqVariantType type;
    };
    const Expect kinds[] = {
        {"name", kVarString},     {"slot", kVarInt32},   {"small", kVarInt32},
        {"byte", kVarInt32},      {"mask", kVarInt64},   {"big", kVarInt64},
        {"huge", kVarUInt64},     {"tempo", kVarFloat},  {"gain", kVarFloat},
        {"tiny", kVarFloat},      {"on", kVarBool},      {"off", kVarBool},
        {"nothing", kVarPointer}, {"blocks", kVarArray}, {"empty", kVarDictionary},
    };
    for (const Expect& expect : kinds) {
        EXPECT_EQ(copy[expect.key].type(), expect.type) << expect.key;
        if (expect.type != kVarArray && expect.type != kVarDictionary) {
            EXPECT_EQ(ZqVariant::compare(copy[expect.key], preset[expect.key]), 0) << expect.key;
        }
    }
    EXPECT_EQ(copy["tempo"].floatValue(), 120.0f);
    EXPECT_EQ(copy["gain"].floatValue(), 0.1f);
    EXPECT_EQ(copy["tiny"].floatValue(), 1.0e-20f);
    EXPECT_EQ(copy["mask"].int64Value(), 4294967295);
    EXPECT_EQ(copy["huge"].uint64Value(), 18446744073709551615u);
    EXPECT_TRUE(copy["nothing"].isNull());
    EXPECT_EQ(copy["blocks"][0]["id"].toInt32(), 7);
    EXPECT_EQ(copy["blocks"][0]["params"][0].floatValue(), 0.5f);
    EXPECT_EQ(copy["blocks"][0]["params"][1].type(), kVarArray);
    EXPECT_EQ(copy["empty"].count(), 0u);
    EXPECT_STREQ(copy["name"].string()->text(), "Clean \"Twin\" \xC3\xA9/\\");
}

TEST(ZqVariantJSON, writesNumbersInTheirOwnForm) {
    ZqVariant values(kVarArray);
    for (const ZqVariant& value :
         {ZqVariant(uint32_t{4294967295u}), ZqVariant(int8_t{-1}), ZqVariant(true),
          ZqVariant(120.0f), ZqVariant(1.0e20f), ZqVariant(uint64_t{1} << 63)}) {
        values.array()->append(value);
    }
    const std::string text = writeJSON(values);
    EXPECT_NE(text.find("4294967295"), std::string::npos) << text;
    EXPECT_EQ(text.find("-1\n") != std::string::npos || text.find("-1,") != std::string::npos, true)
        << text;
    EXPECT_NE(text.find("true"), std::string::npos) << text;
    EXPECT_NE(text.find("120.0"), std::string::npos) << text;
    EXPECT_NE(text.find("1e+20"), std::string::npos) << text;
    EXPECT_NE(text.find("9223372036854775808"), std::string::npos) << text;
    EXPECT_EQ(text.find("-4294967295"), std::string::npos) << text;
}

TEST(ZqVariantJSON, readsNumbersAsTheNarrowestKind) {
    const ZqVariant values = readJSON(
        "[1.5, 3, -7, 2147483648, -2147483649, 9223372036854775808, 1e2, 18446744073709551616,"
        " true, null, -0.0]");
    struct Expect {
        ZqVariantType type;
        const char* text;
    };
    const Expect expected[] = {
        {kVarFloat, "1.500000"},    {kVarInt32, "3"},
        {kVarInt32, "-7"},          {kVarInt64, "2147483648"},
        {kVarInt64, "-2147483649"}, {kVarUInt64, "9223372036854775808"},
        {kVarFloat, "100.000000"},  {kVarFloat, "18446744073709551616.000000"},
        {kVarBool, "true"},         {kVarPointer, ""},
        {kVarFloat, "-0.000000"},
    };
    ZqVariant copy = values;
    ASSERT_EQ(copy.count(), std::size(expected));
    for (unsigned i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(copy[i].type(), expected[i].type) << i;
        EXPECT_STREQ(ZqString(copy[i], false).text(), expected[i].text) << i;
    }
}

TEST(ZqVariantJSON, dropsValuesWithoutJSONForm) {
    ZqBuffer bytes;
    bytes.append("x", 1);
    ZqVariant object(kVarDictionary);
    object["a"] = int32_t{1};
    object["raw"] = ZqVariant(bytes);
    object["nan"] = ZqVariant(std::nanf(""));
    object["infinity"] = ZqVariant(-std::numeric_limits<float>::infinity());
    object["list"] = ZqVariant(kVarArray);
    object["list"].array()->append(ZqVariant(int32_t{1}));
    object["list"].array()->append(ZqVariant(bytes));
    object["list"].array()->append(ZqVariant(std::numeric_limits<float>::infinity()));
    object["list"].array()->append(ZqVariant(int32_t{2}));

    ZqVariant back = readJSON(writeJSON(object));
    EXPECT_EQ(back.count(), 2u);
    EXPECT_EQ(back["a"].toInt32(), 1);
    EXPECT_EQ(back["list"].count(), 2u);
    EXPECT_EQ(back["list"][0].toInt32(), 1);
    EXPECT_EQ(back["list"][1].toInt32(), 2);
}

TEST(ZqVariantJSON, namesMembersByTheTextOfTheirKeys) {
    ZqVariant::Dictionary members;
    members[ZqVariant(int32_t{10})] = "ten";
    members[ZqVariant(uint8_t{2})] = "two";
    ZqVariant back = readJSON(writeJSON(ZqVariant(members)));
    EXPECT_EQ(back.count(), 2u);
    EXPECT_STREQ(back["2"].string()->text(), "two");
    EXPECT_STREQ(back["10"].string()->text(), "ten");

    // A bool key and a string key share the text "true": the later one in key order wins.
    ZqVariant clashing(kVarDictionary);
    (*clashing.dictionary())[ZqVariant(true)] = int32_t{1};
    (*clashing.dictionary())[ZqVariant("true")] = int32_t{2};
    ASSERT_EQ(clashing.count(), 2u);
    auto last = clashing.dictionary()->begin();
    ++last;
    const int32_t expected = last.value().toInt32();
    const std::string text = writeJSON(clashing);
    EXPECT_EQ(text.find("\"true\""), text.rfind("\"true\"")) << text;
    EXPECT_EQ(readJSON(text)["true"].toInt32(), expected);
}

TEST(ZqVariantJSON, refusesTreesWithoutJSONText) {
    ZqVariant withPointer(kVarDictionary);
    int target = 0;
    withPointer["ok"] = int32_t{1};
    withPointer["deep"] = ZqVariant(kVarArray);
    withPointer["deep"].array()->append(ZqVariant(static_cast<void*>(&target)));
    ZqVariant tooDeep = readJSON(nested(512));
    ZqVariant* innermost = &tooDeep;
    while (innermost->count() > 0) {
        innermost = &(*innermost)[0];
    }
    innermost->array()->append(ZqVariant(kVarArray));

    for (const ZqVariant* tree :
         {&withPointer, &tooDeep, new ZqVariant(int32_t{3}), new ZqVariant("text"), new ZqVariant(),
          new ZqVariant(kVarBuffer)}) {
        ZqBuffer output;
        output.append("old", 3);
        EXPECT_FALSE(tree->toJSON(output));
        EXPECT_EQ(output.length(), 0u);
        if (tree->type() != kVarArray && tree->type() != kVarDictionary) {
            delete tree;
        }
    }

    // A successful write replaces what the buffer held.
    ZqBuffer output;
    output.append("old", 3);
    ZqVariant empty(kVarArray);
    EXPECT_TRUE(empty.toJSON(output));
    EXPECT_EQ(textOf(output), "[]");
}

// A buffer saved into again keeps its storage and holds what a new buffer would: the same text,
// and zeros past it where the old text or the growth left bytes.
TEST(ZqVariantJSON, savesIntoAUsedBufferKeepItsStorageAndLeaveZerosPastTheText) {
    ZqVariant small(kVarDictionary);
    small["name"] = "short";
    ZqVariant large(kVarArray);
    for (int32_t i = 0; i < 6000; ++i) {
        large.array()->append(ZqVariant(i));
    }
    const std::string smallText = writeJSON(small);
    const std::string largeText = writeJSON(large);
    ASSERT_GT(largeText.size(), 4 * 4096u);  // far past the first block, so the save grows it

    struct Case {
        const char* name;
        const ZqVariant* before;  // saved into the buffer first, or null for a new buffer
        const ZqVariant* saved;
        const std::string* text;  // null: the save fails
    };
    ZqVariant pointer(kVarArray);
    int target = 0;
    pointer.array()->append(ZqVariant(static_cast<void*>(&target)));
    const Case cases[] = {
        {"new buffer", nullptr, &large, &largeText},
        {"shorter text over a longer one", &large, &small, &smallText},
        {"longer text over a shorter one", &small, &large, &largeText},
        {"the same text again", &large, &large, &largeText},
        {"failed save over a longer text", &large, &pointer, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZqBuffer output;
        if (c.before != nullptr) {
            ASSERT_TRUE(c.before->toJSON(output));
        }
        const uint64_t capacityBefore = output.capacity();
        EXPECT_EQ(c.saved->toJSON(output), c.text != nullptr);
        EXPECT_EQ(textOf(output), c.text != nullptr ? *c.text : std::string());
        EXPECT_GE(output.capacity(), capacityBefore);
        for (uint64_t i = output.length(); i < output.capacity(); ++i) {
            ASSERT_EQ(output.data()[i], 0u) << "byte " << i << " of " << output.capacity();
        }
    }
}

TEST(ZqVariantJSON, aLargeTextEndsInABlockNotFarAboveItsSize) {
    // Past 1 MiB the save grows its buffer by half at a time. A text a little over 2 MiB must
    // not sit in a doubled block of 4 MiB, whose unwritten tail would be zeroed for nothing.
    constexpr int32_t kCount = 220000;
    ZqVariant large(kVarArray);
    ASSERT_TRUE(large.array()->reserve(kCount));
    for (int32_t i = 0; i < kCount; ++i) {
        large.array()->append(ZqVariant(i * 7));
    }
    ZqBuffer output;
    ASSERT_TRUE(large.toJSON(output));
    ASSERT_GT(output.length(), uint64_t{2} << 20);
    EXPECT_LT(output.capacity(), output.length() + output.length() / 2);
    for (uint64_t i = output.length(); i < output.capacity(); ++i) {
        ASSERT_EQ(output.data()[i], 0u) << "byte " << i << " of " << output.capacity();
    }
    EXPECT_EQ(readJSON(textOf(output)).count(), static_cast<uint32_t>(kCount));
}

TEST(ZqVariantJSON, writesEscapesAndPlainRunsExactly) {
    const std::string longRun(40, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string written;  // between the quotes
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"plain", "Clean Twin", "Clean Twin"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"short escapes", "\n\t\r\b\f", "\\n\\t\\r\\b\\f"},
        {"other control characters", std::string("\x01\x1f", 2), "\\u0001\\u001F"},
        {"left as they are", "/\x7f\xC3\xA9", "/\x7f\xC3\xA9"},
        {"escapes at both ends of a long run", "\"" + longRun + "\n",
         "\\\"" + longRun + "\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZqVariant array(kVarArray);
        array.array()->append(ZqVariant(c.text.c_str()));
        EXPECT_EQ(writeJSON(array), "[\n  \"" + c.written + "\"\n]");
        if (c.text.empty()) {
            continue;
        }
        ZqVariant object(kVarDictionary);
        object[c.text.c_str()] = int32_t{1};
        EXPECT_EQ(writeJSON(object), "{\n  \"" + c.written + "\": 1\n}");
        EXPECT_EQ(readJSON(writeJSON(object)).get(c.text.c_str()).toInt32(), 1);
    }
}

TEST(ZqVariantJSON, failedReadsLeaveAnEmptyDictionaryAndAReason) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"syntax", "{\"a\": [1, 2,, 3]}"},
        {"unterminated", "{\"a\": 1"},
        {"trailing", "{} {}"},
        {"scalar top level", "42"},
        {"string top level", "\"text\""},
        {"invalid UTF-8", "[\"\xC3\"]"},
        {"too deep", nested(513)},
        {"too deep inside an object", "{\"a\":" + nested(512) + "}"},
        {"escaped NUL in a key", R"({"a\u0000b": 1, "a": 2})"},
        {"escaped NUL in a text", R"({"s": "left\u0000right"})"},
        {"escaped NUL deep inside", R"([1, {"k": ["x", "\u0000"]}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZqVariant target(kVarDictionary);
        target["kept"] = int32_t{1};
        ZqString error("stale");
        EXPECT_FALSE(ZqVariant::fromJSON(bufferOf(c.text), target, &error));
        EXPECT_EQ(target.type(), kVarDictionary);
        EXPECT_EQ(target.count(), 0u);
        EXPECT_GT(error.length(), 0u);
        EXPECT_NE(error, ZqString("stale"));
        ZqVariant other(int32_t{5});
        bool tooLarge = true;
        EXPECT_FALSE(ZqVariant::fromJSON(bufferOf(c.text), other, nullptr, &tooLarge));
        EXPECT_EQ(other.type(), kVarDictionary);
        EXPECT_FALSE(tooLarge) << "malformed, not too large";
    }
    ZqVariant target;
    ZqString error;
    EXPECT_FALSE(ZqVariant::fromJSON(ZqBuffer(), target, &error));
    EXPECT_GT(error.length(), 0u);
    EXPECT_EQ(readJSON(nested(512)).type(), kVarArray);
}

TEST(ZqVariantJSON, laterDuplicateMembersWinAndErrorIsCleared) {
    ZqVariant target;
    ZqString error("stale");
    ASSERT_TRUE(
        ZqVariant::fromJSON(bufferOf("{\"a\": 1, \"b\": [], \"a\": {\"x\": 2}}"), target, &error));
    EXPECT_EQ(error.length(), 0u);
    EXPECT_EQ(target.count(), 2u);
    EXPECT_EQ(target["a"]["x"].toInt32(), 2);
}

// Member names repeat from object to object and are made once per text: many objects over more
// distinct names than are shared, names of every length around the longest shared one, and
// names that differ only in their last byte must all come back as written, each key with its
// own text and character count, and a NUL in a name is refused also when it comes late.
TEST(ZqVariantJSON, repeatedMemberNamesReadBackExactly) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("n" + std::to_string(i));
    }
    for (size_t length = 60; length <= 70; ++length) {
        names.push_back(std::string(length - 1, 'x') + "\u00e9");  // é: two bytes, one char
        names.push_back(std::string(length, 'y'));
        names.push_back(std::string(length - 1, 'y') + "z");
    }
    std::string text = "[";
    for (int object = 0; object < 3; ++object) {
        text += object == 0 ? "{" : ", {";
        for (size_t i = 0; i < names.size(); ++i) {
            text += (i == 0 ? "\"" : ", \"") + names[i] + "\": " +
                    std::to_string(object * 1000 + static_cast<int>(i));
        }
        text += "}";
    }
    text += "]";
    ZqVariant value = readJSON(text);
    ASSERT_EQ(value.count(), 3u);
    for (unsigned object = 0; object < 3; ++object) {
        ZqVariant& members = value[object];
        ASSERT_EQ(members.count(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            std::string name = names[i];
            const size_t escape = name.find("\\u00e9");
            if (escape != std::string::npos) {
                name.replace(escape, 6, "\xC3\xA9");
            }
            EXPECT_EQ(members.get(name.c_str()).toInt32(), static_cast<int32_t>(object * 1000 + i))
                << name;
        }
        for (auto it = members.dictionary()->begin(); !it.atEnd(); ++it) {
            const ZqString& key = *it.key().string();
            const ZqString fresh(key.text());
            EXPECT_EQ(key.charCount(), fresh.charCount()) << key.text();
            EXPECT_EQ(key.capacity(), fresh.capacity()) << key.text();
        }
    }
    // The three keys of one name share its block, and the count holds exactly those three.
    const char* shared = nullptr;
    for (unsigned object = 0; object < 3; ++object) {
        const ZqString& key = *value[object].dictionary()->find(ZqVariant("n0")).key().string();
        EXPECT_EQ(key.referenceCount(), 3);
        EXPECT_TRUE(shared == nullptr || shared == key.text());
        shared = key.text();
    }

    ZqVariant target;
    ZqString error;
    EXPECT_FALSE(ZqVariant::fromJSON(
        bufferOf("[{\"a\": 1}, {\"a\": 2, \"a\\u0000\": 3}]"), target, &error));
    EXPECT_NE(std::string(error.text()).find("NUL"), std::string::npos) << error.text();
}

TEST(ZqVariantJSON, readsTextHeldInsideTheTarget) {
    ZqVariant holder(kVarDictionary);
    holder["raw"] = ZqVariant(bufferOf("{\"inner\": true}"));
    ASSERT_TRUE(ZqVariant::fromJSON(*holder["raw"].buffer(), holder));
    EXPECT_TRUE(holder["inner"].toBool());
    EXPECT_EQ(holder.count(), 1u);
}

// A real beyond the float range reads as the largest finite float of its sign, so one
// hand-edited value cannot keep the whole tree from being written again.
TEST(ZqVariantJSON, realsBeyondTheFloatRangeReadAsTheLargestFloat) {
    ZqVariant values = readJSON(R"({"x": 1e39, "y": -3.5e300, "tiny": 1e-50, "ok": 2.5})");
    EXPECT_EQ(values["x"].floatValue(), std::numeric_limits<float>::max());
    EXPECT_EQ(values["y"].floatValue(), -std::numeric_limits<float>::max());
    EXPECT_EQ(values["tiny"].floatValue(), 0.0f);
    EXPECT_EQ(values["ok"].floatValue(), 2.5f);
    const ZqVariant back = readJSON(writeJSON(values));
    EXPECT_EQ(back.get("x").floatValue(), std::numeric_limits<float>::max());
    EXPECT_EQ(back.get("y").floatValue(), -std::numeric_limits<float>::max());
}

// Text that is not UTF-8 (bytes from a device or an old file) is written with U+FFFD for each
// stray byte, in values and in keys, and is never left out.
TEST(ZqVariantJSON, writesStrayBytesAsReplacementCharacters) {
    ZqVariant preset(kVarDictionary);
    preset["name"] = "Caf\xE9";
    preset["cut"] = "\xC3";
    preset["ok"] = "\xC3\xA9t\xC3\xA9";
    preset["\xFF\xFEkey"] = int32_t{5};
    preset["list"] = ZqVariant(kVarArray);
    preset["list"].array()->append(
        ZqVariant("a\x80"
                  "b"));
    const ZqVariant back = readJSON(writeJSON(preset));
    EXPECT_EQ(back.count(), 5u);
    EXPECT_STREQ(back.get("name").string()->text(), "Caf\xEF\xBF\xBD");
    EXPECT_STREQ(back.get("cut").string()->text(), "\xEF\xBF\xBD");
    EXPECT_STREQ(back.get("ok").string()->text(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(back.get("\xEF\xBF\xBD\xEF\xBF\xBDkey").toInt32(), 5);
    ZqVariant list = back.get("list");
    EXPECT_STREQ(list[0].string()->text(),
                 "a\xEF\xBF\xBD"
                 "b");

    // Two keys that differ only in their stray bytes write one member: the later one wins.
    ZqVariant clashing(kVarDictionary);
    clashing["a\xFE"] = int32_t{1};
    clashing["a\xFF"] = int32_t{2};
    const std::string text = writeJSON(clashing);
    EXPECT_EQ(readJSON(text).count(), 1u) << text;
    EXPECT_EQ(readJSON(text)["a\xEF\xBF\xBD"].toInt32(), 2);
}

// Keys whose written names sort otherwise than the keys themselves (stray bytes written as
// U+FFFD, integers written in decimal) go out in the order of the written names, so that the text
// read back writes the same bytes again.
TEST(ZqVariantJSON, keysWrittenOtherwiseKeepTheirBytesAtTheSecondWriting) {
    ZqVariant strayBytes(kVarDictionary);
    strayBytes["\xED\xB3\x82"] = int32_t{2};
    strayBytes["\xED\xB1\xA7"
               "0"] = int32_t{9};
    ZqVariant strayAndValid(kVarDictionary);
    strayAndValid["b\xFF"] = int32_t{1};
    strayAndValid["b"] = int32_t{2};
    strayAndValid["a\xFE\xFE"] = int32_t{3};
    strayAndValid["\xC3\xA9"] = int32_t{4};
    strayAndValid["nested"] = ZqVariant(kVarDictionary);
    strayAndValid["nested"]["z\x80"] = int32_t{5};
    strayAndValid["nested"]["z"] = int32_t{6};
    ZqVariant::Dictionary integerMembers;
    integerMembers[ZqVariant(int32_t{9})] = "nine";
    integerMembers[ZqVariant(int32_t{10})] = "ten";
    integerMembers[ZqVariant(int32_t{100})] = "hundred";
    const ZqVariant integerKeys(integerMembers);
    const struct {
        const char* what;
        ZqVariant value;
    } cases[] = {
        {"the text of lone escaped surrogates", readJSON(R"({"\udcc2":2,"\udc670":9})")},
        {"stray bytes beside valid keys", strayAndValid},
        {"integer keys", integerKeys},
    };
    for (const auto& each : cases) {
        const std::string first = writeJSON(each.value);
        const std::string second = writeJSON(readJSON(first));
        EXPECT_EQ(second, first) << each.what;
        EXPECT_EQ(readJSON(first).count(), each.value.count()) << each.what;
    }
    EXPECT_EQ(writeJSON(strayBytes), writeJSON(readJSON(writeJSON(strayBytes))));
}

// Reading takes time in proportion to the text, and a small text cannot unfold into a huge
// tree. Read element by element into arrays that grow by 8, the long arrays below take minutes.
TEST(ZqVariantJSON, readsLongArraysInOnePassAndRefusesTextThatUnfoldsTooFar) {
    constexpr uint32_t kCount = 131072;
    auto repeated = [](const std::string& element, uint32_t count) {
        std::string text = "[" + element;
        for (uint32_t i = 1; i < count; ++i) {
            text += "," + element;
        }
        return text + "]";
    };
    ZqVariant values = readJSON(repeated("0", kCount));
    ASSERT_EQ(values.count(), kCount);
    EXPECT_EQ(values.array()->capacity(), kCount);
    EXPECT_EQ(values.array()->growBy(), 8u);
    EXPECT_EQ(values[kCount - 1].toInt32(), 0);

    // Small arrays get the capacity that appending one by one to a fresh array would give.
    ZqVariant small = readJSON("[[], [1, 2, 3, 4, 5, 6, 7, 8, 9], {\"a\": [1]}]");
    EXPECT_EQ(small.array()->capacity(), 8u);
    EXPECT_EQ(small[0].array()->capacity(), 8u);
    EXPECT_EQ(small[1].array()->capacity(), 16u);
    EXPECT_EQ(small[1][8].toInt32(), 9);
    EXPECT_EQ(small[2]["a"][0].toInt32(), 1);

    // Empty arrays take about 64 bytes of tree per byte of text: read or refused, never half.
    ZqVariant target;
    ZqString error;
    if (ZqVariant::fromJSON(bufferOf(repeated("[]", kCount)), target, &error)) {
        EXPECT_EQ(target.count(), kCount);
    } else {
        EXPECT_EQ(target.count(), 0u);
        EXPECT_GT(error.length(), 0u);
    }

    // Deeply nested empty arrays take 80 and more: refused once past a fixed allowance, with the
    // target left an empty dictionary.
    EXPECT_EQ(readJSON(repeated(nested(400), 2)).count(), 2u);
    error = "";
    target = ZqVariant(kVarArray);
    bool tooLarge = false;
    EXPECT_FALSE(ZqVariant::fromJSON(bufferOf(repeated(nested(400), 200)), target, &error, &tooLarge));
    EXPECT_EQ(target.type(), kVarDictionary);
    EXPECT_EQ(target.count(), 0u);
    EXPECT_NE(std::string(error.text()).find("more values"), std::string::npos) << error.text();
    EXPECT_TRUE(tooLarge) << "well-formed, refused for its size";
}

// Whole files are bounded by kLargestJSONText: a text of that size whose bulk is one long text (a
// preset file with a long text in its meta record) reads whole; the memory bound refuses only
// texts that unfold into many small values. A suite of its own, so that its seconds under the
// sanitizers run beside the other suites.
TEST(ZqVariantJSONLargestText, aTextOfTheLargestSizeMadeOfLongTextsReadsWhole) {
    const std::string opening = R"({"schema": "ZqPreset", "data": {"device": 2359298}, "meta": {"notes": ")";
    const std::string closing = "\"}}";
    std::string text(ZqVariant::kLargestJSONText, 'x');
    text.replace(0, opening.size(), opening);
    text.replace(text.size() - closing.size(), closing.size(), closing);
    // Letters of two bytes (é) all along, as a user's notes would hold.
    for (size_t at = opening.size(); at + 2 < text.size() - closing.size(); at += 64) text.replace(at, 2, "\xC3\xA9");
    ZqBuffer buffer;
    ASSERT_TRUE(buffer.append(text.data(), text.size()));
    text = std::string();
    ZqVariant read;
    ZqString error;
    bool tooLarge = true;
    ASSERT_TRUE(ZqVariant::fromJSON(buffer, read, &error, &tooLarge)) << error.text();
    EXPECT_FALSE(tooLarge);
    EXPECT_EQ(read["meta"]["notes"].string()->length(),
              ZqVariant::kLargestJSONText - opening.size() - closing.size());
    EXPECT_EQ(read["data"]["device"].toInt32(), 2359298);
}

// Bytes in strings are checked as UTF-8 whether they stand in a value or a key, alone or next to
// escapes; a sequence cut short by the closing quote or by a backslash fails. Escapes are not
// held to that check: a lone low surrogate written as an escape reads as its three bytes.
TEST(ZqVariantJSON, checksTheBytesOfEveryStringButNotWhatEscapesMake) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // null: the text reads
    };
    const Case cases[] = {
        {"two-byte sequence cut by the quote", "[\"\xC3\"]",
         "Invalid encoding in string. (at byte 2)"},
        {"cut by a backslash", "[\"ok\", \"ab\xC3\\n\"]",
         "Invalid encoding in string. (at byte 10)"},
        {"Latin-1 byte in a key", "{\"k\xE9y\": 1}", "Invalid encoding in string. (at byte 3)"},
        {"four-byte sequence cut short", "[\"\xF0\x9F\x8E\"]",
         "Invalid encoding in string. (at byte 2)"},
        {"overlong form", "[\"a\xC0\xAF\"]", "Invalid encoding in string. (at byte 3)"},
        {"raw surrogate", "[\"\xED\xA0\x80\"]", "Invalid encoding in string. (at byte 2)"},
        {"above U+10FFFF", "[\"\xF4\x90\x80\x80\"]", "Invalid encoding in string. (at byte 2)"},
        {"stray byte after a long ASCII run", "[\"" + std::string(40, 'a') + "\x80\"]",
         "Invalid encoding in string. (at byte 42)"},
        {"well-formed sequences and escapes",
         "{\"\xC3\xA9t\xC3\xA9\": [\"\\u00e9\xC3\xA9\", "
         "\"\xF0\x9F\x8E\xB8\", \"\xE2\x82\xAC\"]}",
         nullptr},
        {"lone low surrogate escape", "[\"\\udc00\"]", nullptr},
        {"nesting deeper than a recursive descent would go", nested(200), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZqVariant target;
        ZqString error("stale");
        EXPECT_EQ(ZqVariant::fromJSON(bufferOf(c.text), target, &error), c.error == nullptr);
        EXPECT_STREQ(error.text(), c.error != nullptr ? c.error : "");
    }
    const ZqVariant read = readJSON("{\"\xC3\xA9t\xC3\xA9\": [\"\\u00e9\xC3\xA9\", \"\\udc00\"]}");
    const ZqVariant& list = read.get("\xC3\xA9t\xC3\xA9");
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(const_cast<ZqVariant&>(list)[0].string()->text(), "\xC3\xA9\xC3\xA9");
    EXPECT_STREQ(const_cast<ZqVariant&>(list)[1].string()->text(), "\xED\xB0\x80");
}
