#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zqtest {

// What a path that the user, the disk or the network names may hold, for tables of the
// program's file reads: each entry point that reads such a path is run over every kind.
enum class FileKind {
    regular,        // the well-formed bytes the row gives
    fifo,           // a named pipe that nobody writes
    endlessDevice,  // a symbolic link to /dev/zero
    folder,         // a folder
    linkToFifo,     // a symbolic link to a named pipe beside it
    overBound,      // a sparse regular file one byte larger than the row's bound
    missing,        // nothing
};

const std::vector<FileKind>& allFileKinds();
const char* fileKindName(FileKind kind);

// Puts the kind at the path (its folder must exist): the bytes for a regular file, a sparse
// file of bound + 1 bytes for overBound. False when this machine cannot make it.
bool makeFileKind(FileKind kind, const std::filesystem::path& path, const std::string& bytes,
                  uint64_t bound);

// Runs the call on a thread of its own and waits for it at most `limit`. When it has not
// returned by then (a read that waits on a pipe), every named pipe below `folder` is opened for
// writing once and closed again, which lets such a read see its end, and the call is joined:
// the test fails instead of hanging. True when the call returned within the limit.
bool returnsWithin(std::chrono::milliseconds limit, const std::filesystem::path& folder,
                   const std::function<void()>& call);

}  // namespace zqtest
