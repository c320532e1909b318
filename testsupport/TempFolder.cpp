/*
 * Gives a test a uniquely named folder below testRoot() and helpers to write and read whole files
 * in it. Failures to set up, write or open throw, so a test stops there.
 */
#include "TempFolder.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <system_error>

namespace zqtest {

TempFolder::TempFolder() {
    std::string pattern = (testRoot() / "tmp" / "folder-XXXXXX").string();
    // mkdtemp creates only the last level, so its parent must exist first.
    std::filesystem::create_directories(testRoot() / "tmp");
    // The X characters are replaced in place, so pattern then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // A destructor must not throw, so removal errors are dropped.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + target.string());
    }
    return target.string();
}

std::string TempFolder::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace zqtest
