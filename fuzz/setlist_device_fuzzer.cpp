// A setlist's transfer with the device (zedor/EditorLibrarianSetlist.h): readFromDevice collects
// the presets the device's slots hold, writeToDevice writes a setlist file's presets to its slots,
// both as the engine's tasks call them, with the family's utilities and the engine's presets,
// through a librarian service that plays the device: its slot count, its objects and a failing
// slot as the input gives them.
//
// Input: a control byte (bit 0: write, else read; bits 1 to 3: the device's slot count for a
// write, one of 0, 1, 2, 5, 8, 65535, 65536, 65537) and a byte naming a failing slot (below 16:
// the transfer of that slot fails with -8201); then, for a read, per slot a kind byte (0: no
// object, 1: the default preset's stream, 2: that stream with as many bytes cut as the next byte
// says, else a 16-bit length and those bytes), and for a write the setlist file.
//
// Against a model of the transfers: a read asks for the slots 0 to 4 of the family's utilities
// in order and stops at the first that fails (a failed read, no object, or bytes a preset of its
// own refuses); a failure answers that slot's code and leaves the setlist as it was; else the
// setlist holds the five presets made of the objects, in slot order, with the name "Marlok IV
// Setlist" and the service's device and version. A write of a setlist the engine's setlist loads
// writes, in order, every filled position below the smaller of the device's slots and the
// positions to the slot of its position, as the bytes the preset's writer makes (a writer's
// failure or a failing slot answers its code and ends the write there), and answers -1 when none
// was written, else -8319 when the file holds more presets than were written, else 0; no slots
// answer -8200 with nothing written; "written" and "total" (the file's presets) in the payload.
// Both post the progress: 0 first, then the share done after each slot handled.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceDataContext.h"
#include "EditorLibrarianPreset.h"
#include "EditorLibrarianSetlist.h"
#include "FuzzPresetWorld.h"
#include "FuzzSupport.h"
#include "IZqEditorEngine.h"
#include "IZqLibrarianService.h"
#include "QorEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqMutex.h"
#include "ZqVariant.h"

namespace setlistdevice {

constexpr uint32_t kDevice = zqfuzz::PresetWorld::kDevice;
constexpr uint32_t kFirmware = 0x01310000;
constexpr uint32_t kUtilitySlots = 5;
constexpr int32_t kSlotFails = -8201;
constexpr int32_t kNoObject = -8210;
constexpr int32_t kNoSlots = -8200;
constexpr int32_t kNothingWritten = -1;
constexpr uint32_t kSlotCounts[] = {0, 1, 2, 5, 8, 65535, 65536, 65537};

std::vector<uint8_t> bytesOf(const ZqBuffer& buffer) {
    return buffer.length() > 0 ? std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.length())
                               : std::vector<uint8_t>();
}

// The engine as the tasks reach it: the family's utilities, the electric record as the active
// edit buffer's, and the progress posted.
class Engine : public IZqEditorEngine {
public:
    explicit Engine(const DeviceDataContext& context) : context_(context) {
        utilities_.setDeviceId(kDevice);
        utilities_.setDeviceVersion(kFirmware);
    }
    DeviceSpecificEditorLibUtils* utilities() override { return &utilities_; }
    ZqMutex& lock() override { return lock_; }
    const DeviceDataContext* activeDeviceDataContext() override { return &context_; }
    void post(const ZqString&, const ZqVariant& payload) override {
        progress.push_back(payload.get("progress").toUInt32());
    }
    ZqString GetApplicationName() const override { return ZqString("Fuzz"); }
    uint32_t GetApplicationVersion() const override { return 0; }
    IZqLibrarianService* librarianService() override { return nullptr; }

    std::vector<uint32_t> progress;

private:
    QorEditorLibUtils utilities_;
    ZqMutex lock_;
    DeviceDataContext context_;
};

