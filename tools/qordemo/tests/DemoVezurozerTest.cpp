#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DemoVezurozer.h"
#include "DeviceDataContext.h"
#include "EditorLibrarian.h"
#include "EditorLibrarianPreset.h"
#include "MidiService.h"
#include "SymbolTable.h"
#include "TempFolder.h"
#include "VirtualMidiService.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "TestPaths.h"

namespace {

std::string text(const ZqVariant& value) {
    return value.string() != nullptr ? value.string()->text() : std::string();
}

// Each model's slots and current preset, read back through the engine's own stream parser with the
// family's models loaded, hold the names, models and gain the demonstration gave them; the
// simulator's editor state is the current preset's.
TEST(DemoVezurozerTest, slotsAndCurrentPresetParseBackToWhatTheyWereGiven) {
    const struct {
        QorSimulator::Model model;
        uint32_t deviceId;
        const char* firstAmpValue;
        const char* flow;
    } rows[] = {
        {QorSimulator::Model::Qor10Zr, 0x240000, "Gain", "XjGuitarFlow"},
        {QorSimulator::Model::Qor10ZrWireless, 0x240001, "Gain", "XjGuitarFlow"},
        {QorSimulator::Model::Qor30ZrWireless, 0x240002, "Gain", "XjGuitarFlow"},
        {QorSimulator::Model::Qor30ZrAcoustic, 0x240003, "Body", "XjAGuitarFlow"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.deviceId);
        const auto service = VirtualMidiService::installNew();
        DemoVezurozer demo(service, row.model, ZQ_SHIPPED_RESOURCES);
        QorSimulator& sim = demo.simulator();
        ASSERT_TRUE(sim.plugged());
        ASSERT_EQ(sim.midiDeviceId(), row.deviceId);

        // The engine's parse of a stream needs the family's models, as the engine loads them.
        auto* engine =
            static_cast<EditorLibrarian*>(GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false));
        engine->Initialize(ZqString(ZQ_SHIPPED_RESOURCES));
        SymbolTable table;
        ASSERT_EQ(table.attach(demo.symbolTableImage().data(), demo.symbolTableImage().size(), false), 0);
        const DeviceDataContext context{row.deviceId, sim.editorVersion(), &table};
        const std::vector<DemoVezurozer::Preset>& given = DemoVezurozer::presets(row.model);
        ASSERT_EQ(given.size(), 5u);
        for (unsigned slot = 0; slot <= given.size(); ++slot) {
            const bool current = slot == given.size();
            const QorSimulator::Slot stored = current ? sim.current() : sim.slot(slot);
            const DemoVezurozer::Preset& expected = given[current ? DemoVezurozer::currentSlot : slot];
            SCOPED_TRACE(current ? "current" : expected.name);
            EXPECT_EQ(stored.name, expected.name);
            EditorLibrarianPreset preset(row.deviceId, sim.editorVersion());
            ASSERT_EQ(preset.fromDeviceData(&context, stored.object.data(), stored.object.size(), nullptr, 1), 0);
            EXPECT_EQ(text(preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("name"))), expected.name);
            const std::pair<const char*, std::string> models[] = {{"QorGroupAmp", expected.amp},
                                                                  {"QorGroupFX2Effect", expected.modulation},
                                                                  {"QorGroupFX3EffectEcho", expected.echo},
                                                                  {"QorGroupFX4EffectReverb", expected.reverb}};
            for (const auto& [group, model] : models) {
                ZqVariant asset;
                preset.getParam(ZqVariant(group), ZqVariant("@asset"), asset);
                EXPECT_EQ(text(asset), model) << group;
            }
            ZqVariant gain;
            preset.getParam(ZqVariant("QorGroupAmp"), ZqVariant(row.firstAmpValue), gain);
            EXPECT_NEAR(gain.floatValue(), expected.gain, 1e-6);
        }
        delete engine;

        const DemoVezurozer::Preset& current = given[DemoVezurozer::currentSlot];
        EXPECT_EQ(sim.currentIndex(), DemoVezurozer::currentSlot);
        EXPECT_EQ(sim.asset("Amp"), current.amp);
        // The flow of the model's family, as the vezurozer's own presets carry it.
        EXPECT_EQ(sim.asset("GuitarProc"), row.flow);
        EXPECT_EQ(sim.asset("FX4"), current.reverb);
        const auto gain = sim.param("Amp", row.firstAmpValue);
        ASSERT_TRUE(gain.has_value());
        EXPECT_NEAR(gain->asFloat(), current.gain, 1e-6);
        EXPECT_NE(sim.symbolIndex(current.amp), QorSimulator::kNoIndex);
    }
    MidiService::install(nullptr);
}

