// factorypresets: writes the factory preset files from the family's model definitions.
//   factorypresets <QorFamily.models> <resource folder>
// writes the 41 "N. Name.qorzqp" and 18 "N. Name.qorazqp" files into the resource folder.

#include <cstdio>
#include <string>
#include <vector>

#include "FactoryPresetGenerator.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

// The model-definition source is tens of kilobytes; nothing near this is one.
constexpr uint64_t kMaxInputBytes = uint64_t{64} << 20;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: factorypresets <QorFamily.models> <resource folder>\n");
        return 2;
    }
    ZqBuffer source;
    ZqFile input{ZqString(argv[1])};
    if (input.readAll(source, kMaxInputBytes) != 0) {
        std::fprintf(stderr, "factorypresets: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<factorypresets::PresetFile> files;
    std::string error;
    if (!factorypresets::generate(std::string(reinterpret_cast<const char*>(source.data()), source.length()), files,
                                  error)) {
        std::fprintf(stderr, "factorypresets: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    for (const factorypresets::PresetFile& file : files) {
        const std::string path = std::string(argv[2]) + "/" + file.fileName;
        ZqBuffer bytes;
        ZqFile output{ZqString(path.c_str())};
        if (!bytes.append(file.bytes.data(), file.bytes.size()) || output.writeAll(bytes) != 0) {
            std::fprintf(stderr, "factorypresets: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("%zu factory presets written to %s\n", files.size(), argv[2]);
    return 0;
}
