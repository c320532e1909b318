#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SymbolTable.h"

namespace {

// A symbol-table image typed entry by entry, so that entries can carry wrong CRCs or offsets.
struct Entry {
    std::string name;
    uint32_t offset;
    uint32_t crc;
};

uint32_t crcOf(const std::string& name) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(name.data()),
                                       static_cast<uInt>(name.size())));
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Entries point at the pool text given; names are laid out in order, each with its NUL.
std::vector<uint8_t> imageOf(const std::vector<Entry>& entries, const std::string& pool) {
    std::vector<uint8_t> image;
    putU32(image, static_cast<uint32_t>(entries.size()));
    putU32(image, 0);
    for (const Entry& entry : entries) {
        putU32(image, entry.offset);
        putU32(image, entry.crc);
        putU32(image, 0);
    }
    image.insert(image.end(), pool.begin(), pool.end());
    return image;
}

std::vector<uint8_t> imageOfNames(const std::vector<std::string>& names) {
    std::vector<Entry> entries;
    std::string pool;
    for (const std::string& name : names) {
        entries.push_back({name, static_cast<uint32_t>(pool.size()), crcOf(name)});
        pool += name;
        pool.push_back('\0');
    }
    return imageOf(entries, pool);
}

TEST(SymbolTable, answersLookupsByTheImagesEntries) {
    // Entry 3 repeats "Amp"; entry 4 is the empty name; entry 5 has a wrong CRC; entry 6 points
    // past the pool.
    const std::string pool = std::string("GuitarProc\0Amp\0FX1\0\0Lost\0", 25);
    const std::vector<uint8_t> image =
        imageOf({{"GuitarProc", 0, crcOf("GuitarProc")},
                 {"Amp", 11, crcOf("Amp")},
                 {"FX1", 15, crcOf("FX1")},
                 {"Amp", 11, crcOf("Amp")},
                 {"", 19, 0},
                 {"Lost", 20, crcOf("Lost") ^ 1},
                 {"Far", 25, crcOf("Far")}},
                pool);
    SymbolTable table;
    ASSERT_EQ(table.attach(image.data(), image.size(), false), 0);
    EXPECT_EQ(table.count(), 7u);
    const struct {
        const char* name;
        int32_t index;
    } byName[] = {{"GuitarProc", 0}, {"Amp", 1},  {"FX1", 2},     {"", 4},  {"Lost", -1},
                  {"Far", -1},       {"amp", -1}, {"Guitar", -1}, {"FX", -1}};
    for (const auto& c : byName) {
        EXPECT_EQ(table.indexOfName(c.name), c.index) << c.name;
    }
    EXPECT_EQ(table.indexOfName(nullptr), -1);
    const struct {
        uint32_t index;
        const char* name;
    } byIndex[] = {{0, "GuitarProc"}, {3, "Amp"}, {4, ""}, {5, "Lost"}, {6, nullptr},
                   {7, nullptr},      {0xFFFFFFFFu, nullptr}};
    for (const auto& c : byIndex) {
        const char* name = table.nameAtIndex(c.index);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.index;
        } else {
            ASSERT_NE(name, nullptr) << c.index;
            EXPECT_STREQ(name, c.name);
        }
    }
    EXPECT_EQ(table.checksum(), crc32(0L, image.data(), static_cast<uInt>(image.size())));
}

// A large table is looked up through its name index: every name at its own ID, a repeated name
// at its first ID, an entry that carries another name's CRC skipped, a missing name absent.
TEST(SymbolTable, largeTablesFindTheFirstEntryOfEachName) {
    std::vector<Entry> entries;
    std::string pool;
    const auto add = [&](const std::string& name, uint32_t crc) {
        entries.push_back({name, static_cast<uint32_t>(pool.size()), crc});
        pool += name;
        pool.push_back('\0');
    };
    add("Impostor", crcOf("Param17"));  // the CRC of a later name over another text
    for (int i = 0; i < 3000; ++i) add("Param" + std::to_string(i), crcOf("Param" + std::to_string(i)));
    add("Param17", crcOf("Param17"));
    add("Param2999", crcOf("Param2999"));
    const std::vector<uint8_t> image = imageOf(entries, pool);
    for (const bool copy : {false, true}) {
        SymbolTable table;
        ASSERT_EQ(table.attach(image.data(), image.size(), copy), 0);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(table.indexOfName(("Param" + std::to_string(i)).c_str()), i + 1) << i;
        }
        EXPECT_EQ(table.indexOfName("Impostor"), -1);
        EXPECT_EQ(table.indexOfName("Param3000"), -1);
        EXPECT_EQ(table.indexOfName(""), -1);
        // Attaching another image replaces the index with the new image's.
        const std::vector<uint8_t> small = imageOfNames({"Param5", "Amp"});
        ASSERT_EQ(table.attach(small.data(), small.size(), copy), 0);
        EXPECT_EQ(table.indexOfName("Param5"), 0);
        EXPECT_EQ(table.indexOfName("Amp"), 1);
        EXPECT_EQ(table.indexOfName("Param17"), -1);
    }
}

