// Live controller MIDI into the MIDI control manager (midi/MidiControlManager.h): the packets a
// connected controller sends, applied by processMidiPacket against the learned assignments of
// the MIDI tests' catalogue (a parameter, a device-specific control, two slots' asset choices, of
// three assets and of two, and two device presets, one by Program Change and one by Control
// Change).
//
// The input is a list of packets: a control byte (bit 0: learn mode), then the packet's first
// three bytes. Each packet's writes are awaited on the manager's queue before the next.
//
// Properties, against a model of the assignment rules: a Control Change or Program Change out of
// learn mode clears the last learned messages and drives exactly what its channel and number are
// bound to (the parameter with a value inside its engine range, the device-specific control
// with the controller's value, the slot's asset of the value's band, the bound preset index);
// in learn mode it only becomes the last message learned; any other message changes nothing.

#include <unistd.h>

#include <algorithm>
#include <cmath>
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
};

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
        return made;
    }();
    return *shared;
}

struct Expected {
    std::vector<std::string> writes;
    std::optional<float> low;  // the engine range of a parameter write
    std::optional<float> high;
};

// What one packet drives, as the assignment rules say.
Expected expected(const MidiAssignmentTables& t, int64_t kind, int64_t channel, int64_t number,
                  int64_t value) {
    Expected out;
    const auto preset = [&](bool program) {
        for (const auto& [index, assignment] : t.devicePresetIndexMidiAssignments) {
            const std::optional<int64_t>& bound =
                program ? assignment.programChangeNumber : assignment.continuousControllerNumber;
            if (bound == number && assignment.channel == channel) {
                out.writes.push_back("integer systemState/currentDevicePresetIndex " +
                                     std::to_string(index));
                return;
            }
        }
    };
    if (kind == 12) {
        preset(true);
        return out;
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
        out.writes.push_back("float " + param->groupID + "/" + param->assetParam->engineID);
        out.low = std::min(param->assetParam->minEngineValue, param->assetParam->maxEngineValue);
        out.high = std::max(param->assetParam->minEngineValue, param->assetParam->maxEngineValue);
        return out;
    }
    if (const auto* control = row(t.deviceSpecific_byMidi)) {
        out.writes.push_back("device-specific " + control->groupID + "/" + control->paramID + " " +
                             std::to_string(value));
    }
    if (const auto* slot = row(t.slotAsset_byMidi)) {
        const auto assets = t.assets.find(slot->groupID);
        const size_t count = assets == t.assets.end() ? 0 : assets->second.size();
        if (count >= 2) {
            // Equal bands of the controller's range, the last taking the remainder.
            const int64_t band = std::max<int64_t>(1, 128 / static_cast<int64_t>(count));
            const size_t index = std::min(static_cast<size_t>(value / band), count - 1);
            out.writes.push_back("string " + slot->groupID + "/" + slot->paramID + " " +
                                 assets->second[index]);
        }
        return out;
    }
    preset(false);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.learned, "the assignments of every kind were not learned");
    MidiControlManager& manager = *w.manager;
    manager.isInMidiAssignmentMode = false;
    manager.setLastMidiControllerReceived(std::nullopt);
    manager.setLastMidiProgramChangeReceived(std::nullopt);
    w.writes->take();
    w.writes->takeFloats();
    std::optional<MidiControllerAddress> lastController;
    std::optional<MidiProgramChangeAddress> lastProgram;
    zqfuzz::ByteReader reader(data, size);
    for (int packet = 0; packet < 64 && reader.remaining() >= 4; ++packet) {
        const bool learning = (reader.byte() & 1) != 0;
        const std::vector<uint8_t> bytes = reader.bytes(3);
        const std::optional<zq::midi::MIDIPacket> made = zq::midi::MIDIPacket::fromData(bytes, 0);
        if (!made) {
            continue;
        }
        manager.isInMidiAssignmentMode = learning;
        manager.processMidiPacket(*made);
        manager.concurrentMidiQueue().sync([] {});
        w.mainQueue.runPending();

        const int64_t kind = bytes[0] >> 4;
        const int64_t channel = bytes[0] & 0x0F;
        const int64_t number = bytes[1] & 0x7F;
        const int64_t value = bytes[2] & 0x7F;
        Expected want;
        if (kind == 11 || kind == 12) {
            if (learning) {
                if (kind == 11) {
                    lastController = MidiControllerAddress{channel, number};
                } else {
                    lastProgram = MidiProgramChangeAddress{channel, number};
                }
            } else {
                lastController.reset();
                lastProgram.reset();
                want = expected(w.tables, kind, channel, number, value);
            }
        }
        const std::vector<std::string> got = w.writes->take();
        const std::vector<float> floats = w.writes->takeFloats();
        const std::string which = "packet " + std::to_string(packet) + " (" +
                                  zqfuzz::hexPrefix(bytes.data(), bytes.size()) + ")";
        ZQ_FUZZ_CHECK(got == want.writes, which + " drove " + std::to_string(got.size()) +
                                              " writes (" + (got.empty() ? "" : got.front()) +
                                              "), the model " + std::to_string(want.writes.size()));
        if (want.low && floats.size() == 1) {
            ZQ_FUZZ_CHECK(std::isfinite(floats[0]) && floats[0] >= *want.low - 1e-4f &&
                              floats[0] <= *want.high + 1e-4f,
                          which + ": the parameter's value " + std::to_string(floats[0]) +
                              " is outside its engine range");
        }
        ZQ_FUZZ_CHECK(manager.lastMidiControllerReceived() == lastController &&
                          manager.lastMidiProgramChangeReceived() == lastProgram,
                      which + ": the last messages learned are not the model's");
    }
    return 0;
}
