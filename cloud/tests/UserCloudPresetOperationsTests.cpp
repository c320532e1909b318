#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CloudCacheFile.h"
#include "CloudManagerTestSupport.h"
#include "ScopedFileSizeLimit.h"
#include "ZqFileChanges.h"

namespace {

namespace fs = std::filesystem;
using cloudsim::CloudService;
using managertest::presetJSON;
using uxwebtest::bufferOf;
using Texts = std::vector<std::string>;

const Texts kListChanged = {"userCloudPresetListChanged="};
const Texts kUpload = {"gallerix/tone"};
const Texts kUploadAndDownload = {"gallerix/tone", "gallerix/tone"};
// A new preset goes up after a whole list of the account's tones (its one page, then an empty
// one).
const Texts kListAndUpload = {"gallerix/tones", "gallerix/tones", "gallerix/tone"};
const Texts kListUploadAndDownload = {"gallerix/tones", "gallerix/tones", "gallerix/tone",
                                      "gallerix/tone"};

// An operation on one preset id and what it should leave.
struct IdRow {
    const char* label;
    std::function<void()> prepare;
    std::string id;
    CloudAssetManagerResult result;
    Texts events;
    Texts requests;
};

// A cache that turns read-only: every change of the given kind ("" for any) to a path that holds
// the given part is refused, as a file system that went read-only under the program refuses it.
std::string refusedPathPart;
std::string refusedChange;
bool refusingGate(const char* change, const char* path) {
    return refusedPathPart.empty() || std::string(path).find(refusedPathPart) == std::string::npos ||
           (!refusedChange.empty() && refusedChange != change);
}
class ReadOnlyCache {
public:
    ReadOnlyCache(const std::string& pathPart, const std::string& change = "") {
        refusedPathPart = pathPart;
        refusedChange = change;
        ZqFileChanges::setGateForTesting(&refusingGate);
    }
    ~ReadOnlyCache() {
        ZqFileChanges::setGateForTesting(nullptr);
        refusedPathPart.clear();
    }
};

// "ann" logged in, with the cached preset "Lead" of her tone on the service.
class PresetOperationsTest : public managertest::ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        leadID = service.addTone("ann", "Lead", presetJSON("Lead"));
        lead = std::to_string(leadID);
        ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
        cacheLead();
        events();
        requests();
    }

    // Caches a preset in sync with the service, at revision 1.
    void cache(const std::string& id, const std::string& data,
               const std::string& posted = "2026-01-01") {
        ASSERT_FALSE(
            manager->storeCloudPresetFile(bufferOf(data), id, posted, 1, true, kUserPresetInSync)
                .empty());
    }
    void cacheLead() { cache(lead, presetJSON("Lead", "\"" + lead + "\"")); }
    std::string cachedPath(const std::string& id) const {
        return root + "/UserCloudPresets/" + id + managertest::kExtension;
    }
    // The cached file's bytes, or "<none>".
    std::string cached(const std::string& id) const {
        return fs::exists(cachedPath(id)) ? zqtest::TempFolder::read(cachedPath(id)) : "<none>";
    }
    // The entry of "userPresetInfo.json" as "state/revision/posted", an owed deletion as
    // "4@revision" (a bare 4 as "4"), or "<none>".
    std::string entry(const std::string& id) const {
        ZqVariant info;
        CloudAssetManager::readUserPresetInfoAt(root, managertest::kExtension, info);
        const ZqVariant& found = info.get(id.c_str());
        if (found.isNull()) {
            return "<none>";
        }
        if (found.type() != kVarDictionary) {
            // A bare state: a deletion owed to the service.
            return std::to_string(found.toInt32());
        }
        if (found.get("state").toInt32() == kUserPresetDeletePending) {
            return "4@" + std::to_string(found.get("revision").toInt32());
        }
        return std::to_string(found.get("state").toInt32()) + "/" +
               std::to_string(found.get("revision").toInt32()) + "/" +
               ZqString(found.get("posted"), false).text();
    }
    // The record as "name/revision/posted", or "<none>".
    std::string record(const std::string& id) {
        const Texts list = manager->getUserCloudPresetData();
        for (size_t i = 0; i + 1 < list.size(); i += 2) {
            if (list[i + 1] == id) {
                return list[i] + "/" + manager->getUserCloudPresetField(id);
            }
        }
        return "<none>";
    }
    CloudService::Tone tone(uint64_t id) const {
        const auto tones = service.tones();
        const auto found = tones.find(id);
        return found == tones.end() ? CloudService::Tone{} : found->second;
    }
    void failNextUpload() {
        service.injectAnswer("gallerix/tone", uxwebtest::fault(cloudsim::Fault::kHtmlError));
    }
    void failNextDownload() {
        service.injectAnswer("gallerix/tone", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
    }
    // The service answers the download with a refusal envelope in place of the file.
    void refuseNextDownload() {
        service.injectServiceError("gallerix/tone", CloudService::kNoSuchTone, "No such tone.");
    }
    void acceptNextUpload(const std::string& answerJSON) {
        service.injectAnswer("gallerix/tone", uxwebtest::answer(uxwebtest::ok(answerJSON)));
    }

    uint64_t leadID = 0;
    std::string lead;
};

