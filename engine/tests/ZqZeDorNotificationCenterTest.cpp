/*
 * Checks a notification center: which registrations a post matches, in what order they are called,
 * and how posts, nested posts and registration changes on several threads get past each other. A
 * table of add, remove and post steps drives one parameterized test, whose observers write to a
 * shared log that is compared after each post. The later tests use a RecordingObserver, whose
 * reaction runs inside the delivery and can post again or hold its thread. The tests with waiting
 * writers look at the writer count before they let a delivery go on, so the order they check does
 * not depend on timing.
 */
#include "ZqZeDorNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "RecordingObserver.h"
#include "Watchdog.h"
#include "ZqEditorNotifications.h"
#include "ZqServiceNotifications.h"
#include "ZqVariant.h"

// Reads the writer count under the center's own lock, so a test can wait until an add is
// blocked behind a delivery.
struct ZqZeDorNotificationCenterTestAccess {
    // The count is copied out under the lock and can be out of date on return, so it tells
    // something lasting only while the caller keeps a delivery open that the writer has to wait
    // for.
    static int32_t activeWriters(ZqZeDorNotificationCenter& center) {
        center.stateLock_.lock();
        const int32_t writers = center.activeWriters_;
        center.stateLock_.unlock();
        return writers;
    }
    // Call this only while a delivery is held open. An add that could finish at once might raise
    // and lower the count between two looks, and this loop has no time limit of its own.
    static void awaitWaitingWriter(ZqZeDorNotificationCenter& center) {
        while (activeWriters(center) == 0) {
            std::this_thread::yield();
        }
    }
};

