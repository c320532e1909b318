/*
 * Pins the table of accessor names and string values that entries() yields: its size and area
 * order, the values that differ from their accessor's name, the values several accessors share,
 * and the lookup by name. The last test keeps a separate list of literals apart from those values.
 * The tests share no state and each walks the table afresh. Adding an entry means changing the
 * total, the count of its area and, if its value is not its name, the irregular cases.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "EngineInterfaceLiterals.h"
#include "EngineInterfaceParamIDs.h"

using IDs = EngineInterfaceParamIDs;

TEST(EngineInterfaceParamIDs, hasEveryAccessorInItsArea) {
    ASSERT_EQ(IDs::count, 402u);
    ASSERT_EQ(IDs::entries().size(), 402u);
    // One count per area, area 1 first; the 21 counts add up to 402. An accessor moved to another
    // area fails here even though the total stays the same.
    const std::vector<size_t> expected{2,  8,  2,  21, 20, 5,  20, 9,  37, 13, 17,
                                       38, 15, 29, 14, 71, 15, 28, 1,  26, 11};
    std::vector<size_t> counted(expected.size(), 0);
    int lastArea = 1;
    for (const auto& entry : IDs::entries()) {
        // Both bounds are fatal checks because the area less one indexes counted below: an area of
        // 0 or 22 would write outside its 21 elements.
        ASSERT_GE(entry.area, 1);
        ASSERT_LE(entry.area, 21);
        // Areas may repeat but not fall, so the entries of one area lie together: 1, 1, 2 passes,
        // while 1, 2, 1 fails at the last entry.
        EXPECT_GE(entry.area, lastArea) << entry.accessor << " is out of declaration order";
        lastArea = entry.area;
        ++counted[entry.area - 1];
    }
    EXPECT_EQ(counted, expected);
}

TEST(EngineInterfaceParamIDs, irregularValuesAreKeptExactly) {
    struct Case {
        const std::string& (*accessor)();
        const char* name;
        const char* value;
    };
    // Some of these differ from their name by the case of one letter, such as ChannelKey against
    // channelKey, and some answer the value of a quite different accessor. The strings must be
    // kept as they are, not tidied to match the names.
    const Case cases[] = {
        {&IDs::moveAssetToSlot_TargetSlotKey, "moveAssetToSlot_TargetSlotKey",
         "moveSignalFlowItem_TargetSlotKey"},
        {&IDs::graphSlotEngineID_Gate, "graphSlotEngineID_Gate", "gate"},
        {&IDs::graphSlotEngineID_Volume, "graphSlotEngineID_Volume", "volume"},
        {&IDs::graphSlotEngineID_Wah, "graphSlotEngineID_Wah", "wah"},
        {&IDs::graphSlotEngineID_FX1, "graphSlotEngineID_FX1", "fx1"},
        {&IDs::graphSlotEngineID_FX2, "graphSlotEngineID_FX2", "fx2"},
        {&IDs::graphSlotEngineID_FX3, "graphSlotEngineID_FX3", "fx3"},
        {&IDs::graphSlotEngineID_Reverb, "graphSlotEngineID_Reverb", "reverb"},
        {&IDs::graphSlotEngineID_Amp, "graphSlotEngineID_Amp", "amp"},
        {&IDs::graphSlotEngineID_Cab, "graphSlotEngineID_Cab", "cab"},
        {&IDs::graphSlotEngineID_Compressor, "graphSlotEngineID_Compressor", "compressor"},
        {&IDs::graphSlotEngineID_EQ, "graphSlotEngineID_EQ", "eq"},
        {&IDs::performLogin_UserNameKey, "performLogin_UserNameKey", "performLogin_UserName"},
        {&IDs::performLogin_PasswordKey, "performLogin_PasswordKey", "performLogin_Password"},
        {&IDs::createUserAccount_EMailAddressKey, "createUserAccount_EMailAddressKey",
         "createAccount_EMailAddress"},
        {&IDs::createUserAccount_UserNameKey, "createUserAccount_UserNameKey",
         "createAccount_UserName"},
        {&IDs::createUserAccount_PasswordKey, "createUserAccount_PasswordKey",
         "createAccount_Password"},
        {&IDs::createUserAccount_PasswordConfirmationKey,
         "createUserAccount_PasswordConfirmationKey", "createAccount_PasswordConfirmation"},
        {&IDs::userCloudPresetData_namesListKey, "userCloudPresetData_namesListKey",
         "devicePresetData_namesListKey"},
        {&IDs::cloudSearchResultsPresetData_namesListKey,
         "cloudSearchResultsPresetData_namesListKey", "devicePresetData_namesListKey"},
        {&IDs::cloudSearchResultsPresetData_presetIDsListKey,
         "cloudSearchResultsPresetData_presetIDsListKey", "userCloudPresetData_presetIDsListKey"},
        {&IDs::midiContinuousControllerAvailableForAssignment_ChannelKey,
         "midiContinuousControllerAvailableForAssignment_ChannelKey",
         "midiContinuousControllerAvailableForAssignment_channelKey"},
        {&IDs::midiProgramChangeAvailableForAssignment_ChannelKey,
         "midiProgramChangeAvailableForAssignment_ChannelKey",
         "midiContinuousControllerAvailableForAssignment_channelKey"},
        {&IDs::midiProgramChangeAvailableForAssignment_ProgramChangeNumberKey,
         "midiProgramChangeAvailableForAssignment_ProgramChangeNumberKey",
         "midiContinuousControllerAvailableForAssignment_ProgramChangeNumberKey"},
        {&IDs::midiAssignmentType_AssetParam, "midiAssignmentType_AssetParam",
         "midiAssignmentTypeAssetParam"},
        {&IDs::midiAssignmentType_Asset, "midiAssignmentType_Asset", "midiAssignmentTypeAsset"},
        {&IDs::midiAssignmentType_DevicePresetIndex, "midiAssignmentType_DevicePresetIndex",
         "midiAssignmentTypeDevicePresetIndex"},
        {&IDs::midiAssignmentType_DeviceSpecific, "midiAssignmentType_DeviceSpecific",
         "midiAssignmentTypeAsset"},
    };
    std::set<std::string> irregular;
    for (const auto& c : cases) {
        EXPECT_EQ(c.accessor(), c.value) << c.name;
        irregular.insert(c.name);
    }
    // Every other accessor answers its own name.
    for (const auto& entry : IDs::entries()) {
        // Skips by name, so the name in a case must be spelt as in the table. With a misspelt one
        // the real entry would reach the check below and fail, since its value is not its name.
        if (irregular.count(std::string(entry.accessor))) continue;
        EXPECT_EQ(entry.value, entry.accessor);
    }
    // The set keeps each name once, so a case listed twice in place of another leaves fewer than
    // 28.
    EXPECT_EQ(irregular.size(), 28u);
    // These resemble the irregular accessors above, such as graphSlotEngineID_Gate and
    // performLogin_UserNameKey, yet answer their own names. The spelling of the last one is part
    // of the value.
    EXPECT_EQ(IDs::graphSlotEngineID_MicModel(), "graphSlotEngineID_MicModel");
    EXPECT_EQ(IDs::resetAccountPassword_UserNameKey(), "resetAccountPassword_UserNameKey");
    EXPECT_EQ(IDs::currentPresetInstument(), "currentPresetInstument");
}

TEST(EngineInterfaceParamIDs, valuesAreUniqueOutsideTheSharedSets) {
    std::map<std::string, std::set<std::string>> accessorsByValue;
    for (const auto& entry : IDs::entries())
        accessorsByValue[std::string(entry.value)].insert(std::string(entry.accessor));
    // The table is now turned round, from each value to the accessors that answer it. Only values
    // with more than one accessor are kept: devicePresetData_namesListKey stays with its three, a
    // value used once is dropped.
    std::map<std::string, std::set<std::string>> shared;
    for (const auto& [value, accessors] : accessorsByValue)
        if (accessors.size() > 1) shared[value] = accessors;
    const std::map<std::string, std::set<std::string>> expected{
        {"devicePresetData_namesListKey",
         {"devicePresetData_namesListKey", "userCloudPresetData_namesListKey",
          "cloudSearchResultsPresetData_namesListKey"}},
        {"userCloudPresetData_presetIDsListKey",
         {"userCloudPresetData_presetIDsListKey", "cloudSearchResultsPresetData_presetIDsListKey"}},
        {"midiContinuousControllerAvailableForAssignment_channelKey",
         {"midiContinuousControllerAvailableForAssignment_ChannelKey",
          "midiProgramChangeAvailableForAssignment_ChannelKey"}},
        {"midiAssignmentTypeAsset",
         {"midiAssignmentType_Asset", "midiAssignmentType_DeviceSpecific"}},
    };
    // Whole maps are compared, so a newly shared value fails just as a lost one does.
    EXPECT_EQ(shared, expected);
}

TEST(EngineInterfaceParamIDs, lookupByNameFindsEveryAccessorAndReadsAreStable) {
    for (const auto& entry : IDs::entries()) {
        const std::string* value = IDs::valueForAccessor(entry.accessor);
        ASSERT_NE(value, nullptr) << entry.accessor;
        EXPECT_EQ(*value, entry.value);
    }
    // Addresses are compared, not text: the lookup gives the very string the accessor returns, and
    // a second call of an accessor gives the same object, not a fresh copy.
    EXPECT_EQ(IDs::valueForAccessor("graphSlotEngineID_Gate"), &IDs::graphSlotEngineID_Gate());
    EXPECT_EQ(&IDs::systemState(), &IDs::systemState());
    // The lookup takes accessor names, not values, and minds upper and lower case: "gate" is only
    // the value of graphSlotEngineID_Gate. An unknown or empty name gives null.
    EXPECT_EQ(IDs::valueForAccessor("gate"), nullptr);
    EXPECT_EQ(IDs::valueForAccessor("SystemState"), nullptr);
    EXPECT_EQ(IDs::valueForAccessor(""), nullptr);
}

TEST(EngineInterfaceLiterals, areDistinctFromTheVocabulary) {
    std::set<std::string_view> values;
    for (const auto& entry : IDs::entries()) values.insert(entry.value);
    std::set<std::string_view> literals;
    for (auto literal : EngineInterfaceLiterals::all()) {
        EXPECT_FALSE(values.count(literal)) << literal;
        EXPECT_TRUE(literals.insert(literal).second) << literal << " is listed twice";
    }
    // The loop catches a literal that equals a table value or is listed twice; this count catches
    // one that was added or dropped.
    EXPECT_EQ(EngineInterfaceLiterals::all().size(), 20u);
    EXPECT_EQ(EngineInterfaceLiterals::masterVolumeControlsQor2(), "masterVolumeControlsQor2");
}
