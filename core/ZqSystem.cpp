#include "ZqSystem.h"

#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace ZqSystem {

namespace {

constexpr const char* kOpener = "xdg-open";

std::atomic<OpenURLHook> openHook{nullptr};

// The environment of started programs, when it is not this process's own.
std::mutex programEnvironmentLock;
std::vector<std::string> programEnvironment;

// Leading decimal digits of a part, saturating instead of wrapping on absurd values.
uint32_t leadingNumber(const std::string& part) {
    uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) {
            return UINT32_MAX;
        }
    }
    return static_cast<uint32_t>(value);
}

std::string lowerScheme(const char* url, size_t length) {
    std::string scheme(url, length);
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// An absolute URL of one of the schemes that may leave the application, with no byte that a
// URL cannot hold (controls, space, DEL).
bool isOpenableURL(const char* url) {
    if (url == nullptr) {
        return false;
    }
    for (const char* p = url; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    const char* colon = std::strchr(url, ':');
    if (colon == nullptr) {
        return false;
    }
    std::string scheme = lowerScheme(url, static_cast<size_t>(colon - url));
    const char* rest = colon + 1;
    if (scheme == "http" || scheme == "https") {
        // A host must follow the two slashes.
        return std::strncmp(rest, "//", 2) == 0 && rest[2] != '\0' && rest[2] != '/' &&
               rest[2] != '?' && rest[2] != '#';
    }
    return scheme == "mailto" && rest[0] != '\0';
}

bool launchOpener(const char* url) {
    const char* arguments[] = {kOpener, url, nullptr};
    return startProgram(arguments);
}

}  // namespace

bool parseVersionText(const char* text, uint32_t* major, uint32_t* minor) {
    if (text == nullptr) {
        return false;
    }
    std::string version(text);
    size_t first = version.find('.');
    if (first == std::string::npos) {
        return false;
    }
    size_t second = version.find('.', first + 1);
    std::string majorPart = version.substr(0, first);
    std::string minorPart = version.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (major != nullptr) {
        *major = leadingNumber(majorPart);
    }
    if (minor != nullptr) {
        *minor = leadingNumber(minorPart);
    }
    return true;
}

void getOSVersion(uint32_t* major, uint32_t* minor) {
    utsname names;
    if (uname(&names) == 0) {
        parseVersionText(names.release, major, minor);
    }
}

bool startProgram(const char* const* arguments) {
    if (arguments == nullptr || arguments[0] == nullptr) {
        return false;
    }
    pid_t child = 0;
    int started = 0;
    {
        std::lock_guard<std::mutex> guard(programEnvironmentLock);
        std::vector<char*> environment;
        for (std::string& entry : programEnvironment) {
            environment.push_back(entry.data());
        }
        environment.push_back(nullptr);
        started = posix_spawnp(&child, arguments[0], nullptr, nullptr,
                               const_cast<char* const*>(arguments),
                               programEnvironment.empty() ? environ : environment.data());
    }
    if (started != 0) {
        return false;
    }
    // The program is left to run; a short-lived thread collects it when it ends, so that no
    // finished child is left behind.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

bool openURL(const char* url) {
    if (!isOpenableURL(url)) {
        return false;
    }
    if (OpenURLHook hook = openHook.load()) {
        return hook(url);
    }
    return launchOpener(url);
}

void setProgramEnvironment(const std::vector<std::string>& environment) {
    std::lock_guard<std::mutex> guard(programEnvironmentLock);
    programEnvironment = environment;
}

void setOpenURLHook(OpenURLHook hook) {
    openHook.store(hook);
}

}  // namespace ZqSystem
