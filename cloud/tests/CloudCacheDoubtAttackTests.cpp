// Attacks on the "doubt" marks of the cache of the user's cloud presets: before a new preset goes
// up, every unsure preset and every deletion owed by content of the same bytes is marked, so that
// the tone that upload makes is never taken for theirs before its answer is recorded. Each attack
// ends by settling the account (a new start, the sign-in, two passes) and asks: is any tone the
// user did not delete gone from the service, and does the user still have every preset saved?

#include "CloudCacheAttackFixture.h"

namespace doubtattack {

using namespace cacheattack;

// How the service answers an upload of a new preset: with the tone it made, with a gateway's
// body after it stored the upload, or with one after it stored nothing.
enum class Answer { kTaken, kLostStored, kLostNothing };

class DoubtAttack : public LyingService {
protected:
    // ann holds A1 (tone 100). She saves B1 as a new preset; its upload gets a gateway's body
    // (after the service stored it when `stored`), and she deletes the copy offline when
    // `deleted`: the deletion is owed by its content. Returns the copy's local id; `made` is
    // the tone its own upload made, 0 when none.
    std::string unsureCopy(bool stored, bool deleted, uint64_t& made) {
        tone("ann", "A1");
        EXPECT_TRUE(signIn("ann"));
        const std::set<uint64_t> held = toneIDs("ann");
        arm(stored ? Answer::kLostStored : Answer::kLostNothing);
        const std::string copy = saveNewBytes(presetJSON("B1"));
        EXPECT_FALSE(copy.empty());
        made = 0;
        for (const uint64_t id : newTones(held)) {
            made = id;
        }
        const ZqVariant entry = entryOf(copy);
        EXPECT_NE(entry.get("before").array(), nullptr) << "the copy recorded no \"before\"";
        if (deleted) {
            setOnline(false);
            EXPECT_EQ(manager->deleteUserCloudPreset(copy), 0);
            setOnline(true);
            EXPECT_FALSE(variantText(entryOf(copy).get("content")).empty())
                << "the deletion is not owed by content";
        }
        return copy;
    }
    void arm(Answer answer) {
        if (answer == Answer::kLostStored) {
            service->loseAnswersAfterActing("gallerix/tone", gateway());
        } else if (answer == Answer::kLostNothing) {
            service->injectAnswer("gallerix/tone", gateway());
        }
    }
    // A list answer of the service that holds no "tones": no whole list.
    static cloudsim::Route noTones() {
        cloudsim::Route route;
        route.status = 200;
        route.headers = {{"Content-Type", "application/json"}};
        route.body = R"({"result":{"status":"OK","data":{}}})";
        return route;
    }
    ZqVariant entries() {
        ZqVariant info;
        CloudAssetManager::readUserPresetInfoAt(root, managertest::kExtension, info);
        return info;
    }
    ZqVariant entryOf(const std::string& id) { return entries().get(id.c_str()); }
    static std::string variantText(const ZqVariant& value) {
        const ZqString text(value, false);
        return std::string(text.text(), text.length());
    }
    // The tones of ann made since she held `held`, also those deleted since.
    std::set<uint64_t> newTones(const std::set<uint64_t>& held) {
        std::set<uint64_t> made = toneIDs("ann");
        for (const CloudService::Tone& gone : service->deletedTones()) {
            if (gone.owner == "ann") {
                made.insert(gone.id);
            }
        }
        for (const uint64_t id : held) {
            made.erase(id);
        }
        return made;
    }
    // A save of B1 whose upload the service stores; the run ends before its answer comes.
    void saveB1AndEndTheRunBeforeTheAnswer() {
        service->holdNextAnswer({"gallerix/tone"}, std::chrono::seconds(60));
        std::thread save([this] { saveNewBytes(presetJSON("B1")); });
        while (service->heldAnswers() == 0) {
            std::this_thread::yield();
        }
        closeGateNow();
        server->releaseDelayed();
        save.join();
        manager.reset();
        openGate();
    }
};

// --- a deletion owed by content and the next save of its bytes -----------------------------------

// How the next save of B1 goes up.
enum class NextSave {
    kListUnanswered,        // online; the list just before the upload gets a gateway's body
    kListWithoutTones,      // online; the list just before the upload holds no "tones"
    kPassListWithoutTones,  // saved offline; the pass that sends it lists no "tones" first
};

struct NextSaveRow {
    const char* name;
    NextSave save;
};

void PrintTo(const NextSaveRow& row, std::ostream* out) { *out << row.name; }

// ann's copy of B1 got no answer and stored nothing, and she deleted it: its deletion is owed by
// content. She saves B1 again; that upload stores a tone and its answer is lost, so its entry is
// recorded as unsure and the copy's mark goes. The tone is that save's, not the deleted copy's:
// no pass may delete it.
class NextSaveOfTheBytes : public DoubtAttack, public ::testing::WithParamInterface<NextSaveRow> {
protected:
    void saveAgain(NextSave how) {
        switch (how) {
        case NextSave::kListUnanswered:
            service->injectAnswer("gallerix/tones", gateway());
            break;
        case NextSave::kListWithoutTones:
            service->injectAnswer("gallerix/tones", noTones());
            break;
        case NextSave::kPassListWithoutTones:
            setOnline(false);
            EXPECT_FALSE(saveNewBytes(presetJSON("B1")).empty());
            setOnline(true);
            service->injectAnswer("gallerix/tones", noTones());
            arm(Answer::kLostStored);
            pass();
            return;
        }
        arm(Answer::kLostStored);
        EXPECT_FALSE(saveNewBytes(presetJSON("B1")).empty());
    }
};

// The save's entry is recorded as unsure but without "before" (no whole list came just before
// the upload): it can take no tone, so the mark must stay, or the deletion would take the
// save's tone as the only one its own upload can have made.
TEST_P(NextSaveOfTheBytes, sparesTheToneItMade) {
    uint64_t made = 0;
    unsureCopy(false, true, made);
    const std::set<uint64_t> held = toneIDs("ann");
    saveAgain(GetParam().save);
    std::set<uint64_t> kept = newTones(held);
    ASSERT_EQ(kept.size(), 1u) << "the save made no tone";
    kept.insert(100);
    EXPECT_EQ(losses("ann", kept, {{"A1", 1}, {"B1", 1}}), Texts{});
}

const NextSaveRow kSavesThatLoseTheTone[] = {
    {"theListBeforeTheOnlineSaveGotNoAnswer", NextSave::kListUnanswered},
    {"theListBeforeTheOnlineSaveHeldNoTones", NextSave::kListWithoutTones},
    {"thePassListedNoTonesBeforeItsUpload", NextSave::kPassListWithoutTones},
};
INSTANTIATE_TEST_SUITE_P(DoubtAttack, NextSaveOfTheBytes,
                         ::testing::ValuesIn(kSavesThatLoseTheTone),
                         [](const auto& row) { return std::string(row.param.name); });

// As above, and the save's entry records "before": the pass that lists the tone it made cannot
// write that tone into the cache (a full disk), so the save's entry cannot take its place yet;
// the tone is still the save's, and the deletion must not take it.
TEST_F(DoubtAttack, aDeletionOwedByContentSparesTheToneItsTwinCouldNotCache) {
    uint64_t made = 0;
    unsureCopy(false, true, made);
    const std::set<uint64_t> held = toneIDs("ann");
    arm(Answer::kLostStored);
    ASSERT_FALSE(saveNewBytes(presetJSON("B1")).empty());
    std::set<uint64_t> kept = newTones(held);
    ASSERT_EQ(kept.size(), 1u) << "the save made no tone";
    failChanges("write", "/UserCloudPresets/" + std::to_string(*kept.begin()));
    pass();
    openGate();
    kept.insert(100);
    EXPECT_EQ(losses("ann", kept, {{"A1", 1}, {"B1", 1}}), Texts{});
}

// The next save's upload is stored, and a gateway answers it 504 with an empty body: no byte
// came back, which the client records as a failed transfer. That is no proof that nothing was
// stored: the mark stays, and the deletion must not take the tone the upload made.
TEST_F(DoubtAttack, anEmptyAnswerAfterTheServiceStoredSparesTheToneItMade) {
    for (const bool byPass : {false, true}) {
        SCOPED_TRACE(byPass ? "sent by a pass" : "saved online");
        newWorld();
        uint64_t made = 0;
        unsureCopy(false, true, made);
        const std::set<uint64_t> held = toneIDs("ann");
        cloudsim::Route empty;
        empty.status = 504;
        if (byPass) {
            setOnline(false);
            ASSERT_FALSE(saveNewBytes(presetJSON("B1")).empty());
            setOnline(true);
            service->loseAnswersAfterActing("gallerix/tone", empty);
            pass();
        } else {
            service->loseAnswersAfterActing("gallerix/tone", empty);
            ASSERT_FALSE(saveNewBytes(presetJSON("B1")).empty());
        }
        std::set<uint64_t> spared = newTones(held);
        ASSERT_EQ(spared.size(), 1u) << "the save made no tone";
        spared.insert(100);
        EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", 1}}), Texts{});
    }
}

// The next save's upload is answered with its tone, which noteToneSent cannot record: the tone
// record cannot be written (no "sent"), and a full disk (the writer's limit of
// "userPresetInfo.json", set just above its size once the mark is in) refuses the grown "before"
// and the tone's entry, while a removal of the mark, which shrinks the file, could be written.
// The mark must stay, or the next start's pass would fetch the tone and the deletion take it:
// the only copy of the saved B1.
TEST_F(DoubtAttack, aToneTakenWithAVerdictThatCouldNotBeRecordedStays) {
    uint64_t made = 0;
    const std::string copy = unsureCopy(false, true, made);
    const std::set<uint64_t> held = toneIDs("ann");
    failChanges("write", "userPresetTones.json");
    // The first write of the tone record in the save is noteToneSent's: the mark is in.
    pauseAtChangeOf("userPresetTones.json");
    std::thread save([this] { saveNewBytes(presetJSON("B1")); });
    waitUntilPaused();
    const fs::path info = fs::path(root) / "userPresetInfo.json";
    EXPECT_NE(managertest::readFile(info).find("\"doubt\""), std::string::npos);
    manager->setUserPresetInfoLimitForTesting(fs::file_size(info) + 3);
    resume();
    save.join();
    EXPECT_FALSE(entryOf(copy).get("doubt").isNull())
        << "the mark went, though nothing recorded the tone";
    std::set<uint64_t> spared = newTones(held);
    ASSERT_EQ(spared.size(), 1u) << "the save made no tone";
    spared.insert(100);
    EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", 1}}), Texts{});
}

// --- the mark across sign-outs, hand-overs and damage --------------------------------------------

// The copy's deletion owed by content is marked when the run ends during the next save's upload
// (which stores a tone). A sign-out with nobody signed in keeps the mark for ann, bob may sign
// in between, and her next sign-in gives it back: the tone the save made stays.
TEST_F(DoubtAttack, theMarkOutlivesASignOutAndAHandOver) {
    for (const bool handOver : {false, true}) {
        SCOPED_TRACE(handOver ? "bob signs in between" : "ann signs in again");
        newWorld();
        uint64_t made = 0;
        const std::string copy = unsureCopy(false, true, made);
        const std::set<uint64_t> held = toneIDs("ann");
        saveB1AndEndTheRunBeforeTheAnswer();
        ASSERT_FALSE(entryOf(copy).get("doubt").isNull()) << "the deletion is not marked";
        start();
        ASSERT_EQ(manager->performLogout(), 0);
        const fs::path kept = fs::path(root) / "UnsentCloudPresets" / "616e6e" / "entries.json";
        ASSERT_NE(managertest::readFile(kept).find("\"doubt\""), std::string::npos)
            << "the kept deletion lost its mark";
        if (handOver) {
            ASSERT_TRUE(signIn("bob"));
            ASSERT_EQ(manager->performLogout(), 0);
        }
        std::set<uint64_t> spared = newTones(held);
        ASSERT_EQ(spared.size(), 1u) << "the save made no tone";
        spared.insert(100);
        EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", 1}}), Texts{});
    }
}

// The copy is kept (unsure) and marked when the run ends during the next save's upload, which
// stores a tone. After a new start, before any list, ann deletes the marked copy: its deletion
// owed by content keeps the mark, and takes no tone.
TEST_F(DoubtAttack, aMarkedCopyDeletedBeforeAnyListKeepsItsMark) {
    uint64_t made = 0;
    const std::string copy = unsureCopy(false, false, made);
    const std::set<uint64_t> held = toneIDs("ann");
    saveB1AndEndTheRunBeforeTheAnswer();
    ASSERT_FALSE(entryOf(copy).get("doubt").isNull()) << "the copy is not marked";
    // A new start offline lists the cache's presets.
    setOnline(false);
    start();
    ASSERT_TRUE(manager->loadCachedUserCloudPresets());
    ASSERT_EQ(manager->deleteUserCloudPreset(copy), 0);
    const ZqVariant owed = entryOf(copy);
    ASSERT_FALSE(variantText(owed.get("content")).empty()) << "the deletion is not owed by content";
    EXPECT_FALSE(owed.get("doubt").isNull()) << "the owed deletion lost the mark";
    std::set<uint64_t> spared = newTones(held);
    ASSERT_EQ(spared.size(), 1u) << "the save made no tone";
    spared.insert(100);
    EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", 1}}), Texts{});
}

// ann deletes her unsure copy of B1 while a pass holds the answer to the upload of its twin (the
// same bytes saved offline), however that answer goes: the deletion waits for the pass, and
// then owes by content only what the copy's own upload can have made, which is nothing. (When
// the pass gave the copy's place to the tone its twin's upload made, the deletion finds the
// copy gone and fails: the preset stays, as that tone.)
TEST_F(DoubtAttack, aDeletionOfTheCopyWhileItsTwinsUploadWaitsOnItsAnswer) {
    for (const Answer answer : {Answer::kTaken, Answer::kLostStored, Answer::kLostNothing}) {
        SCOPED_TRACE(answer == Answer::kTaken        ? "taken"
                     : answer == Answer::kLostStored ? "answer lost after storing"
                                                     : "answer lost, nothing stored");
        newWorld();
        uint64_t made = 0;
        const std::string copy = unsureCopy(false, false, made);
        const std::set<uint64_t> held = toneIDs("ann");
        setOnline(false);
        ASSERT_FALSE(saveNewBytes(presetJSON("B1")).empty());
        setOnline(true);
        arm(answer);
        service->holdNextAnswer({"gallerix/tone"}, std::chrono::seconds(60));
        // The deletion lets the answer go just before it waits for the pass.
        manager->setDeletionWaitsForTesting([this] { server->releaseDelayed(); });
        const size_t ended = count("userCloudPresetSyncEnded");
        manager->performUserCloudSync();
        while (service->heldAnswers() == 0) {
            std::this_thread::yield();
        }
        const bool deleted = manager->deleteUserCloudPreset(copy) == 0;
        waitFor("userCloudPresetSyncEnded", ended);
        std::set<uint64_t> spared = newTones(held);
        spared.insert(100);
        EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", deleted ? 1u : 2u}}), Texts{});
    }
}

// ann's deletion owed by content is kept at her sign-out, and her next sign-in cannot give it
// back (a full disk while it writes "userPresetInfo.json"): it waits in the kept folder. She
// saves B1 again; the upload stores a tone and the run ends before its answer. The mark must
// reach the kept deletion, or her next sign-in gives it back unmarked and it takes the tone the
// new save made, the only copy of B1.
TEST_F(DoubtAttack, aKeptDeletionSparesTheSameBytesSavedWhileItWaited) {
    uint64_t made = 0;
    unsureCopy(false, true, made);
    ASSERT_EQ(manager->performLogout(), 0);
    failChanges("write", "userPresetInfo.json");
    ASSERT_TRUE(signIn("ann"));
    openGate();
    const fs::path kept = fs::path(root) / "UnsentCloudPresets" / "616e6e" / "entries.json";
    ASSERT_NE(managertest::readFile(kept).find("\"content\""), std::string::npos)
        << "the deletion was given back";
    const std::set<uint64_t> held = toneIDs("ann");
    saveB1AndEndTheRunBeforeTheAnswer();
    std::set<uint64_t> spared = newTones(held);
    ASSERT_EQ(spared.size(), 1u) << "the save made no tone";
    spared.insert(100);
    EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", 1}}), Texts{});
}

// A hand-edited or damaged mark: whatever it holds (a number, an array, an object, an empty or
// a huge text, true), the entry counts as marked, and nothing reads it as a mark of a later
// upload. The marked deletion, and then a new save of the same bytes, delete no tone.
TEST_F(DoubtAttack, aDamagedMarkStillKeepsTheDeletionFromAnyTone) {
    const std::vector<std::pair<const char*, ZqVariant>> marks = {
        {"a number", ZqVariant(int32_t(7))},
        {"an array", ZqVariant(kVarArray)},
        {"an object", ZqVariant(kVarDictionary)},
        {"an empty text", ZqVariant("")},
        {"a huge text", ZqVariant(std::string(1 << 20, 'f').c_str())},
        {"true", ZqVariant(true)},
    };
    for (const auto& [what, mark] : marks) {
        SCOPED_TRACE(what);
        newWorld();
        uint64_t made = 0;
        const std::string copy = unsureCopy(false, true, made);
        const std::set<uint64_t> held = toneIDs("ann");
        saveB1AndEndTheRunBeforeTheAnswer();
        ZqVariant info = entries();
        ASSERT_FALSE(info.get(copy.c_str()).get("doubt").isNull());
        info[copy.c_str()]["doubt"] = mark;
        ZqBuffer text;
        ASSERT_TRUE(info.toJSON(text));
        managertest::writeFile(fs::path(root) / "userPresetInfo.json",
                               std::string(reinterpret_cast<const char*>(text.data()),
                                           text.length()));
        // Before any list: the same bytes saved offline once more, sent by the sign-in's pass.
        start();
        setOnline(false);
        ASSERT_FALSE(saveNewBytes(presetJSON("B1")).empty());
        setOnline(true);
        std::set<uint64_t> spared = newTones(held);
        ASSERT_EQ(spared.size(), 1u) << "the save made no tone";
        spared.insert(100);
        EXPECT_EQ(losses("ann", spared, {{"A1", 1}, {"B1", 2}}), Texts{});
    }
}

// The session expires before the list that comes just before the upload: the list and the
// upload are refused, the mark goes (nothing was stored) and the save waits as a plain unsent
// preset; the next sign-in sends it, and the deletion still finds no tone of its own.
TEST_F(DoubtAttack, aSessionThatExpiredBeforeTheListLeavesNoMarkAndNoTone) {
    uint64_t made = 0;
    const std::string copy = unsureCopy(false, true, made);
    for (const auto& [token, user] : service->tokens()) {
        service->expireToken(token);
    }
    const std::string saved = saveNewBytes(presetJSON("B1"));
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(entryOf(copy).get("doubt").isNull()) << "a refused upload left its mark";
    EXPECT_EQ(toneIDs("ann"), std::set<uint64_t>{100});
    EXPECT_EQ(losses("ann", {100}, {{"A1", 1}, {"B1", 1}}), Texts{});
}

// --- runs that end at any file-system change around the mark -------------------------------------

struct SweepRow {
    bool byPass;      // the new save goes up with a pass (saved offline), else online at once
    bool copyKept;    // the earlier unsure copy is kept, else deleted (owed by content)
    bool copyStored;  // the earlier copy's upload stored a tone
    Answer answer;    // how the new save's upload is answered
};

void PrintTo(const SweepRow& row, std::ostream* out) {
    *out << (row.byPass ? "pass" : "online") << (row.copyKept ? ", copy kept" : ", copy deleted")
         << (row.copyStored ? ", copy stored" : ", copy stored nothing")
         << (row.answer == Answer::kTaken        ? ", taken"
             : row.answer == Answer::kLostStored ? ", answer lost after storing"
                                                 : ", answer lost, nothing stored");
}

class DoubtSweep : public DoubtAttack, public ::testing::WithParamInterface<SweepRow> {};

bool operator==(const SweepRow& a, const SweepRow& b) {
    return a.byPass == b.byPass && a.copyKept == b.copyKept && a.copyStored == b.copyStored &&
           a.answer == b.answer;
}

// An unsure copy of B1 (kept, or deleted), then a new save of B1 whose run ends after its k-th
// file-system change, for every k: the mark, the list's record of tones, the upload, the store,
// the unsure record and the mark's end. No tone the user did not delete may go, and every save
// that said it was kept must be found.
TEST_P(DoubtSweep, aSaveOfTheSameBytesMayEndAnywhere) {
    const SweepRow row = GetParam();
    Texts failures;
    for (int k = 0; k <= 200; ++k) {
        newWorld();
        uint64_t made = 0;
        unsureCopy(row.copyStored, !row.copyKept, made);
        const std::set<uint64_t> held = toneIDs("ann");
        bool saved = false;
        if (row.byPass) {
            setOnline(false);
            saved = !saveNewBytes(presetJSON("B1")).empty();
            setOnline(true);
            arm(row.answer);
            closeGateAfter(k);
            pass();
        } else {
            arm(row.answer);
            closeGateAfter(k);
            saved = !saveNewBytes(presetJSON("B1")).empty();
        }
        const bool whole = !gateRefused.load();
        kill();
        // Every tone the new save made stays, and the copy's own tone unless it was deleted.
        std::set<uint64_t> kept = newTones(held);
        kept.insert(100);
        if (made != 0 && row.copyKept) {
            kept.insert(made);
        }
        const size_t owed = (row.copyKept ? 1u : 0u) + (saved ? 1u : 0u);
        const Texts found = losses("ann", kept, {{"A1", 1}, {"B1", owed}});
        if (!found.empty()) {
            failures.push_back("k=" + std::to_string(k) + ": " + join(found));
        }
        if (whole) {
            break;
        }
        ASSERT_LT(k, 200) << "the save never ran whole";
    }
    EXPECT_EQ(failures, Texts{});
}

std::vector<SweepRow> sweepRows() {
    std::vector<SweepRow> rows;
    for (const bool byPass : {false, true}) {
        for (const bool copyKept : {false, true}) {
            for (const bool copyStored : {false, true}) {
                for (const Answer answer :
                     {Answer::kTaken, Answer::kLostStored, Answer::kLostNothing}) {
                    rows.push_back({byPass, copyKept, copyStored, answer});
                }
            }
        }
    }
    return rows;
}
INSTANTIATE_TEST_SUITE_P(DoubtAttack, DoubtSweep, ::testing::ValuesIn(sweepRows()));

}  // namespace doubtattack
