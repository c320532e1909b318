#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Workspace.h"

// The application's opener behind the kit's Workspace: web and mail addresses go to the core's
// opener (ZqSystem::openURL); a file, which the Workspace hands over only from inside the
// resources (the legal notices), is checked again and goes to the desktop's "xdg-open" as one
// argument, never through a shell. Anything else opens nothing. Main thread.
class DesktopUrlOpener final : public kit::UrlOpener {
public:
    // Starts a program with its argument vector (argv[0] is the program, looked up in PATH);
    // answers whether it started.
    using Spawn = std::function<bool(const std::vector<std::string>& arguments)>;

    // The default spawn starts the program and leaves it running (spawnDetached).
    explicit DesktopUrlOpener(Spawn spawn = {});

    bool open(const kit::Url& url) override;

    // ZqSystem::startProgram of the arguments.
    static bool spawnDetached(const std::vector<std::string>& arguments);

private:
    Spawn spawn_;
};
