// Live controller MIDI into the MIDI control manager (midi/MidiControlManager.h): the packets a
// connected controller sends, applied against the learned assignments of the MIDI tests'
// catalogue (a parameter, a device-specific control, two slots' asset choices, of three assets
// and of two, and two device presets, one by Program Change and one by Control Change). They
// come either straight to processMidiPacket or the way a controller's bytes come in the running
// program: from a controller's source on the virtual MIDI system, which the manager connected
// when the system announced the device, as packet lists through its read procedure.
//
// The input is a list of records, each a control byte and a packet. Bit 1 clear: the packet's
// first three bytes, handed straight to the manager (bit 0: learn mode), its writes awaited
// before the next record. Bit 1 set: a length byte (none when bit 3 is set: a packet of 256
// bytes, the packet's limit) and the packet's bytes, sent from the controller's source; bit 2
// starts a new packet list (one list is one delivery), whose learn mode is its first record's
// bit 0 and which, when the first record's bit 4 is set, the controller sends while it is
// offline. The manager's queue waits while a list is delivered, so that its writes coalesce
// the same way on every run.
//
// Properties, against a model of the assignment rules: a Control Change or Program Change (the
// first message of a packet, from its first three bytes) out of learn mode clears the last
// learned messages and drives exactly what its channel and number are bound to (the parameter
// with a value inside its engine range, the device-specific control with the controller's
// value, the slot's asset of the value's band, the bound preset index); in learn mode it only
// becomes the last message learned; any other message changes nothing. Through the read
// procedure every packet of a list counts, once, in order: the device-specific controls at
// once, every queued write once, where its first packet put it, with its last packet's value.
// A controller that goes offline is let go (a device of its name without sources does not keep
// it) and what it sends then drives nothing; back online it is connected again.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppDataModel.h"
#include "Bundle.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "MIDIPacket.h"
#include "MainQueue.h"
#include "MidiTypes.h"
#include "MidiControlManager.h"
#include "ParamValueInterposer.h"
#include "ParamValueServer.h"
#include "TestPaths.h"
#include "VirtualMidiService.h"

namespace {

namespace fs = std::filesystem;

// Every write toward the engine, as text.
class Writes : public ParamValueSetInterposerDelegate,
               public ParamValueGetInterposerDelegate,
               public DeviceSpecificMidiProcessorDelegate {
public:
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    std::vector<float> takeFloats() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<float> out;
        out.swap(floats_);
        return out;
    }

    int64_t setBoolValue(bool v, const std::string& g, const std::string& p, bool) override {
        return note("bool " + g + "/" + p + " " + std::to_string(v));
    }
    int64_t setIntegerValue(int32_t v, const std::string& g, const std::string& p, bool) override {
        return note("integer " + g + "/" + p + " " + std::to_string(v));
    }
    int64_t setFloatValue(float v, const std::string& g, const std::string& p, bool) override {
        std::lock_guard<std::mutex> guard(lock_);
        floats_.push_back(v);
        lines_.push_back("float " + g + "/" + p);
        return 0;
    }
    int64_t setStringValue(const std::string& v, const std::string& g, const std::string& p,
                           bool) override {
        return note("string " + g + "/" + p + " " + v);
    }
    int64_t setStringArrayValue(const PlatformValue::Array&, const std::string& g,
                                const std::string& p, bool) override {
        return note("array " + g + "/" + p);
    }
    int64_t setDictionaryValue(const PlatformValue::Dictionary&, const std::string& g,
                               const std::string& p, bool) override {
        return note("dictionary " + g + "/" + p);
    }
    void processDeviceSpecificControlChange(int64_t value, const std::string& g,
                                            const std::string& p) override {
        note("device-specific " + g + "/" + p + " " + std::to_string(value));
    }