TEST_F(PresetOperationsTest, savingARevision) {
    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::string data;
        bool saved;
        std::string entry;   // of the lead preset afterwards
        bool serviceCopy;    // the cache holds the service's copy rather than the saved bytes
        Texts events;
        Texts requests;
    };
    const std::string v2 = presetJSON("Lead v2", "\"" + lead + "\"");
    const Row rows[] = {
        {"no tone id", [] {}, presetJSON("Lead v2"), false, "0/1/2026-01-01", false, {}, {}},
        {"tone id 0", [] {}, presetJSON("Lead v2", "0"), false, "0/1/2026-01-01", false, {}, {}},
        {"service down", [&] { failNextUpload(); }, v2, true, "2/1/2026-01-01", false,
         kListChanged, kUpload},
        {"download fails", [&] {
             acceptNextUpload(R"({"revisions_id": 9, "posted": "later"})");
             failNextDownload();
         },
         v2, true, "1/9/later", false, kListChanged, kUploadAndDownload},
        {"download refused", [&] {
             acceptNextUpload(R"({"revisions_id": 9, "posted": "later"})");
             refuseNextDownload();
         },
         v2, true, "1/9/later", false, kListChanged, kUploadAndDownload},
        {"accepted", [] {}, v2, true, "0/2/<service>", true, kListChanged, kUploadAndDownload},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts from the service's copy alone: the unsent edit a row before left is
        // the user's to delete, never the cache's to write over.
        manager->removeUserCloudPresetLocally(lead, kUserPresetInSync,
                                              CloudAssetManager::PresetDiscard::kUserDeleted);
        cacheLead();
        row.prepare();
        const std::string path = manager->saveUserCloudPreset(bufferOf(row.data));
        EXPECT_EQ(path, row.saved ? cachedPath(lead) : "");
        std::string expected = row.entry;
        if (expected.find("<service>") != std::string::npos) {
            expected.replace(expected.find("<service>"), 9, tone(leadID).posted);
        }
        EXPECT_EQ(entry(lead), expected);
        EXPECT_EQ(cached(lead), row.serviceCopy ? CloudService::withToneId(row.data, leadID)
                                : row.saved     ? row.data
                                                : presetJSON("Lead", "\"" + lead + "\""));
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(requests(), row.requests);
        EXPECT_EQ(manager->loginStatus(), kCloudLoggedIn);
    }
    // Only the accepted save reached the service's tone.
    EXPECT_EQ(tone(leadID).revision, 2);
    EXPECT_EQ(tone(leadID).name, "Lead v2");
    EXPECT_EQ(record(lead), "Lead v2/" + tone(leadID).posted);
}

