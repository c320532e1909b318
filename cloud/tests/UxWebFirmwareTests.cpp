/*
 * Tests the delivery of firmware: release lists, images into memory or into a file, step scripts,
 * the agreement text, stored assets, requests with cookies, and reports. Each test begins with one
 * user and two releases, shapes or breaks the service's answer where needed, calls the client, and
 * then compares the output value, the last error and the recorded request. `take()` empties the
 * record, so the order of `login()` and `take()` decides which requests a later count includes.
 * Tests that stop the server do so near their end, since calls after that can only show how a
 * failed transfer is reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "CloudService.h"
#include "TempFolder.h"
#include "UxWebTestSupport.h"

using namespace uxwebtest;
using cloudsim::CloudService;

namespace {

constexpr uint32_t kMidi = 2359298;

class UxWebFirmwareTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
        CloudService::Release release;
        // Chosen above the 32-bit range: passed through a 32-bit number it would come back as
        // 705032705, so each use of this id also checks its full width.
        release.id = 5000000001ull;
        release.midiId = kMidi;
        release.version = "2.10.3a";
        release.buildString = "b77";
        release.description = "Notes";
        release.releaseDateUnix = 1790000000;
        release.releaseDate = "2026-09-21";
        release.shortNote = "Short";
        release.image = image;
        release.stepsJSON = R"({"steps":[{"kind":"flash"}]})";
        service.addRelease(release);
        // The same record is used again, so the second release shares version, texts and steps
        // with the first and differs in id, MIDI id and image.
        release.id = 7;
        release.midiId = kMidi + 1;
        release.image = "other";
        service.addRelease(release);
    }

    // Drops the login's own request, so that a test counts only what follows. ASSERT_TRUE leaves
    // just this helper: after a failed login the calling test still goes on.
    void login() {
        ASSERT_TRUE(web->login("ann", "pw1"));
        take();
    }

    std::map<std::string, std::string> onlyQuery() {
        const auto sent = take();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::map<std::string, std::string>()
                            : pairsOf(queryOf(sent[0].target));
    }

    // The length 6 is needed because of the zero byte: without it the text would end after "IMG".
    // The image has 3006 bytes, and the zero shows whether binary data survives.
    const std::string image = std::string("IMG\0\x01\x02", 6) + std::string(3000, 'i');
    CloudService service{server, kApiKey};
};

TEST_F(UxWebFirmwareTest, releaseListsAndTheirShapes) {
    ZqVariant releases;
    ASSERT_TRUE(web->getReleaseList(kMidi, "", releases)) << web->lastErrorText().text();
    ASSERT_EQ(releases.count(), 1u);
    // Refers into `releases`, so it has to be read before the next call fills that list again.
    ZqVariant& record = releases[0];
    EXPECT_EQ(UxWeb::readUnsigned(record["id"]), 5000000001ull);
    EXPECT_EQ(UxWeb::readUnsigned(record["filesize"]), image.size());
    EXPECT_STREQ(ZqString(record["md5Checksum"], false).text(),
                 CloudService::md5Of(image).c_str());
    EXPECT_STREQ(ZqString(record["version"], false).text(), "2.10.3a");
    // `product` holds the MIDI id given to the call, not one read from the release. The products
    // form called with 0 therefore shows 0 in both records, though the releases have ids of their
    // own.
    EXPECT_EQ(record["product"].type(), kVarUInt32);
    EXPECT_EQ(record["product"].toUInt32(), kMidi);
    auto query = onlyQuery();
    EXPECT_EQ(query["midi_id"], std::to_string(kMidi));
    EXPECT_EQ(query.count("lang"), 0u);

    // An id of 0 is still sent, as "0", and matches no release. An empty language, as in the call
    // before, is left out of the query.
    ASSERT_TRUE(web->getReleaseList(0, "de", releases));
    EXPECT_EQ(releases.count(), 0u);
    query = onlyQuery();
    EXPECT_EQ(query["midi_id"], "0");
    EXPECT_EQ(query["lang"], "de");

    struct Case {
        CloudService::ReleaseListShape shape;
        uint32_t records;
    };
    // A list that is absent, empty or no array counts as success with no records. The last two
    // shapes still have to yield one record with the right id and product.
    const Case cases[] = {
        {CloudService::ReleaseListShape::kNoReleases, 0},
        {CloudService::ReleaseListShape::kEmptyReleases, 0},
        {CloudService::ReleaseListShape::kReleasesNotArray, 0},
        {CloudService::ReleaseListShape::kNumberElement, 1},
        {CloudService::ReleaseListShape::kOwnProduct, 1},
    };
    for (const Case& c : cases) {
        service.setReleaseListShape(c.shape);
        // A wrong type on purpose: the array found afterwards shows that the call replaced the old
        // value.
        releases = "stale";
        ASSERT_TRUE(web->getReleaseList(kMidi, "", releases));
        EXPECT_EQ(releases.type(), kVarArray);
        ASSERT_EQ(releases.count(), c.records) << static_cast<int>(c.shape);
        if (c.records != 0) {
            EXPECT_EQ(releases[0]["product"].toUInt32(), kMidi);
            EXPECT_EQ(UxWeb::readUnsigned(releases[0]["id"]), 5000000001ull);
        }
    }
    // Even a failed call leaves an empty array, so a caller can loop over the result without
    // looking at its type first.
    service.injectServiceError("release/list", 9995, "maintenance");
    EXPECT_FALSE(web->getReleaseList(kMidi, "", releases));
    EXPECT_EQ(releases.type(), kVarArray);
    EXPECT_EQ(releases.count(), 0u);
}

TEST_F(UxWebFirmwareTest, theProductsForm) {
    ZqVariant releases;
    ASSERT_TRUE(web->getReleaseListForProducts(0, 0, "", releases, 0));
    ZqString name;
    uint32_t major = 0;
    uint32_t minor = 0;
    web->getOSInfo(name, major, minor);
    auto query = onlyQuery();
    // Takes out the parameters that go with ordinary calls, so the map comparison below fails on
    // any other parameter that is not expected.
    for (const char* common : {"format", "appname", "appver", "apikey"}) {
        query.erase(common);
    }
    // Product 0 is sent as "all". The MIDI id 0, the empty language and the count 0 are left out,
    // unlike `getReleaseList`, which does send an id of 0.
    const std::map<std::string, std::string> expected = {
        {"products_id", "all"},
        {"osname", "OSX"},
        {"osver", std::to_string(major) + "." + std::to_string(minor)},
    };
    EXPECT_EQ(query, expected);
    ASSERT_EQ(releases.count(), 2u);
    EXPECT_EQ(releases[0]["product"].toUInt32(), 0u);
    EXPECT_EQ(releases[1]["product"].toUInt32(), 0u);

    ASSERT_TRUE(web->getReleaseListForProducts(12, kMidi, "b77", "en", releases, 1));
    query = onlyQuery();
    EXPECT_EQ(query["products_id"], "12");
    EXPECT_EQ(query["midi_id"], std::to_string(kMidi));
    EXPECT_EQ(query["build_string"], "b77");
    EXPECT_EQ(query["lang"], "en");
    EXPECT_EQ(query["count"], "1");
    EXPECT_EQ(releases.count(), 1u);
}

TEST_F(UxWebFirmwareTest, theImageComesFromTheSiteRootWithoutCommonParameters) {
    ZqBuffer out;
    ASSERT_TRUE(web->getFWUpdateImageForRelease(5000000001ull, out));
    EXPECT_EQ(textOf(out), image);
    // Has to come before `login()`, which empties the record and would lose the download made
    // without a session.
    auto sent = take();
    login();
    ASSERT_TRUE(web->getFWUpdateImageForRelease(5000000001ull, out));
    for (const auto& request : take()) {
        sent.push_back(request);
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/getrelease?rid=5000000001");
    // With a session the token goes along as `usid`; apart from that both downloads have the same
    // target.
    EXPECT_EQ(sent[1].target,
              "/getrelease?rid=5000000001&usid=" + std::string(web->token().text()));
    const auto logged = service.imageRequests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_FALSE(logged[0].hadCommonParameters);
    EXPECT_FALSE(logged[1].hadCommonParameters);
    EXPECT_EQ(logged[1].usid, web->token().text());
}

TEST_F(UxWebFirmwareTest, emptyFailedAndOversizedImages) {
    LogCapture log;
    web->setLogLevel(1);
    ZqBuffer out;
    // The transfer itself brings back an answer, but an image without bytes counts as a failure.
    service.setImageFault(CloudService::ImageFault::kEmptyBody);
    EXPECT_FALSE(web->getFWUpdateImageForRelease(5000000001ull, out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);

    service.setImageFault(CloudService::ImageFault::kOversized);
    EXPECT_FALSE(web->getFWUpdateImageForRelease(5000000001ull, out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    // An answer that breaks the size limit leaves no partial image in the buffer.
    EXPECT_EQ(out.length(), 0u);

    server.stop();
    EXPECT_FALSE(web->getFWUpdateImageForRelease(5000000001ull, out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    const std::string all = log.all();
    // One empty body writes two lines: first the transfer's -2004 with no text, then -2006, which
    // is the code the caller reads. Position 0 means that nothing was logged before them.
    EXPECT_EQ(all.find("UxWeb ERROR: calling method getrelease: -2004 - \n"
                       "UxWeb ERROR: calling method getFWUpdateImageForRelease: -2006 - "
                       "No data received.\n"),
              0u)
        << all;
    EXPECT_NE(all.find("calling method getrelease: -2004 - The answer is larger"),
              std::string::npos)
        << all;
}

TEST_F(UxWebFirmwareTest, anImageAboveTheTransportDefaultArrivesWhole) {
    CloudService::Release big;
    big.id = 99;
    big.midiId = kMidi;
    // One byte more than a request accepts by default, so the download works only if the image
    // call raises that limit.
    big.image = std::string(ZqHttpRequest::kDefaultMaxAnswerBytes + 1, 'b');
    service.addRelease(big);
    ZqBuffer out;
    ASSERT_TRUE(web->getFWUpdateImageForRelease(99, out)) << web->lastErrorText().text();
    EXPECT_EQ(out.length(), big.image.size());
}

struct Progress {
    bool allow = true;
};

// `context` is the pointer handed to the download call, so it must point to a Progress that
// outlives the call. Returning false stops the download.
bool onProgress(uint64_t, uint64_t, void* context) {
    return static_cast<Progress*>(context)->allow;
}

TEST_F(UxWebFirmwareTest, theImageIntoAFile) {
    zqtest::TempFolder folder;
    const std::string target = folder.file("fw.bin");
    Progress progress;
    ASSERT_TRUE(web->getFWUpdateImageForReleaseToFile(5000000001ull, target.c_str(),
                                                      &onProgress, &progress));
    EXPECT_EQ(zqtest::TempFolder::read(target), image);

    folder.write("old.bin", "old image");
    // Stopping the download gives -6 and must leave the file that was there untouched, so the
    // target may be replaced only once the image is complete.
    progress.allow = false;
    EXPECT_FALSE(web->getFWUpdateImageForReleaseToFile(
        5000000001ull, folder.file("old.bin").c_str(), &onProgress, &progress));
    EXPECT_EQ(web->lastErrorCode(), -6);
    EXPECT_EQ(zqtest::TempFolder::read(folder.file("old.bin")), "old image");
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        (void)entry;
        ++entries;
    }
    // fw.bin from the first download and old.bin.
    EXPECT_EQ(entries, 2u);  // no temporary left behind

    // A missing target folder is not created; the call fails with -406 instead.
    EXPECT_FALSE(web->getFWUpdateImageForReleaseToFile(
        5000000001ull, folder.file("missing/fw.bin").c_str(), nullptr, nullptr));
    EXPECT_EQ(web->lastErrorCode(), -406);
}

TEST_F(UxWebFirmwareTest, stepsScriptsNeedASession) {
    // The call must turn this text into an empty dictionary even when it is refused.
    ZqVariant steps = "stale";
    EXPECT_FALSE(web->getFWUpdateStepsDataForRelease(5000000001ull, kMidi, "", steps));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kUnknownWebError);
    EXPECT_STREQ(web->lastErrorText().text(), "Unknown web error.");
    EXPECT_EQ(steps.type(), kVarDictionary);
    EXPECT_EQ(steps.count(), 0u);
    // Without a token the call ends in the client, before any request is made.
    EXPECT_TRUE(take().empty());

    login();
    ASSERT_TRUE(web->getFWUpdateStepsDataForRelease(5000000001ull, kMidi, "", steps));
    EXPECT_EQ(steps["steps"].count(), 1u);
    auto query = onlyQuery();
    EXPECT_EQ(query["rid"], "5000000001");
    EXPECT_EQ(query["midi_id"], std::to_string(kMidi));
    EXPECT_EQ(query["token"], web->token().text());
    EXPECT_EQ(query.count("lang"), 0u);
    // No release has the id 8. The steps read by the successful call above must be gone
    // afterwards, and the request was still sent, with its language.
    EXPECT_FALSE(web->getFWUpdateStepsDataForRelease(8, 0, "fr", steps));
    EXPECT_EQ(steps.count(), 0u);
    EXPECT_EQ(onlyQuery()["lang"], "fr");
}

TEST_F(UxWebFirmwareTest, theAgreementText) {
    LogCapture log;
    web->setLogLevel(2);
    service.setAsset("standard_eula", "You agree.");
    ZqString text;
    ASSERT_TRUE(web->getStandardEula(text));
    EXPECT_STREQ(text.text(), "You agree.");
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    // Compared as a whole because this address carries the key but none of the other common
    // parameters.
    EXPECT_EQ(sent[0].target,
              std::string("/api/rest/v1/asset/data/?refkey=standard_eula&apikey=") + kApiKey);

    // An agreement that is no text, or is missing, counts as success and empties the old text.
    for (const auto shape : {CloudService::AssetShape::kNumber, CloudService::AssetShape::kMissing}) {
        service.setAsset("standard_eula", "x", shape);
        text = "old";
        EXPECT_TRUE(web->getStandardEula(text));
        EXPECT_EQ(text.length(), 0u);
    }
    // On failure the text stays as it was, unlike the release lists and steps, which are emptied.
    text = "kept";
    service.injectServiceError("asset/data", 9995, "maintenance");
    EXPECT_FALSE(web->getStandardEula(text));
    EXPECT_STREQ(text.text(), "kept");
    // This call does not report through the last error: a failure shows only in its return value
    // and in the log.
    EXPECT_EQ(web->lastErrorCode(), 0);
    EXPECT_EQ(web->lastErrorText().length(), 0u);
    server.stop();
    EXPECT_FALSE(web->getStandardEula(text));
    EXPECT_EQ(web->lastErrorCode(), 0);
    const std::string all = log.all();
    // The failed address is written to the log, so the key in it must be replaced by "(hidden)",
    // for a service error as well as for a failed transfer.
    EXPECT_EQ(all.find(kApiKey), std::string::npos) << all;
    EXPECT_NE(all.find("apikey=(hidden): -2121 - maintenance"), std::string::npos) << all;
    EXPECT_NE(all.find("apikey=(hidden): -2004 - "), std::string::npos) << all;
}

TEST_F(UxWebFirmwareTest, theAgreementKeyIsEscaped) {
    // The key is taken in by `init` alone, and a running client ignores a second one, so the
    // fixture's client has to go first.
    web.reset();
    resetClient();
    UxWebTestEndpoint endpoint;
    endpoint.port = server.port();
    UxWeb::setTestEndpoint(&endpoint);
    UxWeb::init(kAppName, kAppVersion, "k&x=1/..", "127.0.0.1");
    web = UxWeb::getInstance();
    ZqString text;
    EXPECT_FALSE(web->getStandardEula(text));
    // Left as it is, the "&" would end the key after "k" and make "x" a parameter of its own. The
    // dots need no escape. Only the address matters here, not the answer.
    EXPECT_EQ(take()[0].target,
              "/api/rest/v1/asset/data/?refkey=standard_eula&apikey=k%26x%3D1%2F..");
}

TEST_F(UxWebFirmwareTest, storedTextsAndAssets) {
    service.setAsset("privacypolicy_body", "<p>Privacy</p>");
    ZqVariant data;
    ASSERT_TRUE(web->getAssetData("privacypolicy_body", data));
    EXPECT_STREQ(ZqString(data["data"], false).text(), "<p>Privacy</p>");
    EXPECT_EQ(onlyQuery()["refkey"], "privacypolicy_body");

    server.setRoute("/files/a.png", answer("PNG"));
    server.setRoute("/files/empty", fault(cloudsim::Fault::kEmptyBody));
    LogCapture log;
    web->setLogLevel(1);
    // Gives the client a credential to send, otherwise the bare target below would prove nothing.
    web->setToken("tok");
    ZqBuffer out;
    ASSERT_TRUE(web->getAsset(server.url("/files/a.png").c_str(), out));
    EXPECT_EQ(textOf(out), "PNG");
    EXPECT_EQ(take()[0].target, "/files/a.png");  // no credential goes with it
    EXPECT_FALSE(web->getAsset(server.url("/files/empty").c_str(), out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);
    EXPECT_EQ(log.all(), "UxWeb ERROR: calling method getAsset: -2006 - No data received.\n");
    server.stop();
    EXPECT_FALSE(web->getAsset(server.url("/files/a.png").c_str(), out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    // The log is the same as before: a failed transfer sets the last error here but adds no line
    // under getAsset.
    EXPECT_EQ(log.all(), "UxWeb ERROR: calling method getAsset: -2006 - No data received.\n");
}

TEST_F(UxWebFirmwareTest, theTorvinRequestTakesCookiesForItselfAlone) {
    EXPECT_STREQ(web->getTorvinBasePath().text(), "/api/rest/v1/torvin");
    login();
    ASSERT_TRUE(web->setCookie("sid", "abc123", "/"));
    ZqVariant body(kVarDictionary);
    // Sent as indented JSON, which the body comparison below pins down to its line breaks.
    body["k"] = "v";
    ZqVariant data;
    ASSERT_TRUE(web->sendTorvinRequest(3, "first", "second", body, data));
    EXPECT_STREQ(ZqString(data["torvin"], false).text(), "ok");
    // Cookies are switched on for the one request and off again afterwards. The ping that follows
    // shows it on the wire, with no Cookie header although the cookie is still set.
    EXPECT_FALSE(web->handleCookies());
    ASSERT_TRUE(web->ping());
    const auto torvin = service.torvinRequests();
    ASSERT_EQ(torvin.size(), 1u);
    EXPECT_EQ(torvin[0].path, "torvin/first/second");
    EXPECT_EQ(pairsOf(torvin[0].query)["torvinVersion"], "3");
    EXPECT_EQ(torvin[0].body, "{\n  \"k\": \"v\"\n}");
    EXPECT_EQ(torvin[0].cookie, "sid=abc123");
    const auto sent = take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(headerOf(sent[0], "Content-Type"), "application/json");
    EXPECT_EQ(headerOf(sent[1], "Cookie"), "<missing>");

    service.injectServiceError("torvin/first/second", 73, "no");
    EXPECT_FALSE(web->sendTorvinRequest(3, "first", "second", ZqVariant(5), data));
    // A failed call clears the data left from the successful one, and cookie handling is switched
    // off on this path too.
    EXPECT_TRUE(data.isNull());
    EXPECT_FALSE(web->handleCookies());
    EXPECT_EQ(take()[0].body, "");  // a value that is no JSON text goes as an empty body
    web->deleteCookie("sid", "abc123", "/");
}

TEST_F(UxWebFirmwareTest, reportsSucceedOnlyWithData) {
    // The arguments go out as `ssid`, `said` and `v`, in that order; the expected map lists them
    // sorted by name.
    ASSERT_TRUE(web->logStats("s1", "a2", "v3"));
    ZqVariant report(kVarDictionary);
    report["midi_id"] = kMidi;
    report["firmware_old"] = "1.0";
    report["firmware_new"] = "2.0";
    ASSERT_TRUE(web->sendUpdaterComplete(report));
    // The caller's dictionary must not pick up the common parameters, so it still has its three
    // entries.
    EXPECT_EQ(report.count(), 3u);
    const auto reports = service.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].path, "stats/log");
    EXPECT_EQ(reports[0].fields,
              (std::map<std::string, std::string>{{"said", "a2"}, {"ssid", "s1"}, {"v", "v3"}}));
    EXPECT_EQ(reports[1].fields.at("firmware_new"), "2.0");
    EXPECT_EQ(reports[1].fields.at("midi_id"), std::to_string(kMidi));
    take();

    // A status of OK is not enough: an answer with no data field and one whose data is null both
    // end in kNoData.
    service.injectAnswer("stats/log", answer(R"({"result":{"status":"OK"}})"));
    service.injectAnswer("updater/complete", answer(ok("null")));
    EXPECT_FALSE(web->logStats("s1", "a2", "v3"));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);
    EXPECT_FALSE(web->sendUpdaterComplete(report));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);
    EXPECT_EQ(take()[0].method, "POST");
}

}  // namespace
