#include "ZqFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ZqBuffer.h"
#include "ZqFileChanges.h"

namespace {

// Largest single read or write handed to the kernel; larger requests loop.
constexpr uint64_t kMaxTransfer = 1u << 30;
// Block size of readAll: the file is read through one local block of this size.
constexpr uint64_t kReadAllBlock = 4096;

// Owns one POSIX file descriptor and closes it when it goes away.
class UniqueDescriptor {
public:
    UniqueDescriptor() = default;
    explicit UniqueDescriptor(int fd) : fd_(fd) {}
    ~UniqueDescriptor() { reset(); }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : fd_(other.release()) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor; false when the kernel reported a failure (for example a deferred
    // write error).
    bool reset(int fd = -1) {
        bool ok = true;
        if (fd_ >= 0) {
            ok = ::close(fd_) == 0;
        }
        fd_ = fd;
        return ok;
    }

private:
    int fd_ = -1;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte unless the kernel reports a failure; false then.
bool writeFully(int fd, const uint8_t* bytes, uint64_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, std::min(count, kMaxTransfer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

// Folder part of a path for the temporary sibling and the folder sync: "." for a bare name.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The code of a failed replacement: a full disk or an exhausted quota is told apart from a write
// the system refused, so that the user hears which of the two to mend.
int32_t replacementFailure(int error) {
    return error == ENOSPC || error == EDQUOT ? kZqFileVolumeFull : kZqFileNoPermission;
}

// The temporary files of this program's writes: ".zq-" and eight characters of this alphabet.
// The name is short, so that a target whose own name is near the file system's limit can still
// be replaced; a file by that name in a folder of the program's is the program's own.
constexpr char kTemporaryPrefix[] = ".zq-";
constexpr size_t kTemporaryRandomLength = 8;
constexpr char kTemporaryAlphabet[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isTemporaryName(const char* name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0 ||
        std::strlen(name) != prefix + kTemporaryRandomLength) {
        return false;
    }
    for (const char* c = name + prefix; *c != '\0'; ++c) {
        if (std::strchr(kTemporaryAlphabet, *c) == nullptr) {
            return false;
        }
    }
    return true;
}

int flockRetrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// Creates a new temporary file in the folder under a name of the program's own pattern. The file
// is made with O_EXCL and the given mode, which the umask narrows as it does for any new file.
// Its writer holds an exclusive lock on it for as long as the file is its temporary, so that a
// start that removes leftover temporaries can tell the file of a live write from one a killed
// write left behind (the kernel drops the lock with the process).
UniqueDescriptor createTemporary(const std::string& folder, mode_t mode, std::string& path) {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint64_t bits = seed ^ ((counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull) ^
                        (static_cast<uint64_t>(::getpid()) << 17);
        bits ^= bits >> 29;
        bits *= 0xBF58476D1CE4E5B9ull;
        bits ^= bits >> 32;
        std::string name = std::string("/") + kTemporaryPrefix;
        for (size_t k = 0; k < kTemporaryRandomLength; ++k) {
            name.push_back(kTemporaryAlphabet[bits % (sizeof kTemporaryAlphabet - 1)]);
            bits /= sizeof kTemporaryAlphabet - 1;
        }
        path = folder + name;
        UniqueDescriptor fd(
            openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
        if (!fd.valid()) {
            if (errno != EEXIST) {
                return fd;
            }
            continue;
        }
        // Between the creation and the lock a sweep may have taken the file for a leftover and
        // removed it; the lock waits the moment such a sweep holds it, and a file that lost its
        // name is given up for a new one. Where the file system takes no lock, no sweep can take
        // one either, and the file is never removed as a leftover. A lock that stays held is
        // another process's doing: that file is given up too, rather than waited for.
        int lockError = EWOULDBLOCK;
        for (int wait = 0; wait < 50 && lockError == EWOULDBLOCK; ++wait) {
            lockError = flockRetrying(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            if (lockError == EWOULDBLOCK) {
                ::usleep(1000);
            }
        }
        if (lockError == EWOULDBLOCK) {
            ::unlink(path.c_str());
            continue;
        }
        struct stat status;
        if (::fstat(fd.get(), &status) != 0) {
            const int error = errno;
            ::unlink(path.c_str());
            errno = error;
            return UniqueDescriptor();
        }
        if (status.st_nlink > 0) {
            return fd;
        }
    }
    errno = EEXIST;
    return UniqueDescriptor();
}

// Renames a finished temporary over its target. Its descriptor is closed first, so that a write
// error the kernel deferred is seen before anything is replaced, while a duplicate keeps the lock
// on the temporary until it has its final name. The errno of a failure, or 0.
int closeAndRename(UniqueDescriptor& fd, const std::string& temporary, const std::string& target) {
    UniqueDescriptor lockHolder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!lockHolder.valid()) {
        return errno;
    }
    if (!fd.reset()) {
        return errno;
    }
    if (!ZqFileChanges::mayChange("write", target.c_str()) ||
        ::rename(temporary.c_str(), target.c_str()) != 0) {
        return errno;
    }
    ZqFileChanges::changed("write", target.c_str());
    return 0;
}

// Makes a rename in the folder durable; folders whose file system cannot sync them pass.
bool syncFolder(const std::string& folder) {
    UniqueDescriptor fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) {
        return false;
    }
    return ::fsync(fd.get()) == 0 || errno == EINVAL || errno == EROFS;
}

}  // namespace

int ZqOpenRegularFile(const char* path, int flags, uint32_t mode, int32_t* error) {
    int32_t ignored = kZqFileNoError;
    int32_t& result = error != nullptr ? *error : ignored;
    if (path == nullptr || path[0] == '\0') {
        result = kZqFileNotFound;
        return -1;
    }
    // Without O_NONBLOCK opening a FIFO waits for a peer, and some devices wait for a carrier.
    UniqueDescriptor fd(
        openRetrying(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode & 07777)));
    if (!fd.valid()) {
        result = (flags & O_CREAT) != 0 && errno != ELOOP ? kZqFileNoPermission : kZqFileNotFound;
        return -1;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        result = kZqFileNotFound;
        return -1;
    }
    const int current = ::fcntl(fd.get(), F_GETFL);
    if (current < 0 || ::fcntl(fd.get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
        result = kZqFileOtherFailure;
        return -1;
    }
    result = kZqFileNoError;
    return fd.release();
}

struct ZqFile::Block {
    UniqueDescriptor fd;
    uint64_t windowOffset = 0;
    int64_t windowLength = kToEndOfFile;
};

ZqFile::ZqFile(const ZqString& path) : ZqFile(path, 0, kToEndOfFile) {}

ZqFile::ZqFile(const ZqString& path, uint64_t offset, int64_t length)
    : path_(path), block_(std::make_unique<Block>()) {
    block_->windowOffset = offset;
    block_->windowLength = length < 0 ? kToEndOfFile : length;
}

ZqFile::~ZqFile() {
    close();
}

std::unique_ptr<ZqFile> ZqFile::createSubFile(uint64_t offset, int64_t length) const {
    return std::make_unique<ZqFile>(path_, block_->windowOffset + offset, length);
}

bool ZqFile::hasKnownWindowEnd() const {
    return block_->windowLength != kToEndOfFile;
}

uint64_t ZqFile::windowEnd() const {
    return block_->windowOffset + static_cast<uint64_t>(block_->windowLength);
}

int32_t ZqFile::open(bool readOnly, bool create, bool truncate) {
    close();
    const char* path = path_.text();
    const int noFollow = links_ == Links::refuse ? O_NOFOLLOW : 0;
    UniqueDescriptor fd;
    int32_t error = kZqFileNoError;
    if (readOnly) {
        fd.reset(ZqOpenRegularFile(path, O_RDONLY | noFollow, 0, &error));
    } else {
        struct stat status;
        const bool missing = path != nullptr && ::stat(path, &status) != 0 && errno == ENOENT;
        fd.reset(ZqOpenRegularFile(path, O_RDWR | noFollow | (create && missing ? O_CREAT : 0),
                                   0666, &error));
    }
    if (!fd.valid()) {
        lastError_ = error;
        return lastError_;
    }
    if (!readOnly) {
        if (truncate) {
            if (::ftruncate(fd.get(), 0) != 0) {
                lastError_ = kZqFileNoPermission;
                return lastError_;
            }
        } else {
            // Opened for writing without truncation: position for appending at the end of the
            // file or of the window.
            const off_t end = hasKnownWindowEnd() ? static_cast<off_t>(windowEnd()) : 0;
            if (::lseek(fd.get(), end, hasKnownWindowEnd() ? SEEK_SET : SEEK_END) < 0) {
                lastError_ = kZqFileSeekFailed;
                return lastError_;
            }
            block_->fd = std::move(fd);
            lastError_ = kZqFileNoError;
            return lastError_;
        }
    }
    if (::lseek(fd.get(), static_cast<off_t>(block_->windowOffset), SEEK_SET) < 0) {
        lastError_ = kZqFileSeekFailed;
        return lastError_;
    }
    block_->fd = std::move(fd);
    lastError_ = kZqFileNoError;
    return lastError_;
}

int32_t ZqFile::close() {
    block_->fd.reset();
    lastError_ = kZqFileNoError;
    return 0;
}

uint64_t ZqFile::read(void* buffer, uint64_t count) {
    const int fd = block_->fd.get();
    if (fd < 0) {
        lastError_ = kZqFileNotOpen;
        return 0;
    }
    if (hasKnownWindowEnd()) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        if (position < 0) {
            lastError_ = kZqFileReadFailed;
            return 0;
        }
        if (static_cast<uint64_t>(position) >= windowEnd()) {
            return 0;
        }
        count = std::min(count, windowEnd() - static_cast<uint64_t>(position));
    }
    lastError_ = kZqFileNoError;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t total = 0;
    while (total < count) {
        const ssize_t n = ::read(fd, out + total, std::min(count - total, kMaxTransfer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            lastError_ = kZqFileReadFailed;
            return 0;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<uint64_t>(n);
    }
    return total;
}

uint64_t ZqFile::write(const void* buffer, uint64_t count) {
    const int fd = block_->fd.get();
    if (fd < 0) {
        lastError_ = kZqFileNotOpen;
        return 0;
    }
    lastError_ = kZqFileNoError;
    if (hasKnownWindowEnd()) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        if (position < 0) {
            lastError_ = kZqFileNoPermission;
            return 0;
        }
        if (static_cast<uint64_t>(position) >= windowEnd()) {
            return 0;
        }
        count = std::min(count, windowEnd() - static_cast<uint64_t>(position));
    }
    if (!writeFully(fd, static_cast<const uint8_t*>(buffer), count)) {
        lastError_ = kZqFileNoPermission;
        return 0;
    }
    return count;
}

int64_t ZqFile::seek(int64_t offset, uint32_t origin) {
    const int fd = block_->fd.get();
    if (fd < 0) {
        lastError_ = kZqFileNotOpen;
        return -1;
    }
    const off_t current = ::lseek(fd, 0, SEEK_CUR);
    if (current < 0) {
        lastError_ = kZqFileSeekFailed;
        return -1;
    }
    int64_t target = 0;
    bool overflow = false;
    if (origin == ZqSeekCurrent) {
        overflow = __builtin_add_overflow(static_cast<int64_t>(current), offset, &target);
    } else if (origin == ZqSeekStart) {
        overflow =
            __builtin_add_overflow(static_cast<int64_t>(block_->windowOffset), offset, &target);
    }
    int64_t limit = fileSize(&lastError_);
    if (limit < 0) {
        return -1;
    }
    if (hasKnownWindowEnd()) {
        limit = std::min(limit, static_cast<int64_t>(windowEnd()));
    }
    if (overflow || target < 0) {
        lastError_ = kZqFileSeekFailed;
        return -1;
    }
    // The position never passes the end of the file or of the window.
    if (::lseek(fd, static_cast<off_t>(std::min(target, limit)), SEEK_SET) < 0) {
        lastError_ = kZqFileSeekFailed;
        return -1;
    }
    lastError_ = kZqFileNoError;
    return static_cast<int64_t>(current) - static_cast<int64_t>(block_->windowOffset);
}

int64_t ZqFile::tell() {
    const int fd = block_->fd.get();
    if (fd < 0) {
        lastError_ = kZqFileNotOpen;
        return -1;
    }
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        lastError_ = kZqFileTellFailed;
        return -1;
    }
    lastError_ = kZqFileNoError;
    return static_cast<int64_t>(position) - static_cast<int64_t>(block_->windowOffset);
}

int64_t ZqFile::size() {
    const int64_t whole = fileSize(&lastError_);
    if (whole < 0) {
        return whole;
    }
    // A window that starts beyond the end of the file is empty rather than of negative size,
    // which callers would take for a failure.
    int64_t size = std::max<int64_t>(0, whole - static_cast<int64_t>(block_->windowOffset));
    if (hasKnownWindowEnd()) {
        size = std::min(size, block_->windowLength);
    }
    return size;
}

bool ZqFile::truncate() {
    const int fd = block_->fd.get();
    if (fd < 0) {
        lastError_ = kZqFileNotOpen;
        return false;
    }
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd, position) != 0) {
        lastError_ = kZqFileNoPermission;
        return false;
    }
    lastError_ = kZqFileNoError;
    return true;
}

int32_t ZqFile::lastError() {
    return lastError_;
}

int64_t ZqFile::fileSize(int32_t* error) const {
    int32_t ignored = 0;
    int32_t& result = error != nullptr ? *error : ignored;
    const int fd = block_->fd.get();
    if (fd < 0) {
        result = kZqFileNotOpen;
        return -1;
    }
    // A descriptor has no user-space buffer in front of it, so the status is already current;
    // nothing is forced to disk here.
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        result = kZqFileSeekFailed;
        return -1;
    }
    result = kZqFileNoError;
    return static_cast<int64_t>(status.st_size);
}

