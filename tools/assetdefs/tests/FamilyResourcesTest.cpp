// The committed family resources, read through the loaders the application uses: they agree with
// each other, with the bridge's tables and with the names the screens and the stream builder use.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AppDataModel.h"
#include "Bundle.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "EditorLibrarianPreset.h"
#include "PlatformValue.h"
#include "PropertyList.h"
#include "QorEditorLibUtils.h"
#include "SymbolTable.h"
#include "SymbolTableImage.h"
#include "ZqBuffer.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"
#include "TestPaths.h"

namespace {

const std::string kResources = ZQ_FAMILY_RESOURCES;
const std::filesystem::path kImagesFolder = std::filesystem::path(kResources) / "images";

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// Table C of the bridge: the cabinets by index.
const std::vector<std::string> kCabinets = {
    "British4x12",  "American4x12", "Brown4x12",      "Vintage4x12",  "Fuel4x12",
    "Juicy4x12",    "Mods4x12",     "American2x12",   "British2x12",  "BritishBlues2x12",
    "Boutique2x12", "Taloran2x12",  "California1x12", "American1x12", "American4x10",
    "Boutique1x12", "BypassCabinet"};

// The base names of the application's icon table (each cabinet but the bypass has a picture of its
// own instead).
const std::set<std::string> kIconBaseNames = {"ChorusIcon",          "PhaserIcon",
                                              "FlangerIcon",         "TremoloIcon",
                                              "RoomReverbIcon",      "HallReverbIcon",
                                              "PlateReverbIcon",     "SpringReverbIcon",
                                              "OneSpeakerCabWhite",  "TwoSpeakerCabWhite",
                                              "FourSpeakerCabWhite", "BypassCabWhite",
                                              "DigitalDelayIcon",    "EchoIcon"};

// The amp type selector's tables in knob order (clean, crunch, lead, hi gain, special, bass,
// acoustic, flat): modern, boutique and classic banks, then the acoustic model's five. An empty
// entry is an identifier chosen by this project, with the prefix it must carry.
struct AmpSlot {
    const char* id;
    const char* chosenPrefix;
};
// clang-format off
const std::vector<AmpSlot> kAmpTables = {
    // modern
    {"", "Qor30_"}, {"Qor30_SR101", ""}, {"Qor10_Brit", ""}, {"Qor10X_Brown2", ""},
    {"Qor30_Stealth", ""}, {"Qor30_JKBass2", ""}, {"Qor10_Aco_Dynamic1", ""}, {"Qor10_Flat_V", ""},
    // boutique
    {"Qor10C_BJumper2", ""}, {"Qor10C_Mini", ""}, {"", "Qor30_"}, {"Qor30_FLead", ""},
    {"Qor10X_South", ""}, {"Qor10_Bass_Mesk", ""}, {"Qor10_Aco_Tube1", ""}, {"Qor10_Flat_B", ""},
    // classic
    {"Qor10C_Deluxe", ""}, {"Qor10C_DK30", ""}, {"Qor10_Lead", ""}, {"Qor10_Modern", ""},
    {"Qor10X_Brown1", ""}, {"", "Qor10_Bass_"}, {"Qor10_Aco_Condenser1", ""}, {"Qor10_Flat", ""},
    // the acoustic model
    {"Qor10_Aco_Condenser1LE", ""}, {"Qor10_Aco_Dynamic1LE", ""}, {"Qor10_Aco_Tube1LE", ""},
    {"Qor10_Aco_Nylon1LE", ""}, {"Qor10_Flat_A", ""}};
// clang-format on

// The preset group each model-backed category fills, and the model "category" number of every
// model of that group (resources/README.md).
const std::map<std::string, std::string> kGroupOfCategory = {
    {"ampCategory", "QorGroupAmp"},
    {"effectCategory", "QorGroupFX2Effect"},
    {"echoCategory", "QorGroupFX3EffectEcho"},
    {"reverbCategory", "QorGroupFX4EffectReverb"},
    {"reverbAcousticCategory", "QorGroupFX4EffectReverb"}};
// The assets of the editors without a model selector and the groups they edit.
const std::map<std::string, std::string> kGroupOfFixedAsset = {
    {"QorFX_Compressor", "QorGroupFX1Compressor"},
    {"noiseGate", "QorGroupGate"},
    {"QorFX_AcousticChorus", "QorGroupFX2Effect"},
    {"QorFX_AcousticDelay", "QorGroupFX3EffectEcho"},
    {"MIC", "QorGroupMic"}};
const std::map<std::string, int32_t> kCategoryNumberOfGroup = {{"global", 0},
                                                               {"QorGroupFX1Compressor", 1},
                                                               {"QorGroupFX2Effect", 2},
                                                               {"QorGroupFX3EffectEcho", 3},
                                                               {"QorGroupFX4EffectReverb", 4},
                                                               {"QorGroupAmp", 5},
                                                               {"QorGroupGate", 6},
                                                               {"QorGroupCab", 7},
                                                               {"QorGroupMic", 8},
                                                               {"QorGroupStereoImagerAcoustic", 9}};

// The state values of the flow slot.
const std::string kFlowStateNames[] = {
    "FX1Enable",  "FX2Enable",    "FX2Mix",     "FX3Enable",  "FX3Mix",   "FX4Enable",
    "FX4WetSend", "GateEnable",   "SpkSimType", "Decay",      "Thresh",   "StereoImagerType",
    "MicRevMix",  "MicHPFEnable", "MicLowGain", "MicMidGain", "MicHiGain"};

constexpr uint32_t kElectric = 0x240002;
constexpr uint32_t kAcoustic = 0x240003;

// The committed catalogue and models, loaded once through the application's loaders.
class FamilyResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        catalog_ = new AppDataModel();
        Bundle::main().setResourcePath(kResources);
        testing::internal::CaptureStdout();
        catalog_->buildAppDataModel();
        buildLines_ = new std::vector<std::string>(linesOf(testing::internal::GetCapturedStdout()));
        Bundle::main().setResourcePath("");

