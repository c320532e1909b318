#pragma once

#include <cstdint>

#include "ZqString.h"

// The path separator of the file layer.
inline constexpr char32_t ZqPathSeparator = U'/';
// The characters that a file name may not hold.
inline constexpr const char* ZqInvalidFileNameCharacters = ":";

// Pure string functions on UTF-8 file-system paths: separators, joining, file names, folders,
// extensions and the cleaning of file names. They touch no file system. Positions and counts
// are in characters (code points), never bytes; a byte that cannot start a UTF-8 sequence
// counts as a character of its own so that no function ever loses bytes of a malformed path.
// Malformed UTF-8 is walked without checking: a lead byte takes the number of bytes it declares
// (up to six, fewer when the text ends first), whatever those bytes are, and each of them gives
// its low six bits (masked by 0x3F) to the character's code point.
namespace ZqPath {

// The path is exactly "/".
bool isRoot(const ZqString& path);
// Adds or removes one trailing '/'; the root stays, an empty path becomes the root when adding.
void setTrailingSeparator(ZqString& path, bool add);
// folder + '/' + component, a leading '/' of the component dropped, one trailing '/' removed.
ZqString join(const ZqString& folder, const ZqString& component);
// The last component (after dropping one trailing '/'); empty for the root and an empty path.
ZqString fileName(const ZqString& path);
// The part before the last '/' (with that '/' when withSeparator is set or when it is the first
// character); the last component goes to name when one is given.
ZqString parentFolder(const ZqString& path, bool withSeparator, ZqString* name = nullptr);
// The path of a sibling: the same folder with another file name.
ZqString replaceFileName(const ZqString& path, const ZqString& newName);
// The same file name in another folder.
ZqString changeFolder(const ZqString& path, const ZqString& folder);
// Splits the file name at its last '.' when the extension has at most maximumLength characters
// and is not empty; otherwise the whole name is the base and the extension is empty.
void splitExtension(const ZqString& path, ZqString& base, ZqString& extension,
                    uint32_t maximumLength);
// Makes sure the path ends (present) or does not end (!present) with the suffix.
void setSuffix(ZqString& path, const ZqString& suffix, bool present, bool ignoreCase);
// Character index of the first character at or after start (-1 meaning 0) that is one of the
// characters of set; -1 when there is none.
int32_t findFirstOf(const ZqString& text, const ZqString& set, int32_t start);
// Character index of the last occurrence of codePoint at or before start (0xFFFFFFFF meaning the
// last character); -1 when there is none.
int32_t reverseFind(const ZqString& text, uint32_t codePoint, uint32_t start);
// Not empty and holds none of ':', '/' and '.'.
bool isPlainName(const ZqString& text);
// Not empty and holds no ':'.
bool isValidFileName(const ZqString& text);
// Replaces (or drops, for a replacement of 0) every ':', every '/' unless allowSeparator and
// every '.' unless allowDot; true when anything was invalid.
bool replaceInvalidCharacters(ZqString& name, uint32_t replacement, bool allowSeparator,
                              bool allowDot);
// Replaces the character at index by codePoint; an index past the end changes nothing.
void setCharAt(ZqString& text, uint32_t index, uint32_t codePoint);

}  // namespace ZqPath
