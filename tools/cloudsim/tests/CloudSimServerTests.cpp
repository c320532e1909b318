/*
 * Checks CloudSimServer and RawPeer from the client's side, over real loopback connections. The
 * server tests script routes, send requests and compare what the client sees with what the server
 * recorded. Timing is settled by waiting on the request log or by stopping the server, not by
 * fixed sleeps.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include "CloudSimServer.h"

using cloudsim::CloudSimServer;
using cloudsim::Fault;
using cloudsim::Route;

namespace {

httplib::Client clientFor(const CloudSimServer& server) {
    httplib::Client client("127.0.0.1", server.port());
    // Bounds a read that gets no data to five seconds, so a stuck answer fails the test instead of
    // hanging it.
    client.set_read_timeout(5, 0);
    return client;
}

}  // namespace

TEST(CloudSimServer, RecordsTheRawRequest) {
    CloudSimServer server;
    server.setRoute("/api", Route{201, {{"X-Answer", "yes"}}, "answer", Fault::kNone, {}, ""});
    auto client = clientFor(server);
    const httplib::Headers fields{{"X-First", "1"}};
    // The explicit length of 10 (4 + 1 + 5) carries the body past its zero byte, where a plain C
    // string would end.
    const auto result = client.Post("/api?a=%20b&c", fields, std::string("body\0bytes", 10),
                                    "application/octet-stream");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "answer");
    EXPECT_EQ(result->get_header_value("X-Answer"), "yes");
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    // The route was found by "/api" alone, yet the record keeps the query undecoded, including
    // "%20" and the valueless "c".
    EXPECT_EQ(log[0].target, "/api?a=%20b&c");
    EXPECT_EQ(log[0].body, std::string("body\0bytes", 10));
    bool sawField = false;
    // Searches instead of using a fixed position, since the client adds header fields of its own.
    for (const auto& field : log[0].headers) {
        sawField = sawField || (field.first == "X-First" && field.second == "1");
    }
    EXPECT_TRUE(sawField);
}

TEST(CloudSimServer, PlaysEachFault) {
    CloudSimServer server;
    server.setRoute("/empty", Route{200, {}, "", Fault::kEmptyBody, {}, ""});
    // The fault overrides the route's status: 200 is scripted here, but 500 is expected below.
    server.setRoute("/html", Route{200, {}, "", Fault::kHtmlError, {}, ""});
    server.setRoute("/text", Route{200, {}, "", Fault::kNotJson, {}, ""});
    server.setRoute("/short", Route{200, {}, "0123456789", Fault::kCutShort, {}, ""});
    server.setRoute("/chunked", Route{200, {}, std::string(3000, 'c'), Fault::kChunked, {}, ""});
    server.setRoute("/moved", Route{302, {}, "", Fault::kRedirect, {}, "/elsewhere"});
    auto client = clientFor(server);

    auto empty = client.Get("/empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 200);
    EXPECT_TRUE(empty->body.empty());
    auto html = client.Get("/html");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->status, 500);
    EXPECT_NE(html->body.find("<html>"), std::string::npos);
    auto text = client.Get("/text");
    ASSERT_TRUE(text);
    EXPECT_NE(text->body.front(), '{');
    auto chunked = client.Get("/chunked");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->body, std::string(3000, 'c'));
    EXPECT_FALSE(chunked->has_header("Content-Length"));
    // httplib does not follow redirects unless told to, so the 302 itself arrives.
    auto moved = client.Get("/moved");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->get_header_value("Location"), "/elsewhere");
    auto missing = client.Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // Announced longer than sent: the client sees the connection end early.
    EXPECT_FALSE(client.Get("/short"));
    // Six scripted paths and the unknown one: a request is recorded even when it ends in a 404 or
    // a cut answer.
    EXPECT_EQ(server.requests().size(), 7u);
}

TEST(CloudSimServer, DelayEndsWhenTheServerStops) {
    // Held by pointer so that the server can be destroyed before the test ends.
    auto server = std::make_unique<CloudSimServer>();
    server->setRoute("/slow",
                     Route{200, {}, "late", Fault::kDelay, std::chrono::hours(1), ""});
    httplib::Client client("127.0.0.1", server->port());
    std::thread caller([&client] { (void)client.Get("/slow"); });
    // The request is recorded before its delay ends, so a non-empty log means the call has arrived
    // and stop will meet it.
    while (server->requests().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server->stop();  // returns although the delay has an hour to run
    // The thread uses the client by reference and must end before the client does.
    caller.join();
    // Read before the reset, because the port is needed once the server is gone.
    const uint16_t port = server->port();
    server.reset();
    httplib::Client refused("127.0.0.1", port);
    EXPECT_FALSE(refused.Get("/slow"));
}

TEST(CloudSimServer, ServesHttpsWithTheTestAuthority) {
    CloudSimServer server(CloudSimServer::Scheme::kHttps);
    server.setRoute("/secure", Route{200, {}, "sealed", Fault::kNone, {}, ""});
    httplib::SSLClient client("127.0.0.1", server.port());
    X509_STORE* store = X509_STORE_new();
    // A length of -1 makes OpenSSL measure the text up to its terminating zero. The buffer is not
    // copied, so the string must outlive the BIO; the material is made once per process.
    BIO* bio = BIO_new_mem_buf(cloudsim::TlsMaterial::instance().caCertificate.data(), -1);
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(store, ca);
    // The store holds its own reference to the certificate, so this one can be released.
    X509_free(ca);
    BIO_free(bio);
    // The client takes over the store, which is why it is not freed here.
    client.set_ca_cert_store(store);
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(60);  // the handshake is slow on a loaded machine
    client.set_read_timeout(60);
    auto result = client.Get("/secure");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "sealed");
}

TEST(RawPeer, KeepsTheHeadAndClosesOrAnswers) {
    cloudsim::RawPeer closing;
    httplib::Client silent("127.0.0.1", closing.port());
    EXPECT_FALSE(silent.Get("/first", {{"X-Field", "value"}}));
    ASSERT_EQ(closing.heads().size(), 1u);
    const std::string head = closing.heads()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(head.rfind("GET /first HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(head.find("\r\nX-Field: value\r\n"), std::string::npos);
    // The blank line that ends the head is kept as part of it.
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");

    cloudsim::RawPeer answering(cloudsim::RawPeer::Mode::kAnswerOk);
    httplib::Client client("127.0.0.1", answering.port());
    auto result = client.Get("/");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "ok");
}