// A save the service took, on a cache that turned read-only, is no failed save: a revision
// answers with the cached file's path, whose file keeps the copy it held, and standard error says
// that the next sync fetches the service's copy. A new preset has no file to load as the edit
// buffer's: it answers empty, and standard error names the tone the service made of it.
TEST_F(PresetOperationsTest, aSaveTheServiceTookIsNotCalledFailedWhenTheCacheCannotWriteIt) {
    const std::string v2 = presetJSON("Lead v2", "\"" + lead + "\"");
    const std::string tookRevision = "the cloud service took the new revision of the cloud preset " +
                                     lead + ", but it cannot be written into " + root +
                                     "/UserCloudPresets";
    struct Row {
        const char* label;
        std::function<void()> prepare;
        bool newPreset;
        std::string path;
        std::string said;
    };
    const Row rows[] = {
        {"revision", [] {}, false, cachedPath(lead), tookRevision},
        {"revision, its download fails",
         [&] {
             acceptNextUpload(R"({"revisions_id": 9, "posted": "later"})");
             failNextDownload();
         },
         false, cachedPath(lead), tookRevision},
        {"new preset", [] {}, true, "", "the cloud service took the new cloud preset as tone "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string entryBefore = entry(lead);
        const std::string cachedBefore = cached(lead);
        const size_t tonesBefore = service.tones().size();
        row.prepare();
        std::string path;
        testing::internal::CaptureStderr();
        {
            ReadOnlyCache readOnly(root);
            path = row.newPreset ? manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("New")))
                                 : manager->saveUserCloudPreset(bufferOf(v2));
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(path, row.path);
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        EXPECT_EQ(entry(lead), entryBefore);
        EXPECT_EQ(cached(lead), cachedBefore);
        EXPECT_EQ(record(lead), "Lead/2026-01-01");
        EXPECT_EQ(service.tones().size(), tonesBefore + (row.newPreset ? 1 : 0));
    }
    EXPECT_EQ(tone(leadID).revision, 2);
    EXPECT_EQ(tone(leadID).name, "Lead v2");
}

TEST_F(PresetOperationsTest, aRevisionOfAnotherUsersToneIsRefusedAndKeptPending) {
    const uint64_t bobs = service.addTone("bob", "Bob's", presetJSON("Bob's"));
    const std::string id = std::to_string(bobs);
    const std::string data = presetJSON("Mine now", "\"" + id + "\"");
    EXPECT_EQ(manager->saveUserCloudPreset(bufferOf(data)), cachedPath(id));
    // No record before: the revision and posted text are the empty ones.
    EXPECT_EQ(entry(id), "2/0/");
    EXPECT_EQ(cached(id), data);
    EXPECT_EQ(events(), kListChanged);
    EXPECT_EQ(tone(bobs).revision, 1);
    EXPECT_EQ(tone(bobs).name, "Bob's");
    ASSERT_EQ(service.refusals().size(), 1u);
    EXPECT_EQ(service.refusals()[0].user, "ann");
}

