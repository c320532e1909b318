/*
 * Exercises the reading and writing of property lists through the public calls, and uses libplist
 * directly only to turn XML into binary. Helpers build the inputs: one wraps a body in the XML
 * envelope, one asks libplist for the binary form, and one writes binary lists of arrays byte by
 * byte, for graphs with sharing or cycles that XML cannot express. The tests compare results with
 * values built by hand, then probe the size and depth limits and the status given for refused
 * input. They share only constants and helpers, and each makes the folder and values it needs, so
 * their order does not matter.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "PlatformValue.h"
#include "PropertyList.h"
#include "TempFolder.h"

namespace {

using Kind = PlatformValue::Kind;
using PropertyList::Status;

// Leaves the plist element open: whoever uses it alone must add the closing tag, as the test of a
// million levels does. Being a plain array of characters, it is ready before kDocument is built
// from it during start-up.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The body is a std::string so that a NUL byte inside it survives the concatenation; a C string
// would end there, and the NUL cases below would test a shorter text.
std::string plistText(const std::string& body) {
    return std::string(kHeader) + body + "\n</plist>\n";
}

// One nested document: a category with an asset and its parameters, every kind the catalogue
// tells apart (an integral real among them).
const std::string kDocument = plistText(R"(<dict>
  <key>categoryID</key><string>amps</string>
  <key>indexInParentArray</key><integer>2</integer>
  <key>assets</key>
  <array>
    <dict>
      <key>engineID</key><string>ZqAmpCrunchBox</string>
      <key>assetParameters</key>
      <array>
        <dict>
          <key>isIntParam</key><true/>
          <key>canBeExternallyBound</key><false/>
          <key>controlValueMax</key><real>10</real>
          <key>minEngineValue</key><real>-0.5</real>
          <key>stepCount</key><integer>-1</integer>
          <key>displayName</key><string>Gain é</string>
        </dict>
      </array>
    </dict>
  </array>
</dict>)");

// Built without the parser, so that a mistake shared by the XML and the binary reading still shows
// up. It mirrors kDocument member by member; a change to one needs the same change in the other.
PlatformValue expectedDocument() {
    using V = PlatformValue;
    return V::dictionary(
        {{"categoryID", V::string("amps")},
         {"indexInParentArray", V::integer(2)},
         {"assets",
          V::array({V::dictionary(
              {{"engineID", V::string("ZqAmpCrunchBox")},
               {"assetParameters",
                V::array({V::dictionary({{"isIntParam", V::boolean(true)},
                                         {"canBeExternallyBound", V::boolean(false)},
                                         {"controlValueMax", V::real(10.0)},
                                         {"minEngineValue", V::real(-0.5)},
                                         {"stepCount", V::integer(-1)},
                                         {"displayName", V::string("Gain é")}})})}})})}});
}

// The binary form of an XML text, written by libplist itself.
std::string binaryOf(const std::string& xml) {
    // This parse does not pass through the nesting and NUL scans of PropertyList::read, so callers
    // hand in only well-formed text of modest depth.
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // Copied by length, since a binary list is full of zero bytes, and before the buffer is
    // released on the next line. The buffer and the node tree are separate allocations, each with
    // its own libplist release call.
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

TEST(PropertyList, xmlAndBinaryFilesOfOneDocumentReadToEqualValues) {
    zqtest::TempFolder folder;
    const std::string binary = binaryOf(kDocument);
    ASSERT_FALSE(binary.empty());
    // Confirms that the second file really is binary; otherwise both reads could take the XML path
    // and the comparison would prove nothing about the other one.
    ASSERT_EQ(binary.substr(0, 6), "bplist");
    PlatformValue fromXml;
    PlatformValue fromBinary;
    ASSERT_EQ(PropertyList::readFile(folder.write("AssetDefs.plist", kDocument), fromXml),
              Status::Ok);
    ASSERT_EQ(PropertyList::readFile(folder.write("binary.plist", binary), fromBinary), Status::Ok);
    EXPECT_TRUE(fromXml == expectedDocument());
    EXPECT_TRUE(fromBinary == expectedDocument());
    // The integral real stays a real.
    const PlatformValue& param =
        (*(*fromBinary.get("assets")->arrayValue())[0].get("assetParameters")->arrayValue())[0];
    // Checked by kind as well, so that the result does not rest on how equality treats a real 10
    // and an integer 10.
    EXPECT_EQ(param.get("controlValueMax")->kind(), Kind::Real);
}

TEST(PropertyList, writeThenReadKeepsEveryKind) {
    using V = PlatformValue;
    // Each member strains something in the XML: 1 and 1.0 must stay different kinds, a third has
    // no finite decimal form and so needs enough digits to come back exactly, the text needs its
    // markup characters escaped, and the empty string, array and dictionary must not vanish.
    const V value = V::dictionary({{"one", V::integer(1)},
                                   {"oneReal", V::real(1.0)},
                                   {"third", V::real(1.0 / 3.0)},
                                   {"yes", V::boolean(true)},
                                   {"no", V::boolean(false)},
                                   {"text", V::string("a <b> & \"c\" é")},
                                   {"empty", V::string("")},
                                   {"list", V::array({V::integer(-1), V::array(), V::dictionary()})},
                                   {"nested", expectedDocument()}});
    std::string xml;
    ASSERT_EQ(PropertyList::writeXML(value, xml), Status::Ok);
    PlatformValue back;
    ASSERT_EQ(PropertyList::read(xml, back), Status::Ok);
    EXPECT_TRUE(back == value) << xml;
    EXPECT_EQ(back.get("one")->kind(), Kind::Integer);
    EXPECT_EQ(back.get("oneReal")->kind(), Kind::Real);

    std::string out;
    // One value that cannot be carried refuses the whole tree: toNode returns null for the child,
    // and the container around it gives up in turn instead of leaving the member out.
    EXPECT_EQ(PropertyList::writeXML(V::array({V()}), out), Status::NotRepresentable);
    EXPECT_EQ(PropertyList::writeXML(V::dictionary({{"d", V::unsupported()}}), out),
              Status::NotRepresentable);
}

TEST(PropertyList, integersKeepTheirSignUpToThe64BitLimits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* text;
        int64_t value;
    };
    // The two limits are the cases where the sign is most easily lost. The node holds 64 unsigned
    // bits, so -1 is kept as 2^64 - 1 and the minimum as 2^63, and the cast to int64_t in toValue
    // turns them back.
    const Case cases[] = {{"-1", -1}, {"0", 0}, {"9223372036854775807", kMax},
                          {"-9223372036854775808", kMin}, {"-42", -42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PlatformValue read;
        ASSERT_EQ(PropertyList::read(plistText(std::string("<integer>") + c.text + "</integer>"),
                                     read),
                  Status::Ok);
        EXPECT_EQ(read.kind(), Kind::Integer);
        EXPECT_EQ(read.integerValue(), c.value);
        // Written and read again, in XML and in the binary form.
        std::string xml;
        ASSERT_EQ(PropertyList::writeXML(PlatformValue::integer(c.value), xml), Status::Ok);
        PlatformValue again;
        ASSERT_EQ(PropertyList::read(xml, again), Status::Ok);
        EXPECT_EQ(again.integerValue(), c.value);
        ASSERT_EQ(PropertyList::read(binaryOf(xml), again), Status::Ok);
        EXPECT_EQ(again.integerValue(), c.value);
    }
}

// Binary lists written by another tool: {"Eula": "\u00e9\u0000"}, {"\u00e9\u0000": true} and
// {"a": "x\0y"}.
const std::string kNulInBinaryString(
    "bplist00\xd1\x01\x02\x54\x45\x75\x6c\x61\x62\x00\xe9\x00\x00\x08\x0b\x10\x00\x00\x00"
    "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x15",
    56);
// The length is passed explicitly because the bytes contain zeros; built from the bare literal,
// the string would stop at the first of them.
const std::string kNulInBinaryKey(
    "bplist00\xd1\x01\x02\x62\x00\xe9\x00\x00\x09\x08\x0b\x10\x00\x00\x00\x00\x00\x00\x01\x01"
    "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x11",
    52);

const std::string kNulInBinaryAsciiString(
    "bplist00\xd1\x01\x02\x51\x61\x53\x78\x00\x79\x08\x0b\x0d\x00\x00\x00\x00\x00\x00\x01\x01"
    "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x11",
    52);

TEST(PropertyList, badInputFailsCleanly) {
    zqtest::TempFolder folder;
    struct Case {
        const char* what;
        // A std::string and not a C string, because several of the cases hold NUL bytes that must
        // reach the file.
        std::string bytes;
        Status status;
    };
    // The refusals come from different places. The empty input is turned away by its length and
    // the NUL cases by holdsNulCharacter, while the bare binary header, 8 bytes where the scans
    // need at least 40, passes both scans and is refused by libplist.
    const Case cases[] = {
        {"malformed XML", plistText("<dict><key>a</key><integer>1</integer>"), Status::Malformed},
        {"an empty file", "", Status::Malformed},
        {"not a property list", "just some text\n", Status::Malformed},
        {"a JSON text", "{\"a\": 1}", Status::Malformed},
        {"a binary header and nothing else", "bplist00", Status::Malformed},
        // U+0000 in a string or a key, which the parser would hand out only to abort on it.
        {"a NUL byte in an XML string",
         plistText(std::string("<dict><key>a</key><string>x\0y</string></dict>", 45)),
         Status::Malformed},
        {"a NUL byte in an XML key",
         plistText(std::string("<dict><key>a\0</key><true/></dict>", 33)), Status::Malformed},
        {"U+0000 in a binary UTF-16 string", kNulInBinaryString, Status::Malformed},
        {"U+0000 in a binary UTF-16 key", kNulInBinaryKey, Status::Malformed},
        {"a NUL byte in a binary ASCII string", kNulInBinaryAsciiString, Status::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out as a non-null value, so the check for null below shows that a failed read
        // clears what the caller held before.
        PlatformValue value = PlatformValue::integer(7);
        EXPECT_EQ(PropertyList::readFile(folder.write("bad.plist", c.bytes), value), c.status);
        EXPECT_TRUE(value.isNull());
    }
    PlatformValue value;
    EXPECT_EQ(PropertyList::readFile(folder.file("missing.plist"), value), Status::Unreadable);
    // The folder itself exists but is not a regular file, so it gives the same status as a missing
    // one. An empty file, by contrast, can be read and is Malformed.
    EXPECT_EQ(PropertyList::readFile(folder.path().string(), value), Status::Unreadable);
}

TEST(PropertyList, sizeIsCappedBeforeReadingAndDepthWhileConverting) {
    zqtest::TempFolder folder;
    // A valid list padded with white space to one byte past 16 MiB: refused unread.
    const std::string small = plistText("<integer>1</integer>");
    std::string large = small;
    large.resize(PropertyList::kMaxInputBytes + 1, ' ');
    PlatformValue value;
    EXPECT_EQ(PropertyList::readFile(folder.write("large.plist", large), value),
              Status::Unreadable);
    EXPECT_EQ(PropertyList::read(large, value), Status::Unreadable);
    // Exactly 16 MiB is still accepted, as the limit is inclusive; the white space after the
    // closing tag does no harm to the parse.
    large.resize(PropertyList::kMaxInputBytes);
    EXPECT_EQ(PropertyList::readFile(folder.write("large.plist", large), value), Status::Ok);

    // Alternates arrays and dictionaries so that both count towards the depth: two levels give an
    // array holding a dictionary holding the integer. The closing loop runs backwards to pair each
    // tag with its opening one, and the integer itself adds no level.
    auto nested = [](int depth) {
        std::string body;
        for (int i = 0; i < depth; ++i) {
            body += i % 2 == 0 ? "<array>" : "<dict><key>k</key>";
        }
        body += "<integer>5</integer>";
        for (int i = depth - 1; i >= 0; --i) {
            body += i % 2 == 0 ? "</array>" : "</dict>";
        }
        return plistText(body);
    };
    EXPECT_EQ(PropertyList::read(nested(64), value), Status::Ok);
    EXPECT_EQ(PropertyList::read(nested(65), value), Status::Malformed);
    EXPECT_EQ(PropertyList::read(binaryOf(nested(65)), value), Status::Malformed);
    EXPECT_TRUE(value.isNull());
    // Writing is held to the same depth.
    PlatformValue deep = PlatformValue::integer(1);
    // Wraps the integer in 65 arrays. toNode meets the outermost at depth 0 and the innermost at
    // depth 64, which equals kMaxDepth and is refused.
    for (int i = 0; i < 65; ++i) {
        deep = PlatformValue::array({deep});
    }
    std::string xml;
    EXPECT_EQ(PropertyList::writeXML(deep, xml), Status::NotRepresentable);
}

// A binary list of arrays written by hand: object i is an array of the objects listed for it,
// object 0 the top; references and offsets are four bytes wide.
std::string binaryOfArrays(const std::vector<std::vector<uint32_t>>& objects) {
    // Writes the lowest width bytes of the value, highest byte first, as the format requires: 300
    // in four bytes becomes 00 00 01 2C.
    auto put = [](std::string& out, uint64_t value, int width) {
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>(value >> shift));
        }
    };
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& refs : objects) {
        offsets.push_back(out.size());
        // The low four bits of the marker hold the count up to 14. The value 15 means that an
        // integer object follows with the real count, and its marker 0x12 announces 2^2 = 4 bytes.
        if (refs.size() < 15) {
            out.push_back(static_cast<char>(0xA0 | refs.size()));
        } else {
            out.push_back(static_cast<char>(0xAF));
            out.push_back(static_cast<char>(0x12));
            put(out, refs.size(), 4);
        }
        for (uint32_t ref : refs) {
            put(out, ref, 4);
        }
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) {
        put(out, offset, 4);
    }
    // The trailer is 32 bytes: six the scans do not read, the widths of offsets and references,
    // then the object count, the top object and the start of the offset table. For {{1}, {0}} the
    // objects start at 8 and 13, the table at 18 and the trailer at 26.
    out.append(6, '\0');
    out.push_back(4);
    out.push_back(4);
    put(out, objects.size(), 8);
    put(out, 0, 8);
    put(out, table, 8);
    return out;
}

TEST(PropertyList, nestingAndSharingThatWouldOverwhelmTheParserAreRefusedBeforeIt) {
    PlatformValue value;
    // A million nested arrays, in XML and in the binary form: far too deep to parse at all.
    constexpr uint32_t kLevels = 1000000;
    // Each level takes 15 bytes of XML, about 15 million in all, and the binary chain takes 9
    // bytes a level. Both stay under 16 MiB, so it is the nesting scan that refuses them; the size
    // limit would give Unreadable.
    std::string xml = kHeader;
    xml.reserve(xml.size() + 16 * kLevels);
    for (uint32_t i = 0; i < kLevels; ++i) {
        xml += "<array>";
    }
    for (uint32_t i = 0; i < kLevels; ++i) {
        xml += "</array>";
    }
    xml += "</plist>";
    EXPECT_EQ(PropertyList::read(xml, value), Status::Malformed);
    std::vector<std::vector<uint32_t>> chain(kLevels);
    for (uint32_t i = 0; i + 1 < kLevels; ++i) {
        chain[i] = {i + 1};
    }
    EXPECT_EQ(PropertyList::read(binaryOfArrays(chain), value), Status::Malformed);

    // 41 objects, each holding the next one twice: 2^41 nodes once expanded.
    std::vector<std::vector<uint32_t>> doubling(41);
    // The last object stays empty and counts as one node, the one before it as 3, the next as 7.
    // Only 41 levels deep, the list passes the depth cap and is refused on its node count, once
    // the total exceeds 2^24.
    for (uint32_t i = 0; i + 1 < doubling.size(); ++i) {
        doubling[i] = {i + 1, i + 1};
    }
    EXPECT_EQ(PropertyList::read(binaryOfArrays(doubling), value), Status::Malformed);

    // A chain of 60 reached first at depth 2, then again through ten more arrays: 71 deep.
    std::vector<std::vector<uint32_t>> shared(72);
    // The walk finishes objects 1 to 60 first and records a height of 60 for object 1. It then
    // comes down through 61 to 71 with 12 containers open and meets object 1 again; 12 + 60 = 72
    // is over 64, though the chain is not walked a second time.
    shared[0] = {1, 61};
    for (uint32_t i = 1; i < 60; ++i) {
        shared[i] = {i + 1};
    }
    for (uint32_t i = 61; i < 71; ++i) {
        shared[i] = {i + 1};
    }
    shared[71] = {1};
    EXPECT_EQ(PropertyList::read(binaryOfArrays(shared), value), Status::Malformed);
    // Shared, but within the cap: read, each reference its own copy.
    shared[0] = {1, 1};
    // Drops the second route, leaving the top array over a chain of 60: 61 levels and 1 + 60 + 60
    // = 121 nodes.
    shared.resize(61);
    ASSERT_EQ(PropertyList::read(binaryOfArrays(shared), value), Status::Ok);
    EXPECT_EQ(value.arrayValue()->size(), 2u);
    EXPECT_TRUE((*value.arrayValue())[0] == (*value.arrayValue())[1]);
    // A cycle.
    EXPECT_EQ(PropertyList::read(binaryOfArrays({{1}, {0}}), value), Status::Malformed);
}

TEST(PropertyList, datesAndDataAreTheWrongTypeForEveryTypedRead) {
    // Reading succeeds even though neither member can be used: toValue marks such nodes as
    // unsupported instead of failing, so one date does not cost the caller the rest of the list.
    PlatformValue value;
    ASSERT_EQ(PropertyList::read(plistText("<dict><key>when</key><date>2026-12-14T10:00:00Z</date>"
                                           "<key>bytes</key><data>AAEC</data></dict>"),
                                 value),
              Status::Ok);
    for (const char* key : {"when", "bytes"}) {
        SCOPED_TRACE(key);
        const PlatformValue* member = value.get(key);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->kind(), Kind::Unsupported);
        // Typed reads of the wrong kind give zero, false, an empty optional or a null pointer, so
        // a caller that must tell a stored 0 from a date has to look at the kind.
        EXPECT_EQ(member->integerValue(), 0);
        EXPECT_FALSE(member->boolValue());
        EXPECT_EQ(member->doubleValue(), 0.0);
        EXPECT_FALSE(member->stringValue().has_value());
        EXPECT_EQ(member->arrayValue(), nullptr);
        EXPECT_EQ(member->dictionaryValue(), nullptr);
    }
}

}  // namespace
