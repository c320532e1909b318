// midiprobe: what the MIDI system shows this program, its hotplug notices, and SysEx round trips
// between a destination and a source (a loopback cable or an echoing device).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiPlatform.h"
#include "MidiService.h"
#include "ZqMIDIEndpointDisplayName.h"

namespace {

// Returns the exit status so that main can print the help and leave in one statement. The value
// differs from the 0, 1 and 2 that the commands return.
int usage() {
    std::fprintf(stderr,
                 "usage: midiprobe list\n"
                 "       midiprobe watch [seconds]\n"
                 "       midiprobe roundtrip <destination index> <source index>\n");
    return 64;
}

// The status of the lookup is not examined; the string starts out empty, and callers print
// whatever it holds afterwards.
std::string nameOf(MIDIObjectRef object) {
    std::string name;
    MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name);
    return name;
}

// False (with the reason and the usual fix) when only the virtual system runs.
bool systemBackendRuns() {
    // Called for its effect alone, as the result is dropped; the backend status is read only after
    // it.
    MidiService::current();
    const MidiService::BackendStatus status = MidiService::backendStatus();
    std::printf("MIDI backend: %s\n", status.backend.c_str());
    if (status.backend == "virtual") {
        std::printf(
            "No MIDI system is reachable: %s\n"
            "Check that /dev/snd/seq exists (load the module: sudo modprobe snd-seq) and\n"
            "that you may open it (sudo usermod -aG audio $USER, then log in again).\n",
            status.reason.c_str());
        return false;
    }
    return true;
}

// Prints the setup twice: first as a tree of devices, entities and endpoints, then as two flat
// lists. The flat lists matter for roundtrip, which takes its two arguments from those indexes. An
// index is a position in the current setup, so list again after plugging or unplugging something.
int list() {
    if (!systemBackendRuns()) {
        return 2;
    }
    for (ItemCount d = 0; d < MIDIGetNumberOfDevices(); ++d) {
        MIDIDeviceRef device = MIDIGetDevice(d);
        // Stays 0 in the output if the device gives no unique ID.
        int32_t id = 0;
        MIDIObjectGetIntegerProperty(device, kMIDIPropertyUniqueID, &id);
        std::printf("device %zu: \"%s\" (unique ID %d)\n", d, nameOf(device).c_str(), id);
        for (ItemCount e = 0; e < MIDIDeviceGetNumberOfEntities(device); ++e) {
            MIDIEntityRef entity = MIDIDeviceGetEntity(device, e);
            for (ItemCount i = 0; i < MIDIEntityGetNumberOfSources(entity); ++i) {
                MIDIEndpointRef source = MIDIEntityGetSource(entity, i);
                // The display name is a temporary string; its text lives until the end of this
                // statement, long enough for printf but not for keeping the pointer.
                std::printf("  source \"%s\"\n", ZqMIDIEndpointDisplayName(source).text());
            }
            for (ItemCount i = 0; i < MIDIEntityGetNumberOfDestinations(entity); ++i) {
                MIDIEndpointRef destination = MIDIEntityGetDestination(entity, i);
                std::printf("  destination \"%s\"\n",
                            ZqMIDIEndpointDisplayName(destination).text());
            }
        }
    }
    std::printf("sources (index: display name):\n");
    for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) {
        std::printf("  %zu: %s\n", i, ZqMIDIEndpointDisplayName(MIDIGetSource(i)).text());
    }
    std::printf("destinations (index: display name):\n");
    for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i) {
        std::printf("  %zu: %s\n", i, ZqMIDIEndpointDisplayName(MIDIGetDestination(i)).text());
    }
    return 0;
}

