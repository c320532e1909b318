/*
 * Plays an online tone and firmware service in memory, answering the requests that a
 * CloudSimServer receives. The handler installed by the constructor passes a request to answer,
 * which splits image downloads from API paths; answerNow then checks the credential and carries
 * out the request. The setters queue faults, delays and replaced answers that later requests use
 * up, and the getters return copies of what was stored or logged. All of this lives in State
 * behind one mutex, which public functions take for themselves and which a request takes and
 * releases several times on its way. The server must outlive this object, because the destructor
 * calls it.
 */
#include "CloudService.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace cloudsim {
namespace {

constexpr const char* kApiPrefix = "/api/rest/v1/";

using Pairs = std::map<std::string, std::string>;

// Gives -1 for a character that is no hex digit, which lets percentDecoded test both digits before
// it uses them.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits behind it is kept as it stands. With them, "%41" gives 4 *
        // 16 + 1 = 65, the letter A.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else if (text[i] == '+') {
            // In form encoding a plus stands for a space, so a real plus has to arrive as %2B.
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The pairs of a query or a form body, read from the raw bytes.
Pairs pairsOf(const std::string& text) {
    // A name that occurs twice keeps its last value. Splitting comes before decoding, so an
    // encoded '&' or '=' stays part of its value.
    Pairs pairs;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            // The first '=' divides the pair, so "a=b=c" gives a the value "b=c". A name without
            // '=' is stored with an empty value, and answerNow's has() still finds it.
            const size_t equals = pair.find('=');
            pairs[percentDecoded(pair.substr(0, equals))] =
                equals == std::string::npos ? std::string()
                                            : percentDecoded(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return pairs;
}

// Matches the header name without regard to case and returns the first hit, or an empty string
// when the header is absent.
std::string headerOf(const RecordedRequest& request, const std::string& name) {
    for (const auto& field : request.headers) {
        // The sizes are compared first because std::equal is given no end for the name and would
        // read past it.
        if (field.first.size() == name.size() &&
            std::equal(field.first.begin(), field.first.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return field.second;
        }
    }
    return {};
}

// Builds a JSON string literal, quotes included. Bytes from 0x80 up pass through unchanged, so
// UTF-8 text survives.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte would be negative, fall below 0x20 and be escaped by
        // mistake; the unsigned copy prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// The data is pasted in without quoting, so it has to be a complete JSON value already.
std::string okAnswer(const std::string& dataJSON) {
    return R"({"result":{"status":"OK","data":)" + dataJSON + "}}";
}

// With codeAsText the code is written as "76" instead of 76, for clients that must cope with both
// forms.
std::string failAnswer(int code, const std::string& text, bool codeAsText = false) {
    const std::string codeJSON =
        codeAsText ? quoted(std::to_string(code)) : std::to_string(code);
    return R"({"result":{"status":"FAIL","code":)" + codeJSON + R"(,"string":)" + quoted(text) +
           "}}";
}

// The HTTP status is 200 for refusals as well; a client learns of a failure from the status inside
// the body.
Route jsonRoute(const std::string& body) {
    return Route{200, {{"Content-Type", "application/json"}}, body, Fault::kNone, {}, ""};
}

// Accepts plain digits alone, where strtoull by itself would also take leading blanks and a sign.
// Text that is empty, longer than 20 characters or holds anything else leaves value untouched,
// which is how callers keep their defaults.
bool decimalU64(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // The largest 64-bit number has 20 digits, but so do larger ones. Overflow is told by errno
    // alone, and strtoull does not reset it on success, so it is cleared first.
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        // tolower is undefined for negative values other than EOF, hence the cast for bytes above
        // 0x7F.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// Everything the service remembers. The helper methods that read or change these fields take no
// lock, so their callers must hold it.
struct CloudService::State {
    // One queued answer for a path. With ownAnswer set the request is handled normally; otherwise
    // the route is sent if there is one, and failing that a refusal is built from the code and
    // text.
    struct Injected {
        int code = 0;
        std::string text;
        bool codeAsText = false;
        std::optional<Route> route;
        bool ownAnswer = false;  // the service answers this request itself
    };

    // Not recursive: code that holds it must not call a public function that locks, such as
    // issueToken; newToken is there for that case.
    mutable std::mutex lock;
    std::string apiKey;
    std::map<std::string, User> users;
    std::map<std::string, std::string> tokens;  // token -> user
    std::set<std::string> expired;
    std::map<uint64_t, Tone> tones;
    uint64_t nextToneId = 1;
    int ownershipCode = kDefaultOwnershipRefusal;
    uint64_t searchedSongId = 0;
    bool numericCookie = false;
    // Keyed by the path without the API prefix and without a trailing slash. Each request to the
    // path takes one entry from the front.
    std::map<std::string, std::deque<Injected>> injected;
    std::map<std::string, std::deque<std::chrono::milliseconds>> delayed;
    bool myTonesPaging = true;
    std::deque<std::set<uint64_t>> omittedFromLists;  // one set for each answer to come
    // 0 means no cap.
    uint32_t myTonesCap = 0;
    int fakeDeletions = 0;
    std::map<std::string, std::deque<Route>> lostAfterActing;
    std::vector<Refusal> refusals;
    uint64_t tokenCounter = 0;
    int postedCounter = 0;
    std::vector<Release> releases;
    ReleaseListShape listShape = ReleaseListShape::kNormal;
    ImageFault imageFault = ImageFault::kNone;
    std::map<std::string, std::pair<std::string, AssetShape>> assets;
    std::vector<ImageRequest> imageRequests;
    std::vector<TorvinRequest> torvinRequests;
    std::vector<Report> reports;
    // Paths waiting for a hold; the first answer to match one of them clears the whole set.
    std::set<std::string> holdPaths;
    std::chrono::milliseconds holdBound{0};
    size_t held = 0;
    bool unreachable = false;

    // Writes one release as the list shows it. A wrong size or digest is put in here while
    // answerImage still sends the true image, so the two disagree.
    std::string releaseRecord(const Release& release) const {
        std::string size = std::to_string(release.image.size());
        std::string digest = md5Of(release.image);
        if (imageFault == ImageFault::kWrongSize) {
            // Off by one byte: an image of 100 bytes is announced as 101.
            size = std::to_string(release.image.size() + 1);
        }
        if (imageFault == ImageFault::kWrongDigest) {
            digest = md5Of(release.image + "x");
        }
        std::string record = "{\"id\":" + std::to_string(release.id) +
                             ",\"version\":" + quoted(release.version) +
                             ",\"build_string\":" + quoted(release.buildString) +
                             ",\"description\":" + quoted(release.description) +
                             ",\"md5Checksum\":" + quoted(digest) +
                             ",\"pre_update_url\":" + quoted(release.preUpdateUrl) +
                             ",\"post_update_url\":" + quoted(release.postUpdateUrl) +
                             ",\"fail_update_url\":" + quoted(release.failUpdateUrl) +
                             ",\"filesize\":" + size +
                             ",\"release_date_unix\":" + std::to_string(release.releaseDateUnix) +
                             ",\"release_date\":" + quoted(release.releaseDate) +
                             ",\"short_note\":" + quoted(release.shortNote) +
                             ",\"shortnote\":" + quoted(release.shortNote);
        // Adds a field to the record; the list around it keeps its normal form.
        if (listShape == ReleaseListShape::kOwnProduct) {
            record += ",\"product\":999";
        }
        return record + "}";
    }

    // Makes a token that is unique and the same on each run, because it depends on a counter
    // alone. Serial 1 gives 0x5eed0000 + 7919 = 0x5eed1eef, so the text is
    // "tk000000005eed1eef0001". The caller must hold the lock.
    std::string newToken(const std::string& user) {
        const uint64_t serial = ++tokenCounter;
        char text[64];
        std::snprintf(text, sizeof text, "tk%016llx%04llx",
                      static_cast<unsigned long long>(0x5eed0000u + serial * 7919u),
                      static_cast<unsigned long long>(serial));
        tokens[text] = user;
        return text;
    }

    // Each call is one second later than the last, so tones get distinct times in the order of
    // posting. Call number 3725 gives 01:02:05; after 86400 calls the clock starts again.
    std::string nextPosted() {
        char text[32];
        const int n = postedCounter++;
        std::snprintf(text, sizeof text, "2026-12-01 %02d:%02d:%02d", (n / 3600) % 24,
                      (n / 60) % 60, n % 60);
        return text;
    }

    // The average, rounded to the nearest whole number by adding half the count before dividing.
    // Ratings of 4 and 5 give (9 + 1) / 2 = 5. A tone without ratings gives 0, which also keeps
    // the division away from zero.
    int communityRating(const Tone& tone) const {
        if (tone.ratings.empty()) {
            return 0;
        }
        int sum = 0;
        for (const auto& rating : tone.ratings) {
            sum += rating.second;
        }
        return (sum + static_cast<int>(tone.ratings.size()) / 2) /
               static_cast<int>(tone.ratings.size());
    }

    // The field users_rating is the caller's own vote, or 0 without one. Requests made with an API
    // key have an empty caller and so get 0, since voting needs a session.
    std::string record(const Tone& tone, const std::string& caller) const {
        const auto own = tone.ratings.find(caller);
        return "{\"id\":" + std::to_string(tone.id) + ",\"name\":" + quoted(tone.name) +
               ",\"revisions_id\":" + std::to_string(tone.revision) +
               ",\"posted\":" + quoted(tone.posted) + ",\"author\":" + quoted(tone.owner) +
               ",\"rating\":" + std::to_string(communityRating(tone)) + ",\"users_rating\":" +
               std::to_string(own != tone.ratings.end() ? own->second : 0) + "}";
    }
};

CloudService::CloudService(CloudSimServer& server, std::string apiKey)
    : server_(server), state_(new State) {
    state_->apiKey = std::move(apiKey);
    // The handler captures this, so the object must stay where it is while the handler is
    // installed.
    server_.setService([this](const RecordedRequest& request, Route& route) {
        const std::string path = request.target.substr(0, request.target.find('?'));
        // Unlike in answer, a trailing slash is kept here, so holdNextAnswer needs the path
        // exactly as it is requested.
        const std::string rel =
            path.rfind(kApiPrefix, 0) == 0 ? path.substr(std::string(kApiPrefix).size()) : "";
        {
            // This lock ends with its block because answer takes the same mutex; holding it across
            // the call would deadlock.
            std::lock_guard<std::mutex> guard(state_->lock);
            if (state_->unreachable) {
                // Twice the body's length announced, the body sent, the connection closed.
                route = Route{200, {}, "x", Fault::kCutShort, {}, ""};
                return true;
            }
        }
        // False means that the request is not one for this service, and the route is left to the
        // server.
        if (!answer(request, route)) {
            return false;
        }
        std::lock_guard<std::mutex> guard(state_->lock);
        // The hold is applied after the request has been carried out, so its effects are already
        // visible while the answer waits. An answer that has a fault or delay of its own is passed
        // over and leaves the hold armed.
        if (route.fault == Fault::kNone && state_->holdPaths.count(rel) != 0) {
            state_->holdPaths.clear();
            ++state_->held;
            route.fault = Fault::kDelay;
            route.delay = state_->holdBound;
        }
        return true;
    });
}

// Uninstalls the handler, which would otherwise go on using this object and its state after they
// are gone.
CloudService::~CloudService() { server_.setService(nullptr); }

// Arms one hold, for whichever of the paths is answered first. A second call replaces the set and
// the bound; they do not add up.
void CloudService::holdNextAnswer(const std::set<std::string>& paths,
                                  std::chrono::milliseconds bound) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->holdPaths = paths;
    state_->holdBound = bound;
}

// Withdraws a hold that has not caught an answer yet. A delay already written into a route is not
// changed.
void CloudService::cancelHold() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->holdPaths.clear();
}

// A running total that is not reset, so compare it with an earlier reading when there is more than
// one hold.
size_t CloudService::heldAnswers() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->held;
}

// While this is set a request gets no further than the handler: nothing is carried out and no
// queued answer is used up.
void CloudService::setUnreachable(bool unreachable) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->unreachable = unreachable;
}

