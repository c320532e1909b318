/*
 * Checks that a preset survives the trip to its JSON text and back, and that a failed load changes
 * nothing. The tests fill a TestPreset and save it, or wrap hand-written data with presetFile,
 * then load the result and look at the values. Whole presets are compared as the text of their
 * data variant. Empty groups do not show in that text, so tests that care about them ask the
 * object itself. DSP -1 addresses the groups that belong to no single DSP, and key 2 addresses the
 * meta group.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FileEnvelope.h"
#include "TestPreset.h"
#include "VariantText.h"

namespace {

const ZqVariant kGlobal("global");
const ZqVariant kAmp("amp");

std::string textOf(const ZqBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

std::string presetText(const ZqZeDorPresetV5& preset) {
    ZqVariant data;
    preset.toVariant(data);
    return variantText(data);
}

// A return of 0 from getParamValue becomes the word "absent", so no stored test value may be that
// word. The param can also be a path: "eq.1" reaches the second element of the array stored as
// "eq".
std::string get(const ZqZeDorPresetV5& preset, int32_t dsp, const ZqVariant& group,
                const char* param) {
    ZqVariant value;
    return preset.getParamValue(dsp, group, ZqVariant(param), value) != 0 ? variantText(value)
                                                                          : "absent";
}

// A preset file as the system writes it, with the data given as JSON text.
std::string presetFile(const std::string& data, uint32_t version = 5,
                       const char* schema = "ZqPreset") {
    ZqBuffer out;
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_EQ(writeEnvelopeText(parseJson(data), ZqVariant(kVarDictionary), schema, version,
                                nullptr, out, nullptr),
              0);
    return textOf(out);
}

// The length travels separately, so an empty string arrives as a non-null pointer with length 0;
// the "no text" case relies on that.
int32_t load(ZqZeDorPresetV5& preset, const std::string& text, bool clearModified = true,
             bool metaOnly = false) {
    return preset.loadFromText(text.data(), static_cast<uint32_t>(text.size()), clearModified,
                               metaOnly, nullptr);
}

// The device set here matters: a later load keeps it and does not take the one in the file.
TestPreset editedPreset() {
    TestPreset preset;
    preset.setDevice(0x240000, 0x0100, false);
    preset.setGroupParamValue(-1, kGlobal, ZqVariant("tempo"), ZqVariant(120.0f), 1);
    preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(4), 1);
    preset.setParamValue(ZqVariant(2), ZqVariant("name"), ZqVariant("Mine"));
    return preset;
}

}  // namespace

TEST(PresetTextForm, dataVariantHoldsOnlyWhatIsThere) {
    TestPreset preset;
    preset.setDevice(0x240001, 9, false);
    preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(4), 1);
    // Three groups must stay out of the text: 7 has no text name, "empty" has no parameter, and
    // "cab" sits on DSP 1, which a single-DSP preset does not write. 0x240001 shows up as decimal
    // 2359297.
    preset.setGroupParamValue(0, ZqVariant(7), ZqVariant("x"), ZqVariant(1), 1);
    preset.createGroup(0, ZqVariant("empty"));
    preset.setGroupParamValue(1, ZqVariant("cab"), ZqVariant("mic"), ZqVariant(1), 1);
    EXPECT_EQ(presetText(preset), "{device:2359297,device_version:9,tone:{amp:{gain:4}}}");

    preset.setGroupParamValue(-1, kGlobal, ZqVariant("tempo"), ZqVariant(3), 1);
    // A numeric parameter key is written as its digits, unlike the numeric group key above, which
    // drops its group.
    preset.setGroupParamValue(0, kAmp, ZqVariant(12), ZqVariant(5), 1);
    preset.setParamValue(ZqVariant(2), ZqVariant("name"), ZqVariant("N"));
    EXPECT_EQ(presetText(preset),
              "{device:2359297,device_version:9,meta:{name:N},"
              "tone:{amp:{12:5,gain:4},global:{tempo:3}}}");

    // Layout 6 writes a dictionary for each DSP, even an empty one, with the shared groups beside
    // them. With no device set the id reads 4294967295, which is 0xFFFFFFFF.
    TestPreset dual(6);
    dual.setGroupParamValue(-1, ZqVariant("shared"), ZqVariant("s"), ZqVariant(1), 1);
    EXPECT_EQ(presetText(dual),
              "{device:4294967295,device_version:0,tone:{dsp0:{},dsp1:{},shared:{s:1}}}");
}

TEST(PresetTextForm, saveAndLoadKeepEveryValue) {
    TestPreset preset = editedPreset();
    preset.setGroupParamValue(0, kAmp, ZqVariant("model"), ZqVariant("Tweed é"), 1);
    preset.setGroupParamValue(0, kAmp, ZqVariant("on"), ZqVariant(true), 1);
    ZqBuffer text;
    ASSERT_EQ(preset.saveToText(text, nullptr), 0);
    const ZqVariant envelope = parseJson(textOf(text));
    EXPECT_EQ(variantText(envelope.get("schema")), "ZqPreset");
    EXPECT_EQ(envelope.get("version").toUInt32(), 5u);
    // The envelope has a meta of its own, which stays empty; the preset name is under meta inside
    // the data.
    EXPECT_EQ(variantText(envelope.get("meta")), "{}");

    TestPreset loaded;
    ASSERT_EQ(load(loaded, textOf(text)), 0);
    EXPECT_FALSE(loaded.isModified());
    EXPECT_EQ(loaded.getDeviceId(), 0x240000u);
    EXPECT_EQ(loaded.getDeviceVersion(), 0x0100u);
    // A whole-number float stays a float through the JSON text.
    ZqVariant tempo;
    ASSERT_EQ(loaded.getParamValue(-1, kGlobal, ZqVariant("tempo"), tempo), 1);
    EXPECT_EQ(tempo.type(), kVarFloat);
    EXPECT_EQ(tempo.floatValue(), 120.0f);
    EXPECT_EQ(get(loaded, 0, kAmp, "gain"), "4");
    EXPECT_EQ(get(loaded, 0, kAmp, "model"), "Tweed é");
    EXPECT_EQ(get(loaded, 0, kAmp, "on"), "true");
    EXPECT_EQ(variantText(loaded.getInfoParam(ZqVariant(2), ZqVariant("name"))), "Mine");

    ZqVariant envelopeVariant;
    ASSERT_EQ(preset.toEnvelopeVariant(envelopeVariant, nullptr), 0);
    TestPreset fromEnvelope;
    ASSERT_EQ(fromEnvelope.fromEnvelopeVariant(envelopeVariant, nullptr), 0);
    EXPECT_EQ(presetText(fromEnvelope), presetText(loaded));
}

TEST(PresetTextForm, failedLoadsReturnTheirCodeAndLeaveThePresetAsItWas) {
    struct Case {
        const char* name;
        std::string text;
        int32_t code;
    };
    // The setlist file has a foreign version as well, yet the schema is what gets reported. Empty
    // data in a good envelope counts as a wrong schema in the text form, while the variant calls
    // at the end of this test report kZeDorEmptyData for it.
    const Case cases[] = {
        {"no text", "", kZeDorMissingArgument},
        {"not JSON", "{", kZeDorMalformedFile},
        {"setlist file", presetFile(R"({"device": 1, "tone": {}})", 2, "ZqSetlist"),
         kZeDorWrongSchema},
        {"empty data", presetFile("{}"), kZeDorWrongSchema},
        {"other version", presetFile(R"({"device": 1, "tone": {}})", 6), kZeDorWrongVersion},
        {"no device", presetFile(R"({"tone": {"amp": {"gain": 1}}})"), kZeDorDeviceRefused},
        {"refused device", presetFile(R"({"device": 666, "tone": {}})"), kZeDorDeviceRefused},
        {"refused version", presetFile(R"({"device": 1, "device_version": 13, "tone": {}})"),
         kZeDorDeviceVersionRefused},
        {"tone is a number", presetFile(R"({"device": 1, "meta": {"name": "Theirs"}, "tone": 3})"),
         kZeDorMissingTone},
        {"final hook fails", presetFile(R"({"device": 1, "tone": {"amp": {"gain": 9}}})"), -77},
    };
    for (const auto& c : cases) {
        TestPreset preset = editedPreset();
        // Both refusals are armed in every case, so files that must fail for another reason avoid
        // device 666 and version 13.
        preset.refusedDeviceId = 666;
        preset.refusedDeviceVersion = 13;
        // The file of this case is valid otherwise, so only the hook's own code can come back, and
        // its gain of 9 must not replace the 4.
        if (c.code == -77) {
            preset.finishLoadResult = -77;
        }
        // The load asks for this flag to be cleared, so finding it still set shows that a failure
        // leaves it alone.
        preset.setModified(true);
        const std::string before = presetText(preset);
        EXPECT_EQ(load(preset, c.text), c.code) << c.name;
        EXPECT_EQ(presetText(preset), before) << c.name;
        EXPECT_TRUE(preset.isModified()) << c.name;
    }
    EXPECT_EQ(editedPreset().loadFromText(nullptr, 10, true, false, nullptr),
              kZeDorMissingArgument);

    TestPreset preset = editedPreset();
    EXPECT_EQ(preset.fromVariant(parseJson("{}"), true, false), kZeDorEmptyData);
    EXPECT_EQ(preset.fromVariant(ZqVariant(5), true, false), kZeDorEmptyData);
    ZqVariant emptyEnvelope;
    // Schema and version are foreign here too, but the empty data is reported.
    writeEnvelopeVariant(parseJson("{}"), ZqVariant(), "Other", 1, nullptr, emptyEnvelope, nullptr);
    EXPECT_EQ(preset.fromEnvelopeVariant(emptyEnvelope, nullptr), kZeDorEmptyData);
}

TEST(PresetTextForm, boundPresetKeepsItsDevice) {
    const std::string file = presetFile(R"({"device": 2359298, "device_version": 44, "tone": {}})");
    // The file names 2359298, which is 0x240002, and version 44. A preset that already has a
    // device loads it without an error and ignores both numbers; one without a device takes both.
    TestPreset bound = editedPreset();
    ASSERT_EQ(load(bound, file), 0);
    EXPECT_EQ(bound.getDeviceId(), 0x240000u);
    EXPECT_EQ(bound.getDeviceVersion(), 0x0100u);

    TestPreset unbound;
    ASSERT_EQ(load(unbound, file), 0);
    EXPECT_EQ(unbound.getDeviceId(), 0x240002u);
    EXPECT_EQ(unbound.getDeviceVersion(), 44u);
}

TEST(PresetTextForm, loadSkipsNullToneValuesButKeepsNullMetaValues) {
    const std::string file = presetFile(R"({"device": 1,
        "meta": {"name": "Theirs", "note": null},
        "tone": {"global": {"tempo": 90, "tap": null},
                 "amp": {"gain": 2, "bass": null}, "odd": 5, "dsp0": {"x": 1}}})");
    TestPreset preset = editedPreset();
    preset.createGroup(0, ZqVariant("stale"));
    // With clearModified false the preset stays marked as modified after a successful load.
    ASSERT_EQ(load(preset, file, false), 0);
    EXPECT_TRUE(preset.isModified());
    EXPECT_EQ(get(preset, -1, kGlobal, "tempo"), "90");
    EXPECT_EQ(get(preset, -1, kGlobal, "tap"), "absent");
    EXPECT_EQ(get(preset, 0, kAmp, "bass"), "absent");
    EXPECT_EQ(preset.getGroupParamCount(ZqVariant(2)), 2u);
    EXPECT_TRUE(preset.getInfoParam(ZqVariant(2), ZqVariant("note")).isNull());
    // A non-dictionary group makes an empty group, "dsp0" is an ordinary group in a single-DSP
    // preset, and groups the file does not name stay behind empty.
    ASSERT_NE(preset.findGroup(0, ZqVariant("odd")), nullptr);
    EXPECT_EQ(preset.findGroup(0, ZqVariant("odd"))->getParamCount(), 0u);
    EXPECT_EQ(get(preset, 0, ZqVariant("dsp0"), "x"), "1");
    ASSERT_NE(preset.findGroup(0, ZqVariant("stale")), nullptr);
    EXPECT_EQ(presetText(preset),
              "{device:2359296,device_version:256,meta:{name:Theirs,note:null},"
              "tone:{amp:{gain:2},dsp0:{x:1},global:{tempo:90}}}");
}

// The writer leaves out a parameter whose key has no text, so the reader does not take one: a
// group that held only such a parameter would be written empty and be gone at the next reading.
TEST(PresetTextForm, parametersWithoutANameAreNotRead) {
    const std::string file = presetFile(R"({"device": 1, "meta": {"": "x", "name": "A"},
        "tone": {"global": {"": 1, "tempo": 90}, "l": {"": 1}, "amp": {"": 2, "gain": 3}}})");
    TestPreset preset;
    ASSERT_EQ(load(preset, file), 0);
    EXPECT_EQ(preset.getGroupParamCount(ZqVariant(2)), 1u);
    EXPECT_EQ(preset.findGroup(-1, kGlobal)->getParamCount(), 1u);
    EXPECT_EQ(preset.findGroup(0, kAmp)->getParamCount(), 1u);
    ASSERT_NE(preset.findGroup(0, ZqVariant("l")), nullptr);
    // The group is made although its one parameter is skipped, and being empty it is missing from
    // the text below.
    EXPECT_EQ(preset.findGroup(0, ZqVariant("l"))->getParamCount(), 0u);
    const std::string read = presetText(preset);
    EXPECT_EQ(read, "{device:1,device_version:0,meta:{name:A},"
                    "tone:{amp:{gain:3},global:{tempo:90}}}");
    // The second round saves what the first one read back, so a loss that appears only on saving
    // again is caught as well.
    for (int round = 0; round < 2; ++round) {
        ZqBuffer saved;
        ASSERT_EQ(preset.saveToText(saved, nullptr), 0);
        TestPreset again;
        ASSERT_EQ(load(again, textOf(saved)), 0);
        EXPECT_EQ(presetText(again), read) << "save " << round + 1;
        preset = again;
    }
}

TEST(PresetTextForm, metaOnlyLoadReplacesMetaAndClearsTheTone) {
    TestPreset preset = editedPreset();
    // A numeric tone is accepted when only the meta is wanted; the same kind of file gives
    // kZeDorMissingTone in a full load.
    ASSERT_EQ(load(preset, presetFile(R"({"device": 1, "meta": {"name": "Theirs"}, "tone": 3})"),
                   true, true),
              0);
    EXPECT_FALSE(preset.isModified());
    EXPECT_EQ(variantText(preset.getInfoParam(ZqVariant(2), ZqVariant("name"))), "Theirs");
    EXPECT_EQ(get(preset, 0, kAmp, "gain"), "absent");
    EXPECT_EQ(get(preset, -1, kGlobal, "tempo"), "absent");
}

TEST(PresetTextForm, dualDspPresetRoundTripsItsLayout) {
    TestPreset dual(6);
    dual.setDevice(0x240000, 1, false);
    dual.setGroupParamValue(-1, ZqVariant("shared"), ZqVariant("s"), ZqVariant(1), 1);
    dual.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(2), 1);
    dual.setGroupParamValue(1, kAmp, ZqVariant("gain"), ZqVariant(3), 1);
    dual.setGroupParamValue(1, kAmp, ZqVariant("eq"), parseJson("[1, 2]"), 1);
    ZqBuffer text;
    ASSERT_EQ(dual.saveToText(text, nullptr), 0);
    TestPreset loaded(6);
    ASSERT_EQ(load(loaded, textOf(text)), 0);
    EXPECT_EQ(presetText(loaded), presetText(dual));
    EXPECT_EQ(get(loaded, 1, kAmp, "eq.1"), "2");
    // The dual layout is saved as version 6, which a default preset refuses.
    TestPreset single;
    EXPECT_EQ(load(single, textOf(text)), kZeDorWrongVersion);
}