// Bytes that name a tone the user deleted (its deletion owed, or done) or that the service no
// longer holds are saved as a new preset, never as a revision of that tone: the deleted tone
// does not come back into the list, and an owed deletion stays owed.
TEST_F(PresetOperationsTest, aRevisionOfADeletedToneIsSavedAsANewPreset) {
    manager->setLocalIDSourceForTesting([] { return 555; });
    const std::string v2 = presetJSON("Lead v2", "\"" + lead + "\"");
    // Deleted here, its deletion owed: the edit is a new preset, and the deletion stays owed.
    service.injectAnswer("gallerix/delete", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
    ASSERT_EQ(manager->deleteUserCloudPreset(lead), 0);
    ASSERT_EQ(entry(lead), "4@1");
    failNextUpload();
    EXPECT_EQ(manager->saveUserCloudPreset(bufferOf(v2)), cachedPath("555"));
    EXPECT_EQ(entry("555"), "3/0/N/A");
    EXPECT_EQ(entry(lead), "4@1");
    EXPECT_EQ(record(lead), "<none>");
    EXPECT_EQ(tone(leadID).name, "Lead");

    // Deleted on the service: an edit whose upload gets no answer is no revision either.
    manager->setLocalIDSourceForTesting([] { return 556; });
    const std::string other = std::to_string(service.addTone("ann", "Other", presetJSON("O")));
    cache(other, presetJSON("Other", "\"" + other + "\""));
    ASSERT_EQ(manager->deleteUserCloudPreset(other), 0);
    ASSERT_EQ(entry(other), "<none>");
    failNextUpload();
    EXPECT_EQ(manager->saveUserCloudPreset(bufferOf(presetJSON("Other v2", "\"" + other + "\""))),
              cachedPath("556"));
    EXPECT_EQ(entry(other), "<none>");
    EXPECT_EQ(record(other), "<none>");
    EXPECT_EQ(record("556"), "Other v2/N/A");
}

TEST_F(PresetOperationsTest, savingANewPreset) {
    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::string data;
        std::string id;     // the expected key; "<new>" for the service's next tone
        std::string entry;  // "<service>" stands for the tone's posted text
        bool serviceCopy;
        Texts events;
        Texts requests;
    };
    const std::string rhythm = presetJSON("Rhythm");
    const Row rows[] = {
        {"no name", [] {}, presetJSON(""), "", "", false, {}, {}},
        {"missing name", [] {}, R"({"data": {"meta": {}}})", "", "", false, {}, {}},
        {"service down", [&] {
             failNextUpload();
             manager->setLocalIDSourceForTesting([] { return 4711; });
         },
         rhythm, "4711", "3/0/N/A", false, kListChanged, kListAndUpload},
        // Saved unchanged from a listed tone: until the service gives it an id of its own the
        // copy names no tone, so that an edit of it is no edit of that tone.
        {"from a listed tone, service down", [&] {
             failNextUpload();
             manager->setLocalIDSourceForTesting([] { return 4712; });
         },
         presetJSON("Lead", "\"" + lead + "\""), "4712", "3/0/N/A", false, kListChanged,
         kListAndUpload},
        {"download fails", [&] {
             acceptNextUpload(R"({"tone_id": 888, "revisions_id": 3, "posted": "later"})");
             failNextDownload();
         },
         rhythm, "888", "1/3/N/A", false, kListChanged, kListUploadAndDownload},
        {"download refused", [&] {
             acceptNextUpload(R"({"tone_id": 889, "revisions_id": 4, "posted": "later"})");
             refuseNextDownload();
         },
         rhythm, "889", "1/4/N/A", false, kListChanged, kListUploadAndDownload},
        {"accepted", [] {}, rhythm, "<new>", "0/1/<service>", true, kListChanged,
         kListUploadAndDownload},
    };
    service.setNextToneId(3000000000ull);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        row.prepare();
        const std::string path = manager->saveCurrentPresetToUserCloud(bufferOf(row.data));
        const std::string id = row.id == "<new>" ? "3000000000" : row.id;
        EXPECT_EQ(path, id.empty() ? "" : cachedPath(id));
        if (!id.empty()) {
            std::string expected = row.entry;
            if (expected.find("<service>") != std::string::npos) {
                expected.replace(expected.find("<service>"), 9, tone(3000000000ull).posted);
            }
            EXPECT_EQ(entry(id), expected);
            if (row.serviceCopy) {
                EXPECT_EQ(cached(id), CloudService::withToneId(row.data, 3000000000ull));
            } else {
                // The copy as sent names the tone the service made of it; an unsent one none.
                const std::string held = cached(id);
                EXPECT_EQ(CloudAssetManager::getPresetName(bufferOf(held)),
                          CloudAssetManager::getPresetName(bufferOf(row.data)));
                EXPECT_EQ(CloudAssetManager::getPresetToneID(bufferOf(held)),
                          row.entry[0] == '3' ? 0 : std::stoull(id));
            }
            EXPECT_NE(record(id), "<none>");
        }
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(requests(), row.requests);
    }
    EXPECT_EQ(tone(3000000000ull).name, "Rhythm");
    EXPECT_EQ(tone(3000000000ull).owner, "ann");
}

