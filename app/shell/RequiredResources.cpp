#include "RequiredResources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <variant>

#include "AppDataModel.h"
#include "FactoryPresetTitles.h"
#include "FileEnvelope.h"
#include "PlatformValue.h"
#include "PropertyList.h"
#include "QorEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileError.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

// The bounds the readers of these files set (a factory preset is loaded as a preset file, with the
// default presets' bound).
constexpr uint64_t modelFileMaxBytes = uint64_t{16} << 20;
// The web view shows a page of up to 4 MiB.
constexpr uint64_t agreementPageMaxBytes = uint64_t{4} << 20;
constexpr uint32_t standardDeviceId = 0x240000;
constexpr const char* modelFileExtension = "models";
constexpr const char* familyModelFile = "QorFamily.models";
constexpr const char* globalGroup = "global";
constexpr const char* globalModel = "@global_params";
constexpr const char* assetKey = "@asset";

enum class Kind { models, assets, preset, acousticPreset, page };

struct Entry {
    RequiredResources::File file;
    Kind kind;
};

uint64_t maxBytesOf(Kind kind) {
    switch (kind) {
        case Kind::models: return modelFileMaxBytes;
        case Kind::assets: return PropertyList::kMaxInputBytes;
        case Kind::preset:
        case Kind::acousticPreset: return kEnvelopeMaxDecompressedSize;
        case Kind::page: return agreementPageMaxBytes;
    }
    return 0;
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// The text of a variant that holds some, else none.
std::optional<std::string> textOf(const ZqVariant& value) {
    const ZqString* text = value.string();
    if (text == nullptr || text->text() == nullptr || text->length() == 0) return std::nullopt;
    return std::string(text->text(), text->length());
}

// An integer as the model catalogue reads one: a JSON integer, or a decimal string.
std::optional<int64_t> integerOf(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarUInt8:
        case kVarInt32:
            return value.toInt32();
        case kVarUInt32:
            return value.toUInt32();
        case kVarInt64:
            return value.int64Value();
        case kVarUInt64:
            return value.uint64Value() <= static_cast<uint64_t>(INT64_MAX)
                       ? std::optional<int64_t>(static_cast<int64_t>(value.uint64Value()))
                       : std::nullopt;
        case kVarString: {
            const auto text = textOf(value);
            if (!text) return std::nullopt;
            char* end = nullptr;
            errno = 0;
            const long long number = std::strtoll(text->c_str(), &end, 10);
            if (errno != 0 || end == text->c_str() || *end != '\0') return std::nullopt;
            return number;
        }
        default:
            return std::nullopt;
    }
}

// A number or a boolean as a bound or default of a parameter of value type integer, float or
// boolean (the catalogue turns any of them into the parameter's type).
std::optional<double> boundOf(const ZqVariant& value) {
    if (value.type() == kVarFloat) return value.floatValue();
    if (value.type() == kVarBool) return value.toBool() ? 1.0 : 0.0;
    if (value.type() == kVarString) return std::nullopt;
    if (const auto number = integerOf(value)) return static_cast<double>(*number);
    return std::nullopt;
}

// What the engine, the bridge and the demonstration read of one model: its "symbolicID" (the
// key every lookup uses), its "category" number, its "params" with a "symbolicID" each, a
// "valueType" from 0 to 3 and, but for text, a "min", "default" and "max" in that order. The
// models found are added to `models` with the value types of their parameters.
using ModelTable = std::map<std::string, std::map<std::string, int64_t>>;

// Where each model was defined: the files in the order they define it (a later one redefines it,
// as the engine takes the last definition), and the parameters of its first definition.
struct Definitions {
    std::map<std::string, std::vector<std::string>> files;
    ModelTable first;
};

std::optional<std::string> modelProblem(const ZqVariant& model, uint32_t index, ModelTable& models,
                                        const std::string& path, Definitions& definitions) {
    const std::string position = "its model " + std::to_string(index + 1);
    if (model.dictionary() == nullptr) return position + " is not an object";
    const auto id = textOf(model.get("symbolicID"));
    if (!id) return position + " has no \"symbolicID\" text";
    const std::string named = "its model " + inQuotes(*id);
    if (!integerOf(model.get("category"))) return named + " has no \"category\" number";
    const ZqVariant& name = model.get("name");
    if (!name.isNull() && name.type() != kVarString) return named + " has a \"name\" that is not text";
    std::vector<std::string>& files = definitions.files[*id];
    if (files.size() == 1 && !definitions.first.count(*id)) definitions.first[*id] = models[*id];
    files.push_back(path);
    std::map<std::string, int64_t>& params = models[*id];
    params.clear();
    const ZqVariant& list = model.get("params");
    if (list.isNull()) return std::nullopt;
    if (list.array() == nullptr) return named + " has \"params\" that are not a list";
    for (uint32_t p = 0; p < list.count(); ++p) {
        const ZqVariant& param = (*list.array())[p];
        const std::string paramPosition = "the parameter " + std::to_string(p + 1) + " of " + named;
        if (param.dictionary() == nullptr) return paramPosition + " is not an object";
        const auto paramId = textOf(param.get("symbolicID"));
        if (!paramId) return paramPosition + " has no \"symbolicID\" text";
        const std::string paramNamed = "the parameter " + inQuotes(*paramId) + " of " + named;
        const auto valueType = integerOf(param.get("valueType"));
        if (!valueType || *valueType < 0 || *valueType > 3) return paramNamed + " has no \"valueType\" from 0 to 3";
        params[*paramId] = *valueType;
        if (*valueType == 3) continue;
        const auto minimum = boundOf(param.get("min"));
        const auto fallback = boundOf(param.get("default"));
        const auto maximum = boundOf(param.get("max"));
        if (!minimum || !fallback || !maximum) {
            return paramNamed + " lacks a \"min\", \"default\" or \"max\" number";
        }
        if (!(*minimum <= *fallback && *fallback <= *maximum)) {
            return paramNamed + " has a \"default\" outside its \"min\" to \"max\"";
        }
    }
    return std::nullopt;
}

