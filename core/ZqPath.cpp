/*
 * Edits and takes apart UTF-8 paths as text. Functions that count or compare characters first have
 * characters() decode the text into a list of byte offsets and code points; searches answer with
 * an index into that list, and the offsets lead back to bytes for cutting. Functions concerned
 * just with '/' work on the bytes directly, as no byte of a well-formed multi-byte sequence equals
 * '/'. Cut pieces become strings again through make().
 */
#include "ZqPath.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace ZqPath {
namespace {

// One character of a path: where its bytes start, how many there are, and its code point.
struct Character {
    size_t start;
    size_t length;
    uint32_t codePoint;
};

// Length of the sequence that a lead byte starts; a byte that cannot lead counts as a
// character of one byte.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    if ((lead & 0xFC) == 0xF8) {
        return 5;
    }
    if ((lead & 0xFE) == 0xFC) {
        return 6;
    }
    return 1;
}

// Keeps the code point bits of a lead byte. The index must be at most 6, the longest length that
// sequenceLength returns.
uint32_t payloadMask(size_t length) {
    static constexpr uint32_t kMasks[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    return kMasks[length];
}

// Walks the text character by character. A sequence cut short by the end of the text ends
// there.
std::vector<Character> characters(std::string_view text) {
    std::vector<Character> result;
    size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position]);
        const size_t declared = sequenceLength(lead);
        const size_t length = std::min(declared, text.size() - position);
        // 0xC3 0xA9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9. The mask follows the
        // declared length even when the text ends early, and a one-byte character keeps its full
        // value, so a stray 0x80 stays 0x80.
        uint32_t codePoint = declared == 1 ? lead : (lead & payloadMask(declared));
        for (size_t i = 1; i < length; ++i) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3F);
        }
        result.push_back({position, length, codePoint});
        position += length;
    }
    return result;
}

// The view points into text and must not be used after that string changes or ends.
std::string_view view(const ZqString& text) {
    return {text.text(), text.length()};
}

ZqString make(std::string_view text) {
    if (text.empty()) {
        return ZqString();
    }
    // A view may end in the middle of a longer text, so a copy supplies the terminating NUL;
    // anything after a NUL inside the view is dropped.
    return ZqString(std::string(text).c_str());
}

bool endsWithSeparator(std::string_view text) {
    return !text.empty() && text.back() == '/';
}

std::string_view withoutOneTrailingSeparator(std::string_view text) {
    if (endsWithSeparator(text)) {
        text.remove_suffix(1);
    }
    return text;
}

std::string encode(uint32_t codePoint) {
    char bytes[8] = {};
    const char* end = ZqUTF8EncodeChar(static_cast<int32_t>(codePoint), bytes);
    return std::string(bytes, static_cast<size_t>(end - bytes));
}