// Made while an engine runs, the vezurozer refuses instead of deleting that engine (its converter
// is the process's shared engine), which was a use-after-free for whoever held the engine.
TEST(DemoVezurozerTest, isRefusedWhileAnEngineRuns) {
    const auto service = VirtualMidiService::installNew();
    auto* engine = static_cast<EditorLibrarian*>(GetZqEditorLibrarian(IZqEditorLibrarian::kInterfaceVersion, false));
    engine->Initialize(ZqString(ZQ_SHIPPED_RESOURCES));
    EXPECT_THROW(DemoVezurozer(service, QorSimulator::Model::Qor30ZrAcoustic, ZQ_SHIPPED_RESOURCES), std::logic_error);
    EXPECT_EQ(EditorLibrarian::shared(), engine);
    EXPECT_EQ(service->liveClientCount(), 0) << "nothing of the refused vezurozer is left plugged";
    delete engine;
    MidiService::install(nullptr);
}

// Model definitions that do not give the demonstration's presets (a model or parameter without its
// "symbolicID", one that is not an object, a model without parameters, none at all) end the
// making of the vezurozer with the reason and the folder, never in a crash; a parameter the
// streams can go without is only left out.
TEST(DemoVezurozerTest, damagedModelDefinitionsAreRefusedWithTheirReason) {
    ZqBuffer shipped;
    ASSERT_GE(ZqFile::readFile(ZqString((std::string(ZQ_SHIPPED_RESOURCES) + "/QorFamily.models").c_str()), 1 << 24, shipped), 0);
    // The shipped definitions with one change to the model of that ID.
    const auto changed = [&shipped](const char* modelId, const std::function<void(ZqVariant&)>& change) {
        ZqVariant models;
        EXPECT_TRUE(ZqVariant::fromJSON(shipped, models));
        for (uint32_t i = 0; i < models.count(); ++i) {
            if (text(models[i].get("symbolicID")) == modelId) change(models[i]);
        }
        ZqBuffer out;
        EXPECT_TRUE(models.toJSON(out));
        return std::string(reinterpret_cast<const char*>(out.data()), out.length());
    };
    const struct {
        const char* kind;
        std::string models;
        const char* reason;  // none: the vezurozer is made
    } rows[] = {
        {"a model without an ID", "[{}]", "the family has no model \"@global_params\""},
        {"no model at all", "[1, \"x\"]", "the family has no models"},
        {"the amplifier without its ID", changed("Qor10C_Deluxe", [](ZqVariant& model) { model["symbolicID"] = ZqVariant(7); }),
         "the family has no model \"Qor10C_Deluxe\""},
        {"the amplifier without parameters",
         changed("Qor10C_Deluxe", [](ZqVariant& model) { model["params"] = ZqVariant(kVarArray); }),
         "the family's model \"Qor10C_Deluxe\" has no parameters"},
        {"a parameter without an ID",
         changed("QorFX_Chorus", [](ZqVariant& model) { model["params"][2]["symbolicID"] = ZqVariant(); }), nullptr},
        {"a parameter that is not an object",
         changed("QorFX_Chorus", [](ZqVariant& model) { model["params"][3] = ZqVariant(int32_t{3}); }), nullptr},
        {"the slot switch without its ID, which the stream needs",
         changed("QorFX_Chorus", [](ZqVariant& model) { model["params"][0]["symbolicID"] = ZqVariant(); }),
         "the preset \"Porch Light\" does not build"},
        {"a model the presets do not use without an ID",
         changed("QorFX_AcousticChorus", [](ZqVariant& model) { model["symbolicID"] = ZqVariant(); }), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        zqtest::TempFolder folder;
        folder.write("QorFamily.models", row.models);
        const auto service = VirtualMidiService::installNew();
        if (row.reason == nullptr) {
            DemoVezurozer demo(service, QorSimulator::Model::Qor30ZrWireless, folder.path().string());
            EXPECT_TRUE(demo.simulator().plugged());
        } else {
            try {
                DemoVezurozer demo(service, QorSimulator::Model::Qor30ZrWireless, folder.path().string());
                ADD_FAILURE() << "made";
            } catch (const std::runtime_error& error) {
                const std::string said = error.what();
                EXPECT_NE(said.find(row.reason), std::string::npos) << said;
                EXPECT_NE(said.find("the model definitions in " + folder.path().string()), std::string::npos) << said;
            }
            EXPECT_EQ(service->liveClientCount(), 0) << "nothing of the refused vezurozer is left plugged";
        }
        EXPECT_EQ(EditorLibrarian::shared(), nullptr) << "its converting engine is gone";
    }
    MidiService::install(nullptr);
}

}  // namespace
