/*
 * Gives MIDI port tests a fixture that installs a new virtual MIDI service before each test and
 * removes it afterwards. A test sends through the client and reads back what reached an endpoint
 * as hex text, so a failed comparison prints readable bytes.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MidiPlatform.h"
#include "VirtualMidiService.h"
#include "ZqTime.h"

namespace zqtest {

inline std::string hexBytes(const uint8_t* bytes, std::size_t length) {
    std::string text;
    // Room for the longest piece: a space, two hex digits and the terminating zero.
    char digits[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// A fresh virtual MIDI system with one vezurozer-like device (one source and one destination
// named "Qor10Zr"), a client, and the system's fixed waits shrunk a hundredfold.
class MidiPortFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ZqSetTimeScale(0.01);
        service = VirtualMidiService::installNew();
        device =
            service->addDevice({"Qor10Zr", "Taloran", "Qor", {{"", {"Qor10Zr"}, {"Qor10Zr"}}}});
        ASSERT_EQ(MIDIClientCreate("tests", nullptr, nullptr, &client), noErr);
    }
    void TearDown() override {
        MidiService::install(nullptr);
        service.reset();
        // The scale outlives the fixture object, so it goes back to 1 here or later tests in the
        // process would run with shortened waits.
        ZqSetTimeScale(1.0);
    }
    std::vector<std::string> sentTo(MIDIEndpointRef destination) {
        std::vector<std::string> texts;
        for (const auto& message : service->sentTo(destination)) {
            texts.push_back(hexBytes(message.bytes.data(), message.bytes.size()));
        }
        return texts;
    }

    std::shared_ptr<VirtualMidiService> service;
    VirtualMidiService::DeviceRefs device;
    MIDIClientRef client = 0;
};

}  // namespace zqtest