void CloudService::addUser(const User& user) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // A user of the same name is replaced. Tokens refer to the name, so those already issued go on
    // working for the new entry.
    state_->users[user.name] = user;
}

// The name is not looked up, so add the user first if the session is to read its user record.
std::string CloudService::issueToken(const std::string& user) {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->newToken(user);
}

void CloudService::expireToken(const std::string& token) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->expired.insert(token);
    // Removing the token is what ends the session: the next request that carries it is refused
    // with kSessionExpired.
    state_->tokens.erase(token);
}

// Stores a tone without a request, under the name given here; uploads take theirs from the preset
// itself. A tone stored without a midiId is listed for whatever midi_id is asked for.
uint64_t CloudService::addTone(const std::string& owner, const std::string& name,
                               const std::string& bytes, std::optional<uint32_t> midiId,
                               bool isPublic) {
    std::lock_guard<std::mutex> guard(state_->lock);
    Tone tone;
    tone.id = state_->nextToneId++;
    tone.owner = owner;
    tone.name = name;
    tone.posted = state_->nextPosted();
    tone.bytes = bytes;
    tone.isPublic = isPublic;
    tone.midiId = midiId;
    state_->tones[tone.id] = tone;
    return tone.id;
}

// An ID that is not stored is passed over silently.
void CloudService::setToneRevision(uint64_t id, int revision) {
    std::lock_guard<std::mutex> guard(state_->lock);
    const auto found = state_->tones.find(id);
    if (found != state_->tones.end()) {
        found->second.revision = revision;
    }
}

