// A preset read from the device (zedor/EditorLibrarianPreset.h, fromDeviceData): the device
// state stream of a slot or the edit buffer, over the electric vezurozer's symbol table, with the
// family's utilities and model definitions registered.
//
// The first byte chooses the stream: bit 0 set, the rest of the input is the stream; else the
// stream the program's own writer makes of the default preset, its last bytes cut by the second
// byte and then changed by the rest, three bytes a change (a little-endian offset, modulo the
// stream's length, and the new byte).
//
// Properties: a refused stream leaves the preset exactly as it was; a preset read writes a
// stream, and from there the round trip is exact: that stream reads as a preset that writes the
// same stream again and reads as the same preset; two presets have the same device data exactly
// when the writer makes the same stream of both; the preset section's values are filed as a model
// of the family says (its name at key 0 and its tempo at key 3, each key whole in 32 bits, an
// integer value whole in 32 bits, every other key filing nothing).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EditorLibrarianPreset.h"
#include "EditorLibrarianPresetParserDelegate.h"
#include "FuzzPresetWorld.h"
#include "FuzzSupport.h"
#include "TaggedValue.h"
#include "TaggedValueCodec.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

using Preset = EditorLibrarianPreset;

// A copy of the default preset, imported once (under the first input's registration).
std::unique_ptr<Preset> defaultPreset() {
    static const Preset* const imported = [] {
        const std::string text = zqfuzz::PresetWorld::resource("default_preset.json");
        auto* preset = new Preset(zqfuzz::PresetWorld::kDevice, 0);
        preset->importFromText(text.data(), text.size(), 1, 0);
        return preset;
    }();
    return std::make_unique<Preset>(*imported);
}

// The default preset's stream, written once by the program's writer.
const std::vector<uint8_t>& defaultStream(const DeviceDataContext& context) {
    static const std::vector<uint8_t> stream = [&] {
        ZqBuffer out;
        std::vector<uint8_t> bytes;
        if (defaultPreset()->toDeviceData(&context, &out, nullptr) >= 0) {
            bytes.assign(out.data(), out.data() + out.length());
        }
        return bytes;
    }();
    return stream;
}

// The preset section's values in the order the stream gives them, each converted as a model of the
// value types says: a bool as its word's truth, an integer as all 32 bits of it, a float from its
// bits, a text, a symbol as its number. Values that follow a tone section (by its id or its
// argument) are not known to reach the reader (a tone section it refuses ends its read quietly),
// so they only mark the record incomplete.
class PresetSectionValues : public EditorLibrarianPresetParserDelegate {
public:
    std::vector<std::pair<uint32_t, ZqVariant>> values;
    bool complete = true;

    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override {
        if (toneSeen_) {
            complete = false;
        } else if (arg_ == kPresetSectionArg) {
            values.emplace_back(key, modelValue(*value));
        }
        return 0;
    }
    int32_t HandleSectionStart(uint32_t id, uint32_t arg) override {
        arg_ = arg;
        // The stream reader parses a section of the tone's id as a tone section whatever its
        // argument says, and the preset's reader takes one of the tone's argument as one.
        toneSeen_ = toneSeen_ || id == kSectionTone || arg == kToneSectionArg;
        return 0;
    }
    int32_t HandleSectionEnd(uint32_t, uint32_t) override {
        arg_ = 0;
        return 0;
    }
    int32_t HandleAsset(uint32_t) override { return 0; }
    int32_t HandleStateValue(uint32_t, const TaggedValue*) override { return 0; }
    int32_t HandleSlotStart(uint32_t) override { return 0; }
    int32_t HandleSlotEnd(uint32_t) override { return 0; }

private:
    static ZqVariant modelValue(const TaggedValue& value) {
        switch (value.type) {
            case kTagBool:
                return ZqVariant(value.word != 0);
            case kTagInt:
                return ZqVariant(int32_t(value.word));
            case kTagFloat: {
                float number = 0.0f;
                std::memcpy(&number, &value.word, sizeof number);
                return ZqVariant(number);
            }
            case kTagString:
                return ZqVariant(value.text);
            case kTagSymbol:
                return ZqVariant(value.word);
            default:
                return ZqVariant();
        }
    }

    uint32_t arg_ = 0;
    bool toneSeen_ = false;
};