// The device: its slots, the objects a read finds, a failing slot, and every request.
class Service : public IZqLibrarianService {
public:
    uint32_t deviceId() const override { return kDevice; }
    uint32_t firmwareVersion() const override { return kFirmware; }
    uint32_t getPresetCount() const override { return slots; }
    int32_t readObject(uint32_t index, ZqBuffer& out) override {
        reads.push_back(index);
        if (index == failing) {
            return kSlotFails;
        }
        if (index >= objects.size() || objects[index].empty()) {
            return kNoObject;
        }
        out.append(objects[index].data(), objects[index].size());
        return 0;
    }
    int32_t writeObject(const ZqBuffer& data, uint32_t index) override {
        if (index == failing) {
            return kSlotFails;
        }
        writes.emplace_back(index, bytesOf(data));
        return 0;
    }

    uint32_t slots = kUtilitySlots;
    uint32_t failing = UINT32_MAX;
    std::vector<std::vector<uint8_t>> objects;
    std::vector<uint32_t> reads;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
};

// The default preset's stream, as the program's writer makes it, with its tone identity or with
// the tone identity 0.
std::vector<uint8_t> streamOfDefault(const DeviceDataContext& context, bool toneId) {
    const std::string text = zqfuzz::PresetWorld::resource("default_preset.json");
    EditorLibrarianPreset preset(kDevice, 0);
    preset.importFromText(text.data(), text.size(), 1, 0);
    if (!toneId) {
        preset.setParamValue(ZqVariant(int32_t{2}), ZqVariant("tnid"), ZqVariant(uint64_t{0}));
    }
    ZqBuffer out;
    return preset.toDeviceData(&context, &out, nullptr) >= 0 ? bytesOf(out) : std::vector<uint8_t>();
}

const std::vector<uint8_t>& defaultStream(const DeviceDataContext& context, bool toneId = true) {
    static const std::vector<uint8_t> withToneId = streamOfDefault(context, true);
    static const std::vector<uint8_t> withoutToneId = streamOfDefault(context, false);
    return toneId ? withToneId : withoutToneId;
}

ZqVariant treeOf(const ZqZeDorPresetV5& preset) {
    ZqVariant tree;
    const_cast<ZqZeDorPresetV5&>(preset).toVariant(tree);
    return tree;
}

// The progress after each of `done` slots of `total`, the first post 0.
std::vector<uint32_t> progressModel(const std::vector<uint32_t>& done, uint32_t total) {
    std::vector<uint32_t> posts = {0};
    for (const uint32_t d : done) {
        posts.push_back(static_cast<uint32_t>(
            static_cast<double>(static_cast<float>(d) / static_cast<float>(total)) * 100.0));
    }
    return posts;
}

std::string listOf(const std::vector<uint32_t>& values) {
    std::string text;
    for (size_t i = 0; i < values.size() && i < 12; ++i) {
        text += (i > 0 ? " " : "") + std::to_string(values[i]);
    }
    return text + (values.size() > 12 ? " ..." : "");
}

