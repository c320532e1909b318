#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTestSupport.h"
#include "FakeDeviceOwner.h"
#include "FirmwareImageBuilder.h"
#include "IDevicePortObserver.h"
#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "ScopedTimeScale.h"
#include "UpdateEngineListener.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqDeviceLibMode.h"
#include "ZqDeviceLibResult.h"
#include "ZqDunmereDevice.h"
#include "ZqKolvyMkIIIDevice.h"
#include "ZqQorDevice.h"
#include "ZqZorbelDevice.h"

// What every device class of the device library shares, run over each class: one row per class
// with its simulated device, its transport record, its texts, and the image name, target mask
// and packet size of its update engine.

namespace {

using zqtest::eventually;
using zqtest::acceptAll;
using zqtest::refuseAll;

using Bytes = std::vector<uint8_t>;
using Firmware = QorSimulator::Firmware;

struct ClassRow {
    const char* name;
    std::function<ZqMidiDevice*(IZqDeviceOwner*)> create;
    std::function<std::unique_ptr<QorSimulator>(std::shared_ptr<VirtualMidiService>)> simulate;
    // The transport record a center gives it: a MIDI record with this ID, or a USB record with
    // this product.
    uint32_t kind;
    uint32_t midiDeviceId;
    uint16_t usbProductId;
    // Whether it updates from its main firmware (else the simulator starts in the updater so
    // that no restart is needed), and whether it runs its update on a thread of its own.
    bool updatesInMainFirmware;
    bool hasUpdateThread;
    // The handshake names of the engine become states.
    bool handshakeStates;
    // The firmware version text after a completed update; null when the class asks again.
    const char* waitingText;
    const char* imageName;
    uint32_t imageTarget;  // the device ID under the engine's mask
    uint32_t packetSize;
};

std::vector<ClassRow> classRows() {
    return {
        {"vezurozer",
         [](IZqDeviceOwner* owner) -> ZqMidiDevice* { return new ZqQorDevice(owner); },
         [](std::shared_ptr<VirtualMidiService> service) {
             auto sim = std::make_unique<QorSimulator>(service, QorSimulator::Model::Qor30ZrWireless);
             sim->setFirmwareVersionText("1.3.1.0.j");
             return sim;
         },
         kZqTransportMidi, 0x240002, 0, false, true, true, "Waiting for Qor to reset...",
         "Marlok V.bin", 0x240000, 32},
        {"Zorbel vezurozer",
         [](IZqDeviceOwner* owner) -> ZqMidiDevice* { return new ZqZorbelDevice(owner); },
         [](std::shared_ptr<VirtualMidiService> service) {
             auto sim = std::make_unique<QorSimulator>(service, QorSimulator::ZorbelProfile(), 1);
             sim->setFirmwareVersionText("2.1.0.0.a");
             return sim;
         },
         kZqTransportMidi, 0x220000, 0, false, true, true, "Waiting for Marlok V to reset...",
         "Marlok V.bin", 0x220000, 32},
        {"powered cabinet",
         [](IZqDeviceOwner* owner) -> ZqMidiDevice* { return new ZqDunmereDevice(owner); },
         [](std::shared_ptr<VirtualMidiService> service) {
             return std::make_unique<QorSimulator>(service, QorSimulator::CabinetProfile(), 0);
         },
         kZqTransportUsb, 0, 0x506D, false, true, true, "Waiting for Holbrek 112 to reset...",
         "Marlok V.bin", 0x230000, 32},
        {"foot controller",
         [](IZqDeviceOwner* owner) -> ZqMidiDevice* { return new ZqKolvyMkIIIDevice(owner); },
         [](std::shared_ptr<VirtualMidiService> service) {
             return std::make_unique<QorSimulator>(service, QorSimulator::FootControllerProfile(),
                                                   3);
         },
         kZqTransportUsb, 0, 0x5067, true, false, false, nullptr, "Kolvy3.bin", 0x110003, 32},
        {"foot-controller accessory",
         [](IZqDeviceOwner* owner) -> ZqMidiDevice* { return new ZqVexilControlDevice(owner); },
         [](std::shared_ptr<VirtualMidiService> service) {
             return std::make_unique<QorSimulator>(
                 service, QorSimulator::FootControllerAccessoryProfile(), 3);
         },
         kZqTransportUsb, 0, 0x4243, true, false, false, nullptr, "VexilControl.bin", 0x210003,
         128},
    };
}

class DeviceClassConformanceTest : public ::testing::Test {
protected:
    void TearDown() override {
        device.reset();
        sim.reset();
        MidiService::install(nullptr);
        service.reset();
    }

