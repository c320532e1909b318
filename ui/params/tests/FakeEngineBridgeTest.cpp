// The fake engine bridge's scripts: statuses per pair and per call, and the gate that holds a
// write until the test releases it.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "FakeEngineBridge.h"

namespace {

TEST(FakeEngineBridgeScripts, StatusesByPairAndCall) {
    auto bridge = std::make_shared<FakeEngineBridge>();
    bridge->setStatus(7);
    bridge->setStatus("deviceCommand", "importPreset", 3);
    bridge->setStatus("deviceCommand", "importPreset", 9, 2);
    std::vector<int64_t> statuses;
    for (int i = 0; i < 3; ++i) statuses.push_back(bridge->setStringValue("a", "deviceCommand", "importPreset", false));
    statuses.push_back(bridge->setIntegerValue(1, "deviceCommand", "other", false));
    EXPECT_EQ(statuses, (std::vector<int64_t>{3, 9, 3, 7}));
    // Clearing restarts the count of each pair's writes.
    bridge->clear();
    EXPECT_EQ(bridge->setStringValue("a", "deviceCommand", "importPreset", false), 3);
    EXPECT_EQ(bridge->setStringValue("a", "deviceCommand", "importPreset", false), 9);
}

TEST(FakeEngineBridgeScripts, AGateHoldsTheChosenWriteUntilReleased) {
    auto bridge = std::make_shared<FakeEngineBridge>();
    const auto gate = bridge->holdWrite("meta", "currentPresetRating", 2);
    EXPECT_EQ(bridge->setIntegerValue(1, "meta", "currentPresetRating", false), 0);
    EXPECT_FALSE(gate->reached());
    auto second = std::async(std::launch::async,
                             [&] { return bridge->setIntegerValue(2, "meta", "currentPresetRating", false); });
    ASSERT_TRUE(gate->waitUntilReached());
    // Recorded, but not answered while held.
    EXPECT_EQ(bridge->writes().size(), 2u);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    gate->release();
    EXPECT_EQ(second.get(), 0);
}

}  // namespace