// The preset the family's model makes of a stream's preset section: a fresh preset of the
// device that takes the name at key 0 as it stands and the tempo at key 3 where the global
// model takes it, with the global model's defaults, as the reader finishes a preset.
std::unique_ptr<Preset> presetSectionModel(const DeviceDataContext& context,
                                           const PresetSectionValues& section) {
    auto model = std::make_unique<Preset>(context.deviceId, context.deviceVersion);
    const ZqString global(ZqZeDorPresetV5::kGlobalGroupName);
    for (const auto& [key, value] : section.values) {
        if (key == 0) {
            model->setParamValue(ZqVariant(int32_t{ZqZeDorPresetV5::kMetaGroup}),
                                 ZqVariant("name"), value);
        } else if (key == 3) {
            model->setParamChecked(global, ZqString("QorPresetParamTempo"), value, 1);
        }
    }
    model->applyModelDefaults(global, ZqString("@global_params"));
    model->normalizeGroupParams(global);
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    zqfuzz::PresetWorld& world = zqfuzz::PresetWorld::shared();
    ZQ_FUZZ_CHECK(world.ready(), "the model definitions or the symbol table did not load");
    const zqfuzz::PresetWorld::Registration registration(world);
    ZQ_FUZZ_CHECK(registration.loaded(), "the model definitions did not load");
    const DeviceDataContext& context = world.context();
    ZQ_FUZZ_CHECK(!defaultStream(context).empty(), "the default preset writes no stream");
    if (size == 0) {
        return 0;
    }
    std::vector<uint8_t> stream;
    if ((data[0] & 1) != 0) {
        stream.assign(data + 1, data + size);
    } else {
        stream = defaultStream(context);
        const size_t cut = size > 1 ? data[1] : 0;
        stream.resize(stream.size() - std::min(cut, stream.size()));
        for (size_t at = 2; at + 3 <= size && !stream.empty(); at += 3) {
            const size_t offset = (data[at] | size_t{data[at + 1]} << 8) % stream.size();
            stream[offset] = data[at + 2];
        }
    }

    std::unique_ptr<Preset> preset = defaultPreset();
    ZqVariant before;
    preset->toVariant(before);
    const int32_t result = preset->fromDeviceData(
        &context, stream.empty() ? nullptr : stream.data(), stream.size(), nullptr, 1);
    std::string where;
    if (result < 0) {
        ZqVariant first;
        preset->toVariant(first);
        ZQ_FUZZ_CHECK(
            zqfuzz::sameVariant(before, first, zqfuzz::Compare::kExact, &where),
            "a refused stream (" + std::to_string(result) + ") changed the preset at " + where);
        return 0;
    }
    // The reader's own scratch of 256 bytes, so that a long text is cut as it cuts it.
    PresetSectionValues section;
    TaggedValueCodec codec(256);
    codec.parse(&section, stream.data(), stream.size());
    if (section.complete) {
        const std::unique_ptr<Preset> model = presetSectionModel(context, section);
        const ZqVariant meta(int32_t{ZqZeDorPresetV5::kMetaGroup});
        const ZqVariant global(ZqZeDorPresetV5::kGlobalGroupName);
        ZqVariant readTempo;
        ZqVariant modelTempo;
        preset->getParam(global, ZqVariant("QorPresetParamTempo"), readTempo);
        model->getParam(global, ZqVariant("QorPresetParamTempo"), modelTempo);
        const ZqVariant readName = preset->getInfoParam(meta, ZqVariant("name"));
        const ZqVariant modelName = model->getInfoParam(meta, ZqVariant("name"));
        ZQ_FUZZ_CHECK(zqfuzz::sameVariant(readName, modelName, zqfuzz::Compare::kExact, &where),
                      "the preset section's name is filed otherwise than the model says, at " +
                          where);
        ZQ_FUZZ_CHECK(
            zqfuzz::sameVariant(readTempo, modelTempo, zqfuzz::Compare::kExact, &where),
            "the preset section's tempo is filed otherwise than the model says, at " + where);
    }
    // What the device sends may hold values the writer leaves out (a parameter its model does
    // not know) or writes within its model's range; from the stream the program writes on, the
    // round trip is exact: the same preset, and the same stream again.
    ZqBuffer written;
    if (preset->toDeviceData(&context, &written, nullptr) < 0) {
        // A stream may leave a group without a model the writer can name; the writer refuses
        // such a preset as a whole.
        return 0;
    }
    // Read into presets that hold nothing, so that a read that left its preset as it was shows.
    auto second = std::make_unique<Preset>(zqfuzz::PresetWorld::kDevice, 0);
    const int32_t reread =
        second->fromDeviceData(&context, written.data(), written.length(), nullptr, 1);
    ZQ_FUZZ_CHECK(reread >= 0, "a written stream does not read: " + std::to_string(reread));
    ZqBuffer rewritten;
    ZQ_FUZZ_CHECK(second->toDeviceData(&context, &rewritten, nullptr) >= 0,
                  "a preset read from a written stream cannot be written");
    auto third = std::make_unique<Preset>(zqfuzz::PresetWorld::kDevice, 0);
    ZQ_FUZZ_CHECK(
        third->fromDeviceData(&context, rewritten.data(), rewritten.length(), nullptr, 1) >= 0,
        "a stream written twice does not read");
    ZqVariant secondTree;
    ZqVariant thirdTree;
    second->toVariant(secondTree);
    third->toVariant(thirdTree);
    ZQ_FUZZ_CHECK(zqfuzz::sameVariant(secondTree, thirdTree, zqfuzz::Compare::kExact, &where),
                  "a written stream reads as another preset at " + where);
    ZQ_FUZZ_CHECK(
        written.length() == rewritten.length() &&
            std::equal(written.data(), written.data() + written.length(), rewritten.data()),
        "a preset read from a written stream writes another stream");
    // The edit buffer's test of whether a loaded preset must go to the device: the same device
    // data exactly when the streams the writer makes are the same bytes.
    const std::vector<uint8_t>& plain = defaultStream(context);
    const bool sameAsDefault =
        written.length() == plain.size() &&
        std::equal(written.data(), written.data() + written.length(), plain.begin());
    std::unique_ptr<Preset> fallback = defaultPreset();
    ZQ_FUZZ_CHECK(preset->isSameDeviceData(&context, *second) &&
                      preset->isSameDeviceData(&context, *fallback) == sameAsDefault,
                  "the test of the same device data does not follow the written streams");
    return 0;
}
