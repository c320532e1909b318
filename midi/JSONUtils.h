#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZqVariant.h"

// Reading and writing a JSON document whose top level is an object, through the core's JSON.
class JSONUtils {
public:
    JSONUtils() = delete;

    // Files larger than this are refused before they are parsed.
    static constexpr uint64_t kMaxFileSize = 1024 * 1024;

    // Writes the dictionary variant pretty-printed, replacing the file safely (a temporary file
    // beside it renamed over it, never written through a link). False when the value cannot be
    // JSON, and when the write failed (a full disk, no permission): then a line says why, and
    // the file that was there is left whole.
    static bool writeJSON(const ZqVariant& dictionary, const std::string& path);
    // The top-level object of the file, or none: a file that cannot be read, is larger than
    // kMaxFileSize or is no JSON prints why; no file at all or a top level that is no object
    // prints nothing. With `text`, the bytes read are left there (when the file could be read).
    // A name that stands more than once in one object gives its last value; with `repeated`,
    // the paths of such names ("outer/inner/name", once each) are left there.
    static std::optional<ZqVariant> readJSON(const std::string& path, std::string* text = nullptr,
                                             std::vector<std::string>* repeated = nullptr);
};
