/*
 * Tests a device's transport records, state changes, component updates, family checks and link
 * setup against a fake owner that records what the device posts. A transport is kept by
 * SetTransport or ReplaceTransport and later compared by MatchesTransport, with rules that depend
 * on its kind. State changes and finished updates travel the other way, from the device to the
 * owner, where the tests read them back in order. The last test runs state changes and reads in
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "FakeDeviceOwner.h"
#include "TestDevice.h"
#include "ZqDevice.h"
#include "ZqDeviceLibResult.h"

namespace {

std::string textOf(ZqVariant& dictionary, const char* key) {
    return ZqString(dictionary[key], false).text();
}

// Copies at most one character less than the field holds, so a longer name is cut and the last
// byte keeps the value the record was created with.
ZqMidiTransport midiRecord(const char* name) {
    ZqMidiTransport record;
    std::strncpy(record.name, name, sizeof record.name - 1);
    return record;
}

// Serves as a recognisable filter: the tests compare its address with what GetDeviceFilter returns
// and do not depend on its result.
bool acceptEverything(ZqVariant*) {
    return true;
}

// The owner is declared first because the device holds a pointer to it and is destroyed before it.
// Tests that build their own pair keep the same order.
struct DeviceTest : ::testing::Test {
    FakeDeviceOwner owner;
    TestDevice device{&owner};
};

TEST_F(DeviceTest, matchesTransportByKind) {
    ZqMidiTransport kept = midiRecord("Qor30Zr WIRELESS");
    DeviceTransportDescriptor keptRecord{kZqTransportMidi, &kept};
    ASSERT_EQ(device.SetTransport(&keptRecord, &acceptEverything), 0);

    ZqMidiTransport prefix = midiRecord("Qor30Zr");
    ZqMidiTransport longer = midiRecord("Qor30Zr WIRELESS 2");
    ZqMidiTransport other = midiRecord("Qor10Zr");
    DeviceTransportDescriptor prefixRecord{kZqTransportMidi, &prefix};
    DeviceTransportDescriptor longerRecord{kZqTransportMidi, &longer};
    DeviceTransportDescriptor otherRecord{kZqTransportMidi, &other};
    // The kind says USB while the payload is a MIDI record, so the kinds have to be compared
    // before the payload is read as either type.
    DeviceTransportDescriptor usbRecord{kZqTransportUsb, &prefix};

    EXPECT_TRUE(device.MatchesTransport(&keptRecord));
    EXPECT_TRUE(device.MatchesTransport(&prefixRecord));   // the given name is a prefix
    EXPECT_FALSE(device.MatchesTransport(&longerRecord));  // not the reverse
    EXPECT_FALSE(device.MatchesTransport(&otherRecord));
    EXPECT_FALSE(device.MatchesTransport(&usbRecord));  // kinds differ
    EXPECT_FALSE(device.MatchesTransport(nullptr));

    // The kept copy is the device's own: changing the caller's record afterwards changes nothing.
    std::strcpy(kept.name, "Something else");
    EXPECT_TRUE(device.MatchesTransport(&prefixRecord));
    EXPECT_EQ(device.GetDeviceFilter(), &acceptEverything);
}

TEST(DeviceTransportTest, usbRecordsMatchOnLocationVendorAndProduct) {
    FakeDeviceOwner owner;
    TestDevice device(&owner);
    ZqUsbTransport kept;
    kept.vendorId = 0x1234;
    kept.productId = 0x0042;
    kept.locationId = 0x14100000;
    DeviceTransportDescriptor keptRecord{kZqTransportUsb, &kept};
    ASSERT_EQ(device.SetTransport(&keptRecord, nullptr), 0);
    EXPECT_EQ(device.GetTransportLocation(), 0x14100000u);

    // Each row after the first changes a single field, in turn location, product and vendor, so a
    // comparison that skips one of them fails on exactly one row.
    const struct {
        uint16_t vendor;
        uint16_t product;
        uint32_t location;
        bool matches;
    } cases[] = {
        {0x1234, 0x0042, 0x14100000, true},
        {0x1234, 0x0042, 0x14200000, false},  // same model on another port
        {0x1234, 0x0043, 0x14100000, false},
        {0x1235, 0x0042, 0x14100000, false},
    };
    for (const auto& c : cases) {
        ZqUsbTransport given;
        given.vendorId = c.vendor;
        given.productId = c.product;
        given.locationId = c.location;
        DeviceTransportDescriptor record{kZqTransportUsb, &given};
        EXPECT_EQ(device.MatchesTransport(&record), c.matches) << std::hex << c.location;
    }
}

TEST(DeviceTransportTest, opaqueAndBareRecordsNeverMatch) {
    FakeDeviceOwner owner;
    int token = 0;
    for (uint32_t kind : {uint32_t{kZqTransportOpaque}, uint32_t{kZqTransportBare}}) {
        TestDevice device(&owner);
        // A bare record has no payload and is still accepted, whereas the platform, USB and MIDI
        // kinds are refused without one.
        DeviceTransportDescriptor record{kind, kind == kZqTransportOpaque ? &token : nullptr};
        ASSERT_EQ(device.SetTransport(&record, nullptr), 0);
        EXPECT_EQ(device.GetTransport()->kind, kind);
        EXPECT_EQ(device.GetTransport()->payload, record.payload);  // opaque kept, not copied
        EXPECT_FALSE(device.MatchesTransport(&record)) << kind;
        EXPECT_EQ(device.GetTransportLocation(), 0u);
    }
}

TEST(DeviceTransportTest, platformRecordMatchRefreshesKeptCopy) {
    FakeDeviceOwner owner;
    TestDevice device(&owner);
    ZqPlatformTransport kept;
    std::strcpy(kept.name, "Dock A");
    kept.locationId = 7;
    kept.refreshed = 1;
    DeviceTransportDescriptor keptRecord{kZqTransportPlatform, &kept};
    ASSERT_EQ(device.SetTransport(&keptRecord, nullptr), 0);

    // The copy has the same name and location and differs only in refreshed, which therefore must
    // not take part in the comparison.
    ZqPlatformTransport given = kept;
    given.refreshed = 99;
    DeviceTransportDescriptor givenRecord{kZqTransportPlatform, &given};
    EXPECT_TRUE(device.MatchesTransport(&givenRecord));
    auto* copy = static_cast<ZqPlatformTransport*>(device.GetTransport()->payload);
    // A successful match writes the given value, 99, over the kept 1. MatchesTransport is thus
    // more than a query for platform records: calling it can change the device's copy.
    EXPECT_EQ(copy->refreshed, 99u);
    EXPECT_EQ(device.GetTransportLocation(), 7u);
}

TEST(DeviceTransportTest, refusedRecordsKeepNothing) {
    FakeDeviceOwner owner;
    // Two ways to be refused: the kinds 0 and 6, which are not accepted at all, and known kinds
    // that need a payload but come with a null one.
    const DeviceTransportDescriptor refused[] = {
        {0, nullptr},
        {6, nullptr},
        {kZqTransportPlatform, nullptr},
        {kZqTransportUsb, nullptr},
        {kZqTransportMidi, nullptr},
    };
    for (const auto& record : refused) {
        // A new device for each record keeps the kind check below independent of the rows before
        // it.
        TestDevice device(&owner);
        EXPECT_EQ(device.SetTransport(&record, &acceptEverything), kZqDeviceTransportRefused)
            << record.kind;
        EXPECT_EQ(device.GetTransport()->kind, 0u);
        EXPECT_EQ(device.GetDeviceFilter(), &acceptEverything);  // stored even then
    }
    TestDevice device(&owner);
    EXPECT_EQ(device.SetTransport(nullptr, nullptr), kZqDeviceTransportRefused);

    // ReplaceTransport releases the old copy first, so a refused record leaves none.
    ZqMidiTransport name = midiRecord("Qor10Zr");
    DeviceTransportDescriptor good{kZqTransportMidi, &name};
    ASSERT_EQ(device.SetTransport(&good, nullptr), 0);
    EXPECT_EQ(device.ReplaceTransport(&refused[1]), kZqDeviceTransportRefused);
    EXPECT_EQ(device.GetTransport()->kind, 0u);
    EXPECT_FALSE(device.MatchesTransport(&good));
    // A refusal leaves the device usable: the next good record is kept and matches again.
    EXPECT_EQ(device.ReplaceTransport(&good), 0);
    EXPECT_TRUE(device.MatchesTransport(&good));
}

TEST(DeviceTransportTest, fullLengthMidiNameIsCutInsideItsField) {
    FakeDeviceOwner owner;
    TestDevice device(&owner);
    ZqMidiTransport full;
    std::memset(full.name, 'Q', sizeof full.name);  // no terminating NUL at all
    DeviceTransportDescriptor record{kZqTransportMidi, &full};
    ASSERT_EQ(device.SetTransport(&record, nullptr), 0);
    const auto* kept = static_cast<const ZqMidiTransport*>(device.GetTransport()->payload);
    // The kept name is one character shorter than the field, which leaves room for the terminator
    // the source lacked. strnlen keeps the check inside the field even if that terminator were
    // missing.
    EXPECT_EQ(strnlen(kept->name, sizeof kept->name), sizeof kept->name - 1);
    EXPECT_EQ(kept->midiDeviceId, 0xFFFFFFFFu);  // the ID is not copied

    // midiRecord cuts this name to the field if needed, so whatever the field size it is a run of
    // Q no longer than the kept name, and matches as a prefix.
    ZqMidiTransport shorter = midiRecord(std::string(100, 'Q').c_str());
    DeviceTransportDescriptor shorterRecord{kZqTransportMidi, &shorter};
    EXPECT_TRUE(device.MatchesTransport(&shorterRecord));
}

TEST_F(DeviceTest, stateChangesArePostedOncePerChange) {
    device.SetDeviceID(4);
    device.ChangeState(kDeviceStateUpdateReady);
    // Setting the state already held must do nothing. If it were treated as a change, the previous
    // state checked below would become UpdateReady instead of Closed, and an extra post would
    // appear.
    device.ChangeState(kDeviceStateUpdateReady);
    EXPECT_EQ(device.GetState(), uint32_t{kDeviceStateUpdateReady});
    EXPECT_EQ(device.GetPreviousState(), uint32_t{kDeviceStateClosed});

    device.ReportPortsOpen();
    device.ClosePorts();
    device.ClosePorts();

    auto posted = owner.posted();
    ASSERT_EQ(posted.size(), 3u);
    // Five calls give three posts: 3 for UpdateReady, 1 for the open ports and 0 for the first
    // ClosePorts. The repeated ChangeState and the second ClosePorts add none.
    const int32_t expected[] = {3, 1, 0};
    for (size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].name, "DeviceState");
        EXPECT_EQ(posted[i].deviceId, 4u);
        EXPECT_EQ(posted[i].payload.count(), 1u);
        EXPECT_EQ(posted[i].payload["DeviceState"].toInt32(), expected[i]);
    }
    EXPECT_EQ(device.GetPreviousState(), uint32_t{kDeviceStatePortsOpen});
}

TEST_F(DeviceTest, updateRequiredChangesTextOnce) {
    // The packed number holds one part per byte: major 01, minor 31 written as two decimal digits,
    // build 00 and the letter j as 0x6A.
    device.setFirmware(0x0131006A, "1.31.0j");
    device.ChangeState(kDeviceStateConnected);
    EXPECT_EQ(device.SetUpdateRequired(), 0);

    ZqVariant info;
    device.GetDeviceInfo(info);
    EXPECT_EQ(info["DeviceState"].toInt32(), 5);
    EXPECT_EQ(textOf(info, "DeviceFirmwareVersionString"), "Update Required");
    EXPECT_EQ(device.GetPreviousState(), uint32_t{kDeviceStateConnected});

    // In state 5 already: neither the text nor the previous state change, nothing is posted.
    device.setFirmware(0x0131006A, "1.31.0j");
    EXPECT_EQ(device.SetUpdateRequired(), 0);
    device.GetDeviceInfo(info);
    EXPECT_EQ(textOf(info, "DeviceFirmwareVersionString"), "1.31.0j");
    EXPECT_EQ(device.GetPreviousState(), uint32_t{kDeviceStateConnected});
    // The two posts are the change to Connected and the first SetUpdateRequired.
    EXPECT_EQ(owner.count("DeviceState"), 2u);
    EXPECT_EQ(owner.posted().back().payload["DeviceState"].toInt32(), 5);
}

TEST_F(DeviceTest, componentUpdateReportsBothComponentArrays) {
    device.SetDeviceID(9);
    device.setFirmware(0x01300000, "1.30");
    // The component array is captured here, before the firmware changes, and is held until
    // EndComponentUpdate posts it together with a new one. Beginning an update posts nothing
    // itself.
    EXPECT_EQ(device.BeginComponentUpdate(1), 0);
    EXPECT_TRUE(device.IsUpdating());
    device.setFirmware(0x01310000, "1.31");
    EXPECT_EQ(device.EndComponentUpdate(), 0);
    EXPECT_FALSE(device.IsUpdating());

    auto posted = owner.posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, "DeviceUpdateProcessFinished");
    ZqVariant& payload = posted[0].payload;
    EXPECT_EQ(payload.count(), 4u);
    EXPECT_EQ(payload["updateComponentHandle"].toUInt32(), 1u);
    EXPECT_EQ(payload["updateDeviceHandle"].toUInt32(), 9u);
    ZqVariant& before = payload["preUpdateComponents"];
    ZqVariant& after = payload["postUpdateComponents"];
    ASSERT_EQ(before.count(), 1u);
    ASSERT_EQ(after.count(), 1u);
    EXPECT_EQ(before[0u]["DeviceFirmwareVersion"].toUInt32(), 0x01300000u);
    // The order inside the two calls shows in this flag: it is set before the first array is
    // captured and cleared before the second, so the arrays read true and then false.
    EXPECT_EQ(before[0u]["UpdateInProgress"].toBool(), true);
    EXPECT_EQ(after[0u]["DeviceFirmwareVersion"].toUInt32(), 0x01310000u);
    EXPECT_EQ(after[0u]["UpdateInProgress"].toBool(), false);
}

// Each row sets both texts and calls one test through a member pointer. For the Ravolt family the
// name must contain "Ravolt" in that exact case, while the model is compared whole and without
// regard to case: "fx100" passes and "FX1000" does not. The Zud_HD2 rows also accept extra text
// before the model, as in "Pro Zud_HD2", and the lower-case name "t8n".
TEST_F(DeviceTest, familyTestsReadNameAndModel) {
    const struct {
        const char* name;
        const char* model;
        bool (ZqDevice::*test)() const;
        bool expected;
    } cases[] = {
        {"Ravolt 100", "fx100", &ZqDevice::IsRavoltFX100, true},  // case folding
        {"Ravolt 100", "RAVOLT_FX100", &ZqDevice::IsRavoltFX100, true},
        {"Vexil", "FX100", &ZqDevice::IsRavoltFX100, false},        // name lacks "Ravolt"
        {"ravolt 100", "FX100", &ZqDevice::IsRavoltFX100, false},   // find is case-sensitive
        {"Ravolt 100", "FX1000", &ZqDevice::IsRavoltFX100, false},  // whole text compared
        {"My Ravolt", "Ravolt_75", &ZqDevice::IsRavolt75, true},
        {"My Ravolt", "Ravolt_150", &ZqDevice::IsRavolt150, true},
        {"My Ravolt", "Ravolt_30", &ZqDevice::IsRavolt30, true},
        {"My Ravolt", "Ravolt_TT", &ZqDevice::IsRavoltTT, true},
        {"My Ravolt", "Ravolt_75", &ZqDevice::IsRavolt150, false},
        {"Galdrun", "galdrun_fx", &ZqDevice::IsGaldrunFX, true},
        {"Galdrun", "Galdrun_1500", &ZqDevice::IsGaldrun1500, true},
        {"T8M", "Pro Zud_HD2", &ZqDevice::IsT8M, true},
        {"t8n", "Zud_HD2", &ZqDevice::IsT8N, true},
        {"T7Q", "Zud_HD2", &ZqDevice::IsT7Q, true},
        {"R3J", "Zud_HD2", &ZqDevice::IsR3J, true},
        {"T8M", "Zud_HD", &ZqDevice::IsT8M, false},
        {"x", "the Marlok V 30", &ZqDevice::IsMarlokV, true},
        {"x", "Marlok", &ZqDevice::IsMarlokV, false},
        {"Unknown", "Unknown", &ZqDevice::IsRavolt, false},
    };
    for (const auto& c : cases) {
        device.setNames(c.name, c.model);
        EXPECT_EQ((device.*c.test)(), c.expected) << c.name << " / " << c.model;
    }
}

TEST_F(DeviceTest, identifyInitialisesLinkOnlyOnSuccess) {
    // The 1 is a marker: it survives the failed identification, which shows that the link was not
    // initialised, and becomes 256 after the successful one.
    device.setLinkParameter(0, 1);
    device.identifyResult = -9402;
    // The error of the identify step is handed back unchanged, so callers see its own code.
    EXPECT_EQ(device.IdentifyAndInitLink(), -9402);
    EXPECT_EQ(device.GetLinkParameters()[0], 1u);
    device.identifyResult = 0;
    EXPECT_EQ(device.IdentifyAndInitLink(), 0);
    EXPECT_EQ(device.GetLinkParameters()[0], 256u);
    EXPECT_EQ(device.GetLinkParameters()[1], 4000u);
    EXPECT_EQ(device.GetLinkParameters()[2], 1000u);
}

TEST_F(DeviceTest, newMidiDeviceHasEmptyPortNames) {
    // EXPECT_STREQ tells a null pointer from an empty text, so this also requires that text() is
    // not null for a new device.
    EXPECT_STREQ(device.GetInputPortName().text(), "");
    EXPECT_STREQ(device.GetOutputPortName().text(), "");
}

// Several threads change the state while another reads the information dictionary; readers
// never see a torn state and every post carries a state that was set.
TEST(DeviceConcurrencyTest, concurrentStateChangesAndReadsStayConsistent) {
    FakeDeviceOwner owner;
    TestDevice device(&owner);
    constexpr int kRounds = 200;
    std::thread writerA([&] {
        for (int i = 0; i < kRounds; ++i) {
            device.ChangeState(kDeviceStateConnected);
        }
    });
    std::thread writerB([&] {
        for (int i = 0; i < kRounds; ++i) {
            device.ChangeState(kDeviceStatePortsOpen);
            device.SetUpdateRequired();
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            ZqVariant info;
            device.GetDeviceInfo(info);
            const int32_t state = info["DeviceState"].toInt32();
            // 0 is allowed only here, because the reader may run before either writer has made its
            // first change. No writer sets 0, so the posts checked later cannot carry it.
            EXPECT_TRUE(state == 0 || state == 1 || state == 2 || state == 5) << state;
        }
    });
    // All threads are joined before the posts are examined and before the device and owner they
    // use go out of scope; destroying a std::thread that is still joinable would end the program.
    writerA.join();
    writerB.join();
    reader.join();

    // Every post is a state that some thread set, and the last state is the one held now.
    for (auto& p : owner.posted()) {
        const int32_t state = p.payload["DeviceState"].toInt32();
        EXPECT_TRUE(state == 1 || state == 2 || state == 5) << state;
    }
    // Two posts are certain in any interleaving. writerB first moves from 0 or 2 to 1, then from 1
    // or 2 to 5, and both are real changes since only writerB sets 1 or 5. How many more follow
    // depends on timing, so the check is a lower bound.
    EXPECT_GE(owner.count("DeviceState"), 2u);
}

}  // namespace
