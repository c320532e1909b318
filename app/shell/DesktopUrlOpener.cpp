/*
 * Decides by scheme how an address is opened: web and mail addresses go to the core, files inside
 * the resources to the desktop's opener, and the rest is refused with a debug line and false.
 */
#include "DesktopUrlOpener.h"

#include <utility>

#include "Kit.h"
#include "ZqSystem.h"

namespace {

constexpr char desktopOpener[] = "xdg-open";

}  // namespace

// An empty spawn is replaced here, so open can call spawn_ without testing it.
DesktopUrlOpener::DesktopUrlOpener(Spawn spawn) : spawn_(spawn ? std::move(spawn) : Spawn(spawnDetached)) {}

bool DesktopUrlOpener::open(const kit::Url& url) {
    const std::string& scheme = url.scheme();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        // The core checks the address once more and starts its opener with it as one argument.
        return ZqSystem::openURL(url.absoluteString().c_str());
    }
    if (url.isFileURL()) {
        if (const auto file = kit::Workspace::resolvedResourceFile(url.path())) {
            return spawn_({desktopOpener, *file});
        }
        kit::debugLine("Qor Dozore: refused to open a file outside the application's resources");
        return false;
    }
    kit::debugLine("Qor Dozore: refused to open an address with the scheme \"" + scheme + "\"");
    return false;
}

bool DesktopUrlOpener::spawnDetached(const std::vector<std::string>& arguments) {
    // The pointers borrow from the arguments, which outlive the call; the closing null marks the
    // end of the list.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return ZqSystem::startProgram(argv.data());
}
