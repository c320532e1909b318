#pragma once

#include <cstdint>

// Negative result codes of the file layer, shared by the file objects and the file-system
// operations. Zero or a positive value means success everywhere these codes are returned.
enum ZqFileError : int32_t {
    kZqFileNoError = 0,
    kZqFileNotFound = -400,        // not found, cannot be opened, or an invalid name
    kZqFileNoPermission = -401,    // no permission, creation/write/truncation failed, read-only
    kZqFileAlreadyExists = -402,   // already exists
    kZqFileVolumeFull = -403,      // volume full
    kZqFileTooLarge = -404,        // too large, or a buffer cannot grow
    kZqFileReadFailed = -405,      // read failure
    kZqFileWriteFailed = -406,     // write failure
    kZqFileSeekFailed = -410,      // positioning or file-status failure
    kZqFileTellFailed = -411,      // reading the position failed
    kZqFileNotOpen = -413,         // the file is not open
    kZqFileBadArgument = -417,     // bad argument (empty path, path not absolute)
    kZqFileCorrupt = -418,         // corrupt file
    kZqFileFolderNotEmpty = -419,  // folder not empty
    kZqFileOtherFailure = -421,    // any other failure
    kZqFileNoSuchSpecialFolder = -422,  // no such special folder
    kZqFileWalkStopped = -423,          // a folder walk was stopped by its callback
};
