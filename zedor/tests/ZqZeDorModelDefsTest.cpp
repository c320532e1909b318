/*
 * Tests a process-wide catalogue that loads model definitions from JSON, narrows them to a device
 * and version, and fits parameter values to each parameter's type and range. A test holds the
 * catalogue through the Catalogue guard, so that its models are gone before the next test begins.
 * Loads add to the models already there, and setDevice changes what later lookups, counts and
 * positions give, so the order of calls matters within a test. whyAbsent answers for a device
 * without switching to it. The last test loads the fixture files and checks them against the
 * symbol tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SymbolTable.h"
#include "ZqZeDorModelDefs.h"
#include "TestPaths.h"

namespace {

// Passes exactly the text's bytes with no terminating zero, so the loader must go by the buffer's
// size.
ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// A file that cannot be opened gives an empty string. loadFromJSONText refuses that, so a missing
// catalogue file shows up as a failed load.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process-wide catalogue for one test: acquired fresh and released at the end.
class Catalogue {
public:
    Catalogue() : defs(ZqZeDorModelDefs::acquire()) {}
    ~Catalogue() { ZqZeDorModelDefs::release(); }
    // A copy would release the catalogue a second time when it is destroyed.
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    bool load(const std::string& json) { return defs->loadFromJSONText(bufferOf(json)); }
    // Gives the ids in list order. Each active model needs a text symbolicID here, as string()
    // gives null for a value that is no text.
    std::vector<std::string> activeIds() const {
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < defs->getModelCount(); ++i) {
            ids.push_back(defs->getModelAt(i)->getValue("symbolicID").string()->text());
        }
        return ids;
    }

    // Borrowed, and not to be used once the destructor has released the catalogue.
    ZqZeDorModelDefs* defs;
};

std::string textOf(const ZqVariant& value) {
    return value.string() != nullptr ? value.string()->text() : "<not text>";
}

TEST(ZqZeDorModelDefs, refusesDocumentsThatAreNoModelList) {
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.load(R"([{"symbolicID": "Kept"}])"));
    // An object, an empty list, a list cut short, no text at all and a JSON null: none of them is
    // a list with at least one element. "Kept" was loaded first to show that a refusal leaves the
    // present models alone.
    for (const char* text : {R"({"symbolicID": "A"})", "[]", "[{\"symbolicID\": ", "", "null"}) {
        EXPECT_FALSE(catalogue.load(text)) << text;
    }
    EXPECT_FALSE(catalogue.defs->loadFromVariant(nullptr));
    EXPECT_FALSE(catalogue.defs->loadFromVariant(new ZqVariant(int32_t{4})));
    EXPECT_EQ(catalogue.activeIds(), std::vector<std::string>{"Kept"});
    // Elements that are no objects are skipped; a model without a key has the empty key.
    ASSERT_TRUE(catalogue.load(R"([1, "two", {"params": 5}])"));
    // Loads add up: "Kept" is still there and the object without a symbolicID joins it, while 1
    // and "two" add nothing.
    EXPECT_EQ(catalogue.defs->getModelCount(), 2u);
    EXPECT_NE(catalogue.defs->findModel(""), nullptr);
}

TEST(ZqZeDorModelDefs, devicesAndExcludedDevicesDecideWhichModelsExist) {
    Catalogue catalogue;
    // Device 2359298 is 0x240002 in the table below. A text "version" under "devices" is the
    // lowest that has the model, and under "exclude_devices" the highest that lacks it; it is read
    // with its C prefix, so "010" is 8. A bare number excludes the device at whatever version. An
    // empty "devices" sets no limit, and the unusable exclude entries of "Everywhere" are passed
    // over.
    ASSERT_TRUE(catalogue.load(R"([
        {"symbolicID": "FromVersion", "devices": [{"id": 2359298, "version": "0x0131006B"}]},
        {"symbolicID": "NumericVersion", "devices": [{"id": "2359298", "version": 5}]},
        {"symbolicID": "Octal", "devices": [{"id": 2359298, "version": "010"}]},
        {"symbolicID": "UpToFive", "exclude_devices": [{"id": 2359298, "version": "5"}]},
        {"symbolicID": "NeverOn2", "exclude_devices": [2359298]},
        {"symbolicID": "ObjectDevices", "devices": {"id": 2359298}},
        {"symbolicID": "TextDevice", "devices": [2359296, "2359298"]},
        {"symbolicID": "Everywhere", "devices": [], "exclude_devices": [{"id": -1}, "x", 0]}
    ])"));
    // Version 0 skips the lower limit but not the exclusion: "FromVersion" is active there and
    // "UpToFive" is not, since 0 is not above 5. Device 0xFFFFFFFF brings in all eight models,
    // even those whose "devices" cannot be read. The cases run in order on one catalogue, so
    // models leave and come back between them.
    const struct {
        uint32_t device;
        uint32_t version;
        std::set<std::string> active;
    } cases[] = {
        {0x240002, 0, {"FromVersion", "NumericVersion", "Octal", "Everywhere"}},
        {0x240002, 0x0131006A, {"NumericVersion", "Octal", "UpToFive", "Everywhere"}},
        {0x240002, 0x0131006B, {"FromVersion", "NumericVersion", "Octal", "UpToFive", "Everywhere"}},
        {0x240002, 5, {"NumericVersion", "Everywhere"}},
        {0x240002, 6, {"NumericVersion", "UpToFive", "Everywhere"}},
        {0x240002, 7, {"NumericVersion", "UpToFive", "Everywhere"}},
        {0x240002, 8, {"NumericVersion", "Octal", "UpToFive", "Everywhere"}},
        {0x240001, 0x0131006B, {"UpToFive", "NeverOn2", "Everywhere"}},
        {0x240000, 0, {"UpToFive", "NeverOn2", "TextDevice", "Everywhere"}},
        {0xFFFFFFFF, 0,
         {"FromVersion", "NumericVersion", "Octal", "UpToFive", "NeverOn2", "ObjectDevices", "TextDevice",
          "Everywhere"}},
    };
    // What rules each model out, asked for a device while the catalogue is still narrowed to the
    // case before: it is the rule that then leaves the model out, and asking narrows nothing.
    // A "devices" that cannot be read (an object, a text among the numbers) is told apart from one
    // that names other devices.
    const auto absence = [](const std::string& id) {
        // The answer holds only for a model that is absent in the case at hand; the loop below
        // uses it for no other.
        if (id == "UpToFive" || id == "NeverOn2") return ZqZeDorModelDefs::Absence::excluded;
        if (id == "ObjectDevices" || id == "TextDevice") return ZqZeDorModelDefs::Absence::unreadableDevices;
        return ZqZeDorModelDefs::Absence::devices;
    };
    const char* modelIds[] = {"FromVersion", "NumericVersion", "Octal",      "UpToFive",
                              "NeverOn2",    "ObjectDevices",  "TextDevice", "Everywhere"};
    for (const auto& c : cases) {
        std::vector<ZqZeDorModelDefs::AbsenceReason> reasons;
        for (const char* id : modelIds) reasons.push_back(catalogue.defs->whyAbsent(id, c.device, c.version));
        const ZqZeDorModelDefs::AbsenceReason unknown = catalogue.defs->whyAbsent("NoSuchModel", c.device, c.version);
        EXPECT_EQ(unknown.absence, ZqZeDorModelDefs::Absence::undefined);
        EXPECT_EQ(unknown.model, nullptr);
        catalogue.defs->setDevice(c.device, c.version);
        for (size_t i = 0; i < std::size(modelIds); ++i) {
            SCOPED_TRACE(modelIds[i]);
            const bool active = c.active.count(modelIds[i]) == 1;
            EXPECT_EQ(reasons[i].absence, active ? ZqZeDorModelDefs::Absence::present : absence(modelIds[i]));
            // The definition is handed out even for a model that is ruled out; only the unknown id
            // above gives null.
            ASSERT_NE(reasons[i].model, nullptr);
            EXPECT_EQ(textOf(reasons[i].model->getValue("symbolicID")), modelIds[i]);
        }
        const std::vector<std::string> ids = catalogue.activeIds();
        // Compared as a set, because models that come back are put at the end and the order then
        // depends on the cases before.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.active)
            << std::hex << c.device << " " << c.version;
        for (const char* id : {"FromVersion", "UpToFive", "NeverOn2"}) {
            EXPECT_EQ(catalogue.defs->findModel(id) != nullptr, c.active.count(id) == 1)
                << id;
        }
        // Starts at 1 so that the cases with version 0 show that getDevice writes it.
        uint32_t version = 1;
        EXPECT_EQ(catalogue.defs->getDevice(&version), c.device);
        EXPECT_EQ(version, c.version);
    }
}

TEST(ZqZeDorModelDefs, deviceWithHiddenCategoriesAndTheReturnOfEveryModel) {
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.load(R"([
        {"symbolicID": "C1", "category": 1}, {"symbolicID": "C2", "category": "2"},
        {"symbolicID": "C3", "category": 3}, {"symbolicID": "C13", "category": 13},
        {"symbolicID": "C19", "category": 19}, {"symbolicID": "C20", "category": 20},
        {"symbolicID": "C0"}, {"symbolicID": "C-4", "category": -4},
        {"symbolicID": "C99", "category": 99}
    ])"));
    // Of the categories listed, device 0x210005 hides 1, 2, 13 and 19, and the text "2" counts as
    // the number. A model without a category, or with one like -4 or 99, stays.
    catalogue.defs->setDevice(0x210005, 0);
    EXPECT_EQ(catalogue.activeIds(), (std::vector<std::string>{"C3", "C20", "C0", "C-4", "C99"}));
    EXPECT_EQ(catalogue.defs->whyAbsent("C13", 0x210005, 0).absence, ZqZeDorModelDefs::Absence::category);
    // The answer is for the device asked about, though the catalogue is still narrowed to
    // 0x210005.
    EXPECT_EQ(catalogue.defs->whyAbsent("C13", 0x240000, 0).absence, ZqZeDorModelDefs::Absence::present);
    catalogue.defs->setDevice(0x240000, 0);
    // Models that come back join the end of the list.
    EXPECT_EQ(catalogue.activeIds(), (std::vector<std::string>{"C3", "C20", "C0", "C-4", "C99",
                                                               "C1", "C2", "C13", "C19"}));
    catalogue.defs->setDevice(0x210005, 0);
    catalogue.defs->setDevice(0xFFFFFFFF, 0);
    EXPECT_EQ(catalogue.defs->getModelCount(), 9u);
    EXPECT_NE(catalogue.defs->findModel("C13"), nullptr);
    // Nine models have the indices 0 to 8; an index equal to the count gives null.
    EXPECT_EQ(catalogue.defs->getModelAt(9), nullptr);
}

TEST(ZqZeDorModelDefs, aLaterModelWithTheSameIdIsFoundAndBothAreCounted) {
    Catalogue catalogue;
    ASSERT_TRUE(catalogue.load(R"([{"symbolicID": "Twin", "category": 1}])"));
    // The second load appends its model and points the id at it. The older twin keeps its place in
    // the list but is no longer found by id.
    ASSERT_TRUE(catalogue.load(R"([{"symbolicID": "Twin", "category": 2}])"));
    EXPECT_EQ(catalogue.defs->getModelCount(), 2u);
    EXPECT_EQ(catalogue.defs->findModel("Twin")->getValue("category").toInt32(), 2);
    // Changing the device must not hand the id back to the older twin.
    catalogue.defs->setDevice(0x240001, 0);
    EXPECT_EQ(catalogue.defs->findModel("Twin")->getValue("category").toInt32(), 2);
    EXPECT_TRUE(catalogue.defs->findModel("Twin")->getValue("absent").isNull());
}

// One call of getParamDef on model "M": param, value and version go in, result and out are
// expected. A refused value still has an out value if the parameter has a default.
struct Coercion {
    const char* param;
    ZqVariant value;
    uint32_t version;
    bool result;
    ZqVariant out;  // null: the out value stays null
};

bool sameValue(const ZqVariant& a, const ZqVariant& b) {
    // The types have to agree first, as the table tells the int 1 from true and from 1.0.
    if (a.type() != b.type()) {
        return false;
    }
    if (a.type() == kVarFloat) {
        // A NaN equals nothing, not even itself, so two NaNs are matched separately.
        return a.floatValue() == b.floatValue() ||
               (std::isnan(a.floatValue()) && std::isnan(b.floatValue()));
    }
    return a.isNull() ? b.isNull() : ZqVariant::compare(a, b) == 0;
}

TEST(ZqZeDorModelDefs, constrainsValuesToTheParametersTypeAndRange) {
    Catalogue catalogue;
    // A bound left out counts as 0, so "bare" and "bareFloat" turn 5 into 0. Bounds and defaults
    // are brought to the parameter's type: for "roundedBounds" -2.5 and 7.5 become -3 and 8,
    // halves going away from zero, and the default true becomes 1.
    ASSERT_TRUE(catalogue.load(R"([{"symbolicID": "M", "params": [
        {"symbolicID": "int", "valueType": 0, "min": 0, "max": 10, "default": 3},
        {"symbolicID": "float", "valueType": 1, "min": 1, "max": 10.0, "max_315": 5.0,
         "default": 2.5},
        {"symbolicID": "intMax315", "valueType": 1, "max": 10.0, "max_315": 5},
        {"symbolicID": "bool", "valueType": 2, "default": 1},
        {"symbolicID": "text", "valueType": "3"},
        {"symbolicID": "nine", "valueType": 9, "default": 4},
        {"symbolicID": "bare", "valueType": 0},
        {"symbolicID": "bareFloat", "valueType": 1},
        {"symbolicID": "roundedBounds", "valueType": 0, "min": -2.5, "max": 7.5,
         "default": true, "tweak": 4097}
    ]}])"));
    const float nan = std::nanf("");
    // Accepted values are converted and clamped: 7.5 rounds to 8, and 1e20 ends at 10 instead of
    // overflowing. Refused ones, such as the text "5" for an int, give false and the default 3.
    // Version 0x03110101 puts max_315 in place of max, so 7.0 becomes 5.0; one version lower it
    // stays 7.0. For a bool the line between false and true lies somewhere from 0.0005 to 0.002. A
    // NaN passes the clamp unchanged.
    const Coercion cases[] = {
        {"int", 7.5f, 0, true, int32_t{8}},
        {"int", -7.5f, 0, true, int32_t{0}},
        {"int", int32_t{12}, 0, true, int32_t{10}},
        {"int", int32_t{4}, 0, true, int32_t{4}},
        {"int", true, 0, true, int32_t{1}},
        {"int", 1e20f, 0, true, int32_t{10}},
        {"int", 3000000000u, 0, false, int32_t{3}},
        {"int", int64_t{5000000000}, 0, false, int32_t{3}},
        {"int", "5", 0, false, int32_t{3}},
        {"int", ZqVariant(), 0, false, int32_t{3}},
        {"float", 7.0f, 0x03110101, true, 5.0f},
        {"float", 7.0f, 0x03110100, true, 7.0f},
        {"float", int32_t{0}, 0, true, 1.0f},
        {"float", 3000000000u, 0, true, 1.0f},
        {"float", 12.0f, 0, true, 10.0f},
        {"float", true, 0, false, 2.5f},
        {"float", nan, 0, true, nan},
        {"intMax315", 7.0f, 0x03110101, true, 0.0f},
        {"bool", 0.0005f, 0, true, false},
        {"bool", 0.002f, 0, true, true},
        {"bool", int32_t{2}, 0, true, true},
        {"bool", "no", 0, false, true},
        {"text", int32_t{12}, 0, true, "12"},
        {"text", true, 0, true, "true"},
        {"text", "as is", 0, true, "as is"},
        {"nine", int32_t{1}, 0, true, ZqVariant()},
        {"bare", int32_t{5}, 0, true, int32_t{0}},
        {"bareFloat", 5.0f, 0, true, 0.0f},
        {"roundedBounds", int32_t{-9}, 0, true, int32_t{-3}},
        {"roundedBounds", int32_t{9}, 0, true, int32_t{8}},
        {"missing", int32_t{1}, 0, false, ZqVariant()},
    };
    for (const Coercion& c : cases) {
        // Filled with 77 beforehand, so that a call that never wrote to it would be noticed, also
        // where null is expected.
        ZqVariant out(int32_t{77});
        EXPECT_EQ(catalogue.defs->getParamDef("M", c.param, c.value, out, c.version), c.result)
            << c.param;
        EXPECT_TRUE(sameValue(out, c.out)) << c.param << " gave type " << out.type();
    }
    ZqVariant out(int32_t{77});
    EXPECT_FALSE(catalogue.defs->getParamDef("Unknown", "int", int32_t{1}, out, 0));
    EXPECT_TRUE(out.isNull());
    // This form takes the model as an argument and accepts null, such as a failed findModel gives,
    // and returns false.
    EXPECT_FALSE(ZqZeDorModelDefs::ModelDef::getParamDef(nullptr, "int", int32_t{1}, out, 0));

    EXPECT_TRUE(catalogue.defs->getParamDefault("M", "roundedBounds", out));
    EXPECT_TRUE(sameValue(out, int32_t{1}));
    EXPECT_FALSE(catalogue.defs->getParamDefault("M", "missing", out));
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(catalogue.defs->getParamTweak("M", "roundedBounds"), 4097u);
    EXPECT_EQ(catalogue.defs->getParamTweak("M", "int"), 0u);
    EXPECT_EQ(catalogue.defs->getParamTweak("N", "int"), 0u);
    EXPECT_NE(catalogue.defs->findParamDef("M", "bool"), nullptr);
    EXPECT_EQ(catalogue.defs->findParamDef("M", "Bool"), nullptr);
}

TEST(ZqZeDorModelDefs, anExtraReleaseDoesNoHarm) {
    ZqZeDorModelDefs* first = ZqZeDorModelDefs::acquire();
    // Both acquires give the same object, and the first two releases below balance them. The third
    // has nothing left to release.
    EXPECT_EQ(ZqZeDorModelDefs::acquire(), first);
    first->loadFromJSONText(bufferOf(R"([{"symbolicID": "A"}])"));
    ZqZeDorModelDefs::release();
    ZqZeDorModelDefs::release();
    ZqZeDorModelDefs::release();
    ZqZeDorModelDefs* next = ZqZeDorModelDefs::acquire();
    // The empty catalogue shows that "A" went with the last holder. Comparing addresses would
    // prove nothing, since an allocator may hand out the same one again.
    EXPECT_EQ(next->getModelCount(), 0u);
    ZqZeDorModelDefs::release();
}

TEST(ZqZeDorModelDefs, lookupsOnSeveralThreadsWhileTheDeviceChanges) {
    Catalogue catalogue;
    // Device 0x240001 leaves "Always" and "OnlyOn1", 0x240002 and 0x210005 leave "Always" and
    // "NotOn1", and 0xFFFFFFFF leaves all three. A reader may therefore see a count of 2 or 3 and
    // nothing else.
    ASSERT_TRUE(catalogue.load(R"([
        {"symbolicID": "Always", "params": [{"symbolicID": "p", "valueType": 0, "max": 5}]},
        {"symbolicID": "OnlyOn1", "devices": [2359297]},
        {"symbolicID": "NotOn1", "exclude_devices": [2359297]}
    ])"));
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                ZqVariant out;
                if (!catalogue.defs->getParamDef("Always", "p", int32_t{9}, out, 0) ||
                    out.toInt32() != 5) {
                    ++misses;
                }
                const uint32_t count = catalogue.defs->getModelCount();
                // The device may change between the two calls, so an index taken from the count
                // could be out of range by then. Index 0 is valid before and after each change.
                if (count < 2 || count > 3 || catalogue.defs->getModelAt(0) == nullptr) {
                    ++misses;
                }
                // Either answer is right here; the call is made only to run the lookup during a
                // change.
                catalogue.defs->findModel("OnlyOn1");
            }
        });
    }
    const uint32_t devices[] = {0x240001, 0x240002, 0x210005, 0xFFFFFFFF};
    // No ASSERT may stand between here and the joins: it would return with threads still running,
    // and destroying a joinable std::thread ends the process.
    for (int round = 0; round < 2000; ++round) {
        catalogue.defs->setDevice(devices[round % 4], static_cast<uint32_t>(round));
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(misses.load(), 0);
}

// Each flow value that the stream builder reads, with the model its group names.
const struct {
    const char* model;
    const char* param;
} kFlowValues[] = {
    {"noiseGate", "@enabled"},        {"noiseGate", "Thresh"},      {"noiseGate", "Decay"},
    {"speakerSimulator", "SpkSimType"}, {"StereoImager", "StereoImagerType"},
    {"MIC", "MicRevMix"},             {"MIC", "MicHPFEnable"},      {"MIC", "MicLowGain"},
    {"MIC", "MicMidGain"},            {"MIC", "MicHiGain"},
};

TEST(ZqZeDorModelDefs, theFixtureCatalogueKnowsEveryModelThePresetsName) {
    Catalogue catalogue;
    for (const char* file : {"qor-effects.models", "qor-amps.models"}) {
        ASSERT_TRUE(catalogue.load(fileText(std::string(ZQ_RESOURCES) + "/" + file))) << file;
    }
    ZqVariant tempo;
    ASSERT_TRUE(catalogue.defs->getParamDefault("@global_params", "QorPresetParamTempo", tempo));
    EXPECT_EQ(tempo.type(), kVarFloat);
    EXPECT_EQ(tempo.floatValue(), 120.0f);
    for (const auto& flow : kFlowValues) {
        EXPECT_NE(catalogue.defs->findParamDef(flow.model, flow.param), nullptr)
            << flow.model << " " << flow.param;
    }
    // Every effect model carries the generic values that the flow block reads from its group.
    const std::set<std::string> flowModels = {"@global_params", "noiseGate", "speakerSimulator",
                                              "StereoImager", "MIC"};
    // Declared before the tables and so destroyed after them, which keeps the bytes given to
    // attach in place for as long as a table exists.
    std::vector<uint8_t> images[4];
    SymbolTable tables[4];
    const char* const names[] = {"XjMainSymTab", "XjMainSymTab130", "XjMainSymTab131",
                                 "XjAMainSymTab"};
    for (int t = 0; t < 4; ++t) {
        const std::string bytes = fileText(std::string(ZQ_RESOURCES) + "/" + names[t] + ".dat");
        images[t].assign(bytes.begin(), bytes.end());
        ASSERT_EQ(tables[t].attach(images[t].data(), images[t].size(), false), 0) << names[t];
    }
    const uint32_t count = catalogue.defs->getModelCount();
    EXPECT_EQ(count, 14u);
    for (uint32_t i = 0; i < count; ++i) {
        const ZqZeDorModelDefs::ModelDef* model = catalogue.defs->getModelAt(i);
        const std::string id = textOf(model->getValue("symbolicID"));
        // The five models in flowModels are let off here; kFlowValues lists the parameters wanted
        // of four of them.
        if (flowModels.count(id) == 0) {
            EXPECT_NE(model->findParamDef("@enabled"), nullptr) << id;
        }
        if (id == "@global_params") {
            continue;
        }
        const ZqVariant::Array* params = model->getValue("params").array();
        ASSERT_NE(params, nullptr) << id;
        // Each model needs a symbol of its own name in all four tables, and its parameters need
        // one with "State" appended: "Thresh" is looked up as "ThreshState". Parameters that begin
        // with '@' are not looked up.
        for (int t = 0; t < 4; ++t) {
            EXPECT_GE(tables[t].indexOfName(id.c_str()), 0) << id << " in " << names[t];
            for (uint32_t p = 0; p < params->count(); ++p) {
                const std::string param = textOf((*params)[p].get("symbolicID"));
                if (param[0] != '@') {
                    const std::string state = param + "State";
                    EXPECT_GE(tables[t].indexOfName(state.c_str()), 0) << state << " in " << names[t];
                }
            }
        }
    }
    const std::vector<const char*> wetDry = {"ZqDriveFuzzbox", "ZqModPhaseRing", "ZqEchoTape",
                                             "ZqVerbHall", "ZqVerbSpring"};
    for (const char* model : wetDry) {
        EXPECT_NE(catalogue.defs->findParamDef(model, "@wetDry"), nullptr) << model;
    }
    // The device-limited models of the fixtures.
    catalogue.defs->setDevice(0x240003, 0x01000000);
    EXPECT_EQ(catalogue.defs->findModel("ZqVerbSpring"), nullptr);
    EXPECT_NE(catalogue.defs->findModel("ZqAmpAcousticBody"), nullptr);
    EXPECT_EQ(catalogue.defs->findModel("ZqAmpGlassTone"), nullptr);
    catalogue.defs->setDevice(0x240002, 0x0131006B);
    EXPECT_NE(catalogue.defs->findModel("ZqAmpGlassTone"), nullptr);
    EXPECT_EQ(catalogue.defs->findModel("ZqAmpAcousticBody"), nullptr);
    // The same device at a lower version loses the model that it had at 0x0131006B.
    catalogue.defs->setDevice(0x240002, 0x01300063);
    EXPECT_EQ(catalogue.defs->findModel("ZqAmpGlassTone"), nullptr);
}

}  // namespace
