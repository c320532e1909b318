#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "EditorDeviceController.h"
#include "EngineTestWaits.h"
#include "LibrarianDeviceController.h"
#include "QorConnection.h"
#include "ReceiveThread.h"
#include "ZqEngineResult.h"
#include "ZqMsgPortResult.h"

// A reply that stops in its middle for longer than the strict client port waits, and whose rest
// comes later, over the real stack: the simulated vezurozer behind the fragment multiplexor and
// the device's strict client ports, read by the engine's channels. The stalled command fails, the
// next command waits until the rest has come and been dropped, and gets its own reply.

namespace {

using Faults = QorSimulator::Faults;
using Kind = Faults::ReplyFault::Kind;
constexpr unsigned kEditor = QorSimulator::kEditorChannel;
constexpr unsigned kLibrarian = QorSimulator::kLibrarianChannel;

// A channel over one of the connection's ports with its receive thread; closing the port at the
// end ends the thread.
template <class Controller>
struct Reading {
    Reading(IDevicePort* readPort, Controller& controller) : port(readPort), receiver(controller) {}
    ~Reading() {
        port->Close();
        receiver.join();
    }
    void expectOnlyReadsAndStalls() {
        for (const int32_t result : receiver.results()) {
            EXPECT_TRUE(result == 0 || result == kZqPortStrictReadTimedOut) << result;
        }
    }
    IDevicePort* port;
    ReceiveThread<Controller> receiver;
};

// The first 12 bytes of the reply (its header and status word) go out, the rest once released.
void holdRestOfNextReply(QorSimulator& sim, unsigned channel, uint32_t command) {
    Faults faults;
    faults.replyFaults = {{channel, command, Kind::HoldRest, 0, 12, -1, 1}};
    sim.setFaults(faults);
}

TEST(StalledFrameTest, anEditorReplyCompletedAfterTheStallIsNotTakenForTheNextReply) {
    QorConnection c;
    ASSERT_NE(c.editorPort, nullptr);
    // The value record that stalls reads like a reply header of 4 bytes, should it be taken for
    // one: the next command would then read the first word of its own reply as its answer.
    c.sim->setGlobalValue(0, QorSimulator::DeviceValue::ofSymbol(4));
    EditorDeviceController channel;
    channel.init(c.editorPort, EditorDeviceController::kTransferTokenCount,
                 EditorDeviceController::kEventTokenCount, EditorDeviceController::kEventBufferSize);
    Reading<EditorDeviceController> reading(c.editorPort, channel);
    holdRestOfNextReply(*c.sim, kEditor, 11);
    DeviceValue value{};
    EXPECT_EQ(channel.getGlobalParam(0, &value), kZqPortStrictReadTimedOut);
    EXPECT_EQ(channel.restOwed(), 8u);

    std::atomic<int32_t> result{1};
    uint32_t version = 0;
    std::thread next([&] { result = channel.getVersion(&version); });
    ASSERT_TRUE(eventually([&] { return channel.sendersAwaitingRest() == 1; }));
    ASSERT_TRUE(c.sim->waitUntilHolding(20000));
    c.sim->releaseHeldReplies();
    next.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(version, c.sim->editorVersion());
    EXPECT_EQ(channel.restOwed(), 0u);
    EXPECT_EQ(channel.getGlobalParam(0, &value), 0);
    EXPECT_EQ(value.type, DeviceValue::kUnsigned);
    EXPECT_EQ(value.bits, 4u);
    reading.expectOnlyReadsAndStalls();
}

TEST(StalledFrameTest, aLibrarianReplyCompletedAfterTheStallIsNotTakenForTheNextReply) {
    QorConnection c;
    ASSERT_NE(c.librarianPort, nullptr);
    LibrarianDeviceController channel;
    channel.init(c.librarianPort, LibrarianDeviceController::kTransferTokenCount);
    Reading<LibrarianDeviceController> reading(c.librarianPort, channel);
    holdRestOfNextReply(*c.sim, kLibrarian, 11);
    uint64_t size = 0;
    EXPECT_EQ(channel.getObjectSize(0, &size), kZqChannelFailed);
    EXPECT_EQ(channel.restOwed(), 4u);

    std::atomic<int32_t> result{1};
    uint32_t count = 0;
    std::thread next([&] { result = channel.getPresetCount(&count); });
    ASSERT_TRUE(eventually([&] { return channel.sendersAwaitingRest() == 1; }));
    ASSERT_TRUE(c.sim->waitUntilHolding(20000));
    c.sim->releaseHeldReplies();
    next.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(count, QorSimulator::kDefaultSlotCount);
    EXPECT_EQ(channel.getObjectSize(0, &size), 0);
    EXPECT_EQ(size, c.sim->slot(0).object.size());
    reading.expectOnlyReadsAndStalls();
}

}  // namespace
