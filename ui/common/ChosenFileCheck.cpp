#include "ChosenFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "EngineInterfaceParamIDs.h"
#include "FileLook.h"
#include "ParamValueServer.h"
#include "PresetFileStatus.h"
#include "ZqDeviceConstants.h"
#include "ZqString.h"

namespace chosenfile {
namespace {

// The system's words for why the file cannot be read; asked again, so that they are the
// system's own and not a guess from the file layer's code.
std::string systemReason(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return error.message();
    if (std::filesystem::is_directory(status)) return "it is a folder";
    if (!std::filesystem::is_regular_file(status)) return "it is not a regular file";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::system_category().message(errno);
    char byte = 0;
    const ssize_t read = ::read(descriptor, &byte, 1);
    const int readError = errno;
    ::close(descriptor);
    if (read < 0) return std::system_category().message(readError);
    return "the system refused to read it";
}

Refusal refused(const std::string& path, Cause cause, uint32_t model = 0, std::string reason = "") {
    return Refusal{path, cause, model, std::move(reason)};
}

std::string quotedName(const std::string& path) {
    return "\"" + std::filesystem::path(path).filename().string() + "\"";
}

const char* nothingDone(Use use) {
    switch (use) {
    case Use::load: return "Nothing was loaded.";
    case Use::import: return "Nothing was imported.";
    case Use::restore: return "Nothing was restored.";
    }
    return "";
}

const char* kindName(Use use) { return use == Use::restore ? "backup" : "preset"; }

// The models a file of the other family was written for: the one it names, or, when it names
// none (a cloud preset), the whole other kind.
std::string modelsFor(const Refusal& refusal, uint32_t connected) {
    if (isQorModel(refusal.model)) return "the " + modelName(refusal.model);
    return connected == kAcousticQorModel ? "electric Qor models" : "the " + modelName(kAcousticQorModel);
}

// One refusal's sentence, the file shown as `name`.
std::string sentence(const std::string& name, const Refusal& refusal, Use use, uint32_t connected) {
    const std::string kind = kindName(use);
    switch (refusal.cause) {
    case Cause::otherFamily:
        if (use == Use::restore)
            return name + " is a backup of a " + modelName(refusal.model) + ". It cannot be restored to the " +
                   modelName(connected) + ".";
        return name + " is a preset for " + modelsFor(refusal, connected) + ". It cannot be " +
               (use == Use::load ? "loaded" : "imported") + " into the " + modelName(connected) + ".";
    case Cause::notOfTheKind: return name + " is not a Qor " + kind + " file.";
    case Cause::otherKind:
        return name + (use == Use::restore ? " is a Qor preset, not a backup file." : " is a Qor backup, not a preset file.");
    case Cause::damaged: return name + " is damaged and cannot be read as a " + kind + ".";
    case Cause::tooLarge:
        return name + " is too large to be a " + kind + " file (over " + std::to_string(kLargestLookedInto >> 20) +
               " MB).";
    case Cause::unreadable: return name + " could not be read (" + refusal.reason + ").";
    }
    return name + " cannot be used.";
}

// What the user can do where it is not plain from the cause.
std::string advice(const Refusal& refusal, Use use, uint32_t connected) {
    switch (refusal.cause) {
    case Cause::otherKind:
        // Written for the other kind of vezurozer, it goes no other way into this one either.
        if (isOfTheOtherQorFamily(refusal.model, connected)) return "";
        return use == Use::restore ? " To use it, load or import it." : " To put its presets back, restore it.";
    case Cause::damaged: return " If you have another copy of it, choose that one.";
    case Cause::unreadable: return " Check that the file is there and that you may read it, then try again.";
    default: return "";
    }
}

}  // namespace

std::string joinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (size_t index = 0; index < names.size(); ++index) {
        if (index > 0) text += index + 1 == names.size() ? " and " : ", ";
        text += names[index];
    }
    return text;
}

