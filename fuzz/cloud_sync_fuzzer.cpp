// The cloud manager's user-preset sync pass (cloud/manager, UserCloudPresetSync.cpp) against a
// loopback peer that answers each request by its path with a part of the input: the user's tone
// list ("gallerix/tones"), the downloads of listed tones ("gallerix/tone", by id) and the
// deletions of tones the list no longer shows ("gallerix/delete"). The manager is logged in
// (the peer answers the login and the user record), its sync thread runs the real pass, and
// the target waits for the pass's end notification.
//
// Input: one byte whose bits 0-3 choose the starting cache (presets "1" to "4", each in sync at
// revision 2, posted "cached"), then parts separated by 0xFF bytes: the list's pages (separated
// by 0xFE bytes: page N of the list is answered by the N-th, every page past them by an empty
// list), the deletion answer, then the download answers; tone id N is answered by download
// part N modulo their count (an empty body without one). Other paths get an empty body.
//
// Properties, against a model of the pass over the web client's envelope reader (which the
// cloud_answer target checks against a model of its own):
// - the list is asked for page by page (page 1 first) until a page comes back empty (the list
//   is whole), an answer holds no list or a page brings no tone not listed before (it is not);
//   a page shorter than the 200 records asked for does not end it; a tone id listed twice keeps
//   the listing with the highest revision (the leading integer of its text), the first of equal
//   ones, so that a newer revision is never missed;
// - a page that fails leaves the cache as it was; one refused as an expired session ends the
//   session (the cache of presets in sync goes with it, by design);
// - with an empty cache, every listed tone whose id text is a canonical decimal id and whose
//   download is a preset file (JSON with a "data" dictionary) is stored with its bytes, its
//   meta name, "posted" and "revisions_id";
// - with a cache, a listed preset is downloaded again only when the list's revision is newer,
//   and replaced only by a download that is a preset file; a listed tone not cached is stored
//   as above; a cached preset the list does not show is dropped locally only when the list is
//   whole (the service holds its bytes: it comes back with the next list that shows it);
// - a refused or malformed download loses no preset already cached: its bytes, revision and
//   posted date stay;
// - the record list, each cached file's bytes, the stored revisions and posted dates are the
//   model's, and a list deletes nothing on the service.

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzCloudText.h"
#include "FuzzSupport.h"
#include "RecordingIntegrator.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqTime.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kListPath = "/api/rest/v1/gallerix/tones";
constexpr const char* kTonePath = "/api/rest/v1/gallerix/tone";
constexpr const char* kDeletePath = "/api/rest/v1/gallerix/delete";
constexpr int32_t kCachedRevision = 2;

struct Cached {
    std::string bytes, name, posted;
    int32_t revision = 0;
    bool operator==(const Cached& other) const {
        return bytes == other.bytes && name == other.name && posted == other.posted &&
               revision == other.revision;
    }
};

// The answers of one input and the requests they met, shared with the peer's thread.
struct Answers {
    std::mutex lock;
    bool active = false;
    std::vector<std::string> pages;
    std::string deletion;
    std::vector<std::string> tones;
    std::vector<std::string> deleted;  // the "id" of each deletion asked for
};

struct State {
    std::string root;
    zqtest::RecordingIntegrator integrator;
    std::unique_ptr<CloudAssetManager> manager;
    std::mutex passLock;
    std::condition_variable passCondition;
    uint64_t passesEnded = 0;
    Answers answers;
    // The cache the last input left, as its checks found it; empty when not known.
    std::map<std::string, Cached> left;
    bool leftKnown = false;
};

State& state() {
    static State* const shared = [] {
        auto* made = new State;
        const char* temporary = std::getenv("TMPDIR");
        made->root = std::string(temporary != nullptr ? temporary : "/tmp") + "/cloud-sync-fuzz-" +
                     std::to_string(::getpid());
        fs::create_directories(made->root);
        made->integrator.onPush = [made](const zqtest::RecordingIntegrator::Push& push) {
            if (push.param == "userCloudPresetSyncEnded") {
                std::lock_guard<std::mutex> guard(made->passLock);
                ++made->passesEnded;
                made->passCondition.notify_all();
            }
        };
        return made;
    }();
    return *shared;
}

