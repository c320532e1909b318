#include "JSONUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Finds the names that stand more than once in one object of a JSON text, by their paths.
class RepeatedNames : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RepeatedNames> {
public:
    std::vector<std::string> found;

    bool StartObject() {
        frames_.push_back({true, {}, {}});
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& frame = frames_.back();
        frame.name.assign(text, length);
        if (!frame.names.insert(frame.name).second) {
            std::string path;
            for (const Frame& outer : frames_) path += (path.empty() ? "" : "/") + (outer.object ? outer.name : "[]");
            if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        frames_.pop_back();
        return true;
    }
    bool StartArray() {
        frames_.push_back({false, {}, {}});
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
    };
    std::vector<Frame> frames_;
};

std::vector<std::string> repeatedNames(const ZqBuffer& bytes) {
    RepeatedNames names;
    rapidjson::MemoryStream stream(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.length()));
    rapidjson::Reader reader;
    // The iterative reading keeps deep nesting off the thread's stack; the text was read once
    // already, so it is JSON.
    reader.Parse<rapidjson::kParseIterativeFlag>(stream, names);
    return names.found;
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
    if (repeated) *repeated = repeatedNames(bytes);
    return document;
}
