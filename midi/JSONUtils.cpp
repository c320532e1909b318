#include "JSONUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

bool JSONUtils::writeJSON(const ZqVariant& dictionary, const std::string& path) {
    ZqBuffer text;
    if (!dictionary.dictionary() || !dictionary.toJSON(text)) return false;
    ZqFile file(ZqString(path.c_str()));
    const int32_t status = file.writeAll(text);
    if (status < 0)
        report("JSONUtils.setMeta(withValue:inLocation:withFileName): failed to write JSON data "
               "to file with error: file error " + std::to_string(status) + " writing " + path);
    return true;
}

std::optional<ZqVariant> JSONUtils::readJSON(const std::string& path, std::string* text) {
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
    return document;
}
