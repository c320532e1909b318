/*
 * Finds pictures by name in the resource folder and caches the results. Image::named asks the
 * cache, then load() checks the name, builds the path and reads the size from the PNG header; a
 * failure at any of these steps gives a placeholder instead of an error. The locator and the cache
 * share one lock, because cached images belong to the locator that found them.
 */
#include "Image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "Bundle.h"
#include "Kit.h"
#include "ResourceLocator.h"

namespace kit {
namespace {

constexpr off_t maximumFileSize = 32 * 1024 * 1024;
constexpr std::uint32_t maximumSide = 16384;

struct Registry {
    std::mutex lock;
    std::shared_ptr<const ResourceLocator> locator = std::make_shared<BundleResourceLocator>();
    std::map<std::string, std::shared_ptr<const Image>, std::less<>> images;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

bool isPlainName(std::string_view name) {
    if (name.empty() || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and be refused as a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

// A name fit for a diagnostic line: control characters shown as '?'.
std::string printable(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return out;
}

std::uint32_t bigEndian32(const unsigned char* bytes) {
    // Each byte is widened before its shift, so a high first byte cannot reach the sign bit of an
    // int. The bytes 00 00 01 2C give 256 + 44 = 300.
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// The pixel size from a PNG's signature and IHDR chunk, or a reason why there is none.
std::optional<Size> readPngSize(const std::string& path, std::string& problem) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the file type check below then turns both away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        problem = errno == ENOENT ? "no such image" : "cannot be opened";
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // is read next.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "not a regular file";
        return std::nullopt;
    }
    if (info.st_size > maximumFileSize) {
        problem = "larger than 32 MiB";
        return std::nullopt;
    }
    std::array<unsigned char, 24> header{};
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so it goes on from the offset reached. An
    // interrupted call is retried; end of file or another error ends the loop, and the short count
    // is reported as truncation.
    while (got < header.size()) {
        const ssize_t n = ::pread(fd, header.data() + got, header.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < header.size()) {
        problem = "truncated PNG header";
        return std::nullopt;
    }
    static constexpr unsigned char signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The chunk length 13, then its type. Width and height follow at offsets 16 and 20, so 24
    // bytes are enough.
    static constexpr unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (!std::equal(std::begin(signature), std::end(signature), header.begin()) ||
        !std::equal(std::begin(ihdr), std::end(ihdr), header.begin() + 8)) {
        problem = "not a PNG header";
        return std::nullopt;
    }
    const std::uint32_t width = bigEndian32(header.data() + 16);
    const std::uint32_t height = bigEndian32(header.data() + 20);
    if (width == 0 || height == 0 || width > maximumSide || height > maximumSide) {
        problem = "a side of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is out of range";
        return std::nullopt;
    }
    return Size{static_cast<double>(width), static_cast<double>(height)};
}

std::shared_ptr<const Image> load(std::string_view name, const ResourceLocator& locator) {
    std::string key(name);
    if (!isPlainName(name)) {
        debugLine("kit: Image::named refused the name \"" + printable(name) + "\"; a placeholder is drawn");
        return Image::placeholder(std::move(key));
    }
    const auto folder = locator.resourceFolder();
    // A missing folder gives a placeholder without a diagnostic line.
    if (!folder) {
        return Image::placeholder(std::move(key));
    }
    const std::string path = *folder + "/images/" + key + ".png";
    std::string problem;
    const auto size = readPngSize(path, problem);
    if (!size) {
        debugLine("kit: image \"" + key + "\": " + problem + "; a placeholder is drawn");
        return Image::placeholder(std::move(key));
    }
    return std::make_shared<const Image>(std::move(key), path, *size);
}

}  // namespace

std::optional<std::string> BundleResourceLocator::resourceFolder() const {
    std::string folder = Bundle::main().resourcePath();
    if (folder.empty()) {
        return std::nullopt;
    }
    return folder;
}

std::shared_ptr<const ResourceLocator> ResourceLocator::shared() {
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    return r.locator;
}

void ResourceLocator::setShared(std::shared_ptr<const ResourceLocator> locator) {
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.locator = locator ? std::move(locator) : std::make_shared<BundleResourceLocator>();
    // Images found through the previous locator must not answer for the new one. Handles already
    // given out stay valid, being shared.
    r.images.clear();
}

std::shared_ptr<const Image> Image::named(std::string_view name) {
    auto& r = registry();
    const std::lock_guard<std::mutex> guard(r.lock);
    if (const auto it = r.images.find(name); it != r.images.end()) {
        return it->second;
    }
    // Loading happens under the lock, so threads asking for the same new name get one handle from
    // one read. Placeholders are cached too: a missing file is reported once, and a file added
    // later is not seen until the cache is cleared.
    auto image = load(name, *r.locator);
    if (r.images.size() >= 4096) {
        r.images.clear();  // names come from code, so this is only a bound
    }
    r.images.emplace(std::string(name), image);
    return image;
}

std::shared_ptr<const Image> Image::placeholder(std::string name) {
    return std::make_shared<const Image>(std::move(name), std::string(), Size{});
}

}  // namespace kit