// Ids from the service become file names only when they are canonical tone ids.
TEST_F(PresetOperationsTest, anUploadAnswerWithABadToneIdWritesNothing) {
    // The list asked for before the upload records the account's tones: that record aside.
    const auto snapshot = [&] {
        Texts tree = managertest::treeOf(folder.path());
        std::erase_if(tree, [](const std::string& file) {
            return file.find("/userPresetTones.json=") != std::string::npos;
        });
        return tree;
    };
    const Texts before = snapshot();
    for (const char* id : {R"("../../login")", "7.5", R"("7.5")", R"("-1")"}) {
        SCOPED_TRACE(id);
        acceptNextUpload(std::string(R"({"tone_id": )") + id +
                         R"(, "revisions_id": 1, "posted": "now"})");
        EXPECT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Sneaky"))), "");
        EXPECT_EQ(events(), kListChanged);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(PresetOperationsTest, aSessionErrorLogsOutOnlyWhereTheCheckRuns) {
    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::function<void()> operation;
        CloudLoginStatus status;
    };
    const std::string v2 = presetJSON("Lead v2", "\"" + lead + "\"");
    const Row rows[] = {
        {"revision upload", [&] { expireSession(); },
         [&] { EXPECT_EQ(manager->saveUserCloudPreset(bufferOf(v2)), cachedPath(lead)); },
         kCloudNotLoggedIn},
        {"new preset, local id", [&] {
             expireSession();
             manager->setLocalIDSourceForTesting([] { return 5; });
         },
         [&] {
             EXPECT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("New"))),
                       cachedPath("5"));
         },
         kCloudLoggedIn},
        {"new preset, no local id", [&] {
             expireSession();
             manager->setLocalIDSourceForTesting([] { return -1; });
         },
         [&] { EXPECT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("New"))), ""); },
         kCloudNotLoggedIn},
        {"revision download refused as expired", [&] {
             acceptNextUpload(R"({"revisions_id": 2, "posted": "later"})");
             expireSession();
         },
         [&] { EXPECT_EQ(manager->saveUserCloudPreset(bufferOf(v2)), cachedPath(lead)); },
         kCloudNotLoggedIn},
        {"publish", [&] { expireSession(); },
         [&] { EXPECT_EQ(manager->publishPresetWithID(lead), 11); }, kCloudLoggedIn},
        // The deletion is owed to the service, for the next session to send.
        {"delete", [&] { expireSession(); },
         [&] { EXPECT_EQ(manager->deleteUserCloudPreset(lead), 0); }, kCloudLoggedIn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (manager->loginStatus() != kCloudLoggedIn) {
            ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
        }
        cacheLead();
        row.prepare();
        row.operation();
        EXPECT_EQ(manager->loginStatus(), row.status);
    }
}

// "userPresetInfo.json" lost: a preset the service never gave a revision is no tone the cache
// knows, so its deletion asks the service nothing of its id, owes no deletion of a tone by that
// id, and goes from the library.
TEST_F(PresetOperationsTest, aNewPresetWhoseEntryIsLostIsDeletedWithoutAskingTheService) {
    manager->setLocalIDSourceForTesting([] { return 556; });
    failNextUpload();
    ASSERT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Never sent"))),
              cachedPath("556"));
    ASSERT_TRUE(fs::remove(root + "/userPresetInfo.json"));
    requests();
    events();
    EXPECT_EQ(manager->deleteUserCloudPreset("556"), 0);
    EXPECT_EQ(requests(), Texts{});
    EXPECT_EQ(events(), kListChanged);
    EXPECT_EQ(cached("556"), "<none>");
    EXPECT_EQ(record("556"), "<none>");
    // Owed by content only, with nothing known of what the account held before: no tone of id
    // 556 is named, and no tone is ever deleted for it.
    EXPECT_EQ(entry("556"), "4@0");
    ZqVariant info;
    CloudAssetManager::readUserPresetInfoAt(root, managertest::kExtension, info);
    EXPECT_FALSE(info.get("556").get("content").isNull());
    EXPECT_TRUE(info.get("556").get("before").isNull());
}

