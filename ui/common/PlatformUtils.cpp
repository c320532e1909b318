/*
 * Finds the application's support folder, creates and removes named folders directly inside it,
 * and loads views from interface files. The base folder is looked up on first use and then kept,
 * guarded by a mutex, until it is replaced or reset. Folder names pass one check before any path
 * is built, and an empty path stands for refusal throughout.
 */
#include "PlatformUtils.h"

#include <mutex>
#include <system_error>

#include "Nib.h"
#include "View.h"
#include "ZqFileSystem.h"
#include "ZqSpecialFolder.h"
#include "ZqString.h"

namespace {

std::mutex folderLock;
std::optional<std::filesystem::path> documentsFolder;

// Keeps the joined path a direct child of the base: ".." would climb out, "a/b" would reach
// deeper, and a name starting with a slash would replace the base altogether.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::filesystem::path folderFor(const std::string& name) {
    if (!isPlainName(name)) return {};
    const auto base = PlatformUtils::applicationDocumentsDirectory();
    if (base.empty()) return {};
    return base / name;
}

}  // namespace

std::filesystem::path PlatformUtils::applicationDocumentsDirectory() {
    std::lock_guard<std::mutex> guard(folderLock);
    // A failed lookup is stored too, as an empty path, so it isn't repeated until the folder is
    // set or reset.
    if (!documentsFolder) {
        ZqString folder;
        const int32_t status = ZqFileSystem::getSpecialFolder(kZqSpecialFolderApplicationSupport,
                                                              kZqDomainUser, folder);
        documentsFolder = status == 0 && folder.length() > 0
                              ? std::filesystem::path(std::string(folder.text(), folder.length())) /
                                    "Corvalt"
                              : std::filesystem::path();
    }
    return *documentsFolder;
}

void PlatformUtils::setApplicationDocumentsDirectory(std::filesystem::path folder) {
    std::lock_guard<std::mutex> guard(folderLock);
    // An empty folder clears the stored one, and the next request asks the system again.
    if (folder.empty())
        documentsFolder.reset();
    else
        documentsFolder = std::move(folder);
}

std::shared_ptr<kit::View> PlatformUtils::loadViewFromNib(const std::string& name) {
    auto objects = kit::Nib::loadTopLevelObjects(name, nullptr);
    if (!objects) return nullptr;
    // The first top-level object that is a view wins; objects of other kinds are passed over.
    for (const auto& object : *objects)
        if (auto view = std::dynamic_pointer_cast<kit::View>(object)) return view;
    return nullptr;
}

std::optional<kit::Url> PlatformUtils::createAppSupportFolder(const std::string& name) {
    const auto folder = folderFor(name);
    if (folder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // An existing folder is no error for create_directories, so repeated calls succeed; the second
    // test confirms that a directory really stands there.
    if (error || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    return kit::Url::fileURL(folder.string());
}

void PlatformUtils::removeAppSupportFolder(const std::string& name) {
    const auto folder = folderFor(name);
    if (folder.empty()) return;
    std::error_code error;
    // symlink_status looks at the entry itself. If it is a link, the link alone is removed and the
    // folder it points to stays.
    const auto status = std::filesystem::symlink_status(folder, error);
    if (error) return;
    if (std::filesystem::is_symlink(status)) {
        std::filesystem::remove(folder, error);
        return;
    }
    // remove_all removes links inside the folder without following them.
    std::filesystem::remove_all(folder, error);
}
