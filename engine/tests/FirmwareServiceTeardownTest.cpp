#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "EditorDeviceControlInterface.h"
#include "EditorFirmwareService.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "Watchdog.h"
#include "ZqEngineResult.h"

// Ending a service while its threads are busy: a stop during an unlimited wait, the device
// pulled out at every step of both handshakes (also in the middle of a reply), and a stop that
// meets a receive failure. Each ends without a hang and without a thread left behind, under the
// sanitizers.

namespace {

using Frame = QorSimulator::Frame;
using Faults = QorSimulator::Faults;
using Kind = Faults::ReplyFault::Kind;

template <class Service>
std::unique_ptr<Service> makeService(QorConnection& c, IDevicePort* port) {
    // The handshake runs on its own thread, as the engine starts it.
    return std::make_unique<Service>(ZqString(c.resourceTablePath().c_str()),
                                     ZqString(c.cacheTablePath().c_str()), c.midiDeviceId(), 0,
                                     0, port);
}

// A stop after the device went away, and a second one: each thread is joined once.
void stopTwice(FirmwareServiceBase& service) {
    service.stop();
    service.controlInterface()->stop();
}

TEST(FirmwareServiceTeardownTest, stopDuringAnUnlimitedSymbolTableRead) {
    runWithWatchdog("stop in readSymbolTable", [] {
        QorConnection c;
        std::filesystem::remove(c.resourceTablePath());
        Faults faults = c.sim->faults();
        // The size is answered, the image withheld.
        faults.replyFaults.push_back({0, 3u, Kind::NoReply});
        c.sim->setFaults(faults);
        auto service = makeService<EditorFirmwareService>(c, c.editorPort);
        ASSERT_EQ(service->start(), 0);
        ASSERT_TRUE(c.sim->waitForFrames(0, Frame::Direction::FromHost, 3, 10000));
        service->stop();
        EXPECT_FALSE(service->isReady());
        service.reset();
        // The stop fails the withheld read, so the handshake may end with a failure; it never
        // reports success.
        for (const auto& completion : c.notifications(kService_HandshakeComplete)) {
            EXPECT_NE(completion.text, "0");
        }
    });
}

TEST(FirmwareServiceTeardownTest, unplugAtEachStepOfTheHandshakes) {
    struct Row {
        const char* name;
        unsigned channel;
        uint32_t command;
        bool midReply;  // pulled out half-way through the reply, else before it
    };
    const std::vector<Row> rows = {
        {"editor version", 0, 1, false},   {"editor version, mid reply", 0, 1, true},
        {"editor size", 0, 2, true},       {"editor image", 0, 3, false},
        {"editor image, mid reply", 0, 3, true}, {"editor check", 0, 4, true},
        {"librarian version", 1, 1, true}, {"librarian slots", 1, 5, false},
        {"librarian slots, mid reply", 1, 5, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runWithWatchdog(row.name, [&row] {
            QorConnection c;
            if (row.channel == 0) {
                std::filesystem::remove(c.resourceTablePath());
            }
            Faults faults = c.sim->faults();
            faults.replyFaults.push_back(
                {row.channel, row.command, row.midReply ? Kind::UnplugMidReply : Kind::NoReply});
            c.sim->setFaults(faults);
            std::unique_ptr<FirmwareServiceBase> service;
            if (row.channel == 0) {
                service = makeService<EditorFirmwareService>(c, c.editorPort);
            } else {
                service = makeService<LibrarianFirmwareService>(c, c.librarianPort);
            }
            ASSERT_EQ(service->start(), 0);
            ASSERT_TRUE(c.sim->waitForFrames(row.channel, Frame::Direction::FromHost,
                                             row.command == 5 ? 2 : row.command, 10000));
            if (!row.midReply) {
                c.sim->unplug();
            }
            // The ports go away under the service; it ends without a success.
            ASSERT_TRUE(c.waitForNotification(kService_Closing) ||
                        c.waitForNotification(kService_HandshakeComplete));
            EXPECT_FALSE(service->isReady());
            for (const auto& delivery : c.notifications(kService_HandshakeComplete)) {
                EXPECT_NE(delivery.text, "0");
            }
            stopTwice(*service);
            service.reset();
        });
    }
}

TEST(FirmwareServiceTeardownTest, stopRacingAReceiveFailure) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        runWithWatchdog("stop against a receive failure", [] {
            QorConnection c;
            auto service = makeService<EditorFirmwareService>(c, c.editorPort);
            ASSERT_EQ(service->start(), 0);
            ASSERT_TRUE(c.waitForNotification(kService_HandshakeComplete));
            // An undefined message type ends the receive thread while the service stops.
            c.sim->sendFrame(0, 7, {});
            std::thread stopper([&] { service->stop(); });
            stopper.join();
            EXPECT_FALSE(service->isReady());
            service.reset();
        });
    }
}

