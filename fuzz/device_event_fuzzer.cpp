// The engine's device-event handlers (engine/EditorFirmwareService.h): the events a vezurozer
// sends on the editor channel when its preset, a block's asset, a parameter, a global value or a
// system setting changes on the device, read through the symbol table the handshake agreed on
// and handed to the service's delegate (the edit buffer).
//
// Set-up, once per process: the simulated vezurozer on the virtual MIDI service, found and
// opened by the device library, and an editor service over its editor port, handshaken, with
// its event handlers registered and a delegate that records every call. The family's utilities
// are the engine's only while an input runs.
//
// Input: events {type 2 to 6, payload length (at most 16: a longer event ends the connection),
// payload}; the simulator sends each as one frame
// of the editor channel, then a closing setting event that tells the target all have arrived.
//
// Properties, against a model of the event payloads (little-endian words; a value is a type
// word and 32 bits): a preset event reaches the delegate as its index and saved flag when both
// values are signed and the index is not negative; an asset event when the table names both
// the block and the asset; a parameter event when the table names the parameter and the block
// (or the block is the device level, 0xFFFFFFFF) and its value is signed, boolean or float; a
// global event with a signed, boolean or float value, or an unsigned one the table names (as
// that name); a setting event with a signed, boolean or float value; every other event, and
// every event shorter than its type's payload, reaches nobody. Calls come in the events' order
// with the values the model reads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EditorFirmwareService.h"
#include "EditorServiceDelegate.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "IDevicePort.h"
#include "QorEditorLibUtils.h"
#include "QorSimulator.h"
#include "SymbolTable.h"
#include "VirtualMidiService.h"
#include "ZqArray.h"
#include "ZqDeviceLibMode.h"
#include "ZqEngineReach.h"
#include "ZqMIDIDeviceCenter.h"
#include "ZqQorDevice.h"
#include "ZqString.h"
#include "ZqTime.h"
#include "ZqVariant.h"
#include "ZqZeDorNotificationCenter.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kClosingSetting = 0xFEEDF00Du;
constexpr uint32_t kPayloadSizes[] = {16, 8, 16, 12, 12};  // types 2 to 6
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
// A longer event ends the connection by design (the editor channel's target covers that), so the
// events sent here are at most the channel's event buffer long.
constexpr uint32_t kLongestEvent = EditorDeviceController::kEventBufferSize;

std::string valueText(const ZqVariant* value) {
    if (value == nullptr) {
        return "none";
    }
    switch (value->type()) {
        case kVarInt32:
            return "int " + std::to_string(value->toInt32());
        case kVarBool:
            return value->toBool() ? "bool 1" : "bool 0";
        case kVarFloat: {
            const float real = value->floatValue();
            uint32_t bits = 0;
            std::memcpy(&bits, &real, sizeof bits);
            return "float " + std::to_string(bits);
        }
        case kVarString: {
            const ZqString* text = value->string();
            return "text " +
                   std::string(text != nullptr && text->text() != nullptr ? text->text() : "");
        }
        default:
            return "kind " + std::to_string(value->type());
    }
}

class Recorder : public EditorServiceDelegate {
public:
    void devicePresetChanged(int32_t presetIndex, bool saved) override {
        add("preset " + std::to_string(presetIndex) + (saved ? " saved" : ""));
    }
    void assetChanged(const char* asset, const char* block) override {
        add("asset " + std::string(asset) + " in " + block);
    }
    void paramChanged(const char* param, const char* block, const ZqVariant* value) override {
        add("param " + std::string(param) + " in " + block + " = " + valueText(value));
    }
    void globalParamChanged(uint32_t globalIndex, const ZqVariant* value) override {
        add("global " + std::to_string(globalIndex) + " = " + valueText(value));
    }
    void systemSettingChanged(uint32_t settingIndex, const ZqVariant* value) override {
        if (settingIndex == kClosingSetting && value != nullptr && value->type() == kVarInt32 &&
            static_cast<uint32_t>(value->toInt32()) == closing_) {
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
            arrived_.notify_all();
            return;
        }
        add("setting " + std::to_string(settingIndex) + " = " + valueText(value));
    }

    void start(uint32_t closing) {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = closing;
        closed_ = false;
    }
    bool waitClosed(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, bound, [this] { return closed_; });
    }
    // Hands out the calls and keeps nothing: an input that leaves allocations behind makes
    // libFuzzer look for leaks after it, which costs far more than the input.
    std::vector<std::string> takeCalls() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> taken;
        taken.swap(calls_);
        return taken;
    }