// The service deletes the tone and its answer is lost on the way (a gateway's 502), while the
// entries cannot record the deletion as owed: the deletion fails and the preset stays
// listed, and as the service may have deleted it, nothing here counts its bytes as the
// service's any more: the sign-out keeps the file for the account instead of removing it.
TEST_F(PresetOperationsTest, aDeletionThatMayHaveReachedTheServiceKeepsTheBytesHere) {
    cloudsim::Route gateway = uxwebtest::answer(R"({"message": "Bad Gateway"})");
    gateway.status = 502;
    service.loseAnswersAfterActing("gallerix/delete", gateway);
    const std::string bytes = cached(lead);
    testing::internal::CaptureStderr();
    manager->setUserPresetInfoLimitForTesting(2);
    EXPECT_EQ(manager->deleteUserCloudPreset(lead), 11);
    manager->setUserPresetInfoLimitForTesting(CloudCacheFile::kInfoFileLimit);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("may not have reached the service"), std::string::npos) << said;
    EXPECT_TRUE(service.tones().count(leadID) == 0);
    EXPECT_EQ(cached(lead), bytes);
    ASSERT_EQ(manager->performLogout(), 0);
    bool kept = false;
    for (const fs::path& file : managertest::filesBelow(root)) {
        kept = kept || zqtest::TempFolder::read(file.string()) == bytes;
    }
    EXPECT_TRUE(kept);
}

TEST_F(PresetOperationsTest, publishing) {
    const std::string missingFile = "31";
    cache(missingFile, presetJSON("Gone"));
    fs::remove(cachedPath(missingFile));
    events();
    // Publishing posts nothing and changes no store.
    const IdRow rows[] = {
        {"unknown id", [] {}, "12345", 11, {}, {}},
        {"missing file", [] {}, missingFile, 11, {}, {}},
        {"failed request", [&] { failNextUpload(); }, lead, 11, {}, kUpload},
        {"published", [] {}, lead, 0, {}, kUpload},
    };
    const auto toneCount = service.tones().size();
    for (const IdRow& row : rows) {
        SCOPED_TRACE(row.label);
        row.prepare();
        EXPECT_EQ(manager->publishPresetWithID(row.id), row.result);
        EXPECT_EQ(requests(), row.requests);
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(entry(lead), "0/1/2026-01-01");
    }
    // The published copy is a new public tone of the user.
    const auto tones = service.tones();
    ASSERT_EQ(tones.size(), toneCount + 1);
    EXPECT_TRUE(tones.rbegin()->second.isPublic);
    EXPECT_EQ(tones.rbegin()->second.owner, "ann");
}

