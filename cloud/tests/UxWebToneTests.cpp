/*
 * Drives the client's tone, song and upload calls against a CloudService attached to the simulated
 * server. The fixture registers two users; the tests seed tones directly, call the client and then
 * compare its results, the raw requests and the state left in the service. Injected answers and
 * errors replace the service's own reply where a test needs an odd or failing one. Since loginAs()
 * and lastQuery() both drain the recorded requests, a test must read a request before calling
 * either again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "CloudService.h"
#include "UxWebTestSupport.h"

using namespace uxwebtest;
using cloudsim::CloudService;

namespace {

// The name is pasted in unescaped, so it must contain no quote or backslash; an apostrophe is
// fine. The three params let a later test see that the content came through.
std::string presetFile(const std::string& name) {
    return R"({"schema":"preset","version":1,"data":{"meta":{"name":")" + name +
           R"("},"params":[1,2,3]}})";
}

class UxWebToneTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
        service.addUser({"bob", "bob@example.invalid", "pw2", false, ""});
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. The login request
    // is dropped so that the next take() holds only what the test itself sends.
    void loginAs(const char* user, const char* password) {
        ASSERT_TRUE(web->login(user, password)) << web->lastErrorText().text();
        take();
    }

    // Returns the pairs of the newest request and discards the older ones. Without a request the
    // expectation fails and an empty map comes back, since back() on an empty vector is undefined.
    // Values are still escaped.
    std::map<std::string, std::string> lastQuery() {
        const auto sent = take();
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? std::map<std::string, std::string>()
                            : pairsOf(queryOf(sent.back().target));
    }

    // As a member of the derived class it is built after the server in the base and destroyed
    // before it, so the server it is given exists for its whole life.
    CloudService service{server, kApiKey};
};

TEST_F(UxWebToneTest, ratingsAndTheirMissingMembers) {
    const uint64_t id = service.addTone("bob", "Crunch", presetFile("Crunch"));
    loginAs("ann", "pw1");
    // Starts at a value that no step below expects, so a call that left it untouched would be
    // noticed.
    int32_t rating = 7;
    ASSERT_TRUE(web->rateTone(id, 4, rating));
    EXPECT_EQ(rating, 4);
    auto query = lastQuery();
    EXPECT_EQ(query["id"], std::to_string(id));
    EXPECT_EQ(query["rating"], "4");
    EXPECT_EQ(service.tones()[id].ratings["ann"], 4);

    // The injected answer serves one call only; the next rateTone reaches the service again and is
    // refused. A success without a rating reads as 0, while a failed call gives -1, so the two
    // stay distinct.
    service.injectAnswer("gallerix/rate", answer(ok("{}")));
    ASSERT_TRUE(web->rateTone(id, 5, rating));
    EXPECT_EQ(rating, 0);
    EXPECT_FALSE(web->rateTone(id + 100, 5, rating));
    EXPECT_EQ(rating, -1);
    EXPECT_EQ(web->lastErrorCode(), -2114);

    ASSERT_TRUE(web->unrateTone(id, rating));
    EXPECT_EQ(rating, 0);
    EXPECT_TRUE(service.tones()[id].ratings.empty());

    ZqString link = "old";
    ASSERT_TRUE(web->shareTone(id, link));
    EXPECT_STREQ(link.text(), ("https://share.invalid/t/" + std::to_string(id)).c_str());
    // The url is a number here, not text. The call still succeeds, but the link becomes empty and
    // the old one does not linger.
    service.injectAnswer("gallerix/share", answer(ok(R"({"url":5})")));
    ASSERT_TRUE(web->shareTone(id, link));
    EXPECT_EQ(link.length(), 0u);
    EXPECT_TRUE(web->unshareTone(id));
    // The song id is larger than 32 bits, so a narrowed id would be missing from the service's
    // set.
    EXPECT_TRUE(web->addFavorite(id, 5000000000ull));
    EXPECT_EQ(service.tones()[id].favouriteSongs.count(5000000000ull), 1u);
    EXPECT_TRUE(web->removeFavorite(id, 5000000000ull));
    // The request for removal is marked by remove=1 in its query.
    EXPECT_EQ(lastQuery()["remove"], "1");
    EXPECT_TRUE(service.tones()[id].favouriteSongs.empty());
}

TEST_F(UxWebToneTest, songIdReadings) {
    struct Case {
        const char* id;
        uint64_t expected;
    };
    // Text counts only if it is digits throughout and fits in 64 bits: 18446744073709551615 is
    // kept, one more gives 0, and a sign, a space or a trailing letter gives 0 too. Among bare
    // values, true reads as 1, while negative, fractional, oversized and null ones read as 0.
    const Case cases[] = {
        {R"("-5")", 0},
        {R"("12a")", 0},
        {R"(" 12")", 0},
        {R"("+12")", 0},
        {R"("4294967296")", 4294967296ull},
        {R"("18446744073709551615")", 18446744073709551615ull},
        {R"("18446744073709551616")", 0},
        {"7", 7},
        {"-3", 0},
        {"true", 1},
        {"2.5", 0},
        {"18446744073709551616", 0},
        {"null", 0},
    };
    for (const Case& c : cases) {
        service.injectAnswer("song/songid", answer(ok(std::string("{\"id\":") + c.id + "}")));
        // An unreadable id does not fail the call; it only gives 0. Starting from 99 shows that
        // the 0 was really written.
        uint64_t song = 99;
        ASSERT_TRUE(web->getSongID("Artist", "A Title", song)) << c.id;
        EXPECT_EQ(song, c.expected) << c.id;
    }
    // Only the last request of the loop is read. getSongID names the source itself, whereas
    // getSongIDFromSource below takes it from the caller.
    auto query = lastQuery();
    EXPECT_EQ(query["source"], "itunes");
    EXPECT_EQ(query["title"], "A%20Title");
    uint64_t song = 99;
    service.injectServiceError("song/songid", 9996, "down");
    EXPECT_FALSE(web->getSongIDFromSource("src", "77", song));
    EXPECT_EQ(song, 0u);
    EXPECT_EQ(lastQuery()["id"], "77");
}

TEST_F(UxWebToneTest, listsAndTheSearch) {
    loginAs("ann", "pw1");
    service.addTone("ann", "Mine A", presetFile("Mine A"));
    service.addTone("ann", "Mine B", presetFile("Mine B"), 2359298u);
    service.addTone("bob", "Fuzz Lead", presetFile("Fuzz Lead"));

    ZqVariant parameters(kVarDictionary);
    // The caller's "0" must lose: getMyTones sets mytones to 1 itself, while other parameters such
    // as midi_id pass through.
    parameters["mytones"] = "0";
    parameters["midi_id"] = uint32_t{2359298};
    ZqVariant tones;
    ASSERT_TRUE(web->getMyTones(parameters, tones));
    EXPECT_EQ(tones.count(), 2u);
    auto query = lastQuery();
    EXPECT_EQ(query["mytones"], "1");
    EXPECT_EQ(query["midi_id"], "2359298");
    ASSERT_TRUE(web->getMyTones(-3, tones));
    EXPECT_EQ(lastQuery()["revision"], "-3");

    service.setSearchedSongId(5000000001ull);
    ZqVariant search(kVarDictionary);
    search["search"] = "nothing like it";
    // A search without a hit is a success with an empty array, and the song id sent by the service
    // is remembered in lastSearchedSongId().
    ASSERT_TRUE(web->searchTones(search, tones));
    EXPECT_EQ(tones.type(), kVarArray);
    EXPECT_EQ(tones.count(), 0u);
    EXPECT_EQ(web->lastSearchedSongId(), 5000000001ull);
    EXPECT_EQ(lastQuery().count("mytones"), 0u);

    // The service now has 3 as its song id, but a search with a hit leaves the remembered
    // 5000000001 in place. The failed search further down keeps it as well, though it empties the
    // list.
    service.setSearchedSongId(3);
    search["search"] = "fuzz";
    ASSERT_TRUE(web->searchTones(search, tones));
    ASSERT_EQ(tones.count(), 1u);
    EXPECT_STREQ(ZqString(tones[0]["author"], false).text(), "bob");
    EXPECT_EQ(web->lastSearchedSongId(), 5000000001ull);
    service.injectServiceError("gallerix/tones", 9995, "maintenance");
    EXPECT_FALSE(web->searchTones(search, tones));
    EXPECT_EQ(tones.count(), 0u);
    EXPECT_EQ(web->lastSearchedSongId(), 5000000001ull);

    // A successful answer without "tones" is an empty list.
    service.injectAnswer("gallerix/tones", answer(ok(R"({"tones":"none"})")));
    // The member exists here but is text, not an array, and is treated as if it were absent.
    ASSERT_TRUE(web->getMyTones(tones));
    EXPECT_EQ(tones.type(), kVarArray);
    EXPECT_EQ(tones.count(), 0u);
}

TEST_F(UxWebToneTest, theDownloadSendsOnlyItsCredential) {
    service.setNextToneId(5000000000ull);
    const uint64_t id = service.addTone("bob", "Crunch", presetFile("Crunch"));
    ZqBuffer data;
    ASSERT_TRUE(web->getToneData(id, data)) << web->lastErrorText().text();
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    // The whole target is compared, so appname, appver and format, which callGet adds, must not
    // appear. Without a login the credential is the API key; after it, the token takes the key's
    // place.
    EXPECT_EQ(sent[0].target, std::string("/api/rest/v1/gallerix/tone?apikey=") + kApiKey +
                                  "&id=5000000000");
    loginAs("ann", "pw1");
    ASSERT_TRUE(web->getToneData(id, data));
    sent = take();
    EXPECT_EQ(sent[0].target, "/api/rest/v1/gallerix/tone?id=5000000000&token=" +
                                  std::string(web->token().text()));

    ZqVariant file;
    ASSERT_TRUE(ZqVariant::fromJSON(data, file));
    // presetFile() writes no tnid, so this value was added between seeding and receipt. It is
    // text, which keeps an id above 32 bits exact.
    EXPECT_STREQ(ZqString(file["data"]["meta"]["tnid"], false).text(), "5000000000");

    // An empty body is kNoData here, unlike in callGet, where it is reported as kTransfer.
    service.injectAnswer("gallerix/tone", fault(cloudsim::Fault::kEmptyBody));
    EXPECT_FALSE(web->getToneData(id, data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);
    // Only a preset file is the tone: a refusal envelope fails with its code, an error page, an
    // answer envelope or a file without its "data" object as malformed, and none is left in data.
    service.injectServiceError("gallerix/tone", CloudService::kNoSuchTone, "No such tone.");
    EXPECT_FALSE(web->getToneData(id, data));
    EXPECT_NE(web->lastErrorCode(), 0);
    EXPECT_STREQ(web->lastErrorText().text(), "No such tone.");
    EXPECT_EQ(data.length(), 0u);
    // Four bodies that are no preset: an HTML page, an answer envelope, a data member that is a
    // number, and JSON cut off in the middle. Checking the length each time ensures that a caller
    // cannot save one of them as a tone.
    for (const cloudsim::Route& route : {fault(cloudsim::Fault::kHtmlError), answer(ok(R"({"tones":[]})")),
                               answer(R"({"data": 5})"), answer(R"({"data": {"meta")")}) {
        service.injectAnswer("gallerix/tone", route);
        EXPECT_FALSE(web->getToneData(id, data));
        EXPECT_EQ(web->lastErrorCode(), UxWebError::kMalformedJSON);
        EXPECT_EQ(data.length(), 0u);
    }
    // Comes last because nothing can be answered afterwards. Only this case reports kTransfer,
    // with a text.
    server.stop();
    EXPECT_FALSE(web->getToneData(id, data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kTransfer);
    EXPECT_NE(web->lastErrorText().length(), 0u);
}

TEST_F(UxWebToneTest, uploadFormats) {
    loginAs("ann", "pw1");
    ZqVariant out = "stale";
    // Format 2 is not supported. It is refused before a request is made, so the record stays
    // empty, and the stale output is reset to null.
    EXPECT_FALSE(web->uploadData("gallerix/tone", ZqVariant(kVarDictionary),
                                 bufferOf(presetFile("x")), 2, out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kFormatNotSupported);
    EXPECT_TRUE(out.isNull());
    EXPECT_TRUE(take().empty());

    server.setRoute("/api/rest/v1/torvin/a/b", answer(ok(R"({"echo":1})")));
    ASSERT_TRUE(web->uploadData("torvin/a/b", ZqVariant(kVarDictionary), bufferOf("{\"k\":1}"),
                                kUxWebDataJSON, out));
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "{\"k\":1}");
    EXPECT_EQ(headerOf(sent[0], "Content-Type"), "application/json");
    // The JSON document takes up the body, so the token travels in the query.
    EXPECT_EQ(pairsOf(queryOf(sent[0].target))["token"], web->token().text());
}

TEST_F(UxWebToneTest, theThreeUploadsByteForByte) {
    cloudsim::RawPeer peer(cloudsim::RawPeer::Mode::kAnswerOk);
    web->setPort(peer.port());
    // The token is set by hand because the raw peer has no users and could not answer a login.
    web->setToken("tok");
    const std::string file = presetFile("Lead");
    ZqVariant out;
    // The peer answers "ok", which is no envelope: only the bytes sent matter here.
    EXPECT_FALSE(web->uploadTone(bufferOf(file), out));
    EXPECT_FALSE(web->publishTone(bufferOf(file), out));
    EXPECT_FALSE(web->uploadToneRevision(bufferOf(file), 5000000000ull, out));
    const auto messages = peer.messages();
    ASSERT_EQ(messages.size(), 3u);
    // Builds one form part. The closing boundary is not included, since the file part that follows
    // supplies it.
    auto field = [](const std::string& name, const std::string& value) {
        return "--0xYmVnIkDsJtGdO\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value + "\r\n";
    };
    const std::string common = field("appname", "QorTest") + field("appver", "1.2.0") +
                               field("format", "json");
    const std::string upload =
        "--0xYmVnIkDsJtGdO\r\nContent-Disposition: form-data; name=\"upload\"; "
        "filename=\"ZqPreset.zqt\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
        file + "\r\n--0xYmVnIkDsJtGdO--\r\n";
    // The three uploads share path and file and differ by one field: public=1 publishes, and id
    // names the tone that gets a new revision. Key order puts either one between format and token.
    const std::string expected[] = {
        common + field("token", "tok") + upload,
        common + field("public", "1") + field("token", "tok") + upload,
        common + field("id", "5000000000") + field("token", "tok") + upload,
    };
    for (size_t i = 0; i < 3; ++i) {
        const size_t bodyStart = messages[i].find("\r\n\r\n") + 4;
        EXPECT_EQ(messages[i].substr(bodyStart), expected[i]) << i;
        EXPECT_EQ(messages[i].rfind("POST /api/rest/v1/gallerix/tone HTTP/1.1\r\n", 0), 0u);
    }
}

TEST_F(UxWebToneTest, createLoginUploadListDownload) {
    ASSERT_TRUE(web->createUser("cat", "cat@example.invalid", "pw3", "pw3", false));
    ASSERT_TRUE(web->login("cat", "pw3"));
    // 4294967296 + 5 is 4294967301. Cut to 32 bits it would be 5, so each step that handles the id
    // below would reveal a loss.
    service.setNextToneId(4294967296ull + 5);
    ZqVariant answerData;
    ASSERT_TRUE(web->uploadTone(bufferOf(presetFile("Glass")), answerData))
        << web->lastErrorText().text();
    const uint64_t id = UxWeb::readUnsigned(answerData["tone_id"]);
    EXPECT_EQ(id, 4294967301ull);
    // A new tone starts at revision 1; uploading to an existing id raises the number, as the owner
    // test shows.
    EXPECT_EQ(answerData["revisions_id"].toInt32(), 1);

    ZqVariant tones;
    ASSERT_TRUE(web->getMyTones(tones));
    ASSERT_EQ(tones.count(), 1u);
    EXPECT_STREQ(ZqString(tones[0]["name"], false).text(), "Glass");
    EXPECT_EQ(UxWeb::readUnsigned(tones[0]["id"]), id);

    ZqBuffer data;
    ASSERT_TRUE(web->getToneData(id, data));
    ZqVariant file;
    ASSERT_TRUE(ZqVariant::fromJSON(data, file));
    EXPECT_STREQ(ZqString(file["data"]["meta"]["name"], false).text(), "Glass");
    EXPECT_STREQ(ZqString(file["data"]["meta"]["tnid"], false).text(), "4294967301");
    EXPECT_EQ(file["data"]["params"].count(), 3u);

    // Publishing creates a second tone with an id of its own. The first one must stay private,
    // which the last check confirms.
    ASSERT_TRUE(web->publishTone(bufferOf(presetFile("Shared")), answerData));
    EXPECT_TRUE(service.tones()[UxWeb::readUnsigned(answerData["tone_id"])].isPublic);
    EXPECT_FALSE(service.tones()[id].isPublic);
}

TEST_F(UxWebToneTest, onlyTheOwnerChangesATone) {
    const uint64_t bobs = service.addTone("bob", "Bob's", presetFile("Bob's"));
    loginAs("ann", "pw1");
    ZqVariant out;
    // The service refuses both the revision and the deletion by another user, and the client
    // reports each under the general kServiceUnknown.
    EXPECT_FALSE(web->uploadToneRevision(bufferOf(presetFile("Stolen")), bobs, out));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kServiceUnknown);
    EXPECT_FALSE(web->deleteTone(bobs));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kServiceUnknown);
    // Read after both attempts: name, revision and bytes must be as seeded, because an error code
    // alone would not prove that nothing was written.
    auto tone = service.tones()[bobs];
    EXPECT_EQ(tone.name, "Bob's");
    EXPECT_EQ(tone.revision, 1);
    EXPECT_EQ(tone.bytes, presetFile("Bob's"));
    // The service keeps its own list of refusals, which shows that both requests arrived and were
    // turned down there, not stopped in the client.
    ASSERT_EQ(service.refusals().size(), 2u);
    EXPECT_EQ(service.refusals()[0].path, "gallerix/tone");
    EXPECT_EQ(service.refusals()[1].path, "gallerix/delete");
    EXPECT_EQ(service.refusals()[1].user, "ann");

    loginAs("bob", "pw2");
    ASSERT_TRUE(web->uploadToneRevision(bufferOf(presetFile("Bob's v2")), bobs, out));
    EXPECT_EQ(out["revisions_id"].toInt32(), 2);
    EXPECT_EQ(service.tones()[bobs].revision, 2);
    // The tone takes its new name from the uploaded file, since the call passes no name of its
    // own.
    EXPECT_EQ(service.tones()[bobs].name, "Bob's v2");
    EXPECT_TRUE(web->deleteTone(bobs));
    EXPECT_EQ(service.tones().count(bobs), 0u);
}

TEST_F(UxWebToneTest, anExpiredTokenEndsTheSessionForEveryKindOfCall) {
    const uint64_t id = service.addTone("ann", "Mine", presetFile("Mine"));
    loginAs("ann", "pw1");
    // The token expires only in the service. The client still holds it and finds out from the
    // answer to its next call.
    service.expireToken(web->token().text());
    ZqVariant out;
    int32_t rating = 0;
    // Wrapping the calls as functions lets GET, form and multipart requests go through the same
    // two checks. They capture by reference, so they share out and rating.
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"getUser", [&] { return web->getUser(out); }},
        {"getMyTones", [&] { return web->getMyTones(out); }},
        {"rateTone", [&] { return web->rateTone(id, 3, rating); }},
        {"deleteTone", [&] { return web->deleteTone(id); }},
        {"uploadTone", [&] { return web->uploadTone(bufferOf(presetFile("x")), out); }},
        {"callPost", [&] { return web->callPost("ping", ZqVariant(kVarDictionary), out); }},
    };
    for (const auto& call : calls) {
        EXPECT_FALSE(call.second()) << call.first;
        EXPECT_EQ(web->lastErrorCode(), UxWebError::kSessionInvalid) << call.first;
    }
    // Six calls make six requests: the client neither retries a refused one nor stops sending
    // after the first refusal.
    EXPECT_EQ(take().size(), 6u);
    // The refused deletion must have left the tone in place.
    EXPECT_EQ(service.tones().count(id), 1u);
}

}  // namespace
