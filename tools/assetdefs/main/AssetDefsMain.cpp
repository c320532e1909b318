// assetdefs: writes the family's asset catalogue and model definitions from their source table.
//   assetdefs <family.json> <resource folder>
// writes <resource folder>/AssetDefs.plist and <resource folder>/QorFamily.models.

#include <cstdio>
#include <string>

#include "AssetDefsGenerator.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

namespace {

// The family's asset source is a few hundred kilobytes; nothing near this is one.
constexpr uint64_t kMaxInputBytes = uint64_t{64} << 20;

bool writeFile(const std::string& path, const std::string& bytes) {
    ZqBuffer buffer;
    ZqFile file{ZqString(path.c_str())};
    return buffer.append(bytes.data(), bytes.size()) && file.writeAll(buffer) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: assetdefs <family.json> <resource folder>\n");
        return 2;
    }
    ZqBuffer source;
    ZqFile input{ZqString(argv[1])};
    if (input.readAll(source, kMaxInputBytes) != 0) {
        std::fprintf(stderr, "assetdefs: cannot read %s\n", argv[1]);
        return 1;
    }
    AssetDefs::Output output;
    std::string error;
    if (!AssetDefs::generate(
            std::string(reinterpret_cast<const char*>(source.data()), source.length()), output,
            error)) {
        std::fprintf(stderr, "assetdefs: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::string folder = argv[2];
    for (const auto& [name, bytes] :
         {std::pair{AssetDefs::kAssetDefsFileName, &output.assetDefsPlist},
          std::pair{AssetDefs::kModelsFileName, &output.modelsJson}}) {
        const std::string path = folder + "/" + name;
        if (!writeFile(path, *bytes)) {
            std::fprintf(stderr, "assetdefs: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), bytes->size());
    }
    return 0;
}
