// The cloud client's cache files (cloud/manager/CloudAssetManager.h): "userPresetInfo.json" with
// the revisions and dates of the user's cloud presets, the cached preset files whose meta names
// the preset and its tone id, and the agreement text's "eula.json", as the disk hands them back.
//
// Properties: the preset information reads as a dictionary or as an empty one when it is not an
// object; the tone id read from a preset file becomes a file name of decimal digits only (the
// cache folder's file names are made of it); nothing read from these files faults.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

struct Cache {
    std::string root;
    zqtest::RecordingIntegrator integrator;
    std::unique_ptr<CloudAssetManager> manager;
};

Cache& cache() {
    static Cache* const shared = [] {
        auto* made = new Cache;
        const char* temporary = std::getenv("TMPDIR");
        made->root = std::string(temporary != nullptr ? temporary : "/tmp") + "/cloud-cache-fuzz-" +
                     std::to_string(::getpid());
        fs::create_directories(made->root);
        made->manager = std::make_unique<CloudAssetManager>(
            &made->integrator, &made->integrator, made->root, "QorFuzz", "1.0.0",
            "0123456789abcdef0123456789abcdef", 0, false, true, ".qorzqp", 0x240002u);
        return made;
    }();
    return *shared;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

bool decimalDigits(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    Cache& shared = cache();
    CloudAssetManager& manager = *shared.manager;
    // The files, separated by 0xFF bytes (which UTF-8 text never holds): the preset information,
    // a cached preset file, the agreement text's file, and a preset id to look up.
    zqfuzz::ByteReader reader(data, size);
    const std::string infoText = reader.until(0xFF);
    const std::string presetText = reader.until(0xFF);
    const std::string eulaText = reader.until(0xFF);
    const std::string lookedUp = reader.until(0xFF);
    writeFile(shared.root + "/userPresetInfo.json", {infoText.begin(), infoText.end()});
    writeFile(shared.root + "/eula.json", {eulaText.begin(), eulaText.end()});

    ZqVariant info;
    const bool read = manager.readUserPresetInfo(info);
    ZQ_FUZZ_CHECK(info.dictionary() != nullptr && (read || info.count() == 0),
                  "the preset information is not a dictionary, or not an empty one when refused");

    ZqBuffer preset;
    if (!presetText.empty()) {
        preset.append(presetText.data(), presetText.size());
    }
    const uint64_t toneID = CloudAssetManager::getPresetToneID(preset);
    const std::string name = CloudAssetManager::getPresetName(preset);
    const std::string presetID = CloudAssetManager::toneIDToString(toneID);
    ZQ_FUZZ_CHECK(decimalDigits(presetID), "a tone id becomes the file name \"" + presetID + "\"");
    manager.getStoredRevision(presetID);
    manager.getStoredPostedDate(presetID);
    manager.getStoredRevision(lookedUp);
    manager.getStoredPostedDate(lookedUp);
    manager.loadCachedEulaText();
    (void)name;
    return 0;
}