TEST(SymbolTable, emptyTablesAndEmptyImagesAnswerNothing) {
    SymbolTable table;
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.indexOfName("Amp"), -1);
    EXPECT_EQ(table.nameAtIndex(0), nullptr);
    EXPECT_EQ(table.checksum(), 0u);
    const std::vector<uint8_t> image = imageOfNames({});
    ASSERT_EQ(table.attach(image.data(), image.size(), true), 0);
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.indexOfName(""), -1);
    EXPECT_EQ(table.nameAtIndex(0), nullptr);
}

TEST(SymbolTable, refusedImagesKeepThePreviousOne) {
    const std::vector<uint8_t> good = imageOfNames({"FX1", "Amp"});
    std::vector<uint8_t> countTooLarge = imageOfNames({"FX1"});
    countTooLarge[0] = 2;  // two entries announced, one present
    std::vector<uint8_t> wrappingCount = imageOfNames({"FX1"});
    wrappingCount[0] = wrappingCount[1] = wrappingCount[2] = wrappingCount[3] = 0xFF;
    const struct {
        const char* name;
        const void* data;
        uint64_t size;
    } refused[] = {
        {"null image", nullptr, 100},
        {"size 0", good.data(), 0},
        {"shorter than the header", good.data(), 7},
        {"shorter than its entries", countTooLarge.data(), countTooLarge.size()},
        {"count times 12 past 2^32", wrappingCount.data(), wrappingCount.size()},
        {"cut inside the entries", good.data(), 8 + 12 + 11},
    };
    for (bool copy : {false, true}) {
        SymbolTable table;
        ASSERT_EQ(table.attach(good.data(), good.size(), true), 0);
        for (const auto& c : refused) {
            EXPECT_EQ(table.attach(c.data, c.size, copy), -1) << c.name;
            EXPECT_EQ(table.indexOfName("Amp"), 1) << c.name;
            EXPECT_EQ(table.count(), 2u);
        }
    }
}

TEST(SymbolTable, aNameWithoutNulInsideThePoolIsAbsent) {
    std::vector<uint8_t> image = imageOfNames({"FX1", "Amp"});
    image.pop_back();  // "Amp" loses its NUL: the pool ends inside the name
    std::vector<uint8_t> exact(image);  // an exact heap block, so a read past it is caught
    SymbolTable table;
    ASSERT_EQ(table.attach(exact.data(), exact.size(), false), 0);
    EXPECT_EQ(table.indexOfName("Amp"), -1);
    EXPECT_EQ(table.nameAtIndex(1), nullptr);
    EXPECT_EQ(table.indexOfName("FX1"), 0);
}

TEST(SymbolTable, copiesAndBorrowsAsAsked) {
    std::vector<uint8_t>* first = new std::vector<uint8_t>(imageOfNames({"FX1", "FX2"}));
    SymbolTable table;
    ASSERT_EQ(table.attach(first->data(), first->size(), true), 0);
    delete first;  // the copy outlives the caller's buffer
    EXPECT_EQ(table.indexOfName("FX2"), 1);

    const std::vector<uint8_t> borrowed = imageOfNames({"Amp"});
    const std::vector<uint8_t> before = borrowed;
    ASSERT_EQ(table.attach(borrowed.data(), borrowed.size(), false), 0);  // frees the copy
    EXPECT_EQ(table.indexOfName("Amp"), 0);
    EXPECT_EQ(table.indexOfName("FX2"), -1);
    const std::vector<uint8_t> next = imageOfNames({"FX3"});
    ASSERT_EQ(table.attach(next.data(), next.size(), true), 0);
    EXPECT_EQ(borrowed, before) << "a borrowed image is dropped untouched";
    EXPECT_STREQ(table.nameAtIndex(0), "FX3");
}

TEST(SymbolTable, reattachingItsOwnImageKeepsItReadable) {
    const std::vector<uint8_t> image = imageOfNames({"FX1", "Amp"});
    SymbolTable table;
    ASSERT_EQ(table.attach(image.data(), image.size(), true), 0);
    // The table's own image, as a caller might pass it back: copied before the old one goes.
    const char* name = table.nameAtIndex(0);
    const uint8_t* own = reinterpret_cast<const uint8_t*>(name) - (8 + 2 * 12);
    ASSERT_EQ(table.attach(own, image.size(), true), 0);
    EXPECT_EQ(table.indexOfName("Amp"), 1);
    const uint8_t* copy = reinterpret_cast<const uint8_t*>(table.nameAtIndex(0)) - (8 + 2 * 12);
    ASSERT_EQ(table.attach(copy, image.size(), false), 0);
    EXPECT_EQ(table.indexOfName("Amp"), 1);
}

}  // namespace
