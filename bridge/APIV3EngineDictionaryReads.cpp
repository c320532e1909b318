// The composite reads: lists the integrator keeps flat, cut into records and answered as one
// dictionary keyed by the screens' parameter IDs. A failed read answers none (the readers see an
// empty dictionary), or, where the status is not looked at, empty lists.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "APIV3Engine.h"
#include "APIV3EngineIntegrator.h"
#include "Utf8Text.h"

namespace {

using Dictionary = PlatformValue::Dictionary;

PlatformValue text(const ZqString& value) {
    return PlatformValue::string(utf8text::withReplacements(utf8text::bytes(value)));
}

// Every step-th item of a list, from the item at first on.
PlatformValue texts(const std::vector<ZqString>& list, size_t first = 0, size_t step = 1) {
    PlatformValue::Array items;
    for (size_t index = first; index < list.size(); index += step) {
        items.push_back(text(list[index]));
    }
    return PlatformValue::array(std::move(items));
}

PlatformValue numbers(const std::vector<int32_t>& list) {
    PlatformValue::Array items;
    items.reserve(list.size());
    for (int32_t number : list) {
        items.push_back(PlatformValue::integer(number));
    }
    return PlatformValue::array(std::move(items));
}

// A decimal number at the start of a text (an optional sign, then digits; 0 without one), held
// to the 32-bit range.
int32_t leadingInt32(const ZqString& value) {
    const int64_t number = PlatformValue::string(utf8text::bytes(value)).integerValue();
    return static_cast<int32_t>(std::clamp<int64_t>(number, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

constexpr size_t kSearchRecordLength = 5;

}  // namespace

std::optional<PlatformValue::Dictionary> APIV3Engine::readDictionaryValue(
    const std::string& groupID, const std::string& paramID) {
    APIV3EngineIntegrator& integrator = *engineIntegrator_;
    const ZqString group(groupID.c_str());
    int32_t status = 0;

    if (paramID == "currentPresetData") {
        const int32_t source =
            integrator.getIntegerValue("systemState", "currentPresetData_sourceKey", status);
        if (status != 0) {
            return std::nullopt;
        }
        // The preset's tone id, the name the cloud lists know it by ("currentPresetID" is the
        // screens' name of the meta property "tnid"; "currentPresetData_iDKey" names no property,
        // so a read under it always came back empty and no cloud row could be marked active).
        const ZqString id = integrator.getStringValue("meta", "currentPresetID", status);
        return Dictionary{
            {"currentPresetData_sourceKey", PlatformValue::integer(source)},
            {"currentPresetData_iDKey", status == 0 ? text(id) : PlatformValue::string("")},
        };
    }
    if (paramID == "devicePresetData") {
        const std::vector<ZqString> names =
            integrator.getStringArrayValue(group, "devicePresetData_namesListKey", status);
        if (status != 0 || names.empty()) {
            return std::nullopt;
        }
        // The colours are always those of the system state.
        const std::vector<int32_t> colors =
            integrator.getIntArrayValue("systemState", "devicePresetData_colorIndicesKey", status);
        if (status != 0) {
            return std::nullopt;
        }
        Dictionary answer{{"devicePresetData_namesListKey", texts(names)}};
        if (!colors.empty()) {
            answer.emplace("devicePresetData_colorIndicesKey", numbers(colors));
        }
        return answer;
    }
    if (paramID == "impulseResponseData") {
        const std::vector<ZqString> names =
            integrator.getStringArrayValue(group, "impulseResponseData_NamesListKey", status);
        if (status != 0 || names.empty()) {
            return std::nullopt;
        }
        return Dictionary{{"impulseResponseData_NamesListKey", texts(names)}};
    }
    if (paramID == "assetParamBinding") {
        const ZqString boundGroup =
            integrator.getStringValue(group, "assetParamBinding_GroupIDKey", status);
        if (status != 0) {
            return std::nullopt;
        }
        const ZqString boundParam =
            integrator.getStringValue(group, "assetParamBinding_ParamIDKey", status);
        if (status != 0) {
            return std::nullopt;
        }
        return Dictionary{{"assetParamBinding_GroupIDKey", text(boundGroup)},
                          {"assetParamBinding_ParamIDKey", text(boundParam)}};
    }
    if (paramID == "userCloudPresetData") {
        // Pairs of name and preset ID; a list that is not made of pairs is dropped whole.
        const std::vector<ZqString> list =
            integrator.getStringArrayValue(group, "userCloudPresetData", status);
        if (list.empty() || list.size() % 2 != 0) {
            return std::nullopt;
        }
        return Dictionary{{"devicePresetData_namesListKey", texts(list, 0, 2)},
                          {"userCloudPresetData_presetIDsListKey", texts(list, 1, 2)}};
    }
    if (paramID == "cloudSearchResultsPresetData") {
        // Records of name, preset ID, user rating, community rating and author; a list that is
        // not made of whole records gives empty lists.
        std::vector<ZqString> list =
            integrator.getStringArrayValue(group, "cloudSearchResultsPresetData", status);
        const ZqString search = integrator.getStringValue(
            "cloud", "cloudSearchResultsPresetData_currentCloudSearchStringKey", status);
        if (list.size() % kSearchRecordLength != 0) {
            list.clear();
        }
        return Dictionary{
            {"devicePresetData_namesListKey", texts(list, 0, kSearchRecordLength)},
            {"userCloudPresetData_presetIDsListKey", texts(list, 1, kSearchRecordLength)},
            {"cloudSearchResultsPresetData_userRatingsListKey",
             texts(list, 2, kSearchRecordLength)},
            {"cloudSearchResultsPresetData_communityRatingsListKey",
             texts(list, 3, kSearchRecordLength)},
            {"cloudSearchResultsPresetData_authorsListKey", texts(list, 4, kSearchRecordLength)},
            {"cloudSearchResultsPresetData_currentCloudSearchStringKey", text(search)},
        };
    }
    if (paramID == "currentDevice_flashFirmwareUpdatesData") {
        const std::vector<ZqString> versions =
            integrator.getStringArrayValue(group, "currentDevice_flashFirmwareUpdatesData", status);
        return Dictionary{{"currentDevice_firmwareUpdatesData_versionsListKey", texts(versions)}};
    }
    if (paramID == "wirelessTransmitterAndReceiverData") {
        // Holds the caller while the vezurozer's receiver is asked.
        const std::vector<ZqString> data =
            integrator.getStringArrayValue(group, "wirelessTransmitterAndReceiverData", status);
        if (data.size() != 5) {
            std::printf(
                "!!!APIV3Engine.getDictionaryValueForGroupID: "
                "wirelessTransmitterAndReceiverData: engine returned bad data!!!\n");
            std::fflush(stdout);
            return std::nullopt;
        }
        if (status != 0) {
            return std::nullopt;
        }
        return Dictionary{
            {"wirelessTransmitterAndReceiverData_ReceiverUniqueID", text(data[0])},
            {"wirelessTransmitterAndReceiverData_TransmitterUniqueID", text(data[1])},
            {"wirelessTransmitterAndReceiverData_TransmitterMidiID", text(data[2])},
            {"wirelessTransmitterAndReceiverData_TransmitterVersion", text(data[3])},
            {"wirelessTransmitterAndReceiverData_TransmitterVersionInt",
             PlatformValue::integer(leadingInt32(data[4]))},
        };
    }
    const ZqString param(paramID.c_str());
    if (groupID == "firmwareTables" && APIV3EngineIntegrator::valueTableNumber(param) >= 0) {
        const std::vector<int32_t> table = integrator.getIntArrayValue(group, param, status);
        if (table.empty()) {
            return std::nullopt;
        }
        return Dictionary{{paramID, numbers(table)}};
    }
    return std::nullopt;
}