std::string ok(const std::string& data) {
    return "{\"result\": {\"status\": \"OK\", \"data\": " + data + "}}";
}

std::string emptyPage() { return ok("{\"tones\": []}"); }

// A parameter of a request target, empty when there is none.
std::string parameterOf(const std::string& target, const std::string& name) {
    const size_t query = target.find('?');
    if (query == std::string::npos) {
        return std::string();
    }
    size_t at = query + 1;
    while (at < target.size()) {
        const size_t end = std::min(target.find('&', at), target.size());
        if (target.compare(at, name.size() + 1, name + "=") == 0) {
            return target.substr(at + name.size() + 1, end - at - name.size() - 1);
        }
        at = end + 1;
    }
    return std::string();
}

// The peer's answers: the login and the user record always; the sync's paths from the input
// while one runs, else an empty body (which fails, so a pass outside an input changes nothing).
std::string answer(Answers& answers, const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    if (path == "/api/rest/v1/login") {
        return ok("{\"token\": \"f00dfeed\", \"username\": \"fuzz\"}");
    }
    if (path == "/api/rest/v1/user") {
        return ok("{\"user\": \"fuzz\", \"username\": \"fuzz\"}");
    }
    std::lock_guard<std::mutex> guard(answers.lock);
    if (!answers.active) {
        return std::string();
    }
    if (path == kListPath) {
        const uint64_t page = std::strtoull(parameterOf(target, "page").c_str(), nullptr, 10);
        return page >= 1 && page <= answers.pages.size() ? answers.pages[page - 1] : emptyPage();
    }
    if (path == kDeletePath) {
        answers.deleted.push_back(parameterOf(target, "id"));
        return answers.deletion;
    }
    if (path == kTonePath && !answers.tones.empty()) {
        const std::string id = parameterOf(target, "id");
        const uint64_t number = std::strtoull(id.c_str(), nullptr, 10);
        return answers.tones[number % answers.tones.size()];
    }
    return std::string();
}

bool waitForPasses(State& s, uint64_t count) {
    std::unique_lock<std::mutex> guard(s.passLock);
    return s.passCondition.wait_for(guard, std::chrono::seconds(60),
                                    [&] { return s.passesEnded >= count; });
}

uint64_t passesEnded(State& s) {
    std::lock_guard<std::mutex> guard(s.passLock);
    return s.passesEnded;
}

// A logged-in manager whose sync thread has ended its first pass; null when the login failed.
CloudAssetManager* loggedIn(State& s) {
    if (s.manager != nullptr && s.manager->loginStatus() == kCloudLoggedIn) {
        return s.manager.get();
    }
    if (s.manager == nullptr) {
        s.manager = std::make_unique<CloudAssetManager>(
            &s.integrator, &s.integrator, s.root, "QorFuzz", "1.0.0",
            "0123456789abcdef0123456789abcdef", 0, false, true, ".qorzqp", 0x240002u);
    }
    const uint64_t before = passesEnded(s);
    ZQ_FUZZ_CHECK(s.manager->performLogin("fuzz", "secret") == CloudResult::kSuccess,
                  "the login was refused");
    ZQ_FUZZ_CHECK(waitForPasses(s, before + 1), "the first sync pass did not end");
    return s.manager->loginStatus() == kCloudLoggedIn ? s.manager.get() : nullptr;
}

