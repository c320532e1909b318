/*
 * Checks the asset definitions generator from its JSON source to its two outputs, a property list
 * of assets and a JSON list of models. One test regenerates both outputs from the committed source
 * and compares them byte for byte with the committed files. The second feeds in a small source
 * built by sourceWithParam and reads both outputs back through the PropertyList and ZqVariant
 * parsers. The third runs a table of broken sources and expects a refusal whose message contains a
 * given fragment. The tests share nothing but the resources path, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "AssetDefsGenerator.h"
#include "PlatformValue.h"
#include "PropertyList.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "TestPaths.h"

namespace {

const std::string kResources = ZQ_FAMILY_RESOURCES;

// Binary mode keeps line endings as they are, so the comparison below is exact. A file that cannot
// be opened gives an empty string and no error of its own.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssetDefsGenerator, committedFilesAreTheGeneratorsOutput) {
    AssetDefs::Output output;
    std::string error;
    // An assertion, not an expectation: after a failed run there is no output worth comparing.
    ASSERT_TRUE(AssetDefs::generate(fileText(kResources + "/src/family.json"), output, error))
        << error;
    const char* regenerate =
        "edit resources/src/family.json and regenerate: "
        "build/test/tools/assetdefs/assetdefs resources/src/family.json resources";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole files; the streamed
    // text says how to regenerate instead.
    EXPECT_TRUE(output.assetDefsPlist == fileText(kResources + "/" + AssetDefs::kAssetDefsFileName))
        << regenerate;
    EXPECT_TRUE(output.modelsJson == fileText(kResources + "/" + AssetDefs::kModelsFileName))
        << regenerate;
}

// One category holding one model-backed asset, with the parameter entry given.
std::string sourceWithParam(const std::string& param, const std::string& assetExtra = "") {
    // Param is pasted between the brackets as it stands, so it may hold several entries parted by
    // commas, or something that is no object, such as "knobs". AssetExtra follows a closing quote
    // and so has to begin with a comma.
    return R"({"categories": [{"categoryID": "c", "categoryFriendlyName": "C",
        "categoryIconName": "", "modelCategory": 2, "assets": [
        {"engineID": "m", "friendlyNameShort": "M", "friendlyNameLong": "Model M")" +
           assetExtra + R"(, "params": [)" + param + "]}]}]}";
}

TEST(AssetDefsGenerator, writesTheAssetAndItsModelFromOneEntry) {
    AssetDefs::Output output;
    std::string error;
    // The three entries differ on purpose: a bool with a symbolic ID alone, a float with both IDs,
    // and an integer with an engine ID alone.
    ASSERT_TRUE(AssetDefs::generate(
        sourceWithParam(R"({"symbolicID": "@enabled", "valueType": 2, "default": true},
            {"engineID": "graphSlot_WetDryState", "symbolicID": "@wetDry", "displayName": "Mix",
             "valueType": 1, "min": 0, "max": 0.1, "default": 0.05, "paramCurveIdentifier": 3},
            {"engineID": "Time", "displayName": "Time", "valueType": 0, "min": 20, "max": 30,
             "default": 25})"),
        output, error))
        << error;

    PlatformValue root;
    ASSERT_EQ(PropertyList::read(output.assetDefsPlist, root), PropertyList::Status::Ok);
    const PlatformValue& category = (*root.get("Categories")->arrayValue())[0];
    const PlatformValue& asset = (*category.get("assets")->arrayValue())[0];
    const PlatformValue::Array& shown = *asset.get("assetParameters")->arrayValue();
    ASSERT_EQ(shown.size(), 2u);  // the model's switch is no parameter of the asset
    EXPECT_EQ(shown[0].get("engineID")->stringValue(), "graphSlot_WetDryState");
    EXPECT_EQ(shown[0].get("maxEngineValue")->kind(), PlatformValue::Kind::Real);
    // 0.1 has no exact binary form, so the value is compared as a float with 0.1f, not with the
    // double 0.1.
    EXPECT_EQ(shown[0].get("maxEngineValue")->floatValue(), 0.1f);
    EXPECT_EQ(shown[0].get("paramCurveIdentifier")->integerValue(), 3);
    EXPECT_FALSE(shown[0].get("isIntParam")->boolValue());
    EXPECT_EQ(shown[1].get("indexInParentArray")->integerValue(), 1);
    EXPECT_TRUE(shown[1].get("isIntParam")->boolValue());
    // Both ends of the range count as steps: 30 - 20 + 1 = 11.
    EXPECT_EQ(shown[1].get("stepCount")->integerValue(), 11);
    EXPECT_EQ(shown[1].get("displayValueMax")->doubleValue(), 30.0);

    ZqBuffer text;
    text.append(output.modelsJson.data(), output.modelsJson.size());
    ZqVariant models;
    ASSERT_TRUE(ZqVariant::fromJSON(text, models));
    ASSERT_EQ(models.count(), 1u);
    const ZqVariant& model = models[0];
    EXPECT_STREQ(model.get("symbolicID").string()->text(), "m");
    EXPECT_STREQ(model.get("name").string()->text(), "Model M");
    EXPECT_EQ(model.get("category").toInt32(), 2);
    const ZqVariant& params = model.get("params");
    // The model lists all three entries, the switch included, so indices here run one ahead of
    // those in the asset.
    ASSERT_EQ(params.count(), 3u);
    EXPECT_STREQ(params.array()->operator[](0).get("symbolicID").string()->text(), "@enabled");
    EXPECT_EQ(params.array()->operator[](0).get("default").type(), kVarBool);
    // Where an entry has both IDs, the model takes the symbolic one and the asset above takes the
    // engine ID.
    EXPECT_STREQ(params.array()->operator[](1).get("symbolicID").string()->text(), "@wetDry");
    // The source writes this minimum as a plain 0; the value type of the entry is what makes it a
    // float.
    EXPECT_EQ(params.array()->operator[](1).get("min").type(), kVarFloat);
    EXPECT_EQ(params.array()->operator[](2).get("max").toInt32(), 30);
}

TEST(AssetDefsGenerator, refusesABrokenSourceNamingTheEntry) {
    // Left without its closing brace so that a case can append another key before closing the
    // object.
    const std::string knob =
        R"({"engineID": "Gain", "displayName": "Gain", "valueType": 1, "min": 0, "max": 1, "default": 0.5)";
    const struct {
        const char* what;
        std::string source;
        // A fragment of the message, looked up with find, so a case may leave out the path that
        // leads to the entry.
        const char* error;
    } cases[] = {
        {"no JSON", "{", "the source is no JSON"},
        {"misspelt key", sourceWithParam(knob + R"(, "paramCurve": 1})"),
         "category c > asset m: unknown key \"paramCurve\""},
        {"empty range", sourceWithParam(R"({"engineID": "Gain", "displayName": "Gain",
             "valueType": 1, "min": 1, "max": 1, "default": 1})"),
         "parameter Gain: \"min\" must lie below \"max\""},
        {"default outside", sourceWithParam(R"({"engineID": "Gain", "displayName": "Gain",
             "valueType": 1, "min": 0, "max": 1, "default": 2})"),
         "\"default\" lies outside the range"},
        {"fraction in an integer", sourceWithParam(R"({"engineID": "Time", "displayName": "T",
             "valueType": 0, "min": 0, "max": 10.5, "default": 1})"),
         "of an integer must be integers"},
        {"curve that always gives 0", sourceWithParam(knob + R"(, "paramCurveIdentifier": 5})"),
         "\"paramCurveIdentifier\" must lie from 0 to 4"},
        {"bool shown as a knob", sourceWithParam(R"({"engineID": "On", "displayName": "On",
             "valueType": 2, "default": true})"),
         "a parameter the asset shows is an integer or a float"},
        {"unknown parameter set", sourceWithParam(R"("knobs")"), "no parameter set \"knobs\""},
        {"parameter twice", sourceWithParam(knob + "}, " + knob + "}"),
         "parameter Gain is listed twice"},
        {"engine ID twice",
         R"({"categories": [{"categoryID": "c", "categoryFriendlyName": "C", "categoryIconName": "",
             "assets": [{"engineID": "a", "friendlyNameShort": "A", "friendlyNameLong": "A"},
                        {"engineID": "a", "friendlyNameShort": "B", "friendlyNameLong": "B"}]}]})",
         "the engine ID is used by another asset"},
        {"model twice",
         R"({"models": [{"symbolicID": "m", "name": "M", "category": 1, "params": []}],
             "categories": [{"categoryID": "c", "categoryFriendlyName": "C", "categoryIconName": "",
             "modelCategory": 1, "assets": [{"engineID": "m", "friendlyNameShort": "M",
             "friendlyNameLong": "M"}]}]})",
         "the model m is defined twice"},
        {"model name of a parameter without a model",
         R"({"categories": [{"categoryID": "c", "categoryFriendlyName": "C", "categoryIconName": "",
             "assets": [{"engineID": "v", "friendlyNameShort": "V", "friendlyNameLong": "V",
             "params": [{"engineID": "Level", "symbolicID": "Lvl", "displayName": "L",
             "valueType": 1, "min": 0, "max": 1, "default": 0}]}]}]})",
         "an asset without a model shows every parameter under its engine ID"},
    };
    for (const auto& c : cases) {
        // The cases share the same expectations, so the trace is what tells which one failed.
        SCOPED_TRACE(c.what);
        AssetDefs::Output output;
        // Filled beforehand so that the last check proves a refused source clears the output; a
        // string that started empty would pass even if it were left alone.
        output.modelsJson = "stale";
        std::string error;
        EXPECT_FALSE(AssetDefs::generate(c.source, output, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(output.assetDefsPlist.empty() && output.modelsJson.empty());
    }
}

}  // namespace
