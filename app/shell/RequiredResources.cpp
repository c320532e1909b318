#include "RequiredResources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileEnvelope.h"
#include "PlatformValue.h"
#include "PropertyList.h"
#include "QorEditorLibUtils.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileError.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"

namespace {

// The bounds the readers of these files set.
constexpr uint64_t modelFileMaxBytes = uint64_t{16} << 20;
constexpr uint32_t standardDeviceId = 0x240000;

enum class Kind { models, assets, preset, acousticPreset };

Kind kindOf(const std::string& name) {
    if (name == "AssetDefs.plist") return Kind::assets;
    if (name == "default_preset.json") return Kind::preset;
    if (name == "default_preset_acoustic.json") return Kind::acousticPreset;
    return Kind::models;
}

uint64_t maxBytesOf(Kind kind) {
    switch (kind) {
        case Kind::models: return modelFileMaxBytes;
        case Kind::assets: return PropertyList::kMaxInputBytes;
        case Kind::preset:
        case Kind::acousticPreset: return kEnvelopeMaxDecompressedSize;
    }
    return 0;
}

// Whether the content is what the file's reader takes.
bool parses(Kind kind, const ZqBuffer& text) {
    switch (kind) {
        case Kind::models: {
            // The engine's model catalogue takes a non-empty array of model entries.
            ZqVariant document;
            return ZqVariant::fromJSON(text, document) && document.array() != nullptr && document.count() > 0;
        }
        case Kind::assets: {
            // The catalogue is built from the top-level dictionary's array of categories.
            PlatformValue root;
            if (PropertyList::read(text.data(), text.length(), root) != PropertyList::Status::Ok) return false;
            if (!root.dictionaryValue()) return false;
            const PlatformValue* categories = root.get("Categories");
            return categories != nullptr && categories->arrayValue() != nullptr && !categories->arrayValue()->empty();
        }
        case Kind::preset:
        case Kind::acousticPreset: {
            // A preset file of its family, with the tone the offline edit buffer is made from.
            ZqString schema;
            uint32_t version = 0;
            ZqVariant data;
            ZqVariant meta;
            if (readEnvelopeText(reinterpret_cast<const char*>(text.data()), text.length(), schema, version, data, meta,
                                 nullptr) < 0) {
                return false;
            }
            const bool presetSchema = schema.text() != nullptr &&
                                      std::strcmp(schema.text(), ZqZeDorPresetV5::kFileSchema) == 0;
            const uint32_t device = data.get("device").toUInt32();
            const bool family = kind == Kind::acousticPreset
                                    ? device == QorEditorLibUtils::kAcousticDeviceId
                                    : device >= standardDeviceId && device < QorEditorLibUtils::kAcousticDeviceId;
            return presetSchema && family && data.get("tone").dictionary() != nullptr;
        }
    }
    return false;
}

}  // namespace

const std::vector<RequiredResources::File>& RequiredResources::files() {
    static const std::vector<File> list = {
        {"QorFamily.models", "the model definitions"},
        {"AssetDefs.plist", "the asset definitions"},
        {"default_preset.json", "the default preset"},
        {"default_preset_acoustic.json", "the acoustic default preset"},
    };
    return list;
}

std::optional<std::string> RequiredResources::firstProblem(const std::string& folder) {
    for (const File& file : files()) {
        if (auto problem = problemOf(folder, file)) return problem;
    }
    return std::nullopt;
}

std::optional<std::string> RequiredResources::problemOf(const std::string& folder, const File& file) {
    const std::string path = folder + "/" + file.name;
    const auto problem = [&](const std::string& reason) {
        return path + " (" + file.what + ") " + reason;
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return problem("is missing");
        return problem(std::string("cannot be reached: ") + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) return problem("is a folder, not a file");
    if (!S_ISREG(status.st_mode)) return problem("is not a regular file");
    const Kind kind = kindOf(file.name);
    ZqBuffer text(kZqBufferGrowDoubling, 4096);
    const int32_t result = ZqFile::readFile(ZqString(path.c_str()), maxBytesOf(kind), text);
    if (result == kZqFileTooLarge) return problem("is larger than its reader takes");
    if (result < 0) {
        // Opened by the same guarded read: a regular file refused here is one this user may not read.
        if (::access(path.c_str(), R_OK) != 0) return problem(std::string("cannot be read: ") + std::strerror(errno));
        return problem("cannot be read (file error " + std::to_string(result) + ")");
    }
    if (text.length() == 0) return problem("is empty");
    if (!parses(kind, text)) return problem("is damaged: its content cannot be read as " + file.what);
    return std::nullopt;
}
