#include "JSONUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileError.h"

namespace {

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// What a failed write of the file layer means, in words. The file layer's codes do not keep the
// system's reason, so a write refused at the file's folder asks the folder once more: a folder
// that is gone, a file in its place, or a read-only disk is named with the system's own words.
std::string failureText(int32_t status, const std::string& path) {
    switch (status) {
        case kZqFileVolumeFull:
            return "the disk is full";
        case kZqFileTooLarge:
            return "the file would be too large";
        default:
            break;
    }
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return "the folder " + folder + " cannot be reached: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "the folder " + folder + " cannot be reached: " + std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder + " cannot be written: " + std::strerror(errno);
    switch (status) {
        case kZqFileNoPermission:
            return "the file could not be created or written there";
        case kZqFileNotFound:
            return "the name cannot be written";
        default:
            return "the write failed";
    }
}

// One step of a path into a JSON text: a member's name, or an array element's position.
struct Step {
    int64_t position;  // -1 for a member
    std::string name;
    bool operator<(const Step& other) const {
        return position != other.position ? position < other.position : name < other.name;
    }
};
using Path = std::vector<Step>;

// Reads a JSON text a second time for what its tree does not show: the names that stand more than
// once in one object (by their paths), and the numbers the tree holds otherwise than the text
// says. The tree keeps real numbers as 32-bit floats, so a whole number the float cannot hold
// (16777217.0, 1e16) is given the exact 64-bit integer, and a fraction the float would round to a
// whole number (5.00000001) the nearest float on the fraction's side (null when no float between
// the two whole numbers is left), so that a fraction never reads as a whole number.
class TextScan : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TextScan> {
public:
    std::vector<std::string> repeated;
    std::map<Path, ZqVariant> numbers;

    bool Default() {
        value();
        return true;
    }
    bool Double(double number) {
        value();
        const float held = static_cast<float>(std::clamp(number, -double{FLT_MAX}, double{FLT_MAX}));
        if (static_cast<double>(held) == number) return true;
        if (std::trunc(number) == number) {
            if (number >= -0x1p63 && number < 0x1p63) numbers[path()] = ZqVariant(static_cast<long long>(number));
            return true;
        }
        if (std::trunc(held) != held) return true;
        const float beside = std::nextafter(held, number > held ? FLT_MAX : -FLT_MAX);
        numbers[path()] = std::trunc(beside) != beside ? ZqVariant(beside) : ZqVariant();
        return true;
    }
    bool StartObject() {
        value();
        frames_.push_back({true, {}, {}, 0});
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& frame = frames_.back();
        frame.name.assign(text, length);
        if (!frame.names.insert(frame.name).second) {
            std::string named;
            for (const Frame& outer : frames_) named += (named.empty() ? "" : "/") + (outer.object ? outer.name : "[]");
            if (std::find(repeated.begin(), repeated.end(), named) == repeated.end()) repeated.push_back(named);
            // The earlier value is replaced: so is what was found in it.
            const Path member = path();
            for (auto it = numbers.lower_bound(member); it != numbers.end() && startsWith(it->first, member);)
                it = numbers.erase(it);
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        frames_.pop_back();
        return true;
    }
    bool StartArray() {
        value();
        frames_.push_back({false, {}, {}, 0});
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        frames_.pop_back();
        return true;
    }

private:
    struct Frame {
        bool object;
        std::string name;  // of the member being read
        std::set<std::string> names;
        int64_t elements;  // of an array, read so far
    };

    // A value begins: in an array it takes the next position.
    void value() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().elements;
    }
    // The path of the value being read.
    Path path() const {
        Path steps;
        for (const Frame& frame : frames_) {
            steps.push_back(frame.object ? Step{-1, frame.name} : Step{frame.elements - 1, {}});
        }
        return steps;
    }
    static bool startsWith(const Path& path, const Path& prefix) {
        if (path.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (prefix[i] < path[i] || path[i] < prefix[i]) return false;
        }
        return true;
    }

    std::vector<Frame> frames_;
};

// The value at a path of the tree, or null.
ZqVariant* valueAt(ZqVariant& tree, const Path& path) {
    ZqVariant* at = &tree;
    for (const Step& step : path) {
        if (step.position < 0) {
            if (!at->dictionary() || at->get(step.name.c_str()).isNull()) return nullptr;
            at = &(*at)[step.name.c_str()];
        } else {
            ZqVariant::Array* elements = at->array();
            if (!elements || static_cast<uint64_t>(step.position) >= elements->count()) return nullptr;
            at = &(*elements)[static_cast<uint32_t>(step.position)];
        }
    }
    return at;
}

}  // namespace

bool JSONUtils::writeJSON(const ZqVariant& dictionary, const std::string& path) {
    ZqBuffer text;
    if (!dictionary.dictionary() || !dictionary.toJSON(text)) return false;
    ZqFile file(ZqString(path.c_str()));
    const int32_t status = file.writeAll(text);
    if (status >= 0) return true;
    // The file is replaced through a temporary file beside it, so a failure leaves the old one.
    report("JSONUtils.setMeta(withValue:inLocation:withFileName): failed to write JSON data "
           "to file with error: " + failureText(status, path) + " (file error " + std::to_string(status) +
           ") writing " + path + "; the file there is left as it was");
    return false;
}

std::optional<ZqVariant> JSONUtils::readJSON(const std::string& path, std::string* text,
                                             std::vector<std::string>* repeated) {
    // The file is read only when it is a regular file within the bound: a FIFO or a device at
    // its name cannot hold the start-up, nor a link to an endless one fill the memory.
    ZqBuffer bytes;
    const int32_t status = ZqFile::readFile(ZqString(path.c_str()), kMaxFileSize, bytes);
    if (status == kZqFileTooLarge) {
        report("The file " + path + " is larger than 1 MiB and was not read.");
        return std::nullopt;
    }
    if (status < 0) {
        // Nothing at the name is normal (a first start has written no file yet) and says
        // nothing; anything there that cannot be read, a dangling link included, says why.
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0 && errno == ENOENT) return std::nullopt;
        struct stat info {};
        const bool missing = ::stat(path.c_str(), &info) != 0;
        report("The file " + path + " could not be read: " +
               (missing ? std::string(std::strerror(errno))
                        : S_ISREG(info.st_mode) ? "file error " + std::to_string(status)
                                                : std::string("it is not a regular file")));
        return std::nullopt;
    }
    if (text) text->assign(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(bytes.length()));
    ZqVariant document;
    ZqString error;
    if (!ZqVariant::fromJSON(bytes, document, &error)) {
        report("The file " + path + " is not valid JSON: " +
               std::string(error.text() ? error.text() : "", error.length()));
        return std::nullopt;
    }
    if (!document.dictionary()) return std::nullopt;
    TextScan scan;
    rapidjson::MemoryStream stream(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.length()));
    rapidjson::Reader reader;
    // The iterative reading keeps deep nesting off the thread's stack; the text was read once
    // already, so it is JSON.
    reader.Parse<rapidjson::kParseIterativeFlag>(stream, scan);
    for (const auto& [place, number] : scan.numbers) {
        if (ZqVariant* held = valueAt(document, place)) *held = number;
    }
    if (repeated) *repeated = std::move(scan.repeated);
    return document;
}