int32_t ZqFile::readAll(ZqBuffer& out, uint64_t maxBytes) {
    if (!out.isForeignMemory()) {
        out.allocate();
    }
    const bool wasOpen = block_->fd.valid();
    if (!wasOpen) {
        const int32_t opened = open(true, false, false);
        if (opened < 0) {
            return opened;
        }
    }
    const int64_t saved = seek(0, ZqSeekStart);
    int32_t result = lastError_;
    if (result >= 0) {
        // A view already larger than the caller takes is refused before anything is read.
        const int64_t viewSize = size();
        if (viewSize < 0) {
            result = lastError_;
        } else if (static_cast<uint64_t>(viewSize) > maxBytes) {
            result = kZqFileTooLarge;
        }
    }
    // The file may grow while it is read: at most one byte past the bound is read to see it.
    const uint64_t readLimit = maxBytes == UINT64_MAX ? maxBytes : maxBytes + 1;
    uint64_t total = 0;
    uint8_t block[kReadAllBlock];
    while (result >= 0) {
        const uint64_t n = read(block, std::min<uint64_t>(sizeof(block), readLimit - total));
        if (lastError_ < 0) {
            result = lastError_;
            break;
        }
        if (n == 0) {
            break;
        }
        if (!out.append(block, n)) {
            result = kZqFileTooLarge;
            break;
        }
        total += n;
        if (total > maxBytes) {
            result = kZqFileTooLarge;
        }
    }
    if (!wasOpen) {
        close();
    } else {
        seek(saved, ZqSeekStart);
    }
    return result;
}

