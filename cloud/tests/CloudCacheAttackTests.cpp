// Attacks on the cache of the user's cloud presets, as a hostile user (or a failing computer)
// would make them: runs that end after any file-system change of an operation, cache files
// damaged between runs, the user's changes racing a pass, odd account names. Each case ends by
// settling the cache (a new start, the account's sign-in, passes) and looking for every preset
// whose save said it was kept: its bytes must be on the service under its own account or in the
// account's list, and no deletion that answered 0 may come back.

#include "CloudCacheAttackFixture.h"

namespace {

using namespace cacheattack;

// --- runs that end after any file-system change -----------------------------------------------

// ann's cache holds A1 (100) and B1 (101) in sync; she goes offline.
#define ANN_OFFLINE_WITH_TWO_TONES(owed)            \
    do {                                            \
        tone("ann", "A1");                          \
        tone("ann", "B1");                          \
        ASSERT_TRUE(signIn("ann")) << manager->lastLoginError(); \
        (owed).keep("A1");                          \
        (owed).keep("B1");                          \
        setOnline(false);                           \
    } while (false)

TEST_F(CacheAttack, offlineSavesSurviveADeathAfterAnyChange) {
    const Texts failures = sweep(
        "ann", [&](Owed& owed) { ANN_OFFLINE_WITH_TWO_TONES(owed); },
        [&](Owed& owed) {
            if (saveNew("N1")) owed.keep("N1");
            owed.edit("A1", "A2", saveEdit(100, "A2"));
            owed.edit("A2", "A3", saveEdit(100, "A3"));
            if (saveNew("N2")) owed.keep("N2");
        });
    EXPECT_EQ(failures, Texts{});
}

// ann's unsent work while offline: a new preset N1, an edit A2 of tone 100, an owed deletion
// of tone 101 (B1).
#define ANN_UNSENT_WORK(owed)                             \
    do {                                                  \
        ANN_OFFLINE_WITH_TWO_TONES(owed);                 \
        ASSERT_TRUE(saveNew("N1"));                       \
        (owed).keep("N1");                                \
        ASSERT_TRUE(saveEdit(100, "A2"));                 \
        (owed).edit("A1", "A2", true);                    \
        ASSERT_TRUE(remove(101));                         \
        (owed).gone("B1", true);                          \
    } while (false)

TEST_F(CacheAttack, deletionsStayDeletedAfterADeathAtAnyChange) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            tone("ann", "C1");
            owed.keep("C1");
            ANN_OFFLINE_WITH_TWO_TONES(owed);
            ASSERT_TRUE(saveNew("N1"));
            owed.keep("N1");
            ASSERT_TRUE(saveNew("N2"));
            owed.keep("N2");
        },
        [&](Owed& owed) {
            // Owed to the service, a preset it never had, then one deleted online.
            // A deletion counts once it answered 0 before the run died: a run that died
            // during it never gave the user its answer.
            auto gone = [&](const std::string& name) {
                const bool deleted = removeNamed(name);
                owed.gone(name, deleted, !gateRefused.load());
            };
            gone("A1");
            gone("N1");
            setOnline(true);
            gone("B1");
        });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, aSignOutKeepsUnsentWorkWhereverItDies) {
    const Texts failures = sweep(
        "ann", [&](Owed& owed) { ANN_UNSENT_WORK(owed); },
        [&](Owed&) { manager->performLogout(); });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, anotherAccountsSignInKeepsUnsentWorkWhereverItDies) {
    const Texts failures = sweep(
        "ann", [&](Owed& owed) { ANN_UNSENT_WORK(owed); },
        [&](Owed&) {
            setOnline(true);
            signIn("bob");
        });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, anotherAccountsSignInOverAQuitSessionKeepsUnsentWorkWhereverItDies) {
    // The program was quit while ann was signed in; bob signs in at the next start.
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_UNSENT_WORK(owed);
            restart();
            setOnline(true);
        },
        [&](Owed&) { signIn("bob"); });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, theOwnersSignInRestoresKeptWorkWhereverItDies) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_UNSENT_WORK(owed);
            ASSERT_EQ(manager->performLogout(), 0);
            setOnline(true);
        },
        [&](Owed&) { signIn("ann"); });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, theOwnersSignInAfterAHandOverRestoresKeptWorkWhereverItDies) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_UNSENT_WORK(owed);
            setOnline(true);
            ASSERT_TRUE(signIn("bob"));
            setOnline(false);
            ASSERT_TRUE(saveNew("BobsN"));
            setOnline(true);
        },
        [&](Owed&) { signIn("ann"); });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, onlineSavesAndRenamesSurviveADeathAfterAnyChange) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_OFFLINE_WITH_TWO_TONES(owed);
            setOnline(true);
        },
        [&](Owed& owed) {
            if (saveNew("N1")) owed.keep("N1");
            owed.edit("A1", "A2", saveEdit(100, "A2"));
            owed.edit("A2", "A3", saveEdit(100, "A3"));
            owed.edit("B1", "B2", saveEdit(101, "B2"));
        });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, aPassThatSendsUnsentWorkMayDieAnywhere) {
    const Texts failures = sweep(
        "ann", [&](Owed& owed) { ANN_UNSENT_WORK(owed); },
        [&](Owed&) {
            setOnline(true);
            pass();
        });
    EXPECT_EQ(failures, Texts{});
}

TEST_F(CacheAttack, aQuitThatWritesThePassesEntriesMayDieAnywhere) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_UNSENT_WORK(owed);
            setOnline(true);
            pass();
        },
        [&](Owed&) { manager.reset(); });
    EXPECT_EQ(failures, Texts{});
}

// --- a disk that fails one change --------------------------------------------------------------

// A deletion of a preset the service never had (state 3) whose file cannot be removed: it
// either fails and the preset stays, or answers 0 and never comes back. (It answered 0 and the
// next pass uploaded the preset, until the deletion learnt to fail.)
TEST_F(CacheAttack, aDeletionOfAnUnsentPresetWhoseFileCannotGoDoesNotAnswer0) {
    ASSERT_TRUE(signIn("ann"));
    setOnline(false);
    ASSERT_TRUE(saveNew("N1"));
    const std::string id = idOf("N1");
    failChanges("remove", "/UserCloudPresets/");
    const bool deleted = manager->deleteUserCloudPreset(id) == 0;
    openGate();
    Owed owed;
    if (deleted) {
        owed.deleted.push_back("N1");
    } else {
        owed.keep("N1");
    }
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{}) << "the deletion answered " << !deleted;
}

