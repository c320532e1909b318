#pragma once

// The ALSA targets' world: the program's sequencer backend (AlsaSeqMidiService) opened on the
// sequencer stand-in, made once per process and never destroyed (its receive thread runs until
// the process ends), with a client and input port of the object model that records what reaches
// it from each connected source.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AlsaSeqMidiService.h"
#include "AlsaSequencerStandIn.h"
#include "MidiPlatform.h"

namespace zqfuzz {

class AlsaWorld {
public:
    static AlsaWorld& get() {
        static auto* world = new AlsaWorld();
        return *world;
    }

    AlsaSequencerStandIn& sequencer() { return *sequencer_; }
    // The object model's output port, for what the program sends to a device.
    MIDIPortRef outputPort() const { return output_; }
    const std::shared_ptr<AlsaSeqMidiService>& service() { return service_; }

    // Waits (bounded) until the condition holds; aborts when it never does.
    template <typename Condition>
    static void waitFor(Condition condition, const char* what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "zqfuzz: the sequencer backend never %s\n", what);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // The device listed for a client of this name with these numbers of sources and
    // destinations; 0 while there is none.
    MIDIDeviceRef findDevice(const std::string& name, size_t sources, size_t destinations) {
        for (ItemCount i = 0; i < service_->numberOfDevices(); ++i) {
            const MIDIDeviceRef device = service_->device(i);
            std::string found;
            if (service_->getStringProperty(device, kMIDIPropertyName, &found) != noErr ||
                found != name || service_->deviceNumberOfEntities(device) != 1) {
                continue;
            }
            const MIDIEntityRef entity = service_->deviceEntity(device, 0);
            if (service_->entityNumberOfSources(entity) == sources &&
                service_->entityNumberOfDestinations(entity) == destinations) {
                return device;
            }
        }
        return 0;
    }

    // What reached the input port: (source index, packet bytes), in order.
    struct Arrival {
        uintptr_t source;
        std::vector<uint8_t> bytes;
    };
    void connect(MIDIEndpointRef source, uintptr_t index) {
        service_->portConnectSource(port_, source, reinterpret_cast<void*>(index));
    }
    void disconnect(MIDIEndpointRef source) { service_->portDisconnectSource(port_, source); }
    std::vector<Arrival> take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(arrivals_, {});
    }
    // Waits until `count` packets equal to `bytes` arrived.
    void waitForPacket(const std::vector<uint8_t>& bytes, size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        const bool came = arrived_.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t seen = 0;
            for (const Arrival& arrival : arrivals_) {
                seen += arrival.bytes == bytes ? 1 : 0;
            }
            return seen >= count;
        });
        if (!came) {
            std::fprintf(stderr, "zqfuzz: the sequencer backend never delivered the marker\n");
            std::abort();
        }
    }

private:
    AlsaWorld() : sequencer_(AlsaSequencerStandIn::create()) {
        std::string error;
        service_ = AlsaSeqMidiService::openOn(sequencer_->open(), &error);
        if (!service_ ||
            service_->clientCreate("fuzz", nullptr, nullptr, &client_) != noErr ||
            service_->inputPortCreate(client_, "fuzz in", &AlsaWorld::read, this, &port_) !=
                noErr ||
            service_->outputPortCreate(client_, "fuzz out", &output_) != noErr) {
            std::fprintf(stderr, "zqfuzz: the sequencer backend does not open: %s\n",
                         error.c_str());
            std::abort();
        }
    }

    static void read(const MIDIPacketList* list, void* refCon, void* connection) {
        auto* self = static_cast<AlsaWorld*>(refCon);
        std::lock_guard<std::mutex> guard(self->lock_);
        const MIDIPacket* packet = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            // A packet may be longer than its record's 256 bytes of `data`.
            const uint8_t* bytes = MIDIPacketBytes(packet);
            self->arrivals_.push_back({reinterpret_cast<uintptr_t>(connection),
                                       std::vector<uint8_t>(bytes, bytes + packet->length)});
            packet = MIDIPacketNext(packet);
        }
        self->arrived_.notify_all();
    }

    std::shared_ptr<AlsaSequencerStandIn> sequencer_;
    std::shared_ptr<AlsaSeqMidiService> service_;
    MIDIClientRef client_ = 0;
    MIDIPortRef port_ = 0;
    MIDIPortRef output_ = 0;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Arrival> arrivals_;
};

}  // namespace zqfuzz
