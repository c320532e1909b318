/*
 * Runs the preset search of the manager against a simulated service and checks what it returns,
 * pushes, requests and writes. The fixture logs "ann" in and lets "bob" share tones; a test then
 * searches, and loads or rates a result by the id text the search brought. Results, search text
 * and downloaded files belong together: a search that is answered with success replaces them, a
 * failed one leaves them as they were. events() and requests() return what has gathered since
 * their last call, so they are called and ignored before a step to be measured. server.requests()
 * reads the log without emptying it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CloudManagerTestSupport.h"

namespace {

namespace fs = std::filesystem;
using cloudsim::CloudService;
using managertest::presetJSON;
using uxwebtest::bufferOf;
using Texts = std::vector<std::string>;

// The push has nothing after the equals sign: it says that the results changed, and the list
// itself has to be asked for.
const Texts kResultsChanged = {"cloudSearchResultsChanged="};

// "ann" logged in; "bob" shares two crunch presets and a clean one.
class CloudSearchTest : public managertest::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Ids from 3000000000 up lie above 2147483647, the largest signed 32-bit number, so an id
        // narrowed on its way through the manager would no longer match its tone.
        service.setNextToneId(3000000000ull);
        crunchA = std::to_string(service.addTone("bob", "Crunch A", presetJSON("Crunch A")));
        crunchB = std::to_string(service.addTone("bob", "Crunch B", presetJSON("Crunch B")));
        service.addTone("bob", "Clean", presetJSON("Clean"));
        ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
        // Drops what the login pushed and requested, so that a test sees its own traffic from the
        // first call on.
        events();
        requests();
    }

    std::string searchFile(const std::string& id) const {
        return root + "/SearchCloudPresets/" + id + managertest::kExtension;
    }
    // The ids of the results list, in its order.
    Texts listedIDs() {
        const Texts list = manager->getCloudSearchResultsPresetData();
        Texts ids;
        // The list is flat with five texts for each preset, the id second: the ids stand at 1, 6,
        // 11 and so on.
        for (size_t i = 1; i < list.size(); i += 5) {
            ids.push_back(list[i]);
        }
        return ids;
    }
    // The scripted answer serves one tones request; the next one reaches the simulated service
    // again. The text goes in as raw JSON, so it can hold records that the service would not
    // produce.
    void answerSearchWith(const std::string& tonesJSON) {
        service.injectAnswer("gallerix/tones",
                             uxwebtest::answer(uxwebtest::ok("{\"tones\": " + tonesJSON + "}")));
    }

    std::string crunchA;
    std::string crunchB;
};

// The rows run against one manager and build on each other. A page past the last is refused with
// 12, without an event. A failed request returns 0 and pushes the event, yet keeps the old
// records, search text and file. An empty first page is a real answer: it clears the list, takes
// over the new text and removes the downloaded file.
TEST_F(CloudSearchTest, pagesReplaceTheResultsOnlyWhenTheServiceAnswersWithRecords) {
    ASSERT_EQ(manager->performCloudSearch("crunch", 1), 0);
    EXPECT_EQ(events(), kResultsChanged);
    // The parameters go out with the common ones, in key order.
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    Texts keys;
    // The whole list of names is compared, so an extra or a missing parameter fails too; the piece
    // of the target checked below pins the values and their sequence.
    for (const auto& pair : uxwebtest::pairsOf(uxwebtest::queryOf(sent[0].target))) {
        keys.push_back(pair.first);
    }
    EXPECT_EQ(keys, (Texts{"appname", "appver", "compatible", "format", "midi_id", "page",
                           "records", "search", "token"}));
    EXPECT_NE(sent[0].target.find("compatible=yes&format=json&midi_id=2359298&page=1&records=30"
                                  "&search=crunch"),
              std::string::npos);
    requests();
    // This file is the marker for the rows: it stays as long as the results it came from, and goes
    // when they are replaced.
    const std::string path = manager->loadCloudSearchPreset(crunchA);
    ASSERT_EQ(path, searchFile(crunchA));

    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::string text;
        uint32_t page;
        CloudAssetManagerResult result;
        Texts events;
        Texts ids;
        std::string searchString;
        bool fileKept;
    };
    // Keep the order. The third row empties the list, and the last one expects to find that state
    // untouched: "clean" would match a tone, so the empty list and the text "nothing" show that
    // the expired session changed no result.
    const Row rows[] = {
        {"page past the last", [] {}, "crunch", 2, 12, {}, {crunchA, crunchB}, "crunch", true},
        {"failed request",
         [&] {
             service.injectAnswer("gallerix/tones",
                                  uxwebtest::fault(cloudsim::Fault::kHtmlError));
         },
         "clean", 1, 0, kResultsChanged, {crunchA, crunchB}, "crunch", true},
        {"empty first page", [] {}, "nothing", 1, 0, kResultsChanged, {}, "nothing", false},
        // A session error does not end the session during a search.
        {"expired session", [&] { expireSession(); }, "clean", 1, 0, kResultsChanged, {},
         "nothing", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Runs before the events are dropped, so a push caused by the preparation is not counted
        // as one of the search.
        row.prepare();
        events();
        EXPECT_EQ(manager->performCloudSearch(row.text, row.page), row.result);
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(listedIDs(), row.ids);
        EXPECT_EQ(manager->currentCloudSearchString(), row.searchString);
        EXPECT_EQ(fs::exists(path), row.fileKept);
        EXPECT_EQ(manager->getCloudSearchPresetDownloadStatus(crunchA), row.fileKept);
        EXPECT_EQ(manager->loginStatus(), kCloudLoggedIn);
    }
}

// Listed in the order of the ids' numbers: a search page whose ids pass 999 to 1000 keeps the
// order in which the service posted the tones ("9" before "10").
TEST_F(CloudSearchTest, recordsAreKeyedByIdTextAndListedInTheOrderOfTheirNumbers) {
    // The text "10" and the number 10 give the same key, so the later record replaces the earlier
    // one whole, name, author and ratings included. The bare 7 is no object, yet it makes a record
    // with an empty id.
    answerSearchWith(R"([
        {"id": 9, "name": "Nine", "posted": "p9", "author": "bob", "rating": 4.5},
        {"id": "10", "name": "Ten", "posted": "p10", "author": "bob", "rating": 2,
         "users_rating": 3},
        {"id": 10, "name": "Ten again", "posted": "p10b", "author": "cy", "rating": 1,
         "users_rating": 5},
        7,
        {"id": "../../login", "name": "Sneaky", "rating": 1},
        {"id": 7.5, "name": "Half", "rating": 1}
    ])");
    ASSERT_EQ(manager->performCloudSearch("x", 1), 0);
    const Texts list = manager->getCloudSearchResultsPresetData();
    // Asks the library for its text of 7.5 instead of spelling it out, since the manager's id for
    // that record has the same form.
    const ZqString half(ZqVariant(7.5), false);
    const std::string halfID(half.text(), half.length());
    // The expected list puts this id ahead of "../../login". The id lengths there rise 0, 1, 2,
    // then this one, then 11, so the check confirms the premise before the order is compared.
    ASSERT_LT(halfID.size(), std::string("../../login").size());
    // Five texts each: name, id, own rating, community rating, author. A missing own rating reads
    // "0", while a missing community rating or author stays empty. The fraction 4.5 is printed as
    // "4.500000", the whole number 1 as "1".
    const Texts expected = {"", "", "0", "", "",
                            "Nine", "9", "0", "4.500000", "bob",
                            "Ten again", "10", "5", "1", "cy",
                            "Half", halfID, "0", "1", "",
                            "Sneaky", "../../login", "0", "1", ""};
    EXPECT_EQ(list, expected);
    // The number getter cuts the fraction, 4.5 to 4, although the list shows it in full.
    EXPECT_EQ(manager->getCloudSearchPresetCommunityRating("9"), 4);
    EXPECT_EQ(manager->getCloudSearchPresetUserRating("9"), 0);
    // The field is the "posted" text, here from the second record with id 10. An unknown id gives
    // "N/A" here but 0 from the rating getters.
    EXPECT_EQ(manager->getCloudSearchPresetField("10"), "p10b");
    EXPECT_EQ(manager->getCloudSearchPresetField("11"), "N/A");
    EXPECT_EQ(manager->getCloudSearchPresetCommunityRating("11"), 0);
    EXPECT_EQ(manager->getCloudSearchPresetUserRating(""), 0);

    // Ids that cannot name a file are listed but never downloaded.
    requests();
    // A picture of the whole folder, not just of the search folder, because "../../login" would
    // lead out of the latter.
    const Texts files = managertest::treeOf(folder.path());
    // All three ids are in the results, so the empty answer comes from the form of the id and not
    // from a missing record.
    for (const std::string& id : {std::string("../../login"), halfID, std::string()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(manager->loadCloudSearchPreset(id), "");
    }
    EXPECT_EQ(requests(), Texts{});
    EXPECT_EQ(managertest::treeOf(folder.path()), files);
}

// Follows one record through its states: listed without a file, downloaded, file gone, download
// failed and tried again.
TEST_F(CloudSearchTest, loadingDownloadsOnce) {
    ASSERT_EQ(manager->performCloudSearch("crunch", 1), 0);
    requests();
    EXPECT_FALSE(manager->getCloudSearchPresetDownloadStatus(crunchB));
    const std::string path = manager->loadCloudSearchPreset(crunchB);
    // The file must equal the shared preset with this tone's id set in it. The id is read back
    // with std::stoull, as it doesn't fit a signed 32-bit number.
    ASSERT_EQ(path, searchFile(crunchB));
    // The large id named its own tone.
    EXPECT_EQ(zqtest::TempFolder::read(path),
              CloudService::withToneId(presetJSON("Crunch B"), std::stoull(crunchB)));
    EXPECT_EQ(requests(), Texts{"gallerix/tone"});
    EXPECT_TRUE(manager->getCloudSearchPresetDownloadStatus(crunchB));
    // The recorded path comes back as it is, without a request, even when its file is gone.
    fs::remove(path);
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchB), path);
    EXPECT_EQ(requests(), Texts{});
    // The status looks for the file on disk while the load trusts the recorded path, so after the
    // removal the two answer differently.
    EXPECT_FALSE(manager->getCloudSearchPresetDownloadStatus(crunchB));
    // An id outside the current results is refused without asking the service.
    EXPECT_EQ(manager->loadCloudSearchPreset("12345"), "");
    EXPECT_EQ(requests(), Texts{});
    // A failed download leaves the record without a file, to be tried again.
    service.injectAnswer("gallerix/tone", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchA), "");
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchA), searchFile(crunchA));
    EXPECT_EQ(requests(), (Texts{"gallerix/tone", "gallerix/tone"}));
    // A refusal or an error page in place of the file is a failed download, not a preset.
    ASSERT_EQ(manager->performCloudSearch("crunch", 1), 0);
    // The search just made dropped the path recorded for crunch A. Without it the loads below
    // would return that path and send nothing.
    requests();
    // Two answers queued for one kind of request are used in turn: the first load gets the service
    // error, the second the HTML page, and the third reaches the service and succeeds.
    service.injectServiceError("gallerix/tone", CloudService::kNoSuchTone, "No such tone.");
    service.injectAnswer("gallerix/tone", uxwebtest::fault(cloudsim::Fault::kHtmlError));
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchA), "");
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchA), "");
    EXPECT_FALSE(manager->getCloudSearchPresetDownloadStatus(crunchA));
    EXPECT_FALSE(fs::exists(searchFile(crunchA)));
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchA), searchFile(crunchA));
}

// Compares three views after each operation: the manager's own rating, its community rating and
// the rating stored by the service. A refused argument sends no request; a failed request returns
// 11, pushes nothing and leaves all three as they were.
TEST_F(CloudSearchTest, ratings) {
    ASSERT_EQ(manager->performCloudSearch("crunch", 1), 0);
    service.addUser({"cy", "cy@example.invalid", "cysSecret3", false, ""});
    events();
    requests();
    struct Row {
        const char* label;
        std::function<CloudAssetManagerResult()> operation;
        CloudAssetManagerResult result;
        Texts events;
        Texts requests;
        int32_t userRating;
        int32_t communityRating;
        int serviceRating;  // ann's rating of crunch A on the service; 0 for none
    };
    // The rows share their state, so order matters. An empty id is checked before the range: ""
    // with rating 0 gives 4, not 3. Rating again replaces the former value: after 4 and then 1 the
    // community rating is 1, not a mean of 2.5, because ann counts once.
    const Row rows[] = {
        {"empty id before the range",
         [&] { return manager->rateCloudSearchPreset("", 0); }, 4, {}, {}, 0, 0, 0},
        {"rating 0", [&] { return manager->rateCloudSearchPreset(crunchA, 0); }, 3, {}, {}, 0,
         0, 0},
        {"rating 6", [&] { return manager->rateCloudSearchPreset(crunchA, 6); }, 3, {}, {}, 0,
         0, 0},
        {"empty id withdrawn", [&] { return manager->unrateCloudSearchPreset(""); }, 4, {}, {},
         0, 0, 0},
        {"rated", [&] { return manager->rateCloudSearchPreset(crunchA, 4); }, 0,
         {"cloudSearchPresetRatingChanged=" + crunchA}, {"gallerix/rate"}, 4, 4, 4},
        {"rated again", [&] { return manager->rateCloudSearchPreset(crunchA, 1); }, 0,
         {"cloudSearchPresetRatingChanged=" + crunchA}, {"gallerix/rate"}, 1, 1, 1},
        {"failed request",
         [&] {
             service.injectAnswer("gallerix/rate",
                                  uxwebtest::fault(cloudsim::Fault::kHtmlError));
             return manager->rateCloudSearchPreset(crunchA, 5);
         },
         11, {}, {"gallerix/rate"}, 1, 1, 1},
        {"withdrawn", [&] { return manager->unrateCloudSearchPreset(crunchA); }, 0,
         {"cloudSearchPresetRatingChanged=" + crunchA}, {"gallerix/unrate"}, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.operation(), row.result);
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(requests(), row.requests);
        EXPECT_EQ(manager->getCloudSearchPresetUserRating(crunchA), row.userRating);
        EXPECT_EQ(manager->getCloudSearchPresetCommunityRating(crunchA), row.communityRating);
        const auto ratings = service.tones()[std::stoull(crunchA)].ratings;
        // A withdrawn rating has no entry at all, and at() throws for a missing key, hence the
        // count() first.
        EXPECT_EQ(ratings.count("ann") != 0 ? ratings.at("ann") : 0, row.serviceRating);
    }
    // A rating goes out as "id" and "rating".
    ASSERT_EQ(manager->rateCloudSearchPreset(crunchB, 2), 0);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto pairs = uxwebtest::pairsOf(uxwebtest::queryOf(sent[0].target));
    EXPECT_EQ(pairs.at("id"), crunchB);
    EXPECT_EQ(pairs.at("rating"), "2");
    requests();
    events();

    // A preset outside the current page is rated all the same, then refused.
    const uint64_t clean = std::stoull(crunchB) + 1;
    // Clean was added right after Crunch B, so its id is one higher, and the search for "crunch"
    // did not list it. The result 11 comes although the service took the rating: there is no
    // record to update, so no event follows either.
    EXPECT_EQ(manager->rateCloudSearchPreset(std::to_string(clean), 5), 11);
    EXPECT_EQ(requests(), Texts{"gallerix/rate"});
    EXPECT_EQ(events(), Texts{});
    EXPECT_EQ(service.tones()[clean].ratings.at("ann"), 5);

    // A session error of a rating ends the session.
    expireSession();
    // Unlike a search, which leaves the manager logged in after a session error, this call logs it
    // out.
    EXPECT_EQ(manager->unrateCloudSearchPreset(crunchB), 11);
    EXPECT_EQ(manager->loginStatus(), kCloudNotLoggedIn);
}

// With the cloud presets off no user preset is cached: the saves refuse at once. The search, kept
// in memory, still runs, and a result still loads: its file goes to a search folder made for the
// download, emptied by the next search and by the logout.
TEST_F(CloudSearchTest, theCloudPresetsSwitchedOff) {
    // The first manager is destroyed before the second is made, so the two never exist side by
    // side. The new one works in its own folder and needs its own login; the tones stay on the
    // service.
    manager.reset();
    const std::string off = folder.file("Off");
    manager = make(off, 0, false, false);
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    ASSERT_EQ(manager->performCloudSearch("crunch", 1), 0);
    EXPECT_EQ(listedIDs(), (Texts{crunchA, crunchB}));
    requests();
    events();
    const std::string preset = presetJSON("Crunch A", crunchA);
    const std::function<std::string()> saves[] = {
        [&] { return manager->saveUserCloudPreset(bufferOf(preset)); },
        [&] { return manager->saveCurrentPresetToUserCloud(bufferOf(preset)); },
    };
    for (const auto& save : saves) {
        EXPECT_EQ(save(), "");
        EXPECT_EQ(requests(), Texts{});
        EXPECT_EQ(events(), Texts{});
    }
    // Counted before the first load, so it also shows that the search alone wrote no file.
    EXPECT_EQ(managertest::treeOf(off).size(), 1u) << "only the login is kept";

    const std::string downloaded = off + "/SearchCloudPresets/" + crunchA + managertest::kExtension;
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchA), downloaded);
    EXPECT_EQ(requests(), Texts{"gallerix/tone"});
    EXPECT_TRUE(std::filesystem::exists(downloaded));
    // Both folder getters stay empty with the presets off, even though a file now lies in the
    // search folder.
    EXPECT_EQ(manager->userPresetFolder(), "");
    EXPECT_EQ(manager->searchPresetFolder(), "");

    ASSERT_EQ(manager->performCloudSearch("crunch", 1), 0);
    EXPECT_FALSE(std::filesystem::exists(downloaded)) << "a new search empties the folder";
    EXPECT_EQ(manager->loadCloudSearchPreset(crunchB),
              off + "/SearchCloudPresets/" + crunchB + managertest::kExtension);
    // The file of crunch B is still in the folder at this point, so the logout has something to
    // remove.
    ASSERT_EQ(manager->performLogout(), 0);
    EXPECT_EQ(managertest::treeOf(off + "/SearchCloudPresets"), Texts{}) << "the logout empties it";
}

}  // namespace