void CloudService::setNextToneId(uint64_t id) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Later tones count up from here. An ID that is already stored would be overwritten by the new
    // tone.
    state_->nextToneId = id;
}

void CloudService::setOwnershipRefusalCode(int code) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->ownershipCode = code;
}

void CloudService::setSearchedSongId(uint64_t id) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->searchedSongId = id;
}

// Repeated calls add to the queue, and each delay serves one answer to the path. The path is given
// without the API prefix and without a trailing slash.
void CloudService::delayAnswers(const std::string& path, std::chrono::milliseconds delay,
                                int count) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (int i = 0; i < count; ++i) {
        state_->delayed[path].push_back(delay);
    }
}

// With paging off, a list of the caller's own tones starts at the first one whatever page is asked
// for.
void CloudService::setMyTonesPaging(bool paging) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->myTonesPaging = paging;
}

// Makes stored tones missing from the next lists of a caller's own tones. The tones themselves
// stay, and searches do not use up the queue.
void CloudService::omitFromNextLists(const std::set<uint64_t>& ids, int count) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (int i = 0; i < count; ++i) {
        state_->omittedFromLists.push_back(ids);
    }
}

void CloudService::capMyTonesPages(uint32_t cap) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->myTonesCap = cap;
}

// Adds to the deletions still to be faked; each of them is answered with OK while the tone remains
// stored.
void CloudService::fakeNextDeletions(int count) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->fakeDeletions += count;
}

// The request takes full effect, but the client gets this answer instead of the real one, as when
// a connection breaks after the work is done.
void CloudService::loseAnswersAfterActing(const std::string& path, const Route& answer,
                                          int count) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (int i = 0; i < count; ++i) {
        state_->lostAfterActing[path].push_back(answer);
    }
}

void CloudService::setNumericMagicCookie(bool numeric) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->numericCookie = numeric;
}

