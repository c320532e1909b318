#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Geometry.h"

namespace kit {

// A picture from the application's resources, "images/<name>.png" in the resource folder. Only
// the PNG header is read here (the backend decodes the pixels when it paints). An image that is
// missing, refused or unreadable is a placeholder: it keeps its name, has size zero and is drawn
// as a labelled box. Handles are immutable; any thread.
class Image {
public:
    // Plain names only: no "/" or "\\", no leading dot, no control character, not empty. Others,
    // and files above 32 MiB, with a truncated or malformed header or a side above 16384 pixels,
    // give a placeholder and one diagnostic line. Looked-up images are kept until the resource
    // locator changes.
    static std::shared_ptr<const Image> named(std::string_view name);
    // A placeholder labelled `name`, for code that has no picture to show.
    static std::shared_ptr<const Image> placeholder(std::string name);

    const std::string& name() const { return name_; }
    // The file the picture comes from; empty for a placeholder.
    const std::string& path() const { return path_; }
    // Pixels of the PNG header; zero for a placeholder.
    Size size() const { return size_; }
    bool isPlaceholder() const { return path_.empty(); }

    Image(std::string name, std::string path, Size size)
        : name_(std::move(name)), path_(std::move(path)), size_(size) {}

private:
    std::string name_;
    std::string path_;
    Size size_;
};

}  // namespace kit
