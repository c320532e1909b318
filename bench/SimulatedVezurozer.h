#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "MidiPlatform.h"
#include "QorSimulator.h"
#include "VirtualMidiService.h"
#include "ZqArray.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqVariant.h"

// A simulated vezurozer plugged into the virtual MIDI system, found and opened by the device
// library, with a resource folder for the engine (the simulator's symbol table, the fixture
// models and default presets) in a temporary folder named after the tag. Whatever the benchmark
// builds on it must be gone before it is destroyed.
class SimulatedVezurozer {
public:
    explicit SimulatedVezurozer(const char* tag) {
        folder_ = std::filesystem::temp_directory_path() /
                  (std::string("zq-") + tag + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        service_ = VirtualMidiService::installNew();
        sim_ = QorSimulator::plugWithSlots(service_, QorSimulator::Model::Qor30ZrWireless, {});
        sim_->writeResourceFolder(folder_.string());
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&ZqQorDevice::Create);
        devices_ = std::make_unique<ZqMIDIDeviceCenter>();
        devices_->Initialize(nullptr, acceptAll, true);
        for (int i = 0; i < 500 && id_ == 0; ++i) {
            ZqArray<unsigned int> ids(8, 8);
            devices_->GetDeviceIDs(ids);
            if (ids.count() != 0 && devices_->GetDeviceState(ids[0]) != 0) {
                id_ = ids[0];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        opened_ = id_ != 0 && devices_->OpenDevice(id_) == 0;
    }
    ~SimulatedVezurozer() {
        devices_.reset();
        ZqMIDIDeviceCenter::SetQorDeviceFactory(nullptr);
        sim_.reset();
        MidiService::install(nullptr);
        service_.reset();
        std::filesystem::remove_all(folder_);
    }
    SimulatedVezurozer(const SimulatedVezurozer&) = delete;
    SimulatedVezurozer& operator=(const SimulatedVezurozer&) = delete;

    bool opened() const { return opened_; }
    const std::filesystem::path& folder() const { return folder_; }
    QorSimulator& sim() { return *sim_; }
    // Paces the device's link (both directions) from now on; the link's own time so far.
    void pace(const LinkPace& pace) { service_->setLinkPace(sim_->device(), pace); }
    std::chrono::nanoseconds linkBound() { return service_->linkBound(sim_->device()); }
    uint64_t linkBytes() { return service_->linkBytes(sim_->device()); }
    // The device's message port of a mode (kEditorMode, kLibrarianMode).
    IDevicePort* port(uint32_t mode) { return devices_->GetDeviceMsgPort(id_, mode); }

private:
    static bool acceptAll(ZqVariant*) { return true; }

    std::filesystem::path folder_;
    std::shared_ptr<VirtualMidiService> service_;
    std::unique_ptr<QorSimulator> sim_;
    std::unique_ptr<ZqMIDIDeviceCenter> devices_;
    uint32_t id_ = 0;
    bool opened_ = false;
};