    // Nothing is known of the engine's current values: every slot choice is written.
    std::optional<bool> getBoolValueForGroupID(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<int32_t> getIntegerValueForGroupID(const std::string&,
                                                     const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::vector<int32_t>> getIntArrayValueForGroupID(const std::string&,
                                                                   const std::string&) override {
        return std::nullopt;
    }
    std::optional<float> getFloatValueForGroupID(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> getStringValueForGroupID(const std::string&,
                                                        const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> getStringArrayValueForGroupID(
        const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<PlatformValue::Dictionary> getDictionaryValueForGroupID(
        const std::string&, const std::string&) override {
        return std::nullopt;
    }

private:
    int64_t note(std::string line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::move(line));
        return 0;
    }

    std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<float> floats_;
};

// The learned assignments: those of the MIDI tests' file that binds every kind.
const char kAssignments[] = R"({
  "QorGroupAmp": {"gain": {"assetEngineID": "ampClean", "midiChannelNumber": 0,
                           "midiControllerNumber": 7}},
  "deviceSpecificAssignments": {"QorGroupMic": {"MicHPFEnable": {"midiChannelNumber": 0,
                                                                 "midiControllerNumber": 1}}},
  "slotAssetAssignments": {"QorGroupFx2": {"midiChannelNumber": 4, "midiControllerNumber": 3,
                                           "assetCategoryEngineID": "catFx3",
                                           "paramIDKey": "graphSlot_AssetEngineID"},
                           "QorGroupFx1": {"midiChannelNumber": 5, "midiControllerNumber": 3,
                                           "assetCategoryEngineID": "catFx2",
                                           "paramIDKey": "graphSlot_AssetEngineID"}},
  "presetIndexAssigments": {"0": {"midiChannelNumber": 2, "midiProgramChangeNumber": 5},
                            "4": {"midiChannelNumber": 3, "midiControllerNumber": 9}}
})";

struct World {
    std::shared_ptr<VirtualMidiService> midi = zqfuzz::virtualMidi();
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    std::shared_ptr<Writes> writes = std::make_shared<Writes>();
    zq::dispatch::MainQueue mainQueue;
    std::unique_ptr<AppDataModel> catalog = std::make_unique<AppDataModel>();
    std::unique_ptr<MidiControlManager> manager;
    MidiAssignmentTables tables;
    bool learned = false;
    // The controller, with one source, and a device of the same name without any.
    VirtualMidiService::DeviceRefs controller;
    bool connected = false;
};

constexpr const char* kController = "Stage Pedal";

// Whether the manager holds the controller's connection, once; false when it holds none.
std::optional<bool> holdsController(const MidiControlManager& manager) {
    const auto names = manager.connectedDeviceNames();
    const auto listed = std::count(names.begin(), names.end(), std::string(kController));
    const auto ports = manager.midiInputPorts().count(kController);
    if (listed == 1 && ports == 1) {
        return true;
    }
    if (listed == 0 && ports == 0) {
        return false;
    }
    return std::nullopt;
}

World& world() {
    static World* const shared = [] {
        auto* made = new World;
        Bundle::main().setResourcePath(ZQ_FUZZ_MIDI_TESTDATA);
        made->catalog->buildAppDataModel("catalog");
        Bundle::main().setResourcePath("");
        const char* temporary = std::getenv("TMPDIR");
        const std::string documents = std::string(temporary != nullptr ? temporary : "/tmp") +
                                      "/midi-control-fuzz-" + std::to_string(::getpid());
        fs::create_directories(documents);
        made->registry->setParamValueSetDelegate(made->writes);
        made->registry->setParamValueGetDelegate(made->writes);
        MidiControlManager::Environment environment;
        environment.registry = made->registry;
        environment.catalog = made->catalog.get();
        environment.mainQueue = &made->mainQueue;
        environment.documentsFolder = [documents](std::string& out) {
            out = documents;
            return 0;
        };
        made->manager = std::make_unique<MidiControlManager>(std::move(environment));
        made->manager->setDeviceSpecificMidiProcessorDelegate(made->writes);
        {
            // The manager makes its folder at its first save; the file is there before that.
            std::error_code error;
            fs::create_directories(made->manager->midiAssignmentFilesDirectory(), error);
            std::ofstream file(made->manager->midiAssignmentFilesDirectory() + "/live.json");
            file << kAssignments;
        }
        made->manager->loadAssignments("live.json", false);
        made->tables = made->manager->snapshotTables();
        // Without them every packet would drive nothing, and the model would agree.
        made->learned = !made->tables.assetParam_byMidi.empty() &&
                        !made->tables.deviceSpecific_byMidi.empty() &&
                        !made->tables.slotAsset_byMidi.empty() &&
                        !made->tables.devicePresetIndexMidiAssignments.empty();
        // Announced by the MIDI system once the manager's client exists: its notice makes the
        // manager connect the controller, on this thread as the client's notices run.
        made->controller = made->midi->addDevice(
            {kController, "Halvane", "Stage", {{"", {kController}, {}}}});
        made->midi->addDevice({kController, "Halvane", "Stage", {}});
        made->midi->runLoopRunOnce();
        made->connected = holdsController(*made->manager) == true;
        return made;
    }();
    return *shared;
}

// What packets drive, as the assignment rules say: the device-specific controls at once, in
// order; the writes that go through the manager's queue once each per target, at the place of
// the target's first write, with the value of its last (a target written again before the
// queue ran gets only the latest write).
struct Expected {
    struct Queued {
        std::string key;
        std::string line;
        std::optional<std::pair<float, float>> range;  // the engine range of a parameter write
    };
    std::vector<std::string> immediate;
    std::vector<Queued> queued;

    void queue(const std::string& key, const std::string& line,
               std::optional<std::pair<float, float>> range = std::nullopt) {
        for (Queued& q : queued) {
            if (q.key == key) {
                q.line = line;
                return;
            }
        }
        queued.push_back({key, line, range});
    }
    std::vector<std::string> writes() const {
        std::vector<std::string> out = immediate;
        for (const Queued& q : queued) {
            out.push_back(q.line);
        }
        return out;
    }
};

// What one packet out of learn mode drives.
void drive(Expected& out, const MidiAssignmentTables& t, int64_t kind, int64_t channel,
           int64_t number, int64_t value) {
    const auto preset = [&](bool program) {
        for (const auto& [index, assignment] : t.devicePresetIndexMidiAssignments) {
            const std::optional<int64_t>& bound =
                program ? assignment.programChangeNumber : assignment.continuousControllerNumber;
            if (bound == number && assignment.channel == channel) {
                out.queue("preset", "integer systemState/currentDevicePresetIndex " +
                                        std::to_string(index));
                return;
            }
        }
    };
    if (kind == 12) {
        preset(true);
        return;
    }
    const auto row = [&](const auto& table) -> decltype(&table.begin()->second.begin()->second) {
        const auto byChannel = table.find(channel);
        if (byChannel == table.end()) {
            return nullptr;
        }
        const auto target = byChannel->second.find(number);
        return target == byChannel->second.end() ? nullptr : &target->second;
    };
    if (const auto* param = row(t.assetParam_byMidi)) {
        const std::string line = "float " + param->groupID + "/" + param->assetParam->engineID;
        out.queue(line, line,
                  std::make_pair(std::min(param->assetParam->minEngineValue,
                                          param->assetParam->maxEngineValue),
                                 std::max(param->assetParam->minEngineValue,
                                          param->assetParam->maxEngineValue)));
        return;
    }
    if (const auto* control = row(t.deviceSpecific_byMidi)) {
        out.immediate.push_back("device-specific " + control->groupID + "/" + control->paramID +
                                " " + std::to_string(value));
    }
    if (const auto* slot = row(t.slotAsset_byMidi)) {
        const auto assets = t.assets.find(slot->groupID);
        const size_t count = assets == t.assets.end() ? 0 : assets->second.size();
        if (count >= 2) {
            // Equal bands of the controller's range, the last taking the remainder.
            const int64_t band = std::max<int64_t>(1, 128 / static_cast<int64_t>(count));
            const size_t index = std::min(static_cast<size_t>(value / band), count - 1);
            const std::string key = "string " + slot->groupID + "/" + slot->paramID;
            out.queue(key, key + " " + assets->second[index]);
        }
        return;
    }
    preset(false);
}

// The manager's state as the model follows it: the last messages learned.
struct Learned {
    std::optional<MidiControllerAddress> controller;
    std::optional<MidiProgramChangeAddress> program;

    // One packet, from its first three bytes (zero past its end).
    void packet(Expected& out, const MidiAssignmentTables& t, bool learning,
                const std::vector<uint8_t>& bytes) {
        const auto at = [&](size_t i) -> int64_t { return i < bytes.size() ? bytes[i] : 0; };
        const int64_t kind = at(0) >> 4;
        const int64_t channel = at(0) & 0x0F;
        const int64_t number = at(1) & 0x7F;
        const int64_t value = at(2) & 0x7F;
        if (kind != 11 && kind != 12) {
            return;
        }
        if (learning) {
            if (kind == 11) {
                controller = MidiControllerAddress{channel, number};
            } else {
                program = MidiProgramChangeAddress{channel, number};
            }
            return;
        }
        controller.reset();
        program.reset();
        drive(out, t, kind, channel, number, value);
    }
};

// Compares what the manager wrote and learned since the last check with the model.
void check(World& w, const Expected& want, const Learned& learned, const std::string& which) {
    const std::vector<std::string> got = w.writes->take();
    const std::vector<float> floats = w.writes->takeFloats();
    const std::vector<std::string> wanted = want.writes();
    ZQ_FUZZ_CHECK(got == wanted, which + " drove " + std::to_string(got.size()) + " writes (" +
                                     (got.empty() ? "" : got.front()) + "), the model " +
                                     std::to_string(wanted.size()) + " (" +
                                     (wanted.empty() ? "" : wanted.front()) + ")");
    size_t next = 0;
    for (const Expected::Queued& q : want.queued) {
        if (!q.range || next >= floats.size()) {
            continue;
        }
        const float v = floats[next++];
        ZQ_FUZZ_CHECK(std::isfinite(v) && v >= q.range->first - 1e-4f &&
                          v <= q.range->second + 1e-4f,
                      which + ": the parameter's value " + std::to_string(v) +
                          " is outside its engine range");
    }
    const MidiControlManager& manager = *w.manager;
    ZQ_FUZZ_CHECK(manager.lastMidiControllerReceived() == learned.controller &&
                      manager.lastMidiProgramChangeReceived() == learned.program,
                  which + ": the last messages learned are not the model's");
}

struct PacketList {
    bool learning = false;
    bool offline = false;
    std::vector<std::vector<uint8_t>> packets;
};

void setControllerOffline(World& w, bool offline) {
    w.midi->setIntegerProperty(w.controller.device, kMIDIPropertyOffline, offline ? 1 : 0);
    // The property's notice runs the manager's refresh, on this thread.
    w.midi->runLoopRunOnce();
    ZQ_FUZZ_CHECK(holdsController(*w.manager) == !offline,
                  std::string("the controller's connection ") +
                      (offline ? "outlived its going offline" : "was not made again online"));
}

// Sends a list from the controller's source while the manager's queue waits, then lets the
// queue run.
void deliver(World& w, const PacketList& list, Learned& learned, int index) {
    MidiControlManager& manager = *w.manager;
    if (list.offline) {
        setControllerOffline(w, true);
    }
    manager.isInMidiAssignmentMode = list.learning;
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    manager.concurrentMidiQueue().async([&] {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return release; });
    });
    w.midi->injectPackets(w.controller.sources.at(0), list.packets);
    const bool delivered = w.midi->waitUntilIdle();
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
    ZQ_FUZZ_CHECK(delivered, "the virtual MIDI system did not deliver in time");
    manager.concurrentMidiQueue().sync([] {});
    w.mainQueue.runPending();

