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

std::optional<ZqVariant> JSONUtils::readJSON(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        report("The file " + path + " could not be read: " + std::strerror(errno));
        return std::nullopt;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
        report("The file " + path + " is larger than 1 MiB and was not read.");
        return std::nullopt;
    }
    ZqBuffer bytes;
    ZqFile file(ZqString(path.c_str()));
    if (const int32_t status = file.readAll(bytes); status < 0) {
        report("The file " + path + " could not be read: file error " + std::to_string(status));
        return std::nullopt;
    }
    // The file may have grown since it was measured.
    if (bytes.length() > kMaxFileSize) {
        report("The file " + path + " is larger than 1 MiB and was not read.");
        return std::nullopt;
    }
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
