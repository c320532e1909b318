// storeCloudPresetFile of one user preset while "userPresetInfo.json" holds N entries. Both
// files are replaced through a synced temporary, so the time is real time, disk syncs included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "CloudAssetManager.h"
#include "UxWeb.h"
#include "ZqFile.h"

namespace {

// Times rewriting one preset in a folder whose index has already been filled with a chosen number
// of entries. The index is written directly as JSON, and each pass then sends the same preset
// bytes through the manager with a new revision. Manager, seed data and loop share an inner scope,
// so the manager is gone before the web client is released and the folder deleted.
ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

void BM_StoreUserPreset(benchmark::State& state) {
    const auto entries = static_cast<int32_t>(state.range(0));
    std::string pattern = (std::filesystem::temp_directory_path() / "presetsXXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so from here on pattern is the path of the
    // real folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    {
        CloudAssetManager manager(nullptr, nullptr, pattern, "QorBench", "1.0",
                                  "00000000000000000000000000000000", 0, false, true, ".qorzqp",
                                  0x240002u);
        ZqVariant info(kVarDictionary);
        for (int32_t n = 0; n < entries; ++n) {
            ZqVariant entry(kVarDictionary);
            entry["revision"] = ZqVariant(n);
            entry["state"] = ZqVariant(0);
            entry["posted"] = ZqVariant("2026-12-14 21:00:00");
            // Keys start at 5000000, so no seeded entry shares the id 123456 that the loop stores.
            info[std::to_string(5000000 + n).c_str()] = std::move(entry);
        }
        ZqBuffer text;
        info.toJSON(text);
        ZqFile(ZqString((pattern + "/userPresetInfo.json").c_str())).writeAll(text);

        // A preset of about 4 KB.
        std::string blocks = "0";
        for (int32_t n = 1; n < 800; ++n) {
            blocks += ", " + std::to_string(n % 128);
        }
        const ZqBuffer preset = bufferOf(
            "{\"data\": {\"meta\": {\"name\": \"Bench lead\", \"tnid\": 123456}, "
            "\"blocks\": [" + blocks + "]}}");
        // Raised before each call, so the first store carries 1 and no two passes send the same
        // revision.
        int32_t revision = 0;
        for (auto _ : state) {
            if (manager.storeCloudPresetFile(preset, "123456", "now", ++revision, true, 0)
                    .empty()) {
                state.SkipWithError("the store failed");
                break;
            }
        }
    }
    UxWeb::release();
    std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_StoreUserPreset)->Arg(10)->Arg(200)->Arg(1000)->UseRealTime()->Unit(
    benchmark::kMicrosecond);

}  // namespace
