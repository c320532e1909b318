#pragma once

#include <cstdint>

// The special folders that ZqFileSystem::getSpecialFolder locates, and the domains it looks in.
enum ZqSpecialFolder : uint32_t {
    kZqSpecialFolderTemporary = 0,           // $TMPDIR, else /tmp
    kZqSpecialFolderApplicationSupport = 1,  // $XDG_DATA_HOME, else ~/.local/share
    kZqSpecialFolderDocuments = 2,  // the XDG documents folder (user-dirs.dirs), else ~/Documents
    kZqSpecialFolderDownloads = 3,  // the XDG download folder (user-dirs.dirs), else ~/Downloads
};

enum ZqSpecialFolderDomain : uint32_t {
    kZqDomainUser = 0,
    kZqDomainSystem = 1,
    // The user's own home even when the process runs in a sandbox container; without
    // containers it is the user domain.
    kZqDomainRealHome = 2,
};