void writeText(const fs::path& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

// --- cache files damaged between runs ----------------------------------------------------------

enum class Damage { kGarbage, kTruncated, kEmpty, kFolder, kDanglingLink, kLinkElsewhere };
const char* nameOf(Damage damage) {
    switch (damage) {
    case Damage::kGarbage: return "garbage";
    case Damage::kTruncated: return "truncated";
    case Damage::kEmpty: return "empty";
    case Damage::kFolder: return "a folder";
    case Damage::kDanglingLink: return "a dangling link";
    case Damage::kLinkElsewhere: return "a link to a file elsewhere";
    }
    return "?";
}
constexpr Damage kDamages[] = {Damage::kGarbage,  Damage::kTruncated,    Damage::kEmpty,
                               Damage::kFolder,   Damage::kDanglingLink, Damage::kLinkElsewhere};

// Damages the file; false when there was none to damage.
bool damage(const fs::path& file, Damage how, const fs::path& elsewhere) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) {
        return false;
    }
    const std::string bytes = fs::is_regular_file(file) ? zqtest::TempFolder::read(file) : "";
    fs::remove_all(file, error);
    auto write = [&](const fs::path& path, const std::string& text) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    };
    switch (how) {
    case Damage::kGarbage: write(file, "\x01\xff garbage {"); break;
    case Damage::kTruncated: write(file, bytes.substr(0, bytes.size() / 2)); break;
    case Damage::kEmpty: write(file, ""); break;
    case Damage::kFolder: fs::create_directory(file); break;
    case Damage::kDanglingLink: fs::create_symlink(file.string() + ".missing", file); break;
    case Damage::kLinkElsewhere:
        write(elsewhere, bytes);
        fs::create_symlink(elsewhere, file);
        break;
    }
    return true;
}

// ann's unsent work (N1, the edit A2, the owed deletion of B1) meets a damaged cache file: at
// her own next sign-in, at bob's sign-in first, or after her sign-out and bob's sign-in. The
// owed deletion may come back where the file that held it was damaged; nothing else may be
// lost, stranded, taken by bob or come back.
TEST_F(CacheAttack, damagedCacheFilesLoseNoUnsentWork) {
    struct Target {
        const char* file;  // below the cache root
        bool holdsDeletion;
    };
    const Target targets[] = {{"userPresetInfo.json", true},
                              {"userPresetOwner.txt", false},
                              {"login.json", false},
                              {"UnsentCloudPresets/616e6e/entries.json", true}};
    enum Moment { kAnnAgain, kBobFirst, kAfterSignOut };
    const char* moments[] = {"ann signs in again", "bob signs in first",
                             "ann signed out, bob signs in"};
    Texts failures;
    for (const Target& target : targets) {
        for (const Damage how : kDamages) {
            for (const Moment moment : {kAnnAgain, kBobFirst, kAfterSignOut}) {
                newWorld();
                Owed owed;
                ANN_UNSENT_WORK(owed);
                if (moment == kAfterSignOut) {
                    ASSERT_EQ(manager->performLogout(), 0);
                }
                manager.reset();
                const fs::path file = fs::path(root) / target.file;
                if (!damage(file, how, folder.file("elsewhere-" + std::to_string(rand())))) {
                    continue;
                }
                if (target.holdsDeletion) {
                    owed.deleted.clear();
                    owed.keep("B1");
                    owed.kept.back().push_back("<B1 maybe deleted>");
                }
                start();
                setOnline(true);
                if (moment != kAnnAgain) {
                    signIn("bob");
                }
                testing::internal::CaptureStderr();
                const Texts found = faults(settle("ann"), "ann", owed);
                testing::internal::GetCapturedStderr();
                if (!found.empty()) {
                    failures.push_back(std::string(target.file) + " " + nameOf(how) + ", " +
                                       moments[moment] + ": " + join(found));
                }
            }
        }
    }
    EXPECT_EQ(failures, Texts{});
}

// A preset file damaged between runs (the in-sync B1, the unsent edit A2, the unsent N1):
// the other presets are not lost, and a file a link points to is never written or removed.
TEST_F(CacheAttack, aDamagedPresetFileHarmsNothingElse) {
    Texts failures;
    for (const char* victim : {"B1", "A2", "N1"}) {
        for (const Damage how : kDamages) {
            newWorld();
            Owed owed;
            tone("ann", "A1");
            tone("ann", "B1");
            ASSERT_TRUE(signIn("ann"));
            owed.keep("B1");
            setOnline(false);
            ASSERT_TRUE(saveNew("N1"));
            owed.keep("N1");
            ASSERT_TRUE(saveEdit(100, "A2"));
            owed.keep("A2");
            const std::string id = idOf(victim);
            ASSERT_FALSE(id.empty()) << victim;
            manager.reset();
            const fs::path file = fs::path(root) / "UserCloudPresets" / (id + managertest::kExtension);
            const fs::path elsewhere = folder.file("elsewhere-" + std::to_string(rand()));
            ASSERT_TRUE(damage(file, how, elsewhere));
            const std::string elsewhereBytes = readAll(elsewhere);
            for (Texts& group : owed.kept) {
                if (group.front() == victim) {
                    group.push_back("<damaged>");
                }
            }
            testing::internal::CaptureStderr();
            start();
            const Texts found = faults(settle("ann"), "ann", owed);
            testing::internal::GetCapturedStderr();
            std::string where = std::string(victim) + " " + nameOf(how) + ": ";
            if (!found.empty()) {
                failures.push_back(where + join(found));
            }
            if (how == Damage::kLinkElsewhere && readAll(elsewhere) != elsewhereBytes) {
                failures.push_back(where + "the file the link points to changed");
            }
        }
    }
    EXPECT_EQ(failures, Texts{});
}

// An online deletion that the service did, of a preset whose file cannot be removed here,
// answers 0: the preset must not stay listed after the next passes.
TEST_F(CacheAttack, anOnlineDeletionWhoseFileCannotGoDoesNotComeBack) {
    Owed owed;
    ANN_OFFLINE_WITH_TWO_TONES(owed);
    setOnline(true);
    failChanges("remove", "/UserCloudPresets/");
    const bool deleted = remove(101);
    openGate();
    owed.gone("B1", deleted);
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{}) << "the deletion answered " << !deleted;
}