private:
    void add(std::string call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(std::move(call));
    }

    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<std::string> calls_;
    uint32_t closing_ = 0;
    bool closed_ = false;
};

// The engine's reach (notification center and the family's utilities) for a scope.
class Reach {
public:
    Reach(ZqZeDorNotificationCenter* center, DeviceSpecificEditorLibUtils* utilities) {
        ZqEngineReach::set(center, utilities);
    }
    ~Reach() { ZqEngineReach::set(nullptr, nullptr); }
    Reach(const Reach&) = delete;
    Reach& operator=(const Reach&) = delete;
};

// The process's waits at their full length for a scope. The shortened waits of the fuzz process
// are for what the inputs drive; the handshake with the simulated vezurozer is the world's own
// setting up, and on a loaded machine its replies can take longer than a hundredth of their time.
class FullWaits {
public:
    FullWaits() : previous_(ZqTimeScale()) { ZqSetTimeScale(1.0); }
    ~FullWaits() { ZqSetTimeScale(previous_); }
    FullWaits(const FullWaits&) = delete;
    FullWaits& operator=(const FullWaits&) = delete;

private:
    double previous_;
};

struct World {
    ZqZeDorNotificationCenter center;
    QorEditorLibUtils utilities;
    Recorder recorder;
    std::string folder;
    std::unique_ptr<QorSimulator> sim;
    std::unique_ptr<ZqMIDIDeviceCenter> devices;
    std::unique_ptr<EditorFirmwareService> service;
    const SymbolTable* table = nullptr;
    uint32_t inputs = 0;
    bool ready = false;

