/*
 * Turns two tables of short recipes into complete preset files. The generator loads the model
 * definitions from text, then pairs each family's recipes with its titles by position and has
 * Builder make one preset per pair. Builder picks a model for each group, writes that model's
 * defaults and lays the recipe's settings over them, checking names and values against the
 * definitions. The first failure stops the run and leaves its reason in the shared error string;
 * the caller's list is replaced only when both families succeed.
 */
#include "FactoryPresetGenerator.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "EditorLibrarianPreset.h"
#include "FactoryPresetTitles.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorModelDefs.h"

namespace factorypresets {

namespace {

// The models' devices: the electric presets belong to the standard wireless model, the acoustic
// ones to the acoustic model. The engine keeps the connected device when it loads them.
constexpr uint32_t kElectricDevice = 0x240002;
constexpr uint32_t kAcousticDevice = 0x240003;
// The tone identity: the device in the high half, this marker and the button in the low half.
constexpr uint64_t kToneIdMarker = 0x00F00000;
// The meta group is addressed by number, while the model groups below are addressed by name.
constexpr int32_t kMetaGroup = ZqZeDorPresetV5::kMetaGroup;

// The name is borrowed and not copied: it points to a literal or into the list of knob names in
// build, which has to outlive the setting.
struct Setting {
    const char* param;
    // Holds switches and list indexes as well as continuous values, so a switch is 0 or 1 and
    // cabinet 10 is 10.0.
    double value;
};

// One model in the group of its category, with the settings that differ from its defaults. An
// effect (a model with "@enabled") is switched on unless a setting says otherwise.
struct Block {
    // The group is not given here: build derives it from the model's category in the definitions.
    const char* model;
    std::vector<Setting> settings;
};

// A recipe states just what differs. Groups it does not mention keep the family's default model
// with that model's default settings.
struct Recipe {
    // Must not be zero, as build divides by it: 120 is stored as 60000 / 120 = 500 milliseconds,
    // and 110 as 545 (545.45 rounded).
    double tempo;  // beats per minute
    // Goes straight into the amplifier group, without the category lookup that blocks go through.
    const char* amp;
    // The amplifier's knobs in the order of the model's parameters.
    std::vector<double> knobs;
    // Order has no effect between different groups. If two blocks fall in one group, the later one
    // replaces the earlier one.
    std::vector<Block> blocks;
};

// The group each model category fills.
const std::map<int32_t, const char*> kGroupOfCategory = {
    {0, "global"},       {1, "QorGroupFX1Compressor"},   {2, "QorGroupFX2Effect"},
    {3, "QorGroupFX3EffectEcho"}, {4, "QorGroupFX4EffectReverb"}, {5, "QorGroupAmp"},
    {6, "QorGroupGate"}, {7, "QorGroupCab"},             {8, "QorGroupMic"},
    {9, "QorGroupStereoImagerAcoustic"},
};

// Each family's groups with the model a group holds when the recipe names none.
const std::vector<std::pair<const char*, const char*>> kElectricGroups = {
    {"global", "@global_params"},
    {"QorGroupFX1Compressor", "QorFX_Compressor"},
    {"QorGroupFX2Effect", "QorFX_Chorus"},
    {"QorGroupFX3EffectEcho", "QorFX_DigitalDelay"},
    {"QorGroupFX4EffectReverb", "QorFX_RoomReverb"},
    {"QorGroupAmp", "Qor10C_Deluxe"},
    {"QorGroupGate", "noiseGate"},
    {"QorGroupCab", "speakerSimulator"},
};
// Has a microphone and a stereo imager where the electric family has a gate and a cabinet. A block
// whose category belongs to a missing group makes build fail, so gate and cabinet blocks cannot be
// used in acoustic recipes.
const std::vector<std::pair<const char*, const char*>> kAcousticGroups = {
    {"global", "@global_params"},
    {"QorGroupFX1Compressor", "QorFX_Compressor"},
    {"QorGroupFX2Effect", "QorFX_AcousticChorus"},
    {"QorGroupFX3EffectEcho", "QorFX_AcousticDelay"},
    {"QorGroupFX4EffectReverb", "QorFX_AcousticHall"},
    {"QorGroupAmp", "Qor10_Aco_Condenser1LE"},
    {"QorGroupMic", "MIC"},
    {"QorGroupStereoImagerAcoustic", "StereoImager"},
};

// ---- recipe pieces ----

Block cab(int index) { return {"speakerSimulator", {{"SpkSimType", double(index)}}}; }
Block imager(int type) { return {"StereoImager", {{"StereoImagerType", double(type)}}}; }
Block comp(double sustain, double level) { return {"QorFX_Compressor", {{"Sustain", sustain}, {"Level", level}}}; }
// The recipes use thresholds from -60 to -32.
Block gate(double threshold) { return {"noiseGate", {{"Thresh", threshold}}}; }
// Fits any model that has all three parameters; fill rejects a model that lacks one of them.
Block mod(const char* model, double mix, double rate, double depth) {
    return {model, {{"@wetDry", mix}, {"Rate", rate}, {"Depth", depth}}};
}
// The time is absolute and does not follow the tempo. Where the two should match, the recipe works
// it out: 545 is one beat at 110 beats per minute, and 333 is half a beat at 90.
Block delay(const char* model, double mix, double milliseconds, double feedback) {
    return {model, {{"@wetDry", mix}, {"DelayTime", milliseconds}, {"Feedback", feedback}}};
}
// The decay is a setting on the model's own scale; the recipes stay between 0.35 and 0.85.
Block reverb(const char* model, double mix, double decay) {
    return {model, {{"@wetDry", mix}, {"DecayTime", decay}}};
}
// Separate from reverb because this model is set by "Dwell" and not by "DecayTime".
Block spring(double mix, double dwell) { return {"QorFX_SpringReverb", {{"@wetDry", mix}, {"Dwell", dwell}}}; }
// The three gains may be negative. The last argument is a switch, given as 0 or 1.
Block mic(double reverbMix, double low, double mid, double high, int highPass) {
    return {"MIC",
            {{"MicRevMix", reverbMix}, {"MicLowGain", low}, {"MicMidGain", mid}, {"MicHiGain", high},
             {"MicHPFEnable", double(highPass)}}};
}

// These IDs are plain text to the compiler. A misspelt one shows up when build looks it up and
// reports that there is no such model.
constexpr const char* kChorus = "QorFX_Chorus";
constexpr const char* kPhaser = "QorFX_Phaser";
constexpr const char* kFlanger = "QorFX_Flanger";
constexpr const char* kTremolo = "QorFX_Tremolo";
constexpr const char* kDigitalDelay = "QorFX_DigitalDelay";
constexpr const char* kEcho = "QorFX_Echo";
constexpr const char* kRoom = "QorFX_RoomReverb";
constexpr const char* kHall = "QorFX_HallReverb";
constexpr const char* kPlate = "QorFX_PlateReverb";
constexpr const char* kAcousticChorus = "QorFX_AcousticChorus";
constexpr const char* kAcousticDelay = "QorFX_AcousticDelay";
constexpr const char* kAcousticHall = "QorFX_AcousticHall";
constexpr const char* kAcousticPlate = "QorFX_AcousticPlate";

// The electric presets in button order: tempo, amplifier and knobs (gain, bass, middle, treble,
// volume), then cabinet and effects.
std::vector<Recipe> electricRecipes() {
    // Position is meaning here: entry i takes title i and button i + 1, and the button is part of
    // the tone id. Inserting or moving a row therefore changes the name and id of the rows after
    // it, and the number of rows must equal the number of titles.
    return {
        {120, "Qor10C_BJumper2", {0.30, 0.45, 0.50, 0.70, 0.60},
         {cab(10), comp(0.50, 0.55), mod(kChorus, 0.25, 0.35, 0.45), reverb(kPlate, 0.30, 0.55)}},
        {118, "Qor10X_Brown1", {0.65, 0.60, 0.55, 0.60, 0.50}, {cab(2), gate(-55), reverb(kRoom, 0.20, 0.40)}},
        {140, "Qor10X_Brown2", {0.80, 0.65, 0.40, 0.60, 0.50}, {cab(4), gate(-45)}},
        {124, "Qor10C_DK30", {0.60, 0.50, 0.60, 0.65, 0.55}, {cab(9), reverb(kRoom, 0.25, 0.45)}},
        {110, "Qor10C_Mini", {0.55, 0.55, 0.60, 0.50, 0.55},
         {cab(15), delay(kDigitalDelay, 0.20, 380, 0.25), reverb(kHall, 0.25, 0.50)}},
        {100, "Qor30_BoutiqueLead", {0.70, 0.50, 0.65, 0.55, 0.50},
         {cab(10), comp(0.45, 0.50), delay(kDigitalDelay, 0.30, 450, 0.35), reverb(kHall, 0.30, 0.60)}},
        {126, "Qor10_Lead", {0.55, 0.50, 0.65, 0.60, 0.55}, {cab(0), reverb(kRoom, 0.20, 0.35)}},
        {116, "Qor30_ModernClean", {0.40, 0.40, 0.50, 0.75, 0.55}, {cab(7), comp(0.55, 0.50), spring(0.20, 0.45)}},
        {132, "Qor30_FLead", {0.85, 0.70, 0.35, 0.65, 0.50}, {cab(5), gate(-40)}},
        {96, "Qor10X_South", {0.75, 0.65, 0.50, 0.45, 0.50},
         {cab(3), mod(kPhaser, 0.30, 0.25, 0.50), reverb(kRoom, 0.15, 0.40)}},
        {112, "Qor10C_Deluxe", {0.35, 0.50, 0.55, 0.65, 0.60},
         {cab(13), mod(kChorus, 0.30, 0.45, 0.40), reverb(kHall, 0.35, 0.55)}},
        {128, "Qor30_SR101", {0.60, 0.45, 0.60, 0.60, 0.55}, {cab(8), gate(-60)}},
        {122, "Qor10C_Mini", {0.80, 0.50, 0.55, 0.60, 0.50}, {cab(15), spring(0.20, 0.50)}},
        {130, "Qor10_Brit", {0.70, 0.55, 0.60, 0.60, 0.55},
         {cab(0), delay(kDigitalDelay, 0.20, 460, 0.30), reverb(kHall, 0.25, 0.60)}},
        {150, "Qor10_Modern", {0.90, 0.75, 0.25, 0.70, 0.50}, {cab(4), gate(-35)}},
        {145, "Qor30_Stealth", {0.85, 0.55, 0.45, 0.70, 0.50}, {cab(5), comp(0.30, 0.55), gate(-38)}},
        {108, "Qor30_BoutiqueLead", {0.65, 0.50, 0.60, 0.60, 0.55},
         {cab(11), delay(kEcho, 0.30, 420, 0.40), reverb(kPlate, 0.30, 0.55)}},
        {138, "Qor10C_Deluxe", {0.30, 0.40, 0.45, 0.75, 0.60},
         {cab(12), comp(0.60, 0.50), delay(kEcho, 0.20, 120, 0.10), spring(0.25, 0.50)}},
        {104, "Qor30_ModernClean", {0.35, 0.45, 0.55, 0.70, 0.55},
         {cab(7), comp(0.65, 0.55), mod(kPhaser, 0.25, 0.55, 0.40)}},
        {90, "Qor10C_BJumper2", {0.25, 0.55, 0.50, 0.50, 0.60}, {cab(15), reverb(kRoom, 0.25, 0.50)}},
        {72, "Qor10C_DK30", {0.55, 0.55, 0.60, 0.55, 0.55}, {cab(9), spring(0.30, 0.55)}},
        {98, "Qor30_FLead", {0.75, 0.50, 0.60, 0.55, 0.50},
         {cab(10), mod(kChorus, 0.20, 0.30, 0.35), delay(kDigitalDelay, 0.30, 500, 0.40), reverb(kHall, 0.35, 0.65)}},
        {94, "Qor10_Lead", {0.60, 0.50, 0.55, 0.55, 0.55},
         {cab(11), delay(kDigitalDelay, 0.25, 400, 0.30), reverb(kPlate, 0.30, 0.50)}},
        {80, "Qor10C_Deluxe", {0.30, 0.50, 0.50, 0.55, 0.55},
         {cab(13), mod(kTremolo, 0.50, 0.35, 0.40), reverb(kHall, 0.45, 0.75)}},
        {114, "Qor10C_DK30", {0.45, 0.50, 0.55, 0.65, 0.55}, {cab(9), reverb(kRoom, 0.25, 0.45)}},
        {100, "Qor10C_Deluxe", {0.35, 0.50, 0.50, 0.60, 0.55},
         {cab(13), mod(kTremolo, 0.60, 0.50, 0.60), spring(0.30, 0.55)}},
        {136, "Qor10_Modern", {0.80, 0.60, 0.50, 0.60, 0.50}, {cab(1), gate(-45)}},
        {118, "Qor10C_Deluxe", {0.40, 0.55, 0.45, 0.65, 0.60}, {cab(7), spring(0.25, 0.45)}},
        {102, "Qor10X_Brown1", {0.75, 0.65, 0.65, 0.50, 0.50},
         {cab(2), delay(kDigitalDelay, 0.20, 420, 0.25), reverb(kRoom, 0.20, 0.45)}},
        {92, "Qor10_Brit", {0.70, 0.50, 0.60, 0.60, 0.50},
         {cab(0), mod(kFlanger, 0.20, 0.20, 0.40), delay(kEcho, 0.35, 480, 0.45), reverb(kHall, 0.45, 0.70)}},
        {120, "Qor30_SR101", {0.50, 0.50, 0.55, 0.65, 0.55}, {cab(12), reverb(kRoom, 0.20, 0.40)}},
        {110, "Qor30_ModernClean", {0.45, 0.50, 0.50, 0.60, 0.55},
         {cab(11), delay(kDigitalDelay, 0.40, 545, 0.50), reverb(kHall, 0.30, 0.55)}},
        {106, "Qor10C_BJumper2", {0.40, 0.50, 0.55, 0.60, 0.55},
         {cab(10), mod(kChorus, 0.45, 0.40, 0.60), reverb(kPlate, 0.25, 0.50)}},
        {124, "Qor10_Brit", {0.65, 0.65, 0.55, 0.55, 0.55}, {cab(1), reverb(kRoom, 0.20, 0.50)}},
        {160, "Qor30_Stealth", {0.90, 0.70, 0.40, 0.60, 0.50}, {cab(4), gate(-32)}},
        {112, "Qor10_Bass_Classic", {0.45, 0.60, 0.45, 0.65, 0.60}, {cab(14), comp(0.60, 0.55)}},
        {96, "Qor30_JKBass2", {0.35, 0.65, 0.50, 0.45, 0.60}, {cab(14), comp(0.50, 0.50)}},
        {126, "Qor10_Bass_Mesk", {0.60, 0.60, 0.55, 0.60, 0.55}, {cab(14), comp(0.45, 0.55), gate(-60)}},
        {100, "Qor10_Aco_Dynamic1", {0.50, 0.50, 0.55, 0.60, 0.55},
         {cab(16), comp(0.50, 0.50), reverb(kRoom, 0.25, 0.45)}},
        {100, "Qor10_Aco_Tube1", {0.55, 0.55, 0.50, 0.55, 0.55},
         {cab(16), mod(kChorus, 0.20, 0.30, 0.35), reverb(kHall, 0.30, 0.55)}},
        {100, "Qor10_Aco_Condenser1", {0.60, 0.50, 0.50, 0.60, 0.55},
         {cab(16), comp(0.40, 0.50), reverb(kPlate, 0.30, 0.50)}},
    };
}

// The acoustic presets in button order: tempo, amplifier and knobs (body, bass, middle, treble,
// volume; the flat amplifier has no body), then microphone, stereo image and effects.
std::vector<Recipe> acousticRecipes() {
    // The flat amplifier's row has four knob values and the others five, because build wants
    // exactly one per amplifier parameter. A microphone block with zero gains still differs from
    // having none: it sets the reverb mix, and build switches the model on if it has a switch.
    return {
        {100, "Qor10_Flat_A", {0.50, 0.55, 0.60, 0.60}, {comp(0.40, 0.50), reverb(kAcousticHall, 0.20, 0.45)}},
        {100, "Qor10_Aco_Condenser1LE", {0.55, 0.50, 0.50, 0.60, 0.55},
         {mod(kAcousticChorus, 0.25, 0.30, 0.40), reverb(kAcousticHall, 0.35, 0.60), imager(2)}},
        {100, "Qor10_Aco_Condenser1LE", {0.60, 0.50, 0.50, 0.55, 0.55}, {mic(0.30, 0, 0, 0, 0)}},
        {110, "Qor10_Aco_Dynamic1LE", {0.50, 0.50, 0.55, 0.60, 0.55},
         {comp(0.55, 0.50), reverb(kAcousticPlate, 0.20, 0.40)}},
        {90, "Qor10_Aco_Condenser1LE", {0.50, 0.45, 0.50, 0.65, 0.55},
         {delay(kAcousticDelay, 0.25, 333, 0.30), reverb(kAcousticHall, 0.30, 0.55)}},
        {120, "Qor10_Aco_Dynamic1LE", {0.70, 0.60, 0.50, 0.55, 0.55}, {comp(0.65, 0.55)}},
        {96, "Qor10_Aco_Tube1LE", {0.55, 0.50, 0.50, 0.55, 0.55},
         {mic(0.25, -3, 0, 2, 1), reverb(kAcousticHall, 0.30, 0.50)}},
        {96, "Qor10_Aco_Condenser1LE", {0.55, 0.50, 0.50, 0.55, 0.55},
         {mic(0.40, -2, 1, 3, 1), reverb(kAcousticHall, 0.30, 0.55)}},
        {100, "Qor10_Aco_Condenser1LE", {0.55, 0.50, 0.50, 0.60, 0.55}, {reverb(kAcousticHall, 0.25, 0.50)}},
        {100, "Qor10_Aco_Dynamic1LE", {0.55, 0.50, 0.55, 0.55, 0.55}, {reverb(kAcousticPlate, 0.25, 0.45)}},
        {100, "Qor10_Aco_Tube1LE", {0.60, 0.55, 0.50, 0.55, 0.55},
         {delay(kAcousticDelay, 0.15, 280, 0.20), reverb(kAcousticHall, 0.30, 0.55)}},
        {88, "Qor10_Aco_Tube1LE", {0.50, 0.55, 0.50, 0.50, 0.55},
         {comp(0.50, 0.50), reverb(kAcousticPlate, 0.20, 0.45)}},
        {92, "Qor10_Aco_Nylon1LE", {0.55, 0.50, 0.50, 0.55, 0.55}, {reverb(kAcousticHall, 0.30, 0.55)}},
        {118, "Qor10_Aco_Nylon1LE", {0.50, 0.50, 0.55, 0.60, 0.55},
         {comp(0.55, 0.55), reverb(kAcousticPlate, 0.15, 0.35)}},
        {104, "Qor10_Aco_Nylon1LE", {0.60, 0.50, 0.60, 0.60, 0.55},
         {delay(kAcousticDelay, 0.25, 380, 0.30), reverb(kAcousticHall, 0.30, 0.55)}},
        {84, "Qor10_Aco_Nylon1LE", {0.55, 0.55, 0.50, 0.55, 0.55}, {reverb(kAcousticHall, 0.45, 0.75), imager(2)}},
        {70, "Qor10_Aco_Condenser1LE", {0.50, 0.50, 0.45, 0.60, 0.55},
         {mod(kAcousticChorus, 0.40, 0.25, 0.55), delay(kAcousticDelay, 0.35, 600, 0.50),
          reverb(kAcousticHall, 0.50, 0.85), imager(2)}},
        {100, "Qor10_Aco_Dynamic1LE", {0.55, 0.50, 0.50, 0.60, 0.55},
         {mod(kAcousticChorus, 0.30, 0.35, 0.45), reverb(kAcousticPlate, 0.25, 0.45), imager(1)}},
    };
}

// ---- building ----

// A value the model holds as a number, for comparing with what a recipe asked.
double numberOf(const ZqVariant& value) {
    // Booleans become 1 or 0 so that they compare with the doubles of a recipe; whatever is
    // neither float nor boolean is read as an integer.
    switch (value.type()) {
        case kVarFloat: return value.floatValue();
        case kVarBool: return value.toBool() ? 1.0 : 0.0;
        default: return value.toInt32();
    }
}

// Keeps the order of the definitions, which build relies on to match knob values to parameters by
// position. A model without a parameter array gives an empty list, and an entry without a text ID
// is left out.
std::vector<std::string> paramIDsOf(const ZqZeDorModelDefs::ModelDef& model) {
    std::vector<std::string> ids;
    const ZqVariant::Array* params = model.getValue("params").array();
    for (uint32_t i = 0; params != nullptr && i < params->count(); ++i) {
        if (const ZqString* id = (*params)[i].get("symbolicID").string()) ids.emplace_back(id->text());
    }
    return ids;
}

// Used for both families in turn. It owns neither the definitions nor the error string, so both
// must outlive its last call.
class Builder {
public:
    Builder(const ZqZeDorModelDefs& defs, std::string& error) : defs_(defs), error_(error) {}

