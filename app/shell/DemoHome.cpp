#include "DemoHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ZqSystem.h"

extern char** environ;

namespace {

std::string absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// Environment overrides of the user folders that some desktop code honours before the user-dirs
// file: in the demonstration they would lead back to the real documents.
constexpr const char* userFolderVariables[] = {"XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR",
                                               "XDG_DESKTOP_DIR"};

}  // namespace

std::string DemoHome::rootFromEnvironment() {
    std::string data = absoluteFromEnvironment("XDG_DATA_HOME");
    if (data.empty()) {
        const std::string home = absoluteFromEnvironment("HOME");
        if (home.empty()) return {};
        data = home + "/.local/share";
    }
    return data + "/Taloran/Qor Dozore Demo";
}

bool DemoHome::enter(const std::string& root, std::string& reason) {
    if (root.empty() || root[0] != '/') {
        reason = "the demonstration has no folder of its own (no home folder is set)";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(root, error);
    struct stat status {};
    if (error || ::lstat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || ::chmod(root.c_str(), 0700) != 0) {
        reason = "the demonstration's folder " + root + " cannot be made" +
                 (error ? ": " + error.message() : std::string());
        return false;
    }
    // The programs this process starts keep the user's own folders.
    std::vector<std::string> real;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) real.emplace_back(*entry);
    ZqSystem::setProgramEnvironment(real);

    // Without XAUTHORITY the display's libraries look for the authority file in the home.
    if (absoluteFromEnvironment("XAUTHORITY").empty()) {
        const std::string home = absoluteFromEnvironment("HOME");
        const std::string authority = home + "/.Xauthority";
        if (!home.empty() && ::access(authority.c_str(), R_OK) == 0) ::setenv("XAUTHORITY", authority.c_str(), 1);
    }
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/.cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root + "/.local/state").c_str(), 1);
    for (const char* name : userFolderVariables) ::unsetenv(name);
    return true;
}
