// The entries of cloud preset changes not yet sent, which the cloud asset manager keeps at a
// sign-out in "UnsentCloudPresets/<account>/entries.json" beside their preset files, and reads
// back when the same account signs in again (cloud/manager/CloudLoginSession.cpp).
//
// The first byte of the input says whether each entry's preset file is there (bit 0) and whether
// the account signs out after the sign-in (bit 1: then the names of files put into the cache
// folder before the sign-out follow, separated by "/", up to a 0xFF byte); the rest is the
// entries file. The manager signs in against a loopback peer that takes the login and answers
// nothing else, so that the sync pass that follows the sign-in changes nothing.
//
// Properties: an entries file the reader refuses (no JSON object) stays byte for byte under a free
// name in the account's folder, and its preset files are still in the cache folder with their
// bytes (given back as new presets of their own); of one read,
// nothing is lost: every entry is taken into the cache's bookkeeping
// ("userPresetInfo.json") or stays in the entries file for a later sign-in (but the entry of
// an edit or a new preset not yet sent whose preset file is gone, which the sign-in's pass
// drops, as it holds nothing to send), and every preset
// file is still somewhere in the cache folder with its bytes. After a sign-out the entries file
// holds every entry but those of a tone id whose state says the service has the preset (any
// state but an edit, a new preset or a deletion not yet sent), which the sign-out drops with the
// cache, and the preset files of the others are still there; of the files put into the cache
// folder, exactly those named as set aside as unreadable ("<name>.unreadable", or
// "<name>.unreadable.<digits>") or as preset files (no entry says the service holds them) are
// kept in the account's folder with their bytes, and every other is gone.

#include <unistd.h>

#include <algorithm>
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
#include <utility>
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

// The state an entry gives, as the cache reads it: an integer or a bool within 32 bits, or a text
// that is wholly a decimal number within 32 bits; none for anything else.
bool stateOf(const ZqVariant& entry, int64_t& state) {
    const ZqVariant& value = entry.dictionary() != nullptr ? entry.get("state") : entry;
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarBool:
        case kVarInt32:
            state = value.toInt32();
            return true;
        case kVarUInt32:
            state = value.toUInt32();
            break;
        case kVarInt64:
            state = value.int64Value();
            break;
        case kVarUInt64:
            state = value.uint64Value() > INT32_MAX ? INT64_MAX : value.uint64Value();
            break;
        case kVarString: {
            const std::string text = keyText(value);
            const bool negative = !text.empty() && text[0] == '-';
            if (text.size() == (negative ? 1u : 0u)) {
                return false;
            }
            int64_t number = 0;
            for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
                if (text[i] < '0' || text[i] > '9') {
                    return false;
                }
                number = std::min<int64_t>(number * 10 + (text[i] - '0'), INT64_MAX / 20);
            }
            state = negative ? -number : number;
            break;
        }
        default:
            return false;
    }
    return state >= INT32_MIN && state <= INT32_MAX;
}

// The canonical decimal form of a 64-bit tone id, which alone names a cached preset.
bool canonicalToneID(const std::string& text) {
    if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1) ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return text.size() < 20 || text <= "18446744073709551615";
}

// A name of a file set aside as unreadable: "<name>.unreadable" (also "<name>.<n>.unreadable"),
// or as an earlier version numbered them, "<name>.unreadable.<digits>".
bool setAsideAsUnreadable(const std::string& name) {
    const std::string suffix = ".unreadable";
    const auto endsWithSuffix = [&](const std::string& text) {
        return text.size() >= suffix.size() &&
               text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWithSuffix(name)) {
        return true;
    }
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot + 1 < name.size() &&
           name.find_first_not_of("0123456789", dot + 1) == std::string::npos &&
           endsWithSuffix(name.substr(0, dot));
}