// The reason of a file refused for the memory its tree would take, not for its form.
constexpr const char* tooManyValues = "is too large to be read: it unfolds into more values than its reader takes";

std::optional<std::string> modelsProblem(const ZqBuffer& text, ModelTable& models, const std::string& path,
                                         Definitions& definitions) {
    ZqVariant document;
    bool tooLarge = false;
    if (!ZqVariant::fromJSON(text, document, nullptr, &tooLarge) && tooLarge) return std::string(tooManyValues);
    if (document.array() == nullptr || document.count() == 0) {
        return "is damaged: its content cannot be read as the model definitions";
    }
    for (uint32_t i = 0; i < document.count(); ++i) {
        if (auto problem = modelProblem((*document.array())[i], i, models, path, definitions))
            return "is damaged: " + *problem;
    }
    return std::nullopt;
}

// A model that a preset names in one of its groups and no definitions file defines: whichever of
// the two files is damaged, the message names both.
struct Missing {
    std::string model;
    std::string group;
};
// A preset that fits the first definition of a model but not the later file's that redefines it:
// the message names that file first.
struct Redefined {
    std::string model;
    std::string mismatch;  // what in the preset the later definition does not take
};
using PresetProblem = std::variant<std::string, Missing, Redefined>;

// What the engine reads of a preset file at start and the factory preset grid at a load: a
// preset of its family whose every group is an object naming, in "@asset" ("global": the
// global model), a model of the definitions, with values only of that model's parameters.
std::optional<PresetProblem> presetProblem(const ZqBuffer& text, bool acoustic, const std::string& what,
                                           const ModelTable& models, const Definitions& definitions) {
    ZqString schema;
    uint32_t version = 0;
    ZqVariant data;
    ZqVariant meta;
    const std::string damaged = "is damaged: its content cannot be read as " + what;
    const int32_t read = readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(), schema, version,
                                          data, meta, nullptr);
    if (read == kZeDorTooLarge) return std::string(tooManyValues);
    if (read < 0) return damaged;
    const bool presetSchema = schema.text() != nullptr && std::strcmp(schema.text(), ZqZeDorPresetV5::kFileSchema) == 0;
    const uint32_t device = data.get("device").toUInt32();
    const bool family = acoustic ? device == QorEditorLibUtils::kAcousticDeviceId
                                 : device >= standardDeviceId && device < QorEditorLibUtils::kAcousticDeviceId;
    const ZqVariant::Dictionary* tone = data.get("tone").dictionary();
    if (!presetSchema || !family || tone == nullptr) return damaged;
    for (auto group = tone->begin(); !group.atEnd(); ++group) {
        const std::string groupName = textOf(group.key()).value_or("");
        const std::string inGroup = "its group " + inQuotes(groupName);
        const ZqVariant::Dictionary* values = group.value().dictionary();
        if (values == nullptr) return "is damaged: " + inGroup + " is not an object";
        std::optional<std::string> model;
        if (groupName == globalGroup) {
            model = globalModel;
        } else {
            model = textOf(group.value().get(assetKey));
            if (!model) return "is damaged: " + inGroup + " names no model in " + inQuotes(assetKey);
        }
        const auto found = models.find(*model);
        if (found == models.end()) return Missing{*model, inGroup};
        // What in the group the given parameters of the model do not take, if anything.
        const auto mismatchOf = [&](const std::map<std::string, int64_t>& params) -> std::optional<std::string> {
            for (auto value = values->begin(); !value.atEnd(); ++value) {
                const std::string name = textOf(value.key()).value_or("");
                if (name == assetKey) continue;
                const auto param = params.find(name);
                if (param == params.end()) {
                    return inGroup + " holds " + inQuotes(name) + ", which its model " + inQuotes(*model) +
                           " does not have";
                }
                if (param->second != 3 && !boundOf(value.value())) {
                    return inGroup + " holds a value of " + inQuotes(name) + " that is not a number";
                }
            }
            return std::nullopt;
        };
        if (const auto mismatch = mismatchOf(found->second)) {
            // Redefined by a later file, and fitting the definition it replaced: the later file is at fault.
            const auto first = definitions.first.find(*model);
            if (first != definitions.first.end() && !mismatchOf(first->second)) return Redefined{*model, *mismatch};
            return "is damaged: " + *mismatch;
        }
    }
    return std::nullopt;
}