// The queued refusals are given before the credential is checked, and the request they answer
// changes nothing.
void CloudService::injectServiceError(const std::string& path, int code,
                                      const std::string& text, int count, bool codeAsText) {
    std::lock_guard<std::mutex> guard(state_->lock);
    for (int i = 0; i < count; ++i) {
        state_->injected[path].push_back(
            State::Injected{code, text, codeAsText, std::nullopt, false});
    }
}

void CloudService::injectAnswer(const std::string& path, const Route& answer, int count,
                                int after) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // Entries that let a request through come first: with after 2 and count 1, two requests are
    // handled normally and the third gets the answer. New entries go behind those already queued
    // for the path, so after counts from the end of that queue.
    for (int i = 0; i < after; ++i) {
        state_->injected[path].push_back(State::Injected{0, {}, false, std::nullopt, true});
    }
    for (int i = 0; i < count; ++i) {
        state_->injected[path].push_back(State::Injected{0, {}, false, answer, false});
    }
}

// Returns a copy, as the other getters do, so the caller can read it without the lock while
// requests go on changing the state.
std::vector<CloudService::User> CloudService::users() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    std::vector<User> all;
    for (const auto& user : state_->users) {
        all.push_back(user.second);
    }
    return all;
}

std::map<std::string, std::string> CloudService::tokens() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->tokens;
}

std::map<uint64_t, CloudService::Tone> CloudService::tones() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->tones;
}

std::vector<CloudService::Refusal> CloudService::refusals() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->refusals;
}

// Releases are listed in the order in which they were added.
void CloudService::addRelease(const Release& release) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->releases.push_back(release);
}

void CloudService::setReleaseListShape(ReleaseListShape shape) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->listShape = shape;
}

void CloudService::setImageFault(ImageFault fault) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->imageFault = fault;
}

void CloudService::setAsset(const std::string& refKey, const std::string& text,
                            AssetShape shape) {
    std::lock_guard<std::mutex> guard(state_->lock);
    // A second call for the same key replaces both the text and the shape.
    state_->assets[refKey] = {text, shape};
}

std::vector<CloudService::ImageRequest> CloudService::imageRequests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->imageRequests;
}

std::vector<CloudService::TorvinRequest> CloudService::torvinRequests() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->torvinRequests;
}

std::vector<CloudService::Report> CloudService::reports() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->reports;
}

// An MD5 digest is 16 bytes and gives 32 lower-case hex characters, two for each byte with the
// high half first: 0x0a becomes "0a".
std::string CloudService::md5Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0F]);
    }
    return text;
}

// Reads data.meta.name from a preset and gives an empty string as soon as a step is missing or has
// the wrong type. The type is tested before each step because RapidJSON asserts when FindMember or
// GetString is used on another type.
std::string CloudService::presetName(const std::string& bytes) {
    rapidjson::Document document;
    document.Parse(bytes.data(), bytes.size());
    if (document.HasParseError() || !document.IsObject()) {
        return {};
    }
    const auto data = document.FindMember("data");
    if (data == document.MemberEnd() || !data->value.IsObject()) {
        return {};
    }
    const auto meta = data->value.FindMember("meta");
    if (meta == data->value.MemberEnd() || !meta->value.IsObject()) {
        return {};
    }
    const auto name = meta->value.FindMember("name");
    if (name == meta->value.MemberEnd() || !name->value.IsString()) {
        return {};
    }
    return std::string(name->value.GetString(), name->value.GetStringLength());
}