int32_t ZqFile::readFile(const ZqString& path, uint64_t maxBytes, ZqBuffer& out, Links links) {
    ZqFile file(path);
    file.links_ = links;
    return file.readAll(out, maxBytes);
}

int32_t ZqFile::writeAll(const ZqBuffer& in, uint32_t mode) {
    close();
    const uint8_t* bytes = in.data();
    const uint64_t length = in.length();

    // A window onto part of a file cannot be replaced as a whole; it is rewritten in place.
    if (block_->windowOffset != 0 || hasKnownWindowEnd()) {
        int32_t result = open(false, true, true);
        if (result < 0) {
            return result;
        }
        if (length > 0 && write(bytes, length) != length) {
            result = lastError_;
        }
        close();
        return result;
    }

    // Replace through a temporary sibling, so that a failure at any step leaves the old content
    // in place. A symbolic link at the path is itself replaced by the new file; the file it
    // named is left as it was.
    const std::string target = path_.text();
    if (target.empty()) {
        lastError_ = kZqFileNotFound;
        return lastError_;
    }
    struct stat oldStatus;
    const bool existed = ::lstat(target.c_str(), &oldStatus) == 0;
    const bool replacesFile = existed && !S_ISLNK(oldStatus.st_mode);
    if (existed && S_ISDIR(oldStatus.st_mode)) {
        lastError_ = kZqFileNotFound;
        return lastError_;
    }
    // A file that this process could not open for writing is not replaced either, although
    // the folder would allow the rename: the same answer as opening it for writing.
    if (replacesFile && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS)) {
        lastError_ = kZqFileNotFound;
        return lastError_;
    }

    const std::string folder = folderOf(target);
    const mode_t permissions = static_cast<mode_t>(mode & 0777);
    std::string temporary;
    UniqueDescriptor fd = createTemporary(folder, permissions, temporary);
    if (!fd.valid()) {
        lastError_ = replacementFailure(errno);
        return lastError_;
    }
    bool ok = true;
    if (replacesFile) {
        // The replacement keeps the permissions of the file it replaces, less the read and
        // write permissions that the mode withholds.
        ok = ::fchmod(fd.get(), oldStatus.st_mode & 07777 & (permissions | 07111)) == 0;
    }
    ok = ok && writeFully(fd.get(), bytes, length);
    ok = ok && ::fsync(fd.get()) == 0;
    int failure = ok ? 0 : errno;
    if (ok) {
        failure = closeAndRename(fd, temporary, target);
        ok = failure == 0;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        lastError_ = replacementFailure(failure);
        return lastError_;
    }
    // The rename itself reaches the disk only with the folder; until then a crash could bring
    // the old content back.
    if (!syncFolder(folder)) {
        lastError_ = kZqFileWriteFailed;
        return lastError_;
    }
    lastError_ = kZqFileNoError;
    return 0;
}

