#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "IZqFile.h"
#include "ZqString.h"

class ZqBuffer;

// Opens the path with the open(2) flags for a file that is to be read or written as a file: the
// open itself never waits (a FIFO or a device at the path cannot hold the caller), and the
// descriptor is kept only when it names a regular file. The descriptor (blocking again, closed on
// exec) or -1, with the error set to -400 when nothing regular can be opened there (missing,
// refused, a folder, a FIFO, a device, a socket, or a symbolic link under O_NOFOLLOW) and to -401
// when a file to be created cannot be. Every file the program opens by a path that the user, the
// disk or the network gave goes through here.
int ZqOpenRegularFile(const char* path, int flags, uint32_t mode, int32_t* error);

// IZqFile over a file on disk, on a POSIX descriptor. An object may be a window onto a region of
// a larger file (offset, length or -1 to the end of the file): positions and sizes are then
// relative to the window, and reads and writes stop at its end. Opening for writing without
// truncation appends. Only regular files open (ZqOpenRegularFile): anything else at the path
// is refused with -400 without waiting. One thread at a time; two objects on one path are
// independent.
class ZqFile : public IZqFile {
public:
    // Marks a window that runs to the end of the file.
    static constexpr int64_t kToEndOfFile = -1;
    // Whether a symbolic link at the path itself is followed when the file is opened.
    enum class Links { follow, refuse };

    explicit ZqFile(const ZqString& path);
    ZqFile(const ZqString& path, uint64_t offset, int64_t length);
    ~ZqFile() override;

    ZqFile(const ZqFile&) = delete;
    ZqFile& operator=(const ZqFile&) = delete;

    // A new, closed object over the same path whose window starts offset bytes into this
    // object's window and holds length bytes (kToEndOfFile to the end of the file).
    std::unique_ptr<ZqFile> createSubFile(uint64_t offset, int64_t length) const;

    int32_t open(bool readOnly, bool create, bool truncate) override;
    int32_t close() override;
    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* buffer, uint64_t count) override;
    int64_t seek(int64_t offset, uint32_t origin) override;
    int64_t tell() override;
    int64_t size() override;
    bool truncate() override;
    int32_t lastError() override;

    // The size of the whole file from its status; -1 with the error set to -413 when closed or
    // -410 when the status cannot be read.
    int64_t fileSize(int32_t* error) const;
    // Reads the whole view into out (emptied first when it owns its memory), opening the file
    // read-only when it is closed and restoring the position when it was open; 0 or a negative
    // code. The caller names the most bytes it takes: a view larger than maxBytes, or one that
    // grows past it while it is read, gives -404 (out then holds no more than maxBytes + 1 bytes,
    // and nothing of a file whose size was already too large).
    int32_t readAll(ZqBuffer& out, uint64_t maxBytes);
    // The guarded read of a whole file named by the user, the disk or the network: opened
    // without waiting, refused unless it is a regular file (-400) or when it holds more than
    // maxBytes (-404), then read into out (readAll). With Links::refuse a symbolic link at the
    // path is refused as well.
    static int32_t readFile(const ZqString& path, uint64_t maxBytes, ZqBuffer& out,
                            Links links = Links::follow);
    // Mode of a file that writeAll creates when the caller names none: the umask narrows it.
    static constexpr uint32_t kDefaultFileMode = 0666;

    // Replaces the file's content with the buffer; 0 or a negative code (-403 for a full disk or
    // an exhausted quota). The new content is written to a temporary file beside the target,
    // synced, renamed over it and the folder synced, so a failed write leaves the old file as it
    // was. A file this process may not
    // write is refused (-400, as opening it for writing would be); a symbolic link at the path
    // is replaced by the new file, never followed. A new file gets the mode's permission bits
    // (narrowed by the umask: secrets pass 0600); a replaced file keeps its own, less the read
    // and write bits the mode withholds. The file never exists with wider permissions. The
    // object is closed afterwards.
    int32_t writeAll(const ZqBuffer& in, uint32_t mode = kDefaultFileMode);

    // Removes from the folder the temporary files that writes of this program left when they
    // were cut short (the process killed mid-write), and returns how many. Only regular files
    // of this user named as the program names its temporaries (".zq-" and eight letters or
    // digits) and locked by no live writer are removed: a link by that name is not followed, any
    // other name is kept, and the file of a write running now (in this or another process) stays.
    // Called for the program's own folders only, never for one the user chose.
    static int removeLeftoverTemporaries(const ZqString& folder);

    const ZqString& path() const { return path_; }

private:
    struct Block;

    bool hasKnownWindowEnd() const;
    uint64_t windowEnd() const;

    ZqString path_;
    int32_t lastError_ = kZqFileNoError;
    Links links_ = Links::follow;
    std::unique_ptr<Block> block_;
};

// Streaming form of ZqFile::writeAll: the new content goes into a temporary file beside the
// target (made as writeAll makes its own), and commit syncs it and renames it over the target;
// discard, or destruction without commit, removes the temporary and leaves any old file as it
// was. One thread at a time.
class ZqFileReplacement {
public:
    ZqFileReplacement() = default;
    ~ZqFileReplacement();
    ZqFileReplacement(const ZqFileReplacement&) = delete;
    ZqFileReplacement& operator=(const ZqFileReplacement&) = delete;

    // Creates the temporary for the target path with the mode's permission bits (narrowed by
    // the umask); 0, -403 on a full disk, or -401 when it cannot be made (missing folder, no
    // permission).
    int32_t begin(const ZqString& path, uint32_t mode);
    // Appends bytes to the temporary; false on a write failure or when not begun.
    bool append(const void* bytes, uint64_t count);
    // Syncs the temporary and renames it over the target; 0, -403 when the disk was full at an
    // append or here, or -406. After a failed append the temporary is removed instead and the
    // target is left as it was.
    int32_t commit();
    // Removes the temporary; the target is left as it was.
    void discard();

private:
    int fd_ = -1;
    bool appendFailed_ = false;
    bool volumeFull_ = false;
    std::string target_;
    std::string temporary_;
};

// A file kept beside others (a damaged file set aside, the copy of an original, a new backup)
// takes a name at which nothing is at that moment and never goes over anything, also when
// another process takes the same name at the same moment: the kernel's no-replace rename (or a
// hard link, on file systems without it) decides.
namespace ZqFreeName {

// The names tried, by attempt from 0; an empty text ends the search. All lie in one folder.
using Names = std::function<std::string(int attempt)>;

// "<base><suffix>", then "<base>.2<suffix>", "<base>.3<suffix>" and on, a hundred names in all;
// the suffix stays the end of every name.
Names numbered(const std::string& base, const std::string& suffix);
// That one name only.
Names only(const std::string& name);

// Moves what is at `from` (a link there is moved, not followed) to the first free name; the
// name, or none with errno set (ENOENT when nothing is at `from`, EEXIST when every name was
// taken).
std::optional<std::string> move(const std::string& from, const Names& names);

// Writes the bytes into a new file under the first free name: they go to a temporary beside it,
// synced, which then takes the name, so the file never shows in part. The name, or none with
// errno set (EEXIST when every name was taken); nothing is left behind on a failure.
std::optional<std::string> create(const Names& names, const ZqBuffer& bytes,
                                  uint32_t mode = ZqFile::kDefaultFileMode);

}  // namespace ZqFreeName
