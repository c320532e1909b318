// The cloud asset manager's password login (cloud/manager/CloudLoginSession.cpp: performLogin,
// completeLogin, performLogout): the login answer and the user record, served over HTTP on
// loopback as the fuzzer's bytes.
//
// Input: the login answer's length (one byte), the login answer's body, then the user answer's
// body.
//
// Properties, against a model of the login over the web client's own envelope reader (which
// the cloud_answer target checks against a model of its own):
// - the login is kept exactly when the login answer's data carries a token whose text is not
//   empty and is well-formed UTF-8: the manager answers success and is logged in, the web client
//   holds that token, and no refusal text is kept; else it answers "refused", is logged out,
//   holds no token and writes no session file (a token that is no UTF-8, as a lone surrogate
//   escape reads, with the refusal text "Unusable session token received.": "login.json" could
//   not keep it as it came);
// - a login whose user answer names no account (not read, or without a text "user") is not
//   kept either: it answers "refused" with a reason, holds no token and writes no session file;
// - a kept login writes "login.json" with the token's text and the user answer's "user"
//   member, whose text is the logged-in user name;
// - the logout ends the session and removes the session file.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "CloudAssetManager.h"
#include "FuzzCloudPeer.h"
#include "FuzzCloudText.h"
#include "FuzzSupport.h"
#include "UxWeb.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace cloud_login_fuzz {

namespace fs = std::filesystem;

struct State {
    std::string root;
    std::unique_ptr<CloudAssetManager> manager;
    std::mutex lock;
    std::string login, user;
    int logins = 0;
};

State& state() {
    static State* const shared = [] {
        auto* made = new State;
        const char* temporary = std::getenv("TMPDIR");
        made->root = std::string(temporary != nullptr ? temporary : "/tmp") +
                     "/cloud-login-fuzz-" + std::to_string(::getpid());
        fs::create_directories(made->root);
        return made;
    }();
    return *shared;
}

bool read(UxWeb& web, const std::string& body, ZqVariant& data) {
    ZqBuffer bytes;
    bytes.append(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return !body.empty() && web.parseAnswer("fuzz", bytes, data);
}

}  // namespace cloud_login_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cloud_login_fuzz;
    zqfuzz::setUpProcess();
    if (size < 1) {
        return 0;
    }
    const size_t loginLength = std::min<size_t>(data[0], size - 1);
    const std::string loginBody(reinterpret_cast<const char*>(data + 1), loginLength);
    const std::string userBody(reinterpret_cast<const char*>(data + 1 + loginLength),
                               size - 1 - loginLength);
    State& s = state();
    zqfuzz::AnsweringServer& peer = zqfuzz::cloudPeer();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.login = loginBody;
        s.user = userBody;
        s.logins = 0;
    }
    peer.setAnswerer([&s](const std::string& target) {
        std::lock_guard<std::mutex> guard(s.lock);
        const std::string path = target.substr(0, target.find('?'));
        if (path.size() >= 6 && path.compare(path.size() - 6, 6, "/login") == 0) {
            ++s.logins;
            return s.login;
        }
        if (path.size() >= 5 && path.compare(path.size() - 5, 5, "/user") == 0) {
            return s.user;
        }
        return std::string();
    });
    if (s.manager == nullptr) {
        // Neither the update sync nor the user presets: the login alone.
        s.manager = std::make_unique<CloudAssetManager>(
            nullptr, nullptr, s.root, "QorFuzz", "1.0.0", "0123456789abcdef0123456789abcdef", 0,
            false, false, ".qorzqp", 0x240002u);
    }
    CloudAssetManager& cloud = *s.manager;
    const std::string sessionPath = s.root + "/login.json";

    const CloudAssetManagerResult result = cloud.performLogin("ann", "secret");
    UxWeb::Ref web = UxWeb::getInstance();

    ZqVariant loginData;
    const bool answered = read(*web, loginBody, loginData);
    const std::string answeredToken =
        answered ? zqfuzz::cloudText(loginData.get("token")) : std::string();
    const bool unusable =
        !answeredToken.empty() && !zqfuzz::isValidUTF8(answeredToken.data(), answeredToken.size());
    const std::string token = unusable ? std::string() : answeredToken;
    // The user record names the account; without a name the session is not kept.
    ZqVariant userData;
    const bool userRead = !token.empty() && read(*web, userBody, userData);
    const ZqVariant& member = userData.get("user");
    const std::string name =
        userRead && member.type() == kVarString ? std::string(zqfuzz::cloudText(member).c_str())
                                                 : std::string();
    const bool kept = !token.empty() && !name.empty();
    int logins = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        logins = s.logins;
    }
    ZQ_FUZZ_CHECK(logins == 1, "the login was asked " + std::to_string(logins) + " times");
    ZQ_FUZZ_CHECK(result == (kept ? CloudResult::kSuccess : CloudResult::kRefused),
                  "the login answered " + std::to_string(result) + " with the token \"" + token +
                      "\"");
    ZQ_FUZZ_CHECK(cloud.loginStatus() == (kept ? kCloudLoggedIn : kCloudNotLoggedIn),
                  "the login status is " + std::to_string(cloud.loginStatus()));
    ZQ_FUZZ_CHECK(std::string(web->token().text()) == (kept ? token : std::string()),
                  "the web client holds the token \"" + std::string(web->token().text()) +
                      "\", the answer's \"" + token + "\"");

    std::ifstream in(sessionPath, std::ios::binary);
    const std::string session((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!kept) {
        ZQ_FUZZ_CHECK(!unusable || cloud.lastLoginError() == "Unusable session token received.",
                      "a login refused for its token's text gave \"" + cloud.lastLoginError() +
                          "\"");
        ZQ_FUZZ_CHECK(token.empty() || !cloud.lastLoginError().empty(),
                      "a login without its user record gave no reason");
        ZQ_FUZZ_CHECK(!in.is_open(), "a refused login wrote a session file");
        ZQ_FUZZ_CHECK(cloud.loggedInUserName().empty(), "a refused login has a user name");
        peer.setAnswerer(nullptr);
        return 0;
    }
    ZQ_FUZZ_CHECK(cloud.lastLoginError().empty(), "a kept login keeps a refusal text");
    ZQ_FUZZ_CHECK(cloud.loggedInUserName() == name,
                  "the user name \"" + cloud.loggedInUserName() + "\", the record's \"" + name +
                      "\"");
    ZqVariant written;
    ZqBuffer sessionBytes;
    sessionBytes.append(reinterpret_cast<const uint8_t*>(session.data()), session.size());
    ZQ_FUZZ_CHECK(in.is_open() && ZqVariant::fromJSON(sessionBytes, written),
                  "a kept login wrote no session file");
    ZQ_FUZZ_CHECK(zqfuzz::cloudText(written.get("token")) == token,
                  "the session file's token \"" + zqfuzz::cloudText(written.get("token")) + "\"");
    ZQ_FUZZ_CHECK(zqfuzz::cloudText(written.get("username")) == name,
                  "the session file's user \"" + zqfuzz::cloudText(written.get("username")) +
                      "\", the record's \"" + name + "\"");

    cloud.performLogout();
    ZQ_FUZZ_CHECK(cloud.loginStatus() == kCloudNotLoggedIn && cloud.loggedInUserName().empty(),
                  "the logout left a session");
    ZQ_FUZZ_CHECK(!fs::exists(sessionPath), "the logout left the session file");
    peer.setAnswerer(nullptr);
    return 0;
}
