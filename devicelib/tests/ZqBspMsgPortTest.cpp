/*
 * Runs ZqBspMsgPort against a BspStreamConnection in the same process, and once without the
 * library initialised. The fixture's device end accepts on a second thread while the test opens
 * the port; after that, data and closes pass between the two ends. An observer's list of posted
 * names shows the order of the port's life.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BspRouter.h"
#include "BspStreamConnection.h"
#include "IDevicePortObserver.h"
#include "ZqBspMsgPort.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

constexpr uint16_t kBase = 0x0100;
// The base plus the low byte that the device end binds: 0x0100 + 0x14.
constexpr uint16_t kDevicePort = 0x0114;

// Streams come from BspCreateStream and go back through BspDestroyStream, not through delete.
struct StreamDeleter {
    void operator()(BspStreamConnection* connection) const { BspDestroyStream(connection); }
};
using Stream = std::unique_ptr<BspStreamConnection, StreamDeleter>;

// Keeps the names posted on the port, in order; optionally writes from inside "WillClose".
class RecordingObserver : public IDevicePortObserver {
public:
    void OnPortNotification(IDevicePort* port, const ZqString& name, const ZqVariant&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        names_.push_back(name.text());
        if (name == "WillClose" && !farewell.empty()) {
            farewellResult = port->Write(farewell.data(), static_cast<uint32_t>(farewell.size()));
        }
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex_);
        return names_;
    }
    std::vector<uint8_t> farewell;
    // Starts at a value that no test expects, so a farewell that was never written is noticed.
    int32_t farewellResult = 1;

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
};

// Open answers 0 here just as it does on success. The -1 from reads and writes and the empty list
// of names are what show that the port stayed closed.
TEST(ZqBspMsgPortTest, withoutTheLibraryThePortNeverOpens) {
    RecordingObserver observer;
    ZqBspMsgPort port(2, 0, kDevicePort, 0, 0);
    port.AddObserver(&observer);
    EXPECT_EQ(port.GetTransport(), nullptr);
    EXPECT_EQ(port.Open(), 0);
    uint8_t buffer[4];
    EXPECT_EQ(port.Read(buffer, 4), -1);
    EXPECT_EQ(port.ReadExact(buffer, 4), -1);
    EXPECT_EQ(port.Write(buffer, 4), -1);
    EXPECT_EQ(port.Close(), 0);
    EXPECT_TRUE(observer.names().empty());
    EXPECT_EQ(port.GetPortTag(), 0u);
    EXPECT_EQ(port.Control(), -3);
    port.RemoveObserver(&observer);
}

class ZqBspMsgPortLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BspInit(kBase), 0);
        device.reset(BspCreateStream(4096, 4096));
        device->SetCloseBoundForTesting(200);
        ASSERT_EQ(device->Bind(kDevicePort & 0xFF, nullptr), 0);
        // Listening starts before the thread does, so a test that opens its port at once already
        // finds a listener. Accept gets its own thread because it waits for that open.
        ASSERT_EQ(device->Listen(), 0);
        accepting = std::thread([this] {
            accepted = device->Accept();
            acceptReturned = true;
        });
    }
    void TearDown() override {
        // Still joinable only when the test did not get through openPort, as in the refused
        // connect; Accept is then still waiting for a peer.
        if (accepting.joinable()) {
            // Accept starts by clearing a failed state, so an abort that comes before it is
            // repeated until Accept has returned.
            while (!acceptReturned) {
                device->Abort();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            accepting.join();
        }
        // The stream is destroyed before the library is shut down. Ports are locals of the tests,
        // so they are gone by now.
        device.reset();
        EXPECT_EQ(BspTerminate(), 0);
    }
    void openPort(ZqBspMsgPort& port) {
        ASSERT_EQ(port.Open(), 0);
        // The join makes the plain int `accepted` readable here without a lock, and it tells
        // TearDown that there is no Accept left to abort.
        accepting.join();
        ASSERT_EQ(accepted, 0);
    }
    Stream device;  // the device's end of the link
    std::thread accepting;
    int32_t accepted = 1;
    std::atomic<bool> acceptReturned{false};
};

TEST_F(ZqBspMsgPortLinkTest, observersSeeTheLifeOfThePortInOrder) {
    RecordingObserver observer;
    {
        ZqBspMsgPort port(2, 0, kDevicePort, 0, 0);
        port.AddObserver(&observer);
        ASSERT_NE(port.GetTransport(), nullptr);
        openPort(port);
        // Opening an open port answers 2 and posts nothing: the list below holds a single
        // WillOpen.
        EXPECT_EQ(port.Open(), 2);
        const uint8_t hello[] = {1, 2, 3};
        EXPECT_EQ(port.Write(hello, 3), 3);
        uint8_t received[3] = {};
        EXPECT_EQ(device->Read(received, 3), 3);
        EXPECT_EQ(std::vector<uint8_t>(received, received + 3), std::vector<uint8_t>(hello, hello + 3));

        // The device end closes on its own thread, so both ends can be closing at the same time.
        std::thread deviceCloses([&] { device->Close(); });
        EXPECT_EQ(port.Close(), 0);
        deviceCloses.join();
        // A repeated Close succeeds without posting WillClose or DidClose again.
        EXPECT_EQ(port.Close(), 0);
        EXPECT_EQ(observer.names(),
                  (std::vector<std::string>{"WillOpen", "DidOpen", "WillClose", "DidClose"}));
        uint8_t byte;
        EXPECT_EQ(port.Read(&byte, 1), -1);
        EXPECT_EQ(port.Write(&byte, 1), -1);
    }
    // The observer is declared outside the block and never removed, so it is still registered, and
    // alive, when the port's destruction posts this last name.
    EXPECT_EQ(observer.names().back(), "WillDestroy");
}

TEST_F(ZqBspMsgPortLinkTest, aShortMessageBeforeThePeerClosesIsAShortRead) {
    ZqBspMsgPort port(2, 0, kDevicePort, 0, 0);
    openPort(port);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    std::thread deviceSide([&] {
        device->Write(five, 5);
        device->Close();
    });
    uint8_t header[8];
    // Only five of the eight bytes arrive before the peer closes, and ReadExact reports that as
    // -41, not as a count of 5.
    EXPECT_EQ(port.ReadExact(header, 8), -41);
    EXPECT_EQ(port.Close(), 0);
    deviceSide.join();
}

TEST_F(ZqBspMsgPortLinkTest, anObserverMayWriteFromInsideWillClose) {
    RecordingObserver observer;
    observer.farewell = {9, 8, 7, 6};
    ZqBspMsgPort port(3, 0, kDevicePort, 0, 0);
    port.AddObserver(&observer);
    openPort(port);
    std::vector<uint8_t> received(4);
    int32_t read = 0;
    std::thread deviceSide([&] {
        read = device->Read(received.data(), 4);
        device->Close();
    });
    // WillClose is posted while the link still carries data: the observer's four bytes go out from
    // inside this call, and the device thread reads them before it closes its own end.
    EXPECT_EQ(port.Close(), 0);
    deviceSide.join();
    EXPECT_EQ(observer.farewellResult, 4);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(received, observer.farewell);
    port.RemoveObserver(&observer);
}

TEST_F(ZqBspMsgPortLinkTest, aFailedConnectLeavesThePortClosedAfterWillOpen) {
    RecordingObserver observer;
    // Nothing is bound at the remote port: the open segment is refused.
    ZqBspMsgPort port(2, 0, 0x0177, 0, 0);
    port.AddObserver(&observer);
    EXPECT_EQ(port.Open(), -34);
    EXPECT_EQ(observer.names(), (std::vector<std::string>{"WillOpen"}));
    uint8_t byte;
    EXPECT_EQ(port.Read(&byte, 1), -1);
    // The port never opened, so Close has nothing to do: it answers 0 and the list keeps its one
    // name.
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(observer.names().size(), 1u);
    port.RemoveObserver(&observer);
}

}  // namespace