// The bytes of the regular files in a folder (and below it).
std::multiset<std::string> contentsBelow(const fs::path& folder) {
    std::multiset<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) {
            found.insert(readFile(it->path()));
        }
    }
    return found;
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
    const uint8_t flags = reader.byte();
    const bool withFiles = (flags & 1) != 0;
    const bool signOut = (flags & 2) != 0;
    // The files put into the cache folder before the sign-out: each with bytes of its own.
    std::vector<std::pair<std::string, std::string>> asideFiles;
    if (signOut) {
        const std::string names = reader.until(0xFF);
        for (size_t at = 0; at <= names.size();) {
            const size_t end = std::min(names.find('/', at), names.size());
            const std::string name = names.substr(at, end - at);
            if (fileNameKey(name) && name.size() <= 255) {
                asideFiles.emplace_back(name, "put aside " + std::to_string(asideFiles.size()));
            }
            at = end + 1;
        }
    }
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
        guard.unlock();
        if (signOut && passEnded) {
            const fs::path cacheFolder = manager.userPresetFolder();
            for (auto it = asideFiles.begin(); it != asideFiles.end();) {
                // A name the cache holds already keeps its file.
                if (fs::exists(fs::symlink_status(cacheFolder / it->first, error))) {
                    it = asideFiles.erase(it);
                } else {
                    writeFile(cacheFolder / it->first, it->second);
                    ++it;
                }
            }
            ZQ_FUZZ_CHECK(manager.performLogout() == CloudResult::kSuccess,
                          "the sign-out was refused");
        }
        // The manager's end stops its sync thread; the session's files stay as they are.
    }
    peer.setAnswerer({});
    s.integrator.clear();
    ZQ_FUZZ_CHECK(passEnded, "the sync pass after the sign-in did not end");

    if (!object) {
        // The sign-in keeps the refused file aside whole, and gives back its preset files as
        // new presets of their own.
        ZQ_FUZZ_CHECK(contentsBelow(folder).count(bytes) != 0,
                      "a refused entries file was written over");
        const std::multiset<std::string> everywhere = contentsBelow(s.root);
        for (const std::string& file : files) {
            ZQ_FUZZ_CHECK(everywhere.count(file) != 0,
                          "the preset file \"" + file + "\" of a refused entries file was lost");
        }
        if (!signOut) {
            return 0;
        }
    }
    const std::set<std::string> left = keysOf(entries);
    const std::set<std::string> taken = keysOf(s.root / "userPresetInfo.json");
    // The entries a sign-out drops: of a tone id, with a state of a preset the service has.
    std::set<std::string> dropped;
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant parsed;
    ZqVariant::fromJSON(text, parsed);
    // The sign-in's pass drops the entry of an edit or a new preset not yet sent whose preset
    // file is gone: it holds nothing to send, as standard error says.
    if (!withFiles) {
        for (const std::string& key : kept) {
            int64_t entryState = 0;
            if (stateOf(parsed.get(key.c_str()), entryState) &&
                (entryState == 2 || entryState == 3)) {
                dropped.insert(key);
            }
        }
    }
    if (signOut) {
        for (const std::string& key : kept) {
            int64_t entryState = 0;
            if (canonicalToneID(key) && stateOf(parsed.get(key.c_str()), entryState) &&
                (entryState < 2 || entryState > 4)) {
                dropped.insert(key);
            }
        }
    }
    for (const std::string& key : kept) {
        ZQ_FUZZ_CHECK(left.count(key) != 0 || taken.count(key) != 0 || dropped.count(key) != 0,
                      "the entry \"" + key + "\" was lost");
    }
    const std::multiset<std::string> found = contentsBelow(s.root);
    size_t index = 0;
    for (const std::string& key : kept) {
        if (!withFiles || !fileNameKey(key)) {
            continue;
        }
        const std::string& file = files[index++];
        ZQ_FUZZ_CHECK(dropped.count(key) != 0 || found.count(file) != 0,
                      "the preset file \"" + file + "\" was lost");
    }
    const std::multiset<std::string> keptAside = contentsBelow(folder);
    for (const auto& [name, content] : asideFiles) {
        if (setAsideAsUnreadable(name)) {
            ZQ_FUZZ_CHECK(keptAside.count(content) != 0,
                          "the file \"" + name + "\" set aside as unreadable was not kept");
        } else if (name.size() > 7 && name.compare(name.size() - 7, 7, ".qorzqp") == 0) {
            // Named as a preset file and recorded by no entry: the service may not hold it.
            ZQ_FUZZ_CHECK(keptAside.count(content) != 0,
                          "the preset file \"" + name + "\" no entry records was not kept");
        } else {
            ZQ_FUZZ_CHECK(found.count(content) == 0,
                          "the file \"" + name + "\" outlived the sign-out");
        }
    }
    return 0;
}
