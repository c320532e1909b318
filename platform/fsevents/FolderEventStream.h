#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DispatchQueue.h"
#include "FileDescriptor.h"

namespace zq::fsevents {

// Watches folder trees and reports which folders changed. Changes are collected for `latency`
// after the first one and then delivered as one batch of folder paths (each ending in '/',
// in the order first seen) on the given queue. A reader thread owns the inotify descriptor;
// start, flush and stop belong to the thread that owns the stream (the main thread for the
// folder watcher), and no callback runs after stop returns.
class FolderEventStream {
public:
    using Callback = std::function<void(const std::vector<std::string>& changedFolders)>;

    FolderEventStream(std::vector<std::string> folders, std::chrono::milliseconds latency,
                      zq::dispatch::DispatchQueue& queue, Callback callback);
    ~FolderEventStream();
    FolderEventStream(const FolderEventStream&) = delete;
    FolderEventStream& operator=(const FolderEventStream&) = delete;

    // Starts watching. False when the kernel refuses the inotify or wake descriptor or the
    // reader thread cannot start; folders that do not exist (yet) are simply not watched.
    [[nodiscard]] bool start();

    // Delivers every change seen so far, batched or not, on the calling thread before
    // returning; batches already queued for delivery are taken back and delivered here. A
    // callback may stop or destroy the stream, which ends the delivery.
    void flush();

    // Stops watching and drops changes not yet delivered. The stream can be started again.
    void stop();

    bool isStarted() const { return reader_.joinable(); }

private:
    struct Shared;

    void read();

    std::vector<std::string> folders_;
    std::chrono::milliseconds latency_;
    zq::dispatch::DispatchQueue& queue_;
    Callback callback_;
    std::shared_ptr<Shared> shared_;
    FileDescriptor wake_;
    std::thread reader_;
};

}  // namespace zq::fsevents
