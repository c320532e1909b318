/*
 * Builds the bytes of a symbol-table image from names and reads such names from a text file. The
 * header and entries grow in one vector and the name pool in another, joined at the end.
 */
#include "SymbolTableImage.h"

#include "Crc32.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

// A name list holds some thousands of short names.
constexpr uint64_t kMaxNameListBytes = uint64_t{16} << 20;

// Low byte first on every host: 0x12345678 goes out as 78 56 34 12.
void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

}  // namespace

std::vector<uint8_t> buildSymbolTableImage(const std::vector<std::string>& names) {
    std::vector<uint8_t> image;
    std::vector<uint8_t> pool;
    appendU32(image, static_cast<uint32_t>(names.size()));
    appendU32(image, 0);
    for (const std::string& name : names) {
        // The pool's size before this name is added is the name's offset, counted from the start
        // of the pool.
        appendU32(image, static_cast<uint32_t>(pool.size()));
        appendU32(image, calcCrc32(name.data(), name.size(), kCrc32Polynomial));
        appendU32(image, 0);
        pool.insert(pool.end(), name.begin(), name.end());
        pool.push_back(0);
    }
    image.insert(image.end(), pool.begin(), pool.end());
    return image;
}

bool readNameList(const std::string& path, std::vector<std::string>& names) {
    ZqFile file(ZqString(path.c_str()));
    ZqBuffer text;
    if (file.readAll(text, kMaxNameListBytes) != 0) {
        return false;
    }
    names.clear();
    const char* bytes = reinterpret_cast<const char*>(text.data());
    std::string line;
    // Runs one step past the last byte, so a last line without a newline is still taken.
    for (uint64_t i = 0; i <= text.length(); ++i) {
        if (i < text.length() && bytes[i] != '\n') {
            line.push_back(bytes[i]);
            continue;
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            names.push_back(line);
        }
        line.clear();
    }
    return true;
}