void checkRead(zqfuzz::ByteReader& input, Engine& engine, Service& service) {
    const DeviceDataContext& context = *engine.activeDeviceDataContext();
    std::vector<uint8_t> kinds;
    for (uint32_t slot = 0; slot < kUtilitySlots && !input.atEnd(); ++slot) {
        const uint8_t kind = input.byte();
        kinds.push_back(kind);
        std::vector<uint8_t> object;
        if (kind == 1 || kind == 2) {
            object = defaultStream(context);
            object.resize(object.size() - std::min<size_t>(kind == 2 ? input.byte() : 0, object.size()));
        } else if (kind != 0) {
            object = input.bytes(input.u16());
        }
        service.objects.push_back(object);
    }

    // The setlist held before: one empty position under a name of its own.
    EditorLibrarianSetlist setlist(&engine, 0, 0);
    {
        ZqVariant data(kVarDictionary);
        ZqVariant positions(kVarArray);
        positions.array()->append(ZqVariant());
        data["presets"] = positions;
        ZqVariant results;
        setlist.fromVariant(data, ZqVariant(), results);
        setlist.setName(ZqString("Before"));
    }
    ZqVariant payload(kVarDictionary);
    const int32_t result = setlist.readFromDevice(&service, payload);

    // The model: each slot's read and preset in turn, to the first that fails.
    std::vector<std::unique_ptr<EditorLibrarianPreset>> presets;
    std::vector<uint32_t> reads;
    std::vector<uint32_t> done;
    int32_t expected = 0;
    for (uint32_t slot = 0; slot < kUtilitySlots; ++slot) {
        reads.push_back(slot);
        if (slot == service.failing) {
            expected = kSlotFails;
            break;
        }
        const std::vector<uint8_t> none;
        const std::vector<uint8_t>& object = slot < service.objects.size() ? service.objects[slot] : none;
        if (object.empty()) {
            expected = kNoObject;
            break;
        }
        auto preset = std::make_unique<EditorLibrarianPreset>(ZqZeDorPresetV5::kNoDevice,
                                                              ZqZeDorPresetV5::kNoDeviceVersion);
        ZqVariant scratch;
        expected = preset->fromDeviceData(&context, object.data(), object.size(), &scratch, 1);
        if (expected < 0) {
            break;
        }
        presets.push_back(std::move(preset));
        done.push_back(slot + 1);
    }
    ZQ_FUZZ_CHECK(result == expected, "a read answers " + std::to_string(result) + ", the model " +
                                          std::to_string(expected));
    ZQ_FUZZ_CHECK(service.reads == reads, "a read asked for the slots " + listOf(service.reads) +
                                              ", the model " + listOf(reads));
    ZQ_FUZZ_CHECK(engine.progress == progressModel(done, kUtilitySlots),
                  "a read posted the progress " + listOf(engine.progress));
    if (expected < 0) {
        ZQ_FUZZ_CHECK(setlist.getPresetCount() == 1 && setlist.getPreset(0) == nullptr &&
                          std::string(setlist.getName().text()) == "Before" &&
                          setlist.getDeviceId() == 0,
                      "a failed read changed the setlist");
        return;
    }
    ZQ_FUZZ_CHECK(setlist.getPresetCount() == kUtilitySlots &&
                      setlist.getPreset(kUtilitySlots) == nullptr &&
                      std::string(setlist.getName().text()) == EditorLibrarianSetlist::kReadName &&
                      setlist.getDeviceId() == kDevice && setlist.getDeviceVersion() == kFirmware,
                  "a read setlist holds " + std::to_string(setlist.getPresetCount()) +
                      " positions named \"" + setlist.getName().text() + "\"");
    for (uint32_t i = 0; i < setlist.getPresetCount() && i < presets.size(); ++i) {
        const ZqZeDorPresetV5* preset = setlist.getPreset(i);
        std::string where;
        ZQ_FUZZ_CHECK(preset != nullptr && zqfuzz::sameVariant(treeOf(*preset), treeOf(*presets[i]),
                                                               zqfuzz::Compare::kExact, &where),
                      "position " + std::to_string(i) + " is not the preset of slot " +
                          std::to_string(i) + " (" + where + ")");
        // The default preset's stream reads as the default preset without its tone identity (a
        // preset read from the device gets "tnid" 0): it writes that preset's stream.
        ZqBuffer written;
        ZQ_FUZZ_CHECK(preset == nullptr || kinds[i] != 1 ||
                          (const_cast<ZqZeDorPresetV5*>(preset)->toDeviceData(&context, &written,
                                                                              nullptr) >= 0 &&
                           bytesOf(written) == defaultStream(context, false)),
                      "position " + std::to_string(i) + " does not write the stream it was read from");
    }
}

