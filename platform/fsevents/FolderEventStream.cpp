#include "FolderEventStream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace zq::fsevents {

namespace {

// Everything that changes what a folder holds or how its items look; reads alone are not
// changes.
constexpr std::uint32_t kFolderChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;

// Room for many events per read; each event is at most the header plus a file name.
constexpr std::size_t kReadBufferSize = 64 * 1024;

std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string child(const std::string& folder, const char* name) {
    return folder == "/" ? folder + name : folder + "/" + name;
}

std::string withSeparator(const std::string& folder) {
    return folder == "/" ? folder : folder + "/";
}

}  // namespace

// The part of a stream that its reader thread and its queued deliveries share. Queued
// deliveries keep it alive after the stream has stopped and find it invalid then.
struct FolderEventStream::Shared {
    std::mutex mutex;
    FileDescriptor inotify;
    Callback callback;
    std::vector<std::string> roots;
    std::chrono::milliseconds latency;
    bool valid = true;
    std::map<int, std::string> folderOfWatch;
    std::vector<std::string> pending;
    std::set<std::string> pendingSet;
    std::optional<std::chrono::steady_clock::time_point> batchDeadline;
    std::deque<std::vector<std::string>> posted;

    void note(const std::string& folder) {
        if (pending.empty()) {
            batchDeadline = std::chrono::steady_clock::now() + latency;
        }
        std::string path = withSeparator(folder);
        if (pendingSet.insert(path).second) {
            pending.push_back(std::move(path));
        }
    }

    void addWatch(const std::string& folder, std::uint32_t extra) {
        int watch = inotify_add_watch(inotify.get(), folder.c_str(), kFolderChanges | extra);
        // A folder that vanished meanwhile, one we may not read, or the end of the user's
        // watch allowance leaves that folder unwatched; the rest of the tree still is.
        if (watch >= 0) {
            folderOfWatch[watch] = folder;
        }
    }

    void addTree(const std::string& root, std::uint32_t rootFlags) {
        addWatch(root, rootFlags);
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            root, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                addWatch(it->path().string(), IN_DONT_FOLLOW);
            }
        }
    }

    void removeTree(const std::string& folder) {
        const std::string prefix = withSeparator(folder);
        for (auto it = folderOfWatch.begin(); it != folderOfWatch.end();) {
            if (it->second == folder || it->second.compare(0, prefix.size(), prefix) == 0) {
                inotify_rm_watch(inotify.get(), it->first);
                it = folderOfWatch.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: every watched tree may have changed.
            for (const std::string& root : roots) {
                note(root);
            }
            return;
        }
        auto found = folderOfWatch.find(event.wd);
        if (found == folderOfWatch.end()) {
            return;
        }
        if (event.mask & IN_IGNORED) {
            folderOfWatch.erase(found);
            return;
        }
        const std::string folder = found->second;
        note(folder);
        if (event.len == 0 || !(event.mask & IN_ISDIR)) {
            return;
        }
        // A folder moved away takes its watches' paths with it; one that arrives (new or
        // moved in) is watched with its whole tree.
        if (event.mask & IN_MOVED_FROM) {
            removeTree(child(folder, event.name));
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            addTree(child(folder, event.name), IN_DONT_FOLLOW);
        }
    }

    // Reads every event the kernel holds for us. The caller holds the mutex.
    void drain() {
        alignas(inotify_event) char buffer[kReadBufferSize];
        for (;;) {
            ssize_t length = ::read(inotify.get(), buffer, sizeof buffer);
            if (length < 0 && errno == EINTR) {
                continue;
            }
            if (length <= 0) {
                return;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Moves the pending batch to the delivery list when its latency has run out.
    bool closeBatchIfDue() {
        if (!batchDeadline || std::chrono::steady_clock::now() < *batchDeadline) {
            return false;
        }
        posted.push_back(std::move(pending));
        pending.clear();
        pendingSet.clear();
        batchDeadline.reset();
        return true;
    }

    void deliverOne() {
        std::vector<std::string> batch;
        {
            std::lock_guard lock(mutex);
            if (!valid || posted.empty()) {
                return;
            }
            batch = std::move(posted.front());
            posted.pop_front();
        }
        callback(batch);
    }
};

FolderEventStream::FolderEventStream(std::vector<std::string> folders,
                                     std::chrono::milliseconds latency,
                                     zq::dispatch::DispatchQueue& queue, Callback callback)
    : latency_(latency), queue_(queue), callback_(std::move(callback)) {
    for (std::string& folder : folders) {
        folders_.push_back(trimmed(std::move(folder)));
    }
}

FolderEventStream::~FolderEventStream() {
    stop();
}

bool FolderEventStream::start() {
    if (isStarted()) {
        return true;
    }
    // Each start gets a fresh shared part, so deliveries queued before an earlier stop stay
    // invalid.
    auto shared = std::make_shared<Shared>();
    shared->callback = callback_;
    shared->roots = folders_;
    shared->latency = latency_;
    shared->inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    FileDescriptor wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!shared->inotify.valid() || !wake.valid()) {
        return false;
    }
    for (const std::string& folder : folders_) {
        shared->addTree(folder, 0);
    }
    shared_ = std::move(shared);
    wake_ = std::move(wake);
    try {
        reader_ = std::thread([this] { read(); });
    } catch (const std::system_error&) {
        wake_.reset();
        shared_->inotify.reset();
        return false;
    }
    return true;
}

void FolderEventStream::read() {
    const std::shared_ptr<Shared> shared = shared_;
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->batchDeadline) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *shared->batchDeadline - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            }
        }
        pollfd fds[2] = {{shared->inotify.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        bool due = false;
        {
            std::lock_guard lock(shared->mutex);
            if (fds[0].revents != 0) {
                shared->drain();
            }
            due = shared->closeBatchIfDue();
        }
        if (due) {
            queue_.async([shared] { shared->deliverOne(); });
        }
    }
}

void FolderEventStream::flush() {
    if (!isStarted()) {
        return;
    }
    // A callback may stop or even destroy this stream; from the first callback on only the
    // shared part is touched, and a stop ends the delivery.
    const std::shared_ptr<Shared> shared = shared_;
    std::vector<std::vector<std::string>> batches;
    {
        std::lock_guard lock(shared->mutex);
        shared->drain();
        for (auto& batch : shared->posted) {
            batches.push_back(std::move(batch));
        }
        shared->posted.clear();
        if (!shared->pending.empty()) {
            batches.push_back(std::move(shared->pending));
        }
        shared->pending.clear();
        shared->pendingSet.clear();
        shared->batchDeadline.reset();
    }
    for (const auto& batch : batches) {
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->valid) {
                return;
            }
        }
        shared->callback(batch);
    }
}

void FolderEventStream::stop() {
    if (!isStarted()) {
        return;
    }
    const std::uint64_t one = 1;
    while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    reader_.join();
    wake_.reset();
    std::lock_guard lock(shared_->mutex);
    shared_->valid = false;
    shared_->posted.clear();
    shared_->pending.clear();
    shared_->pendingSet.clear();
    shared_->batchDeadline.reset();
    shared_->folderOfWatch.clear();
    shared_->inotify.reset();
}

}  // namespace zq::fsevents