// A folder in the place of "userPresetOwner.txt" (a file the owner record cannot be written
// over) locks no account out. (It refused every sign-in, the owner's too, with "The cloud
// presets of ann cannot be recorded on this computer.", until such a thing was set aside.)
TEST_F(CacheAttack, aFolderInThePlaceOfTheOwnerRecordLocksNoAccountOut) {
    Owed owed;
    ANN_UNSENT_WORK(owed);
    manager.reset();
    const fs::path owner = fs::path(root) / "userPresetOwner.txt";
    ASSERT_TRUE(damage(owner, Damage::kFolder, ""));
    start();
    setOnline(true);
    EXPECT_TRUE(signIn("ann")) << manager->lastLoginError();
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

// --- account names -----------------------------------------------------------------------------

// Accounts with odd names, each alternating on one computer with another account, each with
// unsent work at every sign-out: every preset reaches its own account. The odd names alternate
// with ann; the last pairs are two long names alike but for their last byte (101 and 1,000
// bytes), so that a kept folder named by any part of a name would hold both accounts' work.
TEST_F(CacheAttack, oddAccountNamesAlternatingWithAnotherKeepTheirOwnWork) {
    std::string cjk;
    for (int i = 0; i < 43; ++i) {
        cjk += "\xe9\x9f\xb3";  // 43 three-byte characters: 129 bytes
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& odd :
         {std::string("a"), std::string(64, 'm'), std::string(128, 'n'), std::string(255, 'o'),
          std::string(1000, 'p'), std::string("/"), std::string(".."), std::string("../ann"), cjk,
          std::string("ann/../bob"), std::string("616e6e")}) {
        pairs.emplace_back(odd, "ann");
    }
    for (const size_t size : {101u, 1000u}) {
        pairs.emplace_back(std::string(size - 1, 'q') + "1", std::string(size - 1, 'q') + "2");
    }
    const auto label = [](const std::string& name) {
        return name.size() > 20 ? std::to_string(name.size()) + " bytes ending in " + name.back()
                                : name;
    };
    Texts failures;
    for (const auto& [odd, other] : pairs) {
        newWorld();
        addAccount(odd, "oddSecret9");
        if (other != "ann") {
            addAccount(other, "otherSecret8");
        }
        std::map<std::string, Owed> owed;
        int round = 0;
        for (const std::string& who : {odd, other, odd, other, odd}) {
            ++round;
            setOnline(true);
            if (!signIn(who)) {
                failures.push_back(label(who) + ": sign-in " + std::to_string(round) +
                                   " refused: " + manager->lastLoginError());
                break;
            }
            setOnline(false);
            const std::string name = (who == odd ? "odd" : "other") + std::to_string(round);
            if (saveNew(name)) {
                owed[who].keep(name);
            }
            if (round == 3) {
                manager.reset();  // a quit while signed in
                start();
            }
            setOnline(true);
            manager->performLogout();
        }
        for (const std::string& who : {odd, other}) {
            const Texts found = faults(settle(who), who, owed[who]);
            if (!found.empty()) {
                failures.push_back(label(odd) + " with " + label(other) + " (" + label(who) +
                                   "): " + join(found));
            }
            manager->performLogout();
        }
    }
    EXPECT_EQ(failures, Texts{});
}

// --- the user against a pass ------------------------------------------------------------------

// The user acts on other threads while a pass is paused before its first file-system change
// (its first upload done): the actions wait for the pass, then act on what it left. The pause
// is held a moment so that the actions reach the lock the pass holds; one that comes later
// still acts after the pass, which the checks accept as well.
class PassRace : public CacheAttack {
protected:
    void raceAFirstChange(const std::vector<std::function<void()>>& actions) {
        pauseAtChangeOf("/");
        const size_t ended = count("userCloudPresetSyncEnded");
        manager->performUserCloudSync();
        waitUntilPaused();
        std::vector<std::thread> users;
        for (const auto& action : actions) {
            users.emplace_back(action);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        resume();
        waitFor("userCloudPresetSyncEnded", ended);
        for (std::thread& user : users) {
            user.join();
        }
    }
};

TEST_F(PassRace, aRenameAndADeletionDuringAPassThatSendsAnEdit) {
    Owed owed;
    ANN_OFFLINE_WITH_TWO_TONES(owed);
    ASSERT_TRUE(saveEdit(100, "A2"));
    owed.edit("A1", "A2", true);
    setOnline(true);
    std::atomic<bool> renamed{false};
    std::atomic<bool> deleted{false};
    raceAFirstChange({[&] { renamed = saveEdit(100, "A3"); }, [&] { deleted = remove(101); }});
    owed.edit("A2", "A3", renamed.load());
    owed.gone("B1", deleted.load());
    EXPECT_TRUE(renamed.load());
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

TEST_F(PassRace, aSignOutDuringAPassThatSendsUnsentWork) {
    Owed owed;
    ANN_UNSENT_WORK(owed);
    ASSERT_TRUE(saveNew("N2"));
    owed.keep("N2");
    setOnline(true);
    std::atomic<int> signedOut{-1};
    raceAFirstChange({[&] { signedOut = manager->performLogout(); }});
    EXPECT_EQ(signedOut.load(), 0);
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

TEST_F(PassRace, anotherAccountsSignInDuringAPassThatSendsUnsentWork) {
    Owed owed;
    ANN_UNSENT_WORK(owed);
    setOnline(true);
    std::atomic<bool> bob{false};
    raceAFirstChange({[&] { bob = manager->performLogin("bob", "bobsSecret2") == 0; }});
    EXPECT_TRUE(bob.load());
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

// The user deletes a preset saved offline, by the local id the list showed, while the pass that
// uploads it waits; the connection may drop right after the upload. An answer of 0 leaves it
// gone for good. (Before the sync side's merge it came back under its new tone id.)
class UploadRace : public PassRace, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadRace, aDeletionOfAPresetWhoseUploadIsUnderWay) {
    const bool dropAfterUpload = GetParam();
    Owed owed;
    ASSERT_TRUE(signIn("ann"));
    setOnline(false);
    ASSERT_TRUE(saveNew("N1"));
    ASSERT_TRUE(saveNew("N2"));
    owed.keep("N2");
    const std::string id = idOf("N1");
    setOnline(true);
    std::atomic<int> answer{-1};
    raceAFirstChange({[&] {
        if (dropAfterUpload) {
            setOnline(false);
        }
        answer = manager->deleteUserCloudPreset(id);
    }});
    if (answer.load() == 0) {
        owed.deleted.push_back("N1");
    } else {
        owed.keep("N1");
    }
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{}) << "the deletion answered " << answer.load();
}

INSTANTIATE_TEST_SUITE_P(Connection, UploadRace, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "droppedAfterTheUpload" : "kept");
                         });

// --- answers without the service's verdict ---------------------------------------------------

// An upload that reached the service but whose answer was lost (a gateway's own JSON body, no
// "result") leaves the preset cached as unsent, and unsure. Its deletion is owed by its content:
// the next pass finds the tone the service made from the upload among the listed ones and
// deletes it, so the deleted preset never comes back. (When a pass's upload is so answered, the
// same pass lists the service's tone beside the unsent copy: a duplicate the user sees, whose
// deletions each hold.)
TEST_F(CacheAttack, aDeletionAfterAnUploadWithoutAVerdictStaysDeleted) {
    ASSERT_TRUE(signIn("ann"));
    cloudsim::Route gateway;
    gateway.status = 504;
    gateway.headers = {{"Content-Type", "application/json"}};
    gateway.body = R"({"message": "Gateway timeout"})";
    // The service makes the tone, and the answer is lost.
    service->loseAnswersAfterActing("gallerix/tone", gateway);
    ASSERT_TRUE(saveNew("N1"));
    Owed owed;
    const int answer = manager->deleteUserCloudPreset(idOf("N1"));
    if (answer == 0) {
        owed.deleted.push_back("N1");
    }
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{}) << "the deletion answered " << answer;
}

// --- a deletion kept for the account against a later save of the same tone ------------------

// ann deletes B1 (101) offline and signs out: the owed deletion is kept for her. Her next
// sign-in cannot record what it gives back (a full disk while it writes "userPresetInfo.json"),
// so the deletion stays kept and B1 is not listed. She then saves B1 again from the editor
// (its bytes name tone 101) as B2, offline or online, and later signs in again.
class KeptDeletion : public CacheAttack, public ::testing::WithParamInterface<bool> {};