// The leading decimal number of a revision text (a '+', then an optional '-' and digits);
// 0 when there is none or it does not fit 32 bits.
int32_t leadingRevision(const std::string& text) {
    size_t at = !text.empty() && text[0] == '+' ? 1 : 0;
    const bool negative = at < text.size() && text[at] == '-';
    at += negative ? 1 : 0;
    int64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        value = value * 10 + (text[at] - '0');
        if (value > int64_t{INT32_MAX} + 1) {
            return 0;
        }
    }
    if (digits == 0) {
        return 0;
    }
    value = negative ? -value : value;
    return value > INT32_MAX ? 0 : static_cast<int32_t>(value);
}

bool canonicalId(const std::string& text) {
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos ||
        (text[0] == '0' && text.size() > 1)) {
        return false;
    }
    return text.size() < 20 || text <= "18446744073709551615";
}

// What the pass stores from a download of the tone: the body when it is a preset file.
bool presetFile(const std::string& body, std::string& name) {
    ZqVariant file;
    ZqBuffer bytes;
    bytes.append(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    if (body.empty() || !ZqVariant::fromJSON(bytes, file) ||
        file.get("data").dictionary() == nullptr) {
        return false;
    }
    name = zqfuzz::cloudText(file.get("data").get("meta").get("name"));
    return true;
}

std::string cachedBody(int index) {
    return "{\"data\": {\"meta\": {\"name\": \"Cached " + std::to_string(index) +
           "\", \"tnid\": " + std::to_string(index) + "}, \"blocks\": [1, 2, 3]}}";
}

std::vector<std::string> split(const uint8_t* data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF) {
            parts.emplace_back();
        } else {
            parts.back().push_back(static_cast<char>(data[i]));
        }
    }
    return parts;
}

// The list as the pass asks for it, page by page, read by the web client's envelope reader.
struct Listing {
    bool failed = false;   // a page got no list answer: the pass ends
    bool expired = false;  // ... refused as an expired session
    bool whole = false;    // the asking ended at an empty page
    std::vector<ZqVariant> tones;
};

