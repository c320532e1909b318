// The preference store (core/ZqDevlibPreferences.h): one JSON object in a file that the user (or
// another program) may have edited by hand.
//
// Properties: a file that cannot be read as settings leaves the settings as they were, and the
// next save keeps the file's bytes aside, so nothing the user had is lost; settings that were
// read can always be saved again, and the saved file reads back as the same settings.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "ZqDevlibPreferences.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True when some file of the folder other than `except` holds exactly these bytes.
bool keptAside(const fs::path& folder, const fs::path& except, const std::string& bytes) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path() != except && entry.is_regular_file() && readFile(entry.path()) == bytes) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    ZqDevlibPreferences store("FuzzPreferences", "", 0);
    const fs::path file(store.filePath().text());
    const fs::path folder = file.parent_path();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        fs::remove(entry.path(), error);
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    const ZqVariant before("before the load");
    store.setValue("fuzz.marker", before);
    if (!store.load()) {
        std::string where;
        ZQ_FUZZ_CHECK(zqfuzz::sameVariant(store.getValue("fuzz.marker", ZqVariant()), before,
                                          zqfuzz::Compare::kExact, &where),
                      "a refused file changed the settings");
        ZQ_FUZZ_CHECK(store.save(), "the settings cannot be saved after a refused file");
        ZQ_FUZZ_CHECK(keptAside(folder, file, bytes), "a refused file's bytes were not kept");
        return 0;
    }

    ZQ_FUZZ_CHECK(store.save(), "settings that were read cannot be saved");
    ZqDevlibPreferences again("FuzzPreferences", "", 0);
    ZQ_FUZZ_CHECK(again.load(), "the saved settings do not load");
    ZqVariant firstTree;
    ZqVariant secondTree;
    {
        ZqBuffer input;
        input.append(bytes.data(), bytes.size());
        ZqVariant::fromJSON(input, firstTree);
        const std::string saved = readFile(file);
        ZqBuffer savedText;
        savedText.append(saved.data(), saved.size());
        ZqVariant::fromJSON(savedText, secondTree);
    }
    std::string where;
    ZQ_FUZZ_CHECK(zqfuzz::sameVariant(firstTree, secondTree, zqfuzz::Compare::kAfterJSON, &where),
                  "the saved settings read back differently at " + where);
    return 0;
}
