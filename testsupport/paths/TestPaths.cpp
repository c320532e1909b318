#include "TestPaths.h"

#include <mutex>
#include <set>
#include <string>

namespace zqtest {

namespace {

const char* keep(const char* root, const char* relative) {
    std::string path(root);
    if (relative != nullptr && *relative != '\0') {
        path.append("/").append(relative);
    }
    // A set's nodes never move, so the text of every path handed out stays where it is.
    static std::mutex guard;
    static std::set<std::string> kept;
    const std::lock_guard<std::mutex> lock(guard);
    return kept.insert(std::move(path)).first->c_str();
}

}  // namespace

const char* sourcePath(const char* relative) {
    return keep(ZQ_TEST_SOURCE_ROOT, relative);
}

const char* buildPath(const char* relative) {
    return keep(ZQ_TEST_BUILD_ROOT, relative);
}

}  // namespace zqtest