// The client callback that watch registers. The message ID is read first because it tells which
// larger structure the notice really is; the casts below are valid only for the IDs tested beside
// them.
void printNotice(const MIDINotification* message, void*) {
    const char* what = "notice";
    switch (message->messageID) {
        case kMIDIMsgSetupChanged:
            what = "setup changed";
            break;
        case kMIDIMsgObjectAdded:
            what = "object added";
            break;
        case kMIDIMsgObjectRemoved:
            what = "object removed";
            break;
        case kMIDIMsgPropertyChanged:
            what = "property changed";
            break;
        case kMIDIMsgIOError:
            what = "input/output error";
            break;
        default:
            break;
    }
    if (message->messageID == kMIDIMsgObjectAdded || message->messageID == kMIDIMsgObjectRemoved) {
        const auto* change = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(message);
        std::printf("%s: object %u (type %d) \"%s\"\n", what, change->child,
                    static_cast<int>(change->childType), nameOf(change->child).c_str());
    } else if (message->messageID == kMIDIMsgPropertyChanged) {
        const auto* change = reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(message);
        std::printf("%s: object %u \"%s\" now \"%s\"\n", what, change->object, change->propertyName,
                    nameOf(change->object).c_str());
    } else {
        std::printf("%s\n", what);
    }
    // Output to a pipe or file is buffered in blocks; flushing shows each notice when it happens
    // instead of at the end.
    std::fflush(stdout);
}

// Returns 2 without a system backend, 1 if no client can be made, and 0 after the time is up,
// whether or not a notice came.
int watch(int seconds) {
    if (!systemBackendRuns()) {
        return 2;
    }
    MIDIClientRef client = 0;
    if (MIDIClientCreate("midiprobe", printNotice, nullptr, &client) != noErr) {
        std::printf("could not create a MIDI client\n");
        return 1;
    }
    std::printf("watching for %d s: plug and unplug devices now\n", seconds);
    // The steady clock keeps the duration right if the system time is changed meanwhile. With zero
    // or negative seconds the loop does not run at all.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // Turns the MIDI run loop by hand, as this program has no other loop to do it. With the 50
        // ms pause that is at most about 20 turns a second, and the watch may end slightly late.
        MIDIRunLoopRunOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    MIDIClientDispose(client);
    return 0;
}

// Shared by readBytes, which appends, and roundtrip, which clears, waits and compares. Hold the
// lock for each access to bytes; changed is notified after each packet list.
struct Received {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> bytes;
};

// The input port's read callback; refCon is the Received given when the port was created. Bytes
// are added to what is already there, because a long SysEx message may arrive in many packets and
// over many calls.
void readBytes(const MIDIPacketList* list, void* refCon, void*) {
    auto* received = static_cast<Received*>(refCon);
    std::lock_guard<std::mutex> guard(received->lock);
    const MIDIPacket* packet = &list->packet[0];
    for (uint32_t i = 0; i < list->numPackets; ++i) {
        const uint8_t* bytes = MIDIPacketBytes(packet);
        for (uint16_t b = 0; b < packet->length; ++b) {
            if (bytes[b] < 0xF8) {  // real-time bytes are not part of the message
                received->bytes.push_back(bytes[b]);
            }
        }
        // Packets vary in length, so the next one must be found through MIDIPacketNext and not by
        // indexing the array.
        packet = MIDIPacketNext(packet);
    }
    received->changed.notify_all();
}

