/*
 * Puts a CloudService on a loopback CloudSimServer and checks it through real HTTP requests. Most
 * tests seed users, tones or releases by direct calls on the service, send requests with an
 * httplib client, and compare fragments of the answer text as well as the service's own tables.
 * The two views matter because several faults make the answer and the stored state disagree. Many
 * fault settings are counted and used up by requests, so the order of requests within a test is
 * part of what it checks.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

#include "CloudService.h"

using cloudsim::CloudService;
using cloudsim::CloudSimServer;

namespace {

// Each service here is built with this key, so a query's apikey has to repeat it to be accepted.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The service's refusals of credentials that the client under test never sends.
TEST(CloudService, credentialRules) {
    // Declared before the service that is built on it, so it is destroyed after that service.
    CloudSimServer server;
    CloudService service(server, kKey);
    service.addUser({"ann", "a@example.invalid", "pw", false, ""});
    const std::string token = service.issueToken("ann");
    httplib::Client client("127.0.0.1", server.port());
    // Complete except for a credential, which each case appends.
    const std::string common = "/api/rest/v1/ping?format=json&appname=A&appver=1";
    struct Case {
        std::string target;
        std::string expected;
    };
    // Exactly one credential must come with a request: both together or none give 400. A wrong key
    // gives 401, and an unknown token has a code of its own, 15878. The last case has a good key
    // but lacks "format", which is also a 400. The fragments are compared as raw text, so a space
    // after a colon in the answer would break them.
    const Case cases[] = {
        {common + "&apikey=" + kKey, R"("status":"OK")"},
        {common + "&token=" + token, R"("status":"OK")"},
        {common + "&apikey=" + kKey + "&token=" + token, R"("code":400)"},
        {common, R"("code":400)"},
        {common + "&apikey=other", R"("code":401)"},
        {common + "&token=unknown", R"("code":15878)"},
        {"/api/rest/v1/ping?appname=A&appver=1&apikey=" + std::string(kKey), R"("code":400)"},
    };
    for (const Case& c : cases) {
        const auto result = client.Get(c.target);
        // The result is empty when no HTTP answer came, so this has to stop the test before the
        // body is read.
        ASSERT_TRUE(result) << c.target;
        EXPECT_NE(result->body.find(c.expected), std::string::npos) << c.target << "\n"
                                                                    << result->body;
    }
    // An expired token is refused with the same code as one that was never issued.
    service.expireToken(token);
    const auto expired = client.Get(common + "&token=" + token);
    ASSERT_TRUE(expired);
    EXPECT_NE(expired->body.find(R"("code":15878)"), std::string::npos);
    EXPECT_EQ(service.tokens().count(token), 0u);
}

// The user's own list comes in pages of "records" tones, "page" counted from 1; a service set
// to ignore "page" gives the first page every time.
TEST(CloudService, theUsersListComesInPages) {
    CloudSimServer server;
    CloudService service(server, kKey);
    service.addUser({"ann", "a@example.invalid", "pw", false, ""});
    service.addUser({"bob", "b@example.invalid", "pw", false, ""});
    // Starting at 10 gives every tone a two-digit id, which the lambda below relies on when it
    // cuts ids out of the answer.
    service.setNextToneId(10);
    // The tones get ids 10 to 15 in this order. Bob's is 12, so ann's list is 10, 11, 13, 14, 15.
    for (const char* owner : {"ann", "ann", "bob", "ann", "ann", "ann"}) {
        service.addTone(owner, "T", R"({"data":{"meta":{"name":"T"}}})");
    }
    const std::string token = service.issueToken("ann");
    httplib::Client client("127.0.0.1", server.port());
    const auto ids = [&](const std::string& page) {
        const auto result = client.Get("/api/rest/v1/gallerix/tones?format=json&appname=A&appver=1"
                                       "&mytones=1&records=2&token=" +
                                       token + page);
        std::string found;
        // Without an answer the search starts at npos and the loop is skipped, which leaves the
        // string empty. The opening quote in the pattern keeps "tnid" from matching.
        for (size_t at = result ? result->body.find("\"id\":") : std::string::npos;
             at != std::string::npos; at = result->body.find("\"id\":", at + 1)) {
            // The pattern is five characters long, so the id starts at offset 5; two characters
            // are taken whatever the id's real length.
            found += result->body.substr(at + 5, 2) + " ";
        }
        return found;
    };
    EXPECT_EQ(ids(""), "10 11 ");
    EXPECT_EQ(ids("&page=1"), "10 11 ");
    // Page 2 skips (2 - 1) * 2 = 2 of ann's own tones, 10 and 11. Bob's 12 is filtered out before
    // the pages are cut, so it takes no place.
    EXPECT_EQ(ids("&page=2"), "13 14 ");
    EXPECT_EQ(ids("&page=3"), "15 ");
    EXPECT_EQ(ids("&page=4"), "");
    service.setMyTonesPaging(false);
    // "records" still limits the answer to two tones; only the page number is ignored.
    EXPECT_EQ(ids("&page=2"), "10 11 ");
}

TEST(CloudService, handedOutFilesCarryTheToneId) {
    // An id already in the file is replaced, and written as a string although it is passed as a
    // number.
    EXPECT_EQ(CloudService::withToneId(R"({"data":{"meta":{"name":"A","tnid":"1"}}})", 42),
              R"({"data":{"meta":{"name":"A","tnid":"42"}}})");
    // Missing "data" and "meta" objects are created, and the fields already there stay in front.
    EXPECT_EQ(CloudService::withToneId(R"({"schema":"p"})", 7),
              R"({"schema":"p","data":{"meta":{"tnid":"7"}}})");
    // Text that does not parse comes back unchanged instead of raising an error.
    EXPECT_EQ(CloudService::withToneId("not json", 7), "not json");
    EXPECT_EQ(CloudService::presetName(R"({"data":{"meta":{"name":"Lead"}}})"), "Lead");
    // A name that is not a string counts as no name.
    EXPECT_EQ(CloudService::presetName(R"({"data":{"meta":{"name":5}}})"), "");
}

}  // namespace

namespace {

// The image faults that the release records and "getrelease" play for the manager's checks.
TEST(CloudService, imageFaults) {
    CloudSimServer server;
    CloudService service(server, kKey);
    CloudService::Release release;
    // The download below selects the release by this id as "rid", while the list selects it by
    // midiId as "midi_id".
    release.id = 3;
    release.midiId = 9;
    release.image = "IMAGE";
    service.addRelease(release);
    httplib::Client client("127.0.0.1", server.port());
    const std::string list =
        std::string("/api/rest/v1/release/list?format=json&appname=A&appver=1&midi_id=9&apikey=") +
        kKey;
    const std::string digest = CloudService::md5Of("IMAGE");
    // Checks md5Of against a fixed digest first, because the cases below compute their expected
    // digests with the same function and would agree with a wrong one.
    EXPECT_EQ(CloudService::md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
    struct Case {
        CloudService::ImageFault fault;
        std::string inList;
        int status;
        std::string body;
    };
    // The size and digest faults alter only the record: it says 6 bytes, or has the digest of
    // "IMAGEx", while the five bytes of "IMAGE" still arrive. The HTML and empty-body faults leave
    // the record right and spoil the download.
    const Case cases[] = {
        {CloudService::ImageFault::kNone, "\"filesize\":5,", 200, "IMAGE"},
        {CloudService::ImageFault::kWrongSize, "\"filesize\":6,", 200, "IMAGE"},
        {CloudService::ImageFault::kWrongDigest, "\"md5Checksum\":\"" + CloudService::md5Of("IMAGEx"),
         200, "IMAGE"},
        {CloudService::ImageFault::kHtmlPage, "\"md5Checksum\":\"" + digest, 500, "<html>"},
        {CloudService::ImageFault::kEmptyBody, "\"filesize\":5,", 200, ""},
    };
    for (const Case& c : cases) {
        // The setting is not used up by a request: it holds for both the list and the download,
        // until the next case replaces it.
        service.setImageFault(c.fault);
        const auto records = client.Get(list);
        ASSERT_TRUE(records);
        EXPECT_NE(records->body.find(c.inList), std::string::npos) << records->body;
        const auto image = client.Get("/getrelease?rid=3");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->status, c.status);
        // Only the start is compared, so the HTML case need not spell out the whole page.
        EXPECT_EQ(image->body.substr(0, c.body.size()), c.body);
    }
    // Kept out of the table because the client reports a cut transfer as no result at all, leaving
    // no status or body to compare.
    service.setImageFault(CloudService::ImageFault::kCutShort);
    EXPECT_FALSE(client.Get("/getrelease?rid=3"));
}

}  // namespace

namespace {

// A held answer: the service has done the request before the client sees its answer; and an
// unreachable service changes nothing and leaves every request without a whole answer.
TEST(CloudService, heldAndUnreachableAnswers) {
    CloudSimServer server;
    CloudService service(server, kKey);
    service.addUser({"ann", "a@example.invalid", "pw", false, ""});
    const std::string token = service.issueToken("ann");
    const std::string tone = "/api/rest/v1/gallerix/tone?format=json&appname=A&appver=1&token=" +
                             token;
    // Makes a client for each call, because the lambda runs on the helper thread as well as on the
    // main one.
    auto upload = [&] {
        httplib::Client client("127.0.0.1", server.port());
        const httplib::MultipartFormDataItems parts = {
            {"upload", R"({"data":{"meta":{"name":"Lead"}}})", "t.qorzqp",
             "application/octet-stream"}};
        return client.Post(tone, parts);
    };
    // With an hour to wait, the test can only go on through the release below.
    service.holdNextAnswer({"gallerix/tone"}, std::chrono::hours(1));
    // Written by the helper thread and read only after join, so it needs no lock.
    std::string heldBody;
    std::thread client([&] {
        const auto held = upload();
        heldBody = held ? held->body : "no answer";
    });
    // The release frees only answers that are already waiting. Releasing before this count rises
    // could leave the upload to wait out its hour.
    while (service.heldAnswers() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(service.tones().size(), 1u);  // done while its answer waits
    server.releaseDelayed();
    client.join();
    EXPECT_NE(heldBody.find(R"("status":"OK")"), std::string::npos) << heldBody;
    // Only the next request was held.
    ASSERT_TRUE(upload());
    // Still 1 after the release, so this counts the answers held so far and not those waiting now.
    EXPECT_EQ(service.heldAnswers(), 1u);

    service.setUnreachable(true);
    const auto cut = upload();
    // The client may get nothing or a damaged answer; only a complete success is ruled out.
    EXPECT_FALSE(cut && cut->status == 200 && cut->body.find("OK") != std::string::npos);
    // The held upload and the one after it make two; the unreachable one added nothing.
    EXPECT_EQ(service.tones().size(), 2u);
    service.setUnreachable(false);
    ASSERT_TRUE(upload());
    EXPECT_EQ(service.tones().size(), 3u);
}

}  // namespace

namespace {

// A service that lies: lists that leave tones out, pages shorter than asked, deletions that
// answer success and delete nothing, and answers lost after the service acted.
class LyingService : public ::testing::Test {
protected:
    // The client needs the port, so the server must be up first. The five tones get ids 10 to 14.
    LyingService() : service(server, kKey), client("127.0.0.1", server.port()) {
        service.addUser({"ann", "a@example.invalid", "pw", false, ""});
        service.setNextToneId(10);
        for (int i = 0; i < 5; ++i) {
            service.addTone("ann", "T", R"({"data":{"meta":{"name":"T"}}})");
        }
        token = service.issueToken("ann");
    }

    // Has no leading "?" or "&", so it serves both as a query and as a form body.
    std::string common() const {
        return "format=json&appname=A&appver=1&token=" + token;
    }

    // The ids of a page of the user's list, each followed by a space.
    std::string listed(const std::string& paging) {
        const auto result =
            client.Get("/api/rest/v1/gallerix/tones?" + common() + "&mytones=1" + paging);
        std::string found;
        for (size_t at = result ? result->body.find("\"id\":") : std::string::npos;
             at != std::string::npos; at = result->body.find("\"id\":", at + 1)) {
            found += result->body.substr(at + 5, 2) + " ";
        }
        return found;
    }

    // Returns the body whatever the status, so refusals and gateway errors can be compared as
    // text.
    std::string remove(uint64_t id) {
        const auto result = client.Post("/api/rest/v1/gallerix/delete",
                                         common() + "&id=" + std::to_string(id),
                                         "application/x-www-form-urlencoded");
        return result ? result->body : "no answer";
    }

    // Members are built in this order and destroyed in reverse, so the server has to stay first.
    CloudSimServer server;
    CloudService service;
    httplib::Client client;
    std::string token;
};

TEST_F(LyingService, listsLeaveTonesOut) {
    // The 2 counts list requests, not tones: the next two lists lack both ids and the third is
    // whole again.
    service.omitFromNextLists({11, 13}, 2);
    EXPECT_EQ(listed("&records=200"), "10 12 14 ");
    // The list is cut into pages without the left-out tones.
    EXPECT_EQ(listed("&records=2&page=1"), "10 12 ");
    EXPECT_EQ(listed("&records=200"), "10 11 12 13 14 ");
}

TEST_F(LyingService, pagesAreCappedBelowTheCountAsked) {
    service.capMyTonesPages(2);
    EXPECT_EQ(listed("&records=200&page=1"), "10 11 ");
    // Pages are offset by the capped size: page 2 starts after 2 tones, not after the 200 asked
    // for.
    EXPECT_EQ(listed("&records=200&page=2"), "12 13 ");
    EXPECT_EQ(listed("&records=200&page=3"), "14 ");
    EXPECT_EQ(listed("&records=200&page=4"), "");
    EXPECT_EQ(listed("&records=1&page=2"), "11 ");  // a smaller count than the cap stands
    // Zero lifts the cap.
    service.capMyTonesPages(0);
    EXPECT_EQ(listed("&records=200&page=1"), "10 11 12 13 14 ");
}

TEST_F(LyingService, deletionsAnswerSuccessWithoutDeleting) {
    service.fakeNextDeletions(2);
    EXPECT_NE(remove(10).find(R"("status":"OK")"), std::string::npos);
    // Even an id that does not exist gets a success, and it uses up the second faked deletion.
    EXPECT_NE(remove(999).find(R"("status":"OK")"), std::string::npos);
    EXPECT_EQ(service.tones().count(10), 1u);
    EXPECT_NE(remove(10).find(R"("status":"OK")"), std::string::npos);
    EXPECT_EQ(service.tones().count(10), 0u);
    // With the faked deletions spent, an unknown id is refused with code 78.
    EXPECT_NE(remove(999).find(R"("code":78)"), std::string::npos);
}

TEST_F(LyingService, answersLostAfterActing) {
    const cloudsim::Route gateway{504, {{"Content-Type", "application/json"}},
                        R"({"message":"Gateway Time-out"})", cloudsim::Fault::kNone, {}, ""};
    service.loseAnswersAfterActing("gallerix/delete", gateway, 1);
    EXPECT_EQ(remove(10), R"({"message":"Gateway Time-out"})");
    EXPECT_EQ(service.tones().count(10), 0u);  // done all the same
    // An answer put in before acting comes first and leaves the lost one for the next request.
    service.loseAnswersAfterActing("gallerix/delete", gateway, 1);
    // Both answers have the same text, so only the tone table shows which was played. The injected
    // one goes first and tone 11 survives; the next request deletes it and loses its answer.
    service.injectAnswer("gallerix/delete", gateway, 1);
    EXPECT_EQ(remove(11), R"({"message":"Gateway Time-out"})");
    EXPECT_EQ(service.tones().count(11), 1u);
    EXPECT_EQ(remove(11), R"({"message":"Gateway Time-out"})");
    EXPECT_EQ(service.tones().count(11), 0u);
    // Each fault was set for one request, so this one is served normally.
    EXPECT_NE(remove(12).find(R"("status":"OK")"), std::string::npos);
    EXPECT_EQ(service.tones().count(12), 0u);
}

}  // namespace
