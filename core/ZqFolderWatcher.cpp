/*
 * Keeps a list of watched folders and runs one event stream over all their paths. A batch of
 * changed folders from the stream goes to deliver, which notifies each registration whose folder
 * contains the change. Adding or removing a folder stops the stream, which first delivers what is
 * pending, then edits the registrations and the path list together, and starts a new stream if the
 * watcher was running. Listeners can therefore be called in the middle of these operations and
 * re-enter the watcher.
 */
#include "ZqFolderWatcher.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "FolderEventStream.h"
#include "MainQueue.h"
#include "ZqArray.h"
#include "ZqPath.h"
#include "ZqTime.h"

namespace {

// Positive, so that a test for a result below 0 finds only failures.
constexpr int32_t kAlreadyDone = 2;
constexpr int32_t kStreamFailed = -102;
constexpr int32_t kNotRegistered = -103;

// Changes are collected this long before a batch is delivered.
constexpr uint32_t kLatencyMs = 1000;
constexpr uint32_t kRegistrationGrowBy = 8;
constexpr uint32_t kRegistrationCapacity = 8;
constexpr size_t kPathCapacity = 10;

ZqString trimmed(const ZqString& folder) {
    ZqString path(folder);
    ZqPath::setTrailingSeparator(path, false);
    return path;
}

// The changed folder lies in the registered one: equal to it or below it. A folder whose name
// merely begins with the registered name (/a/bc for /a/b) is another folder.
bool liesIn(const std::string& changed, const ZqString& folder) {
    // For /a/b, the change /a/b/c passes because a '/' follows the four matching characters, while
    // /a/bc has a 'c' there and fails. The root needs its own test: in /x the character after "/"
    // is 'x'.
    size_t length = folder.length();
    if (changed.compare(0, length, folder.text(), length) != 0) {
        return false;
    }
    return changed.size() == length || changed[length] == '/' || folder == "/";
}

}  // namespace

struct ZqFolderWatcher::Private {
    ZqArray<Watch> registrations{kRegistrationGrowBy, kRegistrationCapacity};
    // Null while stopped, and also while running with no folder registered.
    std::unique_ptr<zq::fsevents::FolderEventStream> stream;
    // Runs parallel to registrations: entry i is the path of registration i, so both are appended
    // to and erased from at the same index.
    std::vector<std::string> paths;
    bool running = false;

    Private() { paths.reserve(kPathCapacity); }

    bool stillRegistered(const Watch& watch) const {
        for (uint32_t i = 0; i < registrations.count(); ++i) {
            const Watch& current = registrations[i];
            if (current.listener == watch.listener && current.context == watch.context &&
                current.folder == watch.folder) {
                return true;
            }
        }
        return false;
    }

    void deliver(const std::vector<std::string>& changedFolders) {
        for (const std::string& changed : changedFolders) {
            // Listeners may change the registrations; walk a copy and skip any registration
            // that has gone meanwhile, so that no removed listener is called.
            std::vector<Watch> snapshot;
            // Copied anew for each changed folder, so a registration added during one notification
            // already counts for the next changed folder of the batch.
            for (uint32_t i = 0; i < registrations.count(); ++i) {
                snapshot.push_back(registrations[i]);
            }
            for (const Watch& watch : snapshot) {
                if (watch.listener != nullptr && liesIn(changed, watch.folder) &&
                    stillRegistered(watch)) {
                    // The listener gets a reference into the snapshot, which stays valid even if
                    // it removes this very registration.
                    watch.listener->onFolderChanged(watch, watch.context);
                }
            }
        }
    }
};

ZqFolderWatcher::ZqFolderWatcher() : private_(std::make_unique<Private>()) {}

// Stopping can still call listeners, so they must be alive here.
ZqFolderWatcher::~ZqFolderWatcher() {
    stop();
}

int32_t ZqFolderWatcher::start() {
    Private& p = *private_;
    if (p.running) {
        return kAlreadyDone;
    }
    if (p.registrations.count() == 0) {
        // The stream is made when the first folder arrives.
        p.running = true;
        return 0;
    }
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(ZqScaledNanoseconds(kLatencyMs)));
    // The callback holds a bare pointer to the state. It stays good because private_ is never
    // reassigned and the destructor stops the stream before the state is freed.
    Private* target = &p;
    auto stream = std::make_unique<zq::fsevents::FolderEventStream>(
        p.paths, latency, zq::dispatch::MainQueue::shared(),
        [target](const std::vector<std::string>& changed) { target->deliver(changed); });
    if (stream->start()) {
        p.stream = std::move(stream);
    }
    p.running = p.stream != nullptr;
    return p.running ? 0 : kStreamFailed;
}

int32_t ZqFolderWatcher::stop() {
    Private& p = *private_;
    if (p.stream) {
        // A listener that adds a folder during the flush leaves a new stream in place of this one;
        // the lines below end that one too.
        p.stream->flush();
        // A listener called by the flush may have stopped the watcher already.
        if (p.stream) {
            p.stream->stop();
            p.stream.reset();
        }
    }
    p.running = false;
    return 0;
}

bool ZqFolderWatcher::isRunning() const {
    return private_->running;
}

int32_t ZqFolderWatcher::findFolder(const ZqString& folder) const {
    ZqString path = trimmed(folder);
    const Private& p = *private_;
    for (uint32_t i = 0; i < p.registrations.count(); ++i) {
        if (p.registrations[i].folder == path) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t ZqFolderWatcher::findContext(uint32_t context) const {
    const Private& p = *private_;
    for (uint32_t i = 0; i < p.registrations.count(); ++i) {
        if (p.registrations[i].context == context) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t ZqFolderWatcher::addFolder(const ZqString& folder, IZqFolderWatchListener* listener,
                                   uint32_t context) {
    ZqString path = trimmed(folder);
    if (findFolder(path) >= 0) {
        return kAlreadyDone;
    }
    // Read before stop, which clears the flag.
    bool wasRunning = private_->running;
    stop();
    private_->registrations.append(Watch{path, listener, context});
    private_->paths.emplace_back(path.text());
    if (!wasRunning) {
        return 0;
    }
    int32_t result = start();
    if (result < 0) {
        // The failed start left the watcher stopped, so this only erases the new entry and does
        // not try the stream again.
        removeFolder(path);
    }
    return result;
}

int32_t ZqFolderWatcher::removeFolder(const ZqString& folder) {
    int32_t index = findFolder(folder);
    if (index < 0) {
        return kNotRegistered;
    }
    bool wasRunning = private_->running;
    // The folder is still registered during this flush, so its listener gets the changes collected
    // so far.
    stop();
    // The flush in stop may have let a listener change the registrations.
    index = findFolder(folder);
    if (index >= 0) {
        private_->registrations.removeAt(static_cast<uint32_t>(index));
        private_->paths.erase(private_->paths.begin() + index);
    }
    // A negative result means that the stream for the remaining folders did not start; the folder
    // is removed all the same.
    return wasRunning ? start() : 0;
}

// Several folders may share a context, since addFolder does not compare contexts; each further one
// takes another call.
int32_t ZqFolderWatcher::removeByContext(uint32_t context) {
    int32_t index = findContext(context);
    if (index < 0) {
        return kNotRegistered;
    }
    bool wasRunning = private_->running;
    stop();
    index = findContext(context);
    if (index >= 0) {
        private_->registrations.removeAt(static_cast<uint32_t>(index));
        private_->paths.erase(private_->paths.begin() + index);
    }
    return wasRunning ? start() : 0;
}