        defs_ = ZqZeDorModelDefs::acquire();
        const std::string models = fileText(kResources + "/QorFamily.models");
        ZqBuffer text;
        text.append(models.data(), models.size());
        modelsLoaded_ = defs_->loadFromJSONText(text);
    }
    static void TearDownTestSuite() {
        ZqZeDorModelDefs::release();
        delete buildLines_;
        delete catalog_;
    }

    static const AppDataModel& catalog() { return *catalog_; }
    static ZqZeDorModelDefs& defs() { return *defs_; }

    // A category as the screens find it: a top-level category's own ID, else a search of its
    // descendants, the first hit winning.
    static const AssetCategory* categoryWithID(const std::string& id) {
        for (const auto& top : catalog().theAppDataModel()) {
            if (top->categoryID == id)
                return top.get();
            if (const AssetCategory* found = AppDataModel::findAssetCategory(id, *top)) {
                return found;
            }
        }
        return nullptr;
    }

    // Every asset of the tree in catalogue order with the ID of the category holding it.
    static std::vector<std::pair<const Asset*, std::string>> allAssets() {
        std::vector<std::pair<const Asset*, std::string>> result;
        std::vector<const AssetCategory*> pending;
        for (auto it = catalog().theAppDataModel().rbegin();
             it != catalog().theAppDataModel().rend(); ++it) {
            pending.push_back(it->get());
        }
        while (!pending.empty()) {
            const AssetCategory* category = pending.back();
            pending.pop_back();
            if (category->assets) {
                for (const auto& asset : *category->assets) {
                    result.emplace_back(asset.get(), category->categoryID);
                }
            }
            if (category->childCategories) {
                for (auto it = category->childCategories->rbegin();
                     it != category->childCategories->rend(); ++it) {
                    pending.push_back(it->get());
                }
            }
        }
        return result;
    }

    // The group a model-backed asset fills; empty for an asset without a model.
    static std::string groupOf(const Asset& asset, const std::string& categoryID) {
        if (auto it = kGroupOfCategory.find(categoryID); it != kGroupOfCategory.end()) {
            return it->second;
        }
        if (auto it = kGroupOfFixedAsset.find(asset.engineID); it != kGroupOfFixedAsset.end()) {
            return it->second;
        }
        return "";
    }

    // What the lookup printed: every line it wrote.
    template <typename Call>
    static std::vector<std::string> printed(Call call) {
        testing::internal::CaptureStdout();
        call();
        return linesOf(testing::internal::GetCapturedStdout());
    }

    static std::vector<std::string> modelParamIDs(const ZqZeDorModelDefs::ModelDef& model) {
        std::vector<std::string> ids;
        const ZqVariant::Array* params = model.getValue("params").array();
        for (uint32_t i = 0; params != nullptr && i < params->count(); ++i) {
            ids.push_back((*params)[i].get("symbolicID").string()->text());
        }
        return ids;
    }

    static AppDataModel* catalog_;
    static std::vector<std::string>* buildLines_;
    static ZqZeDorModelDefs* defs_;
    static bool modelsLoaded_;
    DeviceSpecificEngineIntegratorUtils bridge_{nullptr};
};

