#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CloudSimServer.h"

namespace cloudsim {

// The simulated web service's state over a recording server: users, session tokens, the API
// key and shared tones with owners, revisions and ratings. It answers the REST paths under
// "/api/rest/v1/" that no scripted route takes, in the service's JSON envelope:
// {"result": {"status": "OK", "data": ...}} on success, any other status with "code" and
// "string" on failure. Its answers come from the service's own rules, never from the client.
// Every API path checks the common parameters ("format", "appname", "appver" and exactly one
// of "token" or "apikey"); the tone download checks only its credential.
class CloudService {
public:
    // Codes of the service's own refusals (the client maps them).
    static constexpr int kBadCredentials = 73;       // unknown user or wrong password
    static constexpr int kUserExists = 74;
    static constexpr int kNotLoggedIn = 75;          // a path that needs a session token
    static constexpr int kNoSuchTone = 78;
    static constexpr int kSecondStepNeeded = 330;    // a user with a one-time code sent none
    static constexpr int kWrongOneTimeCode = 331;
    static constexpr int kBadCommonParameters = 400; // unlisted: missing or doubled parameters
    static constexpr int kWrongApiKey = 401;         // unlisted
    static constexpr int kSessionExpired = 15878;
    static constexpr int kDefaultOwnershipRefusal = 4030;  // unlisted by default

    struct User {
        std::string name;
        std::string email;
        std::string password;
        bool optin = false;
        std::string oneTimeCode;  // empty: one step
    };

    struct Tone {
        uint64_t id = 0;
        std::string owner;
        std::string name;
        int revision = 1;
        std::string posted;
        std::string bytes;  // the stored file as uploaded
        bool isPublic = false;
        std::map<std::string, int> ratings;  // user name -> rating
        std::set<uint64_t> favouriteSongs;
        std::optional<uint32_t> midiId;
    };

    struct Refusal {
        std::string path;
        std::string user;
        uint64_t toneId = 0;
    };

    // A firmware release of one device, with its image and its update steps script.
    struct Release {
        uint64_t id = 0;
        uint32_t midiId = 0;
        std::string version;
        std::string buildString;
        std::string description;
        std::string preUpdateUrl;
        std::string postUpdateUrl;
        std::string failUpdateUrl;
        int64_t releaseDateUnix = 0;
        std::string releaseDate;
        std::string shortNote;
        std::string image;       // the image file's bytes; "filesize" and "md5Checksum" follow
        std::string stepsJSON;   // the steps script, a JSON object; "{}" when empty
    };

    // How "release/list" shapes its answer.
    enum class ReleaseListShape {
        kNormal,
        kOwnProduct,        // every record carries "product": 999
        kNoReleases,        // "releases" left out
        kEmptyReleases,     // "releases": []
        kReleasesNotArray,  // "releases": "none"
        kNumberElement,     // a number before the records
    };

    // Faults of "getrelease" and of the release records that describe the image.
    enum class ImageFault {
        kNone,
        kWrongSize,
        kWrongDigest,
        kCutShort,
        kHtmlPage,
        kEmptyBody,
        kOversized,  // announces 1 TiB
    };

    enum class AssetShape { kText, kNumber, kMissing };

    struct ImageRequest {
        std::string rid;
        std::string usid;                // empty when none came
        bool hadCommonParameters = false;  // "format", "appname", "appver", "token" or "apikey"
    };

    struct TorvinRequest {
        std::string path;
        std::string query;
        std::string body;
        std::string cookie;  // the Cookie field as it came; empty when none
    };

    struct Report {
        std::string path;  // "stats/log" or "updater/complete"
        std::map<std::string, std::string> fields;
    };

