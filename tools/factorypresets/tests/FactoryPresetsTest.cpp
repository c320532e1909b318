// The committed factory preset files: the generator's output in memory equals them byte for byte,
// every title has its file, and each file loads through the preset file reader with the family's
// model checks unchanged.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Bundle.h"
#include "EditorLibrarianPreset.h"
#include "FactoryPresetGenerator.h"
#include "FactoryPresetTitles.h"
#include "IZqEditorEngine.h"
#include "QorEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqMutex.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace factorypresets;

// Set by the build as a macro; the tests read both the model definitions and the committed presets
// from this one folder.
const std::string kResources = ZQ_FAMILY_RESOURCES;

// Binary mode keeps the bytes as they are on disk, which the byte for byte comparisons need. A
// file that cannot be opened gives an empty string and no error, so callers find out through their
// own checks.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string modelsText() { return fileText(fs::path(kResources) / "QorFamily.models"); }

// The engine as the preset model sees it: only the family's utilities are asked for.
class UtilitiesOnlyEngine : public IZqEditorEngine {
public:
    DeviceSpecificEditorLibUtils* utilities() override { return &utils_; }
    ZqMutex& lock() override { return lock_; }
    const DeviceDataContext* activeDeviceDataContext() override { return nullptr; }
    void post(const ZqString&, const ZqVariant&) override {}
    ZqString GetApplicationName() const override { return ZqString("factorypresets test"); }
    uint32_t GetApplicationVersion() const override { return 0; }
    IZqLibrarianService* librarianService() override { return nullptr; }

private:
    // Held by value, so the pointer utilities() hands out is good only as long as this engine
    // lives.
    QorEditorLibUtils utils_;
    ZqMutex lock_;
};

// Compares in both directions: each generated file must exist among the resources with the same
// bytes, and each preset file in the folder must be one the generator makes.
TEST(FactoryPresetFiles, generatorOutputEqualsTheCommittedFiles) {
    std::vector<PresetFile> files;
    std::string error;
    ASSERT_TRUE(generate(modelsText(), files, error)) << error;
    ASSERT_EQ(files.size(), kElectricCount + kAcousticCount);
    for (const PresetFile& file : files) {
        SCOPED_TRACE(file.fileName);
        const fs::path committed = fs::path(kResources) / file.fileName;
        ASSERT_TRUE(fs::exists(committed)) << "run tools/factorypresets (see its README)";
        // Compared inside EXPECT_TRUE instead of EXPECT_EQ, so a mismatch prints this sentence and
        // not two whole preset files.
        EXPECT_TRUE(fileText(committed) == file.bytes) << "the committed file differs from the generator's output";
    }
    // No stray factory preset file lies beside them.
    std::set<std::string> expected;
    for (const PresetFile& file : files) expected.insert(file.fileName);
    for (const auto& entry : fs::directory_iterator(kResources)) {
        const std::string extension = entry.path().extension().string();
        // The extension starts at the last dot, so the dot after a title's number does no harm:
        // "1. Clean Sparkle.qorzqp" gives ".qorzqp". Other resources, such as the model
        // definitions, are passed over.
        if (extension == ".qorzqp" || extension == ".qorazqp") {
            EXPECT_TRUE(expected.count(entry.path().filename().string())) << entry.path();
        }
    }
}

TEST(FactoryPresetFiles, everyTitleFindsItsFileAsTheBundleLooksItUp) {
    // The main bundle is shared by the whole process, so the path set here stays in force until
    // the last line of the test sets it again.
    Bundle::main().setResourcePath(kResources);
    struct Family {
        const char* const* titles;
        size_t count;
        const char* type;
    };
    // The two tables are arrays of different sizes and so of different types; a pointer with a
    // count lets one loop serve both.
    for (const Family& family : {Family{kElectricTitles.data(), kElectricCount, kElectricFileType},
                                 Family{kAcousticTitles.data(), kAcousticCount, kAcousticFileType}}) {
        for (size_t i = 0; i < family.count; ++i) {
            const std::string title = family.titles[i];
            // rfind with position 0 can match only at the start, so this is a prefix test. Index 9
            // must start with "10. "; the dot and space keep "1" from matching "10".
            EXPECT_EQ(title.rfind(std::to_string(i + 1) + ". ", 0), 0u) << title;
            EXPECT_TRUE(Bundle::main().pathForResource(fileNameOfTitle(title), family.type)) << title;
        }
    }
    EXPECT_EQ(fileNameOfTitle(kAcousticTitles[2]), "3. Quenra MIC 100");
    Bundle::main().setResourcePath("");
}