AppDataModel* FamilyResources::catalog_ = nullptr;
std::vector<std::string>* FamilyResources::buildLines_ = nullptr;
ZqZeDorModelDefs* FamilyResources::defs_ = nullptr;
bool FamilyResources::modelsLoaded_ = false;

TEST_F(FamilyResources, catalogueBuildsCleanAndEveryParameterCarriesTheWholeSchema) {
    // Clean: nothing reported (at most the time of a build the machine made slow).
    EXPECT_LE(buildLines_->size(), 1u);
    for (const std::string& line : *buildLines_) {
        EXPECT_TRUE(std::regex_match(line, std::regex("AppDataModel build took [0-9.e-]+ seconds")))
            << line;
    }

    // The file itself: every parameter entry holds every key of the schema, so that no reading
    // depends on a default ("groupIDOverride" would redirect the parameter's group and is left
    // out on purpose).
    PlatformValue root;
    ASSERT_EQ(PropertyList::readFile(kResources + "/AssetDefs.plist", root),
              PropertyList::Status::Ok);
    const std::vector<std::string> keys = {"maxEngineValue",
                                           "minEngineValue",
                                           "controlValueMin",
                                           "controlValueMax",
                                           "displayValueMax",
                                           "displayValueMin",
                                           "showOffForMinControlValue",
                                           "showOffForMaxControlValue",
                                           "stepValue",
                                           "controlTypeIdentifier",
                                           "displayCurveIdentifier",
                                           "displayName",
                                           "imageListIdentifier",
                                           "childCount",
                                           "indexInParentArray",
                                           "isIntParam",
                                           "paramCurveIdentifier",
                                           "engineID",
                                           "parentParamEngineID",
                                           "slotID",
                                           "stepCount",
                                           "valueDisplayFormatIdentifier",
                                           "valueImageListIdentifier",
                                           "canBeExternallyBound",
                                           "constrainEngineValuesByStepValue"};
    size_t checked = 0;
    for (const auto& [asset, category] : allAssets()) {
        ASSERT_TRUE(asset->assetParameters.has_value()) << asset->engineID;
        for (const auto& param : *asset->assetParameters) {
            SCOPED_TRACE(asset->engineID + " " + param->engineID);
            ++checked;
            EXPECT_LT(param->minEngineValue, param->maxEngineValue);
            if (param->controlTypeIdentifier < 4) {
                EXPECT_GE(param->paramCurveIdentifier, 0);
                EXPECT_LE(param->paramCurveIdentifier, 4);
            }
        }
    }
    EXPECT_GT(checked, 0u);
    std::vector<const PlatformValue*> pending = {root.get("Categories")};
    while (!pending.empty()) {
        const PlatformValue* value = pending.back();
        pending.pop_back();
        if (const PlatformValue::Array* items = value->arrayValue()) {
            for (const auto& item : *items)
                pending.push_back(&item);
        } else if (const PlatformValue::Dictionary* members = value->dictionaryValue()) {
            if (members->count("displayName") != 0) {
                for (const std::string& key : keys) {
                    EXPECT_EQ(members->count(key), 1u)
                        << key << " of " << *members->at("engineID").stringValue();
                }
                EXPECT_EQ(members->size(), keys.size());
            }
            for (const auto& [key, member] : *members)
                pending.push_back(&member);
        }
    }
}

