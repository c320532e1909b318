/*
 * Decides which addresses and files may go to the desktop and passes those to the installed
 * UrlOpener. openURL judges by scheme and host, openFile by where the path really leads. Both end
 * in hand(), which answers false when no opener is installed.
 */
#include "Workspace.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "Kit.h"
#include "ResourceLocator.h"

namespace kit {
namespace {

std::shared_ptr<UrlOpener>& installed() {
    static std::shared_ptr<UrlOpener> opener;
    return opener;
}

// realpath fails for a path that doesn't exist, so none stands for a missing file as well as an
// empty path.
std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (path.empty() || ::realpath(path.c_str(), buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

bool hand(const Url& url) {
    UrlOpener* opener = UrlOpener::shared();
    return opener != nullptr && opener->open(url);
}

}  // namespace

UrlOpener* UrlOpener::shared() {
    KIT_ASSERT_MAIN_THREAD();
    return installed().get();
}

void UrlOpener::setShared(std::shared_ptr<UrlOpener> opener) {
    KIT_ASSERT_MAIN_THREAD();
    installed() = std::move(opener);
}

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

bool Workspace::openURL(const Url& url) {
    KIT_ASSERT_MAIN_THREAD();
    const std::string& scheme = url.scheme();
    const bool web = (scheme == "http" || scheme == "https") && !url.host().empty();
    if (!web && scheme != "mailto") {
        debugLine("kit: Workspace::openURL refused an address with the scheme \"" + scheme + "\"");
        return false;
    }
    return hand(url);
}

std::optional<std::string> Workspace::resolvedResourceFile(const std::string& path) {
    KIT_ASSERT_MAIN_THREAD();
    const auto folder = ResourceLocator::shared()->resourceFolder();
    const auto root = folder ? resolved(*folder) : std::nullopt;
    const auto file = resolved(path);
    struct stat info {};
    // The tests run in order: the size test keeps the index in range, and the slash stops a
    // sibling with the same prefix. With root "/app/res" (8 characters), "/app/res/a.png" passes,
    // "/app/resources/a" has 'o' at index 8 and fails, and the root itself is too short.
    if (!root || !file || file->size() <= root->size() + 1 || file->compare(0, root->size(), *root) != 0 ||
        (*file)[root->size()] != '/' || ::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return file;
}

bool Workspace::openFile(const std::string& path) {
    KIT_ASSERT_MAIN_THREAD();
    const auto file = resolvedResourceFile(path);
    if (!file) {
        debugLine("kit: Workspace::openFile refused a path outside the application's resources");
        return false;
    }
    // The resolved path goes on, not the caller's, so the opener gets the very path that was
    // checked.
    return hand(Url::fileURL(*file));
}

}  // namespace kit
