/*
 * Drives the registry from both ends, with recording containers on the screens' side and the fake
 * bridge on the engine's. The typed setters fan a value out to the containers filed under its
 * (group ID, parameter ID) pair, while setParamValue and getParamValue go the other way, through
 * the delegates to the bridge. Registration and the arrival of the get delegate decide when a
 * container is told to update. The registry's own statuses checked here are 3 for an integer
 * beyond 32 bits, 5 for a list with a non-string, 6 for a string list written from the screens, 7
 * for no set delegate, 8 for no group and 9 for no parameter.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>

#include "ParamValueServer.h"
#include "RecordingContainer.h"
#include "FakeEngineBridge.h"

namespace {

using Def = ParamValueContainerDelegate::ParamDef;
using Op = RecordingContainer::Operation;

std::shared_ptr<RecordingContainer> makeContainer(std::string uuid, std::vector<Def> defs,
                                                  int64_t status = 0) {
    return std::make_shared<RecordingContainer>(std::move(uuid), std::move(defs), status);
}

// Each test gets a fresh registry and bridge, not connected until attachBridge, so containers can
// be registered before there is a get delegate.
struct Registry : ::testing::Test {
    ParamValueServer server;
    std::shared_ptr<FakeEngineBridge> bridge = std::make_shared<FakeEngineBridge>();

    // Calls the registry's setters directly, because the server is a plain member and the bridge's
    // attach takes a shared_ptr. The get delegate comes last, as its arrival updates the
    // containers that are waiting.
    void attachBridge() {
        server.setParamValueSetDelegate(bridge);
        server.setParamValueGetDelegate(bridge);
    }
};

}  // namespace

TEST_F(Registry, fanOutAnswersByWhatIsRegistered) {
    attachBridge();
    // The two containers answer different statuses, 4 and 2, so the result of a fan-out shows
    // whose answer was returned.
    auto first = makeContainer("first", {{"g", "two"}, {"g", "gone"}}, 4);
    auto second = makeContainer("second", {{"g", "two"}}, 2);
    server.registerContainer(first);
    server.registerContainer(second);
    server.unregisterContainerInGroup("g", "gone", "first");

    struct Case {
        const char* groupID;
        const char* paramID;
        int64_t status;
    };
    const Case cases[] = {
        {"nobody", "two", 8},  // no group
        {"g", "nobody", 9},    // group without the parameter
        {"g", "gone", 0},      // its only container unregistered: the empty list stays
        {"g", "two", 2},       // both called, the last one's answer
    };
    for (const auto& c : cases)
        EXPECT_EQ(server.setIntegerValue(7, c.groupID, c.paramID, true), c.status)
            << c.groupID << "/" << c.paramID;

    // Of the four cases only g/two reaches a container, hence one call each.
    ASSERT_EQ(first->setCount(), 1u);
    ASSERT_EQ(second->setCount(), 1u);
    // Registration order: the first container answered before the second.
    const auto firstCall = first->calls().back();
    EXPECT_EQ(firstCall.value, ParamValue(IntegerParamValue{7}));
    EXPECT_TRUE(firstCall.onDevice);
    // The order is checked from inside the second container's set: the first already has one call
    // from the cases above, so it must have 2 by the time this runs.
    second->setHook([&](const std::string&, const std::string&) {
        EXPECT_EQ(first->setCount(), 2u) << "the second container was called first";
    });
    EXPECT_EQ(server.setBoolValue(true, "g", "two", false), 2);
}

TEST_F(Registry, registrationAddsOnlyNewPairsAndUpdatesOnlyWhenSomethingWasAdded) {
    attachBridge();
    auto container = makeContainer("c", {{"g", "a"}});
    server.registerContainer(container);
    // With the get delegate in place the update comes at once and alone; didUpdate is seen only
    // for containers that had to wait for the delegate.
    EXPECT_EQ(container->operations(), (std::vector<Op>{Op::update}));

    server.registerContainer(container);  // the same pairs again: nothing added, no update
    EXPECT_EQ(container->operations(), (std::vector<Op>{Op::update}));

    container->setParamDefs({{"g", "a"}, {"g", "b"}});
    server.registerContainer(container);  // one new pair: added there only, updated
    EXPECT_EQ(container->operations(), (std::vector<Op>{Op::update, Op::update}));
    container->clear();
    EXPECT_EQ(server.setStringValue("x", "g", "a", false), 0);
    EXPECT_EQ(server.setStringValue("x", "g", "b", false), 0);
    // Two writes to two pairs make two calls; a second filing under g/a would make it three.
    EXPECT_EQ(container->setCount(), 2u) << "registered twice under a pair it already had";

    auto empty = makeContainer("empty", {});
    // A container without pairs adds nothing, so it gets no update even though the get delegate is
    // there.
    server.registerContainer(empty);
    EXPECT_TRUE(empty->calls().empty());
}

TEST_F(Registry, queuedContainersAreUpdatedOnceWhenTheGetDelegateArrives) {
    auto early1 = makeContainer("early1", {{"g", "a"}});
    auto early2 = makeContainer("early2", {{"g", "b"}});
    auto empty = makeContainer("empty", {});
    server.registerContainer(early1);
    server.registerContainer(empty);
    server.registerContainer(early2);
    server.registerContainer(early1);  // nothing new: not queued twice
    EXPECT_TRUE(early1->calls().empty());

    server.setParamValueSetDelegate(bridge);
    server.setParamValueGetDelegate(bridge);
    // One update and one didUpdate, although early1 was registered twice while waiting.
    EXPECT_EQ(early1->operations(), (std::vector<Op>{Op::update, Op::didUpdate}));
    EXPECT_EQ(early2->operations(), (std::vector<Op>{Op::update, Op::didUpdate}));
    EXPECT_TRUE(empty->calls().empty());

    auto late = makeContainer("late", {{"g", "c"}});
    server.registerContainer(late);
    EXPECT_EQ(late->operations(), (std::vector<Op>{Op::update}));
    // A later registration must not run the queue again, so early1 still has its two calls.
    EXPECT_EQ(early1->operations().size(), 2u);
}

TEST_F(Registry, registrationWithoutSyncNeverUpdates) {
    auto before = makeContainer("before", {{"g", "a"}});
    server.registerContainerWithoutSync(before);  // no get delegate yet: not queued either
    attachBridge();
    auto after = makeContainer("after", {{"g", "a"}});
    server.registerContainerWithoutSync(after);
    EXPECT_TRUE(before->calls().empty());
    EXPECT_TRUE(after->calls().empty());
    EXPECT_EQ(server.setStringValue("x", "g", "a", false), 0);
    // Both containers are filed under g/a, so a single write gives 1 + 1 calls.
    EXPECT_EQ(before->setCount() + after->setCount(), 2u) << "both filed";
    server.registerContainerWithoutSync(after);
    EXPECT_EQ(server.setStringValue("x", "g", "a", false), 0);
    // One call from each of the two writes; filing it again under the same pair would give 3.
    EXPECT_EQ(after->setCount(), 2u) << "filed once";
}

TEST_F(Registry, queueIsDrainedInQueueOrder) {
    std::vector<std::string> order;
    // Writes to a list shared by all instances, because separate logs could not show how the calls
    // to two containers follow each other.
    struct Ordered : RecordingContainer {
        Ordered(std::string id, std::vector<std::string>& log)
            : RecordingContainer(id, {{"g", id}}), log_(log) {}
        void updateValuesFromEngine() override { log_.push_back(uuid() + ".update"); }
        void didUpdateValuesFromEngine() override { log_.push_back(uuid() + ".did"); }
        std::vector<std::string>& log_;
    };
    // Registered as b, then a, so sorting by name would give another result than the queue's
    // order. The test keeps no pointer to either container, so the registry must keep them alive
    // until the get delegate arrives.
    server.registerContainer(std::make_shared<Ordered>("b", order));
    server.registerContainer(std::make_shared<Ordered>("a", order));
    server.setParamValueGetDelegate(bridge);
    EXPECT_EQ(order, (std::vector<std::string>{"b.update", "b.did", "a.update", "a.did"}));
}

TEST_F(Registry, writesFromTheScreensReachTheBridgeTyped) {
    auto container = makeContainer("c", {{"g", "p"}});
    server.registerContainer(container);
    EXPECT_EQ(server.setParamValue("g", "p", BoolParamValue{true}), 7) << "no set delegate";

    attachBridge();
    // A status unlike the registry's own codes below, so that a 12 can only be the bridge's answer
    // passed through.
    bridge->setStatus(12);
    EXPECT_EQ(server.setParamValue("g", "p", StringArrayParamValue{{"a"}}), 6);
    // 2147483648 and, on the next line, -2147483649 each lie one step outside 32 bits. They are
    // refused before the bridge is called, as the empty call log shows; the smallest 32-bit value
    // itself is accepted in the cases below.
    EXPECT_EQ(server.setParamValue("g", "p", IntegerParamValue{int64_t{1} << 31}), 3);
    EXPECT_EQ(server.setParamValue("g", "p", IntegerParamValue{-(int64_t{1} << 31) - 1}), 3);
    EXPECT_TRUE(bridge->calls().empty());

    const PlatformValue::Dictionary dictionary{{"k", PlatformValue::integer(1)}};
    struct Case {
        ParamValue value;
        const char* operation;
        PlatformValue seen;
    };
    // 0.5 is used because it is exact in binary, so it compares equal whether held as float or
    // double.
    const Case cases[] = {
        {BoolParamValue{true}, "setBoolValue", PlatformValue::boolean(true)},
        {IntegerParamValue{std::numeric_limits<int32_t>::min()}, "setIntegerValue",
         PlatformValue::integer(std::numeric_limits<int32_t>::min())},
        {FloatParamValue{0.5f}, "setFloatValue", PlatformValue::real(0.5)},
        {StringParamValue{"s"}, "setStringValue", PlatformValue::string("s")},
        {DictionaryParamValue{dictionary}, "setDictionaryValue",
         PlatformValue::dictionary(dictionary)},
    };
    for (const auto& c : cases) EXPECT_EQ(server.setParamValue("g", "p", c.value), 12);
    const auto calls = bridge->calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].operation, cases[i].operation);
        EXPECT_EQ(calls[i].value, cases[i].seen) << cases[i].operation;
        EXPECT_EQ(calls[i].groupID, "g");
        EXPECT_EQ(calls[i].paramID, "p");
        // setParamValue takes no onDevice argument; the bridge sees false.
        EXPECT_FALSE(calls[i].onDevice);
    }
    // The engine echoes the change; the registry fans nothing out on the way in.
    EXPECT_EQ(container->setCount(), 0u);
}

TEST_F(Registry, valuesFromTheEngineArriveInTheirAlternative) {
    auto container = makeContainer("c", {{"g", "p"}});
    server.registerContainer(container);
    const PlatformValue::Dictionary dictionary{{"k", PlatformValue::string("v")}};

    // One element that is not a string refuses the whole list: the container does not get the "a"
    // either.
    EXPECT_EQ(server.setStringArrayValue(
                  {PlatformValue::string("a"), PlatformValue::integer(1)}, "g", "p", false),
              5);
    EXPECT_EQ(container->setCount(), 0u);

    // The only push here with onDevice true; the check on calls[0] below shows that the flag is
    // carried through.
    EXPECT_EQ(server.setBoolValue(true, "g", "p", true), 0);
    EXPECT_EQ(server.setIntegerValue(-5, "g", "p", false), 0);
    EXPECT_EQ(server.setFloatValue(1.25f, "g", "p", false), 0);
    EXPECT_EQ(server.setStringValue("s", "g", "p", false), 0);
    EXPECT_EQ(server.setStringArrayValue({PlatformValue::string("a"), PlatformValue::string("b")},
                                         "g", "p", false),
              0);
    EXPECT_EQ(server.setDictionaryValue(dictionary, "g", "p", false), 0);
    const std::vector<ParamValue> expected{
        BoolParamValue{true},          IntegerParamValue{-5},
        FloatParamValue{1.25f},        StringParamValue{"s"},
        StringArrayParamValue{{"a", "b"}}, DictionaryParamValue{dictionary},
    };
    const auto calls = container->calls();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].value, expected[i]) << i;
        EXPECT_EQ(calls[i].groupID, "g");
        EXPECT_EQ(calls[i].paramID, "p");
    }
    EXPECT_TRUE(calls[0].onDevice);
    // Takes a ready-made alternative instead of going through a typed setter. The calls compared
    // above were copied before it, so it is not among them.
    EXPECT_EQ(server.dispatchParamValue("g", "p", StringParamValue{"app"}, false), 0);
}

TEST_F(Registry, readsConvertWhatTheBridgeAnswers) {
    EXPECT_FALSE(server.getParamValue("g", "p", BoolParamValue{}).has_value()) << "no delegate";
    attachBridge();

    // Nothing answered: each alternative's empty value; a string-list template reads nothing.
    EXPECT_EQ(server.getParamValue("g", "p", BoolParamValue{true}), ParamValue(BoolParamValue{}));
    // The template sets only the type of the read and is no fallback: it holds 3, yet the result
    // is an empty integer value.
    EXPECT_EQ(server.getParamValue("g", "p", IntegerParamValue{3}),
              ParamValue(IntegerParamValue{}));
    EXPECT_EQ(server.getParamValue("g", "p", FloatParamValue{3}), ParamValue(FloatParamValue{}));
    EXPECT_EQ(server.getParamValue("g", "p", StringParamValue{"x"}),
              ParamValue(StringParamValue{}));
    EXPECT_EQ(server.getParamValue("g", "p", DictionaryParamValue{}),
              ParamValue(DictionaryParamValue{}));
    // The unchanged count shows that a string-list read ends in the registry without asking the
    // bridge.
    const auto before = bridge->calls().size();
    EXPECT_FALSE(server.getParamValue("g", "p", StringArrayParamValue{}).has_value());
    EXPECT_EQ(bridge->calls().size(), before);

    // One scripted integer serves three reads: it comes back as 42, as true and as the float 42.
    bridge->setReadAnswer(PlatformValue::integer(42));
    EXPECT_EQ(server.getParamValue("g", "p", IntegerParamValue{}),
              ParamValue(IntegerParamValue{42}));
    EXPECT_EQ(server.getParamValue("g", "p", BoolParamValue{}), ParamValue(BoolParamValue{true}));
    EXPECT_EQ(server.getParamValue("g", "p", FloatParamValue{}), ParamValue(FloatParamValue{42}));
    bridge->setReadAnswer(PlatformValue::string("name"));
    EXPECT_EQ(server.getParamValue("g", "p", StringParamValue{}),
              ParamValue(StringParamValue{"name"}));
}

TEST_F(Registry, unregisteringWhatIsNotThereReportsALogicError) {
    auto container = makeContainer("c", {{"g", "p"}});
    server.registerContainer(container);
    struct Case {
        const char* groupID;
        const char* paramID;
        const char* uuid;
    };
    const Case cases[] = {
        {"g", "p", "other"},    // missing uuid
        {"g", "none", "c"},     // missing parameter
        {"none", "p", "c"},     // missing group
    };
    for (const auto& c : cases) {
        // The report goes to standard output, so the capture has to start before each call. The
        // whole line is compared, newline included, so any change of its wording fails here.
        testing::internal::CaptureStdout();
        server.unregisterContainerInGroup(c.groupID, c.paramID, c.uuid);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("!!!Logic Error in unregisterContainerInGroup(groupID:withParamID:"
                              "forUuid). Container with unique ID ") +
                      c.uuid + ", with groupID " + c.groupID + " and paramID " + c.paramID +
                      " was not found!!!\n");
    }
    // The tree is unchanged: the container still receives its pair.
    EXPECT_EQ(server.setBoolValue(true, "g", "p", false), 0);
    EXPECT_EQ(container->setCount(), 1u);
    // Still 8, so the failed attempt on group "none" did not create that group.
    EXPECT_EQ(server.setBoolValue(true, "none", "p", false), 8);

    testing::internal::CaptureStdout();
    server.unregisterContainerInGroup("g", "p", "c");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The pair outlives its last container with an empty list, so the answer is 0 and not 9, and
    // the container's count stays at 1.
    EXPECT_EQ(server.setBoolValue(true, "g", "p", false), 0);
    EXPECT_EQ(container->setCount(), 1u);
}

TEST_F(Registry, containerMayChangeRegistrationsAndFanOutFromInsideSet) {
    attachBridge();
    auto listener = makeContainer("listener", {{"appSideExclusive", "midiAssignModeActive"}});
    auto self = makeContainer("self", {{"g", "p"}});
    auto after = makeContainer("after", {{"g", "p"}});
    server.registerContainer(listener);
    server.registerContainer(self);
    server.registerContainer(after);
    auto newcomer = makeContainer("newcomer", {{"g", "p"}});
    // Runs in the middle of the walk over g/p, when self has been recorded and after has not been
    // called yet. It starts a second fan-out, removes the container being called and adds a new
    // one. A registry holding a non-recursive lock while it calls containers would deadlock here,
    // and one walking its live list could skip after or reach newcomer.
    self->setHook([&](const std::string& groupID, const std::string& paramID) {
        server.dispatchParamValue("appSideExclusive", "midiAssignModeActive",
                                  BoolParamValue{true}, false);
        server.unregisterContainerInGroup(groupID, paramID, "self");
        server.registerContainer(newcomer);
    });
    std::thread engine([&] { EXPECT_EQ(server.setIntegerValue(1, "g", "p", false), 0); });
    // Joined at once, so the counts below are read when the walk is over.
    engine.join();
    EXPECT_EQ(listener->setCount(), 1u);
    EXPECT_EQ(after->setCount(), 1u) << "the walk was broken by the change";
    EXPECT_EQ(newcomer->setCount(), 0u) << "the walk saw a container added during it";

    // The next push walks the changed list: after and newcomer are called, while self keeps its
    // one call.
    server.setIntegerValue(2, "g", "p", false);
    EXPECT_EQ(self->setCount(), 1u);
    EXPECT_EQ(after->setCount(), 2u);
    EXPECT_EQ(newcomer->setCount(), 1u);
}

TEST_F(Registry, enginePushesFromSeveralThreadsWhileTheMainThreadRegisters) {
    attachBridge();
    auto steady = makeContainer("steady", {{"g", "p"}});
    // Filed before the threads start and not removed, so it must receive every push, however the
    // registrations interleave: 3 × 300 = 900.
    server.registerContainer(steady);
    constexpr int kPushesPerThread = 300;
    std::vector<std::thread> engines;
    for (int t = 0; t < 3; ++t) {
        // Both captures matter: t is copied because the loop changes it while the threads run.
        // Each thread sends its own range, so t = 1 pushes 300 to 599.
        engines.emplace_back([&, t] {
            for (int i = 0; i < kPushesPerThread; ++i)
                server.setIntegerValue(t * kPushesPerThread + i, "g", "p", false);
        });
    }
    std::vector<std::shared_ptr<RecordingContainer>> kept;
    for (int round = 0; round < 200; ++round) {
        // The IDs t0 to t199 keep the containers apart. Even rounds are undone at once and odd
        // ones kept, which leaves 100 containers under both pairs.
        auto transient = makeContainer("t" + std::to_string(round), {{"g", "p"}, {"h", "q"}});
        server.registerContainer(transient);
        if (round % 2 == 0) {
            server.unregisterContainerInGroup("g", "p", transient->uuid());
            server.unregisterContainerInGroup("h", "q", transient->uuid());
        } else {
            kept.push_back(transient);
        }
    }
    for (auto& engine : engines) engine.join();
    EXPECT_EQ(steady->setCount(), 3u * kPushesPerThread);

    // Every registration that was not undone is still there.
    for (auto& container : kept) container->clear();
    // The threads pushed only to g/p, so kept containers may have logged any number of calls by
    // now. After clearing them, one push to h/q must give each exactly one call: 0 means a lost
    // registration, 2 a double one.
    server.setIntegerValue(0, "h", "q", false);
    for (auto& container : kept) EXPECT_EQ(container->setCount(), 1u) << container->uuid();
}
