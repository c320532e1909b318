#pragma once

#include <mutex>
#include <optional>
#include <string>

// The application's main bundle: where its resources are and what it says of itself.
class Bundle {
public:
    // The process-wide main bundle.
    static Bundle& main();

    // The resource folder: the one set with setResourcePath, else "share/qor-dozore" beside the
    // executable's folder ("<prefix>/share/qor-dozore" for "<prefix>/bin/qordozore", named
    // without "..") when it exists, else the build tree's staged copy of resources/ for a program
    // inside the build tree; empty for any other program (a copy without its resources).
    std::string resourcePath() const;
    // Sets the resource folder explicitly; an empty folder goes back to the lookup.
    void setResourcePath(const std::string& folder);

    // The file "name.type" ("name" for an empty type) in the resource folder when it is there,
    // else none.
    std::optional<std::string> pathForResource(const std::string& name,
                                               const std::string& type) const;

    // A value of the bundle's information: "CFBundleShortVersionString" is the project's
    // version, "NSHumanReadableCopyright" its rights notice; any other key none.
    std::optional<std::string> infoValue(const std::string& key) const;

    // The lookup of resourcePath on its parts: an explicit folder (may be empty), the path of
    // the running executable, the build tree's staged folder and the build tree itself. Only
    // the names are compared with the build tree: nothing in it is looked at unless the
    // executable lies inside it.
    static std::string resolveResourcePath(const std::string& explicitFolder,
                                           const std::string& executable,
                                           const std::string& staged,
                                           const std::string& buildTree);
    // Where an installation puts the resources of this executable ("<prefix>/share/qor-dozore"
    // for "<prefix>/bin/qordozore"); empty without an executable.
    static std::string installedResourcePath(const std::string& executable);
    // The path of the running executable (empty when it cannot be read).
    static std::string executablePath();

private:
    mutable std::mutex lock_;
    std::string explicit_;
};
