#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "PlatformValue.h"

// Property lists, XML or binary, read into platform values and written as XML.
namespace PropertyList {

enum class Status {
    Ok,
    // The file cannot be read, or the input is larger than kMaxInputBytes (refused before it
    // is read).
    Unreadable,
    // Not a property list, or nested deeper than kMaxDepth.
    Malformed,
    // Writing: the value holds a null or an unsupported value, which a property list cannot
    // carry, or is nested deeper than kMaxDepth.
    NotRepresentable,
};

constexpr std::size_t kMaxInputBytes = 16u * 1024 * 1024;
// Arrays and dictionaries inside one another; the top level counts as one.
constexpr int kMaxDepth = 64;

// Reads a property list; on failure the value is left null.
Status read(const uint8_t* bytes, std::size_t length, PlatformValue& value);
Status read(const std::string& bytes, PlatformValue& value);
Status readFile(const std::string& path, PlatformValue& value);

// Writes the value as an XML property list.
Status writeXML(const PlatformValue& value, std::string& xml);

}  // namespace PropertyList
