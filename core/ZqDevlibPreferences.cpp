#include "ZqDevlibPreferences.h"

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileSystem.h"
#include "ZqPath.h"

namespace {

constexpr const char* kVendorFolder = "Corvalt";
constexpr const char* kExtension = ".prefs";
constexpr const char* kInvalidSuffix = ".invalid";
constexpr uint64_t kJSONBlockSize = 256;
// A preference file holds a handful of settings; anything far larger is not one, and is not
// read into memory.
constexpr off_t kMaxFileBytes = 1024 * 1024;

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
    struct stat status;
    if (stat(filePath_.text(), &status) == 0 && status.st_size > kMaxFileBytes) {
        fileWasInvalid_ = true;
        return false;
    }
    ZqBuffer text;
    ZqFile file(filePath_);
    if (file.readAll(text) < 0) {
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
    if (fileWasInvalid_) {
        std::string aside = std::string(filePath_.text()) + kInvalidSuffix;
        if (::rename(filePath_.text(), aside.c_str()) != 0 && ZqFileSystem::fileExists(filePath_)) {
            return false;
        }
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
