// Asset catalogue: the build of a generated catalogue of 30 categories x 30 assets x 15
// parameters, beside libplist's own parse of the same bytes (the floor: the build reads the
// file, parses it, turns it into platform values and then into the tree). The control value
// conversion over the controller values 0 to 127 for each curve.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include "AppDataModel.h"
#include "Bundle.h"
#include "ParamControlUtils.h"
#include "PropertyList.h"

namespace {

constexpr int kCategories = 30;
constexpr int kAssets = 30;
constexpr int kParams = 15;

// Builds one parameter dictionary whose values depend on the index alone. Index 7 gives 1.75 for
// the reals, 2 for the integers (7 % 5), false for the booleans, and the strings "Parameter 7" and
// "param7".
PlatformValue parameter(int index) {
    PlatformValue::Dictionary p;
    for (const char* key : {"maxEngineValue", "minEngineValue", "controlValueMin",
                            "controlValueMax", "displayValueMax", "displayValueMin", "stepValue"})
        p[key] = PlatformValue::real(0.25 * index);
    for (const char* key : {"controlTypeIdentifier", "displayCurveIdentifier",
                            "imageListIdentifier", "childCount", "indexInParentArray",
                            "paramCurveIdentifier", "slotID", "stepCount",
                            "valueDisplayFormatIdentifier", "valueImageListIdentifier"})
        p[key] = PlatformValue::integer(index % 5);
    for (const char* key : {"isIntParam", "canBeExternallyBound",
                            "constrainEngineValuesByStepValue", "showOffForMinControlValue"})
        p[key] = PlatformValue::boolean(index % 2 == 0);
    p["displayName"] = PlatformValue::string("Parameter " + std::to_string(index));
    p["engineID"] = PlatformValue::string("param" + std::to_string(index));
    return PlatformValue::dictionary(std::move(p));
}

// The same bytes on every run: every value follows from the indices. Written as a binary
// property list: its XML form is larger than the property-list layer's input cap.
std::string syntheticCatalogue() {
    PlatformValue::Array categories;
    for (int c = 0; c < kCategories; ++c) {
        PlatformValue::Array assets;
        for (int a = 0; a < kAssets; ++a) {
            PlatformValue::Array params;
            // Each asset gets the same 15 parameters, 13,500 in the whole catalogue; only the
            // asset and category strings and indices tell the branches apart.
            for (int p = 0; p < kParams; ++p) params.push_back(parameter(p));
            const std::string id = "asset" + std::to_string(c) + "_" + std::to_string(a);
            assets.push_back(PlatformValue::dictionary({
                {"engineID", PlatformValue::string(id)},
                {"friendlyNameLong", PlatformValue::string(id + " long")},
                {"friendlyNameShort", PlatformValue::string(id)},
                {"iconName", PlatformValue::string(id + "Icon")},
                {"indexInParentArray", PlatformValue::integer(a)},
                {"assetParameters", PlatformValue::array(std::move(params))},
            }));
        }
        const std::string id = "category" + std::to_string(c);
        categories.push_back(PlatformValue::dictionary({
            {"categoryFriendlyName", PlatformValue::string(id)},
            {"categoryIconName", PlatformValue::string(id + "Icon")},
            {"categoryID", PlatformValue::string(id)},
            {"indexInParentArray", PlatformValue::integer(c)},
            {"assets", PlatformValue::array(std::move(assets))},
        }));
    }
    // The XML is only a step in memory: libplist parses it again and writes the binary form that
    // is returned.
    std::string xml;
    PropertyList::writeXML(
        PlatformValue::dictionary({{"Categories", PlatformValue::array(std::move(categories))}}),
        xml);
    plist_t root = nullptr;
    plist_from_memory(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    // The length is passed because a binary property list can contain zero bytes, at which a plain
    // C string copy would stop.
    std::string bytes(binary, length);
    std::free(binary);  // libplist 2.2 hands out malloc memory
    plist_free(root);
    return bytes;
}

// The build prints its timing line each time; it goes to /dev/null while the benchmark runs.
class QuietStdout {
public:
    // Keeps a duplicate of the real standard output, then flushes so that text already buffered
    // reaches it and not /dev/null. Descriptor 1 stays open on /dev/null after the extra
    // descriptor is closed.
    QuietStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    // Flushes while descriptor 1 still points at /dev/null, so the build's buffered lines are
    // dropped there; restoring first would print them on the real output.
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// Times buildAppDataModel on a file written once beforehand, so generating the catalogue and
// writing it stay outside the measured loop.
void catalogueBuild(benchmark::State& state) {
    const std::string bytes = syntheticCatalogue();
    const auto folder = std::filesystem::temp_directory_path() / "zq_bench_catalog";
    std::filesystem::create_directories(folder);
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // first build reads it.
    std::ofstream(folder / "Synthetic.plist", std::ios::binary) << bytes;
    Bundle::main().setResourcePath(folder.string());
    AppDataModel model;
    {
        // The inner scope limits the silence to the loop: standard output is back before the check
        // and the counters below.
        QuietStdout quiet;
        for (auto _ : state) {
            model.buildAppDataModel("Synthetic");
            benchmark::DoNotOptimize(model.theAppDataModel().size());
        }
    }
    // One model serves every iteration, so this also expects a rebuild to replace the previous
    // tree: the count must be 30 however many builds ran.
    if (model.theAppDataModel().size() != kCategories) state.SkipWithError("incomplete build");
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
    // Counts the file's size per build, the same measure as in libplistParse, so the two byte
    // rates can be compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    std::filesystem::remove_all(folder);
}

// Parses from memory with no file access. Freeing the tree is part of the timed work, and each
// iteration must do it or the trees would pile up.
void libplistParse(benchmark::State& state) {
    const std::string bytes = syntheticCatalogue();
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The benchmark argument selects the curve. The strings are made before the loop, so constructing
// them is not timed.
void controlValueCurve(benchmark::State& state) {
    const int64_t curve = state.range(0);
    const std::string groupID = "QorGroupAmp";
    const std::string paramID = "gain";
    for (auto _ : state) {
        for (int c = 0; c <= 127; ++c)
            benchmark::DoNotOptimize(ParamControlUtils::paramValueFromControlValue(
                curve, groupID, paramID, static_cast<float>(c), 0.0f, 127.0f, 0.0f, 1.0f));
    }
    // One iteration makes 128 conversions (0 to 127 inclusive), so the item rate is in single
    // conversions.
    state.SetItemsProcessed(state.iterations() * 128);
}

}  // namespace

BENCHMARK(catalogueBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(libplistParse)->Unit(benchmark::kMillisecond);
// Both ends of the range are included, giving five runs, for curves 0 to 4.
BENCHMARK(controlValueCurve)->DenseRange(0, 4);