// Writes the tone's ID, as a string, to data.meta.tnid and creates the objects on the way if
// needed. Bytes that are no JSON object come back unchanged; otherwise the document is written
// anew, so its original spacing is lost.
std::string CloudService::withToneId(const std::string& bytes, uint64_t id) {
    rapidjson::Document document;
    document.Parse(bytes.data(), bytes.size());
    if (document.HasParseError() || !document.IsObject()) {
        return bytes;
    }
    auto& allocator = document.GetAllocator();
    auto member = [&allocator](rapidjson::Value& object, const char* name) -> rapidjson::Value& {
        auto it = object.FindMember(name);
        if (it == object.MemberEnd()) {
            object.AddMember(rapidjson::Value(name, allocator),
                             rapidjson::Value(rapidjson::kObjectType), allocator);
            // Adding a member may move the object's storage, so the member is looked up again.
            it = object.FindMember(name);
        }
        if (!it->value.IsObject()) {
            // Something other than an object in this place is replaced by an empty object, or the
            // next lookup would fail.
            it->value.SetObject();
        }
        return it->value;
    };
    rapidjson::Value& meta = member(member(document, "data"), "meta");
    const std::string text = std::to_string(id);
    rapidjson::Value value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                           allocator);
    auto tnid = meta.FindMember("tnid");
    if (tnid != meta.MemberEnd()) {
        tnid->value = value;
    } else {
        meta.AddMember("tnid", value, allocator);
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Routes one request and then applies the queued lost answers and delays. It returns false for
// requests the service does not know, and true once route is filled, be it with a refusal.
bool CloudService::answer(const RecordedRequest& request, Route& route) {
    const std::string path = request.target.substr(0, request.target.find('?'));
    // The image path lies outside the API prefix, so queued, lost and delayed answers do not apply
    // to it.
    if (path == "/getrelease") {
        return answerImage(request, route);
    }
    if (path.rfind(kApiPrefix, 0) != 0) {
        return false;
    }
    std::string rel = path.substr(std::string(kApiPrefix).size());
    // "asset/data/" and "asset/data" are one path.
    if (!rel.empty() && rel.back() == '/') {
        rel.pop_back();
    }
    // An answer lost after the service acted: the request is done below as usual, and the
    // answer taken here replaces the real one. Answers put in by injectAnswer come first.
    std::optional<Route> lost;
    {
        // The choice is made before answerNow runs because that call takes entries off the
        // injected queue; afterwards it could not be told whether this request had one. Entries
        // that let a request through count too, so a lost answer waits until they are used up.
        std::lock_guard<std::mutex> guard(state_->lock);
        const auto injected = state_->injected.find(rel);
        auto queue = state_->lostAfterActing.find(rel);
        if ((injected == state_->injected.end() || injected->second.empty()) &&
            queue != state_->lostAfterActing.end() && !queue->second.empty()) {
            lost = queue->second.front();
            queue->second.pop_front();
        }
    }
    // Called without the lock, which answerNow takes for itself.
    if (!answerNow(request, rel, route)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(state_->lock);
    if (lost) {
        route = *lost;
    }
    auto delayed = state_->delayed.find(rel);
    // A queued delay goes to an answer without a fault. If the lost answer brings its own fault,
    // the delay stays queued for a later request.
    if (delayed != state_->delayed.end() && !delayed->second.empty() &&
        route.fault == Fault::kNone) {
        route.fault = Fault::kDelay;
        route.delay = delayed->second.front();
        delayed->second.pop_front();
    }
    return true;
}

// Carries out one API request: it gathers the parameters, gives a queued answer if there is one,
// checks the credential and the common parameters, and then goes through the paths. The lock is
// held from the queue to the end, so a request sees and changes the state as one step.
bool CloudService::answerNow(const RecordedRequest& request, const std::string& rel,
                             Route& route) {
    const size_t mark = request.target.find('?');
    const std::string query = mark == std::string::npos ? "" : request.target.substr(mark + 1);
    // Parameters come from the query, then from the form body, then from the multipart parts; a
    // later source overwrites an earlier one of the same name.
    Pairs parameters = pairsOf(query);
    std::string upload;
    bool hasUpload = false;
    if (request.method == "POST") {
        const std::string type = headerOf(request, "Content-Type");
        // Compared as a prefix, because a charset may follow the type.
        if (type.rfind("application/x-www-form-urlencoded", 0) == 0) {
            for (const auto& pair : pairsOf(request.body)) {
                parameters[pair.first] = pair.second;
            }
        }
        for (const auto& part : request.parts) {
            if (part.name == "upload") {
                upload = part.content;
                hasUpload = true;
            } else {
                parameters[part.name] = part.content;
            }
        }
    }

    std::lock_guard<std::mutex> guard(state_->lock);
    State& state = *state_;
    auto injected = state.injected.find(rel);
    if (injected != state.injected.end() && !injected->second.empty()) {
        // Copied, because pop_front destroys the entry.
        const State::Injected next = injected->second.front();
        injected->second.pop_front();
        // An entry with ownAnswer has been used up by now, and the request goes on to normal
        // handling.
        if (!next.ownAnswer) {
            route = next.route ? *next.route
                               : jsonRoute(failAnswer(next.code, next.text, next.codeAsText));
            return true;
        }
    }
    // Reading parameters with [] adds a missing name with an empty value. A test for presence
    // therefore has to come before the first such read of that name.
    auto has = [&parameters](const char* name) { return parameters.count(name) != 0; };
    // Returns true because a refusal is an answer too; false would mean that the service does not
    // know the path.
    auto fail = [&route](int code, const std::string& text) {
        route = jsonRoute(failAnswer(code, text));
        return true;
    };
    auto ok = [&route](const std::string& data) {
        route = jsonRoute(okAnswer(data));
        return true;
    };

    // The credential: a live session token or the configured API key, never both.
    std::string caller;
    if (has("token") && has("apikey")) {
        return fail(kBadCommonParameters, "Send a token or an API key, not both.");
    }
    if (has("token")) {
        const auto it = state.tokens.find(parameters["token"]);
        if (it == state.tokens.end()) {
            return fail(kSessionExpired, "The session has expired.");
        }
        // A token sets the caller, while an API key leaves it empty. That is how needsSession
        // tells the two apart.
        caller = it->second;
    } else if (!has("apikey")) {
        return fail(kBadCommonParameters, "No token or API key.");
    } else if (parameters["apikey"] != state.apiKey) {
        return fail(kWrongApiKey, "Unknown API key.");
    }

    const bool download = rel == "gallerix/tone" && request.method == "GET";
    // The agreement text is asked for with the API key in its URL and nothing else.
    const bool agreement = rel == "asset/data" && parameters["refkey"] == "standard_eula";
    if (agreement && !has("apikey")) {
        return fail(kWrongApiKey, "The agreement needs the API key.");
    }
    // Every other path has to name the format and the client application, or it is refused before
    // its own checks begin.
    if (!download && !agreement &&
        (parameters["format"] != "json" || parameters["appname"].empty() ||
                      parameters["appver"].empty())) {
        return fail(kBadCommonParameters, "Missing format, appname or appver.");
    }
    // On failure the refusal is already in route, so a path that gets false here just returns
    // true. The same holds for toneFor.
    auto needsSession = [&]() {
        if (caller.empty()) {
            fail(kNotLoggedIn, "Not logged in.");
            return false;
        }
        return true;
    };
    // Finds the tone by the id parameter; an ID that is no number is treated like one that is not
    // stored. The pointer leads into the stored map, so changes made through it last, and it is
    // valid until that tone is erased.
    auto toneFor = [&](Tone*& tone) {
        uint64_t id = 0;
        const auto found = decimalU64(parameters["id"], id) ? state.tones.find(id)
                                                            : state.tones.end();
        if (found == state.tones.end()) {
            fail(kNoSuchTone, "No such tone.");
            return false;
        }
        tone = &found->second;
        return true;
    };
    // The sense is the reverse of the two helpers above: true means refused, with the answer in
    // route. Each refusal is also logged for refusals().
    auto refuseUnlessOwner = [&](const Tone& tone) {
        if (tone.owner == caller) {
            return false;
        }
        state.refusals.push_back(Refusal{rel, caller, tone.id});
        fail(state.ownershipCode, "The tone belongs to another user.");
        return true;
    };

    // Sends the preset itself, without the result envelope around it, and with its ID written in.
    // A missing tone is still answered with the JSON refusal.
    if (download) {
        Tone* tone = nullptr;
        if (!toneFor(tone)) {
            return true;
        }
        route = Route{200, {}, withToneId(tone->bytes, tone->id), Fault::kNone, {}, ""};
        return true;
    }
    if (rel == "login") {
        const auto user = state.users.find(parameters["user"]);
        if (user == state.users.end() || user->second.password != parameters["pass"]) {
            return fail(kBadCredentials, "Invalid user name or password.");
        }
        // A user with a one-time code logs in with two requests. The first, without totp, is told
        // that the code is needed; the second sends it along. For other users a totp is ignored.
        if (!user->second.oneTimeCode.empty()) {
            if (!has("totp")) {
                return fail(kSecondStepNeeded, "A one-time code is needed.");
            }
            if (parameters["totp"] != user->second.oneTimeCode) {
                return fail(kWrongOneTimeCode, "Wrong one-time code.");
            }
        }
        // Each login adds a token, and earlier ones stay valid until expireToken removes them.
        const std::string token = state.newToken(user->first);
        return ok("{\"token\":" + quoted(token) + ",\"username\":" + quoted(user->first) + "}");
    }
    if (rel == "ping") {
        return ok(R"({"ping":"pong"})");
    }
    if (rel == "user") {
        if (!needsSession()) {
            return true;
        }
        // The record names its user under "user", as the login session reads it.
        const User& user = state.users[caller];
        return ok("{\"user\":" + quoted(user.name) + ",\"username\":" + quoted(user.name) +
                  ",\"email\":" + quoted(user.email) +
                  ",\"optin\":" + (user.optin ? "true" : "false") + "}");
    }
    if (rel == "user/create") {
        const std::string name = parameters["user"];
        if (name.empty() || parameters["email"].empty()) {
            return fail(76, "A user name and an e-mail address are needed.");
        }
        if (parameters["password"].empty()) {
            return fail(77, "The password is too short.");
        }
        // Checked after the required fields, so an incomplete request for a taken name is told
        // about the missing field.
        if (state.users.count(name) != 0) {
            return fail(kUserExists, "The user name is taken.");
        }
        // The empty last field means no one-time code, so a new user can log in with the password
        // alone.
        User user{name, parameters["email"], parameters["password"],
                  parameters["optin"] == "yes", ""};
        state.users[name] = user;
        return ok("{\"token\":" + quoted(state.newToken(name)) + "}");
    }
    if (rel == "user/reset_password") {
        const auto user = state.users.find(parameters["user"]);
        const bool reset = user != state.users.end() && user->second.email == parameters["email"];
        // The outcome is in the number: 0 when the user exists with this e-mail address, 1
        // otherwise. The status is OK either way.
        return ok(reset ? R"({"reset":0})" : R"({"reset":1})");
    }
    if (rel == "user/magic_cookie") {
        if (!needsSession()) {
            return true;
        }
        return ok(state.numericCookie ? R"({"magic_cookie":12345})"
                                      : "{\"magic_cookie\":" +
                                            quoted("mc-" + std::to_string(state.tokenCounter)) +
                                            "}");
    }
    if (rel == "gallerix/rate" || rel == "gallerix/unrate") {
        Tone* tone = nullptr;
        if (!needsSession() || !toneFor(tone)) {
            return true;
        }
        if (rel == "gallerix/rate") {
            // A second vote by the same user replaces the first. Text that is no number counts as
            // 0.
            tone->ratings[caller] = std::atoi(parameters["rating"].c_str());
        } else {
            tone->ratings.erase(caller);
        }
        // The answer is the new average, not the vote: a 5 from one user and a 2 from another give
        // (7 + 1) / 2 = 4.
        return ok("{\"rating\":" + std::to_string(state.communityRating(*tone)) + "}");
    }
    if (rel == "gallerix/share" || rel == "gallerix/unshare" || rel == "gallerix/favorite") {
        Tone* tone = nullptr;
        if (!needsSession() || !toneFor(tone)) {
            return true;
        }
        if (rel == "gallerix/share") {
            return ok("{\"url\":" +
                      quoted("https://share.invalid/t/" + std::to_string(tone->id)) + "}");
        }
        if (rel == "gallerix/favorite") {
            uint64_t song = 0;
            // A missing or unreadable songs_id leaves 0, and the favourite is then stored under 0.
            decimalU64(parameters["songs_id"], song);
            if (parameters["remove"] == "1") {
                tone->favouriteSongs.erase(song);
            } else {
                tone->favouriteSongs.insert(song);
            }
        }
        return ok("{}");
    }
    if (rel == "gallerix/tones") {
        uint64_t midi = 0;
        const bool byMidi = decimalU64(parameters["midi_id"], midi);
        const bool mine = parameters["mytones"] == "1";
        if (mine && !needsSession()) {
            return true;
        }
        // These defaults stand when the parameter is absent or no number: 30 records, first page.
        uint64_t records = 30;
        decimalU64(parameters["records"], records);
        uint64_t page = 1;
        decimalU64(parameters["page"], page);
        const std::string search = lowered(parameters["search"]);
        std::set<uint64_t> omitted;
        if (mine) {
            // One set is used up by each list of the caller's own tones, whichever page it asks
            // for.
            if (!state.omittedFromLists.empty()) {
                omitted = state.omittedFromLists.front();
                state.omittedFromLists.pop_front();
            }
            if (state.myTonesCap != 0 && records > state.myTonesCap) {
                records = state.myTonesCap;
            }
        }
        std::vector<const Tone*> matches;
        for (const auto& entry : state.tones) {
            const Tone& tone = entry.second;
            if (omitted.count(tone.id) != 0) {
                continue;
            }
            // A tone without a midiId passes this filter for any device.
            if (byMidi && tone.midiId && *tone.midiId != midi) {
                continue;
            }
            // The caller's own list goes by owner and includes tones that are not public. A search
            // shows public tones whose name or owner contains the text, in any case; without a
            // text it matches them all.
            if (mine ? tone.owner != caller
                     : (!tone.isPublic ||
                        (lowered(tone.name).find(search) == std::string::npos &&
                         lowered(tone.owner).find(search) == std::string::npos))) {
                continue;
            }
            matches.push_back(&tone);
        }
        // Pages count from 1, and page 0 is taken as 1, so page 3 of 30 records starts at index
        // 60. The cap has been applied by now: with a cap of 10, page 2 starts at index 10 even if
        // 30 were asked for.
        const size_t first = mine && !state.myTonesPaging
                                 ? 0
                                 : static_cast<size_t>((page == 0 ? 0 : page - 1) * records);
        std::string list;
        for (size_t i = first; i < matches.size() && i < first + records; ++i) {
            list += (list.empty() ? "" : ",") + state.record(*matches[i], caller);
        }
        std::string data = "{\"tones\":[" + list + "]";
        // The field comes with a search that lists nothing, be it without matches or past the last
        // page; a caller's own list does not get it.
        if (!mine && list.empty()) {
            data += ",\"searched_song_id\":" + std::to_string(state.searchedSongId);
        }
        return ok(data + "}");
    }
    if (rel == "gallerix/tone" && request.method == "POST") {
        if (!needsSession()) {
            return true;
        }
        if (!hasUpload) {
            return fail(kBadCommonParameters, "No upload part.");
        }
        // With an ID the upload replaces a stored tone, which needs its owner. Without one it
        // becomes a new tone of the caller.
        if (has("id")) {
            Tone* tone = nullptr;
            if (!toneFor(tone) || refuseUnlessOwner(*tone)) {
                return true;
            }
            tone->revision += 1;
            tone->bytes = upload;
            const std::string name = presetName(upload);
            // A preset without a readable name leaves the tone under its old one.
            if (!name.empty()) {
                tone->name = name;
            }
            tone->posted = state.nextPosted();
            return ok("{\"revisions_id\":" + std::to_string(tone->revision) +
                      ",\"posted\":" + quoted(tone->posted) + "}");
        }
        Tone tone;
        tone.id = state.nextToneId++;
        tone.owner = caller;
        tone.name = presetName(upload);
        tone.posted = state.nextPosted();
        tone.bytes = upload;
        tone.isPublic = parameters["public"] == "1";
        state.tones[tone.id] = tone;
        return ok("{\"tone_id\":" + std::to_string(tone.id) +
                  ",\"revisions_id\":1,\"posted\":" + quoted(tone.posted) + "}");
    }
    if (rel == "release/list") {
        uint64_t midi = 0;
        const bool byMidi = decimalU64(parameters["midi_id"], midi);
        uint64_t count = 0;
        decimalU64(parameters["count"], count);
        // A request must either name a device or ask for all products.
        if (!byMidi && parameters["products_id"] != "all") {
            return fail(kBadCommonParameters, "No midi_id and no products_id.");
        }
        std::string list;
        uint64_t listed = 0;
        for (const Release& release : state.releases) {
            // A count of 0 means no limit. Once the limit is reached, the remaining releases are
            // passed over.
            if ((byMidi && release.midiId != midi) || (count != 0 && listed == count)) {
                continue;
            }
            list += (list.empty() ? "" : ",") + state.releaseRecord(release);
            ++listed;
        }
        switch (state.listShape) {
        case ReleaseListShape::kNoReleases:
            return ok(R"({"count":0})");
        case ReleaseListShape::kEmptyReleases:
            return ok(R"({"releases":[]})");
        case ReleaseListShape::kReleasesNotArray:
            return ok(R"({"releases":"none"})");
        case ReleaseListShape::kNumberElement:
            // Puts a number in front of the real records; the comma is left out when there are
            // none, so the JSON stays valid.
            return ok("{\"releases\":[5" + std::string(list.empty() ? "" : ",") + list + "]}");
        // Covers the normal shape and kOwnProduct, whose extra field releaseRecord has already
        // added.
        default:
            return ok("{\"releases\":[" + list + "]}");
        }
    }
    if (rel == "updatesteps/get") {
        if (!needsSession()) {
            return true;
        }
        uint64_t rid = 0;
        uint64_t midi = 0;
        decimalU64(parameters["rid"], rid);
        decimalU64(parameters["midi_id"], midi);
        for (const Release& release : state.releases) {
            // Both the release and the device have to match; a parameter that cannot be read stays
            // 0.
            if (release.id == rid && release.midiId == midi) {
                return ok(release.stepsJSON.empty() ? "{}" : release.stepsJSON);
            }
        }
        return fail(kNoSuchTone, "No such release.");
    }
    if (rel == "asset/data") {
        const auto asset = state.assets.find(parameters["refkey"]);
        if (asset == state.assets.end()) {
            return fail(kNoSuchTone, "No such asset.");
        }
        // The shapes other than the default spoil the answer: a number where the text belongs, or
        // no "data" member at all.
        switch (asset->second.second) {
        case AssetShape::kNumber:
            return ok(R"({"data":42})");
        case AssetShape::kMissing:
            return ok(R"({"refkey":)" + quoted(asset->first) + "}");
        default:
            return ok("{\"data\":" + quoted(asset->second.first) + "}");
        }
    }
    if (rel.rfind("torvin/", 0) == 0 && request.method == "POST") {
        // Query and body are kept as they arrived, undecoded, along with the Cookie header.
        state.torvinRequests.push_back(
            TorvinRequest{rel, query, request.body, headerOf(request, "Cookie")});
        return ok(R"({"torvin":"ok"})");
    }
    if ((rel == "stats/log" || rel == "updater/complete") && request.method == "POST") {
        Report report{rel, parameters};
        // Takes out what other API requests carry too, so a report keeps the fields of its own
        // path.
        for (const char* name : {"format", "appname", "appver", "token", "apikey"}) {
            report.fields.erase(name);
        }
        state.reports.push_back(report);
        return ok(R"({"logged":true})");
    }
    if (rel == "gallerix/delete") {
        Tone* tone = nullptr;
        if (!needsSession()) {
            return true;
        }
        // Comes before the tone is looked up, so a faked deletion is answered with OK for any ID
        // and any owner.
        if (state.fakeDeletions > 0) {
            --state.fakeDeletions;
            return ok("{}");
        }
        if (!toneFor(tone) || refuseUnlessOwner(*tone)) {
            return true;
        }
        state.tones.erase(tone->id);
        return ok("{}");
    }
    // Reached by an unknown path that passed the checks above; with a bad credential it would have
    // been refused there.
    return false;
}

// Serves release images by the rid parameter. Each request is logged before the lookup, so those
// for unknown releases show up in imageRequests() too.
bool CloudService::answerImage(const RecordedRequest& request, Route& route) {
    const size_t mark = request.target.find('?');
    Pairs parameters = pairsOf(mark == std::string::npos ? "" : request.target.substr(mark + 1));
    std::lock_guard<std::mutex> guard(state_->lock);
    State& state = *state_;
    ImageRequest logged{parameters["rid"], parameters["usid"], false};
    // Notes whether the request carried parameters that belong to API calls; the answer does not
    // depend on it.
    for (const char* name : {"format", "appname", "appver", "token", "apikey"}) {
        logged.hadCommonParameters = logged.hadCommonParameters || parameters.count(name) != 0;
    }
    state.imageRequests.push_back(logged);
    uint64_t rid = 0;
    const Release* found = nullptr;
    if (decimalU64(parameters["rid"], rid)) {
        for (const Release& release : state.releases) {
            if (release.id == rid) {
                // The search goes on after a hit, so the last release added under an ID is the one
                // served.
                found = &release;
            }
        }
    }
    if (found == nullptr) {
        route = Route{404, {}, "no such release", Fault::kNone, {}, ""};
        return true;
    }
    route = Route{200, {}, found->image, Fault::kNone, {}, ""};
    // These faults spoil the transfer itself. A wrong size or digest falls to the default and
    // sends the image whole, because releaseRecord puts that fault into the list.
    switch (state.imageFault) {
    case ImageFault::kCutShort:
        route.fault = Fault::kCutShort;
        break;
    case ImageFault::kHtmlPage:
        route.fault = Fault::kHtmlError;
        break;
    case ImageFault::kEmptyBody:
        route.fault = Fault::kEmptyBody;
        break;
    case ImageFault::kOversized:
        route.fault = Fault::kOversized;
        break;
    default:
        break;
    }
    return true;
}

}  // namespace cloudsim