    explicit CloudService(CloudSimServer& server,
                          std::string apiKey = "0123456789abcdef0123456789abcdef");
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    void addUser(const User& user);
    // A session token for the user, as a login would hand it out.
    std::string issueToken(const std::string& user);
    void expireToken(const std::string& token);
    // Adds a tone directly (owner, name, file bytes); returns its id.
    uint64_t addTone(const std::string& owner, const std::string& name, const std::string& bytes,
                     std::optional<uint32_t> midiId = std::nullopt, bool isPublic = true);
    void setNextToneId(uint64_t id);
    // The service's current revision of a tone, as further uploads would have raised it.
    void setToneRevision(uint64_t id, int revision);
    void setOwnershipRefusalCode(int code);
    void setSearchedSongId(uint64_t id);
    // "magic_cookie" answered as a number instead of a text.
    void setNumericMagicCookie(bool numeric);
    // The next `count` requests of the path (e.g. "login") fail with this code and text; the
    // code goes out as decimal text when asked.
    void injectServiceError(const std::string& path, int code, const std::string& text,
                            int count = 1, bool codeAsText = false);
    // The next `count` requests of the path, after `after` that the service answers itself,
    // get this answer of the recording layer.
    void injectAnswer(const std::string& path, const Route& answer, int count = 1, int after = 0);
    // The next `count` requests of the path are done by the service at once, and their answers
    // go out only after the delay (or at the server's releaseDelayed).
    void delayAnswers(const std::string& path, std::chrono::milliseconds delay, int count = 1);
    // The user's own list ("mytones") is cut into pages of "records" tones, "page" counted from
    // 1; without paging every request gets the first page, as a service that ignores "page".
    void setMyTonesPaging(bool paging);
    // A service that lies about the user's list. The next `count` answers of "mytones" leave
    // these tones out, in a valid envelope: each answer is cut from the list without them.
    void omitFromNextLists(const std::set<uint64_t>& ids, int count = 1);
    // Every page of "mytones" holds at most `cap` records whatever "records" asks (0: no cap);
    // "page" counts pages of the capped size, so page p holds records (p-1)*cap onwards.
    void capMyTonesPages(uint32_t cap);
    // The next `count` tone deletions of a signed-in user answer success and delete nothing.
    void fakeNextDeletions(int count);
    // The next `count` requests of the path are done by the service, then answered with
    // `answer` instead of the real answer (a gateway's body, say): the client cannot tell that
    // the service acted. Answers put in by injectAnswer come first.
    void loseAnswersAfterActing(const std::string& path, const Route& answer, int count = 1);
    // The next request of any of the paths (e.g. "gallerix/tones") is done at once, but its
    // answer waits until the server's releaseDelayed() or the bound: a client that waits on it
    // while the service already holds its change. heldAnswers() counts the answers held so far.
    void holdNextAnswer(const std::set<std::string>& paths, std::chrono::milliseconds bound);
    void cancelHold();
    size_t heldAnswers() const;
    // While set, the service takes no request: each connection ends without a whole answer and
    // nothing changes, as when the client's side of the line is gone.
    void setUnreachable(bool unreachable);

    void addRelease(const Release& release);
    void setReleaseListShape(ReleaseListShape shape);
    void setImageFault(ImageFault fault);
    // The text under a reference key of "asset/data", and the shape of its "data" member.
    void setAsset(const std::string& refKey, const std::string& text,
                  AssetShape shape = AssetShape::kText);

    std::vector<User> users() const;
    std::vector<ImageRequest> imageRequests() const;
    std::vector<TorvinRequest> torvinRequests() const;
    std::vector<Report> reports() const;
    // The MD5 digest of bytes as 32 lowercase hexadecimal digits.
    static std::string md5Of(const std::string& bytes);
    std::map<std::string, std::string> tokens() const;  // token -> user name (live ones)
    std::map<uint64_t, Tone> tones() const;
    std::vector<Refusal> refusals() const;

    // The file as the service hands it out: "data" -> "meta" -> "tnid" set to the id as text.
    static std::string withToneId(const std::string& bytes, uint64_t id);
    // Reads "data" -> "meta" -> "name" of a preset file; empty when there is none.
    static std::string presetName(const std::string& bytes);

private:
    struct State;
    bool answer(const RecordedRequest& request, Route& route);
    bool answerNow(const RecordedRequest& request, const std::string& rel, Route& route);
    bool answerImage(const RecordedRequest& request, Route& route);

    CloudSimServer& server_;
    std::unique_ptr<State> state_;
};

}  // namespace cloudsim
