/*
 * Creates awkward file system objects for tests of file reading, and runs a read so that a blocked
 * pipe cannot hang the test. A table test walks allFileKinds(), puts each kind at a path with
 * makeFileKind() and makes its read through returnsWithin(), giving it the folder that holds the
 * pipes.
 */
#include "HostileFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <thread>

namespace zqtest {

namespace fs = std::filesystem;

// Nothing ties this list to the enum: a new kind must be added here too, or tables will skip it.
const std::vector<FileKind>& allFileKinds() {
    static const std::vector<FileKind> kinds = {
        FileKind::regular,    FileKind::fifo,      FileKind::endlessDevice, FileKind::folder,
        FileKind::linkToFifo, FileKind::overBound, FileKind::missing};
    return kinds;
}

const char* fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::regular:
            return "regular";
        case FileKind::fifo:
            return "fifo";
        case FileKind::endlessDevice:
            return "link to /dev/zero";
        case FileKind::folder:
            return "folder";
        case FileKind::linkToFifo:
            return "link to a fifo";
        case FileKind::overBound:
            return "over the bound";
        case FileKind::missing:
            return "missing";
    }
    return "?";
}

bool makeFileKind(FileKind kind, const fs::path& path, const std::string& bytes,
                  uint64_t bound) {
    // The overloads that fill an error code are used so that a failure becomes false instead of an
    // exception.
    std::error_code error;
    switch (kind) {
        case FileKind::regular: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            // A short write counts as failure too.
            const bool written = ::write(fd, bytes.data(), bytes.size()) ==
                                 static_cast<ssize_t>(bytes.size());
            // Closing comes first in the condition, so the descriptor is released even after a
            // failed write.
            return ::close(fd) == 0 && written;
        }
        case FileKind::fifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case FileKind::endlessDevice:
            fs::create_symlink("/dev/zero", path, error);
            return !error;
        case FileKind::folder:
            return fs::create_directory(path, error);
        case FileKind::linkToFifo: {
            // The pipe sits beside the link, where the folder walk in returnsWithin() can find it.
            const fs::path pipe = path.string() + ".pipe";
            if (::mkfifo(pipe.c_str(), 0644) != 0) {
                return false;
            }
            fs::create_symlink(pipe, path, error);
            return !error;
        }
        case FileKind::overBound: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            // Sets the length without writing data: a bound of 4096 gives 4097 bytes that read as
            // zeros.
            const bool sized = ::ftruncate(fd, static_cast<off_t>(bound + 1)) == 0;
            return ::close(fd) == 0 && sized;
        }
        case FileKind::missing:
            // Looks at the path itself without following links, so a dangling link counts as
            // present.
            return !fs::exists(fs::symlink_status(path, error));
    }
    return false;
}

bool returnsWithin(std::chrono::milliseconds limit, const fs::path& folder,
                   const std::function<void()>& call) {
    // The task stores an exception thrown by the call, and done.get() rethrows it on the test's
    // thread.
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    // The verdict is settled before any pipe is released, so a call freed below still counts as
    // late.
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    // Repeated every 50 ms, since the call may go on to block on another pipe.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            struct stat status {};
            if (::lstat(it->path().c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
                // Without O_NONBLOCK this open would itself wait for a reader; with it, a pipe
                // nobody reads just fails to open.
                const int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    }
    // Joined before get(), which may throw: destroying a joinable thread would end the program.
    runner.join();
    done.get();
    return inTime;
}

}  // namespace zqtest
