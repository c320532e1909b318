#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// Decodes %XX escapes. None for a malformed escape, a result that is not valid UTF-8, or a NUL
// in the result (text with a NUL in it would be cut short by every C interface it reaches).
// Any thread.
std::optional<std::string> removingPercentEncoding(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Any thread.
bool isValidUtf8(std::string_view text);

// An absolute URL kept as its text and its parts. Immutable; any thread.
class Url {
public:
    // None unless the text is absolute: a scheme, and for http and https also a host. Blanks
    // and control characters are refused rather than guessed at.
    static std::optional<Url> fromString(std::string_view text);
    // A file URL for a path; a relative path is taken from the current folder.
    static Url fileURL(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    // In lower case.
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    bool isFileURL() const { return scheme_ == "file"; }
    // The path with its escapes decoded (the raw path when it cannot be decoded).
    std::string path() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    Url appendingPathComponent(std::string_view component) const;
    Url appendingPathExtension(std::string_view extension) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

private:
    Url() = default;
    void rebuild();

    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string authority_;
    std::string host_;
    std::string rawPath_;
    std::string tail_;  // "?query#fragment" as given
};

}  // namespace kit
