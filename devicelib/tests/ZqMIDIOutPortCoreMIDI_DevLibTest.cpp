/*
 * Sends short and SysEx messages through an output port to a virtual destination and compares the
 * bytes that arrive there. The destination can complete a SysEx request at once, after a delay or
 * not until told, which lets the tests hold a request in flight and then let it time out, remove
 * the device, close the port or destroy it. The rule behind most of them is that a port carries
 * one SysEx request at a time: it answers busy until that request completes or is forgotten, and a
 * send that failed must not leave it busy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "MidiPortTestSupport.h"
#include "ScopedTimeScale.h"
#include "ZqMIDIOutPortCoreMIDI_DevLib.h"
#include "ZqMsgPortResult.h"

namespace {

using Completion = VirtualMidiService::SysexCompletion;

class OutPortTest : public zqtest::MidiPortFixture {
protected:
    // Sends that are expected to complete get the full completion time-out, so that a loaded
    // machine never turns them into time-outs; only the time-out test shrinks it.
    void SetUp() override {
        // The base set-up runs first, so that the scale set after it is the one the test starts
        // with.
        MidiPortFixture::SetUp();
        ZqSetTimeScale(1.0);
    }
    MIDIEndpointRef destination() const { return device.destinations[0]; }
    // Reads the property from the endpoint itself, not through the port, so it shows what the port
    // really changed in the MIDI system.
    int32_t speed() {
        int32_t value = 0;
        EXPECT_EQ(MIDIObjectGetIntegerProperty(destination(), kMIDIPropertyMaxSysExSpeed, &value),
                  noErr);
        return value;
    }
};

TEST_F(OutPortTest, shortMessagesAreSentWithTheLengthOfTheirStatus) {
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(), kZqPortOK);
    struct Case {
        uint8_t message[3];
        int32_t result;
    };
    // The 0x99 bytes are filler past the end of the message and must not be sent: C3 takes one
    // data byte, so C3 05 99 arrives as "C3 05", and F8 arrives alone.
    const Case cases[] = {
        {{0x92, 0x40, 0x7F}, kZqPortOK},
        {{0xE0, 0x00, 0x40}, kZqPortOK},
        {{0xC3, 0x05, 0x99}, kZqPortOK},
        {{0xD0, 0x10, 0x99}, kZqPortOK},
        {{0xF1, 0x35, 0x99}, kZqPortOK},
        {{0xF2, 0x01, 0x02}, kZqPortOK},
        {{0xF8, 0x99, 0x99}, kZqPortOK},
        {{0xFF, 0x99, 0x99}, kZqPortOK},
        {{0xF6, 0x00, 0x00}, kZqMidiUnsendableStatus},
        {{0xF0, 0x00, 0x00}, kZqMidiUnsendableStatus},
        {{0xF7, 0x00, 0x00}, kZqMidiUnsendableStatus},
        {{0xFD, 0x00, 0x00}, kZqMidiUnsendableStatus},
        {{0x40, 0x00, 0x00}, kZqMidiUnsendableStatus},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port.SendShortMessage(c.message), c.result) << int(c.message[0]);
    }
    ASSERT_TRUE(service->waitUntilIdle());
    // The refused statuses add nothing to this list, and the accepted messages keep the order in
    // which they were sent.
    EXPECT_EQ(sentTo(destination()),
              (std::vector<std::string>{"92 40 7F", "E0 00 40", "C3 05", "D0 10", "F1 35",
                                        "F2 01 02", "F8", "FF"}));
}

TEST_F(OutPortTest, sysExSpeedIsRaisedWhileThePortExists) {
    EXPECT_EQ(speed(), 3125);
    {
        ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
        // Constructing the port is enough to raise the speed, without Open; its destructor puts
        // the former value back, as the check after the block shows.
        EXPECT_EQ(speed(), 131072);
        EXPECT_EQ(port.GetName(), "Qor10Zr");
    }
    EXPECT_EQ(speed(), 3125);
    ZqMIDIOutPortCoreMIDI_DevLib nowhere(client, 3);
    EXPECT_EQ(nowhere.SetMaxSysExSpeed(131072), kZqMidiNoClientOrEndpoint);
}

TEST_F(OutPortTest, synchronousSysExReturnsWhenTheSendCompletes) {
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(), kZqPortOK);
    const uint8_t identity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    EXPECT_EQ(port.SendSysEx(identity, sizeof identity), kZqPortOK);
    // From here on a completion takes 20 ms. The asynchronous send right after the synchronous one
    // is accepted only because the synchronous one did not return before its own request was
    // complete.
    service->setSysexCompletion(destination(), Completion::Delayed, 20);
    EXPECT_EQ(port.SendSysEx(identity, sizeof identity), kZqPortOK);
    EXPECT_EQ(port.SendSysExAsync(identity, sizeof identity), kZqPortOK);
    // The asynchronous request may still be in flight here, so its bytes are checked only after
    // the service is idle.
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(sentTo(destination()), std::vector<std::string>(3, "F0 7E 7F 06 01 F7"));
}

TEST_F(OutPortTest, aCompletionThatNeverComesTimesOutAndKeepsThePortBusyUntilItDoes) {
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(), kZqPortOK);
    service->setSysexCompletion(destination(), Completion::Never);
    // The bytes live on the heap so that the reset below really frees them while the request is
    // still held.
    auto bytes = std::make_unique<std::vector<uint8_t>>(std::vector<uint8_t>{0xF0, 0x11, 0xF7});
    std::chrono::steady_clock::duration waited{};
    {
        zqtest::ScopedTimeScale fast(0.01);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(port.SendSysEx(bytes->data(), 3), kZqMidiSysExTimedOut);
        waited = std::chrono::steady_clock::now() - start;
    }
    // The 5000 ms completion wait, at a hundredth: the time-out is the wait, not a quick failure.
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    // Scaled, the wait is 5000 ms x 0.01 = 50 ms. The lower bound of 45 ms leaves a little
    // tolerance, while the upper one shows that the scale was applied and still allows for a slow
    // machine.
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    // The caller may free its buffer right after the time-out; the bytes were taken at
    // submission.
    bytes.reset();
    const uint8_t next[] = {0xF0, 0x22, 0xF7};
    EXPECT_EQ(port.SendSysEx(next, 3), kZqMidiOutputBusy);
    EXPECT_EQ(port.SendSysExAsync(next, 3), kZqMidiOutputBusy);
    // On a loaded machine the time-out may come before the request is handed over and held.
    ASSERT_TRUE(service->waitUntilIdle());
    EXPECT_EQ(service->completeHeldSysex(destination()), 1);
    // The port is free again only after the completion has reached it; sending before the service
    // is idle could still find it busy.
    ASSERT_TRUE(service->waitUntilIdle());
    // Without this change the next synchronous send would be held as well and time out.
    service->setSysexCompletion(destination(), Completion::Immediate);
    EXPECT_EQ(port.SendSysEx(next, 3), kZqPortOK);
    ASSERT_TRUE(service->waitUntilIdle());
    // The first message arrives intact although its buffer was freed, and F0 22 F7 appears once:
    // the two attempts refused as busy sent nothing.
    EXPECT_EQ(sentTo(destination()), (std::vector<std::string>{"F0 11 F7", "F0 22 F7"}));
}

TEST_F(OutPortTest, aSecondSynchronousSendWhileTheFirstIsInFlightIsBusy) {
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(), kZqPortOK);
    service->setSysexCompletion(destination(), Completion::Never);
    const uint8_t message[] = {0xF0, 0x01, 0xF7};
    auto first = std::async(std::launch::async, [&] { return port.SendSysEx(message, 3); });
    // Waits until the first request has reached the destination. Otherwise the send below could
    // get in first, and then it would be the one that waits.
    while (service->sentTo(destination()).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(port.SendSysEx(message, 3), kZqMidiOutputBusy);
    // Must come before the get, since the first send returns success only if its held request
    // completes within the time-out.
    EXPECT_EQ(service->completeHeldSysex(destination()), 1);
    EXPECT_EQ(first.get(), kZqPortOK);
}

TEST_F(OutPortTest, refusedSendsReportFailureWithoutLeavingThePortBusy) {
    using Op = VirtualMidiService::Operation;
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(port.SendShortMessage(note), kZqMidiSendFailed);  // not open
    service->setFailure(Op::OutputPortCreate, kMIDIInvalidClient);
    EXPECT_EQ(port.Open(), kZqMidiPortCreateFailed);
    service->clearFailures();
    ASSERT_EQ(port.Open(), kZqPortOK);
    ASSERT_EQ(port.Open(), kZqPortOK);  // reopening replaces the port
    service->setFailure(Op::Send, kMIDIMessageSendErr);
    EXPECT_EQ(port.SendShortMessage(note), kZqMidiSendFailed);
    service->setFailure(Op::SendSysex, kMIDIMessageSendErr);
    const uint8_t message[] = {0xF0, 0x01, 0xF7};
    EXPECT_EQ(port.SendSysEx(message, 3), kZqMidiSendFailed);
    EXPECT_EQ(port.SendSysExAsync(message, 3), kZqMidiSendFailed);
    service->clearFailures();
    // Had one of the refused requests still counted as in flight, this send would answer busy.
    EXPECT_EQ(port.SendSysEx(message, 3), kZqPortOK);
    service->setFailure(Op::PortDispose, kMIDIInvalidPort);
    EXPECT_EQ(port.Close(), kZqMidiPortDisposeFailed);
    service->clearFailures();
    // The failed disposal can be repeated; the port counts as closed once Close has succeeded.
    EXPECT_EQ(port.Close(), kZqPortOK);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(OutPortTest, aPortDestroyedWithASendInFlightIsForgottenByTheMidiSystem) {
    service->setSysexCompletion(destination(), Completion::Never);
    {
        ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
        ASSERT_EQ(port.Open(), kZqPortOK);
        const uint8_t message[] = {0xF0, 0x01, 0xF7};
        ASSERT_EQ(port.SendSysExAsync(message, 3), kZqPortOK);
        // Makes sure that the request is held at the destination before the port goes, so that the
        // destructor has something to withdraw.
        ASSERT_TRUE(service->waitUntilIdle());
    }
    // Completing now would write into the destroyed port if the request were still known.
    EXPECT_EQ(service->completeHeldSysex(destination()), 0);
    EXPECT_TRUE(service->waitUntilIdle());
}

TEST_F(OutPortTest, aDestinationThatGoesAwayEndsTheWaitingSendAsAFailure) {
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(), kZqPortOK);
    service->setSysexCompletion(destination(), Completion::Never);
    const uint8_t message[] = {0xF0, 0x01, 0xF7};
    const auto start = std::chrono::steady_clock::now();
    auto send = std::async(std::launch::async, [&] { return port.SendSysEx(message, 3); });
    while (service->sentTo(destination()).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Removing the device while the other thread waits must wake that thread with a failure rather
    // than leave it to the time-out.
    ASSERT_EQ(service->removeDevice(device.device), noErr);
    EXPECT_EQ(send.get(), kZqMidiSendFailed);
    // Well before the 5 s completion wait (the time scale is 1 here).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    // The port is not left busy: the next send fails because the destination is gone.
    EXPECT_EQ(port.SendSysExAsync(message, 3), kZqMidiSendFailed);
}

TEST_F(OutPortTest, closingThePortEndsAWaitingSendAsAFailure) {
    ZqMIDIOutPortCoreMIDI_DevLib port(client, 0);
    ASSERT_EQ(port.Open(), kZqPortOK);
    service->setSysexCompletion(destination(), Completion::Never);
    const uint8_t message[] = {0xF0, 0x01, 0xF7};
    auto send = std::async(std::launch::async, [&] { return port.SendSysEx(message, 3); });
    while (service->sentTo(destination()).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Closes the port from this thread while another one is still inside SendSysEx.
    ASSERT_EQ(port.Close(), kZqPortOK);
    // Half of the 5 s completion wait: a sender that Close did not wake would still be waiting at
    // this point.
    EXPECT_EQ(send.wait_for(std::chrono::milliseconds(2500)), std::future_status::ready);
    EXPECT_EQ(send.get(), kZqMidiSendFailed);
    // The forgotten request never completes later into the port.
    EXPECT_EQ(service->completeHeldSysex(destination()), 0);
    service->setSysexCompletion(destination(), Completion::Immediate);
    ASSERT_EQ(port.Open(), kZqPortOK);
    // Reopening gives a usable port, so the withdrawn request has not left it busy.
    EXPECT_EQ(port.SendSysEx(message, 3), kZqPortOK);
}

// A port deleted right after an asynchronous send races the completion procedure, which the
// MIDI system runs after it has marked the request complete; run under the sanitizers.
TEST_F(OutPortTest, portsDeletedRightAfterAnAsynchronousSendSurviveTheirCompletion) {
    const uint8_t message[] = {0xF0, 0x01, 0xF7};
    // The loop ends after two seconds or 50000 rounds, whichever comes first, which keeps the test
    // short on slow machines and under sanitizers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    for (; rounds < 50000 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        auto port = std::make_unique<ZqMIDIOutPortCoreMIDI_DevLib>(client, 0);
        ASSERT_EQ(port->Open(), kZqPortOK);
        ASSERT_EQ(port->SendSysExAsync(message, 3), kZqPortOK);
        // Yielding in odd rounds only varies the timing, so that the port may be destroyed at
        // different moments of the completion.
        if (rounds % 2 == 1) {
            std::this_thread::yield();
        }
        port.reset();
    }
    EXPECT_GT(rounds, 0);
    // And the late completion of a destination removed while ports come and go.
    service->setSysexCompletion(destination(), Completion::Delayed, 1);
    auto port = std::make_unique<ZqMIDIOutPortCoreMIDI_DevLib>(client, 0);
    ASSERT_EQ(port->Open(), kZqPortOK);
    ASSERT_EQ(port->SendSysExAsync(message, 3), kZqPortOK);
    // The request has a 1 ms delay, so its completion, the removal of the device and the
    // destruction of the port fall close together.
    ASSERT_EQ(service->removeDevice(device.device), noErr);
    port.reset();
    EXPECT_TRUE(service->waitUntilIdle());
}

}  // namespace