// Sends SysEx messages of growing size and compares what comes back with what went out. The source
// is connected before the first send so that no early bytes are missed. A failed size is counted
// and the next one is still tried; the result is 0 only if all came back equal.
int roundtrip(ItemCount destinationIndex, ItemCount sourceIndex) {
    if (!systemBackendRuns()) {
        return 2;
    }
    MIDIEndpointRef destination = MIDIGetDestination(destinationIndex);
    MIDIEndpointRef source = MIDIGetSource(sourceIndex);
    // Zero is the null endpoint, which is how an index outside the list is recognised here.
    if (destination == 0 || source == 0) {
        std::printf("no such destination or source: run 'midiprobe list'\n");
        return 1;
    }
    std::printf("out: %s\nin:  %s\n", ZqMIDIEndpointDisplayName(destination).text(),
                ZqMIDIEndpointDisplayName(source).text());
    Received received;
    MIDIClientRef client = 0;
    MIDIPortRef input = 0;
    if (MIDIClientCreate("midiprobe", nullptr, nullptr, &client) != noErr ||
        MIDIInputPortCreate(client, "in", readBytes, &received, &input) != noErr ||
        MIDIPortConnectSource(input, source, nullptr) != noErr) {
        std::printf("could not connect to the source\n");
        return 1;
    }
    int failures = 0;
    for (std::size_t length :
         {std::size_t{16}, std::size_t{4096}, std::size_t{65536}, std::size_t{256 * 1024}}) {
        std::vector<uint8_t> message(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The mask keeps data bytes below 0x80, as SysEx requires. The values start 7, 38, 69,
            // 100, 3 and run through all 128 before repeating, so lost or shifted bytes show up in
            // the comparison.
            message[i] = static_cast<uint8_t>((i * 31 + 7) & 0x7F);
        }
        // The start and end bytes replace the first and last pattern bytes, so the length includes
        // them: the 16-byte message carries 14 data bytes.
        message.front() = 0xF0;
        message.back() = 0xF7;
        {
            // Drops what an earlier size left behind; the lock is needed because the port is
            // already connected and readBytes may run at this moment.
            std::lock_guard<std::mutex> guard(received.lock);
            received.bytes.clear();
        }
        // The request points into message and does not copy it here, so both must stay alive and
        // unchanged until complete turns true.
        MIDISysexSendRequest request;
        request.destination = destination;
        request.data = message.data();
        request.bytesToSend = static_cast<uint32_t>(length);
        request.complete = false;
        const auto start = std::chrono::steady_clock::now();
        if (MIDISendSysex(&request) != noErr) {
            std::printf("%zu bytes: the send was refused\n", length);
            ++failures;
            continue;
        }
        int32_t speed = kMIDIDefaultMaxSysExSpeed;
        MIDIObjectGetIntegerProperty(destination, kMIDIPropertyMaxSysExSpeed, &speed);
        // The wait grows with the size, taking the speed as bytes per second. At 3125, the 262144
        // bytes give 83 whole seconds, plus 5 makes 88. A speed of zero or less counts as 1, which
        // avoids dividing by zero.
        const auto patience =
            std::chrono::seconds(5) +
            std::chrono::seconds(length / static_cast<std::size_t>(speed > 0 ? speed : 1));
        std::unique_lock<std::mutex> lock(received.lock);
        // The lock is released while waiting so that readBytes can append. The condition is tested
        // before the first wait, so an answer that has already arrived is not missed; after a
        // timeout the comparison below reports what is lacking.
        received.changed.wait_for(lock, patience, [&] { return received.bytes.size() >= length; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The answer can be complete, or the wait over, while the send still uses request and
        // message, which end with this pass of the loop. The lock is let go during each sleep so
        // that readBytes is not held up.
        while (!request.complete.load()) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
        if (request.status.load() != noErr) {
            std::printf("%zu bytes: the send failed (status %d)\n", length, request.status.load());
            ++failures;
        } else if (received.bytes != message) {
            // Finds the length of the matching start. If 4000 correct bytes of 4096 came back, it
            // stops at 4000, the end of what was received; with surplus bytes after a correct
            // message it stops at length.
            std::size_t first = 0;
            while (first < received.bytes.size() && first < length &&
                   received.bytes[first] == message[first]) {
                ++first;
            }
            std::printf("%zu bytes: DIFFERENT, %zu bytes came back, first difference at byte %zu\n",
                        length, received.bytes.size(), first);
            ++failures;
        } else {
            std::printf("%zu bytes: equal, %.2f s\n", length, seconds);
        }
    }
    MIDIFlushOutput(destination);
    // The port goes before the client that owns it, and both before received, which the callback
    // writes to, leaves scope.
    MIDIPortDispose(input);
    MIDIClientDispose(client);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string command = argv[1];
    if (command == "list") {
        return list();
    }
    if (command == "watch") {
        // Without a number it watches for 30 seconds; text that atoi cannot read counts as 0,
        // which ends the watch at once.
        return watch(argc > 2 ? std::atoi(argv[2]) : 30);
    }
    // Needs exactly two indexes; with any other number of arguments control falls through to the
    // usage text.
    if (command == "roundtrip" && argc == 4) {
        return roundtrip(static_cast<ItemCount>(std::strtoul(argv[2], nullptr, 10)),
                         static_cast<ItemCount>(std::strtoul(argv[3], nullptr, 10)));
    }
    return usage();
}
