/*
 * Checks what the web client puts on the wire and how it reads what comes back. The fixture tests
 * set a route on a simulated loopback service, make a call, then drain the recorded requests with
 * take() and compare raw targets, bodies and headers. Multipart bodies go to a raw peer instead,
 * and the envelope and code map tests feed the parsing functions directly without a server. The
 * client's initialisation count, test endpoint and log sink are static state, so a test has to
 * begin and end with resetClient() to keep its settings from reaching the next one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TempFolder.h"
#include "UxWebTestSupport.h"

using namespace uxwebtest;
using cloudsim::Fault;

// Reaches the request forms together with their outcome, as the operations that take the raw
// body do.
struct UxWebTestPeer {
    // Discards the received bytes and returns only the transfer outcome. That outcome separates an
    // empty answer from a failed connection, which callGet reports under the same error code.
    static UxWeb::Transfer get(UxWeb& web, const char* path, bool withAPIPath) {
        ZqBuffer out;
        return web.get(path, ZqVariant(kVarDictionary), out, withAPIPath,
                       UxWeb::RequestOptions());
    }
};

namespace {

class UxWebRequestTest : public WebFixture {};

ZqVariant dictionary() { return ZqVariant(kVarDictionary); }

TEST_F(UxWebRequestTest, commonParametersCarryTheTokenOrTheKeyNeverBoth) {
    server.setRoute("/api/rest/v1/ping", answer(ok("{}")));
    ZqVariant data;
    web->setToken("tok1");
    // The caller's format and appname collide with the client's common parameters on purpose. The
    // client's values win, while x, which collides with nothing, is sent along.
    ZqVariant mine = dictionary();
    mine["format"] = "xml";
    mine["appname"] = "Mine";
    mine["x"] = "1";
    ASSERT_TRUE(web->callGet("ping", mine, data));
    // Clearing the token makes the next call fall back to the API key, so the two requests show
    // one credential each.
    web->setToken("");
    ASSERT_TRUE(web->callGet("ping", dictionary(), data));
    const auto sent = take();
    ASSERT_EQ(sent.size(), 2u);
    // Comparing the whole query, not single pairs, proves that no apikey travels beside the token
    // and that the keys are sorted.
    EXPECT_EQ(queryOf(sent[0].target),
              "appname=QorTest&appver=1.2.0&format=json&token=tok1&x=1");
    EXPECT_EQ(queryOf(sent[1].target), std::string("apikey=") + kApiKey +
                                           "&appname=QorTest&appver=1.2.0&format=json");
    // The caller's dictionary is not changed.
    EXPECT_STREQ(ZqString(mine["format"], false).text(), "xml");
}

TEST_F(UxWebRequestTest, missingApplicationNamesFailBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        const char* version;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"", "1.0", UxWebError::kNoAppName, "No app name specified."},
        {"App", "", UxWebError::kNoAppVersion, "No app version specified."},
    };
    for (const Case& c : cases) {
        // SetUp has already initialised a client with valid names. Its reference and its
        // initialisations must go first, so that init below starts over with the incomplete names.
        web.reset();
        resetClient();
        UxWebTestEndpoint endpoint;
        endpoint.port = server.port();
        // resetClient() has just removed the endpoint, so it is set again before init. Otherwise
        // the empty request list at the end would say nothing about this server.
        UxWeb::setTestEndpoint(&endpoint);
        UxWeb::init(c.name, c.version, kApiKey, "127.0.0.1");
        web = UxWeb::getInstance();
        // The old value shows that a failing call resets its output to null and does not leave
        // what the caller had there.
        ZqVariant data = "stale";
        EXPECT_FALSE(web->callPost("login", dictionary(), data));
        EXPECT_TRUE(data.isNull());
        EXPECT_EQ(web->lastErrorCode(), c.code);
        EXPECT_STREQ(web->lastErrorText().text(), c.text);
    }
    EXPECT_TRUE(take().empty());
}

TEST_F(UxWebRequestTest, queryTextInKeyOrderWithEveryValueKind) {
    server.setRoute("/api/rest/v1/echo", answer("x"));
    ZqVariant parameters = dictionary();
    parameters["b"] = true;
    // Separators inside a value must be escaped or they would split the pair. The space becomes
    // %20 and not a plus sign, and the two UTF-8 bytes of the accented letter become %C3%A9.
    parameters["a"] = "a b&c=d/\xC3\xA9";
    parameters["B"] = int32_t{-7};
    parameters["_x"] = false;
    parameters["f"] = 1.5f;
    // The largest 64-bit value shows that the number is written as unsigned; read as signed it
    // would come out as -1.
    parameters["u"] = uint64_t{UINT64_MAX};
    parameters["\xC3\xA9"] = uint32_t{7};
    ZqBuffer out;
    ASSERT_TRUE(web->httpGet("echo", parameters, out, true));
    EXPECT_EQ(textOf(out), "x");
    // A value that is not a dictionary has no pairs and gives empty text, the same as an empty
    // dictionary.
    EXPECT_STREQ(UxWeb::buildQuery(ZqVariant("text")).text(), "");
    EXPECT_STREQ(UxWeb::buildQuery(dictionary()).text(), "");
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // Keys sort by byte value: B (0x42), underscore (0x5F), the lower-case letters (from 0x61),
    // then the key that starts with 0xC3. Floats are written with six decimals, so 1.5 becomes
    // 1.500000.
    EXPECT_EQ(sent[0].target,
              "/api/rest/v1/echo?B=-7&_x=false&a=a%20b%26c%3Dd%2F%C3%A9&b=true&f=1.500000"
              "&u=18446744073709551615&%C3%A9=7");
}

TEST_F(UxWebRequestTest, formPostBodyAndContentType) {
    server.setRoute("/api/rest/v1/login", answer(ok(R"({"token":"t"})")));
    ZqVariant parameters = dictionary();
    parameters["user"] = "x y";
    parameters["pass"] = "p&q";
    ZqVariant data;
    ASSERT_TRUE(web->callPost("login", parameters, data));
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // A form post carries its parameters in the body, so the target must have no query, which also
    // keeps the password out of the URL.
    EXPECT_EQ(sent[0].target, "/api/rest/v1/login");
    EXPECT_EQ(sent[0].body, std::string("apikey=") + kApiKey +
                                "&appname=QorTest&appver=1.2.0&format=json&pass=p%26q&user=x%20y");
    EXPECT_EQ(headerOf(sent[0], "Content-Type"),
              "application/x-www-form-urlencoded; charset:utf-8");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the agent text is left open.
    EXPECT_EQ(headerOf(sent[0], "User-Agent").rfind("QorTest/1.2.0 (OSX ", 0), 0u);
}

TEST_F(UxWebRequestTest, multipartBodiesByteForByte) {
    // The raw peer keeps the message as it came; the server above would parse the parts.
    cloudsim::RawPeer peer(cloudsim::RawPeer::Mode::kAnswerOk);
    web->setPort(peer.port());
    // The explicit length keeps the zero byte: 7 characters of JSON, then 0x00 and 0x01, make 9.
    // Built from the literal alone, the string would end after the 7 and the test would not cover
    // binary content.
    const std::string file("{\"a\":1}\0\x01", 9);
    ZqVariant parameters = dictionary();
    parameters["public"] = "1";
    // 5000000000 does not fit in 32 bits, so a narrowed id would show up in the body as a
    // different number.
    parameters["id"] = uint64_t{5000000000ull};
    ZqBuffer out;
    ASSERT_TRUE(web->httpPostToneData("gallerix/tone", parameters, bufferOf(file), out));
    ASSERT_TRUE(web->httpPostToneData("gallerix/tone", dictionary(), bufferOf(file), out));
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string upload =
        "--0xYmVnIkDsJtGdO\r\n"
        "Content-Disposition: form-data; name=\"upload\"; filename=\"ZqPreset.zqt\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        file + "\r\n--0xYmVnIkDsJtGdO--\r\n";
    // Each parameter becomes a part of its own, in key order, so id precedes public although it
    // was added second. The file part comes last and holds the closing boundary.
    const std::string withParameters =
        "--0xYmVnIkDsJtGdO\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n"
        "5000000000\r\n"
        "--0xYmVnIkDsJtGdO\r\nContent-Disposition: form-data; name=\"public\"\r\n\r\n1\r\n" +
        upload;
    const std::string expected[] = {withParameters, upload};
    for (size_t i = 0; i < 2; ++i) {
        const std::string& message = messages[i];
        // The first blank line ends the header. The parts contain blank lines too, but find stops
        // at the earliest; the 4 skips the two line ends themselves.
        const size_t bodyStart = message.find("\r\n\r\n") + 4;
        EXPECT_EQ(message.substr(bodyStart), expected[i]);
        const std::string head = message.substr(0, bodyStart);
        EXPECT_EQ(head.rfind("POST /api/rest/v1/gallerix/tone HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: multipart/form-data; charset=utf-8; "
                            "boundary=0xYmVnIkDsJtGdO\r\n"),
                  std::string::npos)
            << head;
        // The length is that of the whole body, with the boundaries and the zero byte counted. A
        // length taken from zero-terminated text would come out too short.
        EXPECT_NE(head.find("Content-Length: " + std::to_string(expected[i].size()) + "\r\n"),
                  std::string::npos)
            << head;
    }
}

TEST_F(UxWebRequestTest, jsonPostKeepsItsParametersInTheQuery) {
    server.setRoute("/api/rest/v1/torvin/a/b", answer(ok("{}")));
    ZqVariant parameters = dictionary();
    parameters["torvinVersion"] = uint32_t{2};
    ZqBuffer out;
    // The document fills the body, so the parameters have to go into the query. Only the given one
    // appears there, because httpPostData adds no common parameters, unlike callPost.
    ASSERT_TRUE(
        web->httpPostData("torvin/a/b", parameters, bufferOf("{\n  \"k\": [1, 2]\n}"), out));
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/rest/v1/torvin/a/b?torvinVersion=2");
    // The line breaks and spaces must survive: the text is sent as given, not parsed and written
    // again.
    EXPECT_EQ(sent[0].body, "{\n  \"k\": [1, 2]\n}");
    EXPECT_EQ(headerOf(sent[0], "Content-Type"), "application/json");
}

// Runs parseAnswer on fixed bodies, with no init and no server. Each row names the body, the
// expected return value, and the error code and text that must be left in the client.
TEST(UxWebAnswer, envelopeReadings) {
    resetClient();
    UxWeb::Ref web = UxWeb::getInstance();
    struct Case {
        const char* name;
        std::string answer;
        bool result;
        int32_t code;
        const char* text;
    };
    // The status must be exactly "OK"; lower case counts as a failure. A code given as text is
    // read by its leading number, so "74 more" is 74 and becomes -2102, while "abc" and the float
    // 73.5 fall to the general -2100. Null or absent data under an OK status is -2006, as is an
    // empty body.
    const Case cases[] = {
        {"data", ok(R"({"k":"v"})"), true, 0, ""},
        {"null data", ok("null"), false, -2006, "No data received."},
        {"no data", R"({"result":{"status":"OK"}})", false, -2006, "No data received."},
        {"lower-case ok", R"({"result":{"status":"ok","data":{}}})", false, -2100, ""},
        {"code 73", failure("73", "Bad user"), false, -2101, "Bad user"},
        {"code as text", failure("\"9995\"", "Maintenance"), false, -2121, "Maintenance"},
        {"text with a leading number", failure("\"74 more\"", "x"), false, -2102, "x"},
        {"text without a number", failure("\"abc\"", "x"), false, -2100, "x"},
        {"unlisted code", failure("1234", "Odd"), false, -2100, "Odd"},
        {"no code", R"({"result":{"status":"ERROR","string":"s"}})", false, -2100, "s"},
        {"float code", failure("73.5", "f"), false, -2100, "f"},
        {"string not text", R"({"result":{"status":"E","code":73,"string":5}})", false, -2101,
         ""},
        // Bodies without the service's result say nothing of what it did.
        {"no result", R"({"other":1})", false, -2010, "The answer holds no result."},
        {"a proxy's message", R"({"message":"Internal server error"})", false, -2010,
         "The answer holds no result."},
        {"result not an object", R"({"result":"FAIL"})", false, -2010,
         "The answer holds no result."},
        {"array", R"([{"result":{"status":"OK","data":1}}])", false, -2010,
         "The answer holds no result."},
        {"not JSON", "this is not JSON <", false, -2003, "Malformed JSON data."},
        {"HTML page", "<html><body>500</body></html>", false, -2003, "Malformed JSON data."},
        {"empty", "", false, -2006, "No data received."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so that a null afterwards can only come from parseAnswer. The
        // last check in the loop ties the two together: the output is null exactly when the call
        // fails.
        ZqVariant out = "stale";
        EXPECT_EQ(web->parseAnswer("m", bufferOf(c.answer), out), c.result);
        EXPECT_EQ(web->lastErrorCode(), c.code);
        EXPECT_STREQ(web->lastErrorText().text(), c.text);
        EXPECT_EQ(out.isNull(), !c.result);
    }
    ZqVariant out;
    // The data member may be an array as well as an object and is handed over as it is.
    ASSERT_TRUE(web->parseAnswer("m", bufferOf(ok("[1,2]")), out));
    EXPECT_EQ(out.count(), 2u);
    web.reset();
    resetClient();
}

TEST(UxWebAnswer, serviceCodeMapAtEveryBoundary) {
    // The pairs sit on both sides of each edge. For example 65 is unlisted and gives -2100, 66 to
    // 72 run from -2104 to -2110, and 73 and 74 break that run with -2101 and -2102. Zero and
    // negative codes also give -2100.
    const std::pair<int32_t, int32_t> cases[] = {
        {65, -2100},    {66, -2104},    {72, -2110},    {73, -2101},    {74, -2102},
        {75, -2111},    {78, -2114},    {79, -2100},    {329, -2100},   {330, -2119},
        {331, -2120},   {332, -2100},   {7718, -2122},  {9995, -2121},  {9996, -2103},
        {15875, -2100}, {15876, -2115}, {15878, -2117}, {15879, -2118}, {15880, -2100},
        {0, -2100},     {-73, -2100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UxWeb::mapServiceCode(c.first), c.second) << c.first;
    }
}

TEST_F(UxWebRequestTest, anEmptyAnswerAndAFailedTransferAreBothMinus2004) {
    server.setRoute("/api/rest/v1/empty", fault(Fault::kEmptyBody));
    ZqVariant data;
    EXPECT_FALSE(web->callGet("empty", dictionary(), data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    // The text is what tells the two cases apart for a caller of callGet: it is empty for an empty
    // answer and filled after a failed connection, as the end of this test shows.
    EXPECT_STREQ(web->lastErrorText().text(), "");
    EXPECT_EQ(UxWebTestPeer::get(*web, "empty", true), UxWeb::Transfer::kEmptyAnswer);

    // An HTML page is a successful transfer, since bytes arrived. It fails one step later, when
    // the bytes are parsed as JSON.
    server.setRoute("/api/rest/v1/html", fault(Fault::kHtmlError));
    EXPECT_FALSE(web->callGet("html", dictionary(), data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kMalformedJSON);
    EXPECT_EQ(UxWebTestPeer::get(*web, "html", true), UxWeb::Transfer::kBytes);

    // With the server stopped, the same call fails at the connection. This has to come last, as
    // the earlier steps need the server running.
    server.stop();
    EXPECT_FALSE(web->callGet("empty", dictionary(), data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    EXPECT_NE(web->lastErrorText().length(), 0u);
    EXPECT_EQ(UxWebTestPeer::get(*web, "empty", true), UxWeb::Transfer::kFailed);
}

// Shared between a test and its callback: calls counts how often the callback ran, and allow is
// the answer it gives, so setting it to false cancels the transfer.
struct Progress {
    int calls = 0;
    bool allow = true;
};

// The byte counts are ignored. The context must point to a Progress that outlives the transfer,
// since the cast is unchecked.
bool onProgress(uint64_t, uint64_t, void* context) {
    auto* progress = static_cast<Progress*>(context);
    ++progress->calls;
    return progress->allow;
}

TEST_F(UxWebRequestTest, getIntoAFile) {
    zqtest::TempFolder folder;
    server.setRoute("/getrelease", answer("IMAGE"));
    LogCapture log;
    web->setLogLevel(1);
    ZqVariant parameters = dictionary();
    parameters["rid"] = uint64_t{9};
    Progress progress;
    const std::string target = folder.file("image.bin");
    // The false leaves out the API path, so the target is /getrelease and not
    // /api/rest/v1/getrelease.
    EXPECT_TRUE(web->httpGetToFile("getrelease", parameters, target.c_str(), false, &onProgress,
                                   &progress));
    EXPECT_EQ(web->lastErrorCode(), 0);
    EXPECT_EQ(zqtest::TempFolder::read(target), "IMAGE");
    EXPECT_GT(progress.calls, 0);
    // Level 1 prints errors only, so a successful download leaves the log empty.
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(take()[0].target, "/getrelease?rid=9");

    progress.allow = false;
    EXPECT_FALSE(web->httpGetToFile("getrelease", parameters, folder.file("cancelled").c_str(),
                                    false, &onProgress, &progress));
    // Cancelling has its own code, -6, so a caller can tell it from the -2004 of a broken
    // connection. Both are logged, as the checks at the end require.
    EXPECT_EQ(web->lastErrorCode(), -6);

    server.stop();
    EXPECT_FALSE(web->httpGetToFile("getrelease", parameters, folder.file("failed").c_str(),
                                    false, nullptr, nullptr));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    EXPECT_NE(log.all().find("UxWeb ERROR: calling method getrelease: -6 - "),
              std::string::npos);
    EXPECT_NE(log.all().find("UxWeb ERROR: calling method getrelease: -2004 - "),
              std::string::npos);
}

TEST_F(UxWebRequestTest, theLogHidesSecretsAtEveryLevel) {
    server.setRoute("/api/rest/v1/login", answer(failure("73", "Bad password")));
    server.setRoute("/api/rest/v1/ping", answer(ok("{}")));
    LogCapture log;
    ZqVariant parameters = dictionary();
    parameters["user"] = "ann";
    parameters["pass"] = "hunter2";
    parameters["totp"] = "123456";
    ZqVariant data;
    EXPECT_FALSE(web->callPost("login", parameters, data));
    EXPECT_EQ(log.all(), "");  // level 0 prints nothing

    web->setLogLevel(1);
    EXPECT_FALSE(web->callPost("login", parameters, data));
    EXPECT_EQ(log.all(), "UxWeb ERROR: calling method login: -2101 - Bad password\n");

    web->setLogLevel(2);
    // The ping below must carry a token for its masking to be seen. Clearing it afterwards makes
    // the login carry the API key, which then has to be masked in the form body.
    web->setToken("secret-token");
    EXPECT_TRUE(web->callGet("ping", dictionary(), data));
    web->setToken("");
    EXPECT_FALSE(web->callPost("login", parameters, data));
    ZqBuffer out;
    server.setRoute("/api/rest/v1/torvin/a/b", answer(ok("{}")));
    // The token's value contains an escaped quote, so the masking has to run on to the real
    // closing quote. The name after it must stay readable.
    EXPECT_TRUE(web->httpPostData("torvin/a/b", dictionary(),
                                  bufferOf("{\n  \"token\": \"jt\\\"ok\",\n  \"name\": \"n\"\n}"),
                                  out));
    web->setLogLevel(1);
    // A method name may itself carry a query. Here apikey, usid and password are masked, while
    // refkey keeps its value.
    web->setLastError("asset/data/?refkey=x&apikey=k3y&usid=u1&password=pw", -2004, "t");
    const std::string all = log.all();
    // Searches the complete log, from every level used above, for the raw secrets. The checks that
    // follow then prove that the lines were printed and masked, not merely left out.
    for (const char* secret :
         {"hunter2", "123456", "secret-token", kApiKey, "k3y", "u1", "pw", "jt", "ok\\"}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
    }
    EXPECT_NE(all.find("httpGet url: http://127.0.0.1:" + std::to_string(server.port()) +
                       "/api/rest/v1/ping?appname=QorTest&appver=1.2.0&format=json&token=" +
                       UxWeb::kSecretMarker + "\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(std::string("PARAMS TO POST: apikey=") + UxWeb::kSecretMarker +
                       "&appname=QorTest&appver=1.2.0&format=json&pass=" +
                       UxWeb::kSecretMarker + "&totp=" + UxWeb::kSecretMarker +
                       "&user=ann\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(std::string("  \"token\": \"") + UxWeb::kSecretMarker +
                       "\",\n  \"name\": \"n\"\n}"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(std::string("calling method asset/data/?refkey=x&apikey=") +
                       UxWeb::kSecretMarker + "&usid=" + UxWeb::kSecretMarker + "&password=" +
                       UxWeb::kSecretMarker + ": -2004 - t\n"),
              std::string::npos)
        << all;
}

class UxWebHttpsTest : public WebFixture {
protected:
    UxWebHttpsTest() : WebFixture(cloudsim::CloudSimServer::Scheme::kHttps) {}
    // Replaces the base SetUp without calling it, because that one sets up a plain HTTP endpoint.
    // The order matters: reset, then the endpoint with its authority, then init.
    void SetUp() override {
        resetClient();
        UxWebTestEndpoint endpoint;
        endpoint.secure = true;
        endpoint.port = server.port();
        endpoint.certificateAuthority = cloudsim::TlsMaterial::instance().caCertificate;
        UxWeb::setTestEndpoint(&endpoint);
        // The return value 1 confirms that this is the first initialisation, with none left over
        // from an earlier test.
        ASSERT_EQ(UxWeb::init(kAppName, kAppVersion, kApiKey, "127.0.0.1"), 1);
        web = UxWeb::getInstance();
    }
};

TEST_F(UxWebHttpsTest, callGetOverTlsWithTheTestAuthority) {
    server.setRoute("/api/rest/v1/ping", answer(ok(R"({"ping":"pong"})")));
    ZqVariant data;
    ASSERT_TRUE(web->callGet("ping", dictionary(), data)) << web->lastErrorText().text();
    EXPECT_STREQ(ZqString(data["ping"], false).text(), "pong");
    // With both flags false the base URL is the scheme, host and port alone, so it shows that the
    // secure endpoint was taken up.
    EXPECT_STREQ(web->getBaseURL(false, false).text(),
                 ("https://127.0.0.1:" + std::to_string(server.port())).c_str());
}

}  // namespace