    Expected want;
    if (!list.offline) {
        for (const auto& packet : list.packets) {
            learned.packet(want, w.tables, list.learning, packet);
        }
    }
    std::string first;
    if (!list.packets.empty()) {
        first = zqfuzz::hexPrefix(list.packets[0].data(), list.packets[0].size());
    }
    check(w, want, learned,
          "list " + std::to_string(index) + " of " + std::to_string(list.packets.size()) +
              " packets (" + first + ")" + (list.offline ? " sent offline" : ""));
    if (list.offline) {
        setControllerOffline(w, false);
        // Its connection is announced again, which is no write of a controller's.
        w.writes->take();
        w.writes->takeFloats();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.learned, "the assignments of every kind were not learned");
    ZQ_FUZZ_CHECK(w.connected, "the controller on the MIDI system was not connected");
    MidiControlManager& manager = *w.manager;
    manager.isInMidiAssignmentMode = false;
    manager.setLastMidiControllerReceived(std::nullopt);
    manager.setLastMidiProgramChangeReceived(std::nullopt);
    w.writes->take();
    w.writes->takeFloats();
    Learned learned;
    std::optional<PacketList> list;
    int lists = 0;
    const auto flush = [&] {
        if (list) {
            deliver(w, *list, learned, lists++);
            list.reset();
        }
    };
    zqfuzz::ByteReader reader(data, size);
    for (int record = 0; record < 64 && reader.remaining() >= 2; ++record) {
        const uint8_t control = reader.byte();
        const bool learning = (control & 1) != 0;
        if ((control & 2) != 0) {
            const size_t length = (control & 8) != 0 ? 256 : reader.byte();
            if (!list || (control & 4) != 0) {
                flush();
                list = PacketList{learning, (control & 16) != 0, {}};
            }
            list->packets.push_back(reader.bytes(length));
            continue;
        }
        if (reader.remaining() < 3) {
            break;
        }
        flush();
        const std::vector<uint8_t> bytes = reader.bytes(3);
        const std::optional<zq::midi::MIDIPacket> made = zq::midi::MIDIPacket::fromData(bytes, 0);
        if (!made) {
            continue;
        }
        manager.isInMidiAssignmentMode = learning;
        manager.processMidiPacket(*made);
        manager.concurrentMidiQueue().sync([] {});
        w.mainQueue.runPending();
        Expected want;
        learned.packet(want, w.tables, learning, bytes);
        check(w, want, learned,
              "packet " + std::to_string(record) + " (" +
                  zqfuzz::hexPrefix(bytes.data(), bytes.size()) + ")");
    }
    flush();
    return 0;
}