std::string modelName(uint32_t id) {
    switch (id) {
    case 0x240000: return kDeviceName_Qor_10Zr;
    case 0x240001: return kDeviceName_Qor_10Zr_Wireless;
    case 0x240002: return kDeviceName_Qor_30Zr_Wireless;
    default: return kDeviceName_Qor_30Zr_Acoustic;
    }
}

std::optional<uint32_t> connectedModel() {
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    if (!getter) return std::nullopt;
    for (const std::string& name : {EngineInterfaceParamIDs::currentDeviceID(), std::string("lastConnectedDeviceID")}) {
        const auto id = getter->getIntegerValueForGroupID(EngineInterfaceParamIDs::systemState(), name);
        if (id && *id >= 0 && isQorModel(uint32_t(*id))) return uint32_t(*id);
    }
    return std::nullopt;
}

std::optional<Refusal> check(const std::string& path, Use use, std::optional<uint32_t> connected) {
    const FileLook look = lookIntoFile(ZqString(path.c_str()), use == Use::restore);
    switch (look.result) {
    case FileLookResult::tooLarge: return refused(path, Cause::tooLarge);
    case FileLookResult::unreadable: return refused(path, Cause::unreadable, 0, systemReason(path));
    case FileLookResult::notOfTheKind: return refused(path, Cause::notOfTheKind);
    case FileLookResult::otherKind: return refused(path, Cause::otherKind, look.device);
    case FileLookResult::damaged: return refused(path, Cause::damaged);
    case FileLookResult::ofTheKind: break;
    }
    // A file that names none of the family's models is the engine's to judge.
    if (connected && isOfTheOtherQorFamily(look.device, *connected)) return refused(path, Cause::otherFamily, look.device);
    return std::nullopt;
}

std::string text(const std::vector<Refusal>& refusals, Use use, uint32_t connected) {
    if (refusals.empty()) return "";
    const bool allOtherFamily = std::all_of(refusals.begin(), refusals.end(),
                                            [](const Refusal& refusal) { return refusal.cause == Cause::otherFamily; });
    if (refusals.size() > 1 && allOtherFamily && use != Use::restore) {
        const bool acoustic = connected == kAcousticQorModel;
        const std::string kind = acoustic ? "electric Qor models" : "the " + modelName(kAcousticQorModel);
        const size_t shown = std::min<size_t>(refusals.size(), 3);
        std::vector<std::string> names;
        for (size_t index = 0; index < shown; ++index) names.push_back(quotedName(refusals[index].path));
        if (refusals.size() > shown) names.push_back(std::to_string(refusals.size() - shown) + " more");
        return joinedNames(names) + " are presets for " + kind + ". They cannot be " +
               (use == Use::load ? "loaded" : "imported") + " into the " + modelName(connected) + ". " +
               nothingDone(use);
    }
    // Of several refused for different reasons, the first says why nothing went in.
    const Refusal& first = refusals.front();
    return sentence(quotedName(first.path), first, use, connected) + " " + nothingDone(use) + advice(first, use, connected);
}

std::optional<std::string> refusalText(const std::vector<std::string>& paths, Use use) {
    const std::optional<uint32_t> connected = connectedModel();
    std::vector<Refusal> refusals;
    for (const std::string& path : paths)
        if (std::optional<Refusal> refusal = check(path, use, connected)) refusals.push_back(std::move(*refusal));
    if (refusals.empty()) return std::nullopt;
    return text(refusals, use, connected.value_or(kFirstQorModel));
}

std::optional<std::string> cloudRefusalText(int64_t status, const std::string& title) {
    const uint32_t connected = connectedModel().value_or(kFirstQorModel);
    Refusal refusal{title, Cause::damaged};
    if (status == ParamValueStatus::presetOfTheOtherFamily) {
        refusal.cause = Cause::otherFamily;
    } else if (status == ParamValueStatus::notAPreset) {
        refusal.cause = Cause::notOfTheKind;
    } else if (status != ParamValueStatus::damagedPreset) {
        return std::nullopt;
    }
    return sentence("\"" + title + "\"", refusal, Use::load, connected) + " " + nothingDone(Use::load);
}

}  // namespace chosenfile