void checkWrite(zqfuzz::ByteReader& input, Engine& engine, Service& service) {
    const std::vector<uint8_t> file = input.rest();
    ZqBuffer text;
    if (!file.empty()) {
        text.append(file.data(), file.size());
    }
    // As the engine's task makes it: for the connected device's ID and version.
    EditorLibrarianSetlist setlist(&engine, service.deviceId(), service.firmwareVersion());
    ZqVariant results;
    if (setlist.loadFromText(text, results) < 0) {
        return;
    }
    const uint32_t positions = setlist.getPresetCount();
    // The model: the filled positions the slots take, each as its writer's bytes.
    uint32_t total = 0;
    for (uint32_t i = 0; i < positions; ++i) {
        total += setlist.getPreset(i) != nullptr ? 1 : 0;
    }
    const uint32_t count = std::min(service.slots, positions);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> writes;
    std::vector<uint32_t> done;
    int32_t expected = kNothingWritten;
    bool stopped = false;
    if (service.slots == 0) {
        expected = kNoSlots;
        stopped = true;
    }
    for (uint32_t i = 0; i < count && !stopped; ++i) {
        auto* preset = dynamic_cast<EditorLibrarianPreset*>(setlist.getPreset(i));
        if (preset == nullptr) {
            continue;
        }
        ZqBuffer bytes;
        ZqVariant scratch;
        expected = preset->toDeviceData(engine.activeDeviceDataContext(), &bytes, &scratch);
        if (expected >= 0 && i == service.failing) {
            expected = kSlotFails;
        }
        if (expected < 0) {
            stopped = true;
            break;
        }
        writes.emplace_back(i, bytesOf(bytes));
        done.push_back(i + 1);
    }
    if (!stopped && !writes.empty() && writes.size() < total) {
        expected = EditorLibrarianSetlist::kPresetsNotWritten;
    }

    ZqVariant payload(kVarDictionary);
    const int32_t result = setlist.writeToDevice(&service, payload);
    ZQ_FUZZ_CHECK(result == expected, "a write of " + std::to_string(positions) + " positions to " +
                                          std::to_string(service.slots) + " slots answers " +
                                          std::to_string(result) + ", the model " +
                                          std::to_string(expected));
    std::vector<uint32_t> slots;
    for (const auto& write : service.writes) {
        slots.push_back(write.first);
    }
    std::vector<uint32_t> expectedSlots;
    for (const auto& write : writes) {
        expectedSlots.push_back(write.first);
    }
    ZQ_FUZZ_CHECK(slots == expectedSlots,
                  "a write wrote the slots " + listOf(slots) + ", the model " + listOf(expectedSlots));
    for (size_t i = 0; i < writes.size() && i < service.writes.size(); ++i) {
        ZQ_FUZZ_CHECK(service.writes[i].second == writes[i].second,
                      "slot " + std::to_string(writes[i].first) + " was written other bytes");
    }
    if (service.slots == 0) {
        ZQ_FUZZ_CHECK(engine.progress.empty(), "a write to no slots posted");
        return;
    }
    ZQ_FUZZ_CHECK(engine.progress == progressModel(done, count),
                  "a write posted the progress " + listOf(engine.progress));
    ZQ_FUZZ_CHECK(payload.get("written").toUInt32() == writes.size() &&
                      (stopped || payload.get("total").toUInt32() == total),
                  "a write's payload says " + std::to_string(payload.get("written").toUInt32()) +
                      " of " + std::to_string(payload.get("total").toUInt32()) + " written");
}

}  // namespace setlistdevice

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace setlistdevice;
    zqfuzz::setUpProcess();
    zqfuzz::PresetWorld& world = zqfuzz::PresetWorld::shared();
    ZQ_FUZZ_CHECK(world.ready(), "the model definitions or the symbol table did not load");
    const zqfuzz::PresetWorld::Registration registration(world);
    ZQ_FUZZ_CHECK(!defaultStream(world.context()).empty(), "the default preset writes no stream");
    if (size < 2) {
        return 0;
    }
    zqfuzz::ByteReader input(data, size);
    const uint8_t control = input.byte();
    const uint8_t failing = input.byte();
    Engine engine(world.context());
    Service service;
    service.failing = failing < 16 ? failing : UINT32_MAX;
    if ((control & 1) != 0) {
        service.slots = kSlotCounts[(control >> 1) & 7];
        checkWrite(input, engine, service);
    } else {
        checkRead(input, engine, service);
    }
    return 0;
}
