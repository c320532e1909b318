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
// the same after the rename, with the new name; a null endpoint's name is empty. The SysEx port,
// given the input's wanted names and an owner's record of a detected device or none, binds the
// source and destination a model of its search chooses (names of ASCII characters): the first
// source whose name holds the input name (and is the recorded one: all of a name shorter than
// 127 bytes, the first 127 bytes of a longer one), then the first destination holding the output
// name; it binds nothing unless both are found.

#include <cstddef>
#include <cstdint>

#if ZQ_HAVE_ALSA

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceTransportDescriptor.h"
#include "FuzzAlsa.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "MidiService.h"
#include "ZqDeviceLibMode.h"
#include "ZqMIDIEndpointDisplayName.h"
#include "ZqMsgPortResult.h"
#include "ZqSystemMidiMsgPort.h"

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

// Whether a display name holds a port's wanted name (both of ASCII characters here): neither
// empty, and the name a run of the display name's characters.
bool holds(const std::string& text, const std::string& needle) {
    return !text.empty() && !needle.empty() && text.find(needle) != std::string::npos;
}

bool ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// Whether a source's display name is the one detection recorded: the whole name when the record
// holds fewer than 127 bytes, else its first 127 bytes (detection keeps no more).
bool isDetected(const std::string& name, const std::string& detected) {
    if (detected.size() < 127) {
        return name == detected;
    }
    return name.size() >= 127 && name.compare(0, 127, detected, 0, 127) == 0;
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
    // The SysEx port's wanted names, and its owner's record: none (0), the first source's name as
    // detection keeps it (1, at most 127 bytes), the record's whole field of 128 bytes (2), or the
    // input's name (3).
    const std::string inputName = nameFrom(input);
    const std::string outputName = nameFrom(input);
    const uint8_t recordForm = input.byte() % 4;
    const std::string recordText = recordForm == 3 ? nameFrom(input) : std::string();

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

    // The port binds the first source whose display name holds its input name and, for a device
    // found by detection, is the recorded name; then the first destination whose name holds its
    // output name. Judged where every name is ASCII (a name's characters are its bytes).
    {
        const std::shared_ptr<MidiService> previous = MidiService::current();
        MidiService::install(service);
        std::vector<std::string> sourceNames;
        std::vector<MIDIEndpointRef> sourceRefs;
        std::vector<std::string> destinationNames;
        std::vector<MIDIEndpointRef> destinationRefs;
        bool known = true;
        auto modelOf = [&](MIDIEndpointRef ref) {
            const auto at = std::find(endpoints.begin(), endpoints.end(), ref);
            known = known && at != endpoints.end();
            return at == endpoints.end()
                       ? std::string()
                       : displayModel(name, portNames[static_cast<size_t>(at - endpoints.begin())]);
        };
        for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) {
            sourceRefs.push_back(MIDIGetSource(i));
            sourceNames.push_back(modelOf(sourceRefs.back()));
        }
        for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i) {
            destinationRefs.push_back(MIDIGetDestination(i));
            destinationNames.push_back(modelOf(destinationRefs.back()));
        }
        std::string field = recordForm == 3 ? recordText
                            : recordForm != 0 && !sourceNames.empty() ? sourceNames.front()
                                                                      : std::string();
        field.resize(std::min<size_t>(field.size(), recordForm == 1 ? 127 : 128));
        ZqMidiTransport midi;
        std::memcpy(midi.name, field.data(), field.size());
        DeviceTransportDescriptor record;
        record.kind = kZqTransportMidi;
        record.payload = &midi;

        MIDIEndpointRef wantedSource = 0;
        MIDIEndpointRef wantedDestination = 0;
        for (size_t i = 0; i < sourceNames.size() && wantedSource == 0; ++i) {
            if (holds(sourceNames[i], inputName) &&
                (field.empty() || isDetected(sourceNames[i], field))) {
                wantedSource = sourceRefs[i];
            }
        }
        for (size_t i = 0; i < destinationNames.size() && wantedSource != 0 &&
                           wantedDestination == 0;
             ++i) {
            if (holds(destinationNames[i], outputName)) {
                wantedDestination = destinationRefs[i];
            }
        }
        bool judged = known && ascii(inputName) && ascii(outputName);
        for (const std::string& text : sourceNames) {
            judged = judged && ascii(text);
        }
        for (const std::string& text : destinationNames) {
            judged = judged && ascii(text);
        }

        int32_t bound = 0;
        MIDIEndpointRef boundSource = 0;
        MIDIEndpointRef boundDestination = 0;
        {
            ZqSystemMidiMsgPort port(recordForm != 0 ? &record : nullptr, kEditorMode,
                                     ZqString(inputName.c_str()), ZqString(outputName.c_str()));
            bound = port.Bind();
            boundSource = port.GetBoundSource();
            boundDestination = port.GetBoundDestination();
        }
        MidiService::install(previous);
        if (judged) {
            const bool both = wantedSource != 0 && wantedDestination != 0;
            ZQ_FUZZ_CHECK((bound == kZqPortOK) == both && boundSource == wantedSource &&
                              boundDestination == wantedDestination,
                          "the port bound source " + std::to_string(boundSource) +
                              " and destination " + std::to_string(boundDestination) +
                              " (result " + std::to_string(bound) + "), the model " +
                              std::to_string(wantedSource) + " and " +
                              std::to_string(wantedDestination));
        }
    }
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
