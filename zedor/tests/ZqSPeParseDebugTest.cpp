/*
 * Checks the text dump of a preset's device stream, both through single handler calls and through
 * dumpPresetDeviceState. The helpers build a symbol-table image and a tagged stream in memory, and
 * a stub preset hands that stream out or fails with a chosen code. The expected dump is one
 * literal that depends on the order of the names and on the calls that build the stream, so a
 * change to one of these must be matched in the others.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DeviceDataContext.h"
#include "StreamBytes.h"
#include "SymbolTable.h"
#include "TestPreset.h"
#include "ZqBuffer.h"
#include "ZqSPeParseDebug.h"

namespace {

// A symbol-table image of the names, symbol i being names[i] (CRCs are not needed to name).
std::vector<uint8_t> imageOf(const std::vector<std::string>& names) {
    StreamBytes image;
    // The layout is a header of two words, then three words per symbol, then the zero-terminated
    // names back to back.
    image.u32(static_cast<uint32_t>(names.size())).u32(0);
    uint32_t offset = 0;
    for (const std::string& name : names) {
        image.u32(offset).u32(0).u32(0);
        // Offsets count from the start of the name area, and the extra 1 covers the terminator:
        // "GuitarProc" takes 11 bytes, so symbol 1 starts at 11.
        offset += static_cast<uint32_t>(name.size() + 1);
    }
    for (const std::string& name : names) {
        image.bytes.insert(image.bytes.end(), name.begin(), name.end());
        image.bytes.push_back(0);
    }
    return image.bytes;
}

// A preset whose device data is fixed bytes, or a failure code.
class StreamPreset : public TestPreset {
public:
    int32_t toDeviceData(const DeviceDataContext*, ZqBuffer* out, void*) override {
        // A negative result returns before the append, so a failing preset writes nothing to its
        // output.
        if (result < 0) {
            return result;
        }
        out->append(stream.data(), stream.size());
        return 0;
    }
    std::vector<uint8_t> stream;
    int32_t result = 0;
};

std::string textOf(const ZqBuffer& buffer) {
    // Passing the length means the buffer needs no terminator.
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// The position is the symbol id used in the stream and the dump, so add new names at the end.
const std::vector<std::string> kNames = {"GuitarProc", "XjGuitarFlow", "FX1EnableState", "FX1",
                                         "ZqCompSqueeze", "RatioState", "Amp"};

StreamBytes programStream() {
    StreamBytes s;
    // The text and word in this section leave no lines in the expected dump, only the section's
    // start and end.
    s.section(2, 0x50525350u).text(0, "Lead").word(3, 3, 0x42F00000u).sectionEnd();
    s.section(1, 0x47545254u).slot(0).asset(1, 1).word(2, 1, 5);
    // Id 99 lies past the seven names, which forces the failed lookup and the "<no symbol>" text.
    s.slot(3).asset(4, 2).word(5, 3, 0x3F000000u).word(99, 2, 0xFFFFFFFFu).slotEnd();
    s.slot(6).asset(4, 0).slotEnd();
    return s.slotEnd().sectionEnd();
}

// The text stops at the outer slot's end, with no end line for section 1.
const char kProgramDump[] =
    "<SECTION id = 2, arg = 0x50525350>\n"
    "<SECTION END>\n"
    "<SECTION id = 1, arg = 0x47545254>\n"
    "    <SLOT 0/\"GuitarProc\">\n"
    "        <ASSET 1/\"XjGuitarFlow\">\n"
    "        <STATE 2/\"FX1EnableState\"> = true\n"
    "        <SLOT 3/\"FX1\">\n"
    "            <ASSET 4/\"ZqCompSqueeze\">\n"
    "            <STATE 5/\"RatioState\"> = 0.500000\n"
    "            <STATE 99/\"<no symbol>\"> = -1\n"
    "        <SLOT END>\n"
    "        <SLOT 6/\"Amp\">\n"
    "            <ASSET 4/\"ZqCompSqueeze\">\n"
    "        <SLOT END>\n"
    "    <SLOT END>\n";

TEST(ZqSPeParseDebug, valueTextsOfEveryTag) {
    const uint32_t block[] = {1, 7};
    const struct {
        TaggedValue value;
        const char* text;
    } cases[] = {
        {TaggedValue::makeText("abc"), "abc"},
        {TaggedValue::makeArray(block), "<VARRAY>"},
        {TaggedValue(), ""},
        {TaggedValue::makeWord(5, 1), ""},
        {TaggedValue::makeWord(kTagBool, 5), "true"},
        {TaggedValue::makeWord(kTagBool, 0), "false"},
        {TaggedValue::makeWord(kTagFloat, 0x3F000000u), "0.500000"},
        {TaggedValue::makeWord(kTagInt, static_cast<uint32_t>(-3)), "-3"},
        {TaggedValue::makeWord(kTagInt, 0xFFFFFFFFu), "-1"},
        {TaggedValue::makeWord(kTagSymbol, 12), "12"},
    };
    for (const auto& c : cases) {
        char text[ZqSPeParseDebug::kValueCapacity];
        ZqSPeParseDebug::formatValue(&c.value, text);
        EXPECT_STREQ(text, c.text);
    }
    ZqBuffer out;
    ZqSPeParseDebug intoBuffer(nullptr, &out);
    // A section line needs no names, so a null symbol table is enough; the argument is padded to
    // eight hex digits.
    intoBuffer.HandleSectionStart(7, 0x2A);
    EXPECT_EQ(textOf(out), "<SECTION id = 7, arg = 0x0000002a>\n");
}

TEST(ZqSPeParseDebug, dumpsTheStreamOfAPresetIntoTheBuffer) {
    const std::vector<uint8_t> image = imageOf(kNames);
    SymbolTable symbols;
    ASSERT_EQ(symbols.attach(image.data(), image.size(), false), 0);
    const DeviceDataContext context{0x240002, 0, &symbols};
    StreamPreset preset;
    preset.stream = programStream().bytes;
    ZqBuffer out;
    // This earlier content must be gone afterwards, since the buffer is compared with the dump
    // alone.
    out.append("old", 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dumpPresetDeviceState(preset, &context, &out, nullptr), 0);
    // The lookup message goes to standard output even when the dump itself goes to a buffer.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Symbol Lookup in HandleStateValue() failed!\n");
    EXPECT_EQ(textOf(out), kProgramDump);

    // Without a buffer the same lines go to standard output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(dumpPresetDeviceState(preset, &context, nullptr, nullptr), 0);
    // The lookup failure line lands between the lines, where the lookup happened.
    const std::string dump(kProgramDump);
    // The search includes the indent, so the split falls at the start of the line.
    const size_t at = dump.find("            <STATE 99");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              dump.substr(0, at) + "Symbol Lookup in HandleStateValue() failed!\n" + dump.substr(at));
}

TEST(ZqSPeParseDebug, failuresLeaveTheBufferOrReportTheParse) {
    const DeviceDataContext context{0x240002, 0, nullptr};
    StreamPreset preset;
    preset.result = -8309;
    ZqBuffer out;
    out.append("kept", 4);
    EXPECT_EQ(dumpPresetDeviceState(preset, &context, &out, nullptr), -8309);
    EXPECT_EQ(textOf(out), "kept");
    preset.result = 0;
    EXPECT_EQ(dumpPresetDeviceState(preset, &context, &out, nullptr), -1) << "an empty stream";
}

TEST(ZqSPeParseDebug, aLineLongerThanTheWorkAreaIsCut) {
    const std::string longName(3000, 'n');
    const std::vector<uint8_t> image = imageOf({longName});
    SymbolTable symbols;
    ASSERT_EQ(symbols.attach(image.data(), image.size(), false), 0);
    ZqBuffer out;
    ZqSPeParseDebug printer(&symbols, &out);
    printer.HandleSectionStart(1, 2);
    printer.HandleAsset(0);
    // The first term is the section line with its newline, the second the indent, which does not
    // count towards the work area. The asset line itself keeps kLineCapacity - 1 characters, so
    // the name must stay longer than that capacity.
    ASSERT_EQ(out.length(), 35u + 4u + (ZqSPeParseDebug::kLineCapacity - 1));
    EXPECT_EQ(textOf(out).substr(35, 16), "    <ASSET 0/\"nn");
}

}  // namespace