TEST(FirmwareServiceTeardownTest, aDeletedClientPortLetsTheWaitingReaderGo) {
    runWithWatchdog("port deleted under the reader", [] {
        QorConnection c;
        auto editor = makeService<EditorFirmwareService>(c, c.editorPort);
        auto librarian = makeService<LibrarianFirmwareService>(c, c.librarianPort);
        ASSERT_EQ(editor->start(), 0);
        ASSERT_TRUE(c.waitForNotification(kService_HandshakeComplete));
        ASSERT_EQ(librarian->start(), 0);
        ASSERT_TRUE(c.waitForNotification(kService_HandshakeComplete, 2));
        // Both receive threads wait in Read when the device library lets go of the ports.
        c.devices.reset();
        EXPECT_FALSE(editor->controlInterface()->isReady());
        EXPECT_FALSE(librarian->controlInterface()->isReady());
        EXPECT_EQ(editor->controlInterface()->port(), nullptr);
        EXPECT_EQ(librarian->controlInterface()->port(), nullptr);
        editor.reset();
        librarian.reset();
    });
}

// The vezurozer lets go of its editor port while the engine's disconnection fails a command in
// flight. That disconnection begins by failing the pending commands without the interface lock
// (the service's stop does so first); here that first step runs on a thread of its own and goes
// no further, as a stop held up right after it would. The command fails instead of being
// answered, and the interface releases its channel on "Released" while the failing thread may
// still be inside the channel: it finds it whole (before, the release deleted the channel's pool
// semaphore under it, which ThreadSanitizer reports here).
TEST(FirmwareServiceTeardownTest, thePortLetGoOfWhileTheStopFailsACommandInFlight) {
    runWithWatchdog("port let go of against the failing stop", [] {
        QorConnection c;
        Faults faults = c.sim->faults();
        // The modified state is asked for and never answered.
        faults.replyFaults.push_back({0, 15u, Kind::NoReply});
        c.sim->setFaults(faults);
        auto service = makeService<EditorFirmwareService>(c, c.editorPort);
        ASSERT_EQ(service->start(), 0);
        ASSERT_TRUE(c.waitForNotification(kService_HandshakeComplete));
        auto* editor = static_cast<EditorDeviceControlInterface*>(service->controlInterface());
        ASSERT_TRUE(editor->isReady());
        const size_t sent = c.sim->frames(0, Frame::Direction::FromHost).size();
        auto command = std::async(std::launch::async, [editor] {
            uint32_t modified = 0;
            return editor->getModifiedState(&modified);
        });
        ASSERT_TRUE(c.sim->waitForFrames(0, Frame::Direction::FromHost, sent + 1, 10000));
        std::thread failing([editor] { editor->failPendingTransfers(); });
        // Failed, never answered (a machine too slow to fail it within its wait times it out).
        EXPECT_LT(command.get(), 0);
        // The device library lets go of the ports: "WillClose", then "Released" to the holder.
        c.devices.reset();
        failing.join();
        EXPECT_FALSE(editor->isReady());
        EXPECT_EQ(editor->port(), nullptr);
        stopTwice(*service);
        service.reset();
    });
}

}  // namespace
