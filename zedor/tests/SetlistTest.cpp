/*
 * Checks saving, loading and exporting setlists, which travel as a JSON envelope of schema,
 * version, optional meta and a data tree. Helpers build presets and texts, and whole trees are
 * compared as JSON after both sides went through the same serializer. Saved text is read back
 * twice, once at envelope level and once into a fresh setlist. A table of inputs then shows what a
 * load changes and what a failed one leaves behind. The export test writes to a temporary folder
 * and inspects file names, envelopes and what happens to a link.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "FileEnvelope.h"
#include "TempFolder.h"
#include "TestSetlist.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "ZqZeDorClock.h"

namespace {

using zqtest::TempFolder;

constexpr int64_t kNow = 1770134709;  // 2026-02-03 16:05:09 UTC

// The clock source is shared by the whole program, so an instance must outlive the saving it is
// meant for. The destructor passes nullptr to drop the fixed source. Instances cannot be nested,
// since the inner one would take away the outer one's time as well.
class FixedClock {
public:
    FixedClock() { ZqZeDorClock::setSource([] { return kNow; }); }
    ~FixedClock() { ZqZeDorClock::setSource(nullptr); }
};

// Key under which the tests store and read a preset's name and build_sha.
const ZqVariant kMeta{int32_t{2}};

// Returns a raw pointer that the tests hand straight to TestSetlist::add and do not delete
// themselves. Without buildSha the preset has no such entry at all. The device 0x240002 is the
// 2359298 seen in the JSON texts.
TestPreset* makePreset(const char* name, const char* buildSha = nullptr) {
    auto* preset = new TestPreset();
    preset->setDevice(0x240002, 3, false);
    preset->setParamValue(kMeta, ZqVariant("name"), ZqVariant(name));
    if (buildSha != nullptr) {
        preset->setParamValue(kMeta, ZqVariant("build_sha"), ZqVariant(buildSha));
    }
    preset->setParam(ZqVariant("global"), ZqVariant("QorPresetParamTempo"), ZqVariant(100.0f), 1);
    preset->setParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(4.5f), 1);
    return preset;
}

// The length is passed along, so the text needs no terminating zero. Expected literals go through
// parse first, which makes their spacing irrelevant.
std::string json(const ZqVariant& tree) {
    ZqBuffer text;
    tree.toJSON(text);
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

// A text that does not parse fails the test but still returns a tree, since ASSERT cannot be used
// in a function with a return value.
ZqVariant parse(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    ZqVariant tree;
    EXPECT_TRUE(ZqVariant::fromJSON(buffer, tree)) << text;
    return tree;
}

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// A setlist file around a data tree, with an optional meta.
std::string setlistText(const std::string& data, const std::string& meta, uint32_t version = 2,
                        const char* schema = "ZqSetlist") {
    // An empty meta leaves the key out altogether instead of writing an empty one. Loading depends
    // on that difference: with a meta the file replaces the setlist, without it the presets are
    // appended.
    return std::string("{\"schema\": \"") + schema + "\", \"version\": " + std::to_string(version) +
           (meta.empty() ? "" : ", \"meta\": " + meta) + ", \"data\": " + data + "}";
}

// The tone entry matters: a preset that lacks it makes the whole load fail with -8311.
const char kPresetTree[] =
    "{\"device\": 2359298, \"device_version\": 3, \"meta\": {\"name\": \"Loaded\"}, "
    "\"tone\": {\"QorGroupAmp\": {\"Gain\": 2.0}}}";

TEST(ZqSetlist, roundTripsPlainAndCompressed) {
    FixedClock clock;
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        TestSetlist setlist(0x240002, 3);
        setlist.setName("Gig");
        setlist.add(makePreset("Clean", "abc123"));
        // The null is an empty position, which must come back as position 1 and not close the gap
        // between the two presets.
        setlist.add(nullptr);
        setlist.add(makePreset("Lead"));
        ZqBuffer text;
        ZqVariant results(kVarDictionary);
        ASSERT_EQ(setlist.saveToText(text, results, compress), 0);
        EXPECT_EQ(json(results),
                  json(parse("{\"name\": \"Gig\", \"type\": 1, \"result\": 0, \"presetResults\": ["
                             "{\"name\": \"fixme\", \"result\": 0}, {\"name\": \"New Preset\", "
                             "\"result\": 0}, {\"name\": \"fixme\", \"result\": 0}]}")));

        ZqString schema;
        uint32_t version = 0;
        ZqVariant data;
        ZqVariant meta;
        // Reading the envelope without the setlist class catches errors that saving and loading
        // might share. The data comes back decoded, so the checks on it are the same for both
        // forms.
        ASSERT_EQ(readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(),
                                   schema, version, data, meta, nullptr),
                  0);
        EXPECT_EQ(schema, "ZqSetlist");
        EXPECT_EQ(version, 2u);
        // The date is the one from FixedClock, the device pair is the constructor's 0x240002 and
        // 3, and build_sha is taken from the first preset.
        EXPECT_EQ(json(meta),
                  json(parse("{\"name\": \"Gig\", \"modifieddate\": 1770134709, \"application\": "
                             "\"Editor\", \"appversion\": 7, \"device\": 2359298, "
                             "\"device_version\": 3, \"build_sha\": \"abc123\"}")));
        ZqVariant treeData;
        ZqVariant treeMeta;
        ZqVariant noResults;
        // The integer types are checked on the tree, because JSON text does not tell a 32-bit
        // number from a 64-bit one.
        setlist.toVariant(treeData, treeMeta, noResults);
        EXPECT_EQ(treeMeta.get("modifieddate").type(), kVarUInt64);
        EXPECT_EQ(treeMeta.get("device").type(), kVarUInt32);
        const std::string fileText(reinterpret_cast<const char*>(text.data()), text.length());
        EXPECT_EQ(fileText.find("\"encoded_data\"") != std::string::npos, compress);

        // Built without a device, so the 0x240002 and 3 found below must come from the loaded
        // text.
        TestSetlist loaded;
        ZqVariant loadResults(kVarDictionary);
        ASSERT_EQ(loaded.loadFromText(text, loadResults), 0);
        EXPECT_EQ(loaded.getName(), "Gig");
        EXPECT_EQ(std::string(loadResults.get("name").string()->text()), "Gig");
        EXPECT_EQ(loaded.getDeviceId(), 0x240002u);
        EXPECT_EQ(loaded.getDeviceVersion(), 3u);
        ASSERT_EQ(loaded.getPresetCount(), 3u);
        EXPECT_EQ(loaded.getPreset(1), nullptr);
        // Filling a preset from a file must not count as editing it.
        EXPECT_FALSE(loaded.getPreset(0)->isModified());
        ZqVariant again;
        ZqVariant againMeta;
        ZqVariant none;
        loaded.toVariant(again, againMeta, none);
        EXPECT_EQ(json(again), json(data));
        EXPECT_TRUE(none.isNull()) << "a results variant that is no dictionary stays as it is";
    }
}

TEST(ZqSetlist, writingEdgeCases) {
    FixedClock clock;
    TestSetlist empty;
    ZqBuffer out;
    // The old bytes show that a failed save leaves the buffer alone. The results are filled in
    // even so, with -1 and an empty list.
    out.append("old", 3);
    ZqVariant results(kVarDictionary);
    EXPECT_EQ(empty.saveToText(out, results, false), -1);
    EXPECT_EQ(out.length(), 3u) << "nothing written";
    EXPECT_EQ(results.get("result").toInt32(), -1);
    EXPECT_EQ(results.get("presetResults").count(), 0u);

    // An empty first position: no "build_sha", {} and "New Preset" for it.
    TestSetlist setlist;
    setlist.add(nullptr);
    setlist.add(makePreset("Second", "abc"));
    ZqVariant data;
    ZqVariant meta;
    ZqVariant itemResults(kVarDictionary);
    EXPECT_EQ(setlist.toVariant(data, meta, itemResults), 0);
    // The "abc" of the second preset is not used instead: the value depends on position 0.
    EXPECT_TRUE(meta.get("build_sha").isNull());
    EXPECT_EQ(json((*data.get("presets").array())[0]), "{}");
    EXPECT_EQ(json(itemResults.get("presetResults")),
              json(parse("[{\"name\": \"New Preset\", \"result\": 0}, {\"name\": \"fixme\", \"result\": 0}]")));
}

TEST(ZqSetlist, loadingEdgeCases) {
    // Both {} and null load as empty positions, so the count stays at three.
    const std::string threePositions =
        "{\"meta\": {\"name\": \"Three\"}, \"presets\": [{}, " + std::string(kPresetTree) + ", null]}";
    // The valid preset comes first on purpose: if presets were stored one by one, it would be left
    // behind when the second fails.
    const std::string withoutTone =
        "{\"meta\": {\"name\": \"Broken\"}, \"presets\": [" + std::string(kPresetTree) +
        ", {\"device\": 2359298, \"meta\": {\"name\": \"No tone\"}}]}";
    // 2359297 is 0x240001, unlike the device inside kPresetTree, so the expected values show that
    // the file's meta decides the setlist's device.
    const std::string fileMeta = "{\"device\": 2359297, \"device_version\": 9}";
    // A setlist whose device is 0xFFFFFFFF takes the one from the file, while 0x240002 stays as it
    // is. Three positions replace the old one when there is a meta, giving 3, and are appended
    // when there is none, giving 1 + 3 = 4. A refused device or version is noticed before anything
    // is cleared, so the kept preset and the name remain.
    const struct {
        const char* what;
        uint32_t device;
        uint32_t version;
        std::string text;
        int32_t result;
        uint32_t count;   // positions afterwards (the setlist starts with one)
        uint32_t deviceAfter;
        uint32_t versionAfter;
        const char* name;  // afterwards
    } cases[] = {
        {"version 3 is refused", 0xFFFFFFFF, 0, setlistText(threePositions, fileMeta, 3), -1, 1,
         0xFFFFFFFF, 0, "Before"},
        {"a preset schema at version 2 loads", 0xFFFFFFFF, 0,
         setlistText(threePositions, fileMeta, 2, "ZqPreset"), 0, 3, 0x240001, 9, "Three"},
        {"version 1 loads", 0xFFFFFFFF, 0, setlistText(threePositions, fileMeta, 1), 0, 3,
         0x240001, 9, "Three"},
        {"a meta replaces and a known device stays", 0x240002, 4, setlistText(threePositions, fileMeta),
         0, 3, 0x240002, 4, "Three"},
        {"no meta appends and keeps the device", 0xFFFFFFFF, 0, setlistText(threePositions, ""), 0, 4,
         0xFFFFFFFF, 0, "Three"},
        {"a refused device", 0xFFFFFFFF, 0,
         setlistText(threePositions, "{\"device\": 3211264, \"device_version\": 9}"), -8309, 1,
         0xFFFFFFFF, 0, "Before"},
        {"a refused version", 0xFFFFFFFF, 0,
         setlistText(threePositions, "{\"device\": 2359297, \"device_version\": 57005}"), -8310, 1,
         0xFFFFFFFF, 0, "Before"},
        {"no positions", 0xFFFFFFFF, 0, setlistText("{\"presets\": []}", ""), -1, 1, 0xFFFFFFFF, 0,
         "Before"},
        {"presets that are no array", 0xFFFFFFFF, 0, setlistText("{\"presets\": 5}", ""), -1, 1,
         0xFFFFFFFF, 0, "Before"},
        // The meta ran first: the setlist is cleared and holds the file's device, name unchanged.
        {"a preset without tone", 0xFFFFFFFF, 0, setlistText(withoutTone, fileMeta), -8311, 0,
         0x240001, 9, "Before"},
        {"a preset without tone, no meta", 0xFFFFFFFF, 0, setlistText(withoutTone, ""), -8311, 1,
         0xFFFFFFFF, 0, "Before"},
        {"not an envelope", 0xFFFFFFFF, 0, "[1, 2]", -8300, 1, 0xFFFFFFFF, 0, "Before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSetlist setlist(c.device, c.version);
        setlist.setName("Before");
        setlist.add(makePreset("Kept"));
        ZqVariant results(kVarDictionary);
        EXPECT_EQ(setlist.loadFromText(bufferOf(c.text), results), c.result);
        EXPECT_EQ(setlist.getPresetCount(), c.count);
        EXPECT_EQ(setlist.getDeviceId(), c.deviceAfter);
        EXPECT_EQ(setlist.getDeviceVersion(), c.versionAfter);
        EXPECT_EQ(setlist.getName(), c.name);
        if (c.result == 0) {
            // The loaded positions are the last three: first is 0 after a replacement and 1 after
            // appending behind the kept preset.
            const uint32_t first = c.count - 3;
            EXPECT_EQ(setlist.getPreset(first), nullptr);
            // ASSERT ends the test here, because the next check dereferences the pointer.
            ASSERT_NE(setlist.getPreset(first + 1), nullptr);
            EXPECT_EQ(std::string(setlist.getPreset(first + 1)
                                      ->getInfoParam(kMeta, ZqVariant("name"))
                                      .string()
                                      ->text()),
                      "Loaded");
            EXPECT_EQ(setlist.getPreset(first + 2), nullptr);
        }
    }
}

// Lists one level, without the folder part. The iterator throws when the folder is missing, so an
// empty result also proves that it exists.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(ZqSetlist, exportWritesOnePresetFilePerPosition) {
    TempFolder temp;
    const std::string envelope =
        "{\"schema\": \"ZqPreset\", \"version\": 5, \"meta\": {\"name\": \"Wrapped\"}, "
        "\"data\": {\"device\": 1, \"tone\": {}}}";
    // Positions 0 to 4 are a full preset, an empty one, a bare number, one already in an envelope
    // and one whose name has characters that need replacing.
    std::string presets = "[" + std::string(kPresetTree) + ", {}, 42, " + envelope +
                          ", {\"meta\": {\"name\": \"A/B:C.1\"}, \"tone\": {}}";
    for (int i = 5; i < 12; ++i) {
        presets += ", {\"meta\": {\"name\": \"P" + std::to_string(i) + "\"}, \"tone\": {}}";
    }
    // Position 12 has a meta but no name. The seven fillers before it take the numbering past 9,
    // where the padding to three digits shows.
    presets += ", {\"meta\": {}, \"tone\": {}}]";
    const ZqVariant data = parse("{\"presets\": " + presets + "}");
    const std::filesystem::path folder = temp.path() / "out" / "deep";

    // A link planted at a target is replaced, never written through.
    const std::string victim = temp.write("victim.txt", "keep me");
    // The test makes the folder itself, since the link has to be in place before the export runs.
    // For the "dictionary" folder below that is left to the export.
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(victim, folder / "Preset004-A_B_C.1.vxl");

    ASSERT_EQ(ZqSetlist::exportPresetFiles(data, ZqString(folder.string().c_str()), 0x240002, 3), 0);
    const std::set<std::string> names = filesIn(folder);
    EXPECT_EQ(names.size(), 13u);
    // A file name is the position in three digits, a dash and the preset's name; with no name the
    // dash goes too. Slash and colon become underscores, while the dot in "C.1" stays.
    for (const char* expected : {"Preset000-Loaded.vxl", "Preset001-New Preset.vxl", "Preset002.vxl",
                                 "Preset003-Wrapped.vxl", "Preset004-A_B_C.1.vxl", "Preset012.vxl"}) {
        EXPECT_EQ(names.count(expected), 1u) << expected;
    }
    EXPECT_EQ(TempFolder::read(victim), "keep me");
    // The target must now be a file of its own. Had the export opened the link for writing, the
    // preset would have ended up in victim.txt.
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "Preset004-A_B_C.1.vxl"));

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = TempFolder::read(folder / name);
        ZqString schema;
        uint32_t version = 0;
        ASSERT_EQ(readEnvelopeHeader(text.data(), text.size(), schema, version), 0);
        EXPECT_EQ(schema, "ZqPreset");
        // A preset that came in its own envelope keeps version 5; the others are wrapped in a new
        // one at version 6.
        EXPECT_EQ(version, name == "Preset003-Wrapped.vxl" ? 5u : 6u);
    }
    const ZqVariant first = parse(TempFolder::read(folder / "Preset000-Loaded.vxl"));
    EXPECT_EQ(first.get("data").get("device").toUInt32(), 2359298u) << "a device is kept";
    const ZqVariant empty = parse(TempFolder::read(folder / "Preset001-New Preset.vxl"));
    // The empty position becomes a preset named "New Preset" that carries the device and version
    // passed to the export, 0x240002 (2359298) and 3.
    EXPECT_EQ(json(empty), json(parse("{\"schema\": \"ZqPreset\", \"version\": 6, \"data\": "
                                      "{\"device\": 2359298, \"device_version\": 3, \"meta\": "
                                      "{\"name\": \"New Preset\"}}}")));
    // The number is wrapped as it is, with no device added. It has no meta to take a name from,
    // hence the short file name.
    EXPECT_EQ(json(parse(TempFolder::read(folder / "Preset002.vxl"))),
              json(parse("{\"schema\": \"ZqPreset\", \"version\": 6, \"data\": 42}")));
    // The existing envelope is not wrapped a second time, and its device 1 stays although the
    // export was given 0x240002.
    EXPECT_EQ(json(parse(TempFolder::read(folder / "Preset003-Wrapped.vxl"))), json(parse(envelope)));

    // Presets that are a dictionary hold no elements: nothing is written.
    const std::filesystem::path other = temp.path() / "dictionary";
    EXPECT_EQ(ZqSetlist::exportPresetFiles(parse("{\"presets\": {\"a\": {}}}"),
                                           ZqString(other.string().c_str()), 0, 0),
              0);
    EXPECT_TRUE(filesIn(other).empty());
    // Text that is no envelope fails before anything is made.
    EXPECT_EQ(ZqSetlist::exportPresetFilesFromText(bufferOf("nope"),
                                                   ZqString((temp.path() / "never").string().c_str()),
                                                   0, 0),
              -8300);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "never"));
}

}  // namespace
