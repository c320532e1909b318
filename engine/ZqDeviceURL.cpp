/*
 * Turns object URLs into a dictionary of typed fields, and file paths into URLs. ParseObjectURL
 * cuts the text into scheme, authority and path, then sends "file" to ZqFileSystem and "zqdevice"
 * to ParseDeviceURL. The latter reads the device number and udid from the authority, decodes and
 * splits the path, finds the object kind in a table and converts the numbers that kind takes.
 * Fields are stored only after the last check has passed, which is what keeps the result empty on
 * failure.
 */
#include "ZqDeviceURL.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ZqFileSystem.h"

namespace {

// The byte length of a well-formed UTF-8 sequence at position, or 1. Text that is not valid
// UTF-8 is walked one byte at a time, and a sequence that the end cuts short is never read past
// the end, so a ':' or '/' that follows a broken lead byte is still found.
size_t characterLength(std::string_view text, size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    size_t length = 1;
    // 0xC0, 0xC1 and bytes above 0xF4 never start valid UTF-8, so they keep length 1.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    // The subtraction cannot wrap, because findCharacter calls only with position below the size.
    // A 0xE2 with one byte after it needs 3 but has 2, and counts as 1.
    if (length == 1 || length > text.size() - position) {
        return 1;
    }
    for (size_t next = 1; next < length; ++next) {
        // Continuation bytes have the top bits 10. For 0xC3 followed by ':' (0x3A) the mask gives
        // 0, so the lead counts alone and the ':' is looked at next.
        if ((static_cast<unsigned char>(text[position + next]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

// Position of the first character equal to the ASCII separator, walking by characters;
// npos when there is none.
size_t findCharacter(std::string_view text, char separator) {
    for (size_t position = 0; position < text.size();
         position += characterLength(text, position)) {
        if (text[position] == separator) {
            return position;
        }
    }
    return std::string_view::npos;
}

// The two differ only outside the signed 64-bit range: 0xFFFFFFFF00000000 gives 0 unsigned, but
// signed it is clamped to the largest value, whose low half is 0xFFFFFFFF.
enum class Signedness { kUnsigned, kSigned };

// The C library's base-0 conversion of a whole segment (decimal, 0x hexadecimal or 0 octal,
// with optional leading white space and sign); only the low 32 bits are kept, so "-1" reads as
// 0xFFFFFFFF. An empty segment reads as 0. The conversion runs on a NUL-terminated copy and
// must consume all of it.
bool convertNumber(std::string_view segment, Signedness signedness, uint32_t& value) {
    value = 0;
    if (segment.empty()) {
        return true;
    }
    const std::string copy(segment);
    char* end = nullptr;
    errno = 0;
    if (signedness == Signedness::kSigned) {
        value = static_cast<uint32_t>(std::strtoll(copy.c_str(), &end, 0));
    } else {
        value = static_cast<uint32_t>(std::strtoull(copy.c_str(), &end, 0));
    }
    // Without digits, end stays at the start, so a lone space or "x" fails; "12a" fails because
    // end stops at the 'a'.
    return end == copy.c_str() + copy.size();
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" stays. The text ends at the
// first NUL, so an escaped 0 cuts the path there.
std::string percentDecode(std::string_view path) {
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t position = 0; position < path.size(); ++position) {
        char byte = path[position];
        // Both digits must lie inside the path: "%41" becomes 4 * 16 + 1 = 65, 'A', while a final
        // "%4" stays as it is.
        if (byte == '%' && position + 2 < path.size()) {
            const int high = hexValue(path[position + 1]);
            const int low = hexValue(path[position + 2]);
            if (high >= 0 && low >= 0) {
                byte = static_cast<char>(high * 16 + low);
                // The loop's own increment passes the last digit. Decoded bytes are not decoded
                // again, so "%2541" gives "%41".
                position += 2;
            }
        }
        if (byte == '\0') {
            break;
        }
        decoded.push_back(byte);
    }
    return decoded;
}

// Gives at least one segment, even for empty text, which lets ParseDeviceURL read segments[0]
// unchecked. A trailing slash adds an empty segment. The views point into text, which must outlive
// them.
std::vector<std::string_view> splitSegments(std::string_view text) {
    std::vector<std::string_view> segments;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            segments.push_back(text.substr(start));
            return segments;
        }
        segments.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

enum class Numbers { kFolderAndIndex, kIndexOnly, kNone };

struct ObjectKind {
    const char* name;
    Numbers numbers;
};

constexpr ObjectKind kObjectKinds[] = {
    {"preset", Numbers::kFolderAndIndex}, {"presetBinary", Numbers::kFolderAndIndex},
    {"partition", Numbers::kIndexOnly},   {"ir", Numbers::kIndexOnly},
    {"favorite", Numbers::kIndexOnly},    {"globals", Numbers::kNone},
    {"umds", Numbers::kNone},
};

// The std::string copy supplies the terminating NUL that a view into a longer text lacks.
ZqString makeText(std::string_view bytes) {
    return ZqString(std::string(bytes).c_str());
}

}  // namespace

bool ParseDeviceURL(const ZqString& authority, const ZqString& path, ZqURLFields& result) {
    result.removeAll();
    const std::string_view authorityText(authority.text(), authority.length());
    const size_t colon = findCharacter(authorityText, ':');
    const std::string_view deviceText = authorityText.substr(0, colon);
    const std::string_view udid =
        colon == std::string_view::npos ? std::string_view() : authorityText.substr(colon + 1);

    uint32_t device = 0;
    if (!convertNumber(deviceText, Signedness::kUnsigned, device)) {
        return false;
    }

    // Decoding comes before splitting, so an escaped slash separates too: "preset%2F0" has two
    // segments. The string must stay alive while segments is used.
    const std::string decoded = percentDecode(std::string_view(path.text(), path.length()));
    const std::vector<std::string_view> segments = splitSegments(decoded);
    const ObjectKind* kind = nullptr;
    for (const ObjectKind& candidate : kObjectKinds) {
        if (segments[0] == candidate.name) {
            kind = &candidate;
            break;
        }
    }
    if (kind == nullptr) {
        return false;
    }

    uint32_t folder = kZqURLNoNumber;
    uint32_t index = kZqURLNoNumber;
    switch (kind->numbers) {
        case Numbers::kFolderAndIndex:
            // A missing segment keeps kZqURLNoNumber, but an empty one reads as 0: "preset" has no
            // folder, "preset//3" has folder 0 and index 3.
            if (segments.size() >= 2 && !convertNumber(segments[1], Signedness::kSigned, folder)) {
                return false;
            }
            if (segments.size() >= 3 &&
                !convertNumber(segments[2], Signedness::kUnsigned, index)) {
                return false;
            }
            break;
        case Numbers::kIndexOnly:
            if (segments.size() >= 2 &&
                !convertNumber(segments[1], Signedness::kUnsigned, index)) {
                return false;
            }
            break;
        case Numbers::kNone:
            // Even "globals/" fails, since its trailing slash makes a second, empty segment.
            if (segments.size() != 1) {
                return false;
            }
            break;
    }

    result[ZqString("type")] = ZqVariant(kZqURLTypeDevice);
    result[ZqString("device")] = ZqVariant(device);
    result[ZqString("udid")] = ZqVariant(makeText(udid));
    result[ZqString("object")] = ZqVariant(ZqString(kind->name));
    // Kinds with only an index still get a "folder" field, holding kZqURLNoNumber.
    if (kind->numbers != Numbers::kNone) {
        result[ZqString("folder")] = ZqVariant(folder);
        result[ZqString("index")] = ZqVariant(index);
    }
    return true;
}

bool ParseObjectURL(const ZqString& url, ZqURLFields& result) {
    result.removeAll();
    const std::string_view text(url.text(), url.length());
    if (text.empty()) {
        return false;
    }
    const size_t colon = findCharacter(text, ':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view scheme = text.substr(0, colon);
    const std::string_view rest = text.substr(colon + 1);
    std::string_view authority;
    std::string_view path = rest;
    // Without "//" the authority stays empty and everything after the colon is the path.
    if (rest.substr(0, 2) == "//") {
        const std::string_view afterSlashes = rest.substr(2);
        const size_t slash = findCharacter(afterSlashes, '/');
        authority = afterSlashes.substr(0, slash);
        // The slash itself is dropped, so that the first segment is the object name and not an
        // empty one.
        path = slash == std::string_view::npos ? std::string_view() : afterSlashes.substr(slash + 1);
    }

    if (scheme == "file") {
        ZqString filePath;
        // Takes the whole URL, not the parts split above.
        if (!ZqFileSystem::urlToPath(url.text(), filePath)) {
            return false;
        }
        result.removeAll();
        result[ZqString("type")] = ZqVariant(kZqURLTypeFile);
        result[ZqString("path")] = ZqVariant(filePath);
        return true;
    }
    if (scheme == "zqdevice") {
        return ParseDeviceURL(makeText(authority), makeText(path), result);
    }
    return false;
}

bool MakeFileURL(const ZqString& path, ZqString& url) {
    if (!ZqFileSystem::pathToURL(path, url)) {
        // Clears whatever a failed conversion may have left in url.
        url = "";
        return false;
    }
    return true;
}