// The regular file's whole content, or the reason it cannot be used.
std::optional<std::string> readWhole(const std::string& path, uint64_t maxBytes, ZqBuffer& text) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::string("is missing");
        return std::string("cannot be reached: ") + std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) return std::string("is a folder, not a file");
    if (!S_ISREG(status.st_mode)) return std::string("is not a regular file");
    const int32_t result = ZqFile::readFile(ZqString(path.c_str()), maxBytes, text);
    if (result == kZqFileTooLarge) return std::string("is larger than its reader takes");
    if (result < 0) {
        // Opened by the same guarded read: a regular file refused here is one this user may not read.
        if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be read: ") + std::strerror(errno);
        return "cannot be read (file error " + std::to_string(result) + ")";
    }
    if (text.length() == 0) return std::string("is empty");
    return std::nullopt;
}

// Every file of the folder that the engine loads as model definitions, as it picks them: a
// name whose extension is exactly "models". The family's own file comes first.
std::vector<std::string> modelFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const size_t dot = name.rfind('.');
        std::error_code kind;
        if (dot == std::string::npos || std::string_view(name).substr(dot + 1) != modelFileExtension ||
            name == familyModelFile || entry->is_directory(kind)) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), familyModelFile);
    return names;
}

std::vector<Entry> entriesOf(const std::string& folder) {
    std::vector<Entry> entries;
    for (const std::string& name : modelFiles(folder)) entries.push_back({{name, "the model definitions"}, Kind::models});
    entries.push_back({RequiredResources::files()[1], Kind::assets});
    entries.push_back({RequiredResources::files()[2], Kind::preset});
    entries.push_back({RequiredResources::files()[3], Kind::acousticPreset});
    // The agreements are shown whole before their Accept: without the page the user would be
    // asked to accept an empty window (the licence at a first start, the transmitter's before
    // its update).
    entries.push_back({{"eulapage.html", "the licence agreement"}, Kind::page});
    entries.push_back({{"w40tagreement.html", "the transmitter's update agreement"}, Kind::page});
    for (const char* title : factorypresets::kElectricTitles) {
        entries.push_back({{factorypresets::fileNameOfTitle(title) + "." + factorypresets::kElectricFileType,
                            "a factory preset"},
                           Kind::preset});
    }
    for (const char* title : factorypresets::kAcousticTitles) {
        entries.push_back({{factorypresets::fileNameOfTitle(title) + "." + factorypresets::kAcousticFileType,
                            "an acoustic factory preset"},
                           Kind::acousticPreset});
    }
    return entries;
}

}  // namespace

const std::vector<RequiredResources::File>& RequiredResources::files() {
    static const std::vector<File> list = {
        {familyModelFile, "the model definitions"},
        {"AssetDefs.plist", "the asset definitions"},
        {"default_preset.json", "the default preset"},
        {"default_preset_acoustic.json", "the acoustic default preset"},
    };
    return list;
}

std::optional<std::string> RequiredResources::firstProblem(const std::string& folder) {
    // The presets are checked against the models of every definitions file, merged as the engine
    // merges them.
    ModelTable models;
    Definitions definitions;
    const std::string modelsPath = folder + "/" + familyModelFile;
    for (const Entry& entry : entriesOf(folder)) {
        const std::string path = folder + "/" + entry.file.name;
        ZqBuffer text(kZqBufferGrowDoubling, 4096);
        std::optional<std::string> reason = readWhole(path, maxBytesOf(entry.kind), text);
        if (!reason) {
            switch (entry.kind) {
                case Kind::models:
                    reason = modelsProblem(text, models, path, definitions);
                    break;
                case Kind::page:
                    break;
                case Kind::assets:
                    // Read by the catalogue's own reader, which drops a whole category for one
                    // broken entry, and says nothing about an empty list.
                    if (const auto problem = AppDataModel::problemOf(path)) {
                        reason = "is damaged: " + *problem;
                    }
                    break;
                case Kind::preset:
                case Kind::acousticPreset: {
                    const auto problem =
                        presetProblem(text, entry.kind == Kind::acousticPreset, entry.file.what, models, definitions);
                    if (!problem) break;
                    if (const auto* redefined = std::get_if<Redefined>(&*problem)) {
                        const std::vector<std::string>& files = definitions.files.at(redefined->model);
                        return files.back() + " (the model definitions) redefines the model " +
                               inQuotes(redefined->model) + " of " + files.front() + " so that " + path + " (" +
                               entry.file.what + ") does not fit it: " + redefined->mismatch;
                    }
                    if (const auto* missing = std::get_if<Missing>(&*problem)) {
                        return modelsPath + " (the model definitions) does not define the model " +
                               inQuotes(missing->model) + " that " + path + " (" + entry.file.what + ") names in " +
                               missing->group;
                    }
                    reason = std::get<std::string>(*problem);
                    break;
                }
            }
        }
        if (reason) return path + " (" + entry.file.what + ") " + *reason;
    }
    return std::nullopt;
}