TEST_P(KeptDeletion, neverTakesALaterSaveOfTheSameTone) {
    const bool online = GetParam();
    Owed owed;
    ANN_OFFLINE_WITH_TWO_TONES(owed);
    ASSERT_TRUE(remove(101));
    owed.gone("B1", true);
    setOnline(true);
    ASSERT_EQ(manager->performLogout(), 0);
    ASSERT_TRUE(fs::exists(fs::path(root) / "UnsentCloudPresets/616e6e/entries.json"));

    failChanges("write", "userPresetInfo.json");
    ASSERT_TRUE(signIn("ann"));
    openGate();
    ASSERT_TRUE(fs::exists(fs::path(root) / "UnsentCloudPresets/616e6e/entries.json"))
        << "the sign-in took the kept deletion back after all";
    setOnline(online);
    ASSERT_TRUE(saveEdit(101, "B2"));
    owed.keep("B2");
    manager.reset();
    start();
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

INSTANTIATE_TEST_SUITE_P(Save, KeptDeletion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "online" : "offline");
                         });

// --- long lists and newer revisions -----------------------------------------------------------

// 230 tones: ann deletes one past the first page and edits another there, offline; she quits
// and signs in again. With a service that pages, the deletion and the edit go out; with one
// that ignores "page" (every page is the first), nothing is lost and no deletion comes back.
class LongList : public CacheAttack, public ::testing::WithParamInterface<bool> {};

TEST_P(LongList, changesPastTheFirstPageAreNeitherLostNorUndone) {
    service->setMyTonesPaging(GetParam());
    for (int i = 0; i < 230; ++i) {
        tone("ann", "T" + std::to_string(i));
    }
    Owed owed;
    ASSERT_TRUE(signIn("ann"));
    for (int i = 0; i < 230; ++i) {
        owed.keep("T" + std::to_string(i));
    }
    setOnline(false);
    // Tones 100.. were made in order: T220 is 320, T225 is 325.
    if (GetParam()) {
        ASSERT_EQ(idOf("T220"), "320");
    }
    owed.gone("T220", remove(320));
    owed.edit("T225", "T225 edited", saveEdit(325, "T225 edited"));
    owed.gone("T10", remove(110));
    manager.reset();
    start();
    const Texts found = faults(settle("ann"), "ann", owed);
    EXPECT_EQ(found, Texts{});
}

INSTANTIATE_TEST_SUITE_P(Paging, LongList, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                             return std::string(row.param ? "paged" : "pageIgnored");
                         });

// ann deletes B1 offline and signs out (the deletion is kept for her with its revision);
// another computer then saves revision 2 of B; ann signs in again: the newer revision wins.
TEST_F(CacheAttack, aKeptDeletionNeverDeletesANewerRevision) {
    Owed owed;
    ANN_OFFLINE_WITH_TWO_TONES(owed);
    ASSERT_TRUE(remove(101));
    setOnline(true);
    ASSERT_EQ(manager->performLogout(), 0);
    service->setToneRevision(101, 2);
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{}) << "B1 at revision 2 must stay";
}