ZqFileReplacement::~ZqFileReplacement() { discard(); }

int32_t ZqFileReplacement::begin(const ZqString& path, uint32_t mode) {
    discard();
    appendFailed_ = false;
    volumeFull_ = false;
    target_ = path.text();
    if (target_.empty()) {
        return kZqFileNoPermission;
    }
    UniqueDescriptor fd =
        createTemporary(folderOf(target_), static_cast<mode_t>(mode & 0777), temporary_);
    if (!fd.valid()) {
        const int32_t failure = replacementFailure(errno);
        temporary_.clear();
        return failure;
    }
    fd_ = fd.release();
    return kZqFileNoError;
}

bool ZqFileReplacement::append(const void* bytes, uint64_t count) {
    if (fd_ >= 0 && !appendFailed_ && writeFully(fd_, static_cast<const uint8_t*>(bytes), count)) {
        return true;
    }
    if (fd_ >= 0 && !appendFailed_) {
        appendFailed_ = true;
        volumeFull_ = errno == ENOSPC || errno == EDQUOT;
    }
    return false;
}

int32_t ZqFileReplacement::commit() {
    // A temporary that missed some of its bytes never replaces the target.
    if (fd_ < 0 || appendFailed_) {
        discard();
        return volumeFull_ ? kZqFileVolumeFull : kZqFileWriteFailed;
    }
    UniqueDescriptor fd(fd_);
    fd_ = -1;
    bool ok = ::fsync(fd.get()) == 0;
    int failure = ok ? 0 : errno;
    if (ok) {
        failure = closeAndRename(fd, temporary_, target_);
        ok = failure == 0;
    }
    if (!ok) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return volumeFull_ || failure == ENOSPC || failure == EDQUOT ? kZqFileVolumeFull
                                                                      : kZqFileWriteFailed;
    }
    temporary_.clear();
    return syncFolder(folderOf(target_)) ? kZqFileNoError : kZqFileWriteFailed;
}

