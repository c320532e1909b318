// The preference store (core/ZqDevlibPreferences.h): one JSON object in a file that the user (or
// another program) may have edited by hand.
//
// The input is one file, or, when its first byte is 0xFF, several files one after another in one
// folder (at most eight), each a length byte and that many bytes. Each file is loaded by a store of its own and
// saved.
//
// Properties: a file that cannot be read as settings leaves the settings as they were, and the
// next save keeps the file's bytes aside, so nothing the user had is lost; settings that were
// read can always be saved again, and the saved file reads back as the same settings; a second
// save of settings unchanged leaves the file alone; a file is read exactly when it is a JSON
// object. Against a model of keeping aside: each file refused is kept under the
// store's name, ".invalid-", the UTC date and time to the second and nine digits of the
// nanosecond (names in the order of keeping), and the folder keeps the last three refused, byte
// for byte, and nothing else beside the store's file.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqDevlibPreferences.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPrefsKeptAside = 3;
constexpr uint8_t kPrefsSeveralFiles = 0xFF;
// Enough files to refuse more than are kept aside, few enough for a quick input.
constexpr size_t kPrefsMostFiles = 8;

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

// Whether a name is "<file>.invalid-YYYYMMDD-HHMMSS.nnnnnnnnn".
bool keptAsideName(const std::string& name, const std::string& file) {
    const std::string prefix = file + ".invalid-";
    const std::string pattern = "dddddddd-dddddd.ddddddddd";
    if (name.size() != prefix.size() + pattern.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = name[prefix.size() + i];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) {
            return false;
        }
    }
    return true;
}

bool sameSettings(const std::string& first, const std::string& second, std::string& where) {
    ZqVariant firstTree;
    ZqVariant secondTree;
    ZqBuffer firstText;
    firstText.append(first.data(), first.size());
    ZqVariant::fromJSON(firstText, firstTree);
    ZqBuffer secondText;
    secondText.append(second.data(), second.size());
    ZqVariant::fromJSON(secondText, secondTree);
    return zqfuzz::sameVariant(firstTree, secondTree, zqfuzz::Compare::kAfterJSON, &where);
}

bool isSettingsObject(const std::string& bytes) {
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant tree;
    return ZqVariant::fromJSON(text, tree) && tree.type() == kVarDictionary;
}

// Loads and saves one file in the folder; the bytes of a refused file join `refused`.
void checkPreferencesFile(const std::string& bytes, std::vector<std::string>& refused) {
    ZqDevlibPreferences store("FuzzPreferences", "", 0);
    const fs::path file(store.filePath().text());
    const fs::path folder = file.parent_path();
    ZQ_FUZZ_CHECK(file.filename() == "FuzzPreferences.prefs" &&
                      folder.filename() == "FuzzPreferences",
                  "the store's file is " + file.string());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    const ZqVariant before("before the load");
    store.setValue("fuzz.marker", before);
    const bool loaded = store.load();
    ZQ_FUZZ_CHECK(loaded == isSettingsObject(bytes),
                  std::string("a file of ") + std::to_string(bytes.size()) + " bytes was " +
                      (loaded ? "read" : "refused"));
    if (!loaded) {
        std::string where;
        ZQ_FUZZ_CHECK(zqfuzz::sameVariant(store.getValue("fuzz.marker", ZqVariant()), before,
                                          zqfuzz::Compare::kExact, &where),
                      "a refused file changed the settings");
        ZQ_FUZZ_CHECK(store.save(), "the settings cannot be saved after a refused file");
        ZQ_FUZZ_CHECK(keptAside(folder, file, bytes), "a refused file's bytes were not kept");
        refused.push_back(bytes);
    } else {
        ZQ_FUZZ_CHECK(store.save(), "settings that were read cannot be saved");
        ZqDevlibPreferences again("FuzzPreferences", "", 0);
        ZQ_FUZZ_CHECK(again.load(), "the saved settings do not load");
        std::string where;
        ZQ_FUZZ_CHECK(sameSettings(bytes, readFile(file), where),
                      "the saved settings read back differently at " + where);
        // The file now holds what a save writes: saving the same settings again leaves it.
        struct stat first {};
        struct stat second {};
        const bool stated = ::stat(file.c_str(), &first) == 0;
        ZQ_FUZZ_CHECK(again.save() && stated && ::stat(file.c_str(), &second) == 0 &&
                          first.st_ino == second.st_ino && first.st_mtim.tv_sec == second.st_mtim.tv_sec &&
                          first.st_mtim.tv_nsec == second.st_mtim.tv_nsec,
                      "a save of unchanged settings wrote the file again");
    }

    // The kept files: the last three refused, in the order of their names, and nothing else.
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() != file) {
            ZQ_FUZZ_CHECK(keptAsideName(name, file.filename().string()),
                          "the folder holds \"" + name + "\" beside the store's file");
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    const size_t expected = std::min(refused.size(), kPrefsKeptAside);
    ZQ_FUZZ_CHECK(names.size() == expected, std::to_string(names.size()) + " files kept aside after " +
                                                 std::to_string(refused.size()) + " refused");
    for (size_t i = 0; i < names.size() && i < expected; ++i) {
        ZQ_FUZZ_CHECK(readFile(folder / names[i]) == refused[refused.size() - expected + i],
                      "the kept file \"" + names[i] + "\" is not the refused file " +
                          std::to_string(refused.size() - expected + i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    {
        ZqDevlibPreferences store("FuzzPreferences", "", 0);
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(fs::path(store.filePath().text()).parent_path(), error)) {
            fs::remove(entry.path(), error);
        }
    }
    std::vector<std::string> refused;
    if (size == 0 || data[0] != kPrefsSeveralFiles) {
        checkPreferencesFile(std::string(reinterpret_cast<const char*>(data), size), refused);
        return 0;
    }
    zqfuzz::ByteReader input(data + 1, size - 1);
    for (size_t files = 0; files < kPrefsMostFiles && !input.atEnd(); ++files) {
        const std::vector<uint8_t> bytes = input.bytes(input.byte());
        checkPreferencesFile(std::string(bytes.begin(), bytes.end()), refused);
    }
    return 0;
}