TEST_F(FamilyResources, screensFindTheirCategoriesAndEveryAssetsParameters) {
    for (const char* id : {"cabinetsCategory", "effectCategory", "echoCategory", "reverbCategory",
                           "reverbAcousticCategory", "ampCategory"}) {
        const AssetCategory* category = categoryWithID(id);
        ASSERT_NE(category, nullptr) << id;
        EXPECT_TRUE(category->assets.has_value() && !category->assets->empty()) << id;
        // A slot's model catalogue steps back only to the categories beside its own; the models
        // of a category with a parent could then land in another slot's group.
        EXPECT_EQ(category->parentCategory, nullptr) << id;
    }
    // Every category can be searched through (an "assets" key, empty where it holds none).
    std::vector<const AssetCategory*> pending;
    for (const auto& top : catalog().theAppDataModel())
        pending.push_back(top.get());
    while (!pending.empty()) {
        const AssetCategory* category = pending.back();
        pending.pop_back();
        EXPECT_TRUE(category->assets.has_value()) << category->categoryID;
        if (category->childCategories) {
            for (const auto& child : *category->childCategories)
                pending.push_back(child.get());
        }
    }
    // Every asset, the ones the knob grids ask for among them, gives its list without a line.
    std::set<std::string> seen;
    for (const auto& [asset, category] : allAssets()) {
        seen.insert(asset->engineID);
        const Asset::ParamList* params = nullptr;
        EXPECT_TRUE(printed([&] {
                        params = catalog().assetParamsForAssetEngineID(asset->engineID);
                    }).empty())
            << asset->engineID;
        EXPECT_NE(params, nullptr) << asset->engineID;
    }
    for (const char* id : {"Qor10C_Deluxe", "MIC", "masterVolumeControls",
                           "masterVolumeControlsQor2", "systemAudioOutputs"}) {
        EXPECT_EQ(seen.count(id), 1u) << id;
    }
    const Asset::ParamList* outputs = catalog().assetParamsForAssetEngineID("systemAudioOutputs");
    ASSERT_NE(outputs, nullptr);
    EXPECT_TRUE(std::any_of(outputs->begin(), outputs->end(), [](const auto& param) {
        return param->engineID == "lineOutAudioMix";
    }));
    // The microphone's high-pass filter is a switch; every other microphone parameter a knob.
    for (const auto& param : *catalog().assetParamsForAssetEngineID("MIC")) {
        EXPECT_EQ(param->controlTypeIdentifier >= 4, param->engineID == "MicHPFEnable")
            << param->engineID;
    }
}

TEST_F(FamilyResources, cabinetsAreTheBridgesTableInIndexOrder) {
    const AssetCategory* cabinets = categoryWithID("cabinetsCategory");
    ASSERT_NE(cabinets, nullptr);
    ASSERT_EQ(cabinets->assets->size(), kCabinets.size());
    for (int32_t index = 0; index < static_cast<int32_t>(kCabinets.size()); ++index) {
        const Asset& asset = *(*cabinets->assets)[index];
        SCOPED_TRACE(kCabinets[index]);
        EXPECT_EQ(asset.engineID, kCabinets[index]);
        EXPECT_EQ(asset.indexInParentArray, index);
        const ZqVariant value = bridge_.stringToEngineValue(ZqString(asset.engineID.c_str()),
                                                            "QorGroupCab", "speakerSimulatorAsset");
        EXPECT_EQ(value.type(), kVarInt32);
        EXPECT_EQ(value.toInt32(), index);
        EXPECT_STREQ(bridge_.cabinetNameForIndex(index).text(), asset.engineID.c_str());
        ASSERT_TRUE(asset.assetParameters.has_value());
        EXPECT_TRUE(asset.assetParameters->empty());
    }
}

TEST_F(FamilyResources, iconsAreBaseNamesOfTheIconTable) {
    std::vector<const AssetCategory*> pending = {
        categoryWithID("cabinetsCategory"), categoryWithID("effectCategory"),
        categoryWithID("echoCategory"), categoryWithID("reverbCategory"),
        categoryWithID("reverbAcousticCategory")};
    for (const AssetCategory* category : pending) {
        ASSERT_NE(category, nullptr);
        for (const auto& asset : *category->assets) {
            // A cabinet has a picture of its own, shown as it is; the bypass keeps the table's.
            const bool ownPicture = category->categoryID == "cabinetsCategory" && asset->engineID != "BypassCabinet";
            if (ownPicture)
                EXPECT_EQ(asset->iconName, asset->engineID + "Cab");
            else
                EXPECT_EQ(kIconBaseNames.count(asset->iconName), 1u)
                    << category->categoryID << " " << asset->engineID << " " << asset->iconName;
            EXPECT_TRUE(std::filesystem::exists(kImagesFolder / (asset->iconName + ".png"))) << asset->iconName;
        }
    }
    // The acoustic reverbs include the two that have acoustic icons.
    std::set<std::string> acousticIcons;
    for (const auto& asset : *categoryWithID("reverbAcousticCategory")->assets) {
        acousticIcons.insert(asset->iconName);
    }
    EXPECT_EQ(acousticIcons.count("HallReverbIcon"), 1u);
    EXPECT_EQ(acousticIcons.count("PlateReverbIcon"), 1u);
}