Listing listingOf(const std::vector<std::string>& pages) {
    UxWeb::Ref web = UxWeb::getInstance();
    Listing out;
    std::map<std::string, size_t> at;
    for (size_t page = 0;; ++page) {
        const std::string body = page < pages.size() ? pages[page] : emptyPage();
        ZqVariant answer;
        ZqBuffer bytes;
        bytes.append(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        if (body.empty() || !web->parseAnswer("fuzz", bytes, answer)) {
            out.failed = true;
            out.expired = !body.empty() && web->lastErrorCode() == UxWebError::kSessionInvalid;
            return out;
        }
        const ZqVariant& tones = answer.get("tones");
        if (tones.array() == nullptr) {
            return out;
        }
        if (tones.count() == 0) {
            out.whole = true;
            return out;
        }
        bool fresh = false;
        for (uint32_t i = 0; i < tones.count(); ++i) {
            const ZqVariant& tone = (*tones.array())[i];
            const std::string id = zqfuzz::cloudText(tone.get("id"));
            const auto known = at.find(id);
            if (known == at.end()) {
                at[id] = out.tones.size();
                out.tones.push_back(tone);
                fresh = true;
            } else if (leadingRevision(zqfuzz::cloudText(tone.get("revisions_id"))) >
                       leadingRevision(
                           zqfuzz::cloudText(out.tones[known->second].get("revisions_id")))) {
                out.tones[known->second] = tone;
            }
        }
        if (!fresh) {
            return out;
        }
    }
}

std::vector<std::string> pagesOf(const std::string& part) {
    std::vector<std::string> pages(1);
    for (const char c : part) {
        if (static_cast<uint8_t>(c) == 0xFE) {
            pages.emplace_back();
        } else {
            pages.back().push_back(c);
        }
    }
    return pages;
}

void runInput(State& s, CloudAssetManager& cloud, const uint8_t* data, size_t size) {
    // The starting cache, made by the manager's own store. Presets the last input left as this
    // one wants them stay; every other cached preset is removed.
    std::map<std::string, Cached> model;
    for (int index = 1; index <= 4; ++index) {
        if ((data[0] >> (index - 1) & 1) != 0) {
            const std::string id = std::to_string(index);
            model[id] = Cached{cachedBody(index), "Cached " + id, "cached", kCachedRevision};
        }
    }
    const std::vector<std::string> previous = cloud.getUserCloudPresetData();
    std::set<std::string> kept;
    for (size_t i = 1; i < previous.size(); i += 2) {
        const std::string& id = previous[i];
        const auto wanted = model.find(id);
        const auto found = s.left.find(id);
        if (s.leftKnown && wanted != model.end() && found != s.left.end() &&
            found->second == wanted->second) {
            kept.insert(id);
        } else {
            cloud.removeUserCloudPresetLocally(id, kUserPresetInSync);
        }
    }
    s.leftKnown = false;
    for (const auto& [id, entry] : model) {
        if (kept.count(id) != 0) {
            continue;
        }
        ZqBuffer bytes;
        bytes.append(reinterpret_cast<const uint8_t*>(entry.bytes.data()), entry.bytes.size());
        const bool stored = !cloud
                                 .storeCloudPresetFile(bytes, id, entry.posted, entry.revision,
                                                       true, kUserPresetInSync)
                                 .empty();
        ZQ_FUZZ_CHECK(stored, "the starting preset " + id + " was not stored");
    }
    const std::map<std::string, Cached> before = model;

    std::vector<std::string> parts = split(data + 1, size - 1);
    {
        std::lock_guard<std::mutex> guard(s.answers.lock);
        s.answers.pages = pagesOf(parts[0]);
        s.answers.deletion = parts.size() > 1 ? parts[1] : std::string();
        s.answers.tones.assign(parts.size() > 2 ? parts.begin() + 2 : parts.end(), parts.end());
        s.answers.deleted.clear();
        s.answers.active = true;
    }
    auto toneBody = [&](const std::string& id) {
        const std::vector<std::string>& tones = s.answers.tones;
        return tones.empty() ? std::string()
                             : tones[std::strtoull(id.c_str(), nullptr, 10) % tones.size()];
    };

    const uint64_t passes = passesEnded(s);
    s.integrator.clear();
    cloud.performUserCloudSync();
    ZQ_FUZZ_CHECK(waitForPasses(s, passes + 1), "the sync pass did not end");
    {
        std::lock_guard<std::mutex> guard(s.answers.lock);
        s.answers.active = false;
    }

    const Listing listing = listingOf(pagesOf(parts[0]));
    std::set<std::string> dropped;
    if (listing.expired) {
        ZQ_FUZZ_CHECK(
            cloud.loginStatus() == kCloudNotLoggedIn && cloud.getUserCloudPresetData().empty(),
            "a list refused as an expired session did not end the session");
        return;
    }
    ZQ_FUZZ_CHECK(cloud.loginStatus() == kCloudLoggedIn, "the session ended");
    if (!listing.failed) {
        const bool whole = listing.whole;
        std::map<std::string, std::pair<std::string, std::string>> listed;  // revision, posted
        for (const ZqVariant& tone : listing.tones) {
            const std::string id = zqfuzz::cloudText(tone.get("id"));
            const std::string posted = zqfuzz::cloudText(tone.get("posted"));
            if (before.empty()) {
                // An empty cache takes the list in its order.
                std::string name;
                if (canonicalId(id) && presetFile(toneBody(id), name)) {
                    model[id] =
                        Cached{toneBody(id), name, posted, tone.get("revisions_id").toInt32()};
                }
                continue;
            }
            listed[id] = {zqfuzz::cloudText(tone.get("revisions_id")), posted};
        }
        if (!before.empty()) {
            for (const auto& [id, entry] : before) {
                const auto found = listed.find(id);
                if (found == listed.end()) {
                    if (whole) {
                        model.erase(id);
                        dropped.insert(id);
                    }
                    continue;
                }
                const int32_t revision = leadingRevision(found->second.first);
                std::string name;
                if (revision > entry.revision && presetFile(toneBody(id), name)) {
                    model[id] = Cached{toneBody(id), name, found->second.second, revision};
                }
            }
            for (const auto& [id, shown] : listed) {
                std::string name;
                if (before.count(id) == 0 && canonicalId(id) && presetFile(toneBody(id), name)) {
                    model[id] =
                        Cached{toneBody(id), name, shown.second, leadingRevision(shown.first)};
                }
            }
        }
    }

    // A preset already cached is never lost to an answer, only to a whole list without it.
    for (const auto& [id, entry] : before) {
        ZQ_FUZZ_CHECK(dropped.count(id) != 0 || !cloud.loadUserCloudPreset(id).empty(),
                      "the cached preset " + id + " was lost");
    }
    std::vector<std::string> expected;
    for (const auto& [id, entry] : model) {
        expected.insert(expected.end(), {entry.name, id});
    }
    const std::vector<std::string> got = cloud.getUserCloudPresetData();
    auto joined = [](const std::vector<std::string>& texts) {
        std::string text;
        for (const std::string& piece : texts) {
            text += (text.empty() ? "\"" : ", \"") + piece + "\"";
        }
        return text;
    };
    ZQ_FUZZ_CHECK(got == expected,
                  "the cache holds (name, id) " + joined(got) + ", the model " + joined(expected));
    for (const auto& [id, entry] : model) {
        ZqBuffer bytes;
        ZQ_FUZZ_CHECK(cloud.readUserCloudPresetFile(id, bytes) &&
                          std::string(reinterpret_cast<const char*>(bytes.data()),
                                      bytes.length()) == entry.bytes,
                      "the cached file of " + id + " is not the model's");
        ZQ_FUZZ_CHECK(cloud.getStoredRevision(id) == entry.revision,
                      "the stored revision of " + id + " is " +
                          std::to_string(cloud.getStoredRevision(id)) + ", the model's " +
                          std::to_string(entry.revision));
        ZQ_FUZZ_CHECK(cloud.getUserCloudPresetField(id) == entry.posted,
                      "the posted date of " + id + " is \"" + cloud.getUserCloudPresetField(id) +
                          "\", the model's \"" + entry.posted + "\"");
        ZQ_FUZZ_CHECK(cloud.getStoredPostedDate(id) == entry.posted,
                      "the stored posted date of " + id + " is \"" + cloud.getStoredPostedDate(id) +
                          "\", the model's \"" + entry.posted + "\"");
    }
    std::set<std::string> asked;
    {
        std::lock_guard<std::mutex> guard(s.answers.lock);
        asked.insert(s.answers.deleted.begin(), s.answers.deleted.end());
        ZQ_FUZZ_CHECK(asked.size() == s.answers.deleted.size(), "a tone was deleted twice");
    }
    ZQ_FUZZ_CHECK(asked.empty(), "a list had the service delete " + std::to_string(asked.size()) +
                                     " tones");
    s.left = model;
#ifndef ZQ_FUZZ_SHARED_PROCESS
    // (The replay makes a manager for each input and goes on after a failed check.)
    s.leftKnown = true;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    State& s = state();
    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    peer.setAnswerer([&s](const std::string& target) { return answer(s.answers, target); });
    // The sync thread waits a minute between passes on the process's time scale: a long scale
    // keeps passes other than the input's out of the run (no other wait of the pass is timed).
    const double scale = ZqTimeScale();
    ZqSetTimeScale(1000.0);
    if (CloudAssetManager* cloud = loggedIn(s)) {
        runInput(s, *cloud, data, size);
    }
#ifdef ZQ_FUZZ_SHARED_PROCESS
    // The replay runs the other targets in this process: no sync thread outlives the input.
    s.manager.reset();
    s.integrator.clear();
    ZqSetTimeScale(scale);
    peer.setAnswerer(nullptr);
#else
    (void)scale;
#endif
    return 0;
}