namespace {

using Access = ZqZeDorNotificationCenterTestAccess;

// --- Registrations -------------------------------------------------------------------------

// Senders and contexts of the table: none, X or Y.
enum Party { kNone, kX, kY };

// Which fields count depends on `kind`. In `calls`, "A:X" means that observer A was called with
// sender X, and "A:-" that it was called with a null sender.
struct Step {
    enum Kind { kAdd, kRemove, kPost } kind;
    char observer;       // 'A' or 'B' (unused by posts)
    const char* name;
    Party party;         // the context of an add or remove, the sender of a post
    std::vector<std::string> calls;  // for posts: "<observer>:<sender>" in delivery order
};

// The steps of a case run in order on one center, so a step sees the registrations left by those
// before it. The title becomes part of the test's name: it must be unique in the table and hold
// only letters, digits and underscores.
struct RegistrationCase {
    const char* title;
    std::vector<Step> steps;
};

// Without a context the registration is made with null, which matches a post from any sender.
Step add(char observer, const char* name, Party context = kNone) {
    return {Step::kAdd, observer, name, context, {}};
}
// The context has to be the one given at the add: in the table, removing A with X leaves the
// registration that A made with none.
Step remove(char observer, const char* name, Party context = kNone) {
    return {Step::kRemove, observer, name, context, {}};
}
Step post(const char* name, Party sender, std::vector<std::string> calls) {
    return {Step::kPost, 0, name, sender, std::move(calls)};
}

// Matching, traced in the third case: A is registered for none and for X. A post from X matches
// both and calls A twice, a post from Y matches only the null context, and so does a post without
// a sender. The last case shows that order follows the latest add: B, removed and added again,
// moves behind A.
const RegistrationCase kRegistrationCases[] = {
    {"nameNobodyObservesCallsNothing",
     {post("Nobody", kNone, {}), add('A', "Other"), post("Nobody", kX, {}),
      post("Other", kX, {"A:X"})}},
    {"duplicateAddKeepsOneRegistrationAndOneRemoveDropsIt",
     {add('A', "N"), add('A', "N"), post("N", kNone, {"A:-"}), remove('A', "N"),
      post("N", kNone, {})}},
    {"nullAndSenderContextBothMatchThatSender",
     {add('A', "N", kNone), add('A', "N", kX), post("N", kX, {"A:X", "A:X"}),
      post("N", kY, {"A:Y"}), post("N", kNone, {"A:-"})}},
    {"nonNullContextNeverSeesNullSender",
     {add('A', "N", kX), post("N", kNone, {}), post("N", kY, {}), post("N", kX, {"A:X"})}},
    {"removingAbsentRegistrationsChangesNothing",
     {add('A', "N"), remove('B', "N"), remove('A', "N", kX), remove('A', "Never"),
      post("N", kNone, {"A:-"})}},
    {"reAddAfterLastRemoveReceives",
     {add('A', "N"), remove('A', "N"), post("N", kNone, {}), add('B', "N"),
      post("N", kNone, {"B:-"})}},
    {"observersAreCalledInTheOrderAdded",
     {add('B', "N"), add('A', "N"), post("N", kNone, {"B:-", "A:-"}), remove('B', "N"),
      add('B', "N"), post("N", kNone, {"A:-", "B:-"})}},
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the struct. Without it, a failing case would be printed as raw bytes instead of its title.
void PrintTo(const RegistrationCase& registrationCase, std::ostream* out) {
    *out << registrationCase.title;
}

class RegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

// Each post step is made twice, once with a ZqString and once with plain text, and both ways must
// give the same calls in the same order.
TEST_P(RegistrationTest, deliversExactlyTheMatchingRegistrations) {
    // Only the addresses of these two locals matter, as distinct senders. `parties` and
    // `partyNames` are indexed by Party, so their order must follow the enum: none, X, Y.
    int partyX = 0;
    int partyY = 0;
    void* const parties[] = {nullptr, &partyX, &partyY};
    const char* const partyNames[] = {"-", "X", "Y"};

    // Both observers write into one shared log so that the order across them shows.
    std::vector<std::string> log;
    class LoggingObserver : public ZqZeDorNotificationHandler {
    public:
        LoggingObserver(char label, std::vector<std::string>& log, void* const* parties,
                        const char* const* partyNames)
            : label_(label), log_(log), parties_(parties), partyNames_(partyNames) {}
        int32_t handleNotification(const ZqString&, const ZqVariant&, void* sender) override {
            int party = 0;
            // Finds the label of a sender by its address: null stops at index 0 and gives "-",
            // &partyY stops at 2 and gives "Y". The search has no end check and relies on the test
            // posting only with entries of `parties`.
            while (parties_[party] != sender) {
                ++party;
            }
            log_.push_back(std::string(1, label_) + ":" + partyNames_[party]);
            return 0;
        }

    private:
        char label_;
        std::vector<std::string>& log_;
        void* const* parties_;
        const char* const* partyNames_;
    };
    LoggingObserver observerA('A', log, parties, partyNames);
    LoggingObserver observerB('B', log, parties, partyNames);

    // Declared after the observers and so destroyed before them: most cases end with registrations
    // in place, and the center must not outlive the handlers it points to.
    ZqZeDorNotificationCenter center;
    int stepIndex = 0;
    for (const Step& step : GetParam().steps) {
        // A post step has 0 here and so selects B, but its branch does not use the pointer.
        ZqZeDorNotificationHandler* observer = step.observer == 'A' ? &observerA : &observerB;
        switch (step.kind) {
            case Step::kAdd:
                center.addObserver(observer, step.name, parties[step.party]);
                break;
            case Step::kRemove:
                center.removeObserver(observer, step.name, parties[step.party]);
                break;
            case Step::kPost:
                // Clearing before each of the two posts keeps their calls apart. A failed EXPECT
                // does not end the test, so leftovers would otherwise spoil the comparisons that
                // follow.
                log.clear();
                center.post(ZqString(step.name), parties[step.party], ZqVariant());
                EXPECT_EQ(log, step.calls) << "post by string, step " << stepIndex;
                log.clear();
                center.post(step.name, parties[step.party], ZqVariant());
                EXPECT_EQ(log, step.calls) << "post by text, step " << stepIndex;
                break;
        }
        ++stepIndex;
    }
}

// Names each instance by its title instead of its index, so a failure or a filter shows which rule
// is concerned.
INSTANTIATE_TEST_SUITE_P(Center, RegistrationTest, ::testing::ValuesIn(kRegistrationCases),
                         [](const ::testing::TestParamInfo<RegistrationCase>& testCase) {
                             return std::string(testCase.param.title);
                         });

// --- Hash ----------------------------------------------------------------------------------

TEST(NotificationCenterHash, namesSharingABucketBothDeliverByTextAndByString) {
    const std::string first = kEditBuffer_ParamChanged;
    std::string second;
    // Tries "Name0", "Name1" and so on until one leaves the same remainder by 31 as the first
    // name; setting `second` ends the loop. As the pair is searched for and not written down, it
    // follows the hash function if that changes.
    for (int counter = 0; second.empty(); ++counter) {
        const std::string candidate = "Name" + std::to_string(counter);
        if (ZqHashFNV1a(candidate.c_str()) % 31 == ZqHashFNV1a(first.c_str()) % 31) {
            second = candidate;
        }
    }

    ZqZeDorNotificationCenter center;
    RecordingObserver firstObserver;
    RecordingObserver secondObserver;
    center.addObserver(&firstObserver, first.c_str(), nullptr);
    center.addObserver(&secondObserver, second.c_str(), nullptr);

    // The numbers tell the posts apart: 1 and 2 belong to the first name, 3 and 4 to the second,
    // each by text and then by string. A lookup that took the bucket for a match without comparing
    // names would mix them.
    center.post(kEditBuffer_ParamChanged, nullptr, ZqVariant(1));
    center.post(ZqString(kEditBuffer_ParamChanged), nullptr, ZqVariant(2));
    center.post(second.c_str(), nullptr, ZqVariant(3));
    center.post(ZqString(second.c_str()), nullptr, ZqVariant(4));
    // A name that shares the first bytes but not the length finds nothing.
    center.post("EditBuffer_ParamChange", nullptr, ZqVariant(5));

    // Exactly two deliveries for each observer also show that the post with 5 reached neither. The
    // size is asserted because the lines below index into the list.
    ASSERT_EQ(firstObserver.deliveries().size(), 2u);
    EXPECT_EQ(firstObserver.deliveries()[0].text, "1");
    EXPECT_EQ(firstObserver.deliveries()[1].text, "2");
    ASSERT_EQ(secondObserver.deliveries().size(), 2u);
    EXPECT_EQ(secondObserver.deliveries()[0].text, "3");
    EXPECT_EQ(secondObserver.names(), (std::vector<std::string>{second, second}));
}

// --- Delivery ------------------------------------------------------------------------------

TEST(NotificationCenterDelivery, nestedPostIsDeliveredBeforeTheOuterPostReturns) {
    ZqZeDorNotificationCenter center;
    RecordingObserver observer;
    center.addObserver(&observer, kService_HandshakeComplete, nullptr);
    center.addObserver(&observer, kService_Closing, nullptr);
    // The observer is registered for both names, so the check of the name ends the recursion: a
    // post made for kService_Closing as well would call this handler again without end.
    observer.setReaction([&](const std::string& name, void*) {
        if (name == kService_HandshakeComplete) {
            center.post(kService_Closing, nullptr, ZqVariant());
        }
    });

    center.post(kService_HandshakeComplete, nullptr, ZqVariant(0));

    // Nothing is waited for after the post, so the second name can be relied on here only because
    // the nested delivery was done before the outer post returned.
    EXPECT_EQ(observer.names(),
              (std::vector<std::string>{kService_HandshakeComplete, kService_Closing}));
}

// Compares addresses, not contents: a handler has to get the very variant the poster passed, and a
// copy made on the way would fail. The two observers cover a null context and one equal to the
// sender.
TEST(NotificationCenterDelivery, handlerReceivesThePostersOwnUserInfo) {
    ZqZeDorNotificationCenter center;
    RecordingObserver first;
    RecordingObserver second;
    int sender = 0;
    center.addObserver(&first, kEditBuffer_PropChanged, nullptr);
    center.addObserver(&second, kEditBuffer_PropChanged, &sender);

    ZqVariant userInfo(kVarDictionary);
    userInfo["tagID"] = "name";
    center.post(kEditBuffer_PropChanged, &sender, userInfo);

    ASSERT_EQ(first.deliveries().size(), 1u);
    ASSERT_EQ(second.deliveries().size(), 1u);
    EXPECT_EQ(first.deliveries()[0].userInfo, &userInfo);
    EXPECT_EQ(second.deliveries()[0].userInfo, &userInfo);
    EXPECT_EQ(second.deliveries()[0].sender, &sender);
}

TEST(NotificationCenterDelivery, concurrentPostsBothDeliverAndAnAddWaitsForBoth) {
    runWithWatchdog("concurrent posts and an add", [] {
        ZqZeDorNotificationCenter center;
        RecordingObserver observer;
        center.addObserver(&observer, kEditBuffer_ParamChanged, nullptr);

        std::mutex logMutex;
        std::vector<std::string> log;
        auto note = [&](const std::string& entry) {
            std::lock_guard<std::mutex> guard(logMutex);
            log.push_back(entry);
        };
        // Both handlers must be inside at once: neither leaves before the other arrived.
        std::latch bothInside(3);
        // One count_down lets both handlers go, since a latch stays open once it reaches zero.
        std::latch release(1);
        observer.setReaction([&](const std::string&, void*) {
            bothInside.arrive_and_wait();
            release.wait();
            note("delivery returns");
        });

        std::thread posterA([&] { center.post(kEditBuffer_ParamChanged, nullptr, ZqVariant(1)); });
        std::thread posterB([&] { center.post(kEditBuffer_ParamChanged, nullptr, ZqVariant(2)); });
        // The third arrival, after one from each handler. If one post shut out the other, only two
        // would arrive and the test would hang here.
        bothInside.arrive_and_wait();

        RecordingObserver late;
        std::thread adder([&] {
            center.addObserver(&late, kEditBuffer_ParamChanged, nullptr);
            note("add returns");
        });
        // Without this wait the deliveries might end before the add had begun, and the log would
        // have the right order without any waiting having taken place.
        Access::awaitWaitingWriter(center);
        release.count_down();
        posterA.join();
        posterB.join();
        adder.join();

        EXPECT_EQ(observer.deliveries().size(), 2u);
        // Each handler writes its line before it returns, so "add returns" in last place shows
        // that addObserver came back only after both deliveries had got that far.
        EXPECT_EQ(log, (std::vector<std::string>{"delivery returns", "delivery returns",
                                                 "add returns"}));
        // Both posts were already being delivered when this observer was added, so neither may
        // reach it.
        EXPECT_TRUE(late.deliveries().empty());
    });
}

// The nested post must not queue behind the waiting add. The add waits for the outer delivery, and
// that delivery ends only after the nested post, so all three would wait in a circle.
TEST(NotificationCenterDelivery, nestedPostWhileAWriterWaitsCompletes) {
    runWithWatchdog("nested post behind a waiting writer", [] {
        ZqZeDorNotificationCenter center;
        RecordingObserver observer;
        center.addObserver(&observer, kEditBuffer_DevicePresetChanged, nullptr);
        center.addObserver(&observer, kEditBuffer_PresetContentsWillChange, nullptr);

        // One count comes from the handler and one from the test thread, so the test thread goes
        // on only when the outer delivery is running.
        std::latch inside(2);
        std::thread adder;
        RecordingObserver late;
        observer.setReaction([&](const std::string& name, void*) {
            if (name == kEditBuffer_DevicePresetChanged) {
                inside.count_down();
                // Runs on the poster's thread inside the outer delivery and makes sure that the
                // nested post meets a writer that is already waiting.
                Access::awaitWaitingWriter(center);
                center.post(kEditBuffer_PresetContentsWillChange, nullptr, ZqVariant());
            }
        });
        std::thread poster(
            [&] { center.post(kEditBuffer_DevicePresetChanged, nullptr, ZqVariant()); });
        inside.count_down();
        inside.wait();
        // Started only now, so that the add cannot finish before the outer delivery begins.
        adder = std::thread([&] { center.addObserver(&late, kService_Aborting, nullptr); });
        poster.join();
        adder.join();

        EXPECT_EQ(observer.names(), (std::vector<std::string>{kEditBuffer_DevicePresetChanged,
                                                              kEditBuffer_PresetContentsWillChange}));
        // The writer ran after the outer delivery: a later post reaches the new observer.
        center.post(kService_Aborting, nullptr, ZqVariant(-1));
        EXPECT_EQ(late.names(), (std::vector<std::string>{kService_Aborting}));
    });
}

TEST(NotificationCenterDelivery, aPostOnAnotherCenterStillWaitsForThatCentersWriter) {
    // The nested-post exemption belongs to the center being delivered on: a handler that posts
    // on a second center whose writer is working must not run into that writer's changes.
    runWithWatchdog("post on a second center", [] {
        ZqZeDorNotificationCenter outer;
        ZqZeDorNotificationCenter inner;
        RecordingObserver outerObserver;
        RecordingObserver innerObserver;
        outer.addObserver(&outerObserver, kZeDor_TaskProgress, nullptr);
        inner.addObserver(&innerObserver, kZeDor_TaskProgress, nullptr);
        outerObserver.setReaction([&](const std::string&, void*) {
            inner.post(kZeDor_TaskProgress, nullptr, ZqVariant(7));
        });
        // The outer post, its reaction and the inner post run one after the other before this call
        // returns, so the inner observer can be read at once.
        outer.post(kZeDor_TaskProgress, nullptr, ZqVariant(6));
        EXPECT_EQ(innerObserver.deliveries().size(), 1u);
    });
}

}  // namespace
