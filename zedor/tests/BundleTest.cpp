/*
 * Checks how bundles are saved, loaded, named by default and exported to folders. Input comes in
 * two forms: hand-written JSON wrapped by bundleText, or trees that setlistTree makes from real
 * presets and fill puts into a bundle. Results are compared as JSON text. Tests whose outcome
 * depends on the time hold a FixedClock, which replaces the process-wide clock source for as long
 * as it lives.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "FileEnvelope.h"
#include "TempFolder.h"
#include "TestSetlist.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "ZqZeDorClock.h"

namespace {

using zqtest::TempFolder;

int64_t gNow = 1770134709;  // 2026-02-03 16:05:09 UTC

// Pins ZqZeDorClock to one moment and the time zone to UTC, so that written dates and default
// names do not depend on the machine. The source is reset on destruction, while gNow and TZ keep
// their values.
class FixedClock {
public:
    explicit FixedClock(int64_t now) {
        gNow = now;
        // The lambda captures nothing and reads gNow at each call, which is why the moment is kept
        // in a global and not in the object.
        ZqZeDorClock::setSource([] { return gNow; });
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~FixedClock() { ZqZeDorClock::setSource(nullptr); }
};

const ZqVariant kMeta{int32_t{2}};

// Builds a heap preset with a name and one tone parameter. A null buildSha leaves the key out of
// the meta record altogether, whereas an empty string still stores it.
TestPreset* makePreset(const char* name, const char* buildSha = nullptr) {
    auto* preset = new TestPreset();
    // Passing false for askHook stores the device without asking deviceWillChange, which could
    // refuse it.
    preset->setDevice(0x240002, 3, false);
    preset->setParamValue(kMeta, ZqVariant("name"), ZqVariant(name));
    if (buildSha != nullptr) {
        preset->setParamValue(kMeta, ZqVariant("build_sha"), ZqVariant(buildSha));
    }
    // The group name is not "global", so the value goes to a group of the first DSP. The last
    // argument asks for creation, as the new preset has no such group yet.
    preset->setParam(ZqVariant("QorGroupAmp"), ZqVariant("Gain"), ZqVariant(4.5f), 1);
    return preset;
}

std::string json(const ZqVariant& tree) {
    ZqBuffer text;
    tree.toJSON(text);
    return std::string(reinterpret_cast<const char*>(text.data()), text.length());
}

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// A bundle file of setlist data trees.
std::string bundleText(const std::string& setlists, const std::string& meta) {
    return "{\"schema\": \"ZqPresetBundle\", \"version\": 1, \"meta\": " + meta +
           ", \"data\": {\"setlists\": " + setlists + "}}";
}

// 2359298 is 0x240002, the device most of these tests use. The second preset is an empty object,
// which still counts as a preset and loads without an error.
const char kGoodSetlist[] =
    "{\"meta\": {\"name\": \"S\"}, \"presets\": [{\"device\": 2359298, \"meta\": {\"name\": "
    "\"P\"}, \"tone\": {}}, {}]}";
// Its preset has no tone.
const char kBadSetlist[] =
    "{\"meta\": {\"name\": \"Bad\"}, \"presets\": [{\"device\": 2359298, \"meta\": {}}]}";

// The data tree of a setlist of two presets.
ZqVariant setlistTree(const char* name, const char* buildSha = nullptr) {
    TestSetlist setlist(0x240002, 3);
    setlist.setName(name);
    setlist.add(makePreset("First", buildSha));
    setlist.add(makePreset("Second"));
    ZqVariant data;
    ZqVariant meta;
    ZqVariant none;
    // Only the data tree is returned; the meta that the setlist also fills is dropped, since fill
    // builds the bundle's own.
    EXPECT_EQ(setlist.toVariant(data, meta, none), 0);
    return data;
}

// A bundle takes setlists only from a tree: fills it with these setlist trees.
void fill(TestBundle& bundle, const char* name, const std::vector<ZqVariant>& trees) {
    ZqVariant data(kVarDictionary);
    data["setlists"] = ZqVariant(kVarArray);
    for (const ZqVariant& tree : trees) {
        data["setlists"].array()->append(tree);
    }
    ZqVariant meta(kVarDictionary);
    // The meta repeats the bundle's own device and version, so filling leaves both as the caller
    // constructed them, including 0xFFFFFFFF for no device.
    meta["device"] = ZqVariant(bundle.getDeviceId());
    meta["device_version"] = ZqVariant(bundle.getDeviceVersion());
    meta["name"] = ZqVariant(name);
    ZqVariant none;
    EXPECT_EQ(bundle.fromVariant(data, meta, none), 0);
}

TEST(ZqBundle, roundTripsAndWritesBuildShaOnlyWhenTheFirstPresetHasOne) {
    FixedClock clock(gNow);
    for (bool compress : {false, true}) {
        // With compression on and off this makes four rounds. The sha goes only into the first
        // preset of the first setlist, and the bundle's meta must carry build_sha exactly when
        // that text is not empty.
        for (const char* sha : {"cafe01", ""}) {
            SCOPED_TRACE(std::string(compress ? "compressed " : "plain ") + sha);
            TestBundle bundle(0x240002, 3);
            fill(bundle, "Shows", {setlistTree("One", sha), setlistTree("Two")});
            ASSERT_EQ(bundle.getSetlistCount(), 2u);
            ZqBuffer text;
            ZqVariant results(kVarDictionary);
            ASSERT_EQ(bundle.saveToText(text, results, compress), 0);
            EXPECT_EQ(results.get("type").toInt32(), 2);
            EXPECT_EQ(results.get("setlistResults").count(), 2u);
            EXPECT_EQ(results.get("result").toInt32(), 0);

            ZqString schema;
            uint32_t version = 0;
            ZqVariant data;
            ZqVariant meta;
            // The envelope is read directly before the bundle is loaded, to check the meta members
            // that the loaded bundle is not asked for. The same call must read both the plain and
            // the compressed form.
            ASSERT_EQ(readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(),
                                       schema, version, data, meta, nullptr),
                      0);
            EXPECT_EQ(schema, "ZqPresetBundle");
            EXPECT_EQ(version, 1u);
            EXPECT_EQ(meta.get("modifieddate").toUInt32(), 1770134709u);
            EXPECT_EQ(std::string(meta.get("application").string()->text()), "Editor");
            EXPECT_EQ(meta.get("build_sha").isNull(), sha[0] == '\0');

            TestBundle loaded;
            ZqVariant loadResults(kVarDictionary);
            ASSERT_EQ(loaded.loadFromText(text, loadResults), 0);
            EXPECT_EQ(loaded.getName(), "Shows");
            ASSERT_EQ(loaded.getSetlistCount(), 2u);
            EXPECT_EQ(loaded.getSetlist(0)->getName(), "One");
            EXPECT_EQ(loaded.getSetlist(1)->getName(), "Two");
            EXPECT_EQ(std::string(loaded.getPreset(1, 1)->getInfoParam(kMeta, ZqVariant("name")).string()->text()),
                      "Second");
            // Index 2 is one past the end for the setlists and for the presets of each, so either
            // index out of range must give null.
            EXPECT_EQ(loaded.getPreset(2, 0), nullptr);
            EXPECT_EQ(loaded.getPreset(0, 2), nullptr);
        }
    }
}

TEST(ZqBundle, edgeCases) {
    FixedClock clock(gNow);
    const std::string good = std::string(kGoodSetlist);
    const std::string bad = std::string(kBadSetlist);
    const struct {
        const char* what;
        uint32_t device;
        uint32_t version;
        std::string text;
        int32_t result;
        uint32_t setlists;  // afterwards; the bundle starts with one named "Old"
        const char* name;
        uint32_t deviceAfter;
        uint32_t versionAfter;
        // Each case starts from a bundle holding one setlist. An empty array returns -1 yet still
        // replaces the content, name and device, while a refused device or version changes
        // nothing. A name that is not a string reads as empty. A setlist that fails with -8311,
        // for its missing tone, keeps its place: three are counted, the load returns 0, and only
        // that setlist's entry reports the error.
        std::string setlistResults;  // JSON, or empty to skip
    } cases[] = {
        {"an empty setlists array clears and takes the name", 0xFFFFFFFF, 0,
         bundleText("[]", "{\"name\": \"File\", \"device\": 2359297, \"device_version\": 5}"), -1, 0,
         "File", 0x240001, 5, "[]"},
        {"a refused device", 0xFFFFFFFF, 0,
         bundleText("[" + good + "]", "{\"name\": \"File\", \"device\": 3211264}"), -8309, 1, "Old",
         0xFFFFFFFF, 0, ""},
        {"a refused version", 0x240002, 3,
         bundleText("[" + good + "]", "{\"name\": \"File\", \"device\": 2359297, \"device_version\": 57005}"),
         -8310, 1, "Old", 0x240002, 3, ""},
        {"a bundle without a device adopts the file's", 0xFFFFFFFF, 0,
         bundleText("[" + good + "]", "{\"name\": \"File\", \"device\": 2359297, \"device_version\": 5}"), 0, 1,
         "File", 0x240001, 5, ""},
        {"a bundle with a device keeps it", 0x240002, 3,
         bundleText("[" + good + "]", "{\"name\": 5, \"device\": 2359297, \"device_version\": 5}"), 0, 1,
         "", 0x240002, 3, ""},
        {"a failing second of three setlists", 0xFFFFFFFF, 0,
         bundleText("[" + good + ", " + bad + ", " + good + "]", "{\"name\": \"File\", \"device\": 2359298}"),
         0, 3, "File", 0x240002, 0,
         "[{\"name\": \"S\", \"result\": 0}, {\"result\": -8311}, {\"name\": \"S\", \"result\": 0}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestBundle bundle(c.device, c.version);
        fill(bundle, "Old", {setlistTree("Start")});
        ASSERT_EQ(bundle.getSetlistCount(), 1u);

        ZqVariant results(kVarDictionary);
        EXPECT_EQ(bundle.loadFromText(bufferOf(c.text), results), c.result);
        EXPECT_EQ(bundle.getSetlistCount(), c.setlists);
        EXPECT_EQ(bundle.getName(), c.name);
        EXPECT_EQ(bundle.getDeviceId(), c.deviceAfter);
        EXPECT_EQ(bundle.getDeviceVersion(), c.versionAfter);
        // A refusal comes before anything is reported, so the results stay the empty dictionary
        // they started as; every other case, including the -1 one, must fill in type and name.
        if (c.result == -8309 || c.result == -8310) {
            EXPECT_EQ(json(results), "{}") << "nothing written into the results";
        } else {
            EXPECT_EQ(results.get("type").toInt32(), 2);
            EXPECT_EQ(std::string(results.get("name").string()->text()), c.name);
        }
        if (!c.setlistResults.empty()) {
            ZqVariant expected;
            // Parsing the expected text and writing it out again gives both sides the same
            // spacing, so the strings differ only when the trees do.
            ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(c.setlistResults), expected));
            EXPECT_EQ(json(results.get("setlistResults")), json(expected));
        }
    }

    // Saving a bundle without setlists writes nothing and fills the results.
    TestBundle empty;
    empty.setName("Nothing");
    ZqBuffer out;
    // Old content in the buffer shows that the failed save neither clears it nor appends to it:
    // the length stays 3.
    out.append("old", 3);
    ZqVariant results(kVarDictionary);
    EXPECT_EQ(empty.saveToText(out, results, true), -1);
    EXPECT_EQ(out.length(), 3u);
    EXPECT_EQ(json(results), json([] {
                  ZqVariant expected;
                  ZqVariant::fromJSON(bufferOf("{\"type\": 2, \"name\": \"Nothing\", "
                                               "\"setlistResults\": [], \"result\": -1}"),
                                      expected);
                  return expected;
              }()));
}

// The cases cover the edges of the twelve-hour clock: 00:30 becomes 12:30:00am, 12:05 becomes
// 12:05:00pm and 16:05:09 becomes 4:05:09pm with no leading zero on the hour. The last one is the
// final second of 2025 in UTC, where another time zone could change the date.
TEST(ZqBundle, defaultNamesOnTheTwelveHourClock) {
    const struct {
        int64_t now;
        const char* name;
    } cases[] = {
        {1770134709, "Editor Bundle Feb-03-2026 4:05:09pm"},
        {1770078600, "Editor Bundle Feb-03-2026 12:30:00am"},
        {1770120300, "Editor Bundle Feb-03-2026 12:05:00pm"},
        {1767225599, "Editor Bundle Dec-31-2025 11:59:59pm"},
    };
    for (const auto& c : cases) {
        FixedClock clock(c.now);
        TestBundle bundle;
        EXPECT_EQ(bundle.makeDefaultName(), c.name);
    }
}

TEST(ZqBundle, folderExportMakesOneSubfolderPerSetlist) {
    TempFolder temp;
    const std::string good = std::string(kGoodSetlist);
    const std::string text = bundleText(
        "[" + good + ", {\"presets\": [{\"meta\": {\"name\": \"Mid\"}}]}, " + good + "]",
        "{\"name\": \"B\"}");
    // A file in place of the second subfolder: its export fails, the others go on.
    temp.write("out/setlist001", "in the way");
    const std::filesystem::path folder = temp.path() / "out";
    // The export returns 0 even though the second setlist cannot get its subfolder.
    EXPECT_EQ(ZqBundle::exportSetlistFolders(bufferOf(text), ZqString(folder.string().c_str()),
                                             0x240002, 3),
              0);
    // Subfolders are numbered by the setlist's position from zero, so the third stays setlist002
    // after the failure of the second. The unnamed empty preset is exported too, as "New Preset".
    for (const char* sub : {"setlist000", "setlist002"}) {
        SCOPED_TRACE(sub);
        ASSERT_TRUE(std::filesystem::is_directory(folder / sub));
        for (const char* file : {"Preset000-P.vxl", "Preset001-New Preset.vxl"}) {
            const std::string preset = TempFolder::read(folder / sub / file);
            ZqString schema;
            uint32_t version = 0;
            EXPECT_EQ(readEnvelopeHeader(preset.data(), preset.size(), schema, version), 0);
            // A preset file writes its kind as the envelope version, and 6 is kDualDspKind.
            EXPECT_EQ(version, 6u);
        }
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "setlist001"));
    // Text that is not JSON fails the whole export with kZeDorMalformedFile, unlike a single
    // setlist that cannot be written.
    EXPECT_EQ(ZqBundle::exportSetlistFolders(bufferOf("{"), ZqString(folder.string().c_str()), 0, 0),
              -8300);
}

}  // namespace
