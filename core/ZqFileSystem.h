#pragma once

#include <cstdint>

#include "ZqFileError.h"
#include "ZqSpecialFolder.h"
#include "ZqString.h"

// Whole-file and folder operations on the disk. Paths are UTF-8 with '/' as separator. Every
// operation checks its arguments before it changes anything, keeps no state and may run on any
// thread; checks and actions are not atomic against other processes, except that moves and
// renames never replace an item that appears at the destination meanwhile.
namespace ZqFileSystem {

// Called for each regular file and folder of a walk; false stops the walk.
using WalkCallback = bool (*)(const ZqString& folder, const ZqString& name, bool isFolder,
                              void* context);

// The folder of a kind (ZqSpecialFolder) in a domain (ZqSpecialFolderDomain), without a
// trailing '/'; -422 for a kind or domain that has no such folder. out is emptied first.
int32_t getSpecialFolder(uint32_t kind, uint32_t domain, ZqString& out);
// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), without a trailing '/': for files
// that can be made again from elsewhere and may be deleted at any time. -422 without a home.
int32_t getCacheFolder(ZqString& out);

// Something that is not a folder exists at the path (links are followed).
bool fileExists(const ZqString& path);
// A folder exists at the path; one trailing '/' is ignored.
bool folderExists(const ZqString& path);

int32_t deleteFile(const ZqString& path);
// Moves a file into a folder under its own name; never replaces an item there (-402).
int32_t moveFileToFolder(const ZqString& file, const ZqString& folder);
// Renames a file within its folder; the new name must be one path component.
int32_t renameFile(const ZqString& file, const ZqString& newName);
// Creates parent/name; the parent must exist and the name must be one path component.
int32_t createSubfolder(const ZqString& parent, const ZqString& name);
// Creates an absolute folder with its missing parents; an existing folder is fine and keeps its
// permissions. Every folder made here is created with the mode's permission bits, narrowed by
// the umask (0700 for folders that hold secrets), never widened later.
int32_t createFolder(const ZqString& path, uint32_t mode = 0777);
// Removes a folder that holds nothing, hidden entries included (else -419).
int32_t deleteEmptyFolder(const ZqString& path);
int32_t moveFolderToFolder(const ZqString& folder, const ZqString& destination);
int32_t renameFolder(const ZqString& folder, const ZqString& newName);

// What a walk does with a symbolic link among the entries.
enum class WalkLinks {
    skip,    // passed over, whatever it leads to
    follow,  // taken as what it leads to: a regular file or a folder is reported (a linked folder
             // is never entered), a link to anything else or to nothing is passed over
};

// Visits the regular files and folders below a folder (a folder before its content when
// recursive); sockets, devices and FIFOs are skipped, and links as `links` says. -423 when the
// callback stopped it.
int32_t walkFolder(const ZqString& folder, bool recursive, WalkCallback callback, void* context,
                   WalkLinks links = WalkLinks::skip);

// Chooses folder/prefixNNNN (four digits from 0000) at which nothing exists yet; an empty
// folder means the temporary folder and an empty prefix "TEMP". Only a name is chosen:
// whoever creates the file must still create it exclusively.
int32_t makeUniqueTempName(const ZqString& folder, const ZqString& prefix, ZqString& out);

// The owner's permission bits are exactly read-only.
bool isOwnerReadOnly(const ZqString& path);

// The path of a file URL (or of a URL text without scheme), percent escapes decoded. Only file
// URLs of this machine are accepted: another scheme, or a host other than none or "localhost",
// is refused, and so is the escape %00, which would cut the path short.
bool urlToPath(const char* url, ZqString& out);
// The file URL of a path (a relative path is taken from the current folder).
bool pathToURL(const ZqString& path, ZqString& out);

// The file error that a code of the file manager's error domain stands for.
ZqFileError cocoaErrorToFileError(int32_t code);
// The file error of an errno value of this platform's file calls.
ZqFileError errnoToFileError(int error);

}  // namespace ZqFileSystem
