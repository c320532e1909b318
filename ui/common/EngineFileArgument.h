#pragma once

#include <string>

// The text by which a file reaches the engine's file commands: "file://" followed by the path as
// it stands, with no percent escape added or removed, so a blank or a "%41" in a file name
// arrives as written. Every screen that sends a preset or archive file to the engine uses it.
inline std::string engineFileURLString(const std::string& path) {
    return "file://" + path;
}