bool holdsAnyOf(const ZqString& text, std::u32string_view codePoints) {
    for (const Character& c : characters(view(text))) {
        if (codePoints.find(static_cast<char32_t>(c.codePoint)) != std::u32string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isRoot(const ZqString& path) {
    return view(path) == "/";
}

void setTrailingSeparator(ZqString& path, bool add) {
    const std::string_view text = view(path);
    if (text == "/") {
        return;
    }
    if (text.empty()) {
        if (add) {
            path = "/";
        }
        return;
    }
    if (add && !endsWithSeparator(text)) {
        path.append("/");
    } else if (!add && endsWithSeparator(text)) {
        path = make(withoutOneTrailingSeparator(text));
    }
}

ZqString join(const ZqString& folder, const ZqString& component) {
    ZqString result = folder;
    // An empty folder is left alone, since adding a separator would turn it into the root and the
    // relative name "b" into "/b".
    if (!view(result).empty()) {
        setTrailingSeparator(result, true);
    }
    std::string_view tail = view(component);
    if (!tail.empty() && tail.front() == '/') {
        tail.remove_prefix(1);
    }
    result.append(std::string(tail).c_str());
    setTrailingSeparator(result, false);
    return result;
}

ZqString fileName(const ZqString& path) {
    const std::string_view text = view(path);
    if (text.empty() || text == "/") {
        return ZqString();
    }
    const std::string_view trimmed = withoutOneTrailingSeparator(text);
    const size_t slash = trimmed.rfind('/');
    // With "/a/b/" the trimmed text is "/a/b", the last slash is at 2 and the name is "b".
    return make(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

ZqString parentFolder(const ZqString& path, bool withSeparator, ZqString* name) {
    // name is cleared before path is read, so it must not point to path itself.
    if (name != nullptr) {
        *name = ZqString();
    }
    const std::string_view text = view(path);
    if (text.empty() || text == "/") {
        return path;
    }
    const std::string_view trimmed = withoutOneTrailingSeparator(text);
    const size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) {
        if (name != nullptr) {
            *name = make(trimmed);
        }
        return ZqString();
    }
    if (name != nullptr) {
        *name = make(trimmed.substr(slash + 1));
    }
    // A path directly below the root keeps its separator, so /a gives the root, not "".
    const bool keepSeparator = withSeparator || slash == 0;
    // For "/a/b" the slash is at 2: the result is "/a/" with the separator and "/a" without.
    return make(trimmed.substr(0, keepSeparator ? slash + 1 : slash));
}

ZqString replaceFileName(const ZqString& path, const ZqString& newName) {
    return join(parentFolder(path, true), newName);
}

ZqString changeFolder(const ZqString& path, const ZqString& folder) {
    return join(folder, fileName(path));
}

void splitExtension(const ZqString& path, ZqString& base, ZqString& extension,
                    uint32_t maximumLength) {
    // Both outputs are cleared before path is read, so neither may be the same object as path.
    base = ZqString();
    extension = ZqString();
    const ZqString name = fileName(path);
    const std::string_view text = view(name);
    const std::vector<Character> chars = characters(text);
    const int32_t dot = reverseFind(name, '.', 0xFFFFFFFF);
    // Counts the characters behind the dot. "archive.tar.gz" has 14 characters and its last dot at
    // 11, so after is 2: base "archive.tar" and extension "gz" for a maximumLength of 2 or more.
    const size_t after = dot < 0 ? 0 : chars.size() - static_cast<size_t>(dot) - 1;
    if (dot < 0 || after == 0 || after > maximumLength) {
        base = name;
        return;
    }
    // The dot is a character index, while substr cuts by bytes.
    const size_t dotByte = chars[static_cast<size_t>(dot)].start;
    base = make(text.substr(0, dotByte));
    extension = make(text.substr(dotByte + 1));
}

void setSuffix(ZqString& path, const ZqString& suffix, bool present, bool ignoreCase) {
    const std::vector<Character> pathChars = characters(view(path));
    const std::vector<Character> suffixChars = characters(view(suffix));
    if (suffixChars.empty()) {
        return;
    }
    const size_t n = suffixChars.size();
    bool equal = false;
    if (pathChars.size() >= n) {
        // The tail starts n characters from the end, converted to a byte offset so that a
        // multi-byte character is not split.
        const ZqString tail = make(view(path).substr(pathChars[pathChars.size() - n].start));
        equal = tail.compare(suffix, static_cast<uint32_t>(n), 0, ignoreCase) == 0;
    }
    if (!equal && present) {
        path.append(suffix);
    } else if (equal && !present) {
        path = make(view(path).substr(0, pathChars[pathChars.size() - n].start));
    }
}

int32_t findFirstOf(const ZqString& text, const ZqString& set, int32_t start) {
    if (start == -1) {
        start = 0;
    }
    const std::vector<Character> chars = characters(view(text));
    const std::vector<Character> setChars = characters(view(set));
    // A start below -1 or past the last character finds nothing rather than being clamped.
    if (start < 0 || chars.empty() || setChars.empty() ||
        static_cast<size_t>(start) >= chars.size()) {
        return -1;
    }
    for (size_t i = static_cast<size_t>(start); i < chars.size(); ++i) {
        for (const Character& candidate : setChars) {
            if (candidate.codePoint == chars[i].codePoint) {
                return static_cast<int32_t>(i);
            }
        }
    }
    return -1;
}

int32_t reverseFind(const ZqString& text, uint32_t codePoint, uint32_t start) {
    const std::vector<Character> chars = characters(view(text));
    if (chars.empty()) {
        return -1;
    }
    // Comes after the empty check, because size() - 1 would wrap around for an empty list.
    if (start == 0xFFFFFFFF) {
        start = static_cast<uint32_t>(chars.size() - 1);
    }
    if (start >= chars.size()) {
        return -1;
    }
    // A signed 64-bit counter holds any start and can step to -1, which ends the loop after index
    // 0 has been tested.
    for (int64_t i = start; i >= 0; --i) {
        if (chars[static_cast<size_t>(i)].codePoint == codePoint) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

bool isPlainName(const ZqString& text) {
    // A dot anywhere disqualifies the name: "kick" passes, "kick.wav" does not.
    return text.length() > 0 && !holdsAnyOf(text, U":/.");
}

bool isValidFileName(const ZqString& text) {
    return text.length() > 0 && !holdsAnyOf(text, U":");
}

// With '_' as the replacement and only allowDot set, "a:b/c.d" becomes "a_b_c.d".
bool replaceInvalidCharacters(ZqString& name, uint32_t replacement, bool allowSeparator,
                              bool allowDot) {
    const std::string_view text = view(name);
    if (text.empty()) {
        return false;
    }
    const std::vector<Character> invalidChars = characters(ZqInvalidFileNameCharacters);
    bool replaced = false;
    std::string out;
    out.reserve(text.size());
    for (const Character& c : characters(text)) {
        bool invalid = (c.codePoint == '/' && !allowSeparator) || (c.codePoint == '.' && !allowDot);
        for (const Character& bad : invalidChars) {
            invalid = invalid || bad.codePoint == c.codePoint;
        }
        if (!invalid) {
            out.append(text.substr(c.start, c.length));
            continue;
        }
        replaced = true;
        if (replacement != 0) {
            out.append(encode(replacement));
        }
    }
    // name is assigned only after the loop, since text views its bytes until then.
    if (replaced) {
        name = make(out);
    }
    return replaced;
}

void setCharAt(ZqString& text, uint32_t index, uint32_t codePoint) {
    const std::string_view bytes = view(text);
    const std::vector<Character> chars = characters(bytes);
    if (index >= chars.size()) {
        return;
    }
    const Character& c = chars[index];
    // The text is rebuilt rather than overwritten, because the new character may take another
    // number of bytes: 'e' is one byte, while 0xE9 takes two in UTF-8.
    std::string out(bytes.substr(0, c.start));
    out.append(encode(codePoint));
    out.append(bytes.substr(c.start + c.length));
    // A code point of 0 encodes as the terminating NUL: the text then ends at this character.
    text = make(std::string_view(out.c_str()));
}

}  // namespace ZqPath