// ann's edit A2 of tone 100 is kept at her sign-out; her next sign-in cannot record it (a full
// disk while it writes "userPresetInfo.json"), so A2 stays kept while the pass brings A1 back.
// She edits tone 100 again (A3), offline, and signs out and in: both edits reach her.
TEST_F(CacheAttack, twoKeptEditsOfOneToneAcrossAFailedRestoreBothSurvive) {
    Owed owed;
    ANN_OFFLINE_WITH_TWO_TONES(owed);
    ASSERT_TRUE(saveEdit(100, "A2"));
    owed.edit("A1", "A2", true);
    setOnline(true);
    ASSERT_EQ(manager->performLogout(), 0);
    failChanges("write", "userPresetInfo.json");
    ASSERT_TRUE(signIn("ann"));
    openGate();
    ASSERT_TRUE(fs::exists(fs::path(root) / "UnsentCloudPresets/616e6e/entries.json"));
    pass();
    setOnline(false);
    ASSERT_TRUE(saveEdit(100, "A3"));
    owed.keep("A3");
    setOnline(true);
    ASSERT_EQ(manager->performLogout(), 0);
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

// Local ids and tone ids share the file names: a preset saved offline whose local id is the id
// of a tone another computer made meanwhile, whose upload the service refuses once, meets that
// tone's download. Both stay.
TEST_F(CacheAttack, aLocalIDThatIsAlsoAToneIDKeepsBothPresets) {
    Owed owed;
    ANN_OFFLINE_WITH_TWO_TONES(owed);
    manager->setLocalIDSourceForTesting([] { return 102; });
    ASSERT_TRUE(saveNew("N1"));
    ASSERT_EQ(idOf("N1"), "102");
    owed.keep("N1");
    manager->setLocalIDSourceForTesting([next = 900]() mutable { return next++; });
    ASSERT_EQ(tone("ann", "Other computer's"), 102u);
    owed.keep("Other computer's");
    setOnline(true);
    service->injectServiceError("gallerix/tone", 9999, "Refused.");
    pass();
    EXPECT_EQ(faults(settle("ann"), "ann", owed), Texts{});
}

// Accounts of 1000 bytes and of "/" sign out, then bob signs in, each step dying after any
// change; the account's next sign-in gets its work back.
TEST_F(CacheAttack, oddAccountsSignOutAndHandOverMayDieAnywhere) {
    Texts failures;
    for (const std::string& odd : {std::string(1000, 'p'), std::string("/")}) {
        addAccount(odd, "oddSecret9");
        const std::string label = odd.size() > 20 ? "1000 bytes" : odd;
        for (const bool handOver : {false, true}) {
            const Texts found = sweep(
                odd,
                [&](Owed& owed) {
                    service->addTone(odd, "XA1", presetJSON("XA1"), std::nullopt, false);
                    ASSERT_TRUE(signIn(odd));
                    setOnline(false);
                    ASSERT_TRUE(saveNew("XN1"));
                    owed.keep("XN1");
                    ASSERT_TRUE(saveEdit(100, "XA2"));
                    owed.keep("XA2");
                    setOnline(true);
                },
                [&](Owed&) {
                    if (handOver) {
                        signIn("bob");
                    } else {
                        manager->performLogout();
                    }
                });
            for (const std::string& fault : found) {
                failures.push_back(label + (handOver ? " bob signs in, " : " signs out, ") + fault);
            }
        }
    }
    EXPECT_EQ(failures, Texts{});
}

// ann and bob alternate on one computer, each leaving unsent work (a new preset, an edit, an
// owed deletion) at every turn; the run dies after any change of the chain of sign-ins; then
// bob and ann sign in again in turn.
// The sweep is long (two accounts, two starts, a death at every change): it runs as three
// shards of the changes, each its own test.
class TwoAccountsAlternating : public CacheAttack, public ::testing::WithParamInterface<int> {};

TEST_P(TwoAccountsAlternating, mayDieAnywhere) {
    constexpr int kShards = 3;
    auto work = [this](Accounts& owed, const std::string& who, const std::string& turn) {
        setOnline(false);
        Owed& mine = owed[who];
        if (saveNew(who + "-new-" + turn)) {
            mine.keep(who + "-new-" + turn);
        }
        const std::string edited = who + "-A-" + turn;
        const std::string id = idOf(who + "-A");
        if (!id.empty() || !idOf(who + "-A-1").empty()) {
            const std::string previous = id.empty() ? who + "-A-1" : who + "-A";
            const std::string tone = id.empty() ? idOf(previous) : id;
            mine.edit(previous, edited, saveEdit(std::stoull(tone), edited));
        }
        const std::string doomed = idOf(who + "-B");
        if (!doomed.empty()) {
            const bool deleted = remove(std::stoull(doomed));
            mine.gone(who + "-B", deleted, !gateRefused.load());
        }
        setOnline(true);
    };
    const Texts failures = sweepAccounts(
        {"bob", "ann"},
        [&](Accounts& owed) {
            tone("ann", "ann-A");
            tone("ann", "ann-B");
            tone("bob", "bob-A");
            tone("bob", "bob-B");
            for (const char* name : {"ann-A", "ann-B"}) owed["ann"].keep(name);
            for (const char* name : {"bob-A", "bob-B"}) owed["bob"].keep(name);
            ASSERT_TRUE(signIn("ann"));
            work(owed, "ann", "1");
        },
        [&](Accounts& owed) {
            if (signIn("bob")) work(owed, "bob", "1");
            if (signIn("ann")) work(owed, "ann", "2");
            manager.reset();  // a quit
            start();
            setOnline(true);
            if (signIn("bob")) work(owed, "bob", "2");
        },
        400, GetParam(), kShards);
    EXPECT_EQ(failures, Texts{});
}

INSTANTIATE_TEST_SUITE_P(Shards, TwoAccountsAlternating, ::testing::Values(0, 1, 2));

// Something in the way of the kept folder at ann's sign-out: a file, a dangling link, a link to
// a folder elsewhere. bob's sign-in may be refused; ann's next sign-in finds all her work.
TEST_F(CacheAttack, somethingInTheWayOfTheKeptFolderLosesNothing) {
    Texts failures;
    for (const char* what : {"a file", "a dangling link", "a link to a folder elsewhere",
                             "a file as the account's folder"}) {
        newWorld();
        Owed owed;
        ANN_UNSENT_WORK(owed);
        const fs::path kept = fs::path(root) / "UnsentCloudPresets";
        const std::string w = what;
        if (w == "a file") {
            writeText(kept, "in the way");
        } else if (w == "a dangling link") {
            fs::create_symlink(fs::path(root) / "nowhere", kept);
        } else if (w == "a link to a folder elsewhere") {
            const fs::path elsewhere = folder.file("elsewhere-folder-" + std::to_string(rand()));
            fs::create_directory(elsewhere);
            fs::create_symlink(elsewhere, kept);
        } else {
            fs::create_directory(kept);
            writeText(kept / "616e6e", "in the way");
        }
        setOnline(true);
        manager->performLogout();
        signIn("bob");
        const Texts found = faults(settle("ann"), "ann", owed);
        if (!found.empty()) {
            failures.push_back(w + ": " + join(found));
        }
    }
    EXPECT_EQ(failures, Texts{});
}

// Deletions of presets edited offline (an unsent edit of a tone), offline and then online,
// with the run dying after any change; then a quit.
TEST_F(CacheAttack, deletionsOfEditedPresetsStayDeletedAfterADeathAtAnyChange) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_OFFLINE_WITH_TWO_TONES(owed);
            ASSERT_TRUE(saveEdit(100, "A2"));
            owed.edit("A1", "A2", true);
            ASSERT_TRUE(saveEdit(101, "B2"));
            owed.edit("B1", "B2", true);
        },
        [&](Owed& owed) {
            auto gone = [&](const std::string& name) {
                const bool deleted = removeNamed(name);
                owed.gone(name, deleted, !gateRefused.load());
            };
            gone("A2");
            setOnline(true);
            gone("B2");
            manager.reset();
        });
    EXPECT_EQ(failures, Texts{});
}

// The start after a quit signs ann in with her saved session and runs the first pass, dying
// after any change.
TEST_F(CacheAttack, theStartsAutomaticSignInMayDieAnywhere) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_UNSENT_WORK(owed);
            restart();
            setOnline(true);
        },
        [&](Owed&) { autoSignIn(); });
    EXPECT_EQ(failures, Texts{});
}

// A pass that drops an owed deletion because another computer saved a newer revision, and
// sends an edit made on an older one, dying after any change: the newer revision and the edit
// both reach ann.
TEST_F(CacheAttack, aPassThatDropsAnOwedDeletionForANewerRevisionMayDieAnywhere) {
    const Texts failures = sweep(
        "ann",
        [&](Owed& owed) {
            ANN_OFFLINE_WITH_TWO_TONES(owed);
            ASSERT_TRUE(remove(101));
            ASSERT_TRUE(saveEdit(100, "A2"));
            owed.keep("A2");
            service->setToneRevision(101, 2);
            service->setToneRevision(100, 2);
            setOnline(true);
        },
        [&](Owed&) { pass(); });
    EXPECT_EQ(failures, Texts{});
}

// --- a service that lies, and presets that look alike -----------------------------------------

// The service loses a tone only by the user's own deletion of that tone. These attacks draw
// presets from one content (a tone loaded and saved unchanged as a new preset, a preset saved
// twice, two accounts holding equal bytes) and let the service lie: an upload answered by a
// gateway's body after the service stored it or stored nothing, lists that leave tones out,
// pages shorter than asked, deletions answered as done that did nothing. After each, every tone
// the user did not delete must still be on the service, and the user must still have at least
// as many presets of each content as they saved and did not delete.

// How a save of a new preset is answered: taken, or a gateway's body without a verdict after
// the service stored the upload, or after it stored nothing.
enum class Upload { kTaken, kLostStored, kLostNothing };
// What follows the deletion of one of the saves.
enum class Road {
    kSignOutAndIn,      // the user signs out and in again
    kPass,              // the next pass of the same session
    kBeforeAnyList,     // a new start, the deletion offline before any list, then the sign-in
    kAnotherAccount,    // bob signs in, then ann again
    kFakedDeletion,     // as kSignOutAndIn, and the service answers deletions 0 doing nothing
};

struct LookAlike {
    const char* name;
    bool toneHeldBefore;  // ann holds tone 100 "A1" before the saves
    std::vector<std::pair<Upload, bool>> saves;  // how each is answered; whether it names 100
    size_t deleted;       // which save the user deletes
    Road road;
    // The lists of the sign-in's pass leave tone 100 out (a fresh cache that has never seen
    // it), so that only the saved bytes' own "tnid" tells that the account held it.
    bool signInListsLeaveToneOut = false;
};