// Each file through the reader, with the family's model checks on: it loads, carries its title,
// tone identity and device, and the checks leave every value as the file has it.
TEST(FactoryPresetFiles, eachFileLoadsThroughThePresetReaderUnchanged) {
    // This reference is paired with the release at the end. The catalogue has to be loaded and
    // published before a preset is read, since the reader checks values against it.
    ZqZeDorModelDefs* defs = ZqZeDorModelDefs::acquire();
    ZqBuffer models;
    const std::string text = modelsText();
    ASSERT_TRUE(models.append(text.data(), text.size()));
    ASSERT_TRUE(defs->loadFromJSONText(models));
    UtilitiesOnlyEngine engine;
    // The engine and the published definitions are process-wide, so the earlier ones are kept and
    // put back after the checks.
    IZqEditorEngine* previousEngine = ZqZeDorRegistrations::sharedEngine();
    ZqZeDorModelDefs* previousDefs = ZqZeDorRegistrations::publishedModelDefs();
    ZqZeDorRegistrations::setSharedEngine(&engine);
    ZqZeDorRegistrations::publishModelDefs(defs);

    // Shared by the checks of both families, so an electric and an acoustic preset may not have
    // the same identity either.
    std::set<uint64_t> toneIds;
    // A failed ASSERT inside the lambda leaves only the lambda: the remaining titles are still
    // checked and the shared pointers are still put back.
    const auto check = [&](const std::string& title, const char* type, uint32_t device) {
        SCOPED_TRACE(title);
        const std::string bytes = fileText(fs::path(kResources) / (fileNameOfTitle(title) + "." + type));
        // Starts without a device, so the device ID compared below has to come from the file.
        EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
        ASSERT_GE(preset.importFromText(bytes.data(), bytes.size(), 1, 0), 0);
        EXPECT_EQ(preset.getDeviceId(), device);
        const ZqVariant name = preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("name"));
        ASSERT_NE(name.string(), nullptr);
        EXPECT_EQ(std::string(name.string()->text()), title);
        const ZqVariant tnid = preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("tnid"));
        // The number may arrive as a signed or an unsigned 64-bit variant; the cast keeps the
        // bits, so both compare alike.
        const uint64_t toneId = tnid.type() == kVarInt64 ? uint64_t(tnid.int64Value()) : tnid.uint64Value();
        EXPECT_TRUE(toneIds.insert(toneId).second) << "tone identity shared";
        // The upper 32 bits of the identity are the device ID: for an electric preset it has the
        // form 0x00240002xxxxxxxx.
        EXPECT_EQ(toneId >> 32, device);
        ZqBuffer again;
        ASSERT_GE(preset.saveToText(again, nullptr), 0);
        // Saving straight after loading must give the file's own bytes; a value clamped or dropped
        // by the model checks would show up here.
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(again.data()), again.length()) == bytes)
            << "the model checks changed the preset";
    };
    for (const char* title : kElectricTitles) check(title, kElectricFileType, 0x240002);
    for (const char* title : kAcousticTitles) check(title, kAcousticFileType, 0x240003);

    // The engine is a local object, so the shared pointer to it must be replaced before this
    // function returns; likewise the definitions are unpublished before their reference is
    // released.
    ZqZeDorRegistrations::setSharedEngine(previousEngine);
    ZqZeDorRegistrations::publishModelDefs(previousDefs);
    ZqZeDorModelDefs::release();
}

// A recipe the models cannot hold is refused with its title named, and nothing is given out.
TEST(FactoryPresetFiles, modelsLackingARecipesModelAreRefused) {
    std::string models = modelsText();
    // The quotes are part of the search text, so a longer ID that merely begins with this one is
    // not matched. Only the name changes, so the text remains well-formed and the refusal comes
    // from the missing model, not from parsing.
    const std::string id = "\"Qor30_Stealth\"";
    ASSERT_NE(models.find(id), std::string::npos);
    models.replace(models.find(id), id.size(), "\"Qor30_Renamed\"");
    std::vector<PresetFile> files;
    std::string error;
    EXPECT_FALSE(generate(models, files, error));
    EXPECT_TRUE(files.empty());
    EXPECT_NE(error.find("16. It Does Djent"), std::string::npos) << error;
    EXPECT_NE(error.find("Qor30_Stealth"), std::string::npos) << error;

    EXPECT_FALSE(generate("not json", files, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