    int32_t initialize(const ClassRow& row, ZqDeviceFilter filter) {
        ZqMidiTransport midi;
        const std::string name = sim->endpointName();
        std::strncpy(midi.name, name.c_str(), sizeof midi.name - 1);
        midi.midiDeviceId = row.midiDeviceId;
        ZqUsbTransport usb;
        usb.productId = row.usbProductId;
        DeviceTransportDescriptor record{row.kind, row.kind == kZqTransportUsb
                                                       ? static_cast<void*>(&usb)
                                                       : static_cast<void*>(&midi)};
        return device->Initialize(&record, filter);
    }

    // The fixed waits are short; the simulated device's answers are given their whole time, as a
    // loaded machine's late answer would otherwise fail an identification or an update (a packet
    // sent again waits 5 ms at a tenth).
    zqtest::ScopedTimeScale scale{0.1, 1.0};
    std::shared_ptr<VirtualMidiService> service = VirtualMidiService::installNew();
    std::unique_ptr<QorSimulator> sim;
    FakeDeviceOwner owner;
    std::unique_ptr<ZqMidiDevice> device;
};

// A state is posted once, with its value; the engine's handshake names become states where the
// class follows them, and "HandshakeSucceeded" from a port other than the librarian's is
// ignored.
TEST_F(DeviceClassConformanceTest, StatePostedOnceAndHandshakeNames) {
    for (const ClassRow& row : classRows()) {
        SCOPED_TRACE(row.name);
        FakeDeviceOwner own;
        device.reset(row.create(&own));
        device->SetDeviceState(kDeviceStateUpdateReady, 0);
        device->SetDeviceState(kDeviceStateUpdateReady, 0);
        ASSERT_EQ(own.count("DeviceState"), 1u);
        EXPECT_EQ(own.posted().back().payload.get("DeviceState").toInt32(),
                  static_cast<int32_t>(kDeviceStateUpdateReady));

        auto* observer = dynamic_cast<IDevicePortObserver*>(device.get());
        ASSERT_NE(observer, nullptr);
        observer->OnPortNotification(nullptr, ZqString("HandshakeSucceeded"), ZqVariant());
        EXPECT_EQ(device->GetState(), kDeviceStateUpdateReady);
        observer->OnPortNotification(nullptr, ZqString("HandshakeFailed"), ZqVariant());
        EXPECT_EQ(device->GetState(), row.handshakeStates ? kDeviceStateConnectionFailed
                                                          : kDeviceStateUpdateReady);
        device->SetDeviceState(kDeviceStateUpdateReady, 0);
        observer->OnPortNotification(nullptr, ZqString("ConnectionFailed"), ZqVariant());
        EXPECT_EQ(device->GetState(), row.handshakeStates ? kDeviceStateConnectionFailed
                                                          : kDeviceStateUpdateReady);
        device.reset();
    }
}

// The engine's statuses become the update notifications: 2 and values outside 1 to 6 post
// nothing, and completion leaves the class's text until the device is identified again.
TEST_F(DeviceClassConformanceTest, EngineStatusTable) {
    zqtest::ScopedTimeScale shorter(0.01);
    for (const ClassRow& row : classRows()) {
        SCOPED_TRACE(row.name);
        FakeDeviceOwner own;
        device.reset(row.create(&own));
        auto* listener = dynamic_cast<UpdateEngineListener*>(device.get());
        ASSERT_NE(listener, nullptr);
        std::vector<std::string> posted;
        for (uint32_t status = 0; status <= 7; ++status) {
            const size_t before = own.posted().size();
            listener->OnUpdateStatus(status, 0);
            for (size_t i = before; i < own.posted().size(); ++i) {
                const std::string name = own.posted()[i].name;
                if (name.rfind("DeviceUpdate", 0) == 0) {
                    posted.push_back(std::to_string(status) + " " + name);
                }
            }
            if (status == 6 && row.waitingText != nullptr) {
                ZqVariant info;
                device->GetDeviceInfo(info);
                EXPECT_STREQ(info.get("DeviceFirmwareVersionString").string()->text(),
                             row.waitingText);
            }
        }
        EXPECT_EQ(posted, (std::vector<std::string>{
                              "1 DeviceUpdateStarting", "3 DeviceUpdateCancelled",
                              "4 DeviceUpdateSuspended", "5 DeviceUpdateFailed",
                              "6 DeviceUpdateFinished"}));
        listener->OnUpdateProgress(0.5f);
        ASSERT_EQ(own.posted().back().name, "DeviceUpdateStatus");
        EXPECT_EQ(own.posted().back().payload.floatValue(), 0.5f);
        device.reset();
    }
}

// An update without an image fails at once with "DeviceUpdateFailed".
TEST_F(DeviceClassConformanceTest, UpdateWithoutImageFails) {
    for (const ClassRow& row : classRows()) {
        if (!row.hasUpdateThread) {
            continue;
        }
        SCOPED_TRACE(row.name);
        FakeDeviceOwner own;
        device.reset(row.create(&own));
        EXPECT_EQ(device->RunUpdate(), -2);
        EXPECT_EQ(own.count("DeviceUpdateFailed"), 1u);
        device.reset();
    }
}

// A device that the filter refuses answers -9102 and holds no port.
TEST_F(DeviceClassConformanceTest, FilterRefusalLeavesTheDeviceUnconnected) {
    for (const ClassRow& row : classRows()) {
        SCOPED_TRACE(row.name);
        sim = row.simulate(service);
        sim->plug();
        device.reset(row.create(&owner));
        EXPECT_EQ(initialize(row, refuseAll), kZqDeviceNoModel);
        for (uint32_t mode : {kUpdateMode, kEditorMode, kLibrarianMode, kDeviceInfoMode}) {
            EXPECT_EQ(device->GetMsgPort(mode), nullptr);
        }
        device.reset();
        sim.reset();
    }
}

// The update engine of each class: the image goes out whole under the class's image name, in
// data packets of at most the class's size, for an image made for its target under the mask.
TEST_F(DeviceClassConformanceTest, UpdateEngineNameMaskAndPacketSize) {
    for (const ClassRow& row : classRows()) {
        SCOPED_TRACE(row.name);
        sim = row.simulate(service);
        if (row.updatesInMainFirmware) {
            sim->plug();
        } else {
            sim->reboot(Firmware::Updater);
        }
        FakeDeviceOwner own;
        device.reset(row.create(&own));
        ASSERT_EQ(initialize(row, acceptAll), 0);
        const Bytes data = zqtest::patternBytes(2000, 3);
        const Bytes image = zqtest::validImage(data, row.imageTarget);
        ZqBuffer buffer;
        buffer.append(image.data(), image.size());
        ASSERT_EQ(device->BeginUpdate(buffer, 0), 1);
        // The update ends either way; what was posted says where a failed one stopped.
        ASSERT_TRUE(eventually([&] {
            return own.count("DeviceUpdateFinished") + own.count("DeviceUpdateFailed") > 0;
        }));
        std::string posted;
        for (const auto& p : own.posted()) {
            posted += " " + p.name;
            if (const ZqString* text = p.payload.string()) {
                posted += std::string("(") + text->text() + ")";
            }
        }
        ASSERT_EQ(own.count("DeviceUpdateFinished"), 1u) << "posted:" << posted;
        ASSERT_TRUE(sim->waitForDumps(1, 10000));
        EXPECT_EQ(sim->dumpedImage(), data);
        EXPECT_EQ(sim->dumpedImageName(), row.imageName);
        uint32_t largest = 0;
        for (const Bytes& m : sim->received()) {
            if (m.size() >= 11 && m[1] == 0x00 && m[2] == 0x01 && m[3] == 0x0C && m[6] == 0x02) {
                largest = std::max<uint32_t>(largest, m[8] + 1u);
            }
        }
        EXPECT_EQ(largest, row.packetSize);
        EXPECT_EQ(own.count("DeviceUpdateFailed"), 0u);
        device.reset();
        sim.reset();
    }
}

}  // namespace
