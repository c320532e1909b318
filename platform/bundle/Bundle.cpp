/*
 * Finds the program's resource folder and the files in it, and answers two fixed questions about
 * the program itself. A lookup tries the explicitly set folder, then the installed one, then the
 * staged one, and runs anew on each call, so changes on disk are noticed. Only the explicit folder
 * is shared state, guarded by the lock.
 */
#include "Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr char kShareFolder[] = "share/qor-dozore";
constexpr char kVersionKey[] = "CFBundleShortVersionString";
constexpr char kRightsNoticeKey[] = "NSHumanReadableCopyright";

// stat follows symbolic links, so a link to a folder counts as one; any error counts as no folder.
bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a name without a slash gives an empty string.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

Bundle& Bundle::main() {
    static Bundle bundle;
    return bundle;
}

std::string Bundle::executablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        // readlink cuts a long path without an error and adds no terminating zero. A result that
        // fills the buffer may therefore be cut, so it is read again with twice the room.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string Bundle::installedResourcePath(const std::string& executable) {
    const std::string executableFolder = folderOf(executable);
    if (executableFolder.empty()) {
        return std::string();
    }
    // The executable's path is the kernel's, with no link in it, so its folder's parent is named
    // without "..": paths the program shows (the legal notices' file) read plainly.
    const std::string parent = folderOf(executableFolder);
    // A parent of "/" is replaced by nothing to avoid a double slash: "/bin/x" gives
    // "/share/qor-dozore".
    return (parent == "/" ? std::string() : parent) + "/" + kShareFolder;
}

std::string Bundle::resolveResourcePath(const std::string& explicitFolder,
                                        const std::string& executable,
                                        const std::string& staged,
                                        const std::string& buildTree) {
    // The explicit folder is returned without checking that it exists.
    if (!explicitFolder.empty()) {
        return explicitFolder;
    }
    const std::string installed = installedResourcePath(executable);
    if (!installed.empty() && isFolder(installed)) {
        return installed;
    }
    // A copy of the program elsewhere never reads the tree it was built in, even while that
    // tree is still there.
    const bool insideBuildTree = !buildTree.empty() && buildTree != "/" && executable.size() > buildTree.size() &&
                                 executable.compare(0, buildTree.size(), buildTree) == 0 &&
                                 executable[buildTree.size()] == '/';
    // The slash test keeps siblings out: with the build tree "/w/build", "/w/build2/x" shares the
    // prefix but is not inside.
    return insideBuildTree ? staged : std::string();
}

std::string Bundle::resourcePath() const {
    std::string folder;
    {
        // The lock covers only the copy, so the file system is queried without holding it.
        std::lock_guard<std::mutex> guard(lock_);
        folder = explicit_;
    }
    return resolveResourcePath(folder, executablePath(), ZQ_STAGED_RESOURCES, ZQ_BUILD_TREE);
}

void Bundle::setResourcePath(const std::string& folder) {
    std::lock_guard<std::mutex> guard(lock_);
    explicit_ = folder;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
    const std::string folder = resourcePath();
    // With an empty folder the path would otherwise start at the root of the file system.
    if (name.empty() || folder.empty()) {
        return std::nullopt;
    }
    const std::string path = folder + "/" + name + (type.empty() ? "" : "." + type);
    if (!isFile(path)) {
        return std::nullopt;
    }
    return path;
}

// Both values are fixed at compile time.
std::optional<std::string> Bundle::infoValue(const std::string& key) const {
    if (key == kVersionKey) {
        return std::string(ZQ_PROJECT_VERSION);
    }
    if (key == kRightsNoticeKey) {
        return std::string(ZQ_RIGHTS_NOTICE);
    }
    return std::nullopt;
}
