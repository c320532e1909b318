/*
 * Checks how the integrator answers reads of integer lists, judged by the returned list, the
 * status and the engine calls it made. Value tables are read live: select the table, ask its size,
 * then write an index and read a value for each entry. Colour lists and slot indices come from
 * lists that an earlier sync filled, so the sync has to run before the read. The fixture plays the
 * engine's side of the table parameters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ReadingIntegrator.h"
#include "ZqVariant.h"

namespace {

using Calls = std::vector<std::string>;
using Ints = std::vector<int32_t>;

// The handler given to the engine captures this fixture, while the size and entries are copied
// into it, so a table stays valid after serveTable returns.
class IntListReadTest : public ReadingIntegratorTest {
protected:
    // The engine's value tables: the size and entries of the selected table, answered through
    // the table parameters as the engine keeps them.
    void serveTable(ZqVariant size, std::vector<ZqVariant> entries) {
        // The entry returned depends on the index written last, so a reader has to write the index
        // before it asks for the value.
        engine.onParamRead([this, size, entries](const std::string& key) {
            if (key == "FerrowSystemParamCurrentTableSize") {
                return size;
            }
            const int32_t index = engine.written("FerrowSystemParamIndexInCurrentTable").toInt32();
            // The sign is tested before the cast, because a negative index would turn into a huge
            // unsigned one. With three entries, index 2 gives the third and index 3 falls through
            // to an empty variant.
            if (key == "FerrowSystemParamValueForCurrentTableIndex" && index >= 0 &&
                static_cast<size_t>(index) < entries.size()) {
                return entries[static_cast<size_t>(index)];
            }
            return ZqVariant();
        });
    }
    Ints read(const char* group, const char* param, int32_t& status) {
        // Set before the call, so the status of a previous read cannot pass for this one's.
        status = kKept;
        return integrator->getIntArrayValue(group, param, status);
    }
};

TEST_F(IntListReadTest, aValueTableIsReadEntryByEntryAfterSelectingIt) {
    make();
    // The unsigned 0x80000000 does not fit a signed 32-bit integer and reads as 0, while the 8-bit
    // -5 widens with its sign, which gives {10, 0, -5}.
    serveTable(ZqVariant(int32_t{3}),
               {ZqVariant(int32_t{10}), ZqVariant(uint32_t{0x80000000}), ZqVariant(int8_t{-5})});
    int32_t status = 0;
    EXPECT_EQ(read("firmwareTables", "ferrowValueTable_Level", status), (Ints{10, 0, -5}));
    EXPECT_EQ(status, 0);
    // One selection, one size query and two calls per entry: 2 + 2 * 3 = 8. Level is third among
    // the table names, hence number 2.
    EXPECT_EQ(takeEngineCalls(),
              (Calls{"SetParamValue(FerrowSystemParamCurrentTable, 2)",
                     "GetParamValue(FerrowSystemParamCurrentTableSize, out)",
                     "SetParamValue(FerrowSystemParamIndexInCurrentTable, 0)",
                     "GetParamValue(FerrowSystemParamValueForCurrentTableIndex, out)",
                     "SetParamValue(FerrowSystemParamIndexInCurrentTable, 1)",
                     "GetParamValue(FerrowSystemParamValueForCurrentTableIndex, out)",
                     "SetParamValue(FerrowSystemParamIndexInCurrentTable, 2)",
                     "GetParamValue(FerrowSystemParamValueForCurrentTableIndex, out)"}));

    // Each of the seven names selects its own table.
    const char* tables[] = {"ferrowValueTable_HiCut",
                            "ferrowValueTable_LowCut",
                            "ferrowValueTable_Level",
                            "ferrowValueTable_SynthStringsRate",
                            "ferrowValueTable_MarivelDelayTime",
                            "ferrowValueTable_StandardDelayTime",
                            "ferrowValueTable_TransDelayTime"};
    // The position in the list is the number the engine must be given. Taking the calls empties
    // the record, so the front is this read's selection.
    for (int32_t number = 0; number < 7; ++number) {
        read("firmwareTables", tables[number], status);
        EXPECT_EQ(takeEngineCalls().front(),
                  "SetParamValue(FerrowSystemParamCurrentTable, " + std::to_string(number) + ")");
    }
}

TEST_F(IntListReadTest, aTableWithoutAUsableSizeOrEntriesFailsOrReadsZero) {
    const Calls sizeOnly = {"SetParamValue(FerrowSystemParamCurrentTable, 0)",
                            "GetParamValue(FerrowSystemParamCurrentTableSize, out)"};
    // An unusable size stops the read after two calls with status 10, and a float counts as
    // unusable even when it holds a whole number. The text "3" is accepted as a size; its empty
    // and non-numeric entries read as 0 without failing the list, at 2 + 2 * 3 = 8 calls.
    const struct {
        const char* name;
        ZqVariant size;
        std::vector<ZqVariant> entries;
        Ints value;
        int32_t status;
        size_t calls;
    } rows[] = {
        {"size 0", ZqVariant(int32_t{0}), {}, {}, 10, 2},
        {"float size", ZqVariant(3.0F), {}, {}, 10, 2},
        {"no size", ZqVariant(), {}, {}, 10, 2},
        {"size as decimal text",
         ZqVariant("3"),
         {ZqVariant(int32_t{1}), ZqVariant(), ZqVariant("x")},
         {1, 0, 0},
         0,
         8},
    };
    make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serveTable(row.size, row.entries);
        // Drops what was recorded before this read, so the count below covers the read alone.
        takeEngineCalls();
        int32_t status = 0;
        EXPECT_EQ(read("firmwareTables", "ferrowValueTable_HiCut", status), row.value);
        EXPECT_EQ(status, row.status);
        const Calls calls = takeEngineCalls();
        EXPECT_EQ(calls.size(), row.calls);
        EXPECT_EQ(Calls(calls.begin(), calls.begin() + 2), sizeOnly);
    }

    // An unknown table name, or no engine, asks nothing.
    int32_t status = 0;
    // The name is looked up before the engine is touched, so an unknown one costs no call. It
    // shares status 10 with the missing engine below.
    EXPECT_EQ(read("firmwareTables", "ferrowValueTable_Volume", status), Ints{});
    EXPECT_EQ(status, 10);
    EXPECT_TRUE(takeEngineCalls().empty());
    make(false);
    EXPECT_EQ(read("firmwareTables", "ferrowValueTable_HiCut", status), Ints{});
    EXPECT_EQ(status, 10);
}

TEST_F(IntListReadTest, colourListsAndSlotIndicesAreCopiesOfTheStoredLists) {
    family.presetCount = 3;
    const int32_t first[] = {1, 2, 3};
    const int32_t second[] = {7, 8, 9};
    // Slot n holds first[n] and second[n]. The lists run colour by colour, not slot by slot: {1,
    // 2, 3, 7, 8, 9} rather than {1, 7, 2, 8, 3, 9}.
    for (int slot = 0; slot < 3; ++slot) {
        engine.setInfo(slotURL(slot), "currentPresetColorIndex", ZqVariant(first[slot]));
        engine.setInfo(slotURL(slot), "currentPresetColorIndex_2", ZqVariant(second[slot]));
    }
    const struct {
        const char* name;
        int32_t colorCount;
        const char* group;
        Ints value;
    } rows[] = {
        {"two colours", 2, "systemState", {1, 2, 3, 7, 8, 9}},
        {"one colour", 1, "systemState", {1, 2, 3}},
        {"no colours", 0, "systemState", {}},
        {"before the value tables", 2, "firmwareTables", {1, 2, 3, 7, 8, 9}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The colour count is set before the integrator is built and synced, so each row's list is
        // made under its own count. A count of 0 gives an empty list with status 0, which is a
        // success and not the failure status 10.
        family.colorCount = row.colorCount;
        make();
        integrator->syncDevicePresetList();
        // The sync's own engine calls are dropped here, so the empty record below proves that the
        // read was answered from the stored list.
        takeEngineCalls();
        int32_t status = 0;
        EXPECT_EQ(read(row.group, "devicePresetData_colorIndicesKey", status), row.value);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(takeEngineCalls().empty());
    }

    // The steps group goes to the steps engine first.
    auto steps = addStepsEngine();
    int32_t status = 0;
    EXPECT_EQ(read("stepsSystemState", "devicePresetData_colorIndicesKey", status), Ints{});
    EXPECT_EQ(status, 9);
    EXPECT_EQ(steps->calls(),
              Calls{"getIntArrayValue(stepsSystemState, devicePresetData_colorIndicesKey)"});
    // Without a steps engine the group is not answered from the stored colours either: the list is
    // empty and the status is 7.
    integrator->setStepsUpdateEngine(nullptr);
    EXPECT_EQ(read("stepsSystemState", "devicePresetData_colorIndicesKey", status), Ints{});
    EXPECT_EQ(status, 7);

    // Slot indices: none for this family, then a list of two.
    EXPECT_EQ(read("systemState", "impulseResponseOriginalSlotIndicesList", status), Ints{});
    EXPECT_EQ(status, 10);
    family.impulseResponses = true;
    family.impulseResponseCount = 2;
    // Both entries get the same answer from the engine, so a count of 2 gives {4, 4}.
    engine.answer("GetParamValue ", 0, int32_t{4});
    make();
    integrator->syncImpulseResponseList();
    EXPECT_EQ(read("systemState", "impulseResponseOriginalSlotIndicesList", status), (Ints{4, 4}));
    EXPECT_EQ(status, 0);
    // An unknown parameter still fails after the slot list has been filled.
    EXPECT_EQ(read("systemState", "somethingElse", status), Ints{});
    EXPECT_EQ(status, 10);
}

}  // namespace
