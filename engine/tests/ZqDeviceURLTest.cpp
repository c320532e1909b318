/*
 * Checks how device and file URLs are parsed into a dictionary of typed fields, and how file URLs
 * are built from paths. The device cases sit in a table whose rows carry a URL and its expected
 * fields; the parsed dictionary and the row are both turned into the same text form, and the two
 * strings are compared. Failing cases also run on a dictionary that already holds entries, because
 * a failure has to leave it empty. File URLs are checked by a round trip, at the length limit and
 * with different hosts.
 */
#include "ZqDeviceURL.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TempFolder.h"

namespace {

// Stands for a key that is present but carries no number, unlike nullopt in a row, which means the
// key must be missing. A segment of -1 gives the same value.
constexpr uint32_t kNone = kZqURLNoNumber;

// One row: the URL text and, when it parses, the fields of a "zqdevice" result. Folder and
// index are absent for "globals" and "umds".
struct DeviceRow {
    const char* url;
    bool parses;
    uint32_t device = 0;
    const char* udid = "";
    const char* object = "";
    std::optional<uint32_t> folder = std::nullopt;
    std::optional<uint32_t> index = std::nullopt;
};

// The remaining members keep their defaults and are not compared, since a failing row is checked
// against an empty text.
DeviceRow fails(const char* url) {
    return {url, false};
}

DeviceRow device(const char* url, uint32_t id, const char* udid, const char* object,
                 std::optional<uint32_t> folder, std::optional<uint32_t> index) {
    return {url, true, id, udid, object, folder, index};
}

// The result as text, key by key in the dictionary's order, each value with its variant tag,
// so that a wrong type shows as plainly as a wrong value.
std::string render(const ZqURLFields& fields) {
    // Each entry ends with a space, the last one too, so expected texts need that trailing space
    // as well.
    std::string text;
    for (auto entry = fields.begin(); !entry.atEnd(); ++entry) {
        const ZqVariant& value = entry.value();
        text += std::string(entry.key().text()) + "=";
        if (value.type() == kVarUInt32) {
            text += "u" + std::to_string(value.toUInt32());
        } else if (value.type() == kVarString) {
            text += "'" + std::string(value.string()->text()) + "'";
        } else {
            // Expected texts hold only the "u" and quoted forms, so a value of another type cannot
            // match by accident.
            text += "tag" + std::to_string(value.type());
        }
        text += " ";
    }
    return text;
}

// For /preset/0/3 on device 0x240002 this gives "device=u2359298 folder=u0 index=u3
// object='preset' type=u2 udid='' ". A new key must be inserted at its place in the order, or
// every parsing row fails.
std::string expected(const DeviceRow& row) {
    // In the dictionary's key order.
    std::string text = "device=u" + std::to_string(row.device) + " ";
    // An absent folder leaves out the whole key, so a parser that stored one for "globals" would
    // fail the comparison. kNone is still written, as a number.
    if (row.folder) {
        text += "folder=u" + std::to_string(*row.folder) + " ";
    }
    if (row.index) {
        text += "index=u" + std::to_string(*row.index) + " ";
    }
    text += "object='" + std::string(row.object) + "' type=u2 udid='" + row.udid + "' ";
    return text;
}

constexpr uint32_t kD = 0x240002;

// Preset objects take a folder and then an index, while ir, partition and favorite take one
// number, kept as the index with kNone as folder. A missing segment gives kNone but an empty one
// gives 0: /preset yields kNone twice, /preset//3 yields 0 and 3. Base 0 reads 010 as octal 8 and
// 0x10 as 16, and 08 fails because 8 is no octal digit. Decoding precedes the split, so %2F
// separates segments like a plain slash, and a decoded zero byte ends the text: 5%00/junk yields
// 5.
const DeviceRow kDeviceRows[] = {
    // The forms the system builds.
    device("zqdevice://0x00240002:/preset/0/3", kD, "", "preset", 0, 3),
    device("zqdevice://0x00240002:/preset//3", kD, "", "preset", 0, 3),
    device("zqdevice://0x00240002:/preset/0", kD, "", "preset", 0, kNone),
    device("zqdevice://0x00240002:/presetBinary/0/4", kD, "", "presetBinary", 0, 4),
    device("zqdevice://0x00240002:/ir/7", kD, "", "ir", kNone, 7),
    // Missing and extra segments.
    device("zqdevice://0x00240002:/preset", kD, "", "preset", kNone, kNone),
    device("zqdevice://0x00240002:/ir", kD, "", "ir", kNone, kNone),
    device("zqdevice://0x00240002:/preset/0/3/", kD, "", "preset", 0, 3),
    device("zqdevice://0x00240002:/preset/0/3/x/y", kD, "", "preset", 0, 3),
    device("zqdevice://0x00240002:/partition/2/junk", kD, "", "partition", kNone, 2),
    device("zqdevice://0x00240002:/favorite/", kD, "", "favorite", kNone, 0),
    device("zqdevice://0x00240002:/globals", kD, "", "globals", std::nullopt, std::nullopt),
    device("zqdevice://0x00240002:/umds", kD, "", "umds", std::nullopt, std::nullopt),
    fails("zqdevice://0x00240002:/globals/"),
    fails("zqdevice://0x00240002:/umds/1"),
    // Authority: device and udid.
    device("zqdevice://0x240002/preset/0/3", kD, "", "preset", 0, 3),
    device("zqdevice://0x240002:key1/preset/0/3", kD, "key1", "preset", 0, 3),
    device("zqdevice://0x240002:a:b/ir/1", kD, "a:b", "ir", kNone, 1),
    device("zqdevice://:key1/ir/2", 0, "key1", "ir", kNone, 2),
    device("zqdevice:///ir/2", 0, "", "ir", kNone, 2),
    fails("zqdevice://D:/preset/0/3"),
    fails("zqdevice://0x240002z:/preset/0/3"),
    // Without "//" there is no authority.
    device("zqdevice:preset/0/3", 0, "", "preset", 0, 3),
    fails("zqdevice:/preset/0/3"),
    // Numbers: base 0, whole segment, low 32 bits.
    device("zqdevice://0x00240002:/preset/0/010", kD, "", "preset", 0, 8),
    device("zqdevice://0x00240002:/preset/0/0x10", kD, "", "preset", 0, 16),
    device("zqdevice://0x00240002:/preset/-1/-1", kD, "", "preset", kNone, kNone),
    device("zqdevice://0x00240002:/preset/%20+2/3", kD, "", "preset", 2, 3),
    device("zqdevice://-1:/ir/0X1f", 0xFFFFFFFF, "", "ir", kNone, 31),
    fails("zqdevice://0x00240002:/preset/0/3a"),
    fails("zqdevice://0x00240002:/preset/0x/1"),
    fails("zqdevice://0x00240002:/preset/0/08"),
    fails("zqdevice://0x00240002:/preset/0/3%20"),
    fails("zqdevice://0x00240002:/ir/%20"),
    // Percent-decoding comes before the split.
    device("zqdevice://0x00240002:/pre%73et/0/1", kD, "", "preset", 0, 1),
    device("zqdevice://0x00240002:/preset%2F0%2F1", kD, "", "preset", 0, 1),
    device("zqdevice://0x00240002:/preset%2f0%2f1", kD, "", "preset", 0, 1),
    fails("zqdevice://0x00240002:/preset/0/1%"),
    fails("zqdevice://0x00240002:/preset/%/1"),
    fails("zqdevice://0x00240002:/preset/0/1%4"),
    fails("zqdevice://0x00240002:/preset/0/%zz"),
    device("zqdevice://0x00240002:/ir/5%00/junk", kD, "", "ir", kNone, 5),
    fails("zqdevice://0x00240002:/glob%00als"),
    // Case, schemes and empty texts.
    fails("ZQDEVICE://0x00240002:/preset/0/3"),
    fails("zqDevice://0x00240002:/preset/0/3"),
    fails("zqdevice://0x00240002:/Preset/0/3"),
    fails("zqdevice://0x00240002:/IR/1"),
    fails("http://0x00240002:/preset/0/3"),
    fails("zqdevices://0x00240002:/preset/0/3"),
    fails("zqdevice://0x00240002:"),
    fails("zqdevice://0x00240002"),
    fails("zqdevice:"),
    fails("zqdevice//0x00240002:/preset/0/3"),
    fails(""),
    fails(":"),
    // Bytes that are not UTF-8 are walked one by one and never read past the end.
    fails("zq\xFF" "device://0x00240002:/ir/1"),
    device("zqdevice://0x00240002:\xFF/ir/1", kD, "\xFF", "ir", kNone, 1),
    device("zqdevice://0x00240002:\xE2/ir/1", kD, "\xE2", "ir", kNone, 1),
    device("zqdevice://0x00240002:\xE2\x82:/ir/1", kD, "\xE2\x82:", "ir", kNone, 1),
    fails("zqdevice://0x00240002:/ir/1\xE2\x82"),
    fails("zqdevice://0x00240002:/globals\xE2\x82"),
    fails("zqdevice\xE2\x82"),
    fails("\xE2\x82"),
};

// Printable form of a URL with its bytes that are not plain ASCII in hexadecimal.
std::string shown(const char* url) {
    std::string text;
    for (const char* byte = url; *byte != '\0'; ++byte) {
        // Plain char may be signed, and a byte such as 0xFF would then be negative, which would
        // spoil both the range test and the index into the digits.
        const auto value = static_cast<unsigned char>(*byte);
        if (value < 0x20 || value >= 0x7F) {
            static const char kHex[] = "0123456789ABCDEF";
            // The high half gives the first digit: 0xE2 splits into 14 and 2 and is shown as \xE2.
            text += std::string("\\x") + kHex[value >> 4] + kHex[value & 0xF];
        } else {
            text += *byte;
        }
    }
    return text;
}

TEST(DeviceURL, everyRowParsesToItsFieldsOrFailsWithAnEmptyResult) {
    for (const DeviceRow& row : kDeviceRows) {
        SCOPED_TRACE(shown(row.url));
        ZqURLFields fields;
        EXPECT_EQ(ParseObjectURL(row.url, fields), row.parses);
        // Checked for failing rows too, so a parser that returns false but leaves fields behind is
        // noticed.
        EXPECT_EQ(render(fields), row.parses ? expected(row) : "");
    }
}

TEST(DeviceURL, aFailureEmptiesAResultThatHeldEntries) {
    for (const DeviceRow& row : kDeviceRows) {
        if (row.parses) {
            continue;
        }
        SCOPED_TRACE(shown(row.url));
        ZqURLFields fields;
        // One key that the parser writes itself and one that it does not: both must be gone after
        // a failure, so overwriting known keys is not enough.
        fields[ZqString("type")] = ZqVariant(kZqURLTypeDevice);
        fields[ZqString("stale")] = ZqVariant("left from before");
        EXPECT_FALSE(ParseObjectURL(row.url, fields));
        EXPECT_TRUE(fields.isEmpty());
    }
}

TEST(DeviceURL, parseDeviceURLTakesTheSplitPieces) {
    ZqURLFields fields;
    // Success has to drop old entries as well; a surviving "stale" would appear in the rendered
    // text below.
    fields[ZqString("stale")] = ZqVariant(1);
    // The pieces come without the scheme and the slashes around the authority. The colon parts the
    // device number from the udid.
    ASSERT_TRUE(ParseDeviceURL("0x00240002:key", "preset/0/2", fields));
    EXPECT_EQ(render(fields), "device=u2359298 folder=u0 index=u2 object='preset' type=u2 "
                              "udid='key' ");
    // The dictionary still holds the fields of the successful parse here, so finding it empty
    // afterwards proves that the failure cleared it.
    EXPECT_FALSE(ParseDeviceURL("0x00240002", "", fields)) << "one empty segment";
    EXPECT_TRUE(fields.isEmpty());
}

// --- File URLs through the core ------------------------------------------------------------

TEST(FileURL, pathsRoundTripThroughMakeFileURLAndParseObjectURL) {
    const zqtest::TempFolder folder;
    // Space, percent, hash, question mark and bytes beyond ASCII would be changed or misread in a
    // URL if left unescaped; the last name needs no escaping.
    for (const char* name : {"with space.qpreset", "100%.qpreset", "take#2.qpreset",
                             "why?.qpreset", "Gr\xC3\xBC" "n.qpreset", "plain"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.file(name);
        ZqString url;
        ASSERT_TRUE(MakeFileURL(path.c_str(), url));
        // With start position 0, rfind can match only at the very beginning, which makes this a
        // prefix test.
        EXPECT_EQ(std::string(url.text()).rfind("file://", 0), 0u) << url.text();

        ZqURLFields fields;
        ASSERT_TRUE(ParseObjectURL(url, fields)) << url.text();
        // Comparing with the original path shows that whatever the builder escaped was decoded
        // again, byte for byte.
        EXPECT_EQ(render(fields), "path='" + path + "' type=u1 ");
    }
}

TEST(FileURL, aPathOfTooManyBytesFails) {
    const std::string longest = "/" + std::string(1022, 'a');  // 1023 bytes still fit
    const std::string tooLong = "/" + std::string(1023, 'a');  // 1024 bytes do not
    ZqURLFields fields;
    EXPECT_TRUE(ParseObjectURL(("file://" + longest).c_str(), fields));
    fields[ZqString("stale")] = ZqVariant(1);
    EXPECT_FALSE(ParseObjectURL(("file://" + tooLong).c_str(), fields));
    EXPECT_TRUE(fields.isEmpty());
}

// The host is not kept in the result, so both forms must render alike; any field telling them
// apart would break the comparison.
TEST(FileURL, hostLocalhostAndNoHostGiveTheSamePath) {
    ZqURLFields withHost;
    ZqURLFields withoutHost;
    ASSERT_TRUE(ParseObjectURL("file://localhost/data/x", withHost));
    ASSERT_TRUE(ParseObjectURL("file:///data/x", withoutHost));
    EXPECT_EQ(render(withHost), "path='/data/x' type=u1 ");
    EXPECT_EQ(render(withoutHost), render(withHost));
    ZqURLFields other;
    EXPECT_FALSE(ParseObjectURL("file://elsewhere/data/x", other)) << "another host";
    EXPECT_FALSE(ParseObjectURL("File:///data/x", other)) << "scheme in other case";
}

TEST(FileURL, makeFileURLOfAnEmptyPathFailsWithAnEmptyURL) {
    // Starts with text in it, so a length of 0 shows that the failure emptied the output and did
    // not merely leave it alone.
    ZqString url("left over");
    EXPECT_FALSE(MakeFileURL("", url));
    EXPECT_EQ(url.length(), 0u);
}

}  // namespace