void PrintTo(const LookAlike& row, std::ostream* out) { *out << row.name; }

class LookAlikes : public LyingService, public ::testing::WithParamInterface<LookAlike> {};

TEST_P(LookAlikes, aDeletionOwedByContentDeletesOnlyWhatItsUploadMade) {
    const LookAlike& row = GetParam();
    if (row.toneHeldBefore) {
        tone("ann", "A1");
    }
    if (row.signInListsLeaveToneOut) {
        // Its only page comes back empty, which ends the list.
        service->omitFromNextLists({100}, 1);
    }
    ASSERT_TRUE(signIn("ann"));
    if (row.signInListsLeaveToneOut) {
        ASSERT_EQ(listedNamed("A1"), 0u) << "the sign-in's list showed tone 100";
    }
    const std::set<uint64_t> before = toneIDs("ann");
    std::set<uint64_t> mayGo;  // the tone the deleted save made, if any
    std::vector<std::string> ids;
    for (size_t i = 0; i < row.saves.size(); ++i) {
        const auto [upload, namesTone] = row.saves[i];
        if (upload == Upload::kLostNothing) {
            service->injectAnswer("gallerix/tone", gateway(i % 2 == 0 ? 504 : 502));
        } else if (upload == Upload::kLostStored) {
            service->loseAnswersAfterActing("gallerix/tone", gateway());
        }
        const std::set<uint64_t> held = toneIDs("ann");
        ids.push_back(saveNewBytes(presetJSON("A1", namesTone ? "\"100\"" : "")));
        ASSERT_FALSE(ids.back().empty()) << "save " << i << " was not kept";
        if (i == row.deleted) {
            for (const uint64_t id : toneIDs("ann")) {
                if (held.count(id) == 0) {
                    mayGo.insert(id);
                }
            }
        }
    }
    std::set<uint64_t> kept = toneIDs("ann");
    for (const uint64_t id : mayGo) {
        kept.erase(id);
    }
    ASSERT_TRUE(std::includes(kept.begin(), kept.end(), before.begin(), before.end()));

    StderrCapture capture;
    if (row.road == Road::kBeforeAnyList) {
        setOnline(false);
        restart();
    }
    const int answer = manager->deleteUserCloudPreset(ids[row.deleted]);
    switch (row.road) {
        case Road::kPass:
            pass();
            break;
        case Road::kBeforeAnyList:
            setOnline(true);
            ASSERT_TRUE(signIn("ann"));
            break;
        case Road::kAnotherAccount:
            ASSERT_EQ(manager->performLogout(), 0);
            ASSERT_TRUE(signIn("bob"));
            ASSERT_EQ(manager->performLogout(), 0);
            ASSERT_TRUE(signIn("ann"));
            break;
        case Road::kFakedDeletion:
            service->fakeNextDeletions(5);
            [[fallthrough]];
        case Road::kSignOutAndIn:
            ASSERT_EQ(manager->performLogout(), 0);
            ASSERT_TRUE(signIn("ann"));
            break;
    }
    const size_t owed = (row.toneHeldBefore ? 1 : 0) + row.saves.size() - (answer == 0 ? 1 : 0);
    const Texts found = losses("ann", kept, {{"A1", owed}});
    const std::string said = capture.take();
    EXPECT_EQ(found, Texts{}) << "the deletion answered " << answer << "; stderr:\n" << said;
    // No line about the deleted copy may say it became a tone the user kept.
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        for (const uint64_t id : kept) {
            EXPECT_FALSE(line.find("deleted here") != std::string::npos &&
                         line.find("as tone " + std::to_string(id)) != std::string::npos)
                << "a text says the deleted copy had become tone " << id << ":\n" << said;
        }
    }
}

using U = Upload;
INSTANTIATE_TEST_SUITE_P(
    Attack, LookAlikes,
    ::testing::Values(
        // Tone 100 loaded and saved unchanged as a new preset, the service stored nothing, the
        // copy deleted.
        LookAlike{"toneSavedUnchangedStoredNothing", true, {{U::kLostNothing, true}}, 0,
                  Road::kSignOutAndIn},
        LookAlike{"toneSavedUnchangedStoredNothingNextPass", true, {{U::kLostNothing, true}}, 0,
                  Road::kPass},
        LookAlike{"toneSavedUnchangedStoredNothingDeletedBeforeAnyList", true,
                  {{U::kLostNothing, true}}, 0, Road::kBeforeAnyList},
        LookAlike{"toneSavedUnchangedStoredNothingAcrossAnotherAccount", true,
                  {{U::kLostNothing, true}}, 0, Road::kAnotherAccount},
        LookAlike{"toneSavedUnchangedStoredNothingFakedDeletion", true,
                  {{U::kLostNothing, true}}, 0, Road::kFakedDeletion},
        LookAlike{"toneCopiedWithoutItsIDStoredNothing", true, {{U::kLostNothing, false}}, 0,
                  Road::kSignOutAndIn},
        // The service stored the copy as tone 101: that tone may go, tone 100 never.
        LookAlike{"toneSavedUnchangedStored", true, {{U::kLostStored, true}}, 0,
                  Road::kSignOutAndIn},
        LookAlike{"toneSavedUnchangedStoredNextPass", true, {{U::kLostStored, true}}, 0,
                  Road::kPass},
        LookAlike{"toneSavedUnchangedStoredDeletedBeforeAnyList", true,
                  {{U::kLostStored, true}}, 0, Road::kBeforeAnyList},
        LookAlike{"toneSavedUnchangedStoredFakedDeletion", true, {{U::kLostStored, true}}, 0,
                  Road::kFakedDeletion},
        // Two copies of one content without a verdict, one deleted.
        LookAlike{"twoCopiesStoredNothing", false,
                  {{U::kLostNothing, false}, {U::kLostNothing, false}}, 0, Road::kSignOutAndIn},
        LookAlike{"twoCopiesStoredNothingSecondDeleted", false,
                  {{U::kLostNothing, false}, {U::kLostNothing, false}}, 1, Road::kPass},
        LookAlike{"twoCopiesStoredNothingDeletedBeforeAnyList", false,
                  {{U::kLostNothing, false}, {U::kLostNothing, false}}, 0, Road::kBeforeAnyList},
        LookAlike{"twoCopiesBothStored", false,
                  {{U::kLostStored, false}, {U::kLostStored, false}}, 0, Road::kSignOutAndIn},
        LookAlike{"twoCopiesOneStored", false,
                  {{U::kLostStored, false}, {U::kLostNothing, false}}, 1, Road::kSignOutAndIn},
        // A preset saved twice: once taken, once without a verdict; the unsure one deleted.
        // The taken one is named by a record of the cache, whichever came first.
        LookAlike{"savedTwiceTakenThenStoredNothing", false,
                  {{U::kTaken, false}, {U::kLostNothing, false}}, 1, Road::kSignOutAndIn},
        LookAlike{"savedTwiceStoredNothingThenTaken", false,
                  {{U::kLostNothing, false}, {U::kTaken, false}}, 0, Road::kSignOutAndIn},
        LookAlike{"savedTwiceStoredNothingThenTakenNextPass", false,
                  {{U::kLostNothing, false}, {U::kTaken, false}}, 0, Road::kPass},
        // Tone 100 (loaded from a file, say) saved unchanged while the sign-in's list left it
        // out: the bytes named it, so the account held it before the upload.
        LookAlike{"toneLeftOutOfTheFirstListSavedUnchangedNextPass", true,
                  {{U::kLostNothing, true}}, 0, Road::kPass, true},
        LookAlike{"toneLeftOutOfTheFirstListSavedUnchangedSignOutAndIn", true,
                  {{U::kLostNothing, true}}, 0, Road::kSignOutAndIn, true}),
    [](const ::testing::TestParamInfo<LookAlike>& row) { return std::string(row.param.name); });

