#include "ZqFileSystem.h"
#include "ZqFileChanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqPath.h"

namespace ZqFileSystem {

namespace {

constexpr const char* kDefaultTempPrefix = "TEMP";
constexpr int kTempNameCount = 10000;
// Bounds of the texts that the URL conversions hand out.
constexpr size_t kMaxUrlPathBytes = 1024;
constexpr size_t kMaxUrlBytes = 4096;

// Owner of an open directory stream.
class Directory {
public:
    explicit Directory(const char* path) : dir_(opendir(path)) {}
    ~Directory() {
        if (dir_ != nullptr) {
            closedir(dir_);
        }
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

bool isEmpty(const ZqString& path) {
    return path.length() == 0;
}

// A name that stays inside its folder: one component, not "." or "..".
bool isSingleComponent(const ZqString& name) {
    return std::strchr(name.text(), '/') == nullptr && name != "." && name != "..";
}

ZqString withoutTrailingSeparator(const ZqString& path) {
    ZqString result(path);
    ZqPath::setTrailingSeparator(result, false);
    return result;
}

bool somethingExists(const ZqString& path) {
    struct stat status;
    return lstat(path.text(), &status) == 0;
}

// An absolute folder from an environment variable; relative or empty values do not count.
std::string absoluteFromEnvironment(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string homeFolder() {
    std::string home = absoluteFromEnvironment("HOME");
    if (!home.empty()) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return std::string();
}

// The assignments of an XDG user-folders file, read as the shell reads the file when the
// desktop's own lookup (xdg-user-dir) sources it: "NAME=value" and "export NAME=value" commands,
// separated by new lines or ';', '#' comments, values with the shell's quoting ('...' taken as it
// stands, "..." with the backslash escaping only $ ` " \ and a new line, a backslash outside
// quotes escaping any character) and with $HOME, ${HOME} and a leading ~ expanded. Nothing of the
// file is run: a value that needs anything else of the shell (another variable, a command) is
// unknown, and names no folder. A command of another kind is passed over; a quote left open ends
// the reading there, as it ends the shell's.
class UserDirsReader {
public:
    UserDirsReader(const std::string& text, const std::string& home) : text_(text), home_(home) {}

    // The value of the key's last assignment: none without one; an empty text when that value
    // is unknown.
    std::optional<std::string> lastValue(const std::string& key) {
        std::optional<std::string> value;
        while (!atEnd()) {
            Command command = readCommand();
            if (command.broken) {
                break;
            }
            if (!command.applies) {
                continue;
            }
            for (const Assignment& assignment : command.assignments) {
                if (assignment.name == key) {
                    value = assignment.known ? assignment.value : std::string();
                }
            }
        }
        return value;
    }

private:
    struct Assignment {
        std::string name;
        std::string value;
        bool known = true;
    };
    struct Command {
        std::vector<Assignment> assignments;
        bool applies = true;  // false: a command whose assignments stay off the shell
        bool broken = false;  // a quote or brace left open: the shell stops reading here
    };

    bool atEnd() const { return at_ >= text_.size(); }
    char peek(size_t ahead = 0) const {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    static bool isBlank(char c) { return c == ' ' || c == '\t'; }
    static bool endsWord(char c) {
        return c == '\0' || isBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' ||
               c == '<' || c == '>' || c == '(' || c == ')';
    }
    static bool startsName(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    static bool inName(char c) { return startsName(c) || (c >= '0' && c <= '9'); }

    void skipLine() {
        while (!atEnd() && peek() != '\n') {
            ++at_;
        }
    }

    // A name followed by '=' at the current place (both unquoted): the name, the place moved
    // past the '='.
    std::optional<std::string> assignmentName() {
        if (!startsName(peek())) {
            return std::nullopt;
        }
        size_t end = at_;
        while (end < text_.size() && inName(text_[end])) {
            ++end;
        }
        if (end >= text_.size() || text_[end] != '=') {
            return std::nullopt;
        }
        std::string name = text_.substr(at_, end - at_);
        at_ = end + 1;
        return name;
    }

    // "$..." at the current place, inside double quotes or not.
    void readExpansion(Assignment& word, bool& broken) {
        ++at_;  // the '$'
        const char next = peek();
        std::string name;
        if (next == '{') {
            const size_t close = text_.find('}', at_);
            if (close == std::string::npos) {
                broken = true;
                at_ = text_.size();
                return;
            }
            name = text_.substr(at_ + 1, close - at_ - 1);
            at_ = close + 1;
        } else if (startsName(next)) {
            const size_t start = at_;
            while (inName(peek())) {
                ++at_;
            }
            name = text_.substr(start, at_ - start);
        } else if (next == '(') {
            // A command or arithmetic: passed over to its closing parenthesis.
            word.known = false;
            int depth = 0;
            for (; !atEnd(); ++at_) {
                depth += peek() == '(' ? 1 : peek() == ')' ? -1 : 0;
                if (depth == 0) {
                    ++at_;
                    return;
                }
            }
            broken = true;
            return;
        } else if (next != '\0' && ((next >= '0' && next <= '9') || std::strchr("@*#?-$!", next) != nullptr)) {
            // A parameter of the shell's own.
            word.known = false;
            ++at_;
            return;
        } else {
            word.value += '$';  // a '$' that starts no expansion stands as it is
            return;
        }
        if (name == "HOME" && !home_.empty()) {
            word.value += home_;
        } else {
            word.known = false;
        }
    }

    // "`...`" at the current place: a command, passed over.
    void skipCommand(Assignment& word, bool& broken) {
        word.known = false;
        const size_t close = text_.find('`', at_ + 1);
        if (close == std::string::npos) {
            broken = true;
            at_ = text_.size();
            return;
        }
        at_ = close + 1;
    }

    // One word's value from the current place: its quoting undone and $HOME expanded.
    Assignment readWord(bool& broken) {
        Assignment word;
        const size_t start = at_;
        while (!endsWord(peek())) {
            const char c = peek();
            if (c == '\\') {
                if (peek(1) == '\n') {
                    at_ += 2;  // a line continued
                } else if (at_ + 1 < text_.size()) {
                    word.value += peek(1);
                    at_ += 2;
                } else {
                    ++at_;
                }
            } else if (c == '\'') {
                const size_t close = text_.find('\'', at_ + 1);
                if (close == std::string::npos) {
                    broken = true;
                    at_ = text_.size();
                    return word;
                }
                word.value += text_.substr(at_ + 1, close - at_ - 1);
                at_ = close + 1;
            } else if (c == '"') {
                ++at_;
                for (;;) {
                    if (atEnd()) {
                        broken = true;
                        return word;
                    }
                    const char inside = peek();
                    if (inside == '"') {
                        ++at_;
                        break;
                    }
                    if (inside == '\\' && std::strchr("$`\"\\\n", peek(1)) != nullptr &&
                        at_ + 1 < text_.size()) {
                        if (peek(1) != '\n') {
                            word.value += peek(1);
                        }
                        at_ += 2;
                    } else if (inside == '$') {
                        readExpansion(word, broken);
                        if (broken) {
                            return word;
                        }
                    } else if (inside == '`') {
                        skipCommand(word, broken);
                        if (broken) {
                            return word;
                        }
                    } else {
                        word.value += inside;
                        ++at_;
                    }
                }
            } else if (c == '$') {
                readExpansion(word, broken);
                if (broken) {
                    return word;
                }
            } else if (c == '`') {
                skipCommand(word, broken);
                if (broken) {
                    return word;
                }
            } else if (c == '~' && at_ == start) {
                // "~" or "~/..." is the home folder; "~name" another user's.
                ++at_;
                if (!endsWord(peek()) && peek() != '/') {
                    word.known = false;
                } else if (home_.empty()) {
                    word.known = false;
                } else {
                    word.value += home_;
                }
            } else {
                word.value += c;
                ++at_;
            }
        }
        return word;
    }

    // One command, up to its new line or ';'.
    Command readCommand() {
        Command command;
        bool exported = false;
        bool first = true;
        for (;;) {
            while (isBlank(peek())) {
                ++at_;
            }
            const char c = peek();
            if (c == '\0' || c == '\n' || c == ';') {
                if (!atEnd()) {
                    ++at_;
                }
                return command;
            }
            if (c == '#') {
                skipLine();
                continue;
            }
            if (endsWord(c)) {
                // Pipes, lists, redirections and sub-shells are no plain assignments.
                command.applies = false;
                skipLine();
                continue;
            }
            const size_t wordStart = at_;
            std::optional<std::string> name;
            if (command.applies && (first || exported || !command.assignments.empty())) {
                name = assignmentName();
            }
            if (name) {
                Assignment assignment = readWord(command.broken);
                assignment.name = *name;
                command.assignments.push_back(std::move(assignment));
            } else {
                Assignment word = readWord(command.broken);
                const bool bareExport = first && word.known && word.value == "export" &&
                                        text_.compare(wordStart, 6, "export") == 0 &&
                                        at_ - wordStart == 6;
                if (bareExport) {
                    exported = true;
                } else if (!exported) {
                    // "NAME=value command": the assignments are the command's alone.
                    command.applies = false;
                }
            }
            if (command.broken) {
                return command;
            }
            first = false;
        }
    }

    const std::string& text_;
    const std::string& home_;
    size_t at_ = 0;
};

// A user folder as the XDG user-folders file names it ("$XDG_CONFIG_HOME/user-dirs.dirs", lines
// such as XDG_DOCUMENTS_DIR="$HOME/Music Stuff"); empty when the file or the assignment is missing
// or the key's last value is not an absolute path (empty, relative or unknown). The file is the
// user's own, read with a bound.
std::string userFolderFromUserDirs(const std::string& key, const std::string& home) {
    std::string config = absoluteFromEnvironment("XDG_CONFIG_HOME");
    if (config.empty()) {
        if (home.empty()) {
            return std::string();
        }
        config = home + "/.config";
    }
    constexpr uint64_t kMaximumBytes = 64 * 1024;
    ZqBuffer bytes;
    if (ZqFile::readFile(ZqString((config + "/user-dirs.dirs").c_str()), kMaximumBytes, bytes) != 0) {
        return std::string();
    }
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    const std::optional<std::string> value = UserDirsReader(text, home).lastValue(key);
    if (!value || value->empty() || (*value)[0] != '/' || value->find('\0') != std::string::npos) {
        return std::string();
    }
    return *value;
}

std::string stripTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

int32_t lastError() {
    return errnoToFileError(errno);
}

// Copies a file or a folder tree to a path that must not exist yet, then removes the source;
// a failed copy removes what it made and leaves the source alone.
int32_t copyAcrossVolumes(const ZqString& source, const ZqString& destination) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy(source.text(), destination.text(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) {
        // An item that another process put at the destination meanwhile is not ours to remove.
        if (error.value() != EEXIST) {
            std::error_code ignored;
            fs::remove_all(destination.text(), ignored);
        }
        return errnoToFileError(error.value());
    }
    fs::remove_all(source.text(), error);
    return error ? errnoToFileError(error.value()) : kZqFileNoError;
}

// Moves or renames an item without ever replacing one at the destination, also when another
// process creates it between the caller's checks and the move.
int32_t moveItem(const ZqString& source, const ZqString& destination) {
    if (!ZqFileChanges::mayChange("rename", destination.text())) {
        return errnoToFileError(EIO);
    }
    if (renameat2(AT_FDCWD, source.text(), AT_FDCWD, destination.text(), RENAME_NOREPLACE) == 0) {
        ZqFileChanges::changed("rename", destination.text());
        return kZqFileNoError;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // File systems without the no-replace flag: the checks made just before stand.
        if (somethingExists(destination)) {
            return kZqFileAlreadyExists;
        }
        if (::rename(source.text(), destination.text()) == 0) {
            ZqFileChanges::changed("rename", destination.text());
            return kZqFileNoError;
        }
        error = errno;
    }
    if (error == EXDEV) {
        return copyAcrossVolumes(source, destination);
    }
    return errnoToFileError(error);
}

// Creates one folder level; an existing folder is not an error.
int32_t makeFolder(const std::string& path, mode_t mode) {
    if (!ZqFileChanges::mayChange("mkdir", path.c_str())) {
        return errnoToFileError(EIO);
    }
    if (mkdir(path.c_str(), mode) == 0) {
        ZqFileChanges::changed("mkdir", path.c_str());
        return kZqFileNoError;
    }
    int error = errno;
    struct stat status;
    if (error == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return kZqFileNoError;
    }
    // Something other than a folder is in the way.
    if (error == EEXIST || error == ENOTDIR) {
        return kZqFileAlreadyExists;
    }
    return errnoToFileError(error);
}

int percentValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Characters that stand for themselves in the path of a URL.
bool isPathCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

bool hasScheme(const std::string& text, size_t& colon) {
    colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || ((c < '0' || c > '9') && c != '+' && c != '-' && c != '.'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t getSpecialFolder(uint32_t kind, uint32_t domain, ZqString& out) {
    out = "";
    std::string folder;
    switch (kind) {
        case kZqSpecialFolderTemporary:
            folder = absoluteFromEnvironment("TMPDIR");
            if (folder.empty()) {
                folder = "/tmp";
            }
            break;
        case kZqSpecialFolderApplicationSupport:
            if (domain == kZqDomainSystem) {
                folder = "/usr/local/share";
                break;
            }
            folder = absoluteFromEnvironment("XDG_DATA_HOME");
            if (folder.empty()) {
                folder = homeFolder();
                if (folder.empty()) {
                    return kZqFileNoSuchSpecialFolder;
                }
                folder += "/.local/share";
            }
            break;
        case kZqSpecialFolderDocuments:
        case kZqSpecialFolderDownloads:
            // This platform has no shared documents folder of the system and no downloads
            // folder outside the user's home.
            if (domain == kZqDomainSystem ||
                (kind == kZqSpecialFolderDownloads && domain != kZqDomainUser)) {
                return kZqFileNoSuchSpecialFolder;
            }
            {
                const std::string home = homeFolder();
                folder = userFolderFromUserDirs(
                    kind == kZqSpecialFolderDocuments ? "XDG_DOCUMENTS_DIR" : "XDG_DOWNLOAD_DIR",
                    home);
                if (folder.empty()) {
                    if (home.empty()) {
                        return kZqFileNoSuchSpecialFolder;
                    }
                    folder = home + (kind == kZqSpecialFolderDocuments ? "/Documents" : "/Downloads");
                }
            }
            break;
        default:
            return kZqFileNoSuchSpecialFolder;
    }
    out = stripTrailingSeparators(folder).c_str();
    return kZqFileNoError;
}

int32_t getCacheFolder(ZqString& out) {
    out = "";
    std::string folder = absoluteFromEnvironment("XDG_CACHE_HOME");
    if (folder.empty()) {
        folder = homeFolder();
        if (folder.empty()) {
            return kZqFileNoSuchSpecialFolder;
        }
        folder += "/.cache";
    }
    out = stripTrailingSeparators(folder).c_str();
    return kZqFileNoError;
}

bool fileExists(const ZqString& path) {
    struct stat status;
    return !isEmpty(path) && stat(path.text(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool folderExists(const ZqString& path) {
    struct stat status;
    return !isEmpty(path) && stat(path.text(), &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t deleteFile(const ZqString& path) {
    if (isEmpty(path)) {
        return kZqFileBadArgument;
    }
    if (!fileExists(path)) {
        return kZqFileNotFound;
    }
    if (!ZqFileChanges::mayChange("remove", path.text()) || unlink(path.text()) != 0) {
        return lastError();
    }
    ZqFileChanges::changed("remove", path.text());
    return kZqFileNoError;
}

int32_t moveFileToFolder(const ZqString& file, const ZqString& folder) {
    if (isEmpty(file) || isEmpty(folder)) {
        return kZqFileBadArgument;
    }
    if (!fileExists(file) || !folderExists(folder)) {
        return kZqFileNotFound;
    }
    ZqString destination = ZqPath::changeFolder(file, folder);
    if (somethingExists(destination)) {
        return kZqFileAlreadyExists;
    }
    return moveItem(file, destination);
}

int32_t renameFile(const ZqString& file, const ZqString& newName) {
    if (isEmpty(file) || isEmpty(newName) || !isSingleComponent(newName)) {
        return kZqFileBadArgument;
    }
    if (!fileExists(file)) {
        return kZqFileNotFound;
    }
    ZqString destination = ZqPath::replaceFileName(file, newName);
    if (somethingExists(destination)) {
        return kZqFileAlreadyExists;
    }
    return moveItem(file, destination);
}

int32_t createSubfolder(const ZqString& parent, const ZqString& name) {
    if (isEmpty(parent) || isEmpty(name) || !isSingleComponent(name)) {
        return kZqFileBadArgument;
    }
    if (!folderExists(parent)) {
        return kZqFileNotFound;
    }
    ZqString path = ZqPath::join(parent, name);
    return mkdir(path.text(), 0777) == 0 ? kZqFileNoError : lastError();
}

int32_t createFolder(const ZqString& path, uint32_t mode) {
    if (isEmpty(path)) {
        return kZqFileBadArgument;
    }
    if (folderExists(path)) {
        return kZqFileNoError;
    }
    std::string full = withoutTrailingSeparator(path).text();
    if (full.empty() || full[0] != '/') {
        return kZqFileBadArgument;
    }
    // Each level from the top down; levels that exist are passed over.
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        if (slash > 0 && full[slash - 1] == '/') {
            continue;
        }
        int32_t result = makeFolder(full.substr(0, slash), static_cast<mode_t>(mode & 0777));
        if (result != kZqFileNoError) {
            return result;
        }
    }
    return makeFolder(full, static_cast<mode_t>(mode & 0777));
}

int32_t deleteEmptyFolder(const ZqString& path) {
    if (isEmpty(path)) {
        return kZqFileBadArgument;
    }
    if (!folderExists(path)) {
        return kZqFileNotFound;
    }
    {
        Directory directory(path.text());
        if (directory.get() == nullptr) {
            return lastError();
        }
        while (dirent* entry = readdir(directory.get())) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                return kZqFileFolderNotEmpty;
            }
        }
    }
    if (!ZqFileChanges::mayChange("rmdir", path.text()) || rmdir(path.text()) != 0) {
        return lastError();
    }
    ZqFileChanges::changed("rmdir", path.text());
    return kZqFileNoError;
}

int32_t moveFolderToFolder(const ZqString& folder, const ZqString& destination) {
    if (isEmpty(folder) || isEmpty(destination)) {
        return kZqFileBadArgument;
    }
    if (!folderExists(folder) || !folderExists(destination)) {
        return kZqFileNotFound;
    }
    ZqString source = withoutTrailingSeparator(folder);
    ZqString target = ZqPath::changeFolder(source, destination);
    if (somethingExists(target)) {
        return kZqFileAlreadyExists;
    }
    return moveItem(source, target);
}

int32_t renameFolder(const ZqString& folder, const ZqString& newName) {
    if (isEmpty(folder) || isEmpty(newName) || !isSingleComponent(newName)) {
        return kZqFileBadArgument;
    }
    if (!folderExists(folder)) {
        return kZqFileNotFound;
    }
    ZqString source = withoutTrailingSeparator(folder);
    ZqString target = ZqPath::replaceFileName(source, newName);
    if (somethingExists(target)) {
        return kZqFileAlreadyExists;
    }
    return moveItem(source, target);
}

int32_t walkFolder(const ZqString& folder, bool recursive, WalkCallback callback, void* context,
                   WalkLinks links) {
    if (isEmpty(folder) || callback == nullptr) {
        return kZqFileBadArgument;
    }
    if (!folderExists(folder)) {
        return kZqFileNotFound;
    }
    // One level at a time is read whole and closed before its subfolders are entered, so a
    // deep tree never holds more than one directory stream open.
    struct Level {
        std::string path;
        std::vector<std::string> names;
        size_t next = 0;
    };
    auto readLevel = [](const std::string& path, Level& level) {
        level.path = path;
        Directory directory(path.c_str());
        if (directory.get() == nullptr) {
            return false;
        }
        while (dirent* entry = readdir(directory.get())) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                level.names.emplace_back(entry->d_name);
            }
        }
        return true;
    };
    std::vector<Level> levels(1);
    if (!readLevel(withoutTrailingSeparator(folder).text(), levels[0])) {
        return lastError();
    }
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const std::string& name = level.names[level.next++];
        std::string full = level.path == "/" ? "/" + name : level.path + "/" + name;
        struct stat status;
        if (lstat(full.c_str(), &status) != 0) {
            continue;  // gone since the folder was read
        }
        const bool linked = S_ISLNK(status.st_mode);
        // A link followed is taken as what it leads to; one that leads nowhere is passed over.
        if (linked && (links == WalkLinks::skip || stat(full.c_str(), &status) != 0)) {
            continue;
        }
        bool isFolder = S_ISDIR(status.st_mode);
        if (!isFolder && !S_ISREG(status.st_mode)) {
            continue;
        }
        ZqString fullPath(full.c_str());
        if (!callback(ZqPath::parentFolder(fullPath, false), ZqPath::fileName(fullPath), isFolder,
                      context)) {
            return kZqFileWalkStopped;
        }
        // A linked folder is not entered: a link back up the tree would never end the walk.
        if (isFolder && recursive && !linked) {
            Level child;
            // A subfolder that cannot be read is passed over like an empty one.
            if (readLevel(full, child)) {
                levels.push_back(std::move(child));
            }
        }
    }
    return kZqFileNoError;
}

int32_t makeUniqueTempName(const ZqString& folder, const ZqString& prefix, ZqString& out) {
    out = "";
    ZqString base(folder);
    if (isEmpty(base)) {
        getSpecialFolder(kZqSpecialFolderTemporary, kZqDomainUser, base);
    }
    ZqString stem = isEmpty(prefix) ? ZqString(kDefaultTempPrefix) : prefix;
    // The name must stay inside the folder.
    if (std::strchr(stem.text(), '/') != nullptr) {
        return kZqFileBadArgument;
    }
    if (!folderExists(base)) {
        return kZqFileNotFound;
    }
    for (int n = 0; n < kTempNameCount; ++n) {
        ZqString name;
        name.format("%s%04d", stem.text(), n);
        ZqString candidate = ZqPath::join(base, name);
        // Any item takes the name: a file could not be created where a folder or link is.
        if (!somethingExists(candidate)) {
            out = candidate;
            return kZqFileNoError;
        }
    }
    return kZqFileAlreadyExists;
}

bool isOwnerReadOnly(const ZqString& path) {
    struct stat status;
    return !isEmpty(path) && stat(path.text(), &status) == 0 &&
           (status.st_mode & S_IRWXU) == S_IRUSR;
}

bool urlToPath(const char* url, ZqString& out) {
    out = "";
    if (url == nullptr || url[0] == '\0') {
        return false;
    }
    std::string text(url);
    size_t colon = 0;
    std::string rest = text;
    if (hasScheme(text, colon)) {
        std::string scheme = text.substr(0, colon);
        for (char& c : scheme) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (scheme != "file") {
            return false;  // only file URLs name a path on this machine
        }
        rest = text.substr(colon + 1);
        if (rest.compare(0, 2, "//") == 0) {
            size_t pathStart = rest.find('/', 2);
            std::string host =
                rest.substr(2, pathStart == std::string::npos ? std::string::npos : pathStart - 2);
            if (!host.empty() && host != "localhost") {
                return false;
            }
            rest = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
        }
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        int high = i + 2 < rest.size() ? percentValue(rest[i + 1]) : -1;
        int low = high >= 0 ? percentValue(rest[i + 2]) : -1;
        // A malformed escape, or one that would cut the path short with a NUL byte.
        if (low < 0 || (high == 0 && low == 0)) {
            return false;
        }
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (path.empty() || path.size() >= kMaxUrlPathBytes) {
        return false;
    }
    out = path.c_str();
    return true;
}

bool pathToURL(const ZqString& path, ZqString& out) {
    out = "";
    if (isEmpty(path)) {
        return false;
    }
    std::string full = path.text();
    if (full[0] != '/') {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            return false;
        }
        full = (current / full).string();
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : full) {
        if (isPathCharacter(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    if (url.size() >= kMaxUrlBytes) {
        return false;
    }
    out = url.c_str();
    return true;
}

ZqFileError cocoaErrorToFileError(int32_t code) {
    switch (code) {
        case 4:    // no such file
        case 258:  // invalid file name
        case 260:  // no such file on read
        case 514:  // invalid file name on write
            return kZqFileNotFound;
        case 255:  // locking
        case 257:  // no permission on read
        case 513:  // no permission on write
        case 642:  // read-only volume
            return kZqFileNoPermission;
        case 516:  // file exists
            return kZqFileAlreadyExists;
        case 640:  // out of space
            return kZqFileVolumeFull;
        case 263:  // too large
            return kZqFileTooLarge;
        case 256:  // unspecified read error
        case 261:  // string encoding and scheme errors on read
        case 262:
        case 264:
            return kZqFileReadFailed;
        case 512:  // unspecified write error
        case 517:  // string encoding and scheme errors on write
        case 518:
            return kZqFileWriteFailed;
        case 259:  // corrupt file
            return kZqFileCorrupt;
        default:  // 515 and every other code
            return kZqFileOtherFailure;
    }
}

ZqFileError errnoToFileError(int error) {
    switch (error) {
        case 0:
            return kZqFileNoError;
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kZqFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EBUSY:
            return kZqFileNoPermission;
        case EEXIST:
            return kZqFileAlreadyExists;
        case ENOSPC:
        case EDQUOT:
            return kZqFileVolumeFull;
        case EFBIG:
            return kZqFileTooLarge;
        case ENOTEMPTY:
            return kZqFileFolderNotEmpty;
        default:
            return kZqFileOtherFailure;
    }
}

}  // namespace ZqFileSystem
