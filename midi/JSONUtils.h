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
    // the paths of such names ("outer/inner/name", once each) are left there. Numbers read as the
    // text says, although the tree's reals are 32-bit floats: a whole number within 64 bits that
    // a float cannot hold becomes that 64-bit integer, and a fraction a float would round to a
    // whole number the float beside it on the fraction's side (null from 2^23 on, where no float
    // holds a fraction).
    static std::optional<ZqVariant> readJSON(const std::string& path, std::string* text = nullptr,
                                             std::vector<std::string>* repeated = nullptr);
};
