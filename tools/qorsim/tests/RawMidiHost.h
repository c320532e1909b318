#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "MidiPlatform.h"

// The host side of the simulator's tests, written straight on the MIDI platform functions so
// that nothing of the device library stands between the test and the bytes: one client (its
// notices are pumped on the thread that built the host), an input port that records every
// packet it receives and assembles the SysEx messages in them, and an output port.
class RawMidiHost {
public:
    using Bytes = std::vector<uint8_t>;

    RawMidiHost() {
        MIDIClientCreate("qorsim test host", &RawMidiHost::onNotice, this, &client_);
        MIDIInputPortCreate(client_, "in", &RawMidiHost::onPackets, this, &input_);
        MIDIOutputPortCreate(client_, "out", &output_);
    }
    ~RawMidiHost() {
        MIDIPortDispose(input_);
        MIDIPortDispose(output_);
        MIDIClientDispose(client_);
    }
    RawMidiHost(const RawMidiHost&) = delete;
    RawMidiHost& operator=(const RawMidiHost&) = delete;

    // Listens to one source only (a replugged device has a new one).
    void listenTo(MIDIEndpointRef source) {
        if (source_ != 0) {
            MIDIPortDisconnectSource(input_, source_);
        }
        source_ = source;
        MIDIPortConnectSource(input_, source, nullptr);
    }

    // Sends one SysEx request and waits until the service has handed it over.
    void sendSysex(MIDIEndpointRef destination, const Bytes& bytes) {
        struct Done {
            std::mutex lock;
            std::condition_variable signal;
            bool complete = false;
        } done;
        MIDISysexSendRequest request;
        request.destination = destination;
        request.data = bytes.data();
        request.bytesToSend = static_cast<uint32_t>(bytes.size());
        request.complete = false;
        request.completionRefCon = &done;
        request.completionProc = [](MIDISysexSendRequest* finished) {
            auto* d = static_cast<Done*>(finished->completionRefCon);
            std::lock_guard<std::mutex> guard(d->lock);
            d->complete = true;
            d->signal.notify_all();
        };
        if (MIDISendSysex(&request) != noErr) {
            return;
        }
        std::unique_lock<std::mutex> guard(done.lock);
        done.signal.wait_for(guard, std::chrono::seconds(5), [&] { return done.complete; });
    }

    // Sends bytes as packets of one packet list, cut as given.
    OSStatus sendPackets(MIDIEndpointRef destination, const std::vector<Bytes>& packets) {
        std::vector<uint32_t> storage(1024);
        auto* list = reinterpret_cast<MIDIPacketList*>(storage.data());
        MIDIPacket* packet = MIDIPacketListInit(list);
        for (const Bytes& bytes : packets) {
            packet =
                MIDIPacketListAdd(list, storage.size() * 4, packet, 0, bytes.size(), bytes.data());
        }
        return MIDISend(output_, destination, list);
    }

    std::vector<Bytes> packets() const {
        std::lock_guard<std::mutex> guard(lock_);
        return packets_;
    }
    // Whole SysEx messages, with real-time bytes left out.
    std::vector<Bytes> messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    bool waitForMessages(std::size_t count, uint32_t timeoutMs) const {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return messages_.size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        packets_.clear();
        messages_.clear();
    }

    // Pumps this thread's notices until the counts of device additions and removals reach the
    // given values; false after timeoutMs.
    bool waitForNotices(int added, int removed, uint32_t timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            MIDIRunLoopRunOnce();
            if (added_ >= added && removed_ >= removed) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int added() const { return added_; }
    int removed() const { return removed_; }

private:
    static void onNotice(const MIDINotification* notice, void* refCon) {
        auto* self = static_cast<RawMidiHost*>(refCon);
        if (notice->messageID == kMIDIMsgObjectAdded) {
            ++self->added_;
        } else if (notice->messageID == kMIDIMsgObjectRemoved) {
            ++self->removed_;
        }
    }

    static void onPackets(const MIDIPacketList* list, void* refCon, void*) {
        auto* self = static_cast<RawMidiHost*>(refCon);
        std::lock_guard<std::mutex> guard(self->lock_);
        const MIDIPacket* packet = &list->packet[0];
        for (uint32_t i = 0; i < list->numPackets; ++i) {
            const uint8_t* data = MIDIPacketBytes(packet);
            Bytes bytes(data, data + packet->length);
            self->packets_.push_back(bytes);
            for (uint8_t byte : bytes) {
                if (byte >= 0xF8) {
                    continue;
                }
                if (byte == 0xF0) {
                    self->partial_.assign(1, byte);
                } else if (!self->partial_.empty()) {
                    self->partial_.push_back(byte);
                    if (byte == 0xF7) {
                        self->messages_.push_back(std::move(self->partial_));
                        self->partial_.clear();
                    }
                }
            }
            packet = MIDIPacketNext(packet);
        }
        self->changed_.notify_all();
    }

    MIDIClientRef client_ = 0;
    MIDIPortRef input_ = 0;
    MIDIPortRef output_ = 0;
    MIDIEndpointRef source_ = 0;
    int added_ = 0;
    int removed_ = 0;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<Bytes> packets_;
    std::vector<Bytes> messages_;
    Bytes partial_;
};