    World() {
        FullWaits fullWaits;
        const char* temporary = std::getenv("TMPDIR");
        folder = std::string(temporary != nullptr ? temporary : "/tmp") + "/device-event-fuzz-" +
                 std::to_string(::getpid());
        fs::create_directories(folder);
        Reach reach(&center, &utilities);
        sim = QorSimulator::plugWithSlots(zqfuzz::virtualMidi(),
                                          QorSimulator::Model::Qor30ZrWireless);
        sim->setFirmwareVersionText("1.3.1.0.j");
        sim->setFragmentIntervalMs(0);
        sim->writeResourceFolder(folder);
        ZqMIDIDeviceCenter::SetQorDeviceFactory(&ZqQorDevice::Create);
        devices = std::make_unique<ZqMIDIDeviceCenter>();
        devices->Initialize(nullptr, &vezurozersOnly, true);
        uint32_t deviceId = 0;
        for (int i = 0; i < 2000 && deviceId == 0; ++i) {
            ZqArray<unsigned int> ids(8, 8);
            devices->GetDeviceIDs(ids);
            if (ids.count() != 0 && devices->GetDeviceState(ids[0]) != 0) {
                deviceId = ids[0];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (deviceId == 0 || devices->OpenDevice(deviceId) != 0) {
            return;
        }
        // Taken with a hold, as the engine's connection takes it, and given back once the
        // service holds the port in turn: the device may let go of its port at any time, and the
        // service reads and writes it on its own threads.
        IDevicePort* port = devices->AcquireDeviceMsgPort(deviceId, kEditorMode);
        if (port == nullptr) {
            return;
        }
        const uint32_t midiId = sim->midiDeviceId();
        const std::string resource =
            folder + "/" + utilities.getSymbolTableFileName(midiId, sim->editorVersion()).text();
        const std::string cache = folder + "/" + utilities.getSymbolTableCacheKey(midiId).text();
        service = std::make_unique<EditorFirmwareService>(
            ZqString(resource.c_str()), ZqString(cache.c_str()), midiId, 0,
            FirmwareServiceInterfaceBase::kOptionInlineHandshake, port);
        port->Release();
        if (service->start() != 0) {
            return;
        }
        service->setDelegate(&recorder);
        table = service->controlInterface()->chosenSymbolTable();
        ready = table != nullptr && service->registerEventHandlers() == 0;
    }

    // The device library's filter of the engine bridge: the vezurozers.
    static bool vezurozersOnly(ZqVariant* info) {
        return info != nullptr && info->dictionary() != nullptr &&
               (info->get("DeviceMidiId").toUInt32() & ~3u) == 0x240000u;
    }
};

World& world() {
    static World* const shared = new World();  // lives as long as the process
    return *shared;
}

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
           uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

// A value record {type, bits} as the delegate receives it; "" when the event is dropped.
std::string numericText(uint32_t type, uint32_t bits) {
    switch (type) {
        case 2:
            return "int " + std::to_string(static_cast<int32_t>(bits));
        case 3:
            return bits != 0 ? "bool 1" : "bool 0";
        case 4:
            return "float " + std::to_string(bits);
        default:
            return "";
    }
}

// What the delegate is told of one event; "" for nothing.
std::string expectedCall(const World& w, uint32_t type, const std::vector<uint8_t>& p) {
    if (type < 2 || type > 6 || p.size() < kPayloadSizes[type - 2]) {
        return "";
    }
    auto nameOf = [&w](uint32_t index) -> std::string {
        const char* name = w.table->nameAtIndex(index);
        return name != nullptr ? name : "";
    };
    switch (type) {
        case 2: {
            if (!w.utilities.usesObjectTransfer()) {
                return "preset 0";
            }
            const auto index = static_cast<int32_t>(wordAt(p, 4));
            if (wordAt(p, 0) != 2 || wordAt(p, 8) != 2 || index < 0) {
                return "";
            }
            return "preset " + std::to_string(index) + (wordAt(p, 12) != 0 ? " saved" : "");
        }
        case 3: {
            const std::string block = nameOf(wordAt(p, 0));
            const std::string asset = nameOf(wordAt(p, 4));
            return block.empty() || asset.empty() ? "" : "asset " + asset + " in " + block;
        }
        case 4: {
            const uint32_t blockIndex = wordAt(p, 0);
            const std::string block = nameOf(blockIndex);
            const std::string param = nameOf(wordAt(p, 4));
            const std::string value = numericText(wordAt(p, 8), wordAt(p, 12));
            if (param.empty() || (block.empty() && blockIndex != kNoIndex) || value.empty()) {
                return "";
            }
            return "param " + param + " in " + block + " = " + value;
        }
        case 5: {
            std::string value;
            if (wordAt(p, 4) == 1) {
                const std::string name = nameOf(wordAt(p, 8));
                value = name.empty() ? "" : "text " + name;
            } else {
                value = numericText(wordAt(p, 4), wordAt(p, 8));
            }
            return value.empty() ? "" : "global " + std::to_string(wordAt(p, 0)) + " = " + value;
        }
        default: {
            const std::string value = numericText(wordAt(p, 4), wordAt(p, 8));
            return value.empty() ? "" : "setting " + std::to_string(wordAt(p, 0)) + " = " + value;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    World& w = world();
    ZQ_FUZZ_CHECK(w.ready, "the simulated vezurozer's editor service did not start");
    if (!w.ready) {
        return 0;
    }
    Reach reach(&w.center, &w.utilities);
    const uint32_t closing = ++w.inputs;
    w.recorder.start(closing);

    zqfuzz::ByteReader reader(data, size);
    std::vector<std::string> expected;
    for (int count = 0; count < 16 && !reader.atEnd(); ++count) {
        const uint32_t type = 2u + reader.byte() % 5u;
        const std::vector<uint8_t> payload = reader.bytes(reader.byte() % (kLongestEvent + 1));
        const std::string call = expectedCall(w, type, payload);
        if (!call.empty()) {
            expected.push_back(call);
        }
        w.sim->sendFrame(QorSimulator::kEditorChannel, type, payload);
    }
    std::vector<uint8_t> last(12, 0);
    for (size_t k = 0; k < 4; ++k) {
        last[k] = static_cast<uint8_t>(kClosingSetting >> (8 * k));
        last[8 + k] = static_cast<uint8_t>(closing >> (8 * k));
    }
    last[4] = 2;
    w.sim->sendFrame(QorSimulator::kEditorChannel, 6, last);
    const bool closed = w.recorder.waitClosed(std::chrono::seconds(20));
    ZQ_FUZZ_CHECK(closed, "the closing event did not arrive");
    // The simulator and the MIDI system free what they carried after the closing event arrived:
    // waited for, so that the input does not end with more allocations than frees.
    ZQ_FUZZ_CHECK(w.sim->waitUntilIdle(20000) && zqfuzz::virtualMidi()->waitUntilIdle(20000),
                  "the simulator or the MIDI system did not end its work");
    // The simulator logs every frame; the log is emptied so that the input leaves nothing
    // allocated behind it (see takeCalls).
    w.sim->clearFrames();
    const std::vector<std::string> calls = w.recorder.takeCalls();
    ZQ_FUZZ_CHECK(calls == expected,
                  "the delegate was told " + std::to_string(calls.size()) + " changes (" +
                      (calls.empty() ? std::string() : calls.front()) + "), the model " +
                      std::to_string(expected.size()) + " (" +
                      (expected.empty() ? std::string() : expected.front()) + ")");
    return 0;
}
