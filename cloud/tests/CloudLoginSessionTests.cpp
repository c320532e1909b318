#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CloudManagerTestSupport.h"
#include "CloudService.h"
#include "CloudServiceHosts.h"
#include "HostileFiles.h"
#include "ZqEvent.h"
#include "ZqHttpRequest.h"

namespace {

namespace fs = std::filesystem;
using cloudsim::CloudService;
using managertest::kKey;
using managertest::modeOf;
using managertest::presetJSON;
using uxwebtest::bufferOf;
using Events = std::vector<std::string>;

// The service fixture, with the helpers of the login session's own tests.
class LoginSessionTest : public managertest::ServiceFixture {
protected:
    std::string loginPath() const { return root + "/login.json"; }
    // "login.json" parsed, or nothing when it is missing.
    std::optional<ZqVariant> loginFile() const {
        if (!fs::exists(loginPath())) {
            return std::nullopt;
        }
        ZqVariant parsed;
        ZqVariant::fromJSON(bufferOf(zqtest::TempFolder::read(loginPath())), parsed);
        return parsed;
    }
    static std::string member(const std::optional<ZqVariant>& file, const char* name) {
        return file ? ZqString(file->get(name), false).text() : "<no file>";
    }
    std::string token() { return UxWeb::getInstance()->token().text(); }
    void writeLoginFile(const std::string& token) {
        folder.write("Cache/login.json", "{\"username\": \"ann\", \"token\": \"" + token + "\"}");
    }
    void waitForAutoLogin() {
        while (manager->autoLoginInProgress()) {
            std::this_thread::yield();
        }
    }
    void waitForRequest(const std::string& path) {
        for (;;) {
            for (const auto& request : server.requests()) {
                if (uxwebtest::pathOf(request.target) == "/api/rest/v1/" + path) {
                    return;
                }
            }
            std::this_thread::yield();
        }
    }
    // The next answer of a path comes once the test releases it.
    void delayNext(const std::string& path, const std::string& dataJSON) {
        service.injectAnswer(path, cloudsim::Route{200, {}, uxwebtest::ok(dataJSON),
                                                   cloudsim::Fault::kDelay,
                                                   std::chrono::minutes(5), ""});
    }
};

TEST_F(LoginSessionTest, passwordLogins) {
    struct Row {
        const char* user;
        const char* password;
        CloudAssetManagerResult result;
        Events events;
        CloudLoginStatus status;
        const char* loggedIn;
        const char* fileUser;  // "username" of "login.json", "<no file>" when there is none
        std::vector<std::string> requests;
    };
    const Row rows[] = {
        {"ann", "annsSecret1", 0, {"loginInProcess=", "loginCompleted=ann"}, kCloudLoggedIn,
         "ann", "ann", {"login", "user"}},
        // The same user again: nothing at all.
        {"ann", "whatever", 11, {}, kCloudLoggedIn, "ann", "ann", {}},
        // Another user: the first session ends before the new login starts.
        {"bob", "bobsSecret2", 0,
         {"loginTerminated=", "loginInProcess=", "loginCompleted=bob"}, kCloudLoggedIn, "bob",
         "bob", {"login", "user"}},
        // A failed login after a session leaves no "login.json": the logout deleted it.
        {"ann", "wrong", 11, {"loginTerminated=", "loginInProcess=", "loginTerminated="},
         kCloudNotLoggedIn, "", "<no file>", {"login"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.user) + "/" + row.password);
        EXPECT_EQ(manager->performLogin(row.user, row.password), row.result);
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(manager->loginStatus(), row.status);
        EXPECT_EQ(manager->loggedInUserName(), row.loggedIn);
        const auto file = loginFile();
        EXPECT_EQ(member(file, "username"), row.fileUser);
        if (file) {
            EXPECT_EQ(member(file, "token"), token());
            EXPECT_EQ(service.tokens()[token()], row.loggedIn);
        }
        EXPECT_EQ(requests(), row.requests);
        EXPECT_EQ(manager->userPresetSyncThreadRunning(), row.status == kCloudLoggedIn);
    }
    // A failed login without an earlier session leaves an existing "login.json" alone.
    writeLoginFile("kept");
    EXPECT_EQ(manager->performLogin("ann", "wrong"), 11);
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginTerminated="}));
    EXPECT_EQ(member(loginFile(), "token"), "kept");
}

// A login whose HTTP library cannot be loaded fails with that reason, the one the login screen
// shows, not as a cancellation; nothing reaches the service and no session is recorded.
TEST_F(LoginSessionTest, aLoginWithoutItsHttpLibrarySaysSo) {
    const std::string reason = "The HTTP library cannot be loaded: libcurl.so.4: cannot open shared object file.";
    ZqHttpRequest::setStartFailureForTesting(reason);
    const CloudAssetManagerResult result = manager->performLogin("ann", "annsSecret1");
    ZqHttpRequest::setStartFailureForTesting("");
    EXPECT_NE(result, 0);
    EXPECT_NE(manager->lastLoginError().find(reason), std::string::npos) << manager->lastLoginError();
    EXPECT_EQ(manager->lastLoginError().find("cancelled"), std::string::npos) << manager->lastLoginError();
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_FALSE(loginFile());
    EXPECT_TRUE(requests().empty());
}

TEST_F(LoginSessionTest, theCompletionRecordsTheSessionInFiles) {
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    EXPECT_EQ(modeOf(loginPath()), 0600u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_TRUE(fs::exists(root + "/userPresetInfo.json"));
    events();

    // While the sync thread runs the completion changes nothing.
    const std::string before = zqtest::TempFolder::read(loginPath());
    requests();
    EXPECT_FALSE(manager->completeLogin());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(zqtest::TempFolder::read(loginPath()), before);

    // Without the user's record the session is not recorded: its account would be unknown.
    // The screen shows the service's own words.
    manager->performLogout();
    events();
    UxWeb::getInstance()->setToken(service.issueToken("ann").c_str());
    service.injectServiceError("user", 72, "Broken.");
    // A link planted at "login.json" is replaced, never written through.
    const std::string outside = folder.write("outside.txt", "untouched");
    fs::create_symlink(outside, loginPath());
    EXPECT_FALSE(manager->completeLogin());
    EXPECT_EQ(events(), (Events{"loginTerminated="}));
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_EQ(manager->loggedInUserName(), "");
    EXPECT_NE(manager->lastLoginError().find("Broken."), std::string::npos)
        << manager->lastLoginError();
    EXPECT_EQ(token(), "");
    EXPECT_FALSE(manager->userPresetSyncThreadRunning());
    UxWeb::getInstance()->setToken(service.issueToken("ann").c_str());
    EXPECT_TRUE(manager->completeLogin());
    EXPECT_EQ(events(), (Events{"loginCompleted=ann"}));
    EXPECT_EQ(member(loginFile(), "username"), "ann");
    EXPECT_FALSE(fs::is_symlink(loginPath()));
    EXPECT_EQ(modeOf(loginPath()), 0600u);
    EXPECT_EQ(zqtest::TempFolder::read(outside), "untouched");
}

// A sign-in whose user record cannot be fetched knows no account: it is no session, the screen
// shows the service's words, and the next sign-in runs in full.
TEST_F(LoginSessionTest, aSignInWithoutItsUserRecordIsNoSession) {
    service.injectServiceError("user", 72, "Broken.");
    EXPECT_EQ(manager->performLogin("ann", "annsSecret1"), 11);
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginTerminated="}));
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_EQ(manager->loggedInUserName(), "");
    EXPECT_NE(manager->lastLoginError().find("Broken."), std::string::npos)
        << manager->lastLoginError();
    EXPECT_EQ(token(), "");
    EXPECT_FALSE(manager->userPresetSyncThreadRunning());
    EXPECT_FALSE(loginFile());
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginCompleted=ann"}));
    EXPECT_EQ(manager->loggedInUserName(), "ann");
    EXPECT_TRUE(manager->userPresetSyncThreadRunning());

    // An automatic sign-in without the record keeps the cached token for a later start.
    manager->performLogout();
    writeLoginFile(service.issueToken("ann"));
    const std::string cached = zqtest::TempFolder::read(loginPath());
    events();
    service.injectAnswer("user", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForAutoLogin();
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginTerminated="}));
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_EQ(zqtest::TempFolder::read(loginPath()), cached);
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForAutoLogin();
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginCompleted=ann"}));
}

TEST_F(LoginSessionTest, automaticLogins) {
    struct Row {
        const char* label;
        std::function<void()> prepare;
        Events events;
        CloudLoginStatus status;
        bool fileKept;
        std::vector<std::string> requests;
    };
    const std::string annsToken = service.issueToken("ann");
    const std::string expired = service.issueToken("ann");
    service.expireToken(expired);
    const Row rows[] = {
        {"no file", [] {}, {"loginTerminated="}, kCloudNotLoggedIn, false, {}},
        {"not JSON", [&] { folder.write("Cache/login.json", "token=abc"); },
         {"loginTerminated="}, kCloudNotLoggedIn, true, {}},
        {"too large", [&] {
             folder.write("Cache/login.json", "{\"token\": \"" + std::string(70000, 'x') + "\"}");
         },
         {"loginTerminated="}, kCloudNotLoggedIn, true, {}},
        {"a link", [&] {
             const std::string real = folder.write("real.json", "{\"token\": \"" + annsToken +
                                                                     "\"}");
             fs::create_symlink(real, loginPath());
         },
         {"loginTerminated="}, kCloudNotLoggedIn, true, {}},
        {"rejected token", [&] { writeLoginFile(expired); },
         {"loginInProcess=", "loginTerminated="}, kCloudNotLoggedIn, false, {"ping"}},
        {"empty answer", [&] {
             writeLoginFile(annsToken);
             service.injectAnswer("ping", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
         },
         {"loginInProcess=", "loginTerminated="}, kCloudNotLoggedIn, true, {"ping"}},
        // Answers that say nothing of the token: it stays for the next start.
        {"an error page on the way", [&] {
             writeLoginFile(annsToken);
             service.injectAnswer("ping", cloudsim::Route{502, {{"Content-Type", "text/html"}},
                                                          "<html><body>Bad Gateway</body></html>",
                                                          cloudsim::Fault::kNone, {}, ""});
         },
         {"loginInProcess=", "loginTerminated="}, kCloudNotLoggedIn, true, {"ping"}},
        {"a fault of the service", [&] {
             writeLoginFile(annsToken);
             service.injectServiceError("ping", 500, "Internal error.");
         },
         {"loginInProcess=", "loginTerminated="}, kCloudNotLoggedIn, true, {"ping"}},
        {"good token", [&] { writeLoginFile(annsToken); },
         {"loginInProcess=", "loginCompleted=ann"}, kCloudLoggedIn, true, {"ping", "user"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        manager->performLogout();
        fs::remove(loginPath());
        events();
        requests();
        row.prepare();
        ASSERT_EQ(manager->performAutoLogin(), 0);
        waitForAutoLogin();
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(manager->loginStatus(), row.status);
        EXPECT_EQ(fs::exists(loginPath()) || fs::is_symlink(loginPath()), row.fileKept);
        EXPECT_EQ(requests(), row.requests);
    }
    EXPECT_EQ(manager->loggedInUserName(), "ann");
    EXPECT_EQ(token(), annsToken);

    // A stopped service keeps the file for a later attempt.
    manager->performLogout();
    writeLoginFile(annsToken);
    events();
    server.stop();
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForAutoLogin();
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginTerminated="}));
    EXPECT_EQ(member(loginFile(), "token"), annsToken);
}

TEST_F(LoginSessionTest, theCachedLoginIsReadOnlyFromARegularFileWithinItsBound) {
    const std::string annsToken = service.issueToken("ann");
    const std::string valid = "{\"username\": \"ann\", \"token\": \"" + annsToken + "\"}";
    for (const zqtest::FileKind kind : zqtest::allFileKinds()) {
        SCOPED_TRACE(zqtest::fileKindName(kind));
        manager->performLogout();
        fs::remove_all(loginPath());
        fs::remove(loginPath() + ".pipe");
        events();
        requests();
        ASSERT_TRUE(zqtest::makeFileKind(kind, loginPath(), valid, 64 * 1024));
        ASSERT_EQ(manager->performAutoLogin(), 0);
        EXPECT_TRUE(zqtest::returnsWithin(std::chrono::seconds(30), root, [&] { waitForAutoLogin(); }))
            << "the automatic login waited on the file";
        if (kind == zqtest::FileKind::regular) {
            EXPECT_EQ(manager->loginStatus(), kCloudLoggedIn);
            continue;
        }
        EXPECT_EQ(events(), Events{"loginTerminated="});
        EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
        EXPECT_EQ(requests(), std::vector<std::string>{});
        EXPECT_TRUE(zqtest::returnsWithin(std::chrono::seconds(30), root,
                                          [&] { manager->performLogout(); }));
    }
}

TEST_F(LoginSessionTest, anAutomaticLoginStartsOnlyWhenNothingElseRuns) {
    const std::string annsToken = service.issueToken("ann");
    writeLoginFile(annsToken);
    // One runs: its notifications come from its own thread.
    delayNext("ping", R"({"ping":"pong"})");
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForRequest("ping");
    EXPECT_EQ(manager->loginStatus(), kCloudLoginInProcess);
    EXPECT_EQ(manager->performAutoLogin(), 1);
    server.releaseDelayed();
    waitForAutoLogin();
    for (const auto& push : integrator.pushes()) {
        EXPECT_NE(push.thread, std::this_thread::get_id()) << push.param;
    }
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginCompleted=ann"}));
    // Logged in.
    EXPECT_EQ(manager->performAutoLogin(), 1);
    // A password login in process.
    manager->performLogout();
    delayNext("login", "{\"token\": \"" + service.issueToken("bob") + "\"}");
    std::thread login([&] { manager->performLogin("bob", "bobsSecret2"); });
    waitForRequest("login");
    EXPECT_EQ(manager->performAutoLogin(), 1);
    server.releaseDelayed();
    login.join();
    EXPECT_EQ(manager->loggedInUserName(), "bob");
}

TEST_F(LoginSessionTest, aPasswordLoginWaitsForARunningAutomaticLogin) {
    writeLoginFile(service.issueToken("ann"));
    delayNext("ping", R"({"ping":"pong"})");
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForRequest("ping");
    ZqEvent calling;
    std::thread login([&] {
        calling.set();
        EXPECT_EQ(manager->performLogin("bob", "bobsSecret2"), 0);
    });
    calling.wait(0xFFFFFFFF);
    // Give the password login the chance to overtake; it must not. The order below holds
    // whether or not it came that far meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.releaseDelayed();
    login.join();
    waitForAutoLogin();
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginCompleted=ann", "loginTerminated=",
                                "loginInProcess=", "loginCompleted=bob"}));
    // Exactly one completion at a time.
    EXPECT_EQ(requests(), (std::vector<std::string>{"ping", "user", "login", "user"}));
    EXPECT_EQ(manager->loggedInUserName(), "bob");
    EXPECT_EQ(member(loginFile(), "username"), "bob");
}

TEST_F(LoginSessionTest, aLogoutClearsEverythingEvenWithNobodyLoggedIn) {
    for (const char* name : {"login.json", "userPresetInfo.json", "updates.json",
                             "UserCloudPresets/12.qorzqp", "SearchCloudPresets/31.qorzqp"}) {
        folder.write(std::string("Cache/") + name, "{}");
    }
    const std::string kept = folder.write("Cache/eula.json", "{}");
    UxWeb::getInstance()->setToken("left-over");
    UxWeb::Ref before = UxWeb::getInstance();
    EXPECT_EQ(manager->performLogout(), 0);
    EXPECT_EQ(events(), (Events{"loginTerminated="}));
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        left.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(left.begin(), left.end());
    // A preset file that no entry says the service holds, in a cache whose account nothing
    // names, is kept under no account.
    EXPECT_EQ(left, (std::vector<std::string>{
                        "SearchCloudPresets", "UnsentCloudPresets", "UnsentCloudPresets/no-account",
                        "UnsentCloudPresets/no-account/12.qorzqp",
                        "UnsentCloudPresets/no-account/entries.json", "UserCloudPresets",
                        "eula.json"}));
    EXPECT_NE(UxWeb::getInstance(), before);
    before.reset();
    EXPECT_EQ(token(), "");
    EXPECT_EQ(UxWeb::initCount(), 1);
    EXPECT_STREQ(UxWeb::getInstance()->host().text(), "127.0.0.1");
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
}

TEST_F(LoginSessionTest, aLostConnectionKeepsTheSessionForOfflineUse) {
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    const std::string annsToken = token();
    events();
    // No cached records: nothing offline.
    EXPECT_EQ(manager->internetAccessTerminated(), 0);
    EXPECT_FALSE(manager->userPresetSyncThreadRunning());
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_EQ(manager->loggedInUserName(), "ann");
    EXPECT_FALSE(manager->offlineUserCloudPresetsAvailable());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(member(loginFile(), "token"), annsToken);
    EXPECT_EQ(token(), annsToken);
    // The same user name answers 11 until the cached token brings the session back.
    EXPECT_EQ(manager->performLogin("ann", "annsSecret1"), 11);

    // Cached presets: the rebuild takes those with a name and an entry with a stored revision,
    // or a pending entry whatever its revision; the id is the file's name, never the bytes'.
    struct File {
        const char* name;
        std::string bytes;
    };
    const File files[] = {
        {"12", presetJSON("Twelve", "12")},        // listed
        {"13", presetJSON("No entry", "13")},      // no entry in "userPresetInfo.json"
        {"14", presetJSON("", "14")},              // no name
        {"15", "not json"},                        // no tone id
        {"16", presetJSON("Revision 0", "16")},    // revision 0
        {"17", presetJSON("Seventeen", "99")},     // the id comes from the file's name
        {"18", presetJSON("Saved offline")},       // a new preset pending under a local id
        {"19", presetJSON("Half a state", "19")},  // a state that is a number only in part
        {"other", presetJSON("Other", "12")},      // no id as its name
    };
    for (const File& file : files) {
        folder.write(std::string("Cache/UserCloudPresets/") + file.name + ".qorzqp", file.bytes);
    }
    folder.write("Cache/userPresetInfo.json",
                 R"({"12": {"revision": 2, "state": 0, "posted": "monday"},
                     "14": {"revision": 1}, "15": {"revision": 1},
                     "16": {"revision": 0}, "17": {"revision": 5, "posted": "friday"},
                     "18": {"revision": 0, "state": 3, "posted": "N/A"},
                     "19": {"revision": 0, "state": "2x"}})");
    EXPECT_EQ(manager->internetAccessTerminated(), 0);
    EXPECT_TRUE(manager->offlineUserCloudPresetsAvailable());
    EXPECT_EQ(manager->getUserCloudPresetData(),
              (std::vector<std::string>{"Twelve", "12", "Seventeen", "17", "Saved offline", "18"}));
    EXPECT_EQ(manager->getUserCloudPresetField("17"), "friday");
    EXPECT_EQ(manager->loadUserCloudPreset("17"), root + "/UserCloudPresets/17.qorzqp");
    // A record whose file has gone stays: the rebuild does not empty the table.
    fs::remove(root + "/UserCloudPresets/12.qorzqp");
    EXPECT_TRUE(manager->loadCachedUserCloudPresets());
    EXPECT_EQ(manager->getUserCloudPresetData().size(), 6u);

    // The automatic login restores the session.
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForAutoLogin();
    EXPECT_EQ(manager->loginStatus(), kCloudLoggedIn);
    EXPECT_FALSE(manager->offlineUserCloudPresetsAvailable());
}

TEST_F(LoginSessionTest, onlyTheCallersOwnSessionErrorEndsTheSession) {
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    const std::string annsToken = token();
    events();
    // Another failure leaves the session.
    service.injectServiceError("user", 73, "Nope.");
    ZqVariant data;
    EXPECT_FALSE(UxWeb::getInstance()->getUser(data));
    manager->checkWebSessionError();
    EXPECT_EQ(manager->loginStatus(), kCloudLoggedIn);
    EXPECT_TRUE(events().empty());

    // One thread waits in a delayed call while another meets -2117 and ends the session.
    delayNext("ping", R"({"ping":"pong"})");
    std::atomic<bool> delayedResult{false};
    std::thread waiting([&] {
        delayedResult = UxWeb::getInstance()->ping();
        // This thread's own call succeeded: its check ends nothing.
        manager->checkWebSessionError();
    });
    waitForRequest("ping");
    service.expireToken(annsToken);
    std::thread rating([&] {
        ZqVariant user;
        EXPECT_FALSE(UxWeb::getInstance()->getUser(user));
        EXPECT_EQ(UxWeb::getInstance()->lastErrorCode(), UxWebError::kSessionInvalid);
        manager->checkWebSessionError();
    });
    rating.join();
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    server.releaseDelayed();
    waiting.join();
    EXPECT_TRUE(delayedResult.load());
    EXPECT_EQ(events(), (Events{"loginTerminated="}));
    // The next call goes without a token.
    server.clearRequests();
    EXPECT_TRUE(UxWeb::getInstance()->ping());
    const auto sent = uxwebtest::pairsOf(uxwebtest::queryOf(server.requests().back().target));
    EXPECT_EQ(sent.count("token"), 0u);
    EXPECT_EQ(sent.at("apikey"), kKey);
}

TEST_F(LoginSessionTest, aLogoutOnTheSyncThreadDoesNotWaitForItself) {
    std::atomic<int> passes{0};
    ZqEvent loggedOut;
    manager->setUserPresetSyncPassForTesting([&] {
        if (++passes == 1) {
            // The pass meets an ended session.
            UxWeb::getInstance()->setToken("expired-token");
            ZqVariant user;
            UxWeb::getInstance()->getUser(user);
            manager->checkWebSessionError();
            loggedOut.set();
        }
    });
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    loggedOut.wait(0xFFFFFFFF);
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
    EXPECT_FALSE(manager->userPresetSyncThreadRunning());
    EXPECT_EQ(events(), (Events{"loginInProcess=", "loginCompleted=ann", "loginTerminated="}));
    // The next completion joins the ended thread and starts a new one.
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    EXPECT_TRUE(manager->userPresetSyncThreadRunning());
    while (passes.load() < 2) {
        std::this_thread::yield();
    }
}

TEST_F(LoginSessionTest, accountOperations) {
    // A mismatched confirmation: 1, the text, no request.
    EXPECT_EQ(manager->createUserAccount("cy@example.invalid", "cy", "pw3", "pw4", true), 1);
    EXPECT_EQ(manager->lastAccountCreateError(), "Passwords don't match.");
    EXPECT_TRUE(requests().empty());
    // Bytes that differ only in the top bit after a lead byte differ all the same.
    EXPECT_EQ(
        manager->createUserAccount("cy@example.invalid", "cy", "pw\xC3\x41", "pw\xC3\xC1", true),
        1);
    EXPECT_EQ(manager->createUserAccount("cy@example.invalid", "cy", "pw\xC0\x80\x61",
                                         "pw\xC0\x80\x62", true),
              1);
    EXPECT_TRUE(requests().empty());

    // A success runs the completion as a login would.
    EXPECT_EQ(manager->createUserAccount("cy@example.invalid", "cy", "pw3", "pw3", true), 0);
    EXPECT_EQ(events(), (Events{"loginCompleted=cy"}));
    EXPECT_EQ(requests(), (std::vector<std::string>{"user/create", "user"}));
    EXPECT_EQ(manager->loginStatus(), kCloudLoggedIn);
    EXPECT_EQ(member(loginFile(), "username"), "cy");
    // The earlier failure's text stays.
    EXPECT_EQ(manager->lastAccountCreateError(), "Passwords don't match.");

    // The completion fails while the sync thread runs; the creation still answers 0.
    EXPECT_EQ(manager->createUserAccount("di@example.invalid", "di", "pw5", "pw5", false), 0);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(manager->loggedInUserName(), "cy");

    // An answer without a token: 1, and the web client has no token left.
    service.injectAnswer("user/create", uxwebtest::answer(uxwebtest::ok("{}")));
    EXPECT_EQ(manager->createUserAccount("ed@example.invalid", "ed", "pw6", "pw6", false), 1);
    EXPECT_EQ(manager->lastAccountCreateError(), "No data received.");
    EXPECT_EQ(token(), "");

    // A failed reset: 11 and only its own text.
    EXPECT_EQ(manager->resetAccountPassword("cy", "wrong@example.invalid"), 11);
    EXPECT_EQ(manager->lastResetPasswordError(), "Operation failed.");
    EXPECT_EQ(manager->lastAccountCreateError(), "No data received.");
    EXPECT_EQ(manager->resetAccountPassword("cy", "cy@example.invalid"), 0);
    EXPECT_EQ(manager->lastResetPasswordError(), "Operation failed.");
}

TEST_F(LoginSessionTest, thePrivacyTextIsFetchedEveryTime) {
    struct Row {
        CloudService::AssetShape shape;
        const char* text;
    };
    for (const Row& row : {Row{CloudService::AssetShape::kText, "<p>Privacy</p>"},
                           Row{CloudService::AssetShape::kNumber, ""},
                           Row{CloudService::AssetShape::kMissing, ""}}) {
        service.setAsset("privacypolicy_body", "<p>Privacy</p>", row.shape);
        EXPECT_EQ(manager->getPrivacyPolicyHTML(), row.text);
    }
    EXPECT_EQ(requests().size(), 3u);
    server.stop();
    EXPECT_EQ(manager->getPrivacyPolicyHTML(), "");
    EXPECT_TRUE(events().empty());
}

TEST_F(LoginSessionTest, noSecretReachesTheLog) {
    uxwebtest::LogCapture capture;
    UxWeb::getInstance()->setLogLevel(2);
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    const std::string firstToken = token();
    manager->performLogout();
    writeLoginFile(firstToken);
    UxWeb::getInstance()->setLogLevel(2);
    ASSERT_EQ(manager->performAutoLogin(), 0);
    waitForAutoLogin();
    ASSERT_EQ(manager->loginStatus(), kCloudLoggedIn);
    manager->performLogout();
    UxWeb::getInstance()->setLogLevel(2);
    ASSERT_EQ(manager->createUserAccount("cy@example.invalid", "cy", "cysSecret3", "cysSecret3",
                                         false),
              0);
    const std::string log = capture.all();
    EXPECT_FALSE(log.empty());
    std::vector<std::string> secrets = {"annsSecret1", "cysSecret3", kKey, firstToken, token()};
    for (const auto& [live, user] : service.tokens()) {
        secrets.push_back(live);
    }
    for (const std::string& secret : secrets) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

}  // namespace