// Every road of a deletion: a preset the service never had goes at once with its upload; one
// the service holds goes once the service deletes it or holds no such tone any more; a deletion
// that gets no answer (offline, no connection, a damaged answer) is owed and goes out with the
// next sync, once its owed entry is written (on a full disk the preset stays and the deletion
// fails); only the service's refusal keeps the preset, and says so.
TEST_F(PresetOperationsTest, deleting) {
    // A tone id past the signed 32-bit range names its own tone.
    service.setNextToneId(3000000000ull);
    const uint64_t bigID = service.addTone("ann", "Big", presetJSON("Big"));
    const std::string big = std::to_string(bigID);
    cache(big, presetJSON("Big", big));
    // A tone of another user, and one the service no longer holds, both in ann's cache.
    const std::string bobs = std::to_string(service.addTone("bob", "Bob's", presetJSON("Bob's")));
    cache(bobs, presetJSON("Bob's", bobs));
    const std::string gone = "2999999999";
    cache(gone, presetJSON("Gone", gone));
    // Tones of ann's with an edit the service has not taken.
    const uint64_t editedID = service.addTone("ann", "Edited", presetJSON("Edited"));
    const std::string edited = std::to_string(editedID);
    const uint64_t editedOfflineID = service.addTone("ann", "Edited offline", presetJSON("E"));
    const std::string editedOffline = std::to_string(editedOfflineID);
    for (const std::string& id : {edited, editedOffline}) {
        cache(id, presetJSON("Edited", id));
        failNextUpload();
        ASSERT_EQ(manager->saveUserCloudPreset(bufferOf(presetJSON("Edited v2", id))),
                  cachedPath(id));
    }
    // A preset saved while the service could not be reached, under a local id.
    manager->setLocalIDSourceForTesting([] { return 555; });
    failNextUpload();
    ASSERT_EQ(manager->saveCurrentPresetToUserCloud(bufferOf(presetJSON("Never sent"))),
              cachedPath("555"));
    const uint64_t offlineID = service.addTone("ann", "Offline", presetJSON("Offline"));
    const std::string offline = std::to_string(offlineID);
    cache(offline, presetJSON("Offline", offline));
    const uint64_t cutID = service.addTone("ann", "Cut", presetJSON("Cut"));
    const std::string cut = std::to_string(cutID);
    cache(cut, presetJSON("Cut", cut));
    events();
    requests();
    struct Row {
        const char* label;
        std::function<void()> prepare;
        std::string id;
        CloudAssetManagerResult result;
        std::string entryAfter;  // "<kept>": as before the deletion
        std::string said;        // part of standard error
        Texts requests;
    };
    const Texts kDelete = {"gallerix/delete"};
    // A disk with no room for the owed entry while the deletion runs.
    std::unique_ptr<zqtest::ScopedFileSizeLimit> full;
    const auto fillDisk = [&] { full = std::make_unique<zqtest::ScopedFileSizeLimit>(120); };
    std::unique_ptr<ReadOnlyCache> readOnly;
    // (Standard error, captured in a file, is cut at the same size.)
    const std::string unrecorded = "cannot be recorded in";
    const Row rows[] = {
        {"unknown id", [] {}, "12345", 11, "<none>", "", {}},
        // Its upload had an error page for an answer: the service may hold it, so the
        // deletion is owed by its content until a pass finds the tone it made, or none.
        {"never sent", [] {}, "555", 0, "4@0", "", {}},
        {"damaged answer",
         [&] {
             service.injectAnswer("gallerix/delete",
                                  uxwebtest::fault(cloudsim::Fault::kHtmlError));
         },
         lead, 0, "4@1", "the deletion of the cloud preset " + lead + " did not reach the service",
         kDelete},
        // A proxy's error in place of the service's answer says nothing of what the service
        // did: the deletion is owed, not refused.
        {"a proxy's answer without a result",
         [&] {
             cloudsim::Route proxy = uxwebtest::answer(R"({"message": "Internal server error"})");
             proxy.status = 502;
             service.injectAnswer("gallerix/delete", proxy);
         },
         lead, 0, "4@1", "did not reach the service (The answer holds no result.)", kDelete},
        {"no connection, full disk",
         [&] {
             service.injectAnswer("gallerix/delete", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
             fillDisk();
         },
         cut, 11, "<kept>", unrecorded, kDelete},
        {"no connection",
         [&] {
             service.injectAnswer("gallerix/delete", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
         },
         cut, 0, "4@1", "the next sync sends it", kDelete},
        {"unsent edit, no connection",
         [&] {
             service.injectAnswer("gallerix/delete", uxwebtest::fault(cloudsim::Fault::kEmptyBody));
         },
         editedOffline, 0, "4@1", "did not reach the service", kDelete},
        {"unsent edit", [] {}, edited, 0, "<none>", "", kDelete},
        {"another user's tone", [] {}, bobs, 11, "<kept>",
         "the cloud preset " + bobs +
             " cannot be deleted: the cloud service refused (The tone belongs to another "
             "user.); it stays in the library",
         kDelete},
        // The service deletes it, and the cache cannot remove its file: the deletion says so
        // and the list still shows the preset, which is still there.
        {"accepted, read-only cache",
         [&] { readOnly = std::make_unique<ReadOnlyCache>(root); },
         lead, 11, "<kept>",
         "the cloud preset " + lead + " cannot be deleted: the cloud service deleted it, but its "
             "file " + cachedPath(lead) + " cannot be removed; it stays in the library",
         kDelete},
        {"no such tone on the service", [] {}, gone, 0, "<none>", "", kDelete},
        {"large id", [] {}, big, 0, "<none>", "", kDelete},
        {"accepted", [] {}, lead, 0, "<none>", "", kDelete},
        // The owed entry is written, and the file cannot go: the entry is put back as it was.
        {"offline, the file cannot be removed",
         [&] {
             manager->internetAccessTerminated();
             readOnly = std::make_unique<ReadOnlyCache>("/UserCloudPresets/", "remove");
         },
         offline, 11, "<kept>",
         "cannot be deleted: offline, its file " + cachedPath(offline) + " cannot be removed", {}},
        {"offline, full disk",
         [&] {
             manager->internetAccessTerminated();
             fillDisk();
         },
         offline, 11, "<kept>", unrecorded, {}},
        {"offline, room again", [] {}, offline, 0, "4@1", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.id == lead) {
            cacheLead();
        }
        events();
        row.prepare();
        const std::string entryBefore = entry(row.id);
        const std::string cachedBefore = cached(row.id);
        const std::string recordBefore = record(row.id);
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager->deleteUserCloudPreset(row.id), row.result);
        full.reset();
        readOnly.reset();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(events(), row.result == 0 ? kListChanged : Texts{});
        EXPECT_EQ(requests(), row.requests);
        if (row.result == 0) {
            EXPECT_EQ(cached(row.id), "<none>");
            EXPECT_EQ(record(row.id), "<none>");
        } else {
            EXPECT_EQ(cached(row.id), cachedBefore);
            EXPECT_EQ(record(row.id), recordBefore);
        }
        EXPECT_EQ(entry(row.id), row.entryAfter == "<kept>" ? entryBefore : row.entryAfter);
        if (row.said.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(row.said), std::string::npos) << said;
        }
        // Only the service's own answer can say that it refused.
        if (row.result == 0) {
            EXPECT_EQ(said.find("refused"), std::string::npos) << said;
        }
    }
    // Only the refusal and the owed deletions left tones on the service.
    Texts left;
    for (const auto& [id, tone] : service.tones()) {
        left.push_back(tone.name);
    }
    EXPECT_EQ(left, (Texts{"Bob's", "Edited offline", "Offline", "Cut"}));
    EXPECT_EQ(manager->getUserCloudPresetData(), (Texts{"Bob's", bobs}));

    // The next session's sync sends the owed deletions, uploads nothing and lists nothing of
    // what was deleted, also after a new start on the same cache.
    manager.reset();
    manager = make(root, 0, false, true);
    events();
    ASSERT_EQ(manager->performLogin("ann", "annsSecret1"), 0);
    // The first pass runs at once; the bound only turns a hang into a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    auto passEnded = [&] {
        for (const auto& push : integrator.pushes()) {
            if (push.param == "userCloudPresetSyncEnded") {
                return true;
            }
        }
        return false;
    };
    while (!passEnded()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the first sync pass";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    left.clear();
    for (const auto& [id, tone] : service.tones()) {
        left.push_back(tone.owner + " " + tone.name);
    }
    EXPECT_EQ(left, (Texts{"bob Bob's"}));
    for (const std::string& id : {cut, editedOffline, offline}) {
        EXPECT_EQ(entry(id), "<none>") << id;
    }
    // Bob's tone, not in ann's list, leaves her cache too.
    EXPECT_TRUE(manager->getUserCloudPresetData().empty());
}

}  // namespace
