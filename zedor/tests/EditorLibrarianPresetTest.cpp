/*
 * Tests how a preset travels between JSON text, the preset object and the device's tagged stream.
 * Expected streams are typed by hand with StreamBytes, using symbols from a DeviceWorld, so they
 * do not depend on the builder under test. The table-driven tests give a row an edit, a stream or
 * a text together with the expected result code. Where a preset must stay untouched, its JSON is
 * compared before and after the call. The last test feeds in damaged streams and accepts only a
 * fixed set of result codes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DeviceWorld.h"
#include "StreamBytes.h"
#include "TaggedValueCodec.h"
#include "ZqSPeParseDebug.h"
#include "ZqVariant.h"
#include "TestPaths.h"

namespace {

constexpr uint32_t kElectric = 0x240002;
constexpr uint32_t kAcoustic = 0x240003;
constexpr uint32_t kNoDevice = ZqZeDorPresetV5::kNoDevice;

// The integer key of the info group with the preset's name and "tnid"; the groups of the tone go
// by name instead.
const ZqVariant kMeta{int32_t{2}};

// One value of a record as the stream carries it.
struct Value {
    uint32_t tag;
    // Holds the bits of any value but a text: a float as its bit pattern, a negative integer in
    // two's complement, so I(-1) is 0xFFFFFFFF. For a text it is 0 and not used.
    uint32_t word;
    std::string text;
};
Value B(bool value) { return {kTagBool, value ? 1u : 0u, ""}; }
Value I(int32_t value) { return {kTagInt, static_cast<uint32_t>(value), ""}; }
Value F(float value) { return {kTagFloat, floatBits(value), ""}; }
Value T(const char* value) { return {kTagString, 0, value}; }

// A state record by its name without the "State" suffix.
struct State {
    const char* name;
    Value value;
};

struct ModelSlot {
    const char* slot;
    const char* asset;
    // The length of this list is also the count written in the slot's asset record, so leaving a
    // state out changes two places in the expected stream.
    std::vector<State> states;
};

struct Golden {
    uint32_t device;
    const char* name;
    // The stream carries the 64-bit tone identity as two integers, the low one first:
    // 0x0123456789ABCDEF becomes 0x89ABCDEF and then 0x01234567.
    uint32_t toneLow;
    uint32_t toneHigh;
    float tempo;
    const char* flowAsset;
    // These states belong to the flow asset itself and come before the first model slot.
    std::vector<State> flow;
    std::vector<ModelSlot> slots;
};

// The default presets' streams: the flow rows in table order, then the model slots FX1, Amp,
// FX2, FX3 and FX4, each group's parameters in the file's key order.
const Golden kElectricGolden{
    kElectric, "Default Electric", 0x89ABCDEF, 0x01234567, 120.0f, "XjGuitarFlow",
    {{"FX1Enable", B(true)}, {"FX2Enable", B(false)}, {"FX2Mix", F(0.5f)},
     {"FX3Enable", B(false)}, {"FX3Mix", F(0.3f)}, {"FX4Enable", B(true)},
     {"FX4WetSend", F(0.25f)}, {"GateEnable", B(false)}, {"SpkSimType", I(0)},
     {"Decay", I(100)}, {"Thresh", F(-60.0f)}},
    {{"FX1", "ZqCompSqueeze", {{"Attack", I(10)}, {"Ratio", F(4.0f)}, {"Threshold", F(-20.0f)}}},
     {"Amp", "ZqAmpCrunchBox",
      {{"Bass", F(5.0f)}, {"Bright", B(false)}, {"Gain", F(6.0f)}, {"Mid", F(5.0f)},
       {"Treble", F(5.0f)}}},
     {"FX2", "ZqModPhaseRing",
      {{"Depth", F(3.0f)}, {"Mode", T("classic")}, {"Rate", F(2.0f)}, {"Stages", I(4)}}},
     {"FX3", "ZqEchoTape", {{"Feedback", F(0.4f)}, {"Sync", B(false)}, {"Time", I(350)}}},
     {"FX4", "ZqVerbHall", {{"Decay", F(2.5f)}, {"PreDelay", I(20)}}}}};

// The first seven flow states have the same names as the electric ones. The mic and imager states
// that follow make 13 in all, against 11 for the electric flow with its gate and speaker states.
const Golden kAcousticGolden{
    kAcoustic, "Default Acoustic", 0x9ABCDEF0, 0x12345678, 96.0f, "XjAGuitarFlow",
    {{"FX1Enable", B(false)}, {"FX2Enable", B(false)}, {"FX2Mix", F(1.0f)},
     {"FX3Enable", B(false)}, {"FX3Mix", F(0.2f)}, {"FX4Enable", B(true)},
     {"FX4WetSend", F(0.3f)}, {"StereoImagerType", I(1)}, {"MicRevMix", F(0.2f)},
     {"MicHPFEnable", B(true)}, {"MicLowGain", F(-2.0f)}, {"MicMidGain", F(0.0f)},
     {"MicHiGain", F(1.5f)}},
    {{"FX1", "ZqCompSqueeze", {{"Attack", I(20)}, {"Ratio", F(2.0f)}, {"Threshold", F(-24.0f)}}},
     {"Amp", "ZqAmpAcousticBody", {{"Body", F(5.0f)}}},
     {"FX2", "ZqDriveFuzzbox", {{"Gain", F(2.0f)}, {"Tone", F(6.0f)}}},
     {"FX3", "ZqEchoTape", {{"Feedback", F(0.3f)}, {"Sync", B(true)}, {"Time", I(420)}}},
     {"FX4", "ZqVerbHall", {{"Decay", F(1.5f)}, {"PreDelay", I(10)}}}}};

void putState(StreamBytes& s, const DeviceWorld& world, const State& state) {
    // The tables hold short names while the symbol list holds full ones: "FX1Enable" is looked up
    // as "FX1EnableState".
    const uint32_t key = world.sym(std::string(state.name) + "State");
    if (state.value.tag == kTagString) {
        s.text(key, state.value.text);
    } else {
        s.word(key, state.value.tag, state.value.word);
    }
}

// The expected stream, typed record by record with the names' positions in the list.
std::vector<uint8_t> goldenStream(const Golden& golden, const DeviceWorld& world) {
    StreamBytes s;
    // The records of this section have the fixed numbers 0 to 3, for name, low half, high half and
    // tempo. The states of the tone section are keyed by symbols instead.
    s.section(2, 0x50525350u).text(0, golden.name).word(1, kTagInt, golden.toneLow);
    s.word(2, kTagInt, golden.toneHigh).word(3, kTagFloat, floatBits(golden.tempo)).sectionEnd();
    s.section(1, 0x47545254u).slot(world.sym("GuitarProc"));
    // The count covers the flow's own states only; the model slots nested after them are not
    // included.
    s.asset(world.sym(golden.flowAsset), static_cast<int32_t>(golden.flow.size()));
    for (const State& state : golden.flow) {
        putState(s, world, state);
    }
    for (const ModelSlot& slot : golden.slots) {
        s.slot(world.sym(slot.slot)).asset(world.sym(slot.asset), static_cast<int32_t>(slot.states.size()));
        for (const State& state : slot.states) {
            putState(s, world, state);
        }
        s.slotEnd();
    }
    // The first end closes the GuitarProc slot, which has stayed open around the flow and all
    // model slots; the second closes the tone section.
    return s.slotEnd().sectionEnd().bytes;
}

// The preset's device must match the world's context, or toDeviceData refuses with -8309 and this
// helper records a failure.
std::vector<uint8_t> streamOf(EditorLibrarianPreset& preset, const DeviceWorld& world) {
    ZqBuffer out;
    EXPECT_EQ(preset.toDeviceData(&world.context, &out, nullptr), 0);
    return bytesOf(out);
}

// A text snapshot of the whole preset; comparing one taken before a call with one taken after it
// shows whether anything changed.
std::string jsonOf(const ZqZeDorPresetV5& preset) {
    ZqVariant tree;
    preset.toVariant(tree);
    ZqBuffer text;
    tree.toJSON(text);
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

// The events of a stream, read back with a recording delegate.
std::vector<std::string> eventsOf(const std::vector<uint8_t>& stream) {
    RecordingDelegate recorder;
    TaggedValueCodec codec(256);
    codec.parse(&recorder, stream.data(), stream.size());
    return recorder.events;
}

bool hasEvent(const std::vector<std::string>& events, const std::string& event) {
    // Compares whole event strings, so "global 1 int 9" is not found in "global 1 int 90".
    return std::find(events.begin(), events.end(), event) != events.end();
}

// The result of getParam is not looked at: a missing group or parameter leaves the value null,
// which is what callers test for.
ZqVariant paramOf(const ZqZeDorPresetV5& preset, const char* group, const char* param) {
    ZqVariant value;
    preset.getParam(ZqVariant(group), ZqVariant(param), value);
    return value;
}

TEST(EditorLibrarianPreset, defaultPresetsGiveTheirGoldenStreams) {
    for (const Golden* golden : {&kElectricGolden, &kAcousticGolden}) {
        SCOPED_TRACE(golden->name);
        DeviceWorld world(golden->device);
        auto preset = world.defaultPreset();
        EXPECT_EQ(preset->getDeviceId(), golden->device);
        const std::vector<uint8_t> expected = goldenStream(*golden, world);
        const std::vector<uint8_t> actual = streamOf(*preset, world);
        // The sizes have to agree first. The mismatch call below takes no end for the expected
        // bytes and would run past them if the actual stream were longer.
        ASSERT_EQ(actual.size(), expected.size());
        const auto differs = std::mismatch(actual.begin(), actual.end(), expected.begin());
        EXPECT_EQ(differs.first, actual.end()) << "first difference at byte "
                                               << differs.first - actual.begin();
    }
}

TEST(EditorLibrarianPreset, builderEdgeCases) {
    // Seven bytes over the 63 that a name may have in the stream.
    const std::string seventy(70, 'n');
    // The two-byte character takes positions 62 and 63. A plain cut after 63 bytes would keep its
    // first half, so the whole character is dropped and 62 bytes remain.
    const std::string cutInside = std::string(62, 'a') + "\xC3\xA9" + "tail";
    // The two tone identity rows with halves 9 and 7 use one number in two forms:
    // 0x0000000700000009 is 7 * 4294967296 + 9 = 30064771081. Negative numbers and text that is
    // not wholly a number are written as 0 in both halves, without an error, while a null identity
    // fails the build.
    const struct {
        const char* what;
        uint32_t device;
        DeviceWorldOptions options;
        // Null leaves the default preset as it is, for rows where the trouble lies in the symbol
        // table alone.
        std::function<void(EditorLibrarianPreset&)> edit;
        int32_t result;
        // For the tempo row the expected word 0x42F00000 is the bit pattern of 120.0f, which shows
        // that the integer 120 is converted and not passed on as an integer.
        std::vector<std::string> events;  // events the stream must hold
        // When set, the Amp slot must be written with its asset and no states at all.
        bool emptyAmpBlock = false;
    } cases[] = {
        {"a 70-byte name is cut to 63", kElectric, {},
         [&](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("name"), ZqVariant(seventy.c_str())); },
         0, {"global 0 string " + std::string(63, 'n')}},
        {"a cut inside a character leaves 62 bytes", kElectric, {},
         [&](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("name"), ZqVariant(cutInside.c_str())); },
         0, {"global 0 string " + std::string(62, 'a')}},
        {"a numeric name is empty", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("name"), ZqVariant(int32_t{5})); },
         0, {"global 0 string "}},
        {"a uint64 tone identity in two halves", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant(uint64_t{0x0000000700000009})); },
         0, {"global 1 int 9", "global 2 int 7"}},
        {"a decimal text tone identity", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant("30064771081")); },
         0, {"global 1 int 9", "global 2 int 7"}},
        {"text -5", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant("-5")); },
         0, {"global 1 int 0", "global 2 int 0"}},
        {"text -5 after white space", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant("  -5")); },
         0, {"global 1 int 0", "global 2 int 0"}},
        {"text 12abc", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant("12abc")); },
         0, {"global 1 int 0", "global 2 int 0"}},
        {"int32 -7", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant(int32_t{-7})); },
         0, {"global 1 int 0", "global 2 int 0"}},
        {"an integer tempo is written as its float", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParam(ZqVariant("global"), ZqVariant("QorPresetParamTempo"), ZqVariant(int32_t{120}), 0); },
         0, {"global 3 float 0x42F00000"}},
        {"a text tempo is written as 0", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParam(ZqVariant("global"), ZqVariant("QorPresetParamTempo"), ZqVariant("fast"), 0); },
         0, {"global 3 float 0x0"}},
        {"no Amp in the symbol table", kElectric, DeviceWorldOptions().dropping("Amp"), nullptr, -8501, {}},
        {"no flow asset in the symbol table", kElectric, DeviceWorldOptions().dropping("XjGuitarFlow"), nullptr, -8502, {}},
        {"a flow record that cannot be formed", kElectric, DeviceWorldOptions().dropping("ThreshState"), nullptr, -1, {}},
        {"a flow value the model refuses", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParam(ZqVariant("QorGroupGate"), ZqVariant("Thresh"), ZqVariant("loud"), 0); },
         -1, {}},
        {"a flow group without its parameter", kElectric, {},
         [](EditorLibrarianPreset& p) { p.removeParam(0, ZqVariant("QorGroupCab"), ZqVariant("SpkSimType")); },
         -1, {}},
        {"an unknown model gives an empty block", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParam(ZqVariant("QorGroupAmp"), ZqVariant("@asset"), ZqVariant("Looper"), 0); },
         0, {}, true},
        {"an asset missing from the symbol table", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParam(ZqVariant("QorGroupAmp"), ZqVariant("@asset"), ZqVariant("ZqNowhere"), 0); },
         -1, {}},
        {"a missing model group", kElectric, {},
         [](EditorLibrarianPreset& p) { p.clearGroup(0, ZqVariant("QorGroupFX3EffectEcho"), 0); },
         -1, {}},
        {"a missing tone identity", kElectric, {},
         [](EditorLibrarianPreset& p) { p.setParamValue(kMeta, ZqVariant("tnid"), ZqVariant()); }, -1, {}},
        {"a missing name", kElectric, {},
         [](EditorLibrarianPreset& p) { p.clearParams(ZqZeDorPresetV5::kRemoveInfoGroups, false); }, -1, {}},
        {"a missing tempo", kElectric, {},
         [](EditorLibrarianPreset& p) { p.clearGroup(-1, ZqVariant("global"), 0); }, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new world for each row, since the options alter the symbol table and the edits alter
        // the preset.
        DeviceWorld world(c.device, c.options);
        auto preset = world.defaultPreset();
        if (c.edit) {
            c.edit(*preset);
        }
        // Taken after the edit, so that only changes made by the builder count.
        const std::string before = jsonOf(*preset);
        ZqBuffer out;
        // Two bytes already in the buffer show that the builder appends to what is there and, when
        // it fails, takes nothing away.
        out.append("xy", 2);
        // Called on the utilities directly, because toDeviceData empties the buffer first and
        // would hide how the builder treats it.
        EXPECT_EQ(world.utils.buildDeviceState(preset.get(), &out, &world.symbols), c.result);
        EXPECT_EQ(jsonOf(*preset), before) << "the builder changes nothing in the preset";
        if (c.result < 0) {
            EXPECT_EQ(bytesOf(out), std::vector<uint8_t>({'x', 'y'})) << "nothing appended";
            continue;
        }
        // Skips the two bytes put in beforehand, which are not part of the stream.
        const std::vector<uint8_t> stream(out.data() + 2, out.data() + out.length());
        const std::vector<std::string> events = eventsOf(stream);
        for (const std::string& event : c.events) {
            EXPECT_TRUE(hasEvent(events, event)) << event;
        }
        if (c.emptyAmpBlock) {
            StreamBytes amp;
            // The search pattern includes the slot's end, so a single state record between the
            // asset and the end would make it fail. sym() also confirms that "Looper" has a
            // symbol, which sets this row apart from the one with an asset missing from the table.
            amp.slot(world.sym("Amp")).asset(world.sym("Looper"), 0).slotEnd();
            EXPECT_NE(std::search(stream.begin(), stream.end(), amp.bytes.begin(), amp.bytes.end()),
                      stream.end());
        }
    }
}

TEST(EditorLibrarianPreset, builderChoosesTheFlowByDeviceAndSkipsAtEntries) {
    for (uint32_t device : {0x240000u, 0x240001u, kElectric, kAcoustic}) {
        SCOPED_TRACE(device);
        const bool acoustic = device == kAcoustic;
        DeviceWorld world(device, DeviceWorldOptions().withTable(acoustic ? "XjAMainSymTab" : "XjMainSymTab"));
        // Default presets exist for two devices; the others share the electric one.
        const std::string text = fileText(std::string(ZQ_RESOURCES) + "/" +
                                          (acoustic ? "default_preset_acoustic.json"
                                                    : "default_preset.json"));
        // Created with the device id because the import adopts the file's id only for a preset
        // without one. The devices 0x240000 and 0x240001 thus keep their own ids while holding the
        // electric preset, and match the world's context.
        EditorLibrarianPreset preset(device, 0);
        ASSERT_EQ(preset.importFromText(text.data(), text.size(), 1, 0), 0);
        const std::string flow = acoustic ? "XjAGuitarFlow" : "XjGuitarFlow";
        // The flow asset's symbol and state count.
        StreamBytes countRecord;
        // The counts 13 and 11 are the lengths of the flow lists in the two golden tables.
        countRecord.word(0x80000005u, 7, world.sym(flow)).word(0x80000006u, 2, acoustic ? 13 : 11);
        const std::vector<uint8_t> bytes = streamOf(preset, world);
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), countRecord.bytes.begin(),
                              countRecord.bytes.end()),
                  bytes.end());
    }
    // "@asset", "@enabled" and "@wetDry" stay out of a model block: FX2 holds four records.
    DeviceWorld world(kElectric);
    auto preset = world.defaultPreset();
    // Makes sure the entry is really in the preset; otherwise its absence from the stream would
    // prove nothing.
    ASSERT_EQ(paramOf(*preset, "QorGroupFX2Effect", "@wetDry").type(), kVarFloat);
    StreamBytes fx2;
    // The four are Depth, Mode, Rate and Stages. Had one of the "@" entries been written as well,
    // the count would be 5 and the pattern would not be found.
    fx2.slot(world.sym("FX2")).asset(world.sym("ZqModPhaseRing"), 4);
    const std::vector<uint8_t> bytes = streamOf(*preset, world);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), fx2.bytes.begin(), fx2.bytes.end()),
              bytes.end());
}

TEST(EditorLibrarianPreset, aGroupOfMoreThan32RecordsFailsTheBuild) {
    std::vector<std::string> extra;
    for (int i = 0; i < 33; ++i) {
        // A parameter needs its "State" name in the symbol table to form a record, so the made-up
        // knobs are added to the list.
        extra.push_back("Knob" + std::to_string(i) + "State");
    }
    // The knobs are unknown to the real amp model, so the world is set up without definitions that
    // could refuse them.
    DeviceWorld world(kElectric, DeviceWorldOptions().withoutModelDefs().adding(extra));
    auto preset = world.defaultPreset();
    for (int i = 0; i < 32; ++i) {
        preset->setParam(ZqVariant("QorGroupAmp"), ZqVariant(("Knob" + std::to_string(i)).c_str()),
                         ZqVariant(int32_t{i}), 1);
    }
    // Bass, Bright, Gain, Mid and Treble form records too: 37 in all.
    ZqBuffer out;
    EXPECT_EQ(world.utils.buildDeviceState(preset.get(), &out, &world.symbols), -1);
    // The failed build leaves nothing of the earlier sections in the buffer either.
    EXPECT_EQ(out.length(), 0u);
    // Taking away these five leaves 37 - 5 = 32 records, which is exactly the limit and must still
    // be accepted.
    for (const char* name : {"Bass", "Bright", "Gain", "Mid", "Treble"}) {
        preset->removeParam(0, ZqVariant("QorGroupAmp"), ZqVariant(name));
    }
    EXPECT_EQ(world.utils.buildDeviceState(preset.get(), &out, &world.symbols), 0);
    StreamBytes amp;
    amp.slot(world.sym("Amp")).asset(world.sym("ZqAmpCrunchBox"), 32);
    const std::vector<uint8_t> bytes = bytesOf(out);
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), amp.bytes.begin(), amp.bytes.end()),
              bytes.end());
}

TEST(EditorLibrarianPreset, makeStateValueByKind) {
    DeviceWorld world(kElectric);
    const uint32_t ratio = world.sym("RatioState");
    // Narrow and wide integers all end up in one 32-bit word: int8 -2 is sign-extended to
    // 0xFFFFFFFE and int64 -3 is cut to 0xFFFFFFFD. The value 1 << 40 does not fit in 32 bits and
    // is refused, and the entry then holds the integer tag with a word of 0.
    const struct {
        ZqVariant value;
        int32_t result;
        uint32_t tag;
        uint32_t word;
    } cases[] = {
        {ZqVariant(int8_t{-2}), 0, kTagInt, 0xFFFFFFFEu},
        {ZqVariant(uint32_t{0x80000001u}), 0, kTagInt, 0x80000001u},
        {ZqVariant(int64_t{-3}), 0, kTagInt, 0xFFFFFFFDu},
        {ZqVariant(int64_t{1} << 40), -8508, kTagInt, 0},
        {ZqVariant(uint64_t{1} << 40), -8508, kTagInt, 0},
        {ZqVariant(0.5f), 0, kTagFloat, 0x3F000000u},
        {ZqVariant(true), 0, kTagBool, 1},
    };
    for (const auto& c : cases) {
        StateValueEntry entry;
        // The name is passed without its suffix; the key that comes back is the symbol of
        // "RatioState".
        EXPECT_EQ(EditorLibrarianPreset::makeStateValue(&world.symbols, "Ratio", c.value, entry),
                  c.result);
        // Checked for the refused rows as well: the symbol is looked up first, so the key is set
        // even when the value is then turned down.
        EXPECT_EQ(entry.key, ratio);
        EXPECT_EQ(entry.value.type, c.tag);
        EXPECT_EQ(entry.value.word, c.word);
    }
    StateValueEntry entry;
    const ZqVariant text("abc");
    EXPECT_EQ(EditorLibrarianPreset::makeStateValue(&world.symbols, "Ratio", text, entry), 0);
    EXPECT_STREQ(entry.value.text, "abc");
    entry.key = 77;
    // Null, array and dictionary have no form as a state value and give the same code as an
    // integer that is too large.
    for (const ZqVariant& refused : {ZqVariant(), ZqVariant(kVarArray), ZqVariant(kVarDictionary)}) {
        EXPECT_EQ(EditorLibrarianPreset::makeStateValue(&world.symbols, "Ratio", refused, entry),
                  -8508);
    }
    // Put back because the refused values above had a name that was found, and a successful lookup
    // writes the key.
    entry.key = 77;
    EXPECT_EQ(EditorLibrarianPreset::makeStateValue(&world.symbols, "Nowhere", text, entry), -8503);
    // A missing table counts as a failed lookup and gives the same code as an unknown name.
    EXPECT_EQ(EditorLibrarianPreset::makeStateValue(nullptr, "Ratio", text, entry), -8503);
    EXPECT_EQ(entry.key, 77u) << "a failed lookup leaves the entry";
}

TEST(EditorLibrarianPreset, fromDeviceDataEdgeCases) {
    // This world only supplies symbols for typing the streams. The world of each row below uses
    // the same list with the same added name, so the positions agree.
    DeviceWorld probe(kElectric, DeviceWorldOptions().withoutModelDefs().adding({"State"}));
    const DeviceWorld& w = probe;
    // Opens the tone section and the GuitarProc slot and leaves both open. The rows add model
    // slots and close the slots but not the section, and the reader still returns 0. The explicit
    // reference type lets a row go on chaining on its own stream.
    const auto tone = [&](StreamBytes& s, int32_t flowStates) -> StreamBytes& {
        return s.section(1, 0x47545254u).slot(w.sym("GuitarProc")).asset(w.sym("XjGuitarFlow"), flowStates);
    };
    // A complete preset section with nothing but a name. With no return type given, the lambda
    // returns the stream by value, so nothing refers to the temporary.
    const auto preset = [&] { return StreamBytes().section(2, 0x50525350u).text(0, "Read").sectionEnd(); };
    const struct {
        const char* what;
        // With kElectric the target is the full default preset; any other id gives an empty preset
        // named "Before".
        uint32_t presetDevice;
        bool noSymbols;
        std::function<StreamBytes()> stream;
        int32_t result;
        // Checked afterwards on a preset that changed; null: the preset must be unchanged.
        std::function<void(const EditorLibrarianPreset&)> check;
    } cases[] = {
        {"no data", kElectric, false, [] { return StreamBytes(); }, -8504, nullptr},
        {"no symbol table", kElectric, true, preset, -8500, nullptr},
        {"another device", 0x240001, false, preset, -8309, nullptr},
        {"a value before any section", kElectric, false,
         [] { return StreamBytes().word(0, kTagInt, 5); }, -8505, nullptr},
        {"an empty value in the preset section", kElectric, false,
         [] { return StreamBytes().section(2, 0x50525350u).empty(0).sectionEnd(); }, -1, nullptr},
        {"a section start inside a section", kElectric, false,
         [] { return StreamBytes().section(2, 0x50525350u).section(1, 0x47545254u); }, -8505,
         nullptr},
        {"a preset without a device adopts the context's", kNoDevice, false, preset, 0,
         [](const EditorLibrarianPreset& p) {
             // Both id and version come from the context; the stream itself carries neither.
             EXPECT_EQ(p.getDeviceId(), kElectric);
             EXPECT_EQ(p.getDeviceVersion(), 0x03110101u);
             EXPECT_EQ(p.getInfoParam(kMeta, ZqVariant("name")).string()->text(), std::string("Read"));
             // The stream of this row holds no tone identity, yet the preset has one afterwards,
             // of the unsigned type.
             EXPECT_EQ(p.getInfoParam(kMeta, ZqVariant("tnid")).type(), kVarUInt64);
             ZqArray<ZqVariant> groups(8, 8);
             p.getGroupKeys(0, groups);
             // Without a tone section there is nothing to make a group from.
             EXPECT_EQ(groups.count(), 0u);
         }},
        {"a hidden slot stores nothing; the next slot start clears it", kElectric, false,
         [&] {
             StreamBytes s = preset();
             // "Tuner" belongs to no group of the preset, so its Ratio of 2.0 must vanish. If the
             // skipping lasted beyond this slot, the 0.5 for FX1 below would be lost too.
             tone(s, 0).slot(w.sym("Tuner")).asset(w.sym("ZqCompSqueeze"), 1);
             s.word(w.sym("RatioState"), kTagFloat, floatBits(2.0f)).slotEnd();
             s.slot(w.sym("FX1")).asset(w.sym("ZqCompSqueeze"), 2);
             s.word(w.sym("RatioState"), kTagFloat, floatBits(0.5f)).word(w.sym("State"), kTagInt, 3);
             return s.slotEnd().slotEnd();
         },
         0,
         [](const EditorLibrarianPreset& p) {
             ZqArray<ZqVariant> groups(8, 8);
             p.getGroupKeys(0, groups);
             // The target started as the full default preset, so a single group also shows that
             // the stream replaces the old groups and is not merged into them.
             ASSERT_EQ(groups.count(), 1u);
             EXPECT_EQ(ZqString(groups[0], false), "QorGroupFX1Compressor");
             const ZqVariant ratio = paramOf(p, "QorGroupFX1Compressor", "Ratio");
             EXPECT_EQ(ratio.type(), kVarFloat);
             EXPECT_EQ(ratio.floatValue(), 0.5f) << "a value below the model's range is kept";
             EXPECT_EQ(paramOf(p, "QorGroupFX1Compressor", "@asset").string()->text(),
                       std::string("ZqCompSqueeze"));
             const ZqZeDorParamGroup* fx1 = p.findGroup(0, ZqVariant("QorGroupFX1Compressor"));
             // The two are "@asset" and "Ratio". Without its suffix the name "State" is empty, so
             // there is no parameter to store it under.
             EXPECT_EQ(fx1->getParamCount(), 2u) << "\"State\" alone stores nothing";
         }},
        {"a refused state value ends the parse with what came before", kElectric, false,
         [&] {
             StreamBytes s = preset();
             // A flow state that comes before the FX1 slot is opened, yet ends up as "@enabled" in
             // the group of that slot.
             tone(s, 1).word(w.sym("FX1EnableState"), kTagBool, 1);
             s.slot(w.sym("FX1")).asset(w.sym("ZqCompSqueeze"), 2);
             // The empty value stops the reading here, but the result is still 0 and the Ratio
             // just before it is kept. In the preset section an empty value gives -1 and leaves
             // the preset untouched.
             s.word(w.sym("RatioState"), kTagFloat, floatBits(3.0f)).empty(w.sym("AttackState"));
             s.slotEnd().slot(w.sym("Amp")).asset(w.sym("ZqAmpCrunchBox"), 1);
             return s.word(w.sym("GainState"), kTagFloat, floatBits(1.0f)).slotEnd().slotEnd();
         },
         0,
         [](const EditorLibrarianPreset& p) {
             EXPECT_EQ(paramOf(p, "QorGroupFX1Compressor", "Ratio").floatValue(), 3.0f);
             EXPECT_TRUE(paramOf(p, "QorGroupFX1Compressor", "Attack").isNull());
             EXPECT_TRUE(paramOf(p, "QorGroupFX1Compressor", "@enabled").toBool());
             // The Amp slot comes after the refused value and is well formed, but it is no longer
             // read.
             EXPECT_EQ(p.findGroup(0, ZqVariant("QorGroupAmp")), nullptr);
         }},
        {"an array state value is refused too", kElectric, false,
         [&] {
             StreamBytes s = preset();
             tone(s, 0).slot(w.sym("FX1")).asset(w.sym("ZqCompSqueeze"), 1);
             return s.array(w.sym("RatioState"), 2).slotEnd().slotEnd();
         },
         0,
         [](const EditorLibrarianPreset& p) {
             EXPECT_TRUE(paramOf(p, "QorGroupFX1Compressor", "Ratio").isNull());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The version is set so that a preset adopting it can be told from one still at version 0.
        DeviceWorld world(kElectric, DeviceWorldOptions().adding({"State"}).atVersion(0x03110101u));
        // A copy, so that taking the symbols away for one row leaves the world's own context
        // whole.
        DeviceDataContext context = world.context;
        if (c.noSymbols) {
            context.symbols = nullptr;
        }
        auto target = world.defaultPreset();
        if (c.presetDevice != kElectric) {
            target = std::make_unique<EditorLibrarianPreset>(c.presetDevice, 0);
            target->setParamValue(kMeta, ZqVariant("name"), ZqVariant("Before"));
        }
        const std::string before = jsonOf(*target);
        const std::vector<uint8_t> bytes = c.stream().bytes;
        // For the row without data the reader gets a null pointer with size 0, not a pointer to an
        // empty buffer.
        EXPECT_EQ(target->fromDeviceData(&context, bytes.empty() ? nullptr : bytes.data(),
                                         bytes.size(), nullptr, 1),
                  c.result);
        if (c.check) {
            c.check(*target);
        } else {
            EXPECT_EQ(jsonOf(*target), before);
        }
    }
}

TEST(EditorLibrarianPreset, fromDeviceDataKeepsOrClearsTheModifiedFlag) {
    DeviceWorld world(kElectric);
    auto source = world.defaultPreset();
    const std::vector<uint8_t> stream = streamOf(*source, world);
    for (uint32_t clear : {0u, 1u}) {
        auto preset = world.defaultPreset();
        // Setting the name marks the preset as modified; the next line makes sure of it, since
        // otherwise keeping the flag could not be told from clearing it.
        preset->setParamValue(kMeta, ZqVariant("name"), ZqVariant("Edited"));
        ASSERT_TRUE(preset->isModified());
        EXPECT_EQ(preset->fromDeviceData(&world.context, stream.data(), stream.size(), nullptr, clear), 0);
        // With 0 as the last argument the flag stays set, with 1 it is cleared. The name is
        // replaced by the one in the stream either way.
        EXPECT_EQ(preset->isModified(), clear == 0);
        EXPECT_EQ(preset->getInfoParam(kMeta, ZqVariant("name")).string()->text(),
                  std::string("Default Electric"));
    }
}

TEST(EditorLibrarianPreset, deviceRoundTripGivesTheSameBytesAndATnidOfZero) {
    for (uint32_t device : {kElectric, kAcoustic}) {
        SCOPED_TRACE(device);
        DeviceWorld world(device);
        auto preset = world.defaultPreset();
        // A non-zero tone identity does not come back from the device.
        const std::vector<uint8_t> withTone = streamOf(*preset, world);
        EditorLibrarianPreset read(kNoDevice, 0);
        ASSERT_EQ(read.fromDeviceData(&world.context, withTone.data(), withTone.size(), nullptr, 1), 0);
        const ZqVariant tnid = read.getInfoParam(kMeta, ZqVariant("tnid"));
        EXPECT_EQ(tnid.type(), kVarUInt64);
        // Both halves were in the stream and not zero, but the reader does not put them into the
        // preset.
        EXPECT_EQ(tnid.uint64Value(), 0u);

        // With the identity at 0 the two streams can match byte for byte; otherwise the records 1
        // and 2 of the second stream would be 0 and differ from the first.
        preset->setParamValue(kMeta, ZqVariant("tnid"), ZqVariant(int32_t{0}));
        const std::vector<uint8_t> first = streamOf(*preset, world);
        EditorLibrarianPreset back(kNoDevice, 0);
        ASSERT_EQ(back.fromDeviceData(&world.context, first.data(), first.size(), nullptr, 1), 0);
        EXPECT_EQ(streamOf(back, world), first);
        // Converting the values to their model types while reading does not count as an edit.
        EXPECT_FALSE(back.isModified());

        // Every group is normalised: each value has its model's type; the global group holds
        // every parameter of "@global_params".
        const ZqArray<ZqString> groups = world.utils.getGroupNames();
        for (uint32_t g = 0; g < groups.count(); ++g) {
            const bool global = groups[g] == "global";
            // The global group is found under index -1, the tone's other groups under 0.
            const ZqZeDorParamGroup* group = back.findGroup(global ? -1 : 0, ZqVariant(groups[g]));
            // The utilities may list a group that this preset does not have; it is passed over.
            if (group == nullptr) {
                continue;
            }
            ZqVariant asset;
            group->getParam(ZqVariant("@asset"), asset);
            const ZqString model = global ? ZqString("@global_params") : ZqString(asset, false);
            ZqVariant key;
            ZqVariant value;
            for (uint32_t i = 0; group->getParamAt(i, key, value); ++i) {
                ZqVariant constrained;
                // Entries for which the model has no definition are passed over; only accepted
                // values must already have the type that the model gives them.
                if (ZqString(key, false) != "@asset" &&
                    world.defs->getParamDef(model, ZqString(key, false), value, constrained, 0)) {
                    EXPECT_EQ(constrained.type(), value.type()) << groups[g].text();
                }
            }
        }
        // Of these parameters the preset section carries the tempo alone, so the others have to be
        // filled in while reading.
        ZqZeDorModelDefs::ModelDef* globals = world.defs->findModel("@global_params");
        const ZqVariant::Array& params = *globals->getValue("params").array();
        for (uint32_t i = 0; i < params.count(); ++i) {
            EXPECT_FALSE(paramOf(back, "global", params[i].get("symbolicID").string()->text()).isNull());
        }
    }
}

TEST(EditorLibrarianPreset, importFromTextChecksNamesDevicesAndModels) {
    // Writes a small preset file with one model group and the global tempo. The tempo is the
    // integer 100, to be turned into a float, and the device version 7 differs from the 3 used
    // below, so it shows whose version was kept.
    const auto fileWith = [](const std::string& meta, const std::string& amp, uint32_t device) {
        return "{\"schema\": \"ZqPreset\", \"version\": 5, \"data\": {\"device\": " +
               std::to_string(device) + ", \"device_version\": 7, \"meta\": " + meta +
               ", \"tone\": {\"global\": {\"QorPresetParamTempo\": 100}, \"QorGroupAmp\": " + amp +
               "}}}";
    };
    // Gain is an integer where the model wants a float; Bass is already a float but out of range.
    // The first is converted, the second is left alone.
    const std::string amp = "{\"@asset\": \"ZqAmpCrunchBox\", \"Gain\": 6, \"Bass\": 50.0}";
    const std::string name70(70, 'x');
    // In all 64 bytes, with the two-byte character at positions 62 and 63, so the limit of 63
    // falls between its halves.
    const std::string name62 = std::string(62, 'y') + "\xC3\xA9";
    const struct {
        const char* what;
        uint32_t presetDevice;
        bool modelDefs;
        std::string text;
        // With 1 an unknown model no longer fails the import: the same text gives 0 instead of
        // -8312.
        uint32_t metaOnly;
        int32_t result;
        std::function<void(const EditorLibrarianPreset&)> check;
    } cases[] = {
        {"a 70-byte name keeps 63", kNoDevice, true, fileWith("{\"name\": \"" + name70 + "\"}", amp, kElectric), 0, 0,
         [&](const EditorLibrarianPreset& p) {
             EXPECT_EQ(std::string(p.getInfoParam(kMeta, ZqVariant("name")).string()->text()), name70.substr(0, 63));
         }},
        {"a cut inside a character keeps 62", kNoDevice, true, fileWith("{\"name\": \"" + name62 + "\"}", amp, kElectric), 0, 0,
         [&](const EditorLibrarianPreset& p) {
             EXPECT_EQ(std::string(p.getInfoParam(kMeta, ZqVariant("name")).string()->text()), std::string(62, 'y'));
         }},
        {"a preset without a device adopts the file's", kNoDevice, true, fileWith("{}", amp, 0x240001), 0, 0,
         [](const EditorLibrarianPreset& p) {
             EXPECT_EQ(p.getDeviceId(), 0x240001u);
             EXPECT_EQ(p.getDeviceVersion(), 7u);
         }},
        {"a preset with a device keeps it", kElectric, true, fileWith("{}", amp, 0x240001), 0, 0,
         [](const EditorLibrarianPreset& p) {
             EXPECT_EQ(p.getDeviceId(), kElectric);
             // The version stays with the id: the preset keeps its own 3 and not the 7 of the
             // file.
             EXPECT_EQ(p.getDeviceVersion(), 3u);
         }},
        {"an integer becomes a float; a float out of range stays", kNoDevice, true, fileWith("{}", amp, kElectric), 0, 0,
         [](const EditorLibrarianPreset& p) {
             EXPECT_EQ(paramOf(p, "QorGroupAmp", "Gain").type(), kVarFloat);
             EXPECT_EQ(paramOf(p, "QorGroupAmp", "Gain").floatValue(), 6.0f);
             EXPECT_EQ(paramOf(p, "QorGroupAmp", "Bass").floatValue(), 50.0f);
             EXPECT_EQ(paramOf(p, "global", "QorPresetParamTempo").type(), kVarFloat);
             // Turning the integers into floats during the import leaves the modified flag clear.
             EXPECT_FALSE(p.isModified());
         }},
        {"an unknown required model", kNoDevice, true, fileWith("{}", "{\"@asset\": \"ZqNowhere\", \"Gain\": 6}", kElectric), 0, -8312,
         nullptr},
        {"an unknown model with metaOnly", kNoDevice, true, fileWith("{}", "{\"@asset\": \"ZqNowhere\", \"Gain\": 6}", kElectric), 1, 0,
         nullptr},
        {"an unknown model without model definitions", kNoDevice, false, fileWith("{}", "{\"@asset\": \"ZqNowhere\", \"Gain\": 6}", kElectric), 0, 0,
         [](const EditorLibrarianPreset& p) {
             // With no definitions loaded the integer 6 keeps its type, and the unknown model name
             // is accepted.
             EXPECT_NE(paramOf(p, "QorGroupAmp", "Gain").type(), kVarFloat) << "nothing to normalise against";
         }},
        {"a refused device", kNoDevice, true, fileWith("{}", amp, 0x310000), 0, -8309, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceWorld world(kElectric, c.modelDefs ? DeviceWorldOptions() : DeviceWorldOptions().withoutModelDefs());
        EditorLibrarianPreset preset(c.presetDevice, c.presetDevice == kNoDevice ? 0 : 3);
        EXPECT_EQ(preset.importFromText(c.text.data(), c.text.size(), 1, c.metaOnly), c.result);
        // Rows without a check compare the result code only.
        if (c.check) {
            c.check(preset);
        }
    }
}

TEST(EditorLibrarianPreset, setParamCheckedFollowsTheModel) {
    DeviceWorld world(kElectric);
    auto preset = world.defaultPreset();
    // Taken before the edits below, so the presets read at the end start from the default values.
    const std::vector<uint8_t> stream = streamOf(*preset, world);
    EXPECT_TRUE(preset->setParamChecked("global", "QorPresetParamTempo", ZqVariant(500.0f), 0));
    // 500 is brought down to the model's upper limit of 300. Importing a text or reading a stream
    // keeps a float that is out of range.
    EXPECT_EQ(paramOf(*preset, "global", "QorPresetParamTempo").floatValue(), 300.0f);
    EXPECT_TRUE(preset->setParamChecked("QorGroupAmp", "Gain", ZqVariant(int32_t{3}), 0));
    EXPECT_EQ(paramOf(*preset, "QorGroupAmp", "Gain").floatValue(), 3.0f);
    EXPECT_FALSE(preset->setParamChecked("QorGroupAmp", "Nowhere", ZqVariant(1.0f), 1));
    // The unknown parameter is not created, although the last argument was 1 this time.
    EXPECT_TRUE(paramOf(*preset, "QorGroupAmp", "Nowhere").isNull());
    // Without "@asset" the group has no model to check against, so the call below is refused and
    // the value stays at 0.
    preset->removeParam(0, ZqVariant("QorGroupCab"), ZqVariant("@asset"));
    EXPECT_FALSE(preset->setParamChecked("QorGroupCab", "SpkSimType", ZqVariant(int32_t{2}), 0));
    EXPECT_EQ(paramOf(*preset, "QorGroupCab", "SpkSimType").toInt32(), 0);
    EXPECT_FALSE(preset->setParamChecked("QorGroupNowhere", "Gain", ZqVariant(1.0f), 1));
    EXPECT_FALSE(preset->hasGroupParams("QorGroupNowhere"));
    EXPECT_TRUE(preset->hasGroupParams("QorGroupAmp"));

    // The smaller limit of later firmware applies to a preset read from such a device.
    for (uint32_t version : {0u, 0x03110101u}) {
        DeviceDataContext context = world.context;
        // The world's definitions were set up for version 0, so the limit has to follow the
        // version that the preset takes over from this context.
        context.deviceVersion = version;
        EditorLibrarianPreset read(kNoDevice, 0);
        ASSERT_EQ(read.fromDeviceData(&context, stream.data(), stream.size(), nullptr, 1), 0);
        EXPECT_TRUE(read.setParamChecked("QorGroupFX2Effect", "Depth", ZqVariant(8.0f), 0));
        // Depth 8.0 passes unchanged at version 0 and is limited to 5.0 at 0x03110101.
        EXPECT_EQ(paramOf(read, "QorGroupFX2Effect", "Depth").floatValue(), version == 0 ? 8.0f : 5.0f);
    }
}

TEST(EditorLibrarianPreset, isSameDeviceDataComparesStreamsUnderTheContext) {
    DeviceWorld world(kElectric);
    auto preset = world.defaultPreset();
    auto twin = world.defaultPreset();
    EXPECT_TRUE(preset->isSameDeviceData(&world.context, *preset));
    EXPECT_TRUE(preset->isSameDeviceData(&world.context, *twin));
    twin->setParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(7.0f), 0);
    EXPECT_FALSE(preset->isSameDeviceData(&world.context, *twin));
    DeviceDataContext other = world.context;
    // Under a context of another device no stream can be made from this preset, so it does not
    // even equal itself.
    other.deviceId = 0x240001;
    EXPECT_FALSE(preset->isSameDeviceData(&other, *preset));
    EXPECT_FALSE(preset->isSameDeviceData(nullptr, *preset));
}

TEST(EditorLibrarianPreset, toDeviceDataEmptiesTheBufferBeforeItsChecks) {
    DeviceWorld world(kElectric);
    auto preset = world.defaultPreset();
    ZqBuffer out;
    // Old content shows that the buffer is emptied even though the call fails. The builder behind
    // it would have left the buffer as it was.
    out.append("old", 3);
    EXPECT_EQ(preset->toDeviceData(nullptr, &out, nullptr), -8500);
    EXPECT_EQ(out.length(), 0u);
    DeviceDataContext other = world.context;
    other.deviceId = 0x240001;
    EXPECT_EQ(preset->toDeviceData(&other, &out, nullptr), -8309);
    // clone() returns a plain pointer that the caller must free, hence the unique_ptr.
    auto copy = std::unique_ptr<ZqZeDorPresetV5>(preset->clone());
    EXPECT_EQ(jsonOf(*copy), jsonOf(*preset));
    EXPECT_EQ(preset->reservedOperation(), -3);
    EXPECT_EQ(preset->deviceWillChange(1, 2, 3, 4), 0);
}

TEST(EditorLibrarianPreset, applyPresetStateValueFilesNameAndTempoOnly) {
    DeviceWorld world(kElectric);
    auto preset = world.defaultPreset();
    const std::string before = jsonOf(*preset);
    EXPECT_EQ(world.utils.applyPresetStateValue(nullptr, 0, ZqVariant("x")), -4);
    // The numbers 1 and 2 are the halves of the tone identity and 9 is unknown. They are accepted
    // with 0 and dropped, which is why an identity read from a device comes back as 0.
    EXPECT_EQ(world.utils.applyPresetStateValue(preset.get(), 1, ZqVariant(int32_t{5})), 0);
    EXPECT_EQ(world.utils.applyPresetStateValue(preset.get(), 2, ZqVariant(int32_t{5})), 0);
    EXPECT_EQ(world.utils.applyPresetStateValue(preset.get(), 9, ZqVariant(int32_t{5})), 0);
    EXPECT_EQ(jsonOf(*preset), before);
    EXPECT_EQ(world.utils.applyPresetStateValue(preset.get(), 3, ZqVariant(900.0f)), 0);
    // Set through the model's limits: 900 becomes 300.
    EXPECT_EQ(paramOf(*preset, "global", "QorPresetParamTempo").floatValue(), 300.0f);
    EXPECT_EQ(world.utils.applyPresetStateValue(preset.get(), 3, ZqVariant("fast")), 0)
        << "a refused value is not taken";
    EXPECT_EQ(paramOf(*preset, "global", "QorPresetParamTempo").floatValue(), 300.0f);
    EXPECT_EQ(world.utils.applyPresetStateValue(preset.get(), 0, ZqVariant("Renamed")), 0);
    EXPECT_EQ(std::string(preset->getInfoParam(kMeta, ZqVariant("name")).string()->text()), "Renamed");
}

TEST(EditorLibrarianPreset, dumpOfTheElectricDefaultPresetMatchesItsGoldenText) {
    DeviceWorld world(kElectric);
    auto preset = world.defaultPreset();
    ZqBuffer out;
    ASSERT_EQ(dumpPresetDeviceState(*preset, &world.context, &out, nullptr), 0);
    const std::string dump(reinterpret_cast<const char*>(out.data()), out.length());
    // Compared as one text, so a change in the default preset, in the symbol positions shown or in
    // the layout of the dump calls for a new golden file.
    EXPECT_EQ(dump, fileText(std::string(ZEDOR_TESTDATA) + "/default_preset_dump.txt"));

    DeviceDataContext other = world.context;
    other.deviceId = 0x240001;
    EXPECT_EQ(dumpPresetDeviceState(*preset, &other, &out, nullptr), -8309);
    // Unlike toDeviceData, a failing dump does not empty the buffer, so the text of the first call
    // is still there.
    EXPECT_EQ(out.length(), dump.size()) << "the dump is left as it was";
}

TEST(EditorLibrarianPreset, mutatedStreamsNeverCrashAndFailWithKnownCodes) {
    // Success is in the set because an edit can leave a stream that still reads well, for instance
    // when it changes only a letter of the name.
    const std::set<int32_t> known = {0,     -1,    -4,    -8309, -8500, -8501, -8502,
                                     -8503, -8504, -8505, -8507, -8508};
    // The seed is fixed, so the same damaged streams come up on each run with the same golden
    // bytes.
    std::mt19937 random(2026);
    for (uint32_t device : {kElectric, kAcoustic}) {
        DeviceWorld world(device);
        auto preset = world.defaultPreset();
        const std::vector<uint8_t> golden = streamOf(*preset, world);
        for (int round = 0; round < 400; ++round) {
            std::vector<uint8_t> bytes = golden;
            // One to four edits; later ones work on what the earlier ones left.
            const int edits = 1 + static_cast<int>(random() % 4);
            for (int e = 0; e < edits; ++e) {
                // The remainder by the size needs a stream that is not empty, which holds because
                // cutting below keeps at least one byte.
                const size_t at = random() % bytes.size();
                switch (random() % 3) {
                    case 0:
                        bytes[at] = static_cast<uint8_t>(random());
                        break;
                    case 1:
                        // Cuts the stream after a random byte, which can fall in the middle of a
                        // record.
                        bytes.resize(at + 1);
                        break;
                    default:
                        // An extra byte shifts all that follows, so the records after it no longer
                        // start where the reader expects them.
                        bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
                        break;
                }
            }
            // A new preset for each round, so that nothing left by one damaged stream affects the
            // next.
            EditorLibrarianPreset target(kNoDevice, 0);
            const int32_t result =
                target.fromDeviceData(&world.context, bytes.data(), bytes.size(), nullptr, 1);
            EXPECT_TRUE(known.count(result) == 1) << result;
        }
    }
}

}  // namespace
