#include "DemoVezurozer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "DeviceDataContext.h"
#include "DeviceSpecificEditorLibUtils.h"
#include "EditorLibrarian.h"
#include "EditorLibrarianPreset.h"
#include "EditorLibrarianPresetParserDelegate.h"
#include "SymbolTable.h"
#include "SymbolTableImage.h"
#include "TaggedValueCodec.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"
#include "ZqZeDorRegistrations.h"

namespace {

// The names the family's streams and editor channel carry besides those of the models: the
// slots, the two flows, the flow's state values (bare on the editor channel, with "State" in a
// stream) and the device-level values.
const char* const familySlots[] = {"GuitarProc", "FX1", "FX2", "FX3", "FX4", "Amp", "StereoImager"};
const char* const familyFlows[] = {"XjGuitarFlow", "XjAGuitarFlow"};
const char* const flowStateValues[] = {"FX1Enable",  "FX2Enable",        "FX2Mix",      "FX3Enable",    "FX3Mix",
                                       "FX4Enable",  "FX4WetSend",       "GateEnable",  "SpkSimType",   "Decay",
                                       "Thresh",     "StereoImagerType", "MicRevMix",   "MicHPFEnable", "MicLowGain",
                                       "MicMidGain", "MicHiGain"};
const char* const deviceValues[] = {"MicVolume", "GuitarVolume", "AudioVolume", "TunerEnable"};
constexpr char stateSuffix[] = "State";

// A model's or parameter's "symbolicID"; none when it is missing, not text or empty, which the
// engine's catalogue takes as the empty key.
std::optional<std::string> symbolicIdOf(const ZqVariant& value) {
    const ZqString* text = value.string();
    if (text == nullptr || text->text() == nullptr || text->length() == 0) return std::nullopt;
    return std::string(text->text(), text->length());
}

// Every model's ID, and each of its parameters bare and as a state record name.
std::vector<std::string> familyNames(const ZqZeDorModelDefs& defs) {
    std::vector<std::string> names(std::begin(familySlots), std::end(familySlots));
    names.insert(names.end(), std::begin(familyFlows), std::end(familyFlows));
    for (const char* value : flowStateValues) {
        names.emplace_back(value);
        names.push_back(std::string(value) + stateSuffix);
    }
    names.insert(names.end(), std::begin(deviceValues), std::end(deviceValues));
    for (uint32_t i = 0; i < defs.getModelCount(); ++i) {
        const ZqZeDorModelDefs::ModelDef* model = defs.getModelAt(i);
        if (model == nullptr) continue;
        // A model or parameter without a name of its own has nothing a stream could carry.
        if (const auto name = symbolicIdOf(model->getValue("symbolicID"))) names.push_back(*name);
        const ZqVariant::Array* params = model->getValue("params").array();
        for (uint32_t p = 0; params != nullptr && p < params->count(); ++p) {
            const auto param = symbolicIdOf((*params)[p].get("symbolicID"));
            if (!param) continue;
            names.push_back(*param);
            names.push_back(*param + stateSuffix);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The named parameters of a model the presets use, which must have at least one.
std::vector<std::string> paramsOf(const ZqZeDorModelDefs& defs, const std::string& modelID) {
    std::vector<std::string> ids;
    const ZqZeDorModelDefs::ModelDef* model = defs.findModel(ZqString(modelID.c_str()));
    if (model == nullptr) {
        throw std::runtime_error("the family has no model \"" + modelID + "\"");
    }
    const ZqVariant::Array* params = model->getValue("params").array();
    for (uint32_t p = 0; params != nullptr && p < params->count(); ++p) {
        if (const auto param = symbolicIdOf((*params)[p].get("symbolicID"))) ids.push_back(*param);
    }
    if (ids.empty()) {
        throw std::runtime_error("the family's model \"" + modelID + "\" has no parameters");
    }
    return ids;
}

// The preset's groups with their models, each value at its model's default but the amplifier's
// first one, which takes the preset's gain, and the reverb, which is on.
std::vector<uint8_t> presetStream(const ZqZeDorModelDefs& defs, uint32_t deviceId, uint32_t version,
                                  const SymbolTable& table, const DemoVezurozer::Preset& demo, int32_t toneId) {
    EditorLibrarianPreset preset(deviceId, version);
    preset.setParamValue(ZqVariant(int32_t{2}), ZqVariant("name"), ZqVariant(demo.name.c_str()));
    preset.setParamValue(ZqVariant(int32_t{2}), ZqVariant("tnid"), ZqVariant(toneId));
    const std::pair<const char*, std::string> groups[] = {
        {"global", "@global_params"},
        {"QorGroupFX1Compressor", "QorFX_Compressor"},
        {"QorGroupFX2Effect", demo.modulation},
        {"QorGroupFX3EffectEcho", demo.echo},
        {"QorGroupFX4EffectReverb", demo.reverb},
        {"QorGroupAmp", demo.amp},
        {"QorGroupGate", "noiseGate"},
        {"QorGroupCab", "speakerSimulator"},
        {"QorGroupMic", "MIC"},
        {"QorGroupStereoImagerAcoustic", "StereoImager"},
    };
    for (const auto& [group, modelID] : groups) {
        const ZqVariant groupKey(group);
        if (std::string(group) != "global") {
            preset.setParam(groupKey, ZqVariant("@asset"), ZqVariant(modelID.c_str()), 1);
        }
        for (const std::string& param : paramsOf(defs, modelID)) {
            ZqVariant value;
            if (!defs.getParamDefault(ZqString(modelID.c_str()), ZqString(param.c_str()), value)) {
                throw std::runtime_error("no default of " + modelID + " " + param);
            }
            preset.setParam(groupKey, ZqVariant(param.c_str()), value, 1);
        }
    }
    preset.setParam(ZqVariant("QorGroupAmp"), ZqVariant(paramsOf(defs, demo.amp).front().c_str()),
                    ZqVariant(static_cast<float>(demo.gain)), 1);
    preset.setParam(ZqVariant("QorGroupFX4EffectReverb"), ZqVariant("@enabled"), ZqVariant(true), 1);
    const DeviceDataContext context{deviceId, version, &table};
    ZqBuffer out;
    const int32_t result = preset.toDeviceData(&context, &out, nullptr);
    if (result != 0) {
        throw std::runtime_error("the preset \"" + demo.name + "\" does not build (" + std::to_string(result) + ")");
    }
    return std::vector<uint8_t>(out.data(), out.data() + out.length());
}

// Reads a stream into the editor state the simulator answers with: each slot's model, its state
// values under their editor-channel names, and the preset's tone identity and tempo.
class EditorStateReader final : public EditorLibrarianPresetParserDelegate {
public:
    EditorStateReader(QorSimulator& simulator, const SymbolTable& table) : simulator_(simulator), table_(table) {}

    int32_t HandleAsset(uint32_t assetSymbol) override {
        if (const char* asset = table_.nameAtIndex(assetSymbol); asset != nullptr && !slot_.empty()) {
            simulator_.setAsset(slot_, asset);
        }
        return 0;
    }
    int32_t HandleStateValue(uint32_t stateKey, const TaggedValue* value) override {
        const char* state = table_.nameAtIndex(stateKey);
        const std::string name = state != nullptr ? state : "";
        constexpr std::size_t suffix = sizeof stateSuffix - 1;
        if (slot_.empty() || value == nullptr || name.size() <= suffix ||
            name.compare(name.size() - suffix, suffix, stateSuffix) != 0) {
            return 0;
        }
        if (const auto converted = deviceValue(*value)) {
            simulator_.setParam(slot_, name.substr(0, name.size() - suffix), *converted);
        }
        return 0;
    }
    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override {
        // Keys 1 to 3 of the preset section: the tone identity's halves and the tempo.
        if (value != nullptr && key >= 1 && key <= 3) {
            if (const auto converted = deviceValue(*value)) simulator_.setGlobalValue(key, *converted);
        }
        return 0;
    }
    int32_t HandleSlotStart(uint32_t slotSymbol) override {
        const char* slot = table_.nameAtIndex(slotSymbol);
        slot_ = slot != nullptr ? slot : "";
        return 0;
    }
    int32_t HandleSlotEnd(uint32_t) override { return 0; }
    int32_t HandleSectionStart(uint32_t, uint32_t) override { return 0; }
    int32_t HandleSectionEnd(uint32_t, uint32_t) override { return 0; }

private:
    static std::optional<QorSimulator::DeviceValue> deviceValue(const TaggedValue& value) {
        using DeviceValue = QorSimulator::DeviceValue;
        switch (value.type) {
            case kTagBool: return DeviceValue::ofBool(value.word != 0);
            case kTagInt: return DeviceValue{DeviceValue::Int, value.word};
            case kTagFloat: return DeviceValue{DeviceValue::Float, value.word};
            default: return std::nullopt;
        }
    }

    QorSimulator& simulator_;
    const SymbolTable& table_;
    std::string slot_;
};

// Takes the name record out of a preset object's preset section.
class PresetNameReader final : public EditorLibrarianPresetParserDelegate {
public:
    std::optional<std::string> name;

    int32_t HandleAsset(uint32_t) override { return 0; }
    int32_t HandleStateValue(uint32_t, const TaggedValue*) override { return 0; }
    int32_t HandleGlobalValue(uint32_t key, const TaggedValue* value) override {
        if (inPresetSection_ && key == 0 && value != nullptr && value->type == kTagString && value->text != nullptr)
            name = value->text;
        return 0;
    }
    int32_t HandleSlotStart(uint32_t) override { return 0; }
    int32_t HandleSlotEnd(uint32_t) override { return 0; }
    int32_t HandleSectionStart(uint32_t sectionId, uint32_t) override {
        inPresetSection_ = sectionId == kSectionPreset;
        return 0;
    }
    int32_t HandleSectionEnd(uint32_t, uint32_t) override {
        inPresetSection_ = false;
        return 0;
    }

private:
    bool inPresetSection_ = false;
};

}  // namespace

QorSimulator::ObjectNameReader DemoVezurozer::presetNameReader() {
    return [](const std::vector<uint8_t>& object) -> std::optional<std::string> {
        PresetNameReader reader;
        TaggedValueCodec codec(256);
        if (object.empty() || codec.parse(&reader, object.data(), object.size()) < 0) return std::nullopt;
        return reader.name;
    };
}

const std::vector<DemoVezurozer::Preset>& DemoVezurozer::presets(QorSimulator::Model model) {
    static const std::vector<Preset> standard = {
        {"Porch Light", "Qor10C_Deluxe", "QorFX_Chorus", "QorFX_DigitalDelay", "QorFX_RoomReverb", 0.35},
        {"Amber Crunch", "Qor10X_Brown1", "QorFX_Phaser", "QorFX_Echo", "QorFX_SpringReverb", 0.65},
        {"Glass Morning", "Qor30_ModernClean", "QorFX_Chorus", "QorFX_DigitalDelay", "QorFX_HallReverb", 0.25},
        {"Night Lead", "Qor30_BoutiqueLead", "QorFX_Flanger", "QorFX_Echo", "QorFX_PlateReverb", 0.8},
        {"Low Tide", "Qor10_Bass_Classic", "QorFX_Tremolo", "QorFX_DigitalDelay", "QorFX_RoomReverb", 0.45},
    };
    static const std::vector<Preset> acoustic = {
        {"Spruce Room", "Qor10_Aco_Condenser1LE", "QorFX_AcousticChorus", "QorFX_AcousticDelay", "QorFX_AcousticHall", 0.5},
        {"Nylon Evening", "Qor10_Aco_Nylon1LE", "QorFX_AcousticChorus", "QorFX_AcousticDelay", "QorFX_AcousticPlate", 0.4},
        {"Front Row", "Qor10_Aco_Dynamic1LE", "QorFX_AcousticChorus", "QorFX_AcousticDelay", "QorFX_AcousticHall", 0.6},
        {"Warm Tube", "Qor10_Aco_Tube1LE", "QorFX_AcousticChorus", "QorFX_AcousticDelay", "QorFX_AcousticPlate", 0.55},
        {"Plain Wood", "Qor10_Aco_Condenser1LE", "QorFX_AcousticChorus", "QorFX_AcousticDelay", "QorFX_AcousticHall", 0.5},
    };
    return model == QorSimulator::Model::Qor30ZrAcoustic ? acoustic : standard;
}

DemoVezurozer::DemoVezurozer(std::shared_ptr<VirtualMidiService> service, QorSimulator::Model model,
                             const std::string& resourceFolder)
    : simulator_(std::make_unique<QorSimulator>(std::move(service), model)) {
    // The converter below is the process's shared engine, deleted when the streams are made: with
    // an engine already running, that would be the application's.
    if (EditorLibrarian::shared() != nullptr) {
        throw std::logic_error("a demonstration vezurozer is made before the engine starts");
    }
    const uint32_t deviceId = simulator_->midiDeviceId();
    const uint32_t version = simulator_->editorVersion();
    // The models convert with a family's model definitions as an engine loads them: one of its
    // own, gone before the application's engine starts.
    auto* converter =
        static_cast<EditorLibrarian*>(GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false));
    converter->Initialize(ZqString(resourceFolder.c_str()));
    // The streams take the model's form (the acoustic flow and its values, or the electric one)
    // from the device the converter's utilities stand for, as a connected engine's would.
    converter->utilities()->setDeviceId(deviceId);
    std::vector<QorSimulator::Slot> slots;
    SymbolTable table;
    try {
        const ZqZeDorModelDefs* defs = ZqZeDorRegistrations::publishedModelDefs();
        if (defs == nullptr || defs->getModelCount() == 0) {
            throw std::runtime_error("the family has no models");
        }
        symbolTable_ = buildSymbolTableImage(familyNames(*defs));
        if (table.attach(symbolTable_.data(), symbolTable_.size(), false) != 0) {
            throw std::runtime_error("the family's symbol table does not attach");
        }
        const std::vector<Preset>& demo = presets(model);
        for (std::size_t i = 0; i < demo.size(); ++i) {
            const int32_t toneId = static_cast<int32_t>(deviceId & 0xFF) * 100 + static_cast<int32_t>(i) + 1;
            slots.push_back({presetStream(*defs, deviceId, version, table, demo[i], toneId), demo[i].name,
                             static_cast<uint64_t>(toneId)});
        }
    } catch (const std::runtime_error& error) {
        delete converter;
        // The models come from every "*.models" file of the folder, as the engine loads them.
        throw std::runtime_error(std::string(error.what()) + " (the model definitions in " + resourceFolder + ")");
    } catch (...) {
        delete converter;
        throw;
    }
    delete converter;

    simulator_->setSymbolTableImage(symbolTable_);
    simulator_->setObjectNameReader(presetNameReader());
    for (unsigned slot = 0; slot < slots.size(); ++slot) simulator_->setSlot(slot, slots[slot]);
    simulator_->setSystemSetting(0, QorSimulator::DeviceValue::ofInt(currentSlot));
    simulator_->setCurrent(slots[currentSlot]);
    simulator_->setModified(false);
    EditorStateReader reader(*simulator_, table);
    TaggedValueCodec codec(256);
    const std::vector<uint8_t>& current = slots[currentSlot].object;
    codec.parse(&reader, current.data(), current.size());
    simulator_->answerCommandFrames();
    simulator_->plug();
}

DemoVezurozer::~DemoVezurozer() {
    simulator_->unplug();
}
