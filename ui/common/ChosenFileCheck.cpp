#include "ChosenFileCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
    case Cause::tooManyValues:
        return name + " is too large to be read as a " + kind + ": it holds more values than a " + kind + " file can.";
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

// The sentence, and what the user can do, for several files refused for one cause, of which the
// first `named` are named and the others counted.
std::string groupSentence(const std::vector<const Refusal*>& group, size_t named, Use use, uint32_t connected) {
    std::vector<std::string> names;
    for (const Refusal* refusal : group) {
        if (names.size() == named) break;
        // Each unreadable file says the system's own reason.
        names.push_back(quotedName(refusal->path) +
                        (refusal->cause == Cause::unreadable ? " (" + refusal->reason + ")" : ""));
    }
    if (names.size() < group.size()) names.push_back(std::to_string(group.size() - names.size()) + " more");
    const std::string files = joinedNames(names);
    const std::string kind = kindName(use);
    switch (group.front()->cause) {
    case Cause::otherFamily: {
        if (use == Use::restore)
            return files + " are backups of other Qor models. They cannot be restored to the " + modelName(connected) +
                   ".";
        const std::string models =
            connected == kAcousticQorModel ? "electric Qor models" : "the " + modelName(kAcousticQorModel);
        return files + " are presets for " + models + ". They cannot be " + (use == Use::load ? "loaded" : "imported") +
               " into the " + modelName(connected) + ".";
    }
    case Cause::notOfTheKind: return files + " are not Qor " + kind + " files.";
    case Cause::otherKind: {
        // Backups written for the other kind of vezurozer go no other way into this one either.
        const bool anyOtherFamily = std::any_of(group.begin(), group.end(), [connected](const Refusal* refusal) {
            return isOfTheOtherQorFamily(refusal->model, connected);
        });
        if (use == Use::restore)
            return files + " are Qor presets, not backup files." +
                   (anyOtherFamily ? "" : " To use them, load or import them.");
        return files + " are Qor backups, not preset files." +
               (anyOtherFamily ? "" : " To put their presets back, restore each of them.");
    }
    case Cause::damaged:
        return files + " are damaged and cannot be read as " + kind +
               "s. If you have other copies of them, choose those.";
    case Cause::tooLarge:
        return files + " are too large to be " + kind + " files (over " + std::to_string(kLargestLookedInto >> 20) +
               " MB).";
    case Cause::tooManyValues:
        return files + " are too large to be read as " + kind + "s: they hold more values than a " + kind +
               " file can.";
    case Cause::unreadable:
        return files + " could not be read. Check that the files are there and that you may read them, then try again.";
    }
    return files + " cannot be used.";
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
    case FileLookResult::tooManyValues: return refused(path, Cause::tooManyValues);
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
    if (refusals.size() == 1) {
        const Refusal& only = refusals.front();
        return sentence(quotedName(only.path), only, use, connected) + " " + nothingDone(use) +
               advice(only, use, connected);
    }
    // The refused files are named, those refused for one cause together, the causes in the order
    // their first file was chosen, each followed by what the user can do about it. Past the
    // first few names a cause's files are counted ("and 990 more"), at least one named per
    // cause: an alert of a thousand names ran off the screen with its button.
    size_t namesLeft = kNamesShown;
    std::vector<Cause> causes;
    for (const Refusal& refusal : refusals)
        if (std::find(causes.begin(), causes.end(), refusal.cause) == causes.end()) causes.push_back(refusal.cause);
    std::string said;
    for (const Cause cause : causes) {
        std::vector<const Refusal*> group;
        for (const Refusal& refusal : refusals)
            if (refusal.cause == cause) group.push_back(&refusal);
        if (group.size() == 1) {
            namesLeft -= std::min<size_t>(namesLeft, 1);
            said += sentence(quotedName(group.front()->path), *group.front(), use, connected) +
                    advice(*group.front(), use, connected) + " ";
            continue;
        }
        const size_t named = std::min(group.size(), std::max<size_t>(1, namesLeft));
        namesLeft -= std::min(namesLeft, named);
        said += groupSentence(group, named, use, connected) + " ";
    }
    return said + nothingDone(use);
}

std::optional<std::string> refusalText(const std::vector<std::string>& paths, Use use) {
    const std::optional<uint32_t> connected = connectedModel();
    std::vector<Refusal> refusals;
    for (const std::string& path : paths)
        if (std::optional<Refusal> refusal = check(path, use, connected)) refusals.push_back(std::move(*refusal));
    if (refusals.empty()) return std::nullopt;
    const uint32_t model = connected.value_or(kFirstQorModel);
    if (refusals.size() > kNamesShown) {
        // The alert counts the files past its first names; the whole list, with paths, is here.
        for (const Refusal& refusal : refusals)
            std::fprintf(stderr, "Refused: %s\n", sentence("\"" + refusal.path + "\"", refusal, use, model).c_str());
    }
    return text(refusals, use, model);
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
