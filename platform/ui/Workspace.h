#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Url.h"

namespace kit {

// Hands URLs to the desktop (the application installs one that starts the desktop's opener on a
// checked path; tests install a recorder). Main thread.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const Url& url) = 0;

    // Null when none is installed: nothing is opened.
    static UrlOpener* shared();
    static void setShared(std::shared_ptr<UrlOpener> opener);
};

// Opens web and mail addresses and the application's own resource files with the desktop.
// Main thread.
class Workspace {
public:
    static Workspace& shared();

    // Only http and https addresses with a host, and mailto, reach the opener; anything else is
    // refused with one diagnostic line. Answers whether the opener took it.
    bool openURL(const Url& url);
    // Only an existing regular file inside the resource folder (both with links resolved)
    // reaches the opener, as a file URL of its resolved path.
    bool openFile(const std::string& path);

    // The path of an existing regular file inside the resource folder, both with links
    // resolved; none for any other path. Openers check what they are handed with it again.
    static std::optional<std::string> resolvedResourceFile(const std::string& path);
};

}  // namespace kit
