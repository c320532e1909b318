/*
 * Drives the internet check on the harness's hand-moved clock and feeds route tables to its probe
 * through files. The checker asks its probe, keeps the answer and publishes it through the
 * registry, where a recording container notes value, thread and origin. The second test needs no
 * harness: it writes a pair of IPv4 and IPv6 tables per case and compares the probe's verdict.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "InternetAccessChecker.h"
#include "RecordingContainer.h"
#include "ScreenHarness.h"
#include "TempFolder.h"

namespace {

// The test flips the answer between ticks, and the counter shows when the checker really asked.
class ScriptedProbe : public ReachabilityProbe {
public:
    bool reachable = false;
    int checks = 0;
    bool internetReachable() override {
        ++checks;
        return reachable;
    }
};

class InternetAccessCheckerTest : public ScreenHarness {};

TEST_F(InternetAccessCheckerTest, PublishesEveryTickFromTheFirstOnOnTheMainThread) {
    auto container = std::make_shared<RecordingContainer>(
        "checker-test", std::vector<ParamValueContainerDelegate::ParamDef>{
                            {"appSideExclusive", "internetAccessAvailable"}});
    registry()->registerContainer(container);
    // Forgets whatever registration recorded, so the counts below come from the checker alone.
    container->clear();

    auto probe = std::make_shared<ScriptedProbe>();
    probe->reachable = true;
    {
        InternetAccessChecker checker(probe);
        EXPECT_TRUE(checker.isInitialized());
        EXPECT_TRUE(checker.internetAccessAvailable());
        EXPECT_EQ(probe->checks, 1);
        EXPECT_EQ(container->setCount(), 0u);

        probe->reachable = false;
        // 4.9 seconds is just short of the first tick, the next 0.1 reaches it at 5.0, and the
        // last step reaches the second at 10.0. Both publish false, so a repeated answer is
        // published too.
        advance(4.9);
        EXPECT_EQ(container->setCount(), 0u);
        advance(0.1);
        advance(5.0);
        const auto calls = container->calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.operation, RecordingContainer::Operation::set);
            EXPECT_EQ(call.value, ParamValue(BoolParamValue{false}));
            EXPECT_FALSE(call.onDevice);
            EXPECT_EQ(call.thread, std::this_thread::get_id());
        }
        EXPECT_FALSE(checker.internetAccessAvailable());
    }
    // A checker that went away publishes no more.
    advance(10.0);
    EXPECT_EQ(container->setCount(), 2u);
}

TEST(RouteTableProbeTest, DefaultRouteOnARealInterfaceOnly) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string v6Default =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth0\n";
    const std::string v6Unreachable =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
    struct Case {
        std::string name, v4, v6;
        bool reachable;
    };
    // A default route has an all-zero destination and mask. It counts only when its flags parse
    // and mark it as up, 0003 against 0002 here, and when it is not on lo.
    const std::vector<Case> cases = {
        {"ethernet default", header + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "", true},
        {"loopback only", header + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", v6Unreachable, false},
        {"specific route only", header + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", false},
        {"ipv6 default only", header, v6Default, true},
        {"route down", header + "eth0\t00000000\t0100A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {"damaged flags", header + "eth0\t00000000\t0100A8C0\tzz\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
    };
    zqtest::TempFolder folder;
    for (const auto& k : cases) {
        const auto v4 = folder.write(k.name + ".v4", k.v4);
        const auto v6 = folder.write(k.name + ".v6", k.v6);
        EXPECT_EQ(RouteTableProbe(v4, v6).internetReachable(), k.reachable) << k.name;
    }
    // Missing tables mean no route, not an error.
    EXPECT_FALSE(RouteTableProbe(folder.file("missing"), folder.file("missing6")).internetReachable());
    // A table that exists but cannot be opened (a folder) counts as no route.
    EXPECT_FALSE(RouteTableProbe(folder.path().string(), folder.path().string()).internetReachable());
}

}  // namespace
