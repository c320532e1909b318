// The MIDI assignment file (midi/MidiControlManager.h): the JSON file of learned controller
// assignments in the user's Documents folder, read by MidiControlManager::loadAssignments.
//
// Properties: the bindings read are, entry by entry and in both tables of their kind, those of a
// model of the file read straight from the JSON text (below, without the manager's code): which
// entries are taken, which refused, and which a later entry displaces. A file the model cannot
// read whole (no JSON object) is moved aside byte for byte and nothing is read; one it reads only
// in part (an entry refused or displaced, a name twice in one object, a member no assignment
// keeps) is copied aside byte for byte at the first write, and only then. Whatever the file
// holds, the tables read keep the rules of the assign operations (every Control Change binding in
// both tables of its kind, a slot binding with its asset list, one target per channel and
// controller, one preset per channel and program, MIDI channels 0 to 15 and numbers 0 to 127);
// tables read and written back to the file read back with the same bindings.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "AppDataModel.h"
#include "Bundle.h"
#include "FuzzMidi.h"
#include "FuzzSupport.h"
#include "MainQueue.h"
#include "MidiControlManager.h"
#include "ParamValueServer.h"
#include "VirtualMidiService.h"
#include "TestPaths.h"
#include "ZqBuffer.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

const char* const kFileName = "MIDIAssignments.json";

// The made-up catalogue of the MIDI tests, read once through the catalogue's own builder.
const AppDataModel& catalog() {
    static AppDataModel* const model = [] {
        auto* built = new AppDataModel;
        Bundle::main().setResourcePath(ZQ_FUZZ_MIDI_TESTDATA);
        built->buildAppDataModel("catalog");
        Bundle::main().setResourcePath("");
        return built;
    }();
    return *model;
}

struct World {
    std::shared_ptr<VirtualMidiService> midi = zqfuzz::virtualMidi();
    std::shared_ptr<ParamValueServer> registry = std::make_shared<ParamValueServer>();
    zq::dispatch::MainQueue mainQueue;
    std::string documents;
};

World& world() {
    static World* const shared = [] {
        auto* made = new World;
        const char* temporary = std::getenv("TMPDIR");
        made->documents = std::string(temporary != nullptr ? temporary : "/tmp") +
                          "/midi-assignment-fuzz-" + std::to_string(::getpid());
        fs::create_directories(made->documents);
        return made;
    }();
    return *shared;
}

std::unique_ptr<MidiControlManager> makeManager() {
    World& w = world();
    MidiControlManager::Environment environment;
    environment.registry = w.registry;
    environment.catalog = &catalog();
    environment.mainQueue = &w.mainQueue;
    const std::string folder = w.documents;
    environment.documentsFolder = [folder](std::string& out) {
        out = folder;
        return 0;
    };
    return std::make_unique<MidiControlManager>(std::move(environment));
}

bool validChannel(int64_t channel) { return channel >= 0 && channel <= 15; }
bool validNumber(int64_t number) { return number >= 0 && number <= 127; }

