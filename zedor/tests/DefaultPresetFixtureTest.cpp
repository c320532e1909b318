/*
 * Checks that the two default preset files load as presets and need no correction by the model
 * definitions. Each file is read twice: through TestPreset, for its device and info values, and as
 * a plain JSON tree, for the raw parameters. The definitions are loaded once and then set to each
 * fixture's device. A raw value passes only if getParamDef hands it back with the same type and
 * value.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "TestPreset.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"
#include "TestPaths.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which shows up later as a failed load.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ZqBuffer bufferOf(const std::string& text) {
    ZqBuffer buffer;
    buffer.append(text.data(), text.size());
    return buffer;
}

// Every group the device's stream is built from, and nothing else.
const struct {
    const char* file;
    uint32_t device;
    // Compared as a whole set, so a group too many fails just as a missing one does.
    std::set<std::string> groups;
} kDefaults[] = {
    {"default_preset.json", 0x240002,
     {"global", "QorGroupFX1Compressor", "QorGroupFX2Effect", "QorGroupFX3EffectEcho",
      "QorGroupFX4EffectReverb", "QorGroupAmp", "QorGroupGate", "QorGroupCab"}},
    {"default_preset_acoustic.json", 0x240003,
     {"global", "QorGroupFX1Compressor", "QorGroupFX2Effect", "QorGroupFX3EffectEcho",
      "QorGroupFX4EffectReverb", "QorGroupAmp", "QorGroupMic", "QorGroupStereoImagerAcoustic"}},
};

TEST(DefaultPresetFixtures, loadAsPresetsWhoseValuesTheModelsAccept) {
    ZqZeDorModelDefs* defs = ZqZeDorModelDefs::acquire();
    // Both files go into the same definitions before a fixture is checked, because each group's
    // model is looked up there.
    for (const char* models : {"qor-effects.models", "qor-amps.models"}) {
        ASSERT_TRUE(defs->loadFromJSONText(bufferOf(fileText(std::string(ZQ_RESOURCES) + "/" + models))));
    }
    for (const auto& fixture : kDefaults) {
        SCOPED_TRACE(fixture.file);
        const std::string text = fileText(std::string(ZQ_RESOURCES) + "/" + fixture.file);
        TestPreset preset;
        ASSERT_EQ(preset.loadFromText(text.data(), static_cast<uint32_t>(text.size()), true, false,
                                      nullptr),
                  0);
        EXPECT_EQ(preset.getDeviceId(), fixture.device);
        // The info values are filed under the integer key 2, while the tone's groups are addressed
        // by name.
        EXPECT_FALSE(preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("name")).isNull());
        const ZqVariant tnid = preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("tnid"));
        ASSERT_EQ(tnid.type(), kVarInt64);
        // Unequal halves let a test that writes the two 32-bit words separately notice when they
        // are swapped.
        EXPECT_NE(tnid.int64Value() >> 32, tnid.int64Value() & 0xFFFFFFFF);
        ZqVariant tempo;
        ASSERT_NE(preset.getParam(ZqVariant("global"), ZqVariant("QorPresetParamTempo"), tempo), 0);
        EXPECT_EQ(tempo.type(), kVarFloat);

        defs->setDevice(fixture.device, 0);
        ZqVariant file;
        // Parsing the text again keeps the comparison on what the file says, not on what
        // loadFromText made of it.
        ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(text), file));
        const ZqVariant::Dictionary* tone = file.get("data").get("tone").dictionary();
        ASSERT_NE(tone, nullptr);
        std::set<std::string> groups;
        for (auto entry = tone->begin(); !entry.atEnd(); ++entry) {
            const std::string group = entry.key().string()->text();
            groups.insert(group);
            const ZqVariant& params = entry.value();
            // The global group has no "@asset"; the model that describes its parameters has the
            // fixed name "@global_params".
            const ZqString model = group == "global" ? ZqString("@global_params")
                                                     : *params.get("@asset").string();
            ASSERT_NE(defs->findModel(model), nullptr) << group << " " << model.text();
            for (auto param = params.dictionary()->begin(); !param.atEnd();
                 ++param) {
                const ZqString name = *param.key().string();
                // "@asset" names the model and is not one of its parameters, so there is no
                // definition to check it against.
                if (name == "@asset") {
                    continue;
                }
                ZqVariant out;
                EXPECT_TRUE(defs->getParamDef(model, name, param.value(), out, 0))
                    << group << " " << name.text();
                // A value that was accepted only after a change fails here: an integer 6 for a
                // float parameter would come back as 6.0, with another type.
                EXPECT_EQ(out.type(), param.value().type()) << group << " " << name.text();
                EXPECT_EQ(ZqVariant::compare(out, param.value()), 0) << group << " " << name.text();
            }
        }
        EXPECT_EQ(groups, fixture.groups);
    }
    ZqZeDorModelDefs::release();
}

}  // namespace