TEST_F(FamilyResources, ampIdentifiersAreTheSelectorsTablesWithTheChosenOnesInTheReadme) {
    const AssetCategory* amps = categoryWithID("ampCategory");
    ASSERT_NE(amps, nullptr);
    ASSERT_EQ(amps->assets->size(), kAmpTables.size());
    const std::string readme = fileText(kResources + "/README.md");
    std::set<std::string> distinct;
    for (size_t i = 0; i < kAmpTables.size(); ++i) {
        const std::string& id = (*amps->assets)[i]->engineID;
        SCOPED_TRACE(id);
        EXPECT_TRUE(distinct.insert(id).second);
        if (*kAmpTables[i].id != '\0') {
            EXPECT_EQ(id, kAmpTables[i].id);
            continue;
        }
        EXPECT_EQ(id.rfind(kAmpTables[i].chosenPrefix, 0), 0u);
        EXPECT_NE(readme.find("\"" + id + "\""), std::string::npos);
        for (const AmpSlot& fixed : kAmpTables)
            EXPECT_NE(id, fixed.id);
    }
}

TEST_F(FamilyResources, modelsDefineEveryAssetParameterWithItsRangeAndType) {
    ASSERT_TRUE(modelsLoaded_);
    size_t backed = 0;
    for (const auto& [asset, categoryID] : allAssets()) {
        const std::string group = groupOf(*asset, categoryID);
        if (group.empty()) {
            continue;
        }
        ++backed;
        SCOPED_TRACE(asset->engineID);
        const ZqZeDorModelDefs::ModelDef* model =
            defs().findModel(ZqString(asset->engineID.c_str()));
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(asset->assetParameters.has_value());
        // The bridge answers these two for the slot's model.
        EXPECT_STREQ(model->getValue("name").string()->text(), asset->friendlyNameLong.c_str());
        EXPECT_EQ(model->getValue("category").toInt32(), kCategoryNumberOfGroup.at(group));
        for (const auto& param : *asset->assetParameters) {
            SCOPED_TRACE(param->engineID);
            const ZqString engineName =
                bridge_.uiParamToEngineParam(ZqString(param->engineID.c_str()));
            const ZqZeDorModelDefs::ParamDef* definition =
                defs().findParamDef(ZqString(asset->engineID.c_str()), engineName);
            ASSERT_NE(definition, nullptr) << engineName.text();
            const int32_t valueType = definition->getValue("valueType").toInt32();
            const auto asFloat = [](const ZqVariant& value) {
                return value.type() == kVarFloat ? value.floatValue()
                                                 : static_cast<float>(value.toInt32());
            };
            EXPECT_EQ(param->minEngineValue, asFloat(definition->getValue("min")));
            EXPECT_EQ(param->maxEngineValue, asFloat(definition->getValue("max")));
            EXPECT_EQ(param->isIntParam, valueType == 0);
        }
        // A model slot's records are named like flow state values; a parameter of that name
        // would read back as the flow's value.
        if (group != "QorGroupGate" && group != "QorGroupMic") {
            for (const std::string& param : modelParamIDs(*model)) {
                EXPECT_EQ(std::count(std::begin(kFlowStateNames), std::end(kFlowStateNames), param),
                          0)
                    << param;
            }
        }
    }
    EXPECT_EQ(backed, kAmpTables.size() + 4 + 2 + 4 + 2 + kGroupOfFixedAsset.size());
}

TEST_F(FamilyResources, volumeAndOutputParametersGoToTheDeviceSettings) {
    for (const char* id :
         {"systemAudioOutputs", "masterVolumeControls", "masterVolumeControlsQor2"}) {
        const Asset::ParamList* params = catalog().assetParamsForAssetEngineID(id);
        ASSERT_NE(params, nullptr) << id;
        for (const auto& param : *params) {
            EXPECT_TRUE(bridge_.isSystemStateParam(ZqString(param->engineID.c_str())))
                << id << " " << param->engineID;
        }
    }
    std::vector<std::string> ids;
    for (const auto& param : *catalog().assetParamsForAssetEngineID("masterVolumeControls")) {
        ids.push_back(param->engineID);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"MicVolume", "GuitarVolume"}));
    ids.clear();
    for (const auto& param : *catalog().assetParamsForAssetEngineID("masterVolumeControlsQor2")) {
        ids.push_back(param->engineID);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"GuitarVolume", "AudioVolume"}));
}

