/*
 * Tests the dictionaries and arrays in which a device describes itself. GetDeviceInfo fills one
 * dictionary, while GetComponentInfo and GetDriverInfo fill an array of them. Each test starts
 * with a fresh device, gives it the names, handle or transport it needs, and reads the entries
 * back by key. Driver entries depend on the transport, so SetTransport or ReplaceTransport has to
 * come before GetDriverInfo; with a MIDI transport or none, the array stays empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FakeDeviceOwner.h"
#include "TestDevice.h"

namespace {

// Returns a std::string rather than the text pointer, because the ZqString is a temporary that is
// gone once the function returns.
std::string textOf(ZqVariant& dictionary, const char* key) {
    return ZqString(dictionary[key], false).text();
}

struct DeviceInfoTest : ::testing::Test {
    FakeDeviceOwner owner;
    // The device gets a pointer to owner, so owner must stay declared above it: members are built
    // in order and destroyed in reverse, which keeps the owner alive for the device's whole life.
    TestDevice device{&owner};
};

TEST_F(DeviceInfoTest, unidentifiedDeviceDescribesItselfAsUnknown) {
    ZqVariant info;
    device.GetDeviceInfo(info);
    EXPECT_EQ(info.count(), 15u);
    EXPECT_EQ(info["ComponentHandle"].toInt32(), 0);
    EXPECT_EQ(info["DeviceHandle"].toUInt32(), 0u);
    // Handle 0 is still printed, as the two digits "00", so the suffix is present even before
    // SetDeviceID.
    EXPECT_EQ(textOf(info, "DeviceName"), "Unknown_00");
    EXPECT_EQ(textOf(info, "DeviceOfficialName"), "Unknown");
    EXPECT_EQ(textOf(info, "DeviceModel"), "Unknown");
    EXPECT_EQ(textOf(info, "DeviceSerialNo"), "Unknown");
    // The unset MIDI ID is all ones, unlike the device handle, whose unset value is 0.
    EXPECT_EQ(info["DeviceMidiId"].toUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(info["DeviceFirmwareVersion"].toUInt32(), 0u);
    EXPECT_EQ(info["DeviceFirmwareBuild"].toUInt32(), 0u);
    EXPECT_EQ(textOf(info, "DeviceFirmwareVersionString"), "Unknown");
    EXPECT_EQ(info["DeviceState"].toInt32(), 0);
    EXPECT_FALSE(info["DeviceSupportsComponentUpdates"].toBool());
    EXPECT_EQ(info["TransportType"].toUInt32(), 0u);
    EXPECT_EQ(textOf(info, "Provider"), "Unknown");
    EXPECT_FALSE(info["UpdateInProgress"].toBool());

    // Types as the readers expect them.
    EXPECT_EQ(info["ComponentHandle"].type(), kVarInt32);
    EXPECT_EQ(info["DeviceHandle"].type(), kVarUInt32);
    EXPECT_EQ(info["DeviceMidiId"].type(), kVarUInt32);
    EXPECT_EQ(info["DeviceState"].type(), kVarInt32);
    EXPECT_EQ(info["UpdateInProgress"].type(), kVarBool);
    EXPECT_EQ(info["Provider"].type(), kVarString);
}

TEST_F(DeviceInfoTest, deviceNameJoinsOfficialNameAndHandle) {
    device.setOfficialName("Qor 30Zr Wireless");
    device.setNames("Qor30Zr", "Qor");
    device.setMidiDeviceId(0x240001);
    const struct {
        // The handle is padded to at least two digits but not cut: 1 gives "_01" and 123 gives
        // "_123".
        uint32_t handle;
        const char* name;
    } cases[] = {{1, "Qor 30Zr Wireless_01"}, {123, "Qor 30Zr Wireless_123"}};
    for (const auto& c : cases) {
        device.SetDeviceID(c.handle);
        ZqVariant info;
        device.GetDeviceInfo(info);
        EXPECT_EQ(textOf(info, "DeviceName"), c.name);
        EXPECT_EQ(info["DeviceHandle"].toUInt32(), c.handle);
        EXPECT_EQ(info["DeviceMidiId"].toUInt32(), 0x240001u);
    }

    // The component dictionary names the short model name and carries no handle.
    ZqVariant components;
    device.GetComponentInfo(components);
    ASSERT_EQ(components.count(), 1u);
    // The index is written 0u because operator[] also takes text keys, and a plain 0 could convert
    // to a null key pointer as well.
    ZqVariant& component = components[0u];
    EXPECT_EQ(component.count(), 14u);
    EXPECT_EQ(textOf(component, "DeviceName"), "Qor30Zr");
    EXPECT_EQ(textOf(component, "DeviceOfficialName"), "Qor 30Zr Wireless");
    EXPECT_EQ(component["ComponentHandle"].toInt32(), 0);
}

TEST_F(DeviceInfoTest, informationReplacesWhatTheVariantHeld) {
    ZqVariant out;
    device.GetComponentInfo(out);  // an array
    device.GetDeviceInfo(out);
    EXPECT_EQ(out.type(), kVarDictionary);
    // A count of exactly 15 shows that the earlier array left nothing behind in the reused
    // variant.
    EXPECT_EQ(out.count(), 15u);

    ZqVariant list;
    device.GetDeviceInfo(list);  // a dictionary
    device.GetDriverInfo(list);
    EXPECT_EQ(list.type(), kVarArray);
    // No transport was set here, so the result is an empty array; the type check shows that the
    // old dictionary was replaced even with nothing to list.
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(DeviceInfoTest, midiDeviceHasNoDriver) {
    ZqMidiTransport midi;
    std::strcpy(midi.name, "Qor10Zr");
    DeviceTransportDescriptor record{kZqTransportMidi, &midi};
    ASSERT_EQ(device.SetTransport(&record, nullptr), 0);
    ZqVariant drivers;
    device.GetDriverInfo(drivers);
    EXPECT_EQ(drivers.type(), kVarArray);
    EXPECT_EQ(drivers.count(), 0u);
}

TEST_F(DeviceInfoTest, usbDeviceDescribesItsDriver) {
    device.setOfficialName("Qor 10Zr");
    device.setProvider("Corvalt Inc.");
    const struct {
        const char* driverProvider;
        const char* reported;
    } cases[] = {
        {"corvalt", "Corvalt Inc."},  // the maker itself: the device's provider text
        {"Corvalt", "Corvalt"},       // differs in case only: its own text
        {"corvalt2", "corvalt2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ZqUsbTransport usb;
        usb.driverVersion[0] = 1;
        usb.driverVersion[1] = 2;
        usb.driverVersion[2] = 3;
        usb.driverVersion[3] = 4;
        usb.driverProvider.assign(c.driverProvider);
        DeviceTransportDescriptor record{kZqTransportUsb, &usb};
        // On the first pass the device keeps no transport yet, so this also checks that
        // ReplaceTransport works without an old copy to release.
        ASSERT_EQ(device.ReplaceTransport(&record), 0);

        ZqVariant drivers;
        device.GetDriverInfo(drivers);
        ASSERT_EQ(drivers.count(), 1u);
        ZqVariant& driver = drivers[0u];
        EXPECT_EQ(driver.count(), 4u);
        EXPECT_EQ(driver["DeviceDriverVersion"].toUInt32(), 0x01020403u);
        EXPECT_EQ(textOf(driver, "DeviceDriverVersionString"), "1.2.3.4");
        EXPECT_EQ(textOf(driver, "DeviceDriverProviderString"), c.reported) << c.driverProvider;
        // The driver's name is the device's official name set before the loop; the USB record
        // filled here supplies only the version and the provider.
        EXPECT_EQ(textOf(driver, "DeviceDriverName"), "Qor 10Zr");
    }
}

}  // namespace
