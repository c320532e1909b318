/*
 * Exercises ZqHttpRequest against scripted local servers and checks what a caller sees: return
 * codes, error text, delivered bytes, files on disk and the requests the server received. A test
 * typically installs routes on a CloudSimServer, builds a request for one of its URLs, runs
 * perform or downloadToFile, then reads the server's log or the temporary folder. The certificate
 * authority, user agent, injected start failure and cookies are set through static calls and
 * outlive a single request, so tests that change them restore them at their end. Tests that cancel
 * use a second thread that watches the server's log to know when the transfer is under way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CloudSimServer.h"
#include "TempFolder.h"
#include "ZqHttpRequest.h"

using cloudsim::CloudSimServer;
using cloudsim::Fault;
using cloudsim::Route;

namespace {

// Built from the stored length, so zero bytes inside the answer survive and no terminator is
// needed.
std::string textOf(const ZqBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// Covers routes without extra header fields, delay or redirect target; tests needing those last
// fields spell out a Route themselves.
Route answer(const std::string& body, int status = 200) {
    return Route{status, {}, body, Fault::kNone, {}, ""};
}

// The status field is 200 here, so what sets these routes apart is the fault kind and the body.
Route fault(Fault kind, const std::string& body = "") {
    return Route{200, {}, body, kind, {}, ""};
}

// Entries of a folder: the downloads' targets, and any temporary left behind.
int entriesOf(const zqtest::TempFolder& folder) {
    // The iterator skips the dot entries and does not descend, so a subfolder would count as one.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++count;
    }
    return count;
}

// Any stat failure reads as false, including a parent folder that is missing.
bool exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// A file that cannot be opened also yields an empty string, so a test that expects an empty file
// must check exists as well.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates an existing file. The unnamed stream is destroyed at the end of the statement, so the
// content is written out before the next line of a test runs.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Names are compared without regard to case. If a field is repeated, the last value wins and count
// tells how often it was seen. The "<absent>" marker keeps a missing field apart from one sent
// with an empty value.
std::string fieldOf(const cloudsim::RecordedRequest& request, const std::string& name,
                    int* count = nullptr) {
    std::string value = "<absent>";
    int seen = 0;
    for (const auto& field : request.headers) {
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0) {
            value = field.second;
            ++seen;
        }
    }
    if (count != nullptr) {
        *count = seen;
    }
    return value;
}

// Returning false from a progress callback cancels the download; DownloadOutcomes expects -6 for
// it.
bool refuseProgress(uint64_t, uint64_t, void*) { return false; }

}  // namespace

// Each test gets its own server and folder, so request logs and file counts start from zero. The
// certificate authority is static and would leak between tests, hence the reset on both sides.
class ZqHttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ZqHttpRequest::setCertificateAuthority(""); }
    void TearDown() override { ZqHttpRequest::setCertificateAuthority(""); }
    CloudSimServer server;
    zqtest::TempFolder folder;
};

// The transport's outcomes for the answers the service may give.
TEST_F(ZqHttpRequestTest, PerformOutcomes) {
    server.setRoute("/error", fault(Fault::kHtmlError));
    server.setRoute("/empty", fault(Fault::kEmptyBody));
    server.setRoute("/short", fault(Fault::kCutShort, "partial"));
    server.setRoute("/text", fault(Fault::kNotJson));
    cloudsim::RawPeer closing;
    CloudSimServer stopped;
    // The URL is taken while the server still runs; after stop the same address should refuse
    // connections.
    const std::string refusedURL = stopped.url("/gone");
    stopped.stop();
    // The return value and the error text are independent: an empty answer fails without any text,
    // while a cut answer returns true, hands out its bytes and still sets the text. Callers that
    // need a complete answer must look at both.
    struct Case {
        std::string url;
        bool result;
        bool hasBody;
        bool hasError;
    } cases[] = {
        {server.url("/error"), true, true, false},  // the status is not examined
        {server.url("/empty"), false, false, false},
        {server.url("/text"), true, true, false},
        {server.url("/short"), true, true, true},  // bytes and the failure's text
        {refusedURL, false, false, true},
        {closing.url("/closed"), false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ZqHttpRequest request(ZqString(c.url.c_str()), false);
        ZqBuffer out;
        // Old bytes in the buffer must not survive. In the rows without a body the length has to
        // drop to 0 although nothing arrived to replace them.
        out.append("stale", 5);
        EXPECT_EQ(request.perform(kZqHttpGet, nullptr, 0, out), c.result);
        EXPECT_EQ(out.length() > 0, c.hasBody);
        EXPECT_EQ(request.lastErrorText().length() > 0, c.hasError);
    }
    // The table only shows that some bytes came through; this run pins them to exactly what was
    // sent before the cut.
    ZqHttpRequest request(ZqString(server.url("/short").c_str()), false);
    ZqBuffer out;
    ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
    EXPECT_EQ(textOf(out), "partial");
}

TEST_F(ZqHttpRequestTest, DownloadOutcomes) {
    server.setRoute("/file", answer("abc"));
    server.setRoute("/empty", fault(Fault::kEmptyBody));
    const std::string target = folder.file("download.bin");

    {  // A longer old file ends with exactly the received bytes.
        // The old content is 25 bytes and the answer 3, so writing over it without truncating
        // would leave a tail of 22 bytes.
        writeFile(target, "a much longer old content");
        ZqHttpRequest request(ZqString(server.url("/file").c_str()), false);
        EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(target.c_str())), 0);
        EXPECT_EQ(contentOf(target), "abc");
        struct stat status;
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        // The mask keeps only the permission bits. Owner read and write is expected even though
        // writeFile created the old file with the process's default mode.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    {  // A missing folder.
        ZqHttpRequest request(ZqString(server.url("/file").c_str()), false);
        const std::string missing = folder.file("no/such/file");
        EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(missing.c_str())),
                  -406);
        // The same -406 is returned for an empty answer below, so the text is what tells an
        // unwritable target from an answer without bytes.
        EXPECT_STREQ(request.lastErrorText().text(), "Failed to open download file for writing.");
    }
    {  // A progress callback that refuses at once: cancelled, nothing left behind.
        const std::string fresh = folder.file("refused.bin");
        ZqHttpRequest request(ZqString(server.url("/file").c_str()), false);
        // Must be set before the download starts. The context is null because refuseProgress
        // ignores its arguments.
        request.setProgressCallback(&refuseProgress, nullptr);
        EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(fresh.c_str())), -6);
        EXPECT_FALSE(exists(fresh));
    }
    {  // An empty answer: -406 with no text, and the empty file stays.
        const std::string empty = folder.file("empty.bin");
        ZqHttpRequest request(ZqString(server.url("/empty").c_str()), false);
        EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(empty.c_str())),
                  -406);
        EXPECT_EQ(request.lastErrorText().length(), 0u);
        EXPECT_TRUE(exists(empty));
        EXPECT_EQ(contentOf(empty), "");
    }
    // Only the targets remain: no temporary is left behind.
    EXPECT_EQ(entriesOf(folder), 2);
}

// A transport that cannot start (the HTTP library cannot be loaded or cannot make a transfer)
// says so in the request's error text, for both forms, and never passes for a cancellation:
// the download is a transfer error and the old file stays.
TEST_F(ZqHttpRequestTest, ATransportThatCannotStartSaysWhyAndIsNoCancellation) {
    server.setRoute("/file", answer("abc"));
    // Injected text rather than a real load failure. It must reach lastErrorText unchanged, so its
    // wording does not matter to the test.
    const std::string reason = "The HTTP library cannot be loaded: libcurl.so.4: cannot open shared object file.";
    const std::string target = folder.file("kept.bin");
    writeFile(target, "old");
    ZqHttpRequest::setStartFailureForTesting(reason);
    {
        ZqHttpRequest request(ZqString(server.url("/file").c_str()), false);
        ZqBuffer out;
        EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_EQ(request.lastErrorText().text(), reason);
    }
    {
        ZqHttpRequest request(ZqString(server.url("/file").c_str()), false);
        // -12000 is the code a broken transfer also gives, whereas -6 would tell the caller that
        // someone cancelled.
        EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(target.c_str())), -12000);
        EXPECT_EQ(request.lastErrorText().text(), reason);
        EXPECT_EQ(contentOf(target), "old");
    }
    // Static state, so leaving it set would make later tests fail to start. The checks above are
    // EXPECTs and do not return early, which lets a failed check still reach this reset.
    ZqHttpRequest::setStartFailureForTesting("");
    // Neither attempt got as far as the server, so the failure came before any request was sent.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(entriesOf(folder), 1);
    // The transport works again: a request built now transfers.
    ZqHttpRequest request(ZqString(server.url("/file").c_str()), false);
    ZqBuffer out;
    ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
    EXPECT_EQ(textOf(out), "abc");
}

TEST_F(ZqHttpRequestTest, DownloadTransferErrorKeepsPartialBytesAndCancelKeepsOldFile) {
    server.setRoute("/short", fault(Fault::kCutShort, "part"));
    // An hour of delay outlasts any test run, so only the cancel can end this transfer.
    server.setRoute("/slow", Route{200, {}, "x", Fault::kDelay, std::chrono::hours(1), ""});
    const std::string target = folder.file("partial.bin");
    ZqHttpRequest request(ZqString(server.url("/short").c_str()), false);
    EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(target.c_str())), -12000);
    EXPECT_GT(request.lastErrorText().length(), 0u);
    // A transfer error after some bytes leaves those bytes in the target, unlike the cancel below,
    // which leaves the old file as it was.
    EXPECT_EQ(contentOf(target), "part");

    const std::string old = folder.file("old.bin");
    writeFile(old, "old");
    ZqHttpRequest slow(ZqString(server.url("/slow").c_str()), false);
    std::thread canceller([&] {
        // The log already holds the /short request, so a count of 2 means /slow has reached the
        // server. Waiting for 1 would cancel before the slow download was under way.
        while (server.requests().size() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        slow.cancel();
    });
    EXPECT_EQ(slow.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(old.c_str())), -6);
    // The thread holds references to slow and server, and destroying a joinable std::thread would
    // terminate the program.
    canceller.join();
    EXPECT_EQ(contentOf(old), "old");
    // Just partial.bin and old.bin: the cancelled download leaves no temporary beside the file it
    // did not replace.
    EXPECT_EQ(entriesOf(folder), 2);
}

TEST_F(ZqHttpRequestTest, ProgressReportsBytesAndUnknownLength) {
    server.setRoute("/sized", answer(std::string(3000, 's')));
    // A chunked answer announces no total length, so progress reports UINT64_MAX as the expected
    // size instead of a number a caller might divide by.
    server.setRoute("/streamed", fault(Fault::kChunked, std::string(3000, 's')));
    // Keeps the latest report only, so after the download it holds the final totals.
    struct Seen {
        uint64_t done = 0;
        uint64_t expected = 0;
        int calls = 0;
    };
    // Captures nothing, which lets it convert to a plain function pointer; its state travels
    // through the context argument instead. Returning true lets the transfer go on.
    auto record = [](uint64_t done, uint64_t expected, void* context) {
        auto* seen = static_cast<Seen*>(context);
        seen->done = done;
        seen->expected = expected;
        ++seen->calls;
        return true;
    };
    for (const auto& [path, expected] :
         {std::pair<std::string, uint64_t>{"/sized", 3000}, {"/streamed", UINT64_MAX}}) {
        SCOPED_TRACE(path);
        Seen seen;
        ZqHttpRequest request(ZqString(server.url(path).c_str()), false);
        request.setProgressCallback(record, &seen);
        const std::string target = folder.file("progress.bin");
        EXPECT_EQ(request.downloadToFile(kZqHttpGet, nullptr, 0, ZqString(target.c_str())), 0);
        // How many reports come depends on how the bytes arrive, so only a minimum is checked,
        // while the last report must show all 3000 bytes.
        EXPECT_GE(seen.calls, 1);
        EXPECT_EQ(seen.done, 3000u);
        EXPECT_EQ(seen.expected, expected);
    }
}

TEST_F(ZqHttpRequestTest, RequestsAsRecorded) {
    server.setRoute("/r", answer("ok"));
    // The length is given because the second byte is zero; built from the literal alone, the
    // string would stop after "a".
    const std::string body("a\0b=c&d", 7);
    // The body here is what the server should receive, not what is passed in. All rows hand the
    // same 7 bytes to perform, so the GET row shows that a GET drops them. The last row uses a
    // method value outside the three named ones, which goes out as a GET.
    struct Case {
        ZqHttpMethod method;
        const char* name;
        std::string body;
    } cases[] = {{kZqHttpGet, "GET", ""}, {kZqHttpPost, "POST", body}, {kZqHttpPut, "PUT", body},
                 {7, "GET", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The escape %41 stands for "A"; the target must arrive as written, neither decoded nor
        // escaped a second time.
        ZqHttpRequest request(ZqString(server.url("/r?x=%41").c_str()), false);
        request.setHeader("Content-Length", "999");  // replaced by the body's own length
        ZqBuffer out;
        EXPECT_TRUE(request.perform(c.method, body.data(), body.size(), out));
        const auto log = server.requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].method, c.name);
        EXPECT_EQ(log[0].target, "/r?x=%41");
        EXPECT_EQ(log[0].body, c.body);
        // With an Expect field the client could hold the body back while waiting for an interim
        // answer, so none may be sent.
        EXPECT_EQ(fieldOf(log[0], "Expect"), "<absent>");
        if (!c.body.empty()) {
            int count = 0;
            // The caller's 999 must be gone, not merely joined by a second field: one
            // Content-Length with the value 7. Two differing lengths would make the request
            // ambiguous.
            EXPECT_EQ(fieldOf(log[0], "Content-Length", &count), std::to_string(body.size()));
            EXPECT_EQ(count, 1);
        }
    }
}

// Header fields as they go over the wire, read from the raw bytes of the request head.
TEST(ZqHttpRequestHeaders, FieldsAndUserAgentOnTheWire) {
    // Raw bytes are needed here because the test checks the order of fields and the exact form of
    // empty ones.
    cloudsim::RawPeer peer(cloudsim::RawPeer::Mode::kAnswerOk);
    // The agent is static, so it is emptied first to keep the first head independent of tests that
    // ran earlier.
    ZqHttpRequest::setUserAgent("");
    {
        ZqHttpRequest request(ZqString(peer.url("/h").c_str()), false);
        request.setHeader("X-One", "first");
        request.setHeader("X-Two", "two");
        // Setting a name again replaces its value and keeps its position, so X-One still comes
        // before X-Two.
        request.setHeader("X-One", "second");
        ZqBuffer out;
        ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
    }
    ZqHttpRequest::setUserAgent("App/1.2.0 (OSX 13.4) Corvalt_WWW/0.1");
    {
        ZqHttpRequest request(ZqString(peer.url("/h").c_str()), false);
        request.setHeader("X-One", "value");
        // This empties the user agent too: the second head carries a bare User-Agent field
        // although an agent was set just before, while the third, without this call, carries the
        // full text.
        request.clearHeaderValues();
        ZqBuffer out;
        ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
    }
    {
        ZqHttpRequest request(ZqString(peer.url("/h").c_str()), false);
        ZqBuffer out;
        ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
    }
    ZqHttpRequest::setUserAgent("");
    const auto heads = peer.heads();
    // The indexes below follow the order of the three requests, so the count has to be right
    // before they are used.
    ASSERT_EQ(heads.size(), 3u);
    // Replaced in place: one X-One, before X-Two; the user agent goes out empty.
    EXPECT_NE(heads[0].find("\r\nUser-Agent:\r\nX-One: second\r\nX-Two: two\r\n"),
              std::string::npos)
        << heads[0];
    EXPECT_EQ(heads[0].find("first"), std::string::npos);
    // Cleared values keep their names.
    EXPECT_NE(heads[1].find("\r\nUser-Agent:\r\nX-One:\r\n"), std::string::npos) << heads[1];
    EXPECT_NE(heads[2].find("\r\nUser-Agent: App/1.2.0 (OSX 13.4) Corvalt_WWW/0.1\r\n"),
              std::string::npos)
        << heads[2];
}

TEST_F(ZqHttpRequestTest, CancelFromAnotherThreadEndsTheTransfer) {
    server.setRoute("/slow", Route{200, {}, "x", Fault::kDelay, std::chrono::hours(1), ""});
    ZqHttpRequest request(ZqString(server.url("/slow").c_str()), false);
    std::thread canceller([&] {
        // Waits until the server has logged the request, so the cancel meets a running transfer
        // rather than one that has not started.
        while (server.requests().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        request.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    ZqBuffer out;
    EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
    canceller.join();
    // The route would answer after an hour, so ending within 5 seconds shows that the cancel
    // interrupted the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(request.lastErrorText().length(), 0u);
    request.cancel();  // after the end: nothing happens
}

TEST_F(ZqHttpRequestTest, CancelRacesCompletion) {
    server.setRoute("/quick", answer("done"));
    // The two threads interleave differently from run to run; repeating gives the cancel a chance
    // to land before, during and after the transfer.
    for (int round = 0; round < 50; ++round) {
        ZqHttpRequest request(ZqString(server.url("/quick").c_str()), false);
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            // Spins without sleeping so that the cancel follows the flag as closely as possible
            // and competes with a very short transfer.
            while (!go.load()) {
            }
            request.cancel();
        });
        go = true;
        ZqBuffer out;
        const bool ok = request.perform(kZqHttpGet, nullptr, 0, out);
        canceller.join();
        // Either side may win. What must not happen is a reported success with missing or
        // different bytes.
        EXPECT_TRUE(!ok || textOf(out) == "done");
    }
}

TEST_F(ZqHttpRequestTest, SilentRouteTimesOut) {
    server.setRoute("/silent", Route{200, {}, "x", Fault::kDelay, std::chrono::hours(1), ""});
    ZqHttpRequest request(ZqString(server.url("/silent").c_str()), false);
    // The route stays silent for an hour, so these limits are what has to end the request, within
    // the 5 seconds checked below and with an error text.
    request.setTimeouts(1, 2);
    const auto start = std::chrono::steady_clock::now();
    ZqBuffer out;
    EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(request.lastErrorText().length(), 0u);
}

// The limit is 1000 and the answer 4096 bytes. With an announced length the excess is known from
// the header; the chunked answer reveals it only as bytes are counted. Both must fail with an
// empty buffer, unlike a cut answer, which keeps what arrived.
TEST_F(ZqHttpRequestTest, AnswerSizeLimit) {
    const std::string big(4096, 'z');
    server.setRoute("/announced", answer(big));
    server.setRoute("/unannounced", fault(Fault::kChunked, big));
    for (const char* path : {"/announced", "/unannounced"}) {
        SCOPED_TRACE(path);
        ZqHttpRequest request(ZqString(server.url(path).c_str()), false);
        request.setMaxAnswerBytes(1000);
        ZqBuffer out;
        EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_EQ(out.length(), 0u);
        EXPECT_NE(std::string(request.lastErrorText().text()).find("larger"), std::string::npos);
    }
}

TEST_F(ZqHttpRequestTest, Redirects) {
    server.setRoute("/target", answer("arrived"));
    server.setRoute("/hop", Route{302, {}, "", Fault::kRedirect, {}, "/target"});
    server.setRoute("/loop", Route{302, {}, "", Fault::kRedirect, {}, "/loop"});
    server.setRoute("/away", Route{302, {}, "", Fault::kRedirect, {}, "http://192.0.2.1/x"});
    // Redirects that carry a body of their own, as many servers send.
    server.setRoute("/loud", Route{302, {{"Location", "/loud"}}, "moved", Fault::kNone, {}, ""});
    {
        ZqHttpRequest request(ZqString(server.url("/hop").c_str()), false);
        ZqBuffer out;
        EXPECT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_EQ(textOf(out), "arrived");
    }
    // Drops the two requests of the /hop run, so the count below belongs to the loop alone.
    server.clearRequests();
    {
        ZqHttpRequest request(ZqString(server.url("/loop").c_str()), false);
        ZqBuffer out;
        EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_GT(request.lastErrorText().length(), 0u);
        // The first request plus 10 followed redirects; the next redirect is not followed and the
        // call fails.
        EXPECT_EQ(server.requests().size(), 11u);
    }
    {  // Too many redirects hand out none of their bodies.
        ZqHttpRequest request(ZqString(server.url("/loud").c_str()), false);
        ZqBuffer out;
        EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_EQ(textOf(out), "");
        EXPECT_NE(std::string(request.lastErrorText().text()).find("redirects"), std::string::npos);
    }
    {
        ZqHttpRequest request(ZqString(server.url("/away").c_str()), false);
        ZqBuffer out;
        EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
        // The first hop is a local server and is allowed; the redirect then points to a plain http
        // address elsewhere, and the call must fail with text that mentions http.
        EXPECT_NE(std::string(request.lastErrorText().text()).find("http"), std::string::npos);
    }
    {  // Plain http to a host off this machine fails before connecting.
        ZqHttpRequest request("http://192.0.2.1/x", false);
        ZqBuffer out;
        EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_NE(std::string(request.lastErrorText().text()).find("refused"), std::string::npos);
    }
}

TEST_F(ZqHttpRequestTest, Tls) {
    const auto& material = cloudsim::TlsMaterial::instance();
    // The first two rows use the same certificate and differ only in the installed authority, so
    // the authority is what decides. The last two keep the authority and fail because of the name
    // or because the certificate signs itself.
    struct Case {
        CloudSimServer::Certificate certificate;
        bool installAuthority;
        bool succeeds;
    } cases[] = {
        {CloudSimServer::Certificate::kTrusted, true, true},
        {CloudSimServer::Certificate::kTrusted, false, false},
        {CloudSimServer::Certificate::kOtherName, true, false},
        {CloudSimServer::Certificate::kSelfSigned, true, false},
    };
    for (const auto& c : cases) {
        // The certificate is chosen in the constructor, so each row needs a server of its own.
        CloudSimServer secure(CloudSimServer::Scheme::kHttps, c.certificate);
        secure.setRoute("/s", answer("sealed"));
        ZqHttpRequest::setCertificateAuthority(c.installAuthority ? material.caCertificate : "");
        ZqHttpRequest request(ZqString(secure.url("/s").c_str()), false);
        ZqBuffer out;
        EXPECT_EQ(request.perform(kZqHttpGet, nullptr, 0, out), c.succeeds);
        // The error text must be empty exactly when the request succeeds.
        EXPECT_EQ(request.lastErrorText().length() == 0, c.succeeds);
    }
    // https never redirects to plain http.
    CloudSimServer secure(CloudSimServer::Scheme::kHttps);
    server.setRoute("/plain", answer("plain"));
    secure.setRoute("/down", Route{302, {}, "", Fault::kRedirect, {}, server.url("/plain")});
    // Set again so this part does not depend on the table's last row. With it the https hop itself
    // is accepted, leaving the step down to http as the reason for the failure.
    ZqHttpRequest::setCertificateAuthority(material.caCertificate);
    ZqHttpRequest request(ZqString(secure.url("/down").c_str()), false);
    ZqBuffer out;
    EXPECT_FALSE(request.perform(kZqHttpGet, nullptr, 0, out));
    EXPECT_GT(request.lastErrorText().length(), 0u);
    // The plain server saw nothing, so the redirect was stopped before a request went out, not
    // after its answer came.
    EXPECT_TRUE(server.requests().empty());
}

TEST(ZqHttpRequestCookies, MatchingAndStore) {
    CloudSimServer server;
    server.setRoute("/api/call", Route{200, {{"Set-Cookie", "fromAnswer=1; Path=/"}}, "ok",
                                       Fault::kNone, {}, ""});
    const std::string port = std::to_string(server.port());
    // The call goes to /api/call on 127.0.0.1. "exact" matches through /api, and "root" through
    // its null path, which covers the whole host. "deeper" needs /api/other, "other" and "sub"
    // belong to other hosts, and "nopath" is accepted but its empty path matches nothing. Null and
    // empty paths are therefore not interchangeable.
    ASSERT_TRUE(ZqHttpRequest::setCookie("exact", "1", "127.0.0.1", "/api"));
    ASSERT_TRUE(ZqHttpRequest::setCookie("root", "2", "127.0.0.1", nullptr));
    ASSERT_TRUE(ZqHttpRequest::setCookie("deeper", "3", "127.0.0.1", "/api/other"));
    ASSERT_TRUE(ZqHttpRequest::setCookie("other", "4", "example.org", "/"));
    ASSERT_TRUE(ZqHttpRequest::setCookie("nopath", "5", "127.0.0.1", ""));
    ASSERT_TRUE(ZqHttpRequest::setCookie("sub", "6", "localhost", "/"));
    struct Case {
        std::string host;
        bool handleCookies;
        std::string expected;
    } cases[] = {
        {"127.0.0.1", true, "exact=1; root=2"},
        {"127.0.0.1", false, "<absent>"},
        {"localhost", true, "sub=6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        server.clearRequests();
        // The same server is reached under two names, so the cookies must be chosen by the host
        // written in the URL and not by the machine behind it.
        const std::string url = "http://" + c.host + ":" + port + "/api/call";
        ZqHttpRequest request(ZqString(url.c_str()), c.handleCookies);
        ZqBuffer out;
        ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(fieldOf(server.requests()[0], "Cookie"), c.expected);
    }
    // The answer's Set-Cookie was not stored, and a deleted cookie is no longer sent.
    EXPECT_TRUE(ZqHttpRequest::deleteCookie("exact", "", "127.0.0.1", "/api"));
    server.clearRequests();
    {
        ZqHttpRequest request(ZqString(("http://127.0.0.1:" + port + "/api/call").c_str()), true);
        ZqBuffer out;
        ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
    }
    // The earlier answers offered fromAnswer with path /, which would show up here if it had been
    // stored. The removal of "exact" was given an empty value although it was set to "1", so the
    // value need not match.
    EXPECT_EQ(fieldOf(server.requests()[0], "Cookie"), "root=2");
    // A cookie is found again by name, domain and path, so each one gets the path it was set with:
    // null, /api/other or empty. Wrapping the literals in std::string makes the comparison one of
    // text, not of pointers.
    for (const char* name : {"root", "deeper", "nopath"}) {
        ZqHttpRequest::deleteCookie(name, "", "127.0.0.1", name == std::string("root") ? nullptr
                                                            : name == std::string("deeper")
                                                                ? "/api/other"
                                                                : "");
    }
    ZqHttpRequest::deleteCookie("other", "", "example.org", "/");
    ZqHttpRequest::deleteCookie("sub", "", "localhost", "/");
}

// A redirect from one loopback server ("127.0.0.1") to another ("localhost", its own port):
// each hop carries the cookies of its own URL, and a body never follows to the other origin.
TEST(ZqHttpRequestCookies, RedirectsToAnotherOrigin) {
    CloudSimServer first;
    CloudSimServer second;
    second.setRoute("/land", answer("landed"));
    first.setRoute("/land", answer("home"));
    const std::string away = "http://localhost:" + std::to_string(second.port()) + "/land";
    ASSERT_TRUE(ZqHttpRequest::setCookie("session", "secret", "127.0.0.1", "/"));
    ASSERT_TRUE(ZqHttpRequest::setCookie("theirs", "2", "localhost", "/"));
    // A POST answered with 302 becomes a GET without a body, so it may go on to the other origin.
    // 307 and 308 keep the method and body, and a PUT keeps them under 301 as well, so those rows
    // must stop at the first server.
    struct Case {
        const char* label;
        int status;
        std::string location;
        ZqHttpMethod method;
        bool handleCookies;
        bool arrives;               // the answer is the last hop's
        std::string secondMethod;   // what the other server received; empty: nothing
        std::string secondCookie;
        std::string secondBody;
    } cases[] = {
        {"get, 302, cookies", 302, away, kZqHttpGet, true, true, "GET", "theirs=2", ""},
        {"get, 302, no cookies", 302, away, kZqHttpGet, false, true, "GET", "<absent>", ""},
        {"post, 302 turns into a get", 302, away, kZqHttpPost, true, true, "GET", "theirs=2", ""},
        {"post, 307 to another origin", 307, away, kZqHttpPost, true, false, "", "", ""},
        {"post, 308 to another origin", 308, away, kZqHttpPost, true, false, "", "", ""},
        {"put, 301 to another origin", 301, away, kZqHttpPut, true, false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        first.clearRequests();
        second.clearRequests();
        // Replaces the route of the previous row; the request always starts at the same path and
        // only the answer changes.
        first.setRoute("/start", Route{c.status, {}, "", Fault::kRedirect, {}, c.location});
        ZqHttpRequest request(ZqString(first.url("/start").c_str()), c.handleCookies);
        const std::string password = "user=ann&password=annsSecret1";
        const bool body = c.method != kZqHttpGet;
        ZqBuffer out;
        EXPECT_EQ(request.perform(c.method, body ? password.data() : nullptr,
                                  body ? password.size() : 0, out),
                  c.arrives);
        ASSERT_EQ(first.requests().size(), 1u);
        // The first server gets its own session cookie even in the rows that later stop; switching
        // cookies off removes the field altogether.
        EXPECT_EQ(fieldOf(first.requests()[0], "Cookie"),
                  c.handleCookies ? "session=secret" : "<absent>");
        // An empty method marks the rows where nothing may arrive: the second server's log stays
        // empty and the error text names the reason.
        if (c.secondMethod.empty()) {
            EXPECT_TRUE(second.requests().empty());
            EXPECT_NE(std::string(request.lastErrorText().text()).find("another site"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(textOf(out), "landed");
        ASSERT_EQ(second.requests().size(), 1u);
        EXPECT_EQ(second.requests()[0].method, c.secondMethod);
        // Must be the second host's own cookie, or none; the session cookie of the first host must
        // not travel along.
        EXPECT_EQ(fieldOf(second.requests()[0], "Cookie"), c.secondCookie);
        EXPECT_EQ(second.requests()[0].body, c.secondBody);
    }
    // Within one origin a 307 keeps the method, the body and that origin's cookies.
    first.clearRequests();
    // The relative location resolves against the first server, so both hops appear in its log:
    // /start at index 0 and /land at index 1.
    first.setRoute("/start", Route{307, {}, "", Fault::kRedirect, {}, "/land"});
    ZqHttpRequest request(ZqString(first.url("/start").c_str()), true);
    ZqBuffer out;
    ASSERT_TRUE(request.perform(kZqHttpPost, "k=v", 3, out));
    EXPECT_EQ(textOf(out), "home");
    ASSERT_EQ(first.requests().size(), 2u);
    EXPECT_EQ(first.requests()[1].method, "POST");
    EXPECT_EQ(first.requests()[1].body, "k=v");
    EXPECT_EQ(fieldOf(first.requests()[1], "Cookie"), "session=secret");
    // Cookies are shared by all requests in the process, so those set here are removed again for
    // later tests.
    ZqHttpRequest::deleteCookie("session", "", "127.0.0.1", "/");
    ZqHttpRequest::deleteCookie("theirs", "", "localhost", "/");
}

TEST(ZqHttpRequestCookies, DomainAndPathMatching) {
    CloudSimServer server;
    server.setRoute("/a/b", answer("ok"));
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/a/b";
    // A leading dot and letter case in the domain make no difference. "calhost" is a textual
    // ending of the host but not a whole label, and "sub.localhost" is narrower than the host, so
    // neither matches. The path must lead the request path: /a and /a/b do, /b does not, and an
    // empty path matches nothing.
    struct Case {
        const char* domain;
        const char* path;
        bool sent;
    } cases[] = {
        {"localhost", "/a", true},   {".localhost", "/", true},  {"LOCALHOST", "/a/b", true},
        {"calhost", "/", false},     {"localhost", "/b", false}, {"localhost", "", false},
        {"sub.localhost", "/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " " + c.path);
        // Storing succeeds even for a cookie that will not be sent; matching is decided when a
        // request is made.
        ASSERT_TRUE(ZqHttpRequest::setCookie("k", "v", c.domain, c.path));
        server.clearRequests();
        ZqHttpRequest request(ZqString(url.c_str()), true);
        ZqBuffer out;
        ASSERT_TRUE(request.perform(kZqHttpGet, nullptr, 0, out));
        EXPECT_EQ(fieldOf(server.requests()[0], "Cookie") == "k=v", c.sent);
        // Removed with the same domain spelling and path, so the next row finds no cookie but its
        // own.
        ZqHttpRequest::deleteCookie("k", "v", c.domain, c.path);
    }
}

TEST(ZqHttpRequestCookies, UnbuildableCookiesAreRefused) {
    // A name and a domain are required, and the value may not be null. A semicolon would end the
    // value and begin an attribute, a line break could begin a new header field, and an equals
    // sign or space would blur where the name ends.
    struct Case {
        const char* name;
        const char* value;
        const char* domain;
    } cases[] = {
        {"", "v", "host"},      {nullptr, "v", "host"}, {"n", "v", ""},     {"n", "v", nullptr},
        {"n", "a;b", "host"},   {"n", "a\nb", "host"},  {"a=b", "v", "host"}, {"n m", "v", "host"},
        {"n", nullptr, "host"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ZqHttpRequest::setCookie(c.name, c.value, c.domain, "/"));
        // Removal applies the same checks, so a null value is refused here although an empty one
        // is accepted elsewhere.
        EXPECT_FALSE(ZqHttpRequest::deleteCookie(c.name, c.value, c.domain, "/"));
    }
    // The path goes through the same kind of check: a semicolon in it is refused even when name,
    // value and domain are fine.
    EXPECT_FALSE(ZqHttpRequest::setCookie("n", "v", "host", "/a;b"));
}
