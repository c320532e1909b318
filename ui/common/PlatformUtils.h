#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Url.h"

namespace kit {
class View;
}

// Views from interface files and folders under the application's support folder. Main thread.
class PlatformUtils {
public:
    PlatformUtils() = delete;

    // The application's support folder: the user's application-support folder plus "Corvalt",
    // worked out on first use. Empty when the system has no such folder.
    static std::filesystem::path applicationDocumentsDirectory();
    // Puts another folder in its place (a test's own folder); an empty path works it out again.
    static void setApplicationDocumentsDirectory(std::filesystem::path folder);

    // The first top-level object of the nib that is a view; none when the nib is not registered
    // or holds no view.
    static std::shared_ptr<kit::View> loadViewFromNib(const std::string& name);
    // Creates the folder (and missing parents) below the support folder; none on failure. The
    // name is one path component: empty, ".", ".." or a name holding "/" is refused.
    static std::optional<kit::Url> createAppSupportFolder(const std::string& name);
    // Removes the folder below the support folder with everything in it; failures are ignored.
    // Refuses the names createAppSupportFolder refuses; a symbolic link there is removed itself,
    // never what it points to.
    static void removeAppSupportFolder(const std::string& name);
};
