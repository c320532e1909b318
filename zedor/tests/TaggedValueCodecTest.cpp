/*
 * Checks the codec's writer and parser, first each by itself and then together. Writer tests
 * compare the bytes and the reported length with typed bytes or with a StreamBytes chain. Parser
 * tests run a table of streams through a recording delegate and compare both the event lines and
 * the result of the parse, since many streams end early and still give 0. A round trip joins the
 * two halves, and a seeded mutation loop then feeds damaged streams to one codec that is kept for
 * all rounds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "StreamBytes.h"
#include "TaggedValueCodec.h"
#include "ZqZeDorResult.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The parser cases expect at most 255 characters plus a NUL, or 64 items of four bytes, and both
// come to 256 bytes. Changing this size means checking those expectations again.
constexpr uint32_t kScratch = 256;

// Writes with a fresh codec over a 4096-byte buffer and returns the bytes written.
template <class Write>
Bytes written(Write write) {
    uint8_t buffer[4096];
    TaggedValueCodec codec(kScratch);
    codec.beginWrite(buffer, sizeof buffer);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. After a failure the bytes written so far are still returned for comparison.
    EXPECT_EQ(write(codec), 0);
    uint32_t length = 0;
    codec.getLength(&length);
    // Copies out of the stack buffer, which is gone once this function returns.
    return Bytes(buffer, buffer + length);
}

TEST(TaggedValueCodecWriter, writesTheFormatsExampleRecords) {
    // The bits read as exponent 133 - 127 = 6 and fraction 1.875, and 64 * 1.875 = 120.
    const uint32_t floatBits = 0x42F00000u;  // 120.0
    Bytes bytes = written([&](TaggedValueCodec& codec) {
        // The results are ORed, so the total is 0 only when every call gave 0; which call failed
        // is not kept.
        int32_t result = codec.beginPresetSection(kPresetSectionArg);
        const TaggedValue tempo = TaggedValue::makeWord(kTagFloat, floatBits);
        result |= codec.writeValue(3, &tempo);
        const TaggedValue name = TaggedValue::makeText("abc");
        result |= codec.writeValue(0, &name);
        return result | codec.endPresetSection();
    });
    // Typed as plain bytes, so this check does not lean on StreamBytes. The fourth record is key
    // 0, tag 4, length 4 and "abc" with its NUL, 14 bytes, which brings the whole stream to 50.
    const Bytes expected = {
        0x00, 0x00, 0x00, 0x80, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00,  // section id 2
        0x01, 0x00, 0x00, 0x80, 0x02, 0x00, 0x50, 0x53, 0x52, 0x50,  // preset section arg
        0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xF0, 0x42,  // key 3, float 120.0
        0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00,
        0x02, 0x00, 0x00, 0x80, 0x00, 0x00,  // section end
    };
    EXPECT_EQ(bytes, expected);
}

TEST(TaggedValueCodecWriter, writesSlotsAssetsArraysAndEmptyTextAsTheTablesSay) {
    // The first word is the item count and the items follow it: 2 announces 0xAABBCCDD and 7. The
    // expected record below carries the same count after its tag.
    const uint32_t block[] = {2, 0xAABBCCDDu, 7};
    StateValueEntry entries[3];
    entries[0].key = 9;
    entries[0].value = TaggedValue::makeWord(kTagBool, 1);
    entries[1].key = 10;
    entries[1].value = TaggedValue::makeArray(block);
    entries[2].key = 11;
    entries[2].value = TaggedValue::makeText("");
    Bytes bytes = written([&](TaggedValueCodec& codec) {
        return codec.beginToneSection(kToneSectionArg) | codec.beginSlot(4) |
               codec.writeAsset(5, 3, entries) | codec.writeAsset(6, 0, nullptr) |
               codec.endSlot() | codec.endToneSection();
    });
    StreamBytes expected;
    expected.section(1, 0x47545254u).slot(4).asset(5, 3).word(9, 1, 1);
    expected.u32(10).u16(6).u32(2).u32(0xAABBCCDDu).u32(7);
    // u16(0) appends two zero bytes and the cut takes one back, which leaves a record of 4 + 2 + 4
    // + 1 = 11 bytes.
    expected.u32(11).u16(4).u32(1).u16(0).cut(1);  // the empty text is one NUL byte
    expected.asset(6, 0).slotEnd().sectionEnd();
    EXPECT_EQ(bytes, expected.bytes);
    // The tone section's arg travels as the bytes 54 52 54 47.
    EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 20), (Bytes{0x54, 0x52, 0x54, 0x47}));
}

TEST(TaggedValueCodecWriter, aRecordEndingAtTheCapacityFitsAndOneByteMoreDoesNot) {
    // A string record is 4 + 2 + 4 + L bytes: with 4086 bytes of text and its NUL it ends
    // exactly at byte 4096.
    for (size_t textLength : {size_t{4085}, size_t{4086}}) {
        std::string text(textLength, 'x');
        uint8_t buffer[4096];
        TaggedValueCodec codec(kScratch);
        codec.beginWrite(buffer, sizeof buffer);
        const TaggedValue value = TaggedValue::makeText(text.c_str());
        // The larger text needs 10 + 4086 + 1 = 4097 bytes, one more than the buffer holds.
        const int32_t result = codec.writeValue(0, &value);
        uint32_t length = 0;
        codec.getLength(&length);
        if (textLength == 4085) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(length, 4096u);
            EXPECT_EQ(buffer[4095], 0);
        } else {
            EXPECT_EQ(result, kZeDorBufferTooSmall);
            // After a refusal the length covers a record without its payload, so a caller must
            // look at the result before using the bytes.
            EXPECT_EQ(length, 10u) << "the key, tag and length fields stay written";
        }
    }
}

TEST(TaggedValueCodecWriter, refusesFieldsThatDoNotFitOneByOne) {
    uint8_t buffer[8];
    TaggedValueCodec codec(kScratch);
    // With five bytes the key fits, but the tag would end at byte 6. The length therefore stops at
    // 4, after the key.
    codec.beginWrite(buffer, 5);
    const TaggedValue value = TaggedValue::makeWord(kTagInt, 1);
    EXPECT_EQ(codec.writeValue(1, &value), kZeDorBufferTooSmall);
    uint32_t length = 0;
    codec.getLength(&length);
    EXPECT_EQ(length, 4u);
    // Tags without a payload of their own are never written.
    codec.beginWrite(buffer, sizeof buffer);
    // The eight bytes have room for a key and a tag, so the length of 0 below shows that the tag
    // is refused before the key goes out. It also shows that beginning again dropped the 4 bytes
    // counted before.
    const TaggedValue undefined = TaggedValue::makeWord(5, 1);
    EXPECT_EQ(codec.writeValue(1, &undefined), kZeDorFailed);
    codec.getLength(&length);
    EXPECT_EQ(length, 0u);
}

// One row of the parser table: a stream, the exact event lines it must cause, and what the parse
// itself must return. The last two are separate because a handler's refusal does not always become
// the result.
struct ParseCase {
    ParseCase(const char* caseName, StreamBytes bytes, std::vector<std::string> expected,
              int32_t parseResult = 0,
              std::function<int32_t(const std::string&)> handlerAnswer = nullptr)
        : name(caseName),
          stream(std::move(bytes)),
          events(std::move(expected)),
          result(parseResult),
          answer(std::move(handlerAnswer)) {}

    const char* name;
    StreamBytes stream;
    std::vector<std::string> events;
    int32_t result = 0;
    // The handlers' answer for each line; 0 for every line when null.
    std::function<int32_t(const std::string&)> answer;
};

// Takes the head by value, so the shared constant list passed in is copied and stays as it is.
std::vector<std::string> withPrefix(std::vector<std::string> head,
                                    const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The program's own nesting: a flow slot (symbol 1) holding two model slots (2 and 3).
StreamBytes nestedToneSection() {
    StreamBytes s;
    s.section(1, 0x47545254u).slot(1).asset(10, 1).word(20, 2, 5);
    s.slot(2).asset(11, 1).word(21, 3, 0x3F800000u).slotEnd();
    s.slot(3).asset(12, 0).slotEnd();
    // The chain yields a reference and the return copies it, so a caller can append more records
    // to its own stream.
    return s.slotEnd().sectionEnd();
}

// The outer slot's end is reported as 3, not 1, because the symbol is that of the slot started
// last. The section end that closes the stream leaves no line here.
const std::vector<std::string> kNestedEvents = {
    "sectionStart 1 0x47545254", "slotStart 1", "asset 10", "state 20 int 5",
    "slotStart 2", "asset 11", "state 21 float 0x3F800000", "slotEnd 2",
    "slotStart 3", "asset 12", "slotEnd 3", "slotEnd 3",
};

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

std::vector<ParseCase> parseCases() {
    std::vector<ParseCase> cases;
    // Four bytes less one leave three, too few for a key, so nothing is reported and the result is
    // still 0.
    cases.push_back({"oneToThreeBytesCallNothing", StreamBytes().u16(1).u16(0).cut(1), {}});
    {
        StreamBytes s;
        for (uint32_t key = 0; key < 5; ++key) {
            s.word(key, 2, key * 10);
        }
        // Five records of ten bytes less one make 49. The fifth has only three of its four payload
        // bytes, so it is not reported at all, not even with a partial value.
        cases.push_back({"cutInsideTheFifthRecordsPayload", s.cut(1),
                         {"global 0 int 0", "global 1 int 10", "global 2 int 20",
                          "global 3 int 30"}});
    }
    // The record announces 300 bytes, 299 characters and a NUL. Only 255 characters are delivered,
    // yet all 300 bytes must be consumed, or key 1 would be read from the middle of the text.
    cases.push_back({"longStringIsCutAndTheNextRecordStaysAligned",
                     StreamBytes().text(0, repeat('a', 299)).word(1, 2, 7),
                     {"global 0 string " + repeat('a', 255), "global 1 int 7"}});
    // The six items left over, 24 bytes, are skipped in the same way, so key 5 is found.
    cases.push_back({"seventyItemsArriveAsSixtyFour",
                     StreamBytes().array(4, 70).word(5, 2, 1),
                     {"global 4 array 64 100..163", "global 5 int 1"}});
    // The end record has no payload; the id and arg in its event come from the section start
    // before it.
    cases.push_back({"sectionStartAndEndCarryIdAndArg",
                     StreamBytes().section(2, 0x50525350u).word(3, 3, 0x42F00000u).sectionEnd(),
                     {"sectionStart 2 0x50525350", "global 3 float 0x42F00000",
                      "sectionEnd 2 0x50525350"}});
    cases.push_back({"valueOutsideAnySectionReachesTheDelegate", StreamBytes().text(0, "x"),
                     {"global 0 string x"}});
    {
        StreamBytes s;
        s.section(1, 0x47545254u).word(0, 2, 1).asset(3, 0).slot(5).slotEnd();
        // The value with key 0 and the asset with symbol 3 come before any slot and leave no line,
        // while slot 5 after them is read normally.
        cases.push_back({"recordsBeforeTheFirstSlotAreDropped", s,
                         {"sectionStart 1 0x47545254", "slotStart 5", "slotEnd 5"}});
    }
    {
        StreamBytes s;
        s.section(1, 0x47545254u).slot(5).asset(6, 3).word(7, 2, 1).word(8, 2, 2).word(9, 2, 3);
        s.slotEnd();
        // The refusal of state 8 does not show: state 9 and the slot end still arrive.
        cases.push_back({"aRefusedMiddleStateDoesNotStopTheBlock", s,
                         {"sectionStart 1 0x47545254", "slotStart 5", "asset 6", "state 7 int 1",
                          "state 8 int 2", "state 9 int 3", "slotEnd 5"},
                         0,
                         [](const std::string& line) { return line == "state 8 int 2" ? -9 : 0; }});
        // The same stream with the last of the three states refused: the slot end is no longer
        // reported, but the result stays 0. Together with the case above this fixes that only the
        // last answer of a block counts.
        cases.push_back({"aRefusedLastStateEndsTheParseQuietly", s,
                         {"sectionStart 1 0x47545254", "slotStart 5", "asset 6", "state 7 int 1",
                          "state 8 int 2", "state 9 int 3"},
                         0,
                         [](const std::string& line) { return line == "state 9 int 3" ? -9 : 0; }});
    }
    cases.push_back({"nestedSlotsReportTheOuterEndWithTheLastInnerSymbol", nestedToneSection(),
                     kNestedEvents});
    {
        // The second end of slot 3 stands for the flow slot's end; refusing it changes nothing.
        auto seen = std::make_shared<int>(0);
        // The counter sits behind a shared pointer because the function object is copied into the
        // table and again into the delegate, and all copies must count together.
        cases.push_back({"aRejectedSecondSlotEndStillGivesZero", nestedToneSection(),
                         kNestedEvents, 0, [seen](const std::string& line) {
                             // The line is compared first, so the counter moves only on "slotEnd
                             // 3". It is not reset, so the case works for one parse per table
                             // built.
                             return line == "slotEnd 3" && ++*seen == 2 ? -4 : 0;
                         }});
    }
    {
        // Slot 3 opened inside slot 2's level, so three levels are open; each consumes the record
        // that closes it, and the top level reads the fourth.
        StreamBytes s = nestedToneSection();
        // The section end and keys 40 to 42 leave no line. Key 43 is the first record to arrive
        // again, as a global value.
        s.word(40, 2, 1).word(41, 2, 1).word(42, 2, 1).word(43, 2, 1);
        cases.push_back({"eachClosingLevelDropsTheRecordThatClosedIt", s,
                         withPrefix(kNestedEvents, {"global 43 int 1"})});
    }
    {
        StreamBytes s;
        s.section(1, 0x47545254u);
        std::vector<std::string> events = {"sectionStart 1 0x47545254"};
        // Slot 33 gets a start record but no expected line. The slot end and key 50 after it are
        // not reported either, and the result is 0.
        for (uint32_t depth = 1; depth <= 33; ++depth) {
            s.slot(depth);
            if (depth <= 32) {
                events.push_back("slotStart " + std::to_string(depth));
            }
        }
        s.slotEnd().word(50, 2, 1);
        cases.push_back({"aSlotDeeperThanThirtyTwoLevelsEndsTheParse", s, events});
    }
    {
        StreamBytes s;
        s.section(1, 0x47545254u);
        std::vector<std::string> events = {"sectionStart 1 0x47545254"};
        for (uint32_t depth = 1; depth <= 32; ++depth) {
            s.slot(depth);
            events.push_back("slotStart " + std::to_string(depth));
        }
        // Only the innermost level is ended. Key 50 then closes that level and is dropped, and the
        // input runs out with the outer levels still open.
        s.slotEnd().word(50, 2, 1);
        events.push_back("slotEnd 32");
        cases.push_back({"thirtyTwoLevelsAreRead", s, events});
    }
    // Outside the tone section a refusal stops the parse and is returned as it is, so key 2 is not
    // reported.
    cases.push_back({"aTopLevelRefusalIsTheResult", StreamBytes().word(1, 2, 1).word(2, 2, 2),
                     {"global 1 int 1"}, -7,
                     [](const std::string&) { return -7; }});
    cases.push_back({"aSectionStartRefusalIsTheResult", StreamBytes().section(2, 1).word(2, 2, 2),
                     {"sectionStart 2 0x1"}, -3,
                     [](const std::string& line) { return line[0] == 's' ? -3 : 0; }});
    // The counterpart to the two cases above: inside section 1 the refusal still stops everything
    // after the slot start, but the result is 0 instead of -5.
    cases.push_back({"aRefusalInsideTheToneSectionGivesZero",
                     StreamBytes().section(1, 2).slot(4).asset(5, 0).word(9, 2, 1),
                     {"sectionStart 1 0x2", "slotStart 4"}, 0,
                     [](const std::string& line) { return line == "slotStart 4" ? -5 : 0; }});
    cases.push_back({"aToneSectionWithoutBodyEndsTheParse", StreamBytes().section(1, 2),
                     {"sectionStart 1 0x2"}});
    // The slot start key comes with tag 2 where a symbol has tag 7. No slot is reported, and key 9
    // is not read as a value afterwards.
    cases.push_back({"aSlotStartWithoutSymbolEndsTheParse",
                     StreamBytes().section(1, 2).word(0x80000003u, 2, 4).word(9, 2, 1),
                     {"sectionStart 1 0x2"}});
    cases.push_back({"aStateCountThatIsNoIntEndsTheParse",
                     StreamBytes().section(1, 2).slot(4).word(0x80000006u, 7, 1).word(9, 2, 1),
                     {"sectionStart 1 0x2", "slotStart 4"}});
    {
        StreamBytes s;
        s.section(1, 2).slot(4).word(0x80000005u, 2, 8).slotEnd().sectionEnd().word(9, 2, 1);
        // Unlike a bad slot start or state count, an asset key with the wrong tag does not end the
        // parse. That record and the slot end after it leave no line, the section end is reported,
        // and key 9 arrives as a global value.
        cases.push_back({"anAssetWithoutSymbolClosesTheLevel", s,
                         {"sectionStart 1 0x2", "slotStart 4", "sectionEnd 1 0x2",
                          "global 9 int 1"}});
    }
    // Two states are announced and one begins. The cut leaves seven of its ten bytes, key, tag and
    // one payload byte, so the state is not reported.
    cases.push_back({"aCutInsideTheToneSectionEndsQuietly",
                     StreamBytes().section(1, 2).slot(4).asset(5, 2).word(6, 2, 1).cut(3),
                     {"sectionStart 1 0x2", "slotStart 4", "asset 5"}});
    // Tags 5 and 9 have no payload here. The next key starts right after the two tag bytes, which
    // is how key 3 is still read correctly.
    cases.push_back({"undefinedTagsArriveEmptyAfterTheirTwoBytes",
                     StreamBytes().u32(1).u16(5).u32(2).u16(9).word(3, 2, 4),
                     {"global 1 empty", "global 2 empty", "global 3 int 4"}});
    // 0x80000007 is one past the highest key StreamBytes uses for structure. It is passed on as an
    // ordinary key, 2147483655 in decimal.
    cases.push_back({"undefinedKeysAreValuesAtTheTopLevel", StreamBytes().word(0x80000007u, 2, 4),
                     {"global 2147483655 int 4"}});
    // The id record is empty and the arg record holds a one-byte text. Neither is a number, so
    // both count as 0, and the section is still started and ended.
    cases.push_back({"sectionRecordsWithoutNumbersSetZero",
                     StreamBytes().empty(0x80000000u).u32(0x80000001u).u16(4).u32(1).u16(0).cut(1)
                         .sectionEnd(),
                     {"sectionStart 0 0x0", "sectionEnd 0 0x0"}});
    {
        // Lengths and counts near 2^32 are compared with what is left in 64 bits.
        cases.push_back({"aHugeStringLengthIsACut",
                         StreamBytes().word(1, 2, 1).u32(2).u16(4).u32(0xFFFFFFFFu).u32(0),
                         {"global 1 int 1"}});
        // 0x40000000 items of four bytes are exactly 2^32 bytes, which is 0 in 32 bits and would
        // seem to fit the four bytes present.
        cases.push_back({"anArrayCountThatWrapsInThirtyTwoBitsIsACut",
                         StreamBytes().word(1, 2, 1).u32(2).u16(6).u32(0x40000000u).u32(0),
                         {"global 1 int 1"}});
        // The count is not checked against the input beforehand: the one state present is
        // delivered, and the parse ends with 0 when the next is missing.
        cases.push_back({"aHugeStateCountRunsOutOfInput",
                         StreamBytes().section(1, 2).slot(4).asset(5, 0x7FFFFFFF).word(6, 2, 1),
                         {"sectionStart 1 0x2", "slotStart 4", "asset 5", "state 6 int 1"}});
    }
    return cases;
}

TEST(TaggedValueCodecParser, reportsEveryCaseOfTheFormat) {
    for (const ParseCase& c : parseCases()) {
        // Names the row in a failure message. The checks do not stop the loop, so the remaining
        // rows still run.
        SCOPED_TRACE(c.name);
        RecordingDelegate delegate;
        delegate.answer = c.answer;
        // A new codec for each row, so no row depends on the one before it; reuse is tested
        // separately below.
        TaggedValueCodec codec(kScratch);
        EXPECT_EQ(codec.parse(&delegate, c.stream.bytes.data(), c.stream.bytes.size()), c.result);
        EXPECT_EQ(delegate.events, c.events);
    }
}

TEST(TaggedValueCodecParser, refusesMissingArgumentsAndCallsNothing) {
    RecordingDelegate delegate;
    TaggedValueCodec codec(kScratch);
    const uint8_t byte = 0;
    // A null stream with a size, a stream of size 0 and a null delegate are all failures, unlike a
    // stream that is merely too short, which gives 0.
    EXPECT_EQ(codec.parse(&delegate, nullptr, 4), kZeDorFailed);
    EXPECT_EQ(codec.parse(&delegate, &byte, 0), kZeDorFailed);
    EXPECT_EQ(codec.parse(nullptr, &byte, 1), kZeDorFailed);
    EXPECT_TRUE(delegate.events.empty());
}

TEST(TaggedValueCodecParser, aSecondParseStartsWithoutTheFirstStreamsSection) {
    // The codec is kept between streams: a section end before any section of the next stream
    // reports no section, not the last one of the stream before.
    TaggedValueCodec codec(kScratch);
    const StreamBytes first = StreamBytes().section(2, kPresetSectionArg).sectionEnd();
    const StreamBytes second = StreamBytes().sectionEnd();
    RecordingDelegate before;
    ASSERT_EQ(codec.parse(&before, first.bytes.data(), first.bytes.size()), 0);
    RecordingDelegate after;
    ASSERT_EQ(codec.parse(&after, second.bytes.data(), second.bytes.size()), 0);
    EXPECT_EQ(after.events, std::vector<std::string>{"sectionEnd 0 0x0"});
}

TEST(TaggedValueCodecParser, readsBackWhatTheWriterWrote) {
    // Count 3 followed by the items 1, 2 and 3, read back below as "array 3 1..3".
    const uint32_t block[] = {3, 1, 2, 3};
    StateValueEntry states[2];
    states[0].key = 20;
    states[0].value = TaggedValue::makeArray(block);
    states[1].key = 21;
    states[1].value = TaggedValue::makeText("warm");
    Bytes bytes = written([&](TaggedValueCodec& codec) {
        const TaggedValue name = TaggedValue::makeText("Lead");
        return codec.beginPresetSection(kPresetSectionArg) | codec.writeValue(0, &name) |
               codec.endPresetSection() | codec.beginToneSection(kToneSectionArg) |
               codec.beginSlot(1) | codec.writeAsset(2, 2, states) | codec.endSlot() |
               codec.endToneSection();
    });
    RecordingDelegate delegate;
    TaggedValueCodec codec(kScratch);
    EXPECT_EQ(codec.parse(&delegate, bytes.data(), bytes.size()), 0);
    // The preset section's end is reported but the tone section's is not, just as in the nested
    // events above. The read-back is therefore not a line for every record written.
    const std::vector<std::string> expected = {
        "sectionStart 2 0x50525350", "global 0 string Lead", "sectionEnd 2 0x50525350",
        "sectionStart 1 0x47545254", "slotStart 1", "asset 2", "state 20 array 3 1..3",
        "state 21 string warm", "slotEnd 1"};
    EXPECT_EQ(delegate.events, expected);
}

// A delegate that accepts everything and touches every delivered byte, so the sanitizer sees
// any read past a string or array.
class TouchingDelegate : public EditorLibrarianPresetParserDelegate {
public:
    int32_t HandleAsset(uint32_t) override { return 0; }
    int32_t HandleStateValue(uint32_t, const TaggedValue* value) override { return touch(value); }
    int32_t HandleGlobalValue(uint32_t, const TaggedValue* value) override { return touch(value); }
    int32_t HandleSlotStart(uint32_t) override { return 0; }
    int32_t HandleSlotEnd(uint32_t) override { return 0; }
    int32_t HandleSectionStart(uint32_t, uint32_t) override { return 0; }
    int32_t HandleSectionEnd(uint32_t, uint32_t) override { return 0; }

    // Gives the reads in touch a use; the mutation test does not compare it.
    uint64_t sum = 0;

private:
    int32_t touch(const TaggedValue* value) {
        if (value->type == kTagString) {
            // Relies on the delivered text ending in a NUL; without one, strlen would run on past
            // the text.
            sum += std::strlen(value->text);
        } else if (value->type == kTagArray) {
            // Walks the delivered items only. An announced count can be larger, as with the 70
            // items below.
            for (uint32_t i = 0; i < value->deliveredCount; ++i) {
                sum += value->array[i];
            }
        }
        return 0;
    }
};

TEST(TaggedValueCodecParser, survivesSeededMutationsOfGoldenStreams) {
    StreamBytes preset;
    preset.section(2, 0x50525350u).text(0, "Mutant").word(1, 2, 5).word(3, 3, 0x42F00000u);
    preset.sectionEnd();
    StreamBytes full = preset;
    const StreamBytes tone = nestedToneSection();
    full.bytes.insert(full.bytes.end(), tone.bytes.begin(), tone.bytes.end());
    StreamBytes arrays;
    // Both values are larger than the scratch size, so the mutations also reach the paths that
    // shorten arrays and texts.
    arrays.section(1, 2).slot(1).asset(2, 2).array(3, 70).text(4, repeat('z', 300)).slotEnd();
    const std::vector<Bytes> golden = {preset.bytes, full.bytes, arrays.bytes};
    const Bytes slotStart = StreamBytes().slot(9).bytes;

    // The seed is fixed and the standard defines this generator's sequence, so a failing round
    // number leads to the same bytes on every run.
    std::mt19937 random(20240);
    // Kept for all rounds, so anything a damaged stream leaves behind would meet the next one.
    TaggedValueCodec codec(kScratch);
    for (int round = 0; round < 4000; ++round) {
        Bytes bytes = golden[round % golden.size()];
        const int mutations = 1 + static_cast<int>(random() % 4);
        for (int m = 0; m < mutations && !bytes.empty(); ++m) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
                case 0:
                    bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                    break;
                case 1:
                    bytes[at] = static_cast<uint8_t>(random());
                    break;
                case 2:
                    // Keeps at least one byte. An empty stream would be refused with kZeDorFailed
                    // and break the expected result of 0.
                    bytes.resize(at + 1);
                    break;
                default:
                    // Up to 39 slot starts in a row, more than the 32 levels the parser reads, so
                    // the depth limit is reached in some rounds. The position is computed anew for
                    // each copy because an insert can move the vector's storage.
                    for (uint32_t copies = random() % 40; copies > 0; --copies) {
                        bytes.insert(bytes.begin() + static_cast<long>(at), slotStart.begin(),
                                     slotStart.end());
                    }
                    break;
            }
        }
        TouchingDelegate delegate;
        // An exact-size heap copy, so a read past the end is caught.
        std::vector<uint8_t> input(bytes);
        // Every handler accepts, so no refusal can turn into the result. Whatever the damage, a
        // stream that is not empty must end with 0.
        ASSERT_EQ(codec.parse(&delegate, input.data(), input.size()), 0) << "round " << round;
    }
}

}  // namespace
