#include "ZqDevlibPreferences.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"

namespace {

constexpr const char* kVendorFolder = "Corvalt";
constexpr const char* kExtension = ".prefs";
constexpr const char* kInvalidSuffix = ".invalid";
// Kept-aside copies of unreadable files beyond this many are removed, oldest first.
constexpr size_t kMaxKeptAside = 3;
constexpr uint64_t kJSONBlockSize = 256;
// A preference file holds a handful of settings; anything far larger is not one, and is not
// read into memory.
constexpr uint64_t kMaxFileBytes = 1024 * 1024;

// Moves the unreadable file aside under a name of its own, "<file>.invalid-<UTC time>" to the
// nanosecond, so that the name order is the order of keeping. Never replaces an earlier copy;
// true when the file was moved or is gone.
bool keepAside(const std::string& path) {
    const auto dated = [&path](int attempt) {
        if (attempt >= 100) {
            return std::string();
        }
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        struct tm utc;
        char stamp[64] = "";
        if (::gmtime_r(&now.tv_sec, &utc) != nullptr) {
            const size_t length = ::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &utc);
            std::snprintf(stamp + length, sizeof stamp - length, ".%09ld", now.tv_nsec);
        }
        return path + kInvalidSuffix + stamp;
    };
    return ZqFreeName::move(path, dated).has_value() || errno == ENOENT;
}

// Removes the oldest kept-aside copies of the file beyond kMaxKeptAside. Their names carry the
// time they were kept, so the name order is the age order.
void pruneKeptAside(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash);
    const std::string prefix = path.substr(slash + 1) + kInvalidSuffix;
    std::vector<std::string> kept;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        struct stat status;
        const std::string full = folder + "/" + name;
        if (name.compare(0, prefix.size(), prefix) == 0 && ::lstat(full.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            kept.push_back(full);
        }
    }
    ::closedir(directory);
    std::sort(kept.begin(), kept.end(), std::greater<>());
    for (size_t index = kMaxKeptAside; index < kept.size(); ++index) {
        ::unlink(kept[index].c_str());
    }
}

}  // namespace

ZqDevlibPreferences::ZqDevlibPreferences(const ZqString& subFolder, const ZqString& fileName,
                                         int32_t realHome)
    : preferences_(kVarDictionary) {
    ZqString name = fileName.length() > 0 ? fileName : subFolder;
    ZqString folder;
    // Without a home there is no place for the file: the path stays empty and load and save
    // answer false, rather than writing below the file system's root.
    if (ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport,
                                       realHome != 0 ? kZqDomainRealHome : kZqDomainUser,
                                       folder) != kZqFileNoError ||
        folder.length() == 0) {
        return;
    }
    ZqPath::setTrailingSeparator(folder, true);
    folder.append(kVendorFolder);
    folder.append("/");
    folder.append(subFolder);
    ZqFileSystem::createFolder(folder);
    // Saves of the file that a killed process cut short left their temporaries beside it.
    ZqFile::removeLeftoverTemporaries(folder);
    filePath_ = folder;
    filePath_.append("/");
    filePath_.append(name);
    filePath_.append(kExtension);
}

ZqDevlibPreferences::~ZqDevlibPreferences() = default;

bool ZqDevlibPreferences::load() {
    if (filePath_.length() == 0) {
        return false;
    }
    ZqBuffer text;
    const int32_t read = ZqFile::readFile(filePath_, kMaxFileBytes, text);
    if (read == kZqFileTooLarge) {
        fileWasInvalid_ = true;
        return false;
    }
    if (read < 0) {
        return false;
    }
    ZqVariant parsed;
    // Settings are an object; an array or anything unparsable is not a preference file.
    if (!ZqVariant::fromJSON(text, parsed) || parsed.type() != kVarDictionary) {
        fileWasInvalid_ = true;
        return false;
    }
    fileWasInvalid_ = false;
    preferences_ = std::move(parsed);
    return true;
}

bool ZqDevlibPreferences::save() {
    if (filePath_.length() == 0) {
        return false;
    }
    ZqBuffer text(kZqBufferGrowDoubling, kJSONBlockSize);
    if (!preferences_.toJSON(text)) {
        return false;
    }
    // A file that already holds these bytes is left alone: every write syncs the disk, and the
    // device library saves the same entries at each start and end (a link is still replaced).
    if (!fileWasInvalid_) {
        ZqBuffer onDisk;
        if (ZqFile::readFile(filePath_, kMaxFileBytes, onDisk, ZqFile::Links::refuse) >= 0 &&
            onDisk.length() == text.length() &&
            (text.length() == 0 || std::memcmp(onDisk.data(), text.data(), text.length()) == 0)) {
            return true;
        }
    }
    if (fileWasInvalid_) {
        if (!keepAside(filePath_.text())) {
            return false;
        }
        pruneKeptAside(filePath_.text());
        fileWasInvalid_ = false;
    }
    ZqFile file(filePath_);
    return file.writeAll(text) >= 0;
}

ZqVariant ZqDevlibPreferences::getValue(const ZqString& key, const ZqVariant& defaultValue) const {
    ZqVariant result(defaultValue);
    if (const ZqVariant::Dictionary* members = preferences_.dictionary()) {
        auto found = members->find(ZqVariant(key));
        if (!found.atEnd()) {
            result = found.value();
        }
    }
    return result;
}

void ZqDevlibPreferences::setValue(const ZqString& key, const ZqVariant& value) {
    if (preferences_.dictionary() == nullptr) {
        return;
    }
    ZqVariant& member = preferences_[key];
    if (&member != &value) {
        member = value;
    }
}