// The rules of the assign operations; the first that does not hold, or an empty text.
std::string brokenRule(const MidiAssignmentTables& t) {
    std::multiset<std::pair<int64_t, int64_t>> controllers;
    size_t byMidi = 0;
    for (const auto& [channel, row] : t.assetParam_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            if (!validChannel(channel) || !validNumber(cc) || !target.assetParam) {
                return "an asset-parameter binding out of range or without its parameter";
            }
            auto group = t.assetParam_byEngineID.find(target.groupID);
            if (group == t.assetParam_byEngineID.end()) {
                return "an asset-parameter binding missing by target";
            }
            auto address = group->second.find(target.assetParam->engineID);
            if (address == group->second.end() ||
                !(address->second == MidiControllerAddress{channel, cc})) {
                return "an asset-parameter binding differs by target";
            }
        }
    }
    size_t byEngine = 0;
    for (const auto& [group, row] : t.assetParam_byEngineID) byEngine += row.size();
    if (byMidi != byEngine) return "the asset-parameter tables differ";

    byMidi = byEngine = 0;
    for (const auto& [channel, row] : t.deviceSpecific_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            if (!validChannel(channel) || !validNumber(cc)) {
                return "a device-specific binding out of range";
            }
            auto group = t.deviceSpecific_byEngineID.find(target.groupID);
            if (group == t.deviceSpecific_byEngineID.end()) {
                return "a device-specific binding missing by target";
            }
            auto address = group->second.find(target.paramID);
            if (address == group->second.end() ||
                !(address->second == MidiControllerAddress{channel, cc})) {
                return "a device-specific binding differs by target";
            }
        }
    }
    for (const auto& [group, row] : t.deviceSpecific_byEngineID) byEngine += row.size();
    if (byMidi != byEngine) return "the device-specific tables differ";

    byMidi = 0;
    for (const auto& [channel, row] : t.slotAsset_byMidi) {
        for (const auto& [cc, target] : row) {
            ++byMidi;
            controllers.insert({channel, cc});
            if (!validChannel(channel) || !validNumber(cc)) return "a slot binding out of range";
            auto slot = t.slotAsset_byEngineID.find(target.groupID);
            if (slot == t.slotAsset_byEngineID.end() ||
                !(slot->second == SlotAssetAssignment{channel, cc, target.paramID,
                                                      target.assetCategoryEngineID})) {
                return "a slot binding differs by target";
            }
        }
    }
    if (byMidi != t.slotAsset_byEngineID.size()) return "the slot tables differ";
    for (const auto& [group, slot] : t.slotAsset_byEngineID) {
        if (t.assets.count(group) == 0) return "a slot without its assets";
    }
    if (t.assets.size() != t.slotAsset_byEngineID.size()) return "assets of no slot";

    std::set<std::pair<int64_t, int64_t>> programs;
    for (const auto& [index, preset] : t.devicePresetIndexMidiAssignments) {
        if (!validChannel(preset.channel)) return "a preset binding out of range";
        if (preset.continuousControllerNumber) {
            if (!validNumber(*preset.continuousControllerNumber)) return "a preset controller";
            controllers.insert({preset.channel, *preset.continuousControllerNumber});
        }
        if (preset.programChangeNumber) {
            if (!validNumber(*preset.programChangeNumber)) return "a preset program";
            if (!programs.insert({preset.channel, *preset.programChangeNumber}).second) {
                return "one program selects two presets";
            }
        }
    }
    for (const auto& pair : controllers) {
        if (controllers.count(pair) != 1) return "one controller drives two targets";
    }
    return {};
}

// A table row left empty when its last binding moved elsewhere binds nothing.
template <typename Table>
Table withoutEmptyRows(Table table) {
    std::erase_if(table, [](const auto& row) { return row.second.empty(); });
    return table;
}

MidiAssignmentTables withoutEmptyRows(MidiAssignmentTables t) {
    t.assetParam_byMidi = withoutEmptyRows(std::move(t.assetParam_byMidi));
    t.assetParam_byEngineID = withoutEmptyRows(std::move(t.assetParam_byEngineID));
    t.deviceSpecific_byMidi = withoutEmptyRows(std::move(t.deviceSpecific_byMidi));
    t.deviceSpecific_byEngineID = withoutEmptyRows(std::move(t.deviceSpecific_byEngineID));
    t.slotAsset_byMidi = withoutEmptyRows(std::move(t.slotAsset_byMidi));
    return t;
}

// The tables without the asset-parameter bindings of these groups.
MidiAssignmentTables withoutGroups(MidiAssignmentTables t, const std::set<std::string>& groups) {
    for (const std::string& group : groups) t.assetParam_byEngineID.erase(group);
    for (auto& [channel, row] : t.assetParam_byMidi)
        std::erase_if(row, [&](const auto& entry) { return groups.count(entry.second.groupID) != 0; });
    return t;
}