    // Works in three steps: choose a model and settings for each group, create the preset with its
    // name and tone id, then fill the groups and write the text. The output bytes are assigned at
    // the very end, so a failure leaves them as they were.
    bool build(const std::string& title, uint32_t device, int button, const Recipe& recipe,
               const std::vector<std::pair<const char*, const char*>>& groups, std::string& bytes) {
        // Set before the first lookup, so that a failure there already names the preset.
        context_ = title;
        std::map<std::string, std::string> models;
        // Starts from the family's default models. The recipe then replaces entries but adds none,
        // so a preset has exactly the family's groups.
        for (const auto& [group, model] : groups) models[group] = model;
        std::map<std::string, std::vector<Setting>> settings;

        const ZqZeDorModelDefs::ModelDef* amp = find(recipe.amp);
        if (amp == nullptr) return false;
        // The knob names stay alive until the preset is written.
        const std::vector<std::string> knobs = paramIDsOf(*amp);
        // Knobs carry no names in a recipe, so a count that differs would put values on the wrong
        // parameters. Five values for an amplifier with four parameters are refused.
        if (knobs.size() != recipe.knobs.size()) return fail(std::string(recipe.amp) + " has " +
                                                             std::to_string(knobs.size()) + " knobs");
        models["QorGroupAmp"] = recipe.amp;
        // The settings keep pointers into the knob names, so that vector must not change from here
        // on.
        for (size_t i = 0; i < knobs.size(); ++i) settings["QorGroupAmp"].push_back({knobs[i].c_str(), recipe.knobs[i]});
        // The recipes give beats per minute; a preset holds a beat's length in milliseconds, the
        // unit of the tap button and of the echo's time.
        settings["global"].push_back({"QorPresetParamTempo", std::round(60000.0 / recipe.tempo)});

        for (const Block& block : recipe.blocks) {
            const ZqZeDorModelDefs::ModelDef* model = find(block.model);
            if (model == nullptr) return false;
            const auto group = kGroupOfCategory.find(model->getValue("category").toInt32());
            // Covers two cases: a category with no group at all, and a group this family lacks.
            // The count has to come before the assignment below, which would otherwise create the
            // missing group.
            if (group == kGroupOfCategory.end() || models.count(group->second) == 0)
                return fail(std::string(block.model) + " fills no group of this family");
            models[group->second] = block.model;
            std::vector<Setting>& target = settings[group->second];
            // Assigns instead of appending, so settings meant for a replaced model do not reach
            // the new one. For the same reason a block in the amplifier or global group would
            // discard the knobs or the tempo set above.
            target = block.settings;
            bool namesSwitch = false;
            // Compares as strings, since comparing the two pointers would compare addresses.
            for (const Setting& setting : block.settings) namesSwitch |= std::string(setting.param) == "@enabled";
            // The switch is added only where the model has one, because fill rejects unknown
            // parameters. A group left at its default model does not pass here and keeps the
            // switch setting of its defaults.
            if (!namesSwitch && model->findParamDef(ZqString("@enabled")) != nullptr) target.push_back({"@enabled", 1});
        }

        EditorLibrarianPreset preset(device, ZqZeDorPresetV5::kNoDeviceVersion);
        preset.setParamValue(ZqVariant(kMetaGroup), ZqVariant("name"), ZqVariant(title.c_str()));
        // The device is widened before the shift, as shifting a 32-bit value by 32 is undefined.
        // Device 0x240002 with button 1 gives 0x0024000200F00001.
        preset.setParamValue(ZqVariant(kMetaGroup), ZqVariant("tnid"),
                             ZqVariant(static_cast<unsigned long long>((uint64_t{device} << 32) | (kToneIdMarker + button))));
        for (const auto& [group, modelID] : models) {
            // Indexing creates an empty list for a group without settings, which then gets its
            // defaults alone.
            if (!fill(preset, group, modelID, settings[group])) return false;
        }
        ZqBuffer text;
        if (preset.saveToText(text, nullptr) < 0) return fail("the preset does not write");
        // The length is passed explicitly, so the copy does not depend on a terminating zero.
        bytes.assign(reinterpret_cast<const char*>(text.data()), text.length());
        return true;
    }

private:
    // Records the reason itself, so a caller that gets null just returns false.
    const ZqZeDorModelDefs::ModelDef* find(const char* modelID) {
        const ZqZeDorModelDefs::ModelDef* model = defs_.findModel(ZqString(modelID));
        if (model == nullptr) fail(std::string("no model ") + modelID);
        return model;
    }

