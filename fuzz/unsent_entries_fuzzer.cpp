// The entries of cloud preset changes not yet sent, which the cloud asset manager keeps at a
// sign-out in "UnsentCloudPresets/<account>/entries.json" beside their preset files, and reads
// back when the same account signs in again (cloud/manager/CloudLoginSession.cpp).
//
// The first byte of the input says whether each entry's preset file is there (bit 0); the rest
// is the entries file. The manager signs in against a loopback peer that takes the login and
// answers nothing else, so that the sync pass that follows the sign-in changes nothing.
//
// Properties: an entries file the reader refuses (no JSON object) stays byte for byte with its
// files; of one read, nothing is lost: every entry is taken into the cache's bookkeeping
// ("userPresetInfo.json") or stays in the entries file for a later sign-in, and every preset
// file is still somewhere in the cache folder with its bytes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

// The folder of the account "fuzz": its name's bytes in hexadecimal.
constexpr const char* kUnsentFolder = "UnsentCloudPresets/66757a7a";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ok(const std::string& data) {
    return "{\"result\": {\"status\": \"OK\", \"data\": " + data + "}}";
}

std::string keyText(const ZqVariant& key) {
    const ZqString text(key, false);
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

// The keys of the JSON object in the file; none when it is not one.
std::set<std::string> keysOf(const fs::path& file, bool* object = nullptr) {
    std::set<std::string> keys;
    std::error_code error;
    if (object != nullptr) {
        *object = false;
    }
    if (!fs::is_regular_file(file, error)) {
        return keys;
    }
    const std::string bytes = readFile(file);
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant parsed;
    if (!ZqVariant::fromJSON(text, parsed) || parsed.dictionary() == nullptr) {
        return keys;
    }
    if (object != nullptr) {
        *object = true;
    }
    for (auto it = parsed.dictionary()->begin(); !it.atEnd(); ++it) {
        keys.insert(keyText(it.key()));
    }
    return keys;
}

// A key that can name a file in the folder.
bool fileNameKey(const std::string& key) {
    return !key.empty() && key.size() <= 100 && key != "." && key != ".." &&
           key.find('/') == std::string::npos && key.find('\0') == std::string::npos;
}

struct State {
    fs::path root;
    zqtest::RecordingIntegrator integrator;
    std::mutex lock;
    std::condition_variable ended;
    uint64_t passes = 0;
};

State& state() {
    static State* const shared = [] {
        auto* made = new State;
        const char* temporary = std::getenv("TMPDIR");
        made->root = fs::path(temporary != nullptr ? temporary : "/tmp") /
                     ("unsent-entries-fuzz-" + std::to_string(::getpid()));
        made->integrator.onPush = [made](const zqtest::RecordingIntegrator::Push& push) {
            if (push.param == "userCloudPresetSyncEnded") {
                std::lock_guard<std::mutex> guard(made->lock);
                ++made->passes;
                made->ended.notify_all();
            }
        };
        return made;
    }();
    return *shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    State& s = state();
    zqfuzz::ByteReader reader(data, size);
    const bool withFiles = (reader.byte() & 1) != 0;
    const std::vector<uint8_t> rest = reader.rest();
    const std::string bytes(rest.begin(), rest.end());

    std::error_code error;
    fs::remove_all(s.root, error);
    const fs::path folder = s.root / kUnsentFolder;
    fs::create_directories(folder);
    const fs::path entries = folder / "entries.json";
    writeFile(entries, bytes);
    bool object = false;
    const std::set<std::string> kept = keysOf(entries, &object);
    // Each preset file with bytes of its own.
    std::vector<std::string> files;
    if (withFiles) {
        for (const std::string& key : kept) {
            if (fileNameKey(key)) {
                files.push_back("{\"data\": {\"meta\": {\"name\": \"Unsent " +
                                std::to_string(files.size()) + "\"}}}");
                writeFile(folder / (key + ".qorzqp"), files.back());
            }
        }
    }

    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    peer.setAnswerer([](const std::string& target) {
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/api/rest/v1/login") {
            return ok("{\"token\": \"f00dfeed\", \"username\": \"fuzz\"}");
        }
        if (path == "/api/rest/v1/user") {
            return ok("{\"user\": \"fuzz\", \"username\": \"fuzz\"}");
        }
        return std::string();
    });
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        before = s.passes;
    }
    bool passEnded = false;
    {
        CloudAssetManager manager(&s.integrator, &s.integrator, s.root.string(), "QorFuzz", "1.0.0",
                                  "0123456789abcdef0123456789abcdef", 0, false, true, ".qorzqp",
                                  0x240002u);
        ZQ_FUZZ_CHECK(manager.performLogin("fuzz", "secret") == CloudResult::kSuccess,
                      "the sign-in was refused");
        std::unique_lock<std::mutex> guard(s.lock);
        passEnded = s.ended.wait_for(guard, std::chrono::seconds(60),
                                     [&] { return s.passes > before; });
        // The manager's end stops its sync thread; the session's files stay as they are.
    }
    peer.setAnswerer({});
    s.integrator.clear();
    ZQ_FUZZ_CHECK(passEnded, "the sync pass after the sign-in did not end");

    if (!object) {
        ZQ_FUZZ_CHECK(readFile(entries) == bytes, "a refused entries file was changed");
        return 0;
    }
    const std::set<std::string> left = keysOf(entries);
    const std::set<std::string> taken = keysOf(s.root / "userPresetInfo.json");
    for (const std::string& key : kept) {
        ZQ_FUZZ_CHECK(left.count(key) != 0 || taken.count(key) != 0,
                      "the entry \"" + key + "\" was lost");
    }
    std::multiset<std::string> found;
    for (auto it = fs::recursive_directory_iterator(s.root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            found.insert(readFile(it->path()));
        }
    }
    for (const std::string& file : files) {
        ZQ_FUZZ_CHECK(found.count(file) != 0, "the preset file \"" + file + "\" was lost");
    }
    return 0;
}