// The stream builder over a preset holding, in each group, the model of one asset at a time:
// every model defines what the flow tables read from its group, on both flows.
class FamilyStreams : public FamilyResources {
protected:
    void SetUp() override {
        ASSERT_TRUE(modelsLoaded_);
        previousDefs_ = ZqZeDorRegistrations::publishedModelDefs();
        ZqZeDorRegistrations::publishModelDefs(&defs());
        // Every name the files and the flow tables use: slots, flow assets, flow state values,
        // models, and each model parameter as a state record name.
        std::vector<std::string> names = {"GuitarProc",   "FX1",          "FX2",
                                          "FX3",          "FX4",          "Amp",
                                          "StereoImager", "XjGuitarFlow", "XjAGuitarFlow"};
        for (const std::string& state : kFlowStateNames)
            names.push_back(state + "State");
        for (uint32_t i = 0; i < defs().getModelCount(); ++i) {
            const ZqZeDorModelDefs::ModelDef* model = defs().getModelAt(i);
            names.push_back(model->getValue("symbolicID").string()->text());
            for (const std::string& param : modelParamIDs(*model)) {
                names.push_back(param + "State");
            }
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        image_ = buildSymbolTableImage(names);
        ASSERT_EQ(symbols_.attach(image_.data(), image_.size(), false), 0);

        // The base preset: in each group the first model of the family that fills it.
        for (const auto& [asset, categoryID] : allAssets()) {
            const std::string group = groupOf(*asset, categoryID);
            if (!group.empty())
                baseModels_.emplace(group, asset->engineID);
        }
        baseModels_["global"] = "@global_params";
        baseModels_["QorGroupCab"] = "speakerSimulator";
        baseModels_["QorGroupStereoImagerAcoustic"] = "StereoImager";
    }
    void TearDown() override { ZqZeDorRegistrations::publishModelDefs(previousDefs_); }

    // A preset of the device whose groups hold the base models, one of them replaced, each
    // group with every parameter of its model at the model's default.
    std::unique_ptr<EditorLibrarianPreset> presetWith(uint32_t device, const std::string& group,
                                                      const std::string& modelID) {
        auto preset = std::make_unique<EditorLibrarianPreset>(device, 0);
        preset->setParamValue(ZqVariant(int32_t{2}), ZqVariant("name"), ZqVariant("Family check"));
        preset->setParamValue(ZqVariant(int32_t{2}), ZqVariant("tnid"), ZqVariant(int32_t{55}));
        std::map<std::string, std::string> models = baseModels_;
        models[group] = modelID;
        for (const auto& [groupName, id] : models) {
            const ZqZeDorModelDefs::ModelDef* model = defs().findModel(ZqString(id.c_str()));
            EXPECT_NE(model, nullptr) << id;
            if (model == nullptr)
                continue;
            EXPECT_EQ(model->getValue("category").toInt32(), kCategoryNumberOfGroup.at(groupName))
                << id;
            const ZqVariant groupKey(groupName.c_str());
            if (groupName != "global") {
                preset->setParam(groupKey, ZqVariant("@asset"), ZqVariant(id.c_str()), 1);
            }
            for (const std::string& param : modelParamIDs(*model)) {
                ZqVariant value;
                EXPECT_TRUE(
                    defs().getParamDefault(ZqString(id.c_str()), ZqString(param.c_str()), value));
                preset->setParam(groupKey, ZqVariant(param.c_str()), value, 1);
            }
        }
        return preset;
    }

    ZqZeDorModelDefs* previousDefs_ = nullptr;
    std::vector<uint8_t> image_;
    SymbolTable symbols_;
    std::map<std::string, std::string> baseModels_;
};

TEST_F(FamilyStreams, everyModelBackedAssetBuildsOnBothFlows) {
    size_t builds = 0;
    for (const auto& [asset, categoryID] : allAssets()) {
        const std::string group = groupOf(*asset, categoryID);
        if (group.empty())
            continue;
        for (uint32_t device : {kElectric, kAcoustic}) {
            SCOPED_TRACE(asset->engineID + " on " + std::to_string(device));
            QorEditorLibUtils utils;
            utils.setDeviceId(device);
            auto preset = presetWith(device, group, asset->engineID);
            ZqBuffer out;
            EXPECT_EQ(utils.buildDeviceState(preset.get(), &out, &symbols_), 0);
            EXPECT_GT(out.length(), 0u);
            ++builds;
        }
    }
    EXPECT_GT(builds, 0u);
}

}  // namespace