    // Writes the defaults first and the recipe's settings second, since both go to the same keys
    // and the later write has to win.
    bool fill(EditorLibrarianPreset& preset, const std::string& group, const std::string& modelID,
              const std::vector<Setting>& settings) {
        const ZqZeDorModelDefs::ModelDef* model = find(modelID.c_str());
        if (model == nullptr) return false;
        const ZqVariant groupKey(group.c_str());
        // The global group holds parameters without a choice of model, so it gets no "@asset".
        if (group != "global") preset.setParam(groupKey, ZqVariant("@asset"), ZqVariant(modelID.c_str()), 1);
        // Writes out every listed parameter, so the file states its values in full instead of only
        // the differences.
        for (const std::string& param : paramIDsOf(*model)) {
            ZqVariant value;
            if (!defs_.getParamDefault(ZqString(modelID.c_str()), ZqString(param.c_str()), value))
                return fail(modelID + " has no default for " + param);
            preset.setParam(groupKey, ZqVariant(param.c_str()), value, 1);
        }
        for (const Setting& setting : settings) {
            ZqVariant value;
            // Asks the definition for its own form of the requested value; an unknown name gives
            // failure or null.
            if (!model->getParamDef(ZqString(setting.param), ZqVariant(setting.value), value, 0) || value.isNull())
                return fail(modelID + " has no parameter " + setting.param);
            // A value that comes back altered was not acceptable to the model: 1.2 returned as 1.0
            // differs by 0.2 and is refused. The small tolerance lets through rounding from a less
            // precise number type.
            if (std::fabs(numberOf(value) - setting.value) > 1e-4)
                return fail(modelID + " " + setting.param + " " + std::to_string(setting.value) + " is out of range");
            // Stores the value in the form the definition returned, not the recipe's double.
            preset.setParam(groupKey, ZqVariant(setting.param), value, 1);
        }
        return true;
    }

