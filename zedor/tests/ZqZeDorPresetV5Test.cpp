/*
 * Exercises a preset that stores parameters by DSP index, group and name, next to a separate
 * record addressed by numeric group keys. Tests build their own presets and share only the two
 * constant group keys and two helpers, which turn lookups and group listings into text so that
 * absence and order can be compared as strings. Since setup writes set the modified flag, tests
 * that watch it put it into a known state just before the step under test.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestPreset.h"
#include "VariantText.h"
#include "ZqZeDorPresetV5.h"

namespace {

const ZqVariant kGlobal("global");
const ZqVariant kAmp("amp");

// The returned count, not the value, decides presence, so a missing group and a missing parameter
// both read as "absent" and neither can be mistaken for an empty stored value.
std::string get(const ZqZeDorPresetV5& preset, int32_t dsp, const ZqVariant& group,
                const char* param) {
    ZqVariant value;
    return preset.getParamValue(dsp, group, ZqVariant(param), value) != 0 ? variantText(value)
                                                                          : "absent";
}

// Keys are joined in the order the preset delivers them, so expectations such as "amp,cab" fix
// that order too. An empty string means that no group was listed.
std::string groupKeys(const ZqZeDorPresetV5& preset, int32_t dsp) {
    ZqArray<ZqVariant> keys(8, 8);
    preset.getGroupKeys(dsp, keys);
    std::string out;
    for (uint32_t i = 0; i < keys.count(); ++i) {
        out += (i > 0 ? "," : "") + variantText(keys[i]);
    }
    return out;
}

}  // namespace

TEST(ZqZeDorPresetV5, newPresetIsUnboundEmptyAndUnmodified) {
    TestPreset preset;
    EXPECT_EQ(preset.getDeviceId(), 0xFFFFFFFFu);
    EXPECT_EQ(preset.getDeviceVersion(), 0u);
    EXPECT_FALSE(preset.isModified());
    EXPECT_EQ(groupKeys(preset, 0), "");
    // The global group exists from construction, unlike other groups. The assertion has to stop
    // the test on null because the next line dereferences the result.
    ASSERT_NE(preset.findGroup(-1, kGlobal), nullptr);
    EXPECT_EQ(preset.findGroup(-1, kGlobal)->getParamCount(), 0u);
    // A refused binding must leave the preset unbound, hence the second look at the id.
    EXPECT_EQ(preset.setDevice(0x240000, 3, true), kZeDorNotSupported);
    EXPECT_EQ(preset.getDeviceId(), 0xFFFFFFFFu);
}

TEST(ZqZeDorPresetV5, dspIndexAddressing) {
    TestPreset preset;
    // The last argument, 1, lets the store create what is missing. With 0 it only changes existing
    // entries, as modifiedFlagFollowsRealChanges shows.
    ASSERT_EQ(preset.setGroupParamValue(-1, kGlobal, ZqVariant("tempo"), ZqVariant(1), 1), 1);
    EXPECT_EQ(get(preset, -1, kGlobal, "tempo"), "1");
    // A negative index names only the global group in a single-DSP preset.
    EXPECT_EQ(preset.setGroupParamValue(-1, kAmp, ZqVariant("gain"), ZqVariant(1), 1), 0);
    EXPECT_EQ(preset.createGroup(-1, kAmp), 0);
    EXPECT_EQ(preset.createGroup(-1, kGlobal), 0);

    ASSERT_EQ(preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(4), 1), 1);
    // Index 2 reaches the value stored under index 0, while index 1 has a table of its own: after
    // the next store, index 0 still reads 4 and index 1 reads 8.
    EXPECT_EQ(get(preset, 2, kAmp, "gain"), "4");
    EXPECT_EQ(get(preset, 1, kAmp, "gain"), "absent");
    preset.setGroupParamValue(1, kAmp, ZqVariant("gain"), ZqVariant(8), 1);
    EXPECT_EQ(get(preset, 0, kAmp, "gain"), "4");
    EXPECT_EQ(get(preset, 1, kAmp, "gain"), "8");
    // Listing with -1 is accepted although storing amp there was refused. The global group holds
    // tempo by now, yet its key is not listed.
    EXPECT_EQ(groupKeys(preset, -1), "amp");

    // The string accessors: only the exact bytes "global" name the global group.
    preset.setParam(ZqVariant("Global"), ZqVariant("tempo"), ZqVariant(2), 1);
    EXPECT_EQ(get(preset, -1, kGlobal, "tempo"), "1");
    EXPECT_EQ(get(preset, 0, ZqVariant("Global"), "tempo"), "2");
    ZqVariant value;
    EXPECT_EQ(preset.getParam(kGlobal, ZqVariant("tempo"), value), 1);
    EXPECT_EQ(variantText(value), "1");

    // Constructed with 6, the preset accepts a non-global group at -1 and keeps it apart from
    // index 0. The key listing for -1 does not report that group.
    TestPreset dual(6);
    EXPECT_EQ(dual.setGroupParamValue(-1, kAmp, ZqVariant("gain"), ZqVariant(1), 1), 1);
    EXPECT_EQ(get(dual, -1, kAmp, "gain"), "1");
    EXPECT_EQ(get(dual, 0, kAmp, "gain"), "absent");
    EXPECT_EQ(groupKeys(dual, -1), "");
}

TEST(ZqZeDorPresetV5, groupTableOperations) {
    TestPreset preset;
    // Creating a group twice keeps the first one and what it holds.
    ASSERT_EQ(preset.createGroup(0, kAmp), 1);
    ASSERT_EQ(preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(3), 1), 1);
    // Reset after the setup writes, so the check below shows that a refused creation does not mark
    // a change.
    preset.setModified(false);
    EXPECT_EQ(preset.createGroup(0, kAmp), 0);
    EXPECT_EQ(get(preset, 0, kAmp, "gain"), "3");
    EXPECT_FALSE(preset.isModified());

    // A copy is independent of the group; an absent group copies as an empty one.
    ZqZeDorParamGroup copy = preset.getGroupCopy(0, kAmp);
    ASSERT_TRUE(copy.setParam(ZqVariant("gain"), ZqVariant(9), 0));
    EXPECT_EQ(get(preset, 0, kAmp, "gain"), "3");
    EXPECT_EQ(preset.getGroupCopy(0, ZqVariant("none")).getParamCount(), 0u);

    // setGroup replaces a group or adds one, by copy, and marks the preset modified.
    EXPECT_EQ(preset.setGroup(0, kAmp, copy), 1);
    EXPECT_TRUE(preset.isModified());
    EXPECT_EQ(get(preset, 0, kAmp, "gain"), "9");
    EXPECT_EQ(preset.setGroup(0, ZqVariant("cab"), copy), 1);
    // Altering the copy after it was stored proves the by-copy rule: cab stays at 9, and only the
    // later store into the global group receives 1.
    copy.setParam(ZqVariant("gain"), ZqVariant(1), 0);
    EXPECT_EQ(get(preset, 0, ZqVariant("cab"), "gain"), "9");
    EXPECT_EQ(groupKeys(preset, 0), "amp,cab");
    EXPECT_EQ(preset.setGroup(-1, kGlobal, copy), 1);
    EXPECT_EQ(get(preset, -1, kGlobal, "gain"), "1");

    // removeParam answers 1 only for a present parameter, and only that marks a change.
    preset.setModified(false);
    EXPECT_EQ(preset.removeParam(0, kAmp, ZqVariant("missing")), 0);
    EXPECT_EQ(preset.removeParam(0, ZqVariant("none"), ZqVariant("gain")), 0);
    EXPECT_FALSE(preset.isModified());
    EXPECT_EQ(preset.removeParam(0, kAmp, ZqVariant("gain")), 1);
    EXPECT_TRUE(preset.isModified());
    EXPECT_EQ(get(preset, 0, kAmp, "gain"), "absent");
    // Gain was the last parameter of amp; removing it empties the group but leaves the group in
    // place.
    EXPECT_NE(preset.findGroup(0, kAmp), nullptr);
}

TEST(ZqZeDorPresetV5, modifiedFlagFollowsRealChanges) {
    // A change counts only when the absolute difference exceeds 1e-5. From 1.0, a step to 1.000005
    // differs by about 5e-6 and is ignored, while 1.00002 differs by about 2e-5 and counts. The
    // rows starting at 0 rule out a relative measure, under which any step from 0 would be large.
    struct Case {
        float before;
        float after;
        bool modified;
    };
    // The difference is taken in single precision: the float nearest 1e-5 lies just below it.
    const Case cases[] = {
        {0.0f, 0.000009f, false}, {0.0f, 1e-5f, false},   {0.0f, 0.0000101f, true},
        {1.0f, 1.000005f, false}, {1.0f, 1.00002f, true},
    };
    for (const auto& c : cases) {
        TestPreset preset;
        // Creating the parameter marks a change by itself, even when the stored value is 0.
        EXPECT_EQ(preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(c.before), 1), 1);
        EXPECT_TRUE(preset.isModified());
        preset.setModified(false);
        preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(c.after), 0);
        EXPECT_EQ(preset.isModified(), c.modified) << c.before << " -> " << c.after;
    }

    TestPreset preset;
    preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(3), 1);
    preset.setModified(false);
    // Signed 3 and unsigned 3 compare as equal, so a difference in type alone does not mark a
    // change.
    preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(3u), 0);
    EXPECT_FALSE(preset.isModified());
    // Without permission to create, a store into a missing group answers 0, adds no group and
    // leaves the flag alone.
    EXPECT_EQ(preset.setGroupParamValue(0, ZqVariant("none"), ZqVariant("x"), ZqVariant(1), 0), 0);
    EXPECT_EQ(preset.findGroup(0, ZqVariant("none")), nullptr);
    EXPECT_FALSE(preset.isModified());
    // The meta record counts every store as a change.
    preset.setParamValue(ZqVariant(2), ZqVariant("name"), ZqVariant("A"));
    preset.setModified(false);
    EXPECT_EQ(preset.setParamValue(ZqVariant(2), ZqVariant("name"), ZqVariant("A")), 1);
    EXPECT_TRUE(preset.isModified());
}

TEST(ZqZeDorPresetV5, clearParamsBits) {
    auto filled = [] {
        TestPreset preset;
        preset.setGroupParamValue(-1, kGlobal, ZqVariant("tempo"), ZqVariant(120), 1);
        preset.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(4), 1);
        preset.setGroupParamValue(1, ZqVariant("cab"), ZqVariant("mic"), ZqVariant(1), 1);
        preset.setParamValue(ZqVariant(2), ZqVariant("name"), ZqVariant("A"));
        return preset;
    };
    // One row per flag bit, then all three together. Bit 1 empties the groups, the global one
    // included, but keeps their keys; bit 2 drops the DSP groups and spares the global one; bit 4
    // clears the meta record. The modified column is simply the opposite of clearModified, because
    // the flag is set before each call.
    struct Case {
        uint32_t flags;
        bool clearModified;
        const char* dsp0Keys;
        const char* gain;
        const char* tempo;
        uint32_t metaCount;
        bool modified;
    };
    const Case cases[] = {
        {1, false, "amp", "absent", "absent", 1, true},
        {2, true, "", "absent", "120", 1, false},
        {4, true, "amp", "4", "120", 0, false},
        {7, false, "", "absent", "absent", 0, true},
    };
    for (const auto& c : cases) {
        TestPreset preset = filled();
        // Copies start unmodified, and the language leaves open whether returning the local preset
        // copies it, so the flag is set explicitly here.
        preset.setModified(true);
        preset.clearParams(c.flags, c.clearModified);
        EXPECT_EQ(groupKeys(preset, 0), c.dsp0Keys) << c.flags;
        EXPECT_EQ(get(preset, 0, kAmp, "gain"), c.gain) << c.flags;
        EXPECT_EQ(get(preset, -1, kGlobal, "tempo"), c.tempo) << c.flags;
        EXPECT_EQ(preset.getGroupParamCount(ZqVariant(2)), c.metaCount) << c.flags;
        EXPECT_EQ(preset.isModified(), c.modified) << c.flags;
    }

    TestPreset preset = filled();
    // With kKeepGroup the key survives the clearing; with 0 the group goes too, so the third call
    // finds nothing and answers 0.
    EXPECT_EQ(preset.clearGroup(0, kAmp, ZqZeDorPresetV5::kKeepGroup), 1);
    EXPECT_EQ(groupKeys(preset, 0), "amp");
    EXPECT_EQ(preset.clearGroup(0, kAmp, 0), 1);
    EXPECT_EQ(groupKeys(preset, 0), "");
    EXPECT_EQ(preset.clearGroup(0, kAmp, 0), 0);
}

TEST(ZqZeDorPresetV5, copiesAreIndependentAndUnmodified) {
    TestPreset source;
    source.setDevice(0x240001, 7, false);
    source.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(4), 1);
    source.setParamValue(ZqVariant(2), ZqVariant("name"), ZqVariant("A"));
    ASSERT_TRUE(source.isModified());

    // The device binding and the contents carry over, but the modified flag does not.
    TestPreset copy(source);
    EXPECT_FALSE(copy.isModified());
    EXPECT_EQ(copy.getDeviceId(), 0x240001u);
    copy.setGroupParamValue(0, kAmp, ZqVariant("gain"), ZqVariant(5), 0);
    EXPECT_EQ(get(source, 0, kAmp, "gain"), "4");
    EXPECT_EQ(get(copy, 0, kAmp, "gain"), "5");

    // The caller owns the clone, so it goes straight into a smart pointer.
    std::unique_ptr<ZqZeDorPresetV5> cloned(source.clone());
    TestPreset assigned;
    assigned = source;
    EXPECT_FALSE(assigned.isModified());
    EXPECT_EQ(variantText(assigned.getInfoParam(ZqVariant(2), ZqVariant("name"))), "A");
    EXPECT_EQ(get(*cloned, 0, kAmp, "gain"), "4");
}

TEST(ZqZeDorPresetV5, infoParamsAnswerTheDeviceForTheMetaGroup) {
    TestPreset preset;
    preset.setDevice(0x240003, 0x01020304, false);
    // This stored entry shares its name with a value derived from the binding. getInfoParam
    // answers group 2 with the bound id instead, while access by position further down still
    // returns "stored".
    preset.setParamValue(ZqVariant(2), ZqVariant("device"), ZqVariant("stored"));
    preset.setParamValue(ZqVariant(3), ZqVariant("device"), ZqVariant("other"));
    // The unsigned key 2u finds the same group as the signed 2 used for storing.
    const ZqVariant device = preset.getInfoParam(ZqVariant(2u), ZqVariant("device"));
    EXPECT_EQ(device.type(), kVarUInt32);
    EXPECT_EQ(device.toUInt32(), 0x240003u);
    EXPECT_EQ(preset.getInfoParam(ZqVariant(2), ZqVariant("device_version")).toUInt32(),
              0x01020304u);
    EXPECT_EQ(variantText(preset.getInfoParam(ZqVariant(3), ZqVariant("device"))), "other");
    EXPECT_TRUE(preset.getInfoParam(ZqVariant(4), ZqVariant("device")).isNull());
    ZqVariant key;
    ZqVariant value;
    EXPECT_EQ(preset.getGroupParamAt(ZqVariant(2), 0, key, value), 1);
    EXPECT_EQ(variantText(value), "stored");
    // Only the stored entry occupies a position; device_version is answered by name but is not
    // counted here.
    EXPECT_EQ(preset.getGroupParamAt(ZqVariant(2), 1, key, value), 0);
}

TEST(ZqZeDorPresetV5, nestedParameterPaths) {
    TestPreset preset(6);
    preset.setGroupParamValue(0, kAmp, ZqVariant("p"),
                              parseJson(R"({"a": {"b": 1}, "c": [2, {"d": 3}], "7": 4})"), 1);
    preset.setGroupParamValue(0, kAmp, ZqVariant("q"), ZqVariant(1), 1);
    ZqArray<ZqVariant> paths(8, 8);
    // Nested values are flattened to one dotted path per leaf, with array positions as path parts:
    // the 3 inside "c" becomes p.c.1.d. A plain value such as q yields just its own name.
    preset.getGroupParamPaths(0, kAmp, paths, true);
    std::string text;
    for (uint32_t i = 0; i < paths.count(); ++i) {
        text += variantText(paths[i]) + " ";
    }
    // Dictionary members come in key order; the JSON key "7" is a string and is kept.
    EXPECT_EQ(text, "p.7 p.a.b p.c.0 p.c.1.d q ");

    // An integer key, unlike the string "7" above, is left out of the paths, so only x remains.
    ZqVariant numericKeys(kVarDictionary);
    (*numericKeys.dictionary())[ZqVariant(5)] = ZqVariant(1);
    numericKeys["x"] = ZqVariant(2);
    // appendLeafPaths adds to the array it is given, so the five earlier paths must go first for
    // the count of 1 to hold.
    paths.removeAll();
    ZqZeDorPresetV5::appendLeafPaths(ZqString("p"), numericKeys, paths);
    ASSERT_EQ(paths.count(), 1u);
    EXPECT_EQ(variantText(paths[0]), "p.x");
    // Counts direct members only: a, c and 7 make 3, although p has four leaves. A plain value
    // counts 0.
    EXPECT_EQ(preset.getParamElementCount(0, kAmp, ZqVariant("p")), 3u);
    EXPECT_EQ(preset.getParamElementCount(0, kAmp, ZqVariant("q")), 0u);
}