bool sameTables(const MidiAssignmentTables& first, const MidiAssignmentTables& second) {
    const MidiAssignmentTables a = withoutEmptyRows(first);
    const MidiAssignmentTables b = withoutEmptyRows(second);
    if (a.assetParam_byEngineID != b.assetParam_byEngineID ||
        a.deviceSpecific_byMidi != b.deviceSpecific_byMidi ||
        a.deviceSpecific_byEngineID != b.deviceSpecific_byEngineID ||
        a.slotAsset_byMidi != b.slotAsset_byMidi ||
        a.slotAsset_byEngineID != b.slotAsset_byEngineID || a.assets != b.assets ||
        a.devicePresetIndexMidiAssignments != b.devicePresetIndexMidiAssignments ||
        a.assetParam_byMidi.size() != b.assetParam_byMidi.size()) {
        return false;
    }
    for (const auto& [channel, row] : a.assetParam_byMidi) {
        auto other = b.assetParam_byMidi.find(channel);
        if (other == b.assetParam_byMidi.end() || other->second.size() != row.size()) {
            return false;
        }
        for (const auto& [cc, target] : row) {
            auto match = other->second.find(cc);
            if (match == other->second.end() || match->second.groupID != target.groupID ||
                match->second.assetParam != target.assetParam) {
                return false;
            }
        }
    }
    return true;
}

// ---- the model of the file ----
//
// What a file says, read from its JSON text with the JSON library's own document (numbers as the
// text gives them) and the catalogue, without the manager:
// - the file is read whole only when it is at most 1 MiB of JSON (as the program's JSON reader
//   takes it) whose top level is an object; anything else is moved aside and binds nothing;
// - within an object a name written twice gives its last value, and the members are taken in
//   ascending byte order of their names;
// - a number is an integer when its value is a whole number within 64 bits; anything else at an
//   integer's key counts as absent, as does anything but a text at a text's key;
// - "presetIndexAssigments" holds preset entries under the keys "0" to "4" (written as the writer
//   writes them), "slotAssetAssignments" slot entries by group, "deviceSpecificAssignments"
//   groups of device-specific entries, any other name a group of asset-parameter entries;
// - an entry binds when it has its members (a preset entry a channel and a program or a
//   controller number, the program first), channel 0 to 15, number 0 to 127, texts of 1 to 256
//   bytes of UTF-8 without control characters, and a target that exists (the asset's parameter,
//   a category with assets, a device-specific control); an asset-parameter entry with an integer
//   program number binds nothing;
// - an entry that binds first frees its message (a Control Change from any Control Change or
//   preset binding, a Program Change from another preset) and its target from their bindings,
//   as learning it anew would;
// - the file is read only in part when anything of it is not kept: a member that is no object,
//   an entry that does not bind or is later displaced, a member of an entry beside those its
//   kind keeps (a controller number beside a program number too), a name twice in one object.
namespace model {

using Json = rapidjson::Value;

constexpr size_t kLargestFile = 1024 * 1024;

// The members of an object as the loader takes them: a name's last value, names in byte order.
std::map<std::string, const Json*> membersOf(const Json* object) {
    std::map<std::string, const Json*> members;
    if (object == nullptr || !object->IsObject()) return members;
    for (auto it = object->MemberBegin(); it != object->MemberEnd(); ++it) {
        members[std::string(it->name.GetString(), it->name.GetStringLength())] = &it->value;
    }
    return members;
}

// Whether some object of the tree holds a name twice.
bool repeatsAName(const Json& value) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* next = pending.back();
        pending.pop_back();
        if (next->IsObject()) {
            std::set<std::string> names;
            for (auto it = next->MemberBegin(); it != next->MemberEnd(); ++it) {
                if (!names.insert(std::string(it->name.GetString(), it->name.GetStringLength())).second)
                    return true;
                pending.push_back(&it->value);
            }
        } else if (next->IsArray()) {
            for (const Json& element : next->GetArray()) pending.push_back(&element);
        }
    }
    return false;
}

const Json* memberOf(const std::map<std::string, const Json*>& members, const std::string& name) {
    auto it = members.find(name);
    return it == members.end() ? nullptr : it->second;
}

std::optional<int64_t> integerAt(const std::map<std::string, const Json*>& members,
                                 const std::string& name) {
    const Json* value = memberOf(members, name);
    if (value == nullptr || !value->IsNumber()) return std::nullopt;
    if (value->IsInt64()) return value->GetInt64();
    if (!value->IsDouble()) return std::nullopt;  // a whole number past 64 signed bits
    const double number = value->GetDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 ||
        number >= 0x1p63)
        return std::nullopt;
    return static_cast<int64_t>(number);
}

