/*
 * Splits URL text into scheme, authority, raw path and tail, builds file URLs, and extends paths.
 * The raw path stays percent-encoded; path() decodes it on request, and lastPathComponent and
 * pathExtension work on the decoded form. The functions that build or extend a URL change the
 * parts of a new object and then call rebuild, because equality and absoluteString read text_, not
 * the parts.
 */
#include "Url.h"

#include <cctype>
#include <filesystem>

namespace kit {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isPathCharacter(unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                       std::string_view::npos;
}

// Encodes byte by byte, so a space becomes %20 and the two UTF-8 bytes C3 A9 become %C3%A9. A
// percent sign is encoded too: text that already holds %20 comes out with %2520. Encoding ? and #
// keeps them from starting a query or fragment.
std::string percentEncoded(std::string_view text, bool keepSlash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isPathCharacter(c) && (keepSlash || c != '/')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned codePoint = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            codePoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            codePoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            codePoint = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by length, to refuse overlong
        // forms: C0 80 decodes to 0 with length 2, which is below 0x80. The upper bound also stops
        // lead bytes F5 to F7, which pass the mask above.
        static constexpr unsigned smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with i at 0 and size 3, "%4" does
        // not.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "%41" this is 4 * 16 + 1 = 65, the letter A. A plus sign is copied as it is, not
        // turned into a space.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked on the whole result, because one character may be spread over several escapes.
    if (out.find('\0') != std::string::npos || !isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<Url> Url::fromString(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            return std::nullopt;
        }
    }
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return std::nullopt;
    }
    Url url;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        url.scheme_.push_back(static_cast<char>(std::tolower(c)));
    }
    std::string_view rest = text.substr(colon + 1);
    // The query and fragment are cut off first, so a slash, colon or @ in them cannot be taken for
    // part of the authority or path.
    const auto tailStart = rest.find_first_of("?#");
    std::string_view tail = tailStart == std::string_view::npos ? std::string_view{} : rest.substr(tailStart);
    rest = rest.substr(0, tailStart);
    if (rest.substr(0, 2) == "//") {
        url.hasAuthority_ = true;
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        url.authority_ = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        std::string_view host = url.authority_;
        // Drops user information up to the last @: "u:p@h:80" leaves "h:80", and the port is
        // removed below. authority_ keeps the full text for rebuild.
        if (const auto at = host.rfind('@'); at != std::string_view::npos) {
            host.remove_prefix(at + 1);
        }
        // Colons inside brackets belong to an IPv6 address, not to a port: "[::1]:8080" gives the
        // host "[::1]", brackets included.
        if (!host.empty() && host.front() == '[') {
            host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
        } else if (const auto port = host.find(':'); port != std::string_view::npos) {
            host = host.substr(0, port);
        }
        url.host_ = std::string(host);
    }
    if ((url.scheme_ == "http" || url.scheme_ == "https") && url.host_.empty()) {
        return std::nullopt;
    }
    url.rawPath_ = std::string(rest);
    url.tail_ = std::string(tail);
    url.text_ = std::string(text);
    return url;
}

Url Url::fileURL(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code error;
        const auto current = std::filesystem::current_path(error);
        absolute = (error ? std::filesystem::path("/") : current).string() + "/" + absolute;
    }
    Url url;
    url.scheme_ = "file";
    url.hasAuthority_ = true;
    url.rawPath_ = percentEncoded(absolute, true);
    url.rebuild();
    return url;
}

void Url::rebuild() {
    text_ = scheme_ + ":" + (hasAuthority_ ? "//" + authority_ : std::string{}) + rawPath_ + tail_;
}

std::string Url::path() const {
    auto decoded = removingPercentEncoding(rawPath_);
    return decoded ? *decoded : rawPath_;
}

std::string Url::lastPathComponent() const {
    std::string p = path();
    // Trailing slashes are ignored, so "/a/b/" gives "b"; the size test keeps the root as "/".
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    if (p == "/") {
        return p;
    }
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Url::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    // A name whose only dot comes first, like ".profile", has no extension; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return last.substr(dot + 1);
}

Url Url::appendingPathComponent(std::string_view component) const {
    Url url = *this;
    if (url.rawPath_.empty() || url.rawPath_.back() != '/') {
        url.rawPath_.push_back('/');
    }
    url.rawPath_ += percentEncoded(component, true);
    url.rebuild();
    return url;
}

Url Url::appendingPathExtension(std::string_view extension) const {
    Url url = *this;
    // Without this, "/a/" with "txt" would become "/a/.txt" instead of "/a.txt".
    while (url.rawPath_.size() > 1 && url.rawPath_.back() == '/') {
        url.rawPath_.pop_back();
    }
    // A slash in the extension is written as %2F, so it does not start a new component in the raw
    // path.
    url.rawPath_ += "." + percentEncoded(extension, false);
    url.rebuild();
    return url;
}

}  // namespace kit