void ZqFileReplacement::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

int ZqFile::removeLeftoverTemporaries(const ZqString& folder) {
    const std::string path = folder.text();
    if (path.empty()) {
        return 0;
    }
    UniqueDescriptor folderFd(openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY));
    if (!folderFd.valid()) {
        return 0;
    }
    // The listing reads its own descriptor; the removals go through the one kept here, so that
    // every name is looked up in the folder that was opened.
    DIR* listing = ::fdopendir(::fcntl(folderFd.get(), F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isTemporaryName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : names) {
        // Only a regular file of this user's: a link by that name is neither followed nor
        // removed, and nothing that would block an open is opened.
        struct stat named;
        if (::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
            continue;
        }
        UniqueDescriptor fd;
        do {
            fd.reset(::openat(folderFd.get(), name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        } while (!fd.valid() && errno == EINTR);
        // A live writer holds its temporary locked until the file has its final name.
        struct stat opened;
        if (!fd.valid() || flockRetrying(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            continue;
        }
        // The name still leads to the file that was locked: no writer can take a name that is
        // in use, and a writer whose file this sweep removes waits for the lock and then makes
        // another.
        if (::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlinkat(folderFd.get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

namespace ZqFreeName {

namespace {

constexpr int kNumberedTries = 100;

// Renames without ever replacing: the kernel's no-replace rename, or where the file system lacks
// it a hard link (which fails on a taken name) and the removal of the old name. 0 or the errno.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (!ZqFileChanges::mayChange("rename", to.c_str())) {
        return EIO;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ZqFileChanges::changed("rename", to.c_str());
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) {
        return error;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    ZqFileChanges::changed("rename", to.c_str());
    return 0;
}

}  // namespace

Names numbered(const std::string& base, const std::string& suffix) {
    return [base, suffix](int attempt) -> std::string {
        if (attempt >= kNumberedTries) {
            return std::string();
        }
        return attempt == 0 ? base + suffix : base + "." + std::to_string(attempt + 1) + suffix;
    };
}

Names only(const std::string& name) {
    return [name](int attempt) { return attempt == 0 ? name : std::string(); };
}

std::optional<std::string> move(const std::string& from, const Names& names) {
    struct stat status;
    if (::lstat(from.c_str(), &status) != 0) {
        return std::nullopt;
    }
    for (int attempt = 0;; ++attempt) {
        const std::string to = names(attempt);
        if (to.empty()) {
            errno = EEXIST;
            return std::nullopt;
        }
        const int error = renameNoReplace(from, to);
        if (error == 0) {
            syncFolder(folderOf(to));
            if (folderOf(to) != folderOf(from)) {
                syncFolder(folderOf(from));
            }
            return to;
        }
        if (error != EEXIST && error != ENOTEMPTY) {
            errno = error;
            return std::nullopt;
        }
    }
}

std::optional<std::string> create(const Names& names, const ZqBuffer& bytes, uint32_t mode) {
    const std::string first = names(0);
    if (first.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string folder = folderOf(first);
    std::string temporary;
    UniqueDescriptor fd = createTemporary(folder, static_cast<mode_t>(mode & 0777), temporary);
    if (!fd.valid()) {
        return std::nullopt;
    }
    UniqueDescriptor lockHolder(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    int failure = 0;
    if (!lockHolder.valid() || !writeFully(fd.get(), bytes.data(), bytes.length()) ||
        ::fsync(fd.get()) != 0 || !fd.reset()) {
        failure = errno;
    }
    for (int attempt = 0; failure == 0; ++attempt) {
        const std::string to = attempt == 0 ? first : names(attempt);
        if (to.empty()) {
            failure = EEXIST;
            break;
        }
        const int error = renameNoReplace(temporary, to);
        if (error == 0) {
            // The file is whole under its name either way; a folder that cannot be synced only
            // leaves the new name less durable.
            syncFolder(folder);
            return to;
        }
        if (error != EEXIST) {
            failure = error;
        }
    }
    ::unlink(temporary.c_str());
    errno = failure;
    return std::nullopt;
}

}  // namespace ZqFreeName
