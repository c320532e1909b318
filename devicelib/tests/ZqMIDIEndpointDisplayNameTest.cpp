/*
 * Checks how a device name and an endpoint name become one display name, and that an endpoint
 * reference naming nothing gives an empty text.
 */
#include <gtest/gtest.h>

#include "MidiPortTestSupport.h"
#include "ZqMIDIEndpointDisplayName.h"

namespace {

using DisplayNameTest = zqtest::MidiPortFixture;

TEST_F(DisplayNameTest, composesDeviceAndEndpointNames) {
    // The 125 letters and the two-byte accent make 127 bytes, so a cut at 126 would split the
    // character; it is left out whole, leaving 125 letters before ":x".
    const std::string longName = std::string(125, 'a') + "\xC3\xA9" + "tail";  // é straddles 126
    struct Case {
        std::string device;
        std::string endpoint;
        std::string expected;
    };
    const Case cases[] = {
        {"Qor10Zr", "Qor10Zr", "Qor10Zr"},
        {"Qor10Zr", "Port 2", "Qor10Zr:Port 2"},
        {"Qor10Zr", "", "Qor10Zr"},
        {"", "LE_QorZr", "LE_QorZr"},
        {"", "", ""},
        {longName, "x", std::string(125, 'a') + ":x"},
    };
    for (const Case& c : cases) {
        auto refs = service->addDevice({c.device, "", "", {{"", {c.endpoint}, {}}}});
        EXPECT_EQ(std::string(ZqMIDIEndpointDisplayName(refs.sources[0]).text()), c.expected)
            << c.device << " / " << c.endpoint;
    }
    EXPECT_EQ(std::string(ZqMIDIEndpointDisplayName(0).text()), "");
    ASSERT_EQ(service->removeDevice(device.device), noErr);
    EXPECT_EQ(std::string(ZqMIDIEndpointDisplayName(device.sources[0]).text()), "");
}

}  // namespace
