// The names by which the device library recognises MIDI ports (devicelib/
// ZqMIDIEndpointDisplayName.h), over the ALSA sequencer backend on the sequencer stand-in, the
// way a device's client and port names reach it on Linux: a device client with the fuzzer's name
// and one to three ports (source, destination or both) with the fuzzer's names, listed by the
// backend, then, when the input asks, renamed (a client change the backend's receive loop takes
// as a rename of the device and its entity). Names are any bytes but 0 (the system's names are C
// texts; the kernel keeps 63 bytes, the reader's own limit is 126).
//
// Property, against a model of the composition: each source's and destination's display name is
// the device's name, then ":" and the port's own name when that is not empty and differs from
// the device's (no ":" for a device without a name), each name cut to 126 bytes without
// splitting a UTF-8 sequence (a cut at a continuation byte moves back to the byte that is none);
// the same after the rename, with the new name; a null endpoint's name is empty.

#include <cstddef>
#include <cstdint>

#if ZQ_HAVE_ALSA

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzAlsa.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "MidiService.h"
#include "ZqMIDIEndpointDisplayName.h"

namespace {

std::string nameFrom(zqfuzz::ByteReader& input) {
    std::string name;
    for (uint8_t b : input.bytes(input.byte())) {
        if (b != 0) {
            name.push_back(static_cast<char>(b));
        }
    }
    return name;
}

std::string cutName(std::string name) {
    if (name.size() > 126) {
        size_t cut = 126;
        while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return name;
}

std::string displayModel(const std::string& device, const std::string& port) {
    std::string result = cutName(device);
    const std::string own = cutName(port);
    if (!own.empty() && own != result) {
        if (!result.empty()) {
            result += ":";
        }
        result += own;
    }
    return result;
}

// The display names of the device's endpoints, with the backend installed as the process's MIDI
// service while they are read.
std::vector<std::string> displayNames(const std::shared_ptr<AlsaSeqMidiService>& service,
                                      const std::vector<MIDIEndpointRef>& endpoints) {
    const std::shared_ptr<MidiService> previous = MidiService::current();
    MidiService::install(service);
    std::vector<std::string> names;
    for (MIDIEndpointRef endpoint : endpoints) {
        names.emplace_back(ZqMIDIEndpointDisplayName(endpoint).text());
    }
    names.emplace_back(ZqMIDIEndpointDisplayName(0).text());
    MidiService::install(previous);
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    // The virtual MIDI system stays the process's service between inputs (the corpus replay's
    // other targets use it); none is opened from the system.
    zqfuzz::virtualMidi();
    zqfuzz::AlsaWorld& world = zqfuzz::AlsaWorld::get();
    zqfuzz::ByteReader input(data, size);

    const uint8_t layout = input.byte();
    const size_t portCount = 1 + layout % 3;
    const bool rename = (layout & 0x80) != 0;
    const std::string name = nameFrom(input);
    struct PortPlan {
        std::string name;
        bool source;
        bool destination;
    };
    std::vector<PortPlan> plan;
    size_t sources = 0;
    size_t destinations = 0;
    for (size_t i = 0; i < portCount; ++i) {
        const unsigned kind = (layout >> (2 + 2 * i)) % 3;
        plan.push_back({nameFrom(input), kind != 1, kind != 0});
        sources += plan.back().source ? 1 : 0;
        destinations += plan.back().destination ? 1 : 0;
    }
    const std::string renamed = nameFrom(input);

    auto peer = world.sequencer().addPeer(name);
    for (const PortPlan& p : plan) {
        peer->addPort(p.name, p.source, p.destination);
    }
    const std::shared_ptr<AlsaSeqMidiService>& service = world.service();
    MIDIDeviceRef device = 0;
    zqfuzz::AlsaWorld::waitFor(
        [&] { return (device = world.findDevice(name, sources, destinations)) != 0; },
        "listed the device");
    const MIDIEntityRef entity = service->deviceEntity(device, 0);
    // Sources, then destinations, each in port order.
    std::vector<MIDIEndpointRef> endpoints;
    std::vector<std::string> portNames;
    for (size_t i = 0, s = 0; i < plan.size(); ++i) {
        if (plan[i].source) {
            endpoints.push_back(service->entitySource(entity, s++));
            portNames.push_back(plan[i].name);
        }
    }
    for (size_t i = 0, d = 0; i < plan.size(); ++i) {
        if (plan[i].destination) {
            endpoints.push_back(service->entityDestination(entity, d++));
            portNames.push_back(plan[i].name);
        }
    }

    auto check = [&](const std::string& deviceName, const char* when) {
        const std::vector<std::string> names = displayNames(service, endpoints);
        for (size_t i = 0; i < endpoints.size(); ++i) {
            const std::string model = displayModel(deviceName, portNames[i]);
            ZQ_FUZZ_CHECK(names[i] == model,
                          std::string(when) + ": endpoint " + std::to_string(i) + " is named " +
                              zqfuzz::hexPrefix(reinterpret_cast<const uint8_t*>(names[i].data()), names[i].size(), 140) +
                              ", the model " +
                              zqfuzz::hexPrefix(reinterpret_cast<const uint8_t*>(model.data()), model.size(), 140));
        }
        ZQ_FUZZ_CHECK(names.back().empty(), "a null endpoint has a name");
    };
    check(name, "listed");
    if (rename) {
        peer->rename(renamed);
        zqfuzz::AlsaWorld::waitFor(
            [&] { return world.findDevice(renamed, sources, destinations) == device; },
            "renamed the device");
        check(renamed, "renamed");
    }
    peer->unplug();
    zqfuzz::AlsaWorld::waitFor([&] { return service->numberOfDevices() == 0; }, "removed the device");
    // The next input's device may take this one's client number: the backend reads every
    // announcement of this one's leaving first.
    zqfuzz::AlsaWorld::waitFor([&] { return world.sequencer().waitUntilRead(100); },
                               "read the device's leaving");
    return 0;
}

#else

// Without ALSA there is no sequencer backend to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {
    return 0;
}

#endif
