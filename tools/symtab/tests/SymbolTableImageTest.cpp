/*
 * Checks the image builder from three sides: byte by byte against a small image laid out by hand,
 * against the stored images of four tables, and through SymbolTable lookups in those stored
 * images. The second test ties each stored image to its name list. The third reads only the
 * images, so it shows that they can be used by the reader of such tables.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SymbolTable.h"
#include "SymbolTableImage.h"
#include "TestPaths.h"

namespace {

// Written apart from the builder's own helper, so a fault in the builder's byte order cannot hide
// in the expected bytes.
void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A file that cannot be opened gives no bytes; this never equals a built image, which has at least
// its 8 header bytes.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SymbolTableImage, layoutOfATwoNameImage) {
    std::vector<uint8_t> expected;
    putU32(expected, 2);  // count
    putU32(expected, 0);  // unused header word
    putU32(expected, 0);  // "FX1" at pool offset 0
    putU32(expected, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>("FX1"), 3)));
    putU32(expected, 0);
    putU32(expected, 4);  // "Amp" after "FX1" and its NUL
    putU32(expected, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>("Amp"), 3)));
    putU32(expected, 0);
    // The length is given because the literal holds NULs: without it the string would end after
    // "FX1".
    for (char c : std::string("FX1\0Amp\0", 8)) {
        expected.push_back(static_cast<uint8_t>(c));
    }
    EXPECT_EQ(buildSymbolTableImage({"FX1", "Amp"}), expected);
}

const char* const kTables[] = {"XjMainSymTab", "XjMainSymTab130", "XjMainSymTab131",
                               "XjAMainSymTab"};

TEST(SymbolTableImage, committedImagesAreBuiltFromTheCommittedLists) {
    for (const char* name : kTables) {
        std::vector<std::string> names;
        ASSERT_TRUE(readNameList(std::string(SYMTAB_NAMES) + "/" + name + ".txt", names)) << name;
        EXPECT_EQ(fileBytes(std::string(ZQ_RESOURCES) + "/" + name + ".dat"),
                  buildSymbolTableImage(names))
            << name << ".dat is stale: rebuild it with symtab from its list";
    }
}

TEST(SymbolTableImage, everyTableHoldsTheFamilysNamesInItsOwnOrder) {
    const char* const required[] = {
        "GuitarProc", "FX1", "FX2", "FX3", "FX4", "Amp", "StereoImager", "Tuner", "DEQ_R_GT",
        "XjGuitarFlow", "XjAGuitarFlow", "ZqSineChorus", "BypassMonoToStereo", "FX1EnableState",
        "FX4WetSendState", "ThreshState", "MicHiGainState", "MasterState", "SyncSelectState",
        "noiseGate", "speakerSimulator", "MIC"};
    std::vector<std::vector<uint8_t>> images;
    std::vector<int32_t> ampIndex;
    for (const char* name : kTables) {
        images.push_back(fileBytes(std::string(ZQ_RESOURCES) + "/" + name + ".dat"));
        SymbolTable table;
        ASSERT_EQ(table.attach(images.back().data(), images.back().size(), false), 0) << name;
        for (const char* symbol : required) {
            EXPECT_GE(table.indexOfName(symbol), 0) << symbol << " in " << name;
        }
        ampIndex.push_back(table.indexOfName("Amp"));
    }
    // Compares each pair once, six for four tables: an equal index for "Amp" would mean that two
    // tables could not be told apart by it.
    for (size_t i = 0; i < ampIndex.size(); ++i) {
        for (size_t j = i + 1; j < ampIndex.size(); ++j) {
            EXPECT_NE(ampIndex[i], ampIndex[j]) << kTables[i] << " and " << kTables[j];
        }
    }
}

}  // namespace