// An unsure copy of tone 100 (its upload stored nothing) meets tone 100 in a pass: it must not
// take tone 100's place, or the user's deletion of one of the two presets they see would take
// both. Then the user deletes tone 100 itself.
TEST_F(LyingService, anUnsureCopyNeverTakesTheOriginalsPlace) {
    tone("ann", "A1");
    ASSERT_TRUE(signIn("ann"));
    service->injectAnswer("gallerix/tone", gateway());
    ASSERT_FALSE(saveNewBytes(presetJSON("A1", "\"100\"")).empty());
    pass();
    ASSERT_EQ(listedNamed("A1"), 2u) << "the saved copy no longer shows";
    const int answer = manager->deleteUserCloudPreset("100");
    const Texts found = losses("ann", {}, {{"A1", answer == 0 ? 1u : 2u}});
    EXPECT_EQ(found, Texts{}) << "the deletion of tone 100 answered " << answer;
}

// Another computer of ann's makes tone 101 after this session's whole list; here the same
// bytes are saved as new, the upload answered without a verdict after storing nothing, and the
// copy deleted. Tone 101 was held before the upload, though no list here showed it.
TEST_F(LyingService, aDeletionOwedByContentSparesAToneMadeElsewhereDuringTheSession) {
    for (const Road road : {Road::kPass, Road::kSignOutAndIn}) {
        SCOPED_TRACE(road == Road::kPass ? "next pass" : "sign out and in");
        newWorld();
        tone("ann", "A1");
        ASSERT_TRUE(signIn("ann"));
        const uint64_t elsewhere = tone("ann", "B1");
        service->injectAnswer("gallerix/tone", gateway());
        const std::string copy = saveNewBytes(presetJSON("B1"));
        ASSERT_FALSE(copy.empty());
        const int answer = manager->deleteUserCloudPreset(copy);
        if (road == Road::kPass) {
            pass();
        } else {
            ASSERT_EQ(manager->performLogout(), 0);
            ASSERT_TRUE(signIn("ann"));
        }
        EXPECT_EQ(losses("ann", {100, elsewhere}, {{"A1", 1}, {"B1", answer == 0 ? 1u : 2u}}),
                  Texts{});
    }
}

// A copy whose upload got no answer is deleted (the deletion is owed by its bytes); the user
// saves the same bytes again, that upload reaches the service, and the run ends before its
// answer is written anywhere. The tone it made is the second save, not the first's.
TEST_F(LyingService, aDeletionOwedByContentSparesTheSameBytesSavedAgainWhenTheRunEnded) {
    for (const bool firstStored : {false, true}) {
        SCOPED_TRACE(firstStored ? "the first upload stored" : "the first upload stored nothing");
        newWorld();
        tone("ann", "A1");
        ASSERT_TRUE(signIn("ann"));
        if (firstStored) {
            service->loseAnswersAfterActing("gallerix/tone", gateway());
        } else {
            service->injectAnswer("gallerix/tone", gateway());
        }
        const std::string copy = saveNewBytes(presetJSON("B1"));
        ASSERT_FALSE(copy.empty());
        setOnline(false);
        ASSERT_EQ(manager->deleteUserCloudPreset(copy), 0);
        setOnline(true);
        const std::set<uint64_t> held = toneIDs("ann");
        service->holdNextAnswer({"gallerix/tone"}, std::chrono::seconds(60));
        std::thread save([this] { saveNewBytes(presetJSON("B1")); });
        while (service->heldAnswers() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The run ends: nothing after the upload reaches the disk.
        closeGateNow();
        server->releaseDelayed();
        save.join();
        manager.reset();
        openGate();
        ZqVariant info;
        CloudAssetManager::readUserPresetInfoAt(root, managertest::kExtension, info);
        ASSERT_NE(ZqString(info.get(copy.c_str()).get("content"), false).length(), 0u)
            << "the deletion was settled before the second save";
        std::set<uint64_t> kept = toneIDs("ann");
        for (const uint64_t id : held) {
            kept.erase(id);
        }
        ASSERT_EQ(kept.size(), 1u) << "the second save made no tone";
        kept.insert(100);
        EXPECT_EQ(losses("ann", kept, {{"A1", 1}, {"B1", 1}}), Texts{});
    }
}

// "userPresetTones.json" damaged, huge, a folder, or a link to a record that would have the
// cache forget tone 100: nothing in it may make tone 100 look like an unanswered upload's, nor
// be followed, nor written through. Tone 100 saved unchanged as new, the upload answered without
// a verdict after storing nothing, the copy deleted, then a sign-out and in.
TEST_F(LyingService, aDamagedToneRecordDeletesNothing) {
    const std::string elsewhere = folder.file("elsewhere.json");
    const std::string lying = R"({"ann": {"tones": ["1"], "sent": ["2"]}})";
    for (const std::string damage : {"garbage", "folder", "link", "huge", "other account"}) {
        SCOPED_TRACE(damage);
        newWorld();
        tone("ann", "A1");
        const fs::path record = fs::path(root) / "userPresetTones.json";
        fs::create_directories(root);
        if (damage == "garbage") {
            managertest::writeFile(record, "{\"ann\": {\"tones\": [\"1");
        } else if (damage == "folder") {
            fs::create_directories(record / "inside");
        } else if (damage == "link") {
            managertest::writeFile(elsewhere, lying);
            fs::create_symlink(elsewhere, record);
        } else if (damage == "huge") {
            // Past the reader's bound, sparse.
            managertest::writeFile(record, lying);
            fs::resize_file(record, 65ull * 1024 * 1024);
        } else {
            managertest::writeFile(record, R"({"bob": {"tones": ["100"], "sent": ["100"]}, "ann": {"tones": 7}})");
        }
        restart();
        // The sign-in's list leaves tone 100 out: only the saved bytes and the record tell.
        service->omitFromNextLists({100}, 1);
        ASSERT_TRUE(signIn("ann"));
        service->injectAnswer("gallerix/tone", gateway());
        const std::string copy = saveNewBytes(presetJSON("A1", "\"100\""));
        ASSERT_FALSE(copy.empty());
        const int answer = manager->deleteUserCloudPreset(copy);
        ASSERT_EQ(manager->performLogout(), 0);
        ASSERT_TRUE(signIn("ann"));
        EXPECT_EQ(losses("ann", {100}, {{"A1", answer == 0 ? 1u : 2u}}), Texts{});
        if (damage == "link") {
            EXPECT_EQ(managertest::readFile(elsewhere), lying) << "the record was written through its link";
        }
        if (damage == "folder") {
            EXPECT_TRUE(fs::is_directory(record / "inside"));
        }
    }
}

// bob holds tone 100 with the bytes ann saves as a new preset without a verdict and deletes:
// her deletion owed by content, kept for her at bob's sign-in, must not reach bob's tone, nor
// later her own sign-in.
TEST_F(LyingService, aDeletionOwedByContentNeverCrossesAccounts) {
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "deleted offline" : "deleted online");
        newWorld();
        service->addTone("bob", "A1", presetJSON("A1"), std::nullopt, false);
        ASSERT_TRUE(signIn("ann"));
        service->injectAnswer("gallerix/tone", gateway());
        const std::string copy = saveNewBytes(presetJSON("A1", "\"100\""));
        ASSERT_FALSE(copy.empty());
        setOnline(!offline);
        manager->deleteUserCloudPreset(copy);
        setOnline(true);
        ASSERT_TRUE(signIn("bob"));
        pass();
        EXPECT_EQ(losses("bob", {100}, {{"A1", 1}}), Texts{});
        ASSERT_TRUE(signIn("ann"));
        EXPECT_EQ(losses("bob", {100}, {{"A1", 1}}), Texts{});
    }
}

