/*
 * Keeps one process-wide host table behind a mutex. Replacing it swaps the whole table, and reads
 * return copies, so no caller keeps a reference into it after the lock is released. The accessor
 * table() does not lock, so its callers must hold tableMutex() first.
 */
#include "CloudServiceHosts.h"

#include <mutex>

namespace CloudServiceHosts {
namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

Table& table() {
    static Table hosts = defaults();
    return hosts;
}

}  // namespace

Table defaults() {
    return {"cloud.qordozore.invalid",         "staging1.cloud.qordozore.invalid",
            "staging2.cloud.qordozore.invalid", "staging3.cloud.qordozore.invalid",
            "test1.cloud.qordozore.invalid",    "test2.cloud.qordozore.invalid"};
}

Table current() {
    std::lock_guard<std::mutex> guard(tableMutex());
    return table();
}

void set(const Table& hosts) {
    std::lock_guard<std::mutex> guard(tableMutex());
    table() = hosts;
}

std::string hostAt(int32_t index) {
    // Checked before the cast, which would turn -1 into a huge index.
    if (index < 0 || index >= kCount) {
        return std::string();
    }
    std::lock_guard<std::mutex> guard(tableMutex());
    return table()[static_cast<size_t>(index)];
}

}  // namespace CloudServiceHosts
