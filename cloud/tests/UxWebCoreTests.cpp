/*
 * Checks the shared core of the client: counted init and release, the addresses it builds,
 * escaping and UTF-8 decoding, the list of running requests, and what threads see of each other.
 * The client is one shared instance reached through `getInstance()`, and tests that replace it
 * first give up the fixture's reference `web`. The threaded request tests hold the answers back at
 * the server, wait until the requests are recorded, and then cancel or release them, so the
 * overlap does not depend on timing. The text tests need neither server nor client instance.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "UxWebTestSupport.h"
#include "ZqSystem.h"

using namespace uxwebtest;

namespace {

class UxWebCoreTest : public WebFixture {};

TEST_F(UxWebCoreTest, secondInitKeepsTheFirstHostAndInitAfterReleaseStartsAfresh) {
    // `init` returns the number of initialisations. The fixture made the first, so this one gives
    // 2 and its arguments change nothing.
    EXPECT_EQ(UxWeb::init("Other", "9", "k", "other.invalid"), 2);
    EXPECT_STREQ(UxWeb::getInstance()->host().text(), "127.0.0.1");
    EXPECT_STREQ(UxWeb::getInstance()->appName().text(), kAppName);

    // Leaves a mark on this instance. The empty token read from `fresh` below shows that nothing
    // is carried over.
    web->setToken("abc");
    web.reset();
    UxWeb::release();
    // The first release only undoes the second init. The count goes from 2 to 1 and then to 0, and
    // only an init from 0 takes new settings.
    EXPECT_EQ(UxWeb::initCount(), 1);
    UxWeb::release();
    EXPECT_EQ(UxWeb::initCount(), 0);

    // An instance reached without init is unconfigured: the default host and no names.
    UxWeb::Ref bare = UxWeb::getInstance();
    EXPECT_STREQ(bare->host().text(), UxWeb::kDefaultHost);
    EXPECT_EQ(bare->appName().length(), 0u);
    bare.reset();

    EXPECT_EQ(UxWeb::init("App", "2.0", kApiKey, "localhost"), 1);
    UxWeb::Ref fresh = UxWeb::getInstance();
    EXPECT_STREQ(fresh->host().text(), "localhost");
    EXPECT_EQ(fresh->token().length(), 0u);
    EXPECT_EQ(fresh->lastErrorCode(), 0);

    uint32_t major = 0;
    uint32_t minor = 0;
    // Read from the system, so that the expected agent text fits the machine the test runs on.
    ZqSystem::getOSVersion(&major, &minor);
    const std::string agent = "App/2.0 (OSX " + std::to_string(major) + "." +
                              std::to_string(minor) + ") Corvalt_WWW/0.1";
    EXPECT_EQ(std::string(ZqHttpRequest::userAgent().text()), agent);
    ZqString name;
    // Start values that differ from a plausible result, so an output left unwritten is noticed.
    uint32_t readMajor = 99;
    uint32_t readMinor = 99;
    fresh->getOSInfo(name, readMajor, readMinor);
    EXPECT_STREQ(name.text(), "OSX");
    EXPECT_EQ(readMajor, major);
    EXPECT_EQ(readMinor, minor);
}

TEST_F(UxWebCoreTest, theTestEndpointAppliesOnlyToLoopbackHosts) {
    EXPECT_FALSE(web->secure());
    EXPECT_EQ(web->port(), server.port());
    web.reset();
    // Needed because `init` on a running client keeps the first host, and the new host would then
    // never be looked at.
    resetClient();
    UxWebTestEndpoint endpoint;
    endpoint.port = 4444;
    UxWeb::setTestEndpoint(&endpoint);
    UxWeb::init("App", "1", "k", "service.invalid");
    // The host is no loopback address, so port 4444 is ignored. The connection stays secure and
    // the port stays 0, which leaves it out of the URLs.
    EXPECT_TRUE(UxWeb::getInstance()->secure());
    EXPECT_EQ(UxWeb::getInstance()->port(), 0u);
}

TEST_F(UxWebCoreTest, baseURLsAndWebPageLinks) {
    web->setSecure(false);
    web->setPort(8080);
    // The first flag adds the API path, the second the closing slash. The slash goes on the bare
    // root as well.
    EXPECT_STREQ(web->getBaseURL(false, false).text(), "http://127.0.0.1:8080");
    EXPECT_STREQ(web->getBaseURL(true, true).text(), "http://127.0.0.1:8080/api/rest/v1/");
    web->setSecure(true);
    web->setPort(0);
    web->setAPIVersion(3);
    EXPECT_STREQ(web->getBaseURL(true, false).text(), "https://127.0.0.1/api/rest/v3");
    EXPECT_STREQ(web->getBaseURL(false, true).text(), "https://127.0.0.1/");

    struct Case {
        UxWebPageKind kind;
        int32_t appId;
        const char* usersId;
        const char* link;
    };
    // Kinds 0 and 5 lie outside 1 to 4 and give an empty link. An app id of 0 and an empty user id
    // are left out, while -3 is written as it is. "a b" keeps its blank: this function does not
    // escape.
    const Case cases[] = {
        {0, 12, "", ""},
        {5, 0, "42", ""},
        {1, 0, "", "https://127.0.0.1/dispatch/?page=forgot"},
        {2, 7, "", "https://127.0.0.1/dispatch/?page=create&appid=7"},
        {3, 12, "", "https://127.0.0.1/dispatch/?page=support&appid=12"},
        {4, 0, "42", "https://127.0.0.1/dispatch/?page=account&users_id=42"},
        {4, -3, "a b", "https://127.0.0.1/dispatch/?page=account&appid=-3&users_id=a b"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(web->getWebPageURL(c.kind, c.appId, c.usersId).text(), c.link)
            << "kind " << c.kind;
    }
}

// Global because the hook gets nothing but the URL and has no context to write to. It outlives a
// single test, so its user clears it first.
std::vector<std::string> gOpened;
bool recordOpen(const char* url) {
    gOpened.emplace_back(url);
    return true;
}

TEST_F(UxWebCoreTest, openWebPageOpensTheLinkAsItIsAndRefusesAnUnknownKind) {
    gOpened.clear();
    ZqSystem::setOpenURLHook(&recordOpen);
    EXPECT_TRUE(web->openWebPage(kUxWebPageSupport, 12, ""));
    EXPECT_FALSE(web->openWebPage(9, 12, ""));
    // Unescaped input is escaped whole, separators included, which leaves no URL to open.
    EXPECT_FALSE(UxWeb::openURL("http://h/a b", false, true));
    EXPECT_TRUE(UxWeb::openURL("http://h/a%20b", true, true));
    // Removed before the ASSERT below, which would leave the test at once and keep the hook
    // installed for later ones.
    ZqSystem::setOpenURLHook(nullptr);
    // Of four calls two reach the hook: the unknown kind and the unescaped URL are refused before
    // it.
    ASSERT_EQ(gOpened.size(), 2u);
    EXPECT_EQ(gOpened[0], "http://127.0.0.1:" + std::to_string(server.port()) +
                              "/dispatch/?page=support&appid=12");
    EXPECT_EQ(gOpened[1], "http://h/a%20b");
}

TEST(UxWebText, escapeStrictAndLax) {
    struct Case {
        const char* text;
        bool strict;
        const char* escaped;
    };
    // Strict mode also escapes characters such as the comma and the dollar sign. A blank becomes
    // %20, never a plus, and a real plus becomes %2B. Malformed bytes are not dropped but escaped
    // one by one, so "x\xE2\x82" gives x%E2%82.
    const Case cases[] = {
        {"a b+c/d", true, "a%20b%2Bc%2Fd"},
        {"a,b$", false, "a,b$"},
        {"a,b$", true, "a%2Cb%24"},
        {"~:", true, "%7E%3A"},
        {"\xC3\xA9", true, "%C3%A9"},
        {"\xE2\x82\xAC", false, "%E2%82%AC"},
        {"\xF0\x9F\x8E\xB8", true, "%F0%9F%8E%B8"},
        {"*!'()_-.", true, "*!'()_-."},
        {"Az09", true, "Az09"},
        // A byte that cannot begin a character, then a character cut short by the end.
        {"a\x80z", true, "a%80z"},
        {"x\xE2\x82", true, "x%E2%82"},
        {"\xF0\x9F", false, "%F0%9F"},
        {"\xFF", true, "%FF"},
        {"", true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(UxWeb::escape(c.text, c.strict).text(), c.escaped) << c.escaped;
    }
}

TEST(UxWebText, decodeUTF8Character) {
    struct Case {
        const char* text;
        int32_t code;
        uint32_t length;
    };
    // C3 A9 decodes as (3 << 6) + 0x29 = 0xE9. Malformed input gives code 0 and length 0, while
    // the empty text gives code 0 and length 1, so only the length tells an error from a NUL.
    const Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x8E\xB8", 0x1F3B8, 4},
        {"\x80", 0, 0},
        {"\xFE", 0, 0},
        {"\xE2\x82", 0, 0},  // cut short by the terminating NUL
        {"\xC3\x41", 0, 0},  // a lead followed by a byte that continues nothing
        {"\xE2\x82\xC1", 0, 0},
        {"", 0, 1},  // the NUL itself is a one-byte character
    };
    for (const Case& c : cases) {
        // No case expects 77, so a call that writes no length fails the check.
        uint32_t length = 77;
        EXPECT_EQ(DecodeUTF8Character(c.text, &length), c.code) << c.code;
        EXPECT_EQ(length, c.length) << c.code;
    }
    // A null text is the one case here that leaves the length alone instead of setting it to 0.
    uint32_t untouched = 5;
    EXPECT_EQ(DecodeUTF8Character(nullptr, &untouched), 0);
    EXPECT_EQ(untouched, 5u);
    EXPECT_EQ(DecodeUTF8Character("\xE2\x82\xAC", nullptr), 0x20AC);
}

TEST_F(UxWebCoreTest, requestListFollowsCreateAndDestroy) {
    // Creating a request is enough to put it on the list; neither of these two is started by the
    // test.
    ZqHttpRequest* first = web->createRequest("http://127.0.0.1:1/a");
    ZqHttpRequest* second = web->createRequest("http://127.0.0.1:1/b");
    EXPECT_EQ(web->requestsInFlight(), 2u);
    // A request that is not in the list is deleted all the same and the list stays as it is.
    web->destroyRequest(new ZqHttpRequest("http://127.0.0.1:1/c", false));
    web->destroyRequest(nullptr);
    EXPECT_EQ(web->requestsInFlight(), 2u);
    web->destroyRequest(first);
    web->destroyRequest(second);
    EXPECT_EQ(web->requestsInFlight(), 0u);
}

// Waits until the service has recorded n requests; the calls under test block meanwhile.
void waitForRequests(const cloudsim::CloudSimServer& server, size_t n) {
    while (server.requests().size() < n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(UxWebCoreTest, cancelAllRequestsEndsABlockedCall) {
    cloudsim::Route slow = answer(ok("{}"));
    slow.fault = cloudsim::Fault::kDelay;
    // Long enough that the answer never comes by itself during the test; only the cancellation can
    // end the call.
    slow.delay = std::chrono::hours(1);
    server.setRoute("/api/rest/v1/slow", slow);
    // Starts as true, so the false checked at the end must have come from the call.
    std::atomic<bool> result{true};
    std::thread caller([&] {
        ZqVariant data;
        result = UxWeb::getInstance()->callGet("slow", ZqVariant(kVarDictionary), data);
        // Read inside the thread, because the last outcome is kept per thread and the main thread
        // would see its own.
        EXPECT_EQ(UxWeb::getInstance()->lastErrorCode(), UxWebError::kTransfer);
        EXPECT_NE(UxWeb::getInstance()->lastErrorText().length(), 0u);
    });
    waitForRequests(server, 1);
    // Makes sure the request is on the list before cancelling. With an empty list there would be
    // nothing to cancel, and `join` would wait for the held answer.
    while (web->requestsInFlight() == 0) {
        std::this_thread::yield();
    }
    web->cancelAllRequests();
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(web->requestsInFlight(), 0u);
}

TEST_F(UxWebCoreTest, aCallOutlivesReleaseAndInitOfTheClient) {
    cloudsim::Route slow = answer(ok(R"({"ping":"pong"})"));
    slow.fault = cloudsim::Fault::kDelay;
    slow.delay = std::chrono::hours(1);
    server.setRoute("/api/rest/v1/ping", slow);
    // Gives up the fixture's reference, so that the one taken in the thread has to keep the old
    // client alive.
    web.reset();
    std::atomic<bool> result{false};
    std::string pinged;
    std::thread caller([&] {
        UxWeb::Ref own = UxWeb::getInstance();
        ZqVariant data;
        result = own->callGet("ping", ZqVariant(kVarDictionary), data);
        pinged = ZqString(data["ping"], false).text();
        EXPECT_STREQ(own->host().text(), "127.0.0.1");
    });
    // The call must be under way on the old client before that client is released.
    waitForRequests(server, 1);
    UxWeb::release();
    EXPECT_EQ(UxWeb::init("App", "2", kApiKey, "localhost"), 1);
    EXPECT_STREQ(UxWeb::getInstance()->host().text(), "localhost");
    server.releaseDelayed();
    caller.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(pinged, "pong");
}

TEST(UxWebLifetime, releaseAndInitAtOnceLeaveOneInitialisation) {
    // Repeated because the order in which the threads meet differs from round to round.
    for (int round = 0; round < 50; ++round) {
        resetClient();
        ASSERT_EQ(UxWeb::init("App", "1", "k", "one.invalid"), 1);
        std::thread releaser([] { UxWeb::release(); });
        std::thread initialiser([] { UxWeb::init("App", "1", "k", "two.invalid"); });
        // This thread may come while the count is 0 and get an unconfigured instance. The init
        // that follows must still apply its own host, which the check below would notice.
        std::thread user([] { (void)UxWeb::getInstance()->host(); });
        releaser.join();
        initialiser.join();
        user.join();
        // Both orders end at one: release first goes 1, 0, 1 and leaves "two.invalid"; init first
        // goes 1, 2, 1 and keeps "one.invalid".
        EXPECT_EQ(UxWeb::initCount(), 1);
        const std::string host = UxWeb::getInstance()->host().text();
        EXPECT_TRUE(host == "one.invalid" || host == "two.invalid") << host;
    }
    resetClient();
}

TEST_F(UxWebCoreTest, eachThreadReadsItsOwnOutcome) {
    cloudsim::Route good = answer(ok(R"({"ping":"pong"})"));
    // The service's code 15878 is expected back as kSessionInvalid, with the message unchanged.
    cloudsim::Route bad = answer(failure("15878", "Session expired"));
    // Both answers wait until both requests are in, so that the calls overlap.
    good.fault = bad.fault = cloudsim::Fault::kDelay;
    good.delay = bad.delay = std::chrono::hours(1);
    server.setRoute("/api/rest/v1/ping", good);
    server.setRoute("/api/rest/v1/user", bad);
    // Starts at neither success nor the expected error, so a thread that stored nothing cannot
    // pass.
    int32_t goodCode = 1;
    int32_t badCode = 1;
    std::string badText;
    std::thread succeeding([&] {
        ZqVariant data;
        EXPECT_TRUE(web->callGet("ping", ZqVariant(kVarDictionary), data));
        // Must be read in the thread that made the call; after `join` the main thread would get
        // its own outcome instead.
        goodCode = web->lastErrorCode();
    });
    std::thread failing([&] {
        ZqVariant data;
        EXPECT_FALSE(web->callGet("user", ZqVariant(kVarDictionary), data));
        badCode = web->lastErrorCode();
        badText = web->lastErrorText().text();
    });
    waitForRequests(server, 2);
    server.releaseDelayed();
    succeeding.join();
    failing.join();
    EXPECT_EQ(goodCode, 0);
    EXPECT_EQ(badCode, UxWebError::kSessionInvalid);
    EXPECT_EQ(badText, "Session expired");
}

}  // namespace
