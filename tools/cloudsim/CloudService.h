#pragma once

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
    void setOwnershipRefusalCode(int code);
    void setSearchedSongId(uint64_t id);
    // "magic_cookie" answered as a number instead of a text.
    void setNumericMagicCookie(bool numeric);
    // The next `count` requests of the path (e.g. "login") fail with this code and text; the
    // code goes out as decimal text when asked.
    void injectServiceError(const std::string& path, int code, const std::string& text,
                            int count = 1, bool codeAsText = false);
    // The next `count` requests of the path get this answer of the recording layer.
    void injectAnswer(const std::string& path, const Route& answer, int count = 1);

    std::vector<User> users() const;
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

    CloudSimServer& server_;
    std::unique_ptr<State> state_;
};

}  // namespace cloudsim