// One list (a valid envelope) leaves out a tone the cache holds in sync, the tone the user has
// just sent, the one a gateway answered without a verdict, or one whose edit is not sent yet.
// A list deletes nothing on the service, and a cached file leaves only as the service's copy.
class ListLeavesOut : public LyingService, public ::testing::WithParamInterface<int> {};

TEST_P(ListLeavesOut, aListDeletesNothing) {
    tone("ann", "A1");
    tone("ann", "B1");
    ASSERT_TRUE(signIn("ann"));
    std::map<std::string, size_t> owed{{"A1", 1}, {"B1", 1}};
    uint64_t omitted = 100;
    switch (GetParam()) {
        case 0:  // a tone in sync
            break;
        case 1:  // the tone the user just sent
            ASSERT_FALSE(saveNewBytes(presetJSON("N1")).empty());
            owed["N1"] = 1;
            omitted = 102;
            break;
        case 2:  // the tone a lost answer made
            service->loseAnswersAfterActing("gallerix/tone", gateway());
            ASSERT_FALSE(saveNewBytes(presetJSON("N1")).empty());
            owed["N1"] = 1;
            omitted = 102;
            break;
        case 3:  // the same, after a new start (the first pass of the session)
            service->loseAnswersAfterActing("gallerix/tone", gateway());
            ASSERT_FALSE(saveNewBytes(presetJSON("N1")).empty());
            owed["N1"] = 1;
            omitted = 102;
            restart();
            ASSERT_TRUE(autoSignIn() || signIn("ann"));
            break;
        case 4:  // a tone whose edit, saved offline, is not sent yet
            setOnline(false);
            ASSERT_TRUE(saveEdit(100, "A2"));
            owed.erase("A1");
            owed["A2"] = 1;
            setOnline(true);
            break;
    }
    ASSERT_EQ(service->tones().count(omitted), 1u);
    const std::set<uint64_t> kept = toneIDs("ann");
    service->omitFromNextLists({omitted}, 1);
    pass();
    EXPECT_EQ(losses("ann", kept, owed), Texts{});
}

std::string leftOutName(const ::testing::TestParamInfo<int>& row) {
    static const char* const names[] = {"toneInSync", "toneJustSent", "toneALostAnswerMade",
                                        "toneALostAnswerMadeAfterANewStart",
                                        "toneWithAnUnsentEdit"};
    return names[row.param];
}

INSTANTIATE_TEST_SUITE_P(Attack, ListLeavesOut, ::testing::Values(0, 1, 2, 3, 4), leftOutName);

// A service or proxy that answers each page with fewer records than asked: 250 tones held in
// sync, then pages capped at 1, 7, 100 and 199 records. A short page does not end the list, and
// nothing is deleted.
class ShortPages : public LyingService, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ShortPages, aShortPageEndsNothing) {
    service->setMyTonesPaging(true);
    std::map<std::string, size_t> owed;
    for (int i = 0; i < 250; ++i) {
        tone("ann", "T" + std::to_string(i));
        owed["T" + std::to_string(i)] = 1;
    }
    ASSERT_TRUE(signIn("ann"));
    ASSERT_EQ(manager->getUserCloudPresetData().size(), 2u * 250);
    std::set<uint64_t> kept = toneIDs("ann");
    // The cache holds all 250 in sync; from now on every page comes back short.
    service->capMyTonesPages(GetParam());
    pass();
    EXPECT_EQ(manager->getUserCloudPresetData().size(), 2u * 250) << "the list is not whole";
    // An edit and a deletion past the first page, offline, then the next start.
    setOnline(false);
    if (remove(340)) {
        owed.erase("T240");
        kept.erase(340);
    }
    if (saveEdit(345, "T245 edited")) {
        owed.erase("T245");
        owed["T245 edited"] = 1;
    }
    EXPECT_EQ(losses("ann", kept, owed), Texts{});
}

INSTANTIATE_TEST_SUITE_P(Attack, ShortPages, ::testing::Values(1u, 7u, 100u, 199u),
                         [](const ::testing::TestParamInfo<uint32_t>& row) {
                             return "cap" + std::to_string(row.param);
                         });

// A copy of tone 100 deleted as above, with the run ending after any file-system change of the deletion, the
// sign-out and the sign-in: tone 100 stays on the service whatever k.
TEST_F(LyingService, aDeletionOwedByContentMayDieAnywhereAndKeepsTheOriginal) {
    for (const bool stored : {false, true}) {
        Texts failures;
        for (int k = 0; k <= 400; ++k) {
            newWorld();
            tone("ann", "A1");
            ASSERT_TRUE(signIn("ann"));
            if (stored) {
                service->loseAnswersAfterActing("gallerix/tone", gateway());
            } else {
                service->injectAnswer("gallerix/tone", gateway());
            }
            const std::string copy = saveNewBytes(presetJSON("A1", "\"100\""));
            ASSERT_FALSE(copy.empty());
            closeGateAfter(k);
            manager->deleteUserCloudPreset(copy);
            manager->performLogout();
            signIn("ann");
            const bool whole = !gateRefused.load();
            kill();
            const Texts found = losses("ann", {100}, {{"A1", 1u}});
            if (!found.empty()) {
                failures.push_back("k=" + std::to_string(k) + ": " + join(found));
            }
            if (whole) {
                break;
            }
        }
        EXPECT_EQ(failures, Texts{}) << (stored ? "stored" : "stored nothing");
    }
}

}  // namespace
