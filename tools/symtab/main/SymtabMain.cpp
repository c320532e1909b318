// symtab: writes a symbol-table image from a name list.
//   symtab <names.txt> <image.dat>

#include <cstdio>
#include <string>
#include <vector>

#include "SymbolTableImage.h"
#include "ZqBuffer.h"
#include "ZqFile.h"

// Reads, builds and writes in that order, so a list that cannot be read ends the program before
// the output is touched; the exit status is 2 for a wrong argument count, 1 for a failed read or
// write and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: symtab <names.txt> <image.dat>\n");
        return 2;
    }
    std::vector<std::string> names;
    if (!readNameList(argv[1], names)) {
        std::fprintf(stderr, "symtab: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> image = buildSymbolTableImage(names);
    ZqBuffer bytes;
    ZqFile file{ZqString(argv[2])};
    if (!bytes.append(image.data(), image.size()) || file.writeAll(bytes) != 0) {
        std::fprintf(stderr, "symtab: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("%s: %zu names\n", argv[2], names.size());
    return 0;
}