std::optional<std::string> textAt(const std::map<std::string, const Json*>& members,
                                  const std::string& name) {
    const Json* value = memberOf(members, name);
    if (value == nullptr || !value->IsString()) return std::nullopt;
    return std::string(value->GetString(), value->GetStringLength());
}

// 1 to 256 bytes of UTF-8 without C0 or C1 control characters or DEL.
bool goodText(const std::string& text) {
    if (text.empty() || text.size() > 256 || !zqfuzz::isValidUTF8(text.data(), text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        // U+0080 to U+009F: C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

bool goodChannel(int64_t channel) { return channel >= 0 && channel <= 15; }
bool goodNumber(int64_t number) { return number >= 0 && number <= 127; }

// "0" to "4" exactly.
std::optional<int64_t> presetIndex(const std::string& key) {
    if (key.size() != 1 || key[0] < '0' || key[0] > '4') return std::nullopt;
    return key[0] - '0';
}

// The controls a controller can drive besides parameters: the selector's knob and switch, and in
// any other group the slot switch, the microphone's high-pass switch and tap tempo.
bool deviceSpecificControl(const std::string& group, const std::string& param) {
    if (group == "AmpAssetSelectorView") return param == "knobAmpAssetSelector" || param == "switchAmpAssetSelector";
    return param == "graphSlot_EnabledState" || param == "MicHPFEnable" || param == "tempo";
}

// The catalogue's category of that ID, a category before its children, first found.
const AssetCategory* category(const AssetCategory::CategoryList& list, const std::string& id) {
    for (const auto& candidate : list) {
        if (candidate->categoryID == id) return candidate.get();
        if (candidate->childCategories) {
            if (const AssetCategory* found = category(*candidate->childCategories, id)) return found;
        }
    }
    return nullptr;
}

struct Source {
    bool program = false;  // a Program Change, else a Control Change
    int64_t channel = 0;
    int64_t number = 0;
    bool operator==(const Source&) const = default;
};

struct Binding {
    int id = 0;              // the entry's place among the entries that bound
    std::string target;      // the kind and what it binds, one text per target
    Source source;
    std::vector<std::string> lines;  // how the tables show it
    std::string group = {};  // of an asset parameter: its group and the asset the entry names
    std::string asset = {};
};

struct Model {
    bool readable = false;
    bool partly = false;  // something of the file is not kept
    // The groups whose parameters kept name more than one asset: a group is written with one.
    std::set<std::string> mixedGroups;
    std::vector<Binding> bindings;
    int entries = 0;

    void bind(Binding binding) {
        binding.id = entries++;
        std::erase_if(bindings, [&](const Binding& held) {
            return held.target == binding.target || held.source == binding.source;
        });
        bindings.push_back(std::move(binding));
    }

    std::set<std::string> lines() const {
        std::set<std::string> all;
        for (const Binding& binding : bindings) all.insert(binding.lines.begin(), binding.lines.end());
        return all;
    }
};

std::string controller(int64_t channel, int64_t number) {
    return "channel " + std::to_string(channel) + " controller " + std::to_string(number);
}

std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

Model read(const uint8_t* data, size_t size, const AppDataModel& catalogue) {
    Model model;
    if (size > kLargestFile) return model;
    {
        // Whether the program's JSON reader takes the text is its own rule (the json target's).
        ZqBuffer bytes;
        ZqVariant tree;
        if (size > 0 && !bytes.append(data, size)) return model;
        if (!ZqVariant::fromJSON(bytes, tree) || tree.dictionary() == nullptr) return model;
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
        reinterpret_cast<const char*>(data), size);
    ZQ_FUZZ_CHECK(!document.HasParseError() && document.IsObject(),
                  "the JSON library reads no object where the program read one");
    if (document.HasParseError() || !document.IsObject()) return model;
    model.readable = true;
    model.partly = repeatsAName(document);

    const std::string channelKey = "midiChannelNumber";
    const std::string controllerKey = "midiControllerNumber";
    const std::string programKey = "midiProgramChangeNumber";
    const auto others = [](const std::map<std::string, const Json*>& members,
                           std::initializer_list<const char*> kept) {
        return std::any_of(members.begin(), members.end(), [&](const auto& member) {
            return std::none_of(kept.begin(), kept.end(),
                                [&](const char* name) { return member.first == name; });
        });
    };

    for (const auto& [name, value] : membersOf(&document)) {
        if (!value->IsObject()) {
            model.partly = true;
            continue;
        }
        if (name == "presetIndexAssigments") {
            for (const auto& [key, entry] : membersOf(value)) {
                const auto members = membersOf(entry);
                const auto channel = integerAt(members, channelKey);
                const auto program = integerAt(members, programKey);
                const auto cc = integerAt(members, controllerKey);
                const auto index = presetIndex(key);
                if (!entry->IsObject() || !channel || (!program && !cc) || !index ||
                    !goodChannel(*channel) || !goodNumber(program ? *program : *cc)) {
                    model.partly = true;
                    continue;
                }
                if (program ? members.count(controllerKey) != 0 || others(members, {"midiChannelNumber", "midiProgramChangeNumber"})
                            : others(members, {"midiChannelNumber", "midiControllerNumber"}))
                    model.partly = true;
                const std::string target = "preset " + std::to_string(*index);
                const Source source{program.has_value(), *channel, program ? *program : *cc};
                model.bind({0, target, source,
                            {target + ": " + (program ? "channel " + std::to_string(*channel) + " program " + std::to_string(*program)
                                                      : controller(*channel, *cc))}});
            }
        } else if (name == "slotAssetAssignments") {
            for (const auto& [group, entry] : membersOf(value)) {
                const auto members = membersOf(entry);
                const auto channel = integerAt(members, channelKey);
                const auto cc = integerAt(members, controllerKey);
                const auto categoryID = textAt(members, "assetCategoryEngineID");
                const auto param = textAt(members, "paramIDKey");
                const AssetCategory* found =
                    categoryID ? category(catalogue.theAppDataModel(), *categoryID) : nullptr;
                if (!channel || !cc || !categoryID || !param || !goodChannel(*channel) ||
                    !goodNumber(*cc) || !goodText(group) || !goodText(*categoryID) ||
                    !goodText(*param) || found == nullptr || !found->assets) {
                    model.partly = true;
                    continue;
                }
                if (others(members, {"midiChannelNumber", "midiControllerNumber", "assetCategoryEngineID", "paramIDKey"}))
                    model.partly = true;
                std::string assets;
                for (const auto& asset : *found->assets) assets += " " + asset->engineID;
                const std::string target = "slot " + group + " (" + *param + ", " + *categoryID + ")";
                model.bind({0, "slot " + group, Source{false, *channel, *cc},
                            {target + ": " + controller(*channel, *cc),
                             controller(*channel, *cc) + " drives " + target,
                             "slot " + group + " steps through" + assets}});
            }
        } else if (name == "deviceSpecificAssignments") {
            for (const auto& [group, params] : membersOf(value)) {
                if (!params->IsObject()) {
                    model.partly = true;
                    continue;
                }
                for (const auto& [param, entry] : membersOf(params)) {
                    const auto members = membersOf(entry);
                    const auto channel = integerAt(members, channelKey);
                    const auto cc = integerAt(members, controllerKey);
                    if (!channel || !cc || !goodChannel(*channel) || !goodNumber(*cc) ||
                        !goodText(group) || !goodText(param) || !deviceSpecificControl(group, param)) {
                        model.partly = true;
                        continue;
                    }
                    if (others(members, {"midiChannelNumber", "midiControllerNumber"})) model.partly = true;
                    const std::string target = "control " + group + "/" + param;
                    model.bind({0, target, Source{false, *channel, *cc},
                                {target + ": " + controller(*channel, *cc),
                                 controller(*channel, *cc) + " drives " + target}});
                }
            }
        } else {
            const std::string& group = name;
            for (const auto& [param, entry] : membersOf(value)) {
                const auto members = membersOf(entry);
                const auto asset = textAt(members, "assetEngineID");
                const auto channel = integerAt(members, channelKey);
                const auto cc = integerAt(members, controllerKey);
                if (integerAt(members, programKey) || !asset || !channel || !cc ||
                    !goodChannel(*channel) || !goodNumber(*cc) || !goodText(group) ||
                    !goodText(param) || !goodText(*asset)) {
                    model.partly = true;
                    continue;
                }
                const AssetParam* found = nullptr;
                if (const auto* params = catalogue.assetParamsForAssetEngineID(*asset)) {
                    for (const auto& candidate : *params) {
                        if (candidate && candidate->engineID == param) {
                            found = candidate.get();
                            break;
                        }
                    }
                }
                if (found == nullptr) {
                    model.partly = true;
                    continue;
                }
                if (others(members, {"assetEngineID", "midiChannelNumber", "midiControllerNumber"}))
                    model.partly = true;
                const std::string target = "parameter " + group + "/" + param;
                model.bind({0, target, Source{false, *channel, *cc},
                            {target + ": " + controller(*channel, *cc),
                             controller(*channel, *cc) + " drives " + target + " of " + pointerText(found)},
                            group, *asset});
            }
        }
    }
    // An entry that bound and was displaced by a later one is not kept.
    if (static_cast<size_t>(model.entries) != model.bindings.size()) model.partly = true;
    // Nor is the asset of a parameter kept whose group's last parameter kept names another.
    std::map<std::string, std::string> lastAsset;
    for (const Binding& binding : model.bindings)
        if (!binding.group.empty()) lastAsset[binding.group] = binding.asset;
    for (const Binding& binding : model.bindings) {
        if (!binding.group.empty() && binding.asset != lastAsset[binding.group]) {
            model.partly = true;
            model.mixedGroups.insert(binding.group);
        }
    }
    return model;
}

}  // namespace model

// The bindings of the tables, one line each in the model's words, from both tables of each kind.
std::set<std::string> bindingLines(const MidiAssignmentTables& t) {
    std::set<std::string> lines;
    for (const auto& [group, row] : t.assetParam_byEngineID) {
        for (const auto& [param, address] : row)
            lines.insert("parameter " + group + "/" + param + ": " + model::controller(address.channel, address.cCNumber));
    }
    for (const auto& [channel, row] : t.assetParam_byMidi) {
        for (const auto& [cc, target] : row) {
            lines.insert(model::controller(channel, cc) + " drives parameter " + target.groupID + "/" +
                         (target.assetParam ? target.assetParam->engineID : std::string("(none)")) + " of " +
                         model::pointerText(target.assetParam.get()));
        }
    }
    for (const auto& [group, row] : t.deviceSpecific_byEngineID) {
        for (const auto& [param, address] : row)
            lines.insert("control " + group + "/" + param + ": " + model::controller(address.channel, address.cCNumber));
    }
    for (const auto& [channel, row] : t.deviceSpecific_byMidi) {
        for (const auto& [cc, target] : row)
            lines.insert(model::controller(channel, cc) + " drives control " + target.groupID + "/" + target.paramID);
    }
    for (const auto& [group, slot] : t.slotAsset_byEngineID) {
        lines.insert("slot " + group + " (" + slot.paramID + ", " + slot.assetCategoryEngineID +
                     "): " + model::controller(slot.channel, slot.cCNumber));
    }
    for (const auto& [channel, row] : t.slotAsset_byMidi) {
        for (const auto& [cc, target] : row) {
            lines.insert(model::controller(channel, cc) + " drives slot " + target.groupID + " (" + target.paramID +
                         ", " + target.assetCategoryEngineID + ")");
        }
    }
    for (const auto& [group, assets] : t.assets) {
        std::string list;
        for (const auto& asset : assets) list += " " + asset;
        lines.insert("slot " + group + " steps through" + list);
    }
    for (const auto& [index, preset] : t.devicePresetIndexMidiAssignments) {
        std::string line = "preset " + std::to_string(index) + ": ";
        if (preset.programChangeNumber && !preset.continuousControllerNumber) {
            line += "channel " + std::to_string(preset.channel) + " program " + std::to_string(*preset.programChangeNumber);
        } else if (preset.continuousControllerNumber && !preset.programChangeNumber) {
            line += model::controller(preset.channel, *preset.continuousControllerNumber);
        } else {
            line += "a message that is neither one program nor one controller";
        }
        lines.insert(line);
    }
    return lines;
}

// What one set holds that the other lacks, for a failure's message.
std::string lineDifference(const std::set<std::string>& read, const std::set<std::string>& said) {
    std::string text;
    for (const auto& line : said)
        if (read.count(line) == 0) text += "\n  the file says, the tables lack: " + line;
    for (const auto& line : read)
        if (said.count(line) == 0) text += "\n  the tables hold, the file does not say: " + line;
    return text;
}

std::optional<std::string> contentOf(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Two managers for the whole process: each load replaces every table, and a manager's MIDI
// client and queue would cost more to make than a load does.
MidiControlManager& reader() {
    static MidiControlManager* const manager = makeManager().release();
    return *manager;
}

MidiControlManager& rereader() {
    static MidiControlManager* const manager = makeManager().release();
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    MidiControlManager* manager = &reader();
    const std::string folder = manager->midiAssignmentFilesDirectory();
    const std::string path = folder + "/" + kFileName;
    {
        // The manager makes its folder at its first save; the input is there before that.
        std::error_code made;
        std::filesystem::create_directories(folder, made);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        file.close();
        // A file that is not there would test nothing at all.
        ZQ_FUZZ_CHECK(file.good(), "the input could not be written to " + path);
    }
    const model::Model said = model::read(data, size, catalog());
    manager->loadAssignments(kFileName, false);
    const MidiAssignmentTables read = manager->snapshotTables();
    const std::string broken = brokenRule(read);
    ZQ_FUZZ_CHECK(broken.empty(), "the tables read from the file break a rule: " + broken);
    const std::string misread = lineDifference(bindingLines(read), said.lines());
    ZQ_FUZZ_CHECK(misread.empty(), "the tables read are not what the file says:" + misread);

    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> unreadable = contentOf(path + ".unreadable");
    if (said.readable) {
        ZQ_FUZZ_CHECK(!unreadable && contentOf(path) == input,
                      "a file read whole is moved aside or changed by its load");
    } else {
        ZQ_FUZZ_CHECK(unreadable == input && !contentOf(path),
                      "a file that cannot be read whole is not moved aside as it was");
    }
    manager->backUpAssignmentsToDisk();
    const std::optional<std::string> original = contentOf(path + ".original");
    if (said.readable && said.partly) {
        ZQ_FUZZ_CHECK(original == input,
                      "a file read only in part is not kept aside byte for byte at its first write");
    } else {
        ZQ_FUZZ_CHECK(!original, "a file the load left nothing of out is kept aside as read in part");
    }
    const std::optional<std::string> rewritten = contentOf(path);
    const std::string written = rewritten.value_or("(no file)");
    MidiControlManager* fresh = &rereader();
    fresh->loadAssignments(kFileName, false);
    const MidiAssignmentTables again = fresh->snapshotTables();
    // The written file says what it is read as too (nothing, when there is none).
    const model::Model saidAgain =
        rewritten ? model::read(reinterpret_cast<const uint8_t*>(rewritten->data()), rewritten->size(), catalog())
                  : model::Model{};
    const std::string misreadAgain = lineDifference(bindingLines(again), saidAgain.lines());
    ZQ_FUZZ_CHECK(misreadAgain.empty(), "the tables written back are not what the written file says:" +
                                            misreadAgain + "\n" + written);
    // The bindings come back, but for the parameters of a group whose entries named more than one
    // asset: the file keeps one asset a group.
    ZQ_FUZZ_CHECK(sameTables(withoutGroups(read, said.mixedGroups), withoutGroups(again, said.mixedGroups)),
                  "the tables written back read back differently from:\n" + written);
    std::remove(path.c_str());
    // What the manager kept aside ("<name>.unreadable", "<name>.original" and dated ones) goes
    // too, so that every input starts from an empty folder.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(manager->midiAssignmentFilesDirectory(), error)) {
        if (entry.path().filename().string().rfind(std::string(kFileName) + ".", 0) == 0) {
            std::filesystem::remove(entry.path(), error);
        }
    }
    return 0;
}