    // Keeps the first reason, which is closest to the cause, and returns false so that callers can
    // report and leave in one statement.
    bool fail(const std::string& reason) {
        if (error_.empty()) error_ = context_ + ": " + reason;
        return false;
    }

    const ZqZeDorModelDefs& defs_;
    // The same string that generate clears and buildFamily writes to directly.
    std::string& error_;
    std::string context_;
};

bool buildFamily(Builder& builder, const std::vector<Recipe>& recipes, const char* const* titles, size_t count,
                 uint32_t device, const std::vector<std::pair<const char*, const char*>>& groups, const char* type,
                 std::vector<PresetFile>& out, std::string& error) {
    // Checked before the loop, which indexes recipes and titles with one counter. The error is set
    // directly because no preset is being built yet.
    if (recipes.size() != count) {
        error = std::to_string(recipes.size()) + " recipes for " + std::to_string(count) + " titles";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        PresetFile file{fileNameOfTitle(titles[i]) + "." + type, {}};
        // Buttons count from 1. On failure the files already finished stay in the output list,
        // which is why generate passes a list of its own.
        if (!builder.build(titles[i], device, static_cast<int>(i + 1), recipes[i], groups, file.bytes)) return false;
        out.push_back(std::move(file));
    }
    return true;
}

}  // namespace

bool generate(const std::string& modelsText, std::vector<PresetFile>& out, std::string& error) {
    // Needed because fail writes only into an empty string; an old message would hide the new one.
    error.clear();
    // Paired with the single release below, so no path in between may return early.
    ZqZeDorModelDefs* defs = ZqZeDorModelDefs::acquire();
    ZqBuffer text;
    std::vector<PresetFile> files;
    bool ok = text.append(modelsText.data(), modelsText.size()) && defs->loadFromJSONText(text);
    if (!ok) error = "the model definitions do not load";
    Builder builder(*defs, error);
    // The short circuit keeps the builder away from definitions that did not load, and skips the
    // acoustic family once the electric one has failed. Electric files come first in the result.
    ok = ok &&
         buildFamily(builder, electricRecipes(), kElectricTitles.data(), kElectricCount, kElectricDevice,
                     kElectricGroups, kElectricFileType, files, error) &&
         buildFamily(builder, acousticRecipes(), kAcousticTitles.data(), kAcousticCount, kAcousticDevice,
                     kAcousticGroups, kAcousticFileType, files, error);
    // Comes after the last use of the definitions: the builder still refers to them but is not
    // called again.
    ZqZeDorModelDefs::release();
    // The caller's list is touched only here, so a failed run leaves its previous contents in
    // place.
    if (ok) out = std::move(files);
    return ok;
}

}  // namespace factorypresets
