/*
 * Sends requests through both services and feeds device events back, comparing result codes, the
 * exact payload words and the state of the simulator. Most tests build a Connected, which
 * completes both handshakes and clears the recorded frames, so the first frame a test sees is its
 * own. Requests block the calling thread until a reply or a failure, while events arrive on the
 * receive thread and go to a delegate. Names become symbol table indices on the way out and names
 * again on the way in. Results exist in two layers, the interface's codes and the service's, and
 * several tests check both for the same input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditorFirmwareService.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "RecordingServiceDelegate.h"
#include "StrictFakePort.h"
#include "Watchdog.h"
#include "ZqBuffer.h"
#include "ZqEngineResult.h"
#include "ZqPortNotifications.h"

// What the services do once both handshakes are done: name-based editor commands, librarian
// slots and objects, result codes, and the device's own changes on their way to the edit buffer.

namespace {

using Frame = QorSimulator::Frame;
using Faults = QorSimulator::Faults;
using SimValue = QorSimulator::DeviceValue;
// Both handshakes must be over when Connected's constructor returns, hence the inline option.
constexpr uint32_t kInline = FirmwareServiceInterfaceBase::kOptionInlineHandshake;

// One payload word for each value, in the order given: words({3, 1}) is what moveObject(1, 3)
// sends.
Bytes words(std::initializer_list<uint32_t> values) {
    ByteBuilder builder;
    for (uint32_t value : values) {
        builder.w(value);
    }
    return builder;
}

// Both services of a simulated vezurozer, handshaken.
struct Connected {
    // The starts are checked with EXPECT because googletest's ASSERT macros return from the
    // function and cannot be used in a constructor. A failed handshake therefore marks the test as
    // failed but lets it run on.
    explicit Connected(const std::vector<QorSimulator::Slot>& slots = {}) : c(defaultModel(), slots) {
        editor = c.makeEditorService(0, kInline);
        librarian = c.makeLibrarianService(0, kInline);
        EXPECT_EQ(editor->start(), 0);
        EXPECT_EQ(librarian->start(), 0);
        c.sim->clearFrames();
    }
    static QorSimulator::Model defaultModel() { return QorSimulator::Model::Qor30ZrWireless; }
    // Returns a snapshot; frames sent later show up only in a new call.
    std::vector<Frame> sent(unsigned channel) {
        return c.sim->frames(channel, Frame::Direction::FromHost);
    }
    // Taken from the simulator, so the expected indices do not depend on the lookup being tested.
    uint32_t index(const char* name) { return c.sim->symbolIndex(name); }

    // Declared first and so destroyed last: the services use the ports of this connection and must
    // be gone before it.
    QorConnection c;
    std::unique_ptr<EditorFirmwareService> editor;
    std::unique_ptr<LibrarianFirmwareService> librarian;
};

TEST(FirmwareServiceOperationsTest, editorCommandsByName) {
    Connected d;
    EditorDeviceControlInterface* interface = d.editor->editorInterface();
    d.c.sim->setParam("", "TunerEnable", SimValue::ofBool(true));
    ZqVariant value;
    // No block: the device level, index 0xFFFFFFFF.
    ASSERT_EQ(d.editor->getParamByName("TunerEnable", "", &value), 0);
    EXPECT_EQ(value.type(), kVarBool);
    EXPECT_TRUE(value.toBool());
    ASSERT_EQ(d.sent(0).size(), 1u);
    // The block's index comes first, then the parameter's.
    EXPECT_EQ(d.sent(0)[0].payload, words({0xFFFFFFFF, d.index("TunerEnable")}));

    // The asset name precedes the block name. The change is checked at both ends, in the simulator
    // and by reading the block's asset through the interface.
    ASSERT_EQ(d.editor->setAsset("ZqAmpGlassTone", "Amp"), 0);
    EXPECT_EQ(d.c.sim->asset("Amp"), "ZqAmpGlassTone");
    ZqString asset;
    ASSERT_EQ(interface->getBlockAsset("Amp", &asset), 0);
    EXPECT_STREQ(asset.text(), "ZqAmpGlassTone");

    // Refused before anything is sent.
    d.c.sim->clearFrames();
    struct Row {
        const char* name;
        const char* param;
        const char* block;
        ZqVariant value;
        // The same refusal seen at each layer: the interface's own code, and what the service
        // turns it into.
        int32_t interfaceResult;
        int32_t serviceResult;
    };
    const std::vector<Row> rows = {
        {"unknown parameter", "NoSuchName", "Amp", ZqVariant(1.0f), kZqInterfaceUnknownName,
         kZqServiceNameNotFound},
        {"unknown block", "Gain", "NoSuchBlock", ZqVariant(1.0f), kZqInterfaceUnknownName,
         kZqServiceNameNotFound},
        {"a string has no device value", "Gain", "Amp", ZqVariant("loud"),
         kZqInterfaceUnconvertible, kZqServiceUnconvertible},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(interface->setParam(row.param, row.block, row.value, false), row.interfaceResult);
        EXPECT_EQ(d.editor->setParamByName(row.param, row.block, row.value, false),
                  row.serviceResult);
    }
    // Two calls for each of the three rows and still no frame: names and values are checked before
    // sending.
    EXPECT_TRUE(d.sent(0).empty());
}

TEST(FirmwareServiceOperationsTest, valuesConvertBothWays) {
    struct Row {
        ZqVariant variant;
        int32_t toResult;
        DeviceValue device;
    };
    // A device value is a type tag and 32 raw bits. Signed and unsigned integers share tag 2, so
    // -2 becomes 0xFFFFFFFE in two's complement, while 0.5f under tag 4 is its IEEE 754 pattern
    // 0x3F000000.
    const std::vector<Row> to = {
        {ZqVariant(int32_t{-2}), 0, {2, 0xFFFFFFFE}},
        {ZqVariant(uint32_t{7}), 0, {2, 7}},
        {ZqVariant(0.5f), 0, {4, 0x3F000000}},
        {ZqVariant(true), 0, {3, 1}},
        {ZqVariant("text"), kZqInterfaceUnconvertible, {}},
        {ZqVariant(), kZqInterfaceUnconvertible, {}},
    };
    for (const Row& row : to) {
        DeviceValue out;
        EXPECT_EQ(EditorDeviceControlInterface::toDeviceValue(row.variant, &out), row.toResult);
        // For the refused variants this expects a device value still in its default state.
        EXPECT_EQ(out, row.device);
    }
    struct Back {
        DeviceValue device;
        int32_t result;
        ZqVariantType type;
        std::string text;
    };
    // Not an exact inverse of the table above: tag 2 comes back signed, so 0xFFFFFFFF reads as -1,
    // and a bool of 2 counts as true. Tag 0 succeeds and tag 5 is refused, yet both leave a
    // pointer variant with empty text, so only the result code tells them apart.
    const std::vector<Back> from = {
        {{0, 5}, 0, kVarPointer, ""},
        {{1, 9}, 0, kVarUInt32, "9"},
        {{2, 0xFFFFFFFF}, 0, kVarInt32, "-1"},
        {{3, 2}, 0, kVarBool, "true"},
        {{4, 0x3F800000}, 0, kVarFloat, "1.000000"},
        {{5, 1}, kZqInterfaceUnconvertible, kVarPointer, ""},
    };
    for (const Back& row : from) {
        ZqVariant out;
        EXPECT_EQ(EditorDeviceControlInterface::fromDeviceValue(row.device, &out), row.result);
        EXPECT_EQ(out.type(), row.type);
        EXPECT_EQ(ZqString(out, false).text(), row.text);
    }
}

TEST(FirmwareServiceOperationsTest, willCloseReleasesAWaitingCommandAtOnce) {
    Connected d;
    Faults faults = d.c.sim->faults();
    // Command 9, the parameter read, gets no reply, which keeps the caller waiting.
    faults.replyFaults.push_back({0, 9u, Faults::ReplyFault::Kind::NoReply});
    d.c.sim->setFaults(faults);
    // Starts at a value that neither a release nor a timeout gives, so a result that was not
    // stored would show.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        ZqVariant value;
        result = d.editor->getParamByName("Gain", "Amp", &value);
    });
    // The request must be in flight before the port announces its end; otherwise the call could be
    // refused at the door and no waiting thread would be released.
    ASSERT_TRUE(d.c.sim->waitForFrames(0, Frame::Direction::FromHost, 1, 5000));
    // Notifies the port's observers directly. The port itself stays, so the release can come only
    // from handling this message.
    d.c.editorPort->NotifyObservers(ZqString(kZqPortWillClose), ZqVariant());
    waiter.join();
    // Released (-6, not ready), not timed out (-8212).
    EXPECT_EQ(result.load(), kZqServiceNoInterface);
    EXPECT_FALSE(d.editor->controlInterface()->isReady());
}

TEST(FirmwareServiceOperationsTest, librarianSlots) {
    QorSimulator::Slot stored;
    stored.object = std::vector<uint8_t>(100);
    for (size_t i = 0; i < stored.object.size(); ++i) {
        // Bytes 1 to 100, all different and none zero, so a shifted, padded or shortened copy
        // cannot pass as equal.
        stored.object[i] = static_cast<uint8_t>(i + 1);
    }
    stored.name = "Clean";
    Connected d({stored});
    LibrarianDeviceControlInterface* interface = d.librarian->librarianInterface();
    ZqString name;
    // Slot 5 is out of range and refused without a frame. 0xFFFFFFFF is exempt from that check: it
    // goes out unchanged, and the device answers with the stored slot's name.
    EXPECT_EQ(d.librarian->getPresetName(&name, 5), kZqInterfaceBadArgument);
    EXPECT_TRUE(d.sent(1).empty());
    ASSERT_EQ(d.librarian->getPresetName(&name, 0xFFFFFFFF), 0);
    EXPECT_STREQ(name.text(), "Clean");
    ASSERT_EQ(d.sent(1).size(), 1u);
    EXPECT_EQ(d.sent(1)[0].payload, words({0xFFFFFFFF}));

    // An object comes back as its own bytes at the start of the buffer.
    ZqBuffer object;
    ASSERT_EQ(d.librarian->readObject(0, object), 0);
    EXPECT_EQ(std::vector<uint8_t>(object.data(), object.data() + object.length()), stored.object);

    // Size limits of a write, and the header length of the largest.
    d.c.sim->clearFrames();
    const std::vector<uint8_t> large(4097, 7);
    EXPECT_EQ(interface->writeObject(1, large.data(), 4097), kZqInterfaceBadArgument);
    EXPECT_TRUE(d.sent(1).empty());
    // 4096 bytes is the largest object accepted, one less than the write refused above. The
    // frame's length counts 20 bytes more than the object: 4096 + 20 = 4116.
    ASSERT_EQ(interface->writeObject(1, large.data(), 4096), 0);
    ASSERT_EQ(d.sent(1).size(), 1u);
    EXPECT_EQ(d.sent(1)[0].type, 13u);
    EXPECT_EQ(d.sent(1)[0].length, 4116u);
    // The largest object also comes back whole.
    ASSERT_EQ(d.librarian->readObject(1, object), 0);
    EXPECT_EQ(object.length(), 4096u);

    // Impulse-response data that cannot be sent is refused, never reported as sent.
    d.c.sim->clearFrames();
    // The descriptor is the same in both calls below, so what differs is the data: a null pointer
    // with a length of 16, then 8193 bytes.
    const std::vector<uint8_t> descriptor(68);
    EXPECT_EQ(interface->writeImpulseResponse(0, nullptr, 16, descriptor.data(), false),
              kZqInterfaceBadArgument);
    const std::vector<uint8_t> tooLong(8193);
    EXPECT_EQ(interface->writeImpulseResponse(0, tooLong.data(), 8193, descriptor.data(), false),
              kZqInterfaceBadArgument);
    EXPECT_TRUE(d.sent(1).empty());

    ASSERT_EQ(d.librarian->moveObject(1, 3), 0);
    ASSERT_EQ(d.sent(1).size(), 1u);
    // The arguments go out in reverse order: moveObject(1, 3) sends 3 first, then 1.
    EXPECT_EQ(d.sent(1)[0].payload, words({3, 1}));
}

TEST(FirmwareServiceOperationsTest, serviceResults) {
    struct Row {
        int32_t interfaceResult;
        int32_t serviceResult;
    };
    // The mapping cannot be reversed: -1, -9303 and -41 all become -8200. Only 0 stays as it is.
    const std::vector<Row> editor = {
        {0, 0},         {-1, -8200},   {-21, -4},     {-6, -8201}, {-7, -8202},
        {-2, -8203},    {-3, -8204},   {-4, -8205},   {-5, -8206}, {-28, -8212},
        {-9303, -8200}, {-41, -8200},
    };
    for (const Row& row : editor) {
        EXPECT_EQ(EditorFirmwareService::mapResult(row.interfaceResult), row.serviceResult)
            << row.interfaceResult;
    }

    // One slot that has a name but no bytes, to tell a stored empty object from the absent slot 7;
    // both must give the same result.
    Connected d({QorSimulator::Slot{{}, "Empty", 0}});
    ZqBuffer object;
    EXPECT_EQ(d.librarian->readObject(7, object), kZqServiceNoObject);
    // A stored object of no bytes, and a reply too short to hold even the object's prefix.
    EXPECT_EQ(d.librarian->readObject(0, object), kZqServiceNoObject);
    Faults faults = d.c.sim->faults();
    faults.replyFaults.push_back({1, 12u, Faults::ReplyFault::Kind::Shorter, 0, 10});
    d.c.sim->setFaults(faults);
    EXPECT_EQ(d.librarian->readObject(0, object), kZqServiceNoObject);
    // Assigned, not appended, so the shortened reply is dropped and only the negative status acts.
    // The local faults are a copy and take effect through setFaults.
    faults.replyFaults = {{1, 12u, Faults::ReplyFault::Kind::NegativeStatus}};
    d.c.sim->setFaults(faults);
    // A refusal by the device is a failure of the command, kept apart from the cases above where
    // there is no object to return.
    EXPECT_EQ(d.librarian->readObject(0, object), kZqServiceFailed);

    // An empty write is refused before readiness is looked at.
    ZqBuffer empty;
    d.librarian->stop();
    // The service is stopped, so both causes apply to the empty buffer and the missing argument
    // wins. One byte in the buffer is enough to bring out the not-ready result.
    EXPECT_EQ(d.librarian->writeObject(empty, 0), kZqServiceMissingArgument);
    ZqBuffer one;
    one.append("x", 1);
    EXPECT_EQ(d.librarian->writeObject(one, 0), kZqServiceNotReady);
}

TEST(FirmwareServiceOperationsTest, indexedParametersOfAnotherFamilyAreRefused) {
    QorConnection c;
    // Built directly so that 0x250000 can stand where the connection's midiDeviceId() is otherwise
    // passed. The service is not started, so the refusal comes from the family, ahead of any
    // exchange with the device.
    EditorFirmwareService other(ZqString(c.resourceTablePath().c_str()),
                                ZqString(c.cacheTablePath().c_str()), 0x250000, 0, kInline,
                                c.editorPort);
    // Begins with a value in it, so the null check afterwards proves that the refused call cleared
    // it.
    ZqVariant value(5);
    EXPECT_EQ(other.getParamByIndex(0, &value), kZqServiceNotSupported);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(other.getSystemSetting(0, &value), kZqServiceNotSupported);
    EXPECT_TRUE(c.sim->frames(0).empty());
}

// A family whose preset events carry no dirty state.
class NoObjectTransferUtilities : public QorEditorLibUtils {
public:
    bool usesObjectTransfer() const override { return false; }
};

TEST(FirmwareServiceOperationsTest, deviceEventsReachTheDelegate) {
    // Both outlive the service, whose receive thread calls them.
    RecordingServiceDelegate delegate;
    NoObjectTransferUtilities noObjectTransfer;
    Connected d;
    // Set before the handlers are registered, so that no event arrives while there is nobody to
    // hand it to.
    d.editor->setDelegate(&delegate);
    ASSERT_EQ(d.editor->registerEventHandlers(), 0);
    const uint32_t amp = d.index("Amp");
    const uint32_t gain = d.index("Gain");
    const uint32_t glass = d.index("ZqAmpGlassTone");
    struct Row {
        uint32_t type;
        Bytes payload;
        std::string call;  // "" when the event is dropped
        // -1 for calls that carry no variant.
        int valueType;
    };
    // Type 2 holds two tagged words, preset and dirty state; type 3 block and asset; type 4 block,
    // parameter, tag and bits; types 5 and 6 an id, tag and bits. The tag decides the value: {amp,
    // gain, 2, 0xFFFFFFFD} arrives as -3. Tag 1 is a symbol index, turned into a name for type 5
    // but dropped for types 4 and 6. As a block, 0xFFFFFFFF means the device level and gives an
    // empty name.
    const std::vector<Row> rows = {
        {2, words({2, 3, 2, 1}), "devicePresetChanged 3,true", -1},
        {2, words({2, 0xFFFFFFFF, 2, 0}), "", -1},
        {2, words({1, 3, 2, 0}), "", -1},
        {3, words({amp, glass}), "assetChanged ZqAmpGlassTone,Amp", -1},
        // Indices the table lacks name nothing: dropped, never handed on as the empty name.
        {3, words({amp, 0xFFFFF}), "", -1},
        {3, words({0xFFFFF, glass}), "", -1},
        {4, words({0xFFFFFFFF, 0xFFFFF, 3, 1}), "", -1},
        {4, words({0xFFFFF, gain, 4, 0x3F000000}), "", -1},
        {5, words({2, 1, 0xFFFFF}), "", -1},
        {4, words({0xFFFFFFFF, d.index("TunerEnable"), 3, 1}), "paramChanged TunerEnable,=true",
         kVarBool},
        {4, words({amp, gain, 4, 0x3F000000}), "paramChanged Gain,Amp=0.500000", kVarFloat},
        {4, words({amp, gain, 2, 0xFFFFFFFD}), "paramChanged Gain,Amp=-3", kVarInt32},
        {4, words({amp, gain, 1, glass}), "", -1},
        {5, words({2, 1, glass}), "globalParamChanged 2=ZqAmpGlassTone", kVarString},
        {5, words({3, 3, 1}), "globalParamChanged 3=true", kVarBool},
        {5, words({3, 0, 1}), "", -1},
        {6, words({4, 2, 40}), "systemSettingChanged 4=40", kVarInt32},
        {6, words({4, 1, 40}), "", -1},
    };
    size_t expected = 0;
    for (const Row& row : rows) {
        d.c.sim->sendFrame(0, row.type, row.payload);
        if (!row.call.empty()) {
            ++expected;
        }
    }
    // A last event that always arrives marks the end of the table.
    d.c.sim->sendFrame(0, 6, words({9, 2, 9}));
    ASSERT_TRUE(delegate.waitForCalls(expected + 1));
    const auto calls = delegate.calls();
    ASSERT_EQ(calls.size(), expected + 1);
    size_t at = 0;
    for (const Row& row : rows) {
        if (row.call.empty()) {
            continue;
        }
        SCOPED_TRACE(row.call);
        EXPECT_EQ(calls[at].operation + " " + calls[at].arguments, row.call);
        EXPECT_EQ(calls[at].valueType, row.valueType);
        // The delegate is called on another thread than the test's, so an implementation must
        // expect that.
        EXPECT_NE(calls[at].thread, std::this_thread::get_id());
        ++at;
    }

    // With no delegate the events go nowhere. A command's reply comes after the event on the
    // same stream, so once it is back the event has been handled.
    d.editor->setDelegate(nullptr);
    d.c.sim->sendFrame(0, 2, words({2, 1, 2, 0}));
    ZqVariant value;
    // The result does not matter; only the round trip does.
    d.editor->getParamByName("Gain", "Amp", &value);
    d.editor->setDelegate(&delegate);
    d.c.sim->sendFrame(0, 6, words({9, 2, 9}));
    // The table's calls, its end marker and this event. Had the event without a delegate been
    // recorded, it would stand in this place and the last operation would differ.
    ASSERT_TRUE(delegate.waitForCalls(expected + 2));
    EXPECT_EQ(delegate.calls().back().operation, "systemSettingChanged");

    // A family without dirty state in its preset events reports (0, false).
    ZqEngineReach::set(&d.c.center, &noObjectTransfer);
    d.c.sim->sendFrame(0, 2, words({2, 4, 2, 1}));
    ASSERT_TRUE(delegate.waitForCalls(expected + 3));
    EXPECT_EQ(delegate.calls().back().arguments, "0,false");
    ZqEngineReach::set(&d.c.center, &d.c.utilities);
    d.editor->setDelegate(nullptr);
}

}  // namespace
