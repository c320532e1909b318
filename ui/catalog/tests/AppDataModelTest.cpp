/*
 * These tests build a catalogue from property lists and check its contents, its lookups, the lines
 * it prints and its behaviour across threads. Most go through the Catalog fixture: build points
 * the process-wide bundle at a folder, captures standard output while the model reads the named
 * resource, and hands back the printed lines. A test then looks at the model that the build left
 * behind. The printed text is part of the contract here, so wording and order are compared
 * exactly. Tests that start a build on its own thread make every reader or wait finish inside the
 * capture, so that late output is still counted.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AppDataModel.h"
#include "Bundle.h"
#include "PropertyList.h"
#include "TempFolder.h"
#include "TestPaths.h"

namespace {

const std::string kAbort =
    "!!!AppDataModel.buildAppDataModel: self.assetCategoryFromDictionary returned nil. Aborting!!!";

// Builds from a resource of the given folder and answers the lines printed on the way.
struct Catalog : ::testing::Test {
    // GoogleTest makes a new fixture object for each test, so every test begins with a model that
    // has built nothing; builds within one test share it.
    AppDataModel model;

    // Calls the blocking build, so the model can be read as soon as this returns. It starts a
    // capture of its own, and GoogleTest allows only one capture of standard output at a time, so
    // it must not be called inside printed; tests that need both call buildAppDataModel directly
    // there.
    std::vector<std::string> build(const std::string& name,
                                   const std::string& folder = CATALOG_TESTDATA) {
        // The folder must be set before the build, which finds the resource through the main
        // bundle. It stays set afterwards, until another call or TearDown changes it.
        Bundle::main().setResourcePath(folder);
        testing::internal::CaptureStdout();
        model.buildAppDataModel(name);
        return lines(testing::internal::GetCapturedStdout());
    }

    // Runs the call on this thread while capturing the output of the whole process. Output of
    // other threads is included only if they print before the call returns, so calls that start
    // threads have to wait for them.
    template <typename Call>
    static std::vector<std::string> printed(Call call) {
        testing::internal::CaptureStdout();
        call();
        return lines(testing::internal::GetCapturedStdout());
    }

    // Splits at each newline and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". Text after
    // the last newline is not returned, and empty text gives an empty list, which is how the tests
    // recognise silence.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(text.substr(start, end - start));
        return result;
    }

    // The number of seconds differs from run to run, so this line is matched by pattern while the
    // others are compared as text. regex_match needs the whole line to fit, so extra text before
    // or after it fails.
    static bool isTimingLine(const std::string& line) {
        return std::regex_match(line, std::regex("AppDataModel build took [0-9.]+ seconds"));
    }

    // The main bundle outlives the fixture, so the folder is reset to keep it from reaching the
    // next test.
    void TearDown() override { Bundle::main().setResourcePath(""); }
};

// Copies the IDs in list order, duplicates included, so one comparison checks content and order
// together, and the result does not depend on the model staying alive.
std::vector<std::string> engineIDs(const Asset::ParamList& params) {
    std::vector<std::string> ids;
    for (const auto& param : params) ids.push_back(param->engineID);
    return ids;
}

}  // namespace

TEST_F(Catalog, brokenParameterIsLeftOutAndTheBuildGoesOn) {
    // The resource has an asset whose middle parameter lacks its step value. Only that parameter
    // is dropped; its asset, its siblings and the second category all survive.
    const auto out = build("missing_step_value");
    // One line for the rejected parameter and one for the timing. The timing line is expected here
    // however fast the build was, unlike after a clean build.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0],
              "!!!AppDataModel.assetParamFromDictionary: failed to get value for stepValue. "
              "Aborting!!!");
    EXPECT_TRUE(isTimingLine(out[1])) << out[1];
    ASSERT_EQ(model.theAppDataModel().size(), 2u);
    const auto& asset = *model.theAppDataModel()[0]->assets->at(0);
    ASSERT_TRUE(asset.assetParameters);
    EXPECT_EQ(engineIDs(*asset.assetParameters), (std::vector<std::string>{"gain", "treble"}));
    // The back pointer must hold the address of the asset as it finally sits in the model, not
    // that of some temporary used while reading.
    for (const auto& param : *asset.assetParameters) EXPECT_EQ(param->parentAsset, &asset);
}

TEST_F(Catalog, failedAssetEndsTheBuildKeepingTheCategoriesBefore) {
    // A rejected asset is not skipped as a parameter is. The failure climbs from asset to category
    // to build, each level adding its line, and the build stops without a timing line.
    const auto out = build("missing_asset_index");
    EXPECT_EQ(out, (std::vector<std::string>{
                       "!!!AppDataModel.assetFromDictionary: failed to get value for "
                       "indexInParentArray. Aborting!!!",
                       "!!!AppDataModel.assetCategoryFromDictionary: could not get Asset from "
                       "Asset Dictionary. Aborting!!!",
                       kAbort}));
    // The category read before the failing one stays, so a stopped build leaves a partial
    // catalogue rather than an empty one.
    ASSERT_EQ(model.theAppDataModel().size(), 1u);
    EXPECT_EQ(model.theAppDataModel()[0]->categoryID, "before");
}

TEST_F(Catalog, unreadableResourcesLeaveAnEmptyCatalogue) {
    struct Case {
        const char* name;
        const char* line;
    };
    // The rows go from no file at all, through files that cannot be read as a dictionary, to
    // dictionaries whose categories are absent or of the wrong type. Each stage has its own line,
    // but an unreadable file and a root that is an array share one.
    const Case cases[] = {
        {"absent", "!!!AppDataModel.buildAppDataModel: could not locate AssetDefs.plist!!!"},
        {"not_plist",
         "!!!AppDataModel.buildAppDataModel: unable to open AssetDefs.plist as an NSDictionary!!!"},
        {"root_array",
         "!!!AppDataModel.buildAppDataModel: unable to open AssetDefs.plist as an NSDictionary!!!"},
        {"no_categories",
         "!!!AppDataModel.buildAppDataModel: AssetDefs.plist has no top-level categories array!!!"},
        {"categories_wrong_type",
         "!!!AppDataModel.buildAppDataModel: unable to cast top-level key/value to "
         "[Dictionary<String, Any>]"},
        {"categories_not_dictionaries",
         "!!!AppDataModel.buildAppDataModel: unable to cast top-level key/value to "
         "[Dictionary<String, Any>]"},
    };
    // Fills the model first; otherwise an empty catalogue after the first failing build would
    // prove nothing.
    build("values");
    ASSERT_FALSE(model.theAppDataModel().empty());
    for (const auto& c : cases) {
        const auto out = build(c.name);  // a second build empties what the first one read
        // Unlike a build stopped by a bad category, one that cannot read its resource still ends
        // with the timing line.
        ASSERT_EQ(out.size(), 2u) << c.name;
        EXPECT_EQ(out[0], c.line) << c.name;
        EXPECT_TRUE(isTimingLine(out[1])) << out[1];
        EXPECT_TRUE(model.theAppDataModel().empty()) << c.name;
    }
    // A lookup in an empty catalogue answers null and names the ID it was asked for. No category
    // is searched, so no line about missing assets precedes it.
    EXPECT_EQ(printed([&] { EXPECT_EQ(model.assetParamsForAssetEngineID("amp"), nullptr); }),
              (std::vector<std::string>{"!!!AppDataModel.assetParamsForAssetEngineID: failed to "
                                        "get AssetParams for Asset engineID amp!!!"}));
}

TEST_F(Catalog, readsEveryFieldWithIntegersForNumbers) {
    // Both resources must give identical results, so each expectation below holds for either one.
    // The second build also replaces the first one's result, which the size of 1 confirms.
    for (const char* name : {"values", "values_binary"}) {
        SCOPED_TRACE(name);
        const auto out = build(name);
        // A clean build says nothing, unless the machine made it slow.
        EXPECT_LE(out.size(), 1u);
        for (const auto& line : out) EXPECT_TRUE(isTimingLine(line)) << line;
        ASSERT_EQ(model.theAppDataModel().size(), 1u);
        const AssetCategory& category = *model.theAppDataModel()[0];
        EXPECT_EQ(category.categoryFriendlyName, "Values");
        EXPECT_EQ(category.categoryIconName, "valuesIcon");
        EXPECT_EQ(category.indexInParentArray, 0);
        // A top-level category has no parent, while its child must point back at the very object
        // held by the model; hence the comparison of addresses.
        EXPECT_EQ(category.parentCategory, nullptr);
        ASSERT_TRUE(category.childCategories);
        EXPECT_EQ(category.childCategories->at(0)->parentCategory, &category);

        const Asset& asset = *category.assets->at(0);
        EXPECT_EQ(asset.parentAssetCategory, &category);
        EXPECT_EQ(asset.friendlyNameLong, "amp long");
        EXPECT_EQ(asset.iconName, "ampIcon");
        EXPECT_EQ(asset.indexInParentArray, 3) << "a real index is truncated";
        ASSERT_EQ(asset.assetParameters->size(), 2u);

        // This parameter has integers where the model holds floats: an integer 10 must arrive as
        // 10.0f instead of being rejected for its kind.
        const AssetParam& integers = *asset.assetParameters->at(0);
        EXPECT_EQ(integers.maxEngineValue, 10.0f);
        EXPECT_EQ(integers.minEngineValue, -2.0f);
        EXPECT_EQ(integers.controlValueMax, 127.0f);
        EXPECT_EQ(integers.stepValue, 1.0f);
        EXPECT_EQ(integers.parentParamEngineID, "");
        EXPECT_FALSE(integers.groupIDOverride.has_value());
        EXPECT_FALSE(integers.showOffForMinControlValue);

        // Nearly every number here is different, so a value read from a neighbouring key would
        // show up. The fractions, such as 1.5 and 126.5, are exact in binary, which makes plain
        // equality right for floats.
        const AssetParam& full = *asset.assetParameters->at(1);
        EXPECT_EQ(full.canBeExternallyBound, false);
        EXPECT_EQ(full.childCount, 5);
        EXPECT_EQ(full.controlTypeIdentifier, 3);
        EXPECT_EQ(full.controlValueMin, 1.5f);
        EXPECT_EQ(full.controlValueMax, 126.5f);
        EXPECT_EQ(full.displayCurveIdentifier, 2);
        EXPECT_EQ(full.displayName, "Full Name");
        EXPECT_EQ(full.displayValueMin, -9.5f);
        EXPECT_EQ(full.displayValueMax, 9.5f);
        EXPECT_EQ(full.imageListIdentifier, 4);
        EXPECT_EQ(full.indexInParentArray, 1);
        EXPECT_TRUE(full.isIntParam);
        EXPECT_EQ(full.minEngineValue, 0.25f);
        EXPECT_EQ(full.maxEngineValue, 0.75f);
        EXPECT_EQ(full.paramCurveIdentifier, 1);
        EXPECT_EQ(full.engineID, "full");
        EXPECT_EQ(full.parentAssetEngineID, "");
        EXPECT_EQ(full.parentParamEngineID, "parentParam");
        EXPECT_EQ(full.slotID, 6);
        EXPECT_EQ(full.stepCount, 7);
        EXPECT_EQ(full.valueDisplayFormatIdentifier, 8);
        EXPECT_EQ(full.valueImageListIdentifier, 9);
        EXPECT_EQ(full.parentAssetFriendlyName, "");
        EXPECT_TRUE(full.showOffForMinControlValue);
        EXPECT_TRUE(full.showOffForMaxControlValue);
        EXPECT_TRUE(full.constrainEngineValuesByStepValue);
        EXPECT_EQ(full.stepValue, 0.5f);
        EXPECT_EQ(full.parentAsset, &asset);
        // Comparing with a filled optional checks presence and text at once; the parameter above
        // must have no value at all.
        EXPECT_EQ(full.groupIDOverride, std::optional<std::string>("QorGroupAmp"));
    }
}

// Keys the shipped file always carries, given with the wrong kind: each rejects its entry with a
// line naming the key, with the consequences of a rejected parameter, asset or category.
TEST_F(Catalog, requiredKeysOfTheWrongKindRejectTheirEntry) {
    // A parameter with a value of the right kind under every key the table may spoil. Only the
    // changed key can then cause the rejection, so the first printed line is known. The lambda
    // lets the finished dictionary be const.
    const auto baseParam = [] {
        PlatformValue::Dictionary p;
        for (const char* key : {"maxEngineValue", "minEngineValue", "controlValueMin",
                                "controlValueMax", "displayValueMax", "displayValueMin",
                                "stepValue"})
            p[key] = PlatformValue::real(1.0);
        for (const char* key : {"controlTypeIdentifier", "displayCurveIdentifier",
                                "imageListIdentifier", "childCount", "indexInParentArray",
                                "paramCurveIdentifier", "slotID", "stepCount",
                                "valueDisplayFormatIdentifier", "valueImageListIdentifier"})
            p[key] = PlatformValue::integer(1);
        for (const char* key : {"isIntParam", "canBeExternallyBound",
                                "constrainEngineValuesByStepValue"})
            p[key] = PlatformValue::boolean(true);
        p["displayName"] = PlatformValue::string("Name");
        p["engineID"] = PlatformValue::string("param");
        return p;
    }();
    // These keys, with assetParameters added later, are enough for an asset: the parameter cases
    // below expect it to be accepted.
    const PlatformValue::Dictionary baseAsset{
        {"engineID", PlatformValue::string("asset")},
        {"friendlyNameLong", PlatformValue::string("Long")},
        {"friendlyNameShort", PlatformValue::string("Short")},
        {"indexInParentArray", PlatformValue::integer(0)},
    };
    const PlatformValue::Dictionary baseCategory{
        {"categoryFriendlyName", PlatformValue::string("Category")},
        {"categoryIconName", PlatformValue::string("icon")},
        {"categoryID", PlatformValue::string("category")},
        {"indexInParentArray", PlatformValue::integer(0)},
    };
    enum class Level { parameter, asset, category };
    struct Case {
        Level level;
        const char* key;
        // A null value stands for a key that is removed; any other value replaces the good one.
        PlatformValue wrong;
    };
    // Kinds are not converted into one another: a boolean is no number, the integer 1 is no
    // boolean, and "1" is no integer. The value 1 << 40 has the right kind but does not fit in 32
    // bits, and it too must be rejected instead of cut down. A category's index given as a real is
    // refused, although an asset's real index is truncated in the test above.
    const Case cases[] = {
        {Level::parameter, "controlTypeIdentifier", PlatformValue::real(1.0)},
        {Level::parameter, "childCount", PlatformValue::boolean(true)},
        {Level::parameter, "slotID", PlatformValue::string("1")},
        {Level::parameter, "stepCount", PlatformValue::integer(int64_t{1} << 40)},
        {Level::parameter, "displayName", PlatformValue::integer(1)},
        {Level::parameter, "isIntParam", PlatformValue::integer(1)},
        {Level::parameter, "constrainEngineValuesByStepValue", PlatformValue::string("yes")},
        {Level::parameter, "maxEngineValue", PlatformValue::boolean(true)},
        {Level::parameter, "engineID", PlatformValue()},
        {Level::asset, "engineID", PlatformValue::integer(1)},
        {Level::asset, "friendlyNameShort", PlatformValue()},
        {Level::asset, "indexInParentArray", PlatformValue::string("0")},
        {Level::category, "categoryID", PlatformValue::integer(1)},
        {Level::category, "indexInParentArray", PlatformValue::real(0.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Fresh copies for each case, so that one case's wrong value never reaches the next.
        auto p = baseParam;
        auto a = baseAsset;
        auto k = baseCategory;
        // All three operands are variables of one type, so the expression yields a reference to
        // one of them, and the change lands in that copy. It has to happen before the copies are
        // nested below, parameter into asset into category.
        auto& target = c.level == Level::parameter ? p : c.level == Level::asset ? a : k;
        if (c.wrong.isNull())
            target.erase(c.key);
        else
            target[c.key] = c.wrong;
        a["assetParameters"] = PlatformValue::array({PlatformValue::dictionary(p)});
        k["assets"] = PlatformValue::array({PlatformValue::dictionary(a)});
        std::string xml;
        // The case is written out as XML and read back by the build, so the wrong kind must
        // survive a real file. ASSERT stops here if writing fails, since the build would then
        // report something unrelated.
        ASSERT_EQ(PropertyList::writeXML(
                      PlatformValue::dictionary(
                          {{"Categories", PlatformValue::array({PlatformValue::dictionary(k)})}}),
                      xml),
                  PropertyList::Status::Ok);
        // A new folder for each case, living until the end of this loop pass and so through the
        // build that reads from it.
        zqtest::TempFolder folder;
        folder.write("Case.plist", xml);
        const auto out = build("Case", folder.path().string());
        // The level that holds the bad key reports first; the levels around it add their lines
        // afterwards. So the first line names the operation of the case's own level.
        const char* operation = c.level == Level::parameter ? "assetParamFromDictionary"
                                : c.level == Level::asset   ? "assetFromDictionary"
                                                            : "assetCategoryFromDictionary";
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0], std::string("!!!AppDataModel.") + operation +
                              ": failed to get value for " + c.key + ". Aborting!!!");
        // A rejected parameter leaves its asset with an empty list, not a null one. A rejected
        // asset or category takes the only category with it, so nothing remains, not even what the
        // previous case had built.
        if (c.level == Level::parameter) {
            ASSERT_EQ(model.theAppDataModel().size(), 1u);
            EXPECT_TRUE(model.theAppDataModel()[0]->assets->at(0)->assetParameters->empty());
            EXPECT_TRUE(isTimingLine(out.back()));
        } else {
            EXPECT_TRUE(model.theAppDataModel().empty());
            EXPECT_EQ(out.back(), kAbort);
        }
    }
}

TEST_F(Catalog, searchTakesOwnAssetsFirstThenChildrenInOrder) {
    build("lookup");
    const auto& top = model.theAppDataModel();
    ASSERT_EQ(top.size(), 2u);
    const AssetCategory& topA = *top[0];
    const std::string noAssetsLine =
        "!!!AppDataModel.searchAssetCategory received an AssetCategory with no assets!!!";

    // One variable takes every search result, so each check has to follow its own search.
    const AssetCategory* found = nullptr;
    // "x" is held by the category itself and by a child: its own assets come first.
    EXPECT_TRUE(printed([&] { found = model.searchAssetCategory(topA, "x"); }).empty());
    EXPECT_EQ(found, &topA);
    // "y": the child without assets reports and ends its branch; the child with an empty list
    // is searched through its own children, before the later sibling that also holds "y".
    EXPECT_EQ(printed([&] { found = model.searchAssetCategory(topA, "y"); }),
              (std::vector<std::string>{noAssetsLine}));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->categoryID, "deep");
    // "h1" sits below the category without assets, so nothing finds it from above.
    EXPECT_EQ(printed([&] { found = model.searchAssetCategory(topA, "h1"); }),
              (std::vector<std::string>{noAssetsLine}));
    EXPECT_EQ(found, nullptr);

    const Asset::ParamList* params = nullptr;
    // The lookup by ID uses the same order as the search: it passes the child without assets,
    // which prints the one line, and takes the parameters of the first match, not those of the
    // later sibling.
    EXPECT_EQ(printed([&] { params = model.assetParamsForAssetEngineID("y"); }).size(), 1u);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(engineIDs(*params), (std::vector<std::string>{"first"}));
    // Three answers must be told apart: an asset without a parameter list gives null and a line,
    // one with an empty list gives that list silently, and an ID that matches nothing gives null
    // with another line.
    EXPECT_EQ(printed([&] { params = model.assetParamsForAssetEngineID("a2"); }),
              (std::vector<std::string>{"!!!AppDataModel.assetParamsForAssetEngineID: found "
                                        "Asset that matches engineID a2 belongs, but it has no "
                                        "params!!!"}));
    EXPECT_EQ(params, nullptr);
    EXPECT_TRUE(printed([&] { params = model.assetParamsForAssetEngineID("a3"); }).empty());
    ASSERT_NE(params, nullptr);
    EXPECT_TRUE(params->empty());
    // The asset sits under the second top-level category. Top-level categories are searched in
    // order, so all of topA is gone through first.
    EXPECT_TRUE(printed([&] { params = model.assetParamsForAssetEngineID("cab1"); }).size() == 1u)
        << "topA's branch without assets reports on the way to topB";
    ASSERT_NE(params, nullptr);
}

TEST_F(Catalog, findComparesOnlyDescendants) {
    build("lookup");
    const AssetCategory& topA = *model.theAppDataModel()[0];
    const AssetCategory& topB = *model.theAppDataModel()[1];
    // The category passed in is only the starting point and is not compared itself, so searching
    // topA for its own ID finds nothing.
    EXPECT_EQ(AppDataModel::findAssetCategory("topA", topA), nullptr);
    // Unlike the asset search, this one goes on below a category without assets, and it reaches
    // "hidden" there.
    const auto* hidden = AppDataModel::findAssetCategory("hidden", topA);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->parentCategory->categoryID, "noAssets");
    const auto* deep = AppDataModel::findAssetCategory("deep", topA);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->assets->at(0)->engineID, "d1");
    EXPECT_EQ(AppDataModel::findAssetCategory("cabinetsCategory", topB)->categoryID,
              "cabinetsCategory");
    // The search stays below the given category and does not move on to its siblings.
    EXPECT_EQ(AppDataModel::findAssetCategory("cabinetsCategory", topA), nullptr);
}

TEST(AppDataModelShared, firstCallsFromSeveralThreadsMeetOneInstance) {
    // Sized in advance, so each thread writes its own element and the vector never reallocates.
    // That makes a lock unnecessary.
    std::vector<AppDataModel*> seen(4);
    std::vector<std::thread> threads;
    // The index is captured by value, because the loop changes its variable while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &AppDataModel::sharedInstance(); });
    // The results may be read only after every thread has been joined.
    for (auto& thread : threads) thread.join();
    for (auto* instance : seen) EXPECT_EQ(instance, seen[0]);
}

// The shipped catalogue read on its own thread: readers on several threads, right after the start
// and with the bundle already pointing elsewhere, each wait and see the whole catalogue.
TEST_F(Catalog, aBuildOnItsOwnThreadIsWholeForEveryReader) {
    // Built on this thread from the same resource, this model gives the values the readers must
    // see. It has to outlive the rounds, since firstAsset refers into it.
    AppDataModel reference;
    Bundle::main().setResourcePath(SHIPPED_RESOURCES);
    printed([&] { reference.buildAppDataModel(); });
    ASSERT_FALSE(reference.theAppDataModel().empty());
    const Asset& firstAsset = *reference.theAppDataModel()[0]->assets->at(0);
    ASSERT_TRUE(firstAsset.assetParameters);
    const std::vector<std::string> expected = engineIDs(*firstAsset.assetParameters);

    // Thread timing varies, so the start and the waiting readers are tried on three separate
    // models.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        AppDataModel fresh;
        std::vector<std::size_t> sizes(4);
        std::vector<std::vector<std::string>> params(4);
        const auto out = printed([&] {
            Bundle::main().setResourcePath(SHIPPED_RESOURCES);
            // The start has to settle on its folder before it returns. If the path were looked up
            // later on the build's thread, the next line could leave that build without its
            // resource.
            fresh.startBuildingAppDataModel();
            Bundle::main().setResourcePath("");
            std::vector<std::thread> readers;
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                readers.emplace_back([&, i] {
                    // Either call may be the first to wait for the build. A failed lookup leaves
                    // this slot empty, and the comparison after the round reports it; the IDs are
                    // copied because the pointer leads into the model.
                    if (const auto* found = fresh.assetParamsForAssetEngineID(firstAsset.engineID))
                        params[i] = engineIDs(*found);
                    sizes[i] = fresh.theAppDataModel().size();
                });
            }
            // Joined inside the capture, so that whatever the build or the readers print is
            // counted below.
            for (auto& reader : readers) reader.join();
        });
        // A clean build prints at most its timing, and only when it was slow.
        ASSERT_LE(out.size(), 1u);
        for (const auto& line : out) EXPECT_TRUE(isTimingLine(line)) << line;
        // A reader let through too early would see fewer categories or miss parameters, so every
        // slot is compared with the reference.
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(sizes[i], reference.theAppDataModel().size());
            EXPECT_EQ(params[i], expected);
        }
    }
}

// A build still under way ends before the next one empties the catalogue, and before the
// catalogue itself goes.
TEST_F(Catalog, aBuildUnderWayEndsBeforeTheNextBuildOrTheCatalogueGoes) {
    Bundle::main().setResourcePath(SHIPPED_RESOURCES);
    const auto out = printed([&] {
        // Each later call meets a build that may still be running: start after start, then a
        // blocking build after a start. Each must wait, or two builds would fill one catalogue
        // together.
        model.startBuildingAppDataModel();
        model.startBuildingAppDataModel();
        Bundle::main().setResourcePath(CATALOG_TESTDATA);
        model.buildAppDataModel("lookup");
        Bundle::main().setResourcePath(SHIPPED_RESOURCES);
        // Destroyed at the end of the lambda, perhaps in the middle of its build. The destructor
        // has to wait for that thread, and as this happens inside the capture, its output is
        // counted too.
        AppDataModel dropped;
        dropped.startBuildingAppDataModel();
    });
    // Four clean builds: nothing but a slow one's timing is printed.
    EXPECT_LE(out.size(), 4u);
    for (const auto& line : out) EXPECT_TRUE(isTimingLine(line)) << line;
    // The two categories of "lookup", the last build on this model; nothing from the shipped
    // catalogue may be left or added.
    EXPECT_EQ(model.theAppDataModel().size(), 2u);
}

// The start's check reads a file as a build does, silently: the first thing the build would
// report, in words for a user, or that the file holds no category. The capture is this thread's
// only: a build on its own thread meanwhile still reports, and so does a later build here.
TEST_F(Catalog, aProblemOfTheFileIsTheBuildsFirstReportInWordsAndPrintsNothing) {
    const auto path = [](const char* name) { return std::string(CATALOG_TESTDATA) + "/" + name + ".plist"; };
    // No problem text means the file is good. A file that is absent gets the same words as an
    // unreadable one, although the build has a separate line for it.
    const struct {
        const char* name;
        std::optional<std::string> problem;
    } rows[] = {
        {"values", std::nullopt},
        {"missing_step_value", "the asset parameter \"bass\" has no \"stepValue\" of its kind"},
        {"missing_asset_index", "the asset \"bad\" has no \"indexInParentArray\" of its kind"},
        {"not_plist", "it is not a property list of a dictionary"},
        {"root_array", "it is not a property list of a dictionary"},
        {"no_categories", "it has no \"Categories\""},
        {"categories_wrong_type", "its \"Categories\" are not a list of dictionaries"},
        {"categories_not_dictionaries", "its \"Categories\" are not a list of dictionaries"},
        {"absent", "it is not a property list of a dictionary"},
    };
    for (const auto& row : rows) {
        std::optional<std::string> problem;
        EXPECT_EQ(printed([&] { problem = AppDataModel::problemOf(path(row.name)); }), std::vector<std::string>{})
            << row.name;
        EXPECT_EQ(problem, row.problem) << row.name;
    }
    zqtest::TempFolder folder;
    // A well-formed file whose list of categories is empty. The reading has nothing to report
    // here, so this answer comes from the check for at least one category.
    const std::string empty = folder.write(
        "empty.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Categories</key><array/></dict></plist>\n");
    EXPECT_EQ(AppDataModel::problemOf(empty), std::optional<std::string>("it holds no category"));

    Bundle::main().setResourcePath(CATALOG_TESTDATA);
    // The other thread builds from a file that stops it while this thread checks another file.
    // Asking for the catalogue at the end waits for that build, so its lines fall inside the
    // capture.
    const auto out = printed([&] {
        model.startBuildingAppDataModel("missing_asset_index");
        EXPECT_EQ(AppDataModel::problemOf(path("missing_step_value")),
                  std::optional<std::string>("the asset parameter \"bass\" has no \"stepValue\" of its kind"));
        (void)model.theAppDataModel();
    });
    // The asset's line, the category's and the abort, as in the test of a failed asset; the check
    // adds none.
    EXPECT_EQ(out.size(), 3u) << "the build on its own thread reported as always";
    // The check must not leave this thread silenced: a later build here prints its report again.
    EXPECT_EQ(build("missing_step_value").front(),
              "!!!AppDataModel.assetParamFromDictionary: failed to get value for stepValue. Aborting!!!");
}
