/*
 * Reads single engine values by group and parameter name and reduces each unusable answer to a
 * fixed fallback. Each reader fetches the registry's get delegate anew and keeps nothing between
 * calls. Integer readers check the range themselves, while text readers share one helper for which
 * an empty string is as good as none. The countdowns are derived from the transport type, so they
 * follow the connection at the moment of the call.
 */
#include "EngineInterfaceUtils.h"

#include <charconv>
#include <memory>

#include "ParamValueInterposer.h"
#include "ParamValueServer.h"

namespace {

// May be null; the callers test the result before using it.
std::shared_ptr<ParamValueGetInterposerDelegate> getter() {
    return ParamValueServer::sharedInstance()->paramValueGetDelegate();
}

std::optional<std::string> nonEmptyString(const std::string& groupID, const std::string& paramID) {
    auto get = getter();
    if (!get) return std::nullopt;
    auto value = get->getStringValueForGroupID(groupID, paramID);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

int64_t EngineInterfaceUtils::deviceConnectionTransportType() {
    auto get = getter();
    if (!get) return 5;
    auto value = get->getIntegerValueForGroupID("systemState", "deviceConnectionTransportType");
    // 5 lies just outside the accepted range, so it marks an unknown transport: a missing value,
    // -1 and 7 all end as 5.
    if (!value || *value < 0 || *value > 4) return 5;
    return *value;
}

bool EngineInterfaceUtils::isConnectedOverBluetoothLE() { return deviceConnectionTransportType() == 3; }

double EngineInterfaceUtils::archiveBackupCountdownSeconds() {
    return isConnectedOverBluetoothLE() ? 2.5959996439996758 : 0.058918561997415964;
}

double EngineInterfaceUtils::archiveRestoreCountdownSeconds() {
    return isConnectedOverBluetoothLE() ? 6.070416694001324 : 2.1843511709994345;
}

std::optional<int64_t> EngineInterfaceUtils::wirelessAccessoryMidiID() {
    auto text = nonEmptyString("systemState", "wirelessAccessoryMidiID");
    if (!text) return std::nullopt;
    const std::string& t = *text;
    // Reading t[0] relies on nonEmptyString having turned an empty text away. The next line drops
    // a text that is a sign alone.
    const size_t first = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (first == t.size()) return std::nullopt;
    // Checked by hand because from_chars alone would let some texts through: in "+-5" the plus is
    // stripped further down and "-5" would then parse. Here the second character already fails.
    for (size_t i = first; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    std::string_view digits(t);
    if (t[0] == '+') digits.remove_prefix(1);
    int64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, 10);
    // Catches numbers that are all digits but too large: 9223372036854775808, one above the 64-bit
    // maximum, gives an error and so no ID.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

int64_t EngineInterfaceUtils::loginStatus() {
    auto get = getter();
    if (!get) return 0;
    auto value = get->getIntegerValueForGroupID("cloud", "loginStatus");
    // The fallback 0 is also a regular status, so a caller can't tell a reported 0 from a missing
    // value.
    if (!value || *value < 0 || *value > 2) return 0;
    return *value;
}

std::optional<WirelessTransmitterRecord> EngineInterfaceUtils::wirelessTransmitterAndReceiverData() {
    auto get = getter();
    if (!get) return std::nullopt;
    auto dictionary =
        get->getDictionaryValueForGroupID("deviceCommand", "wirelessTransmitterAndReceiverData");
    if (!dictionary) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = dictionary->find(key);
        if (it == dictionary->end()) return std::nullopt;
        return it->second.stringValue();
    };
    WirelessTransmitterRecord record;
    // fields and keys are paired by position: a new entry must go to the same place in both, and
    // the loop's count of 4 must grow with them.
    std::string* fields[] = {&record.receiverUniqueID, &record.transmitterUniqueID,
                             &record.transmitterMidiID, &record.transmitterVersion};
    const char* keys[] = {"wirelessTransmitterAndReceiverData_ReceiverUniqueID",
                          "wirelessTransmitterAndReceiverData_TransmitterUniqueID",
                          "wirelessTransmitterAndReceiverData_TransmitterMidiID",
                          "wirelessTransmitterAndReceiverData_TransmitterVersion"};
    for (size_t i = 0; i < 4; ++i) {
        auto value = text(keys[i]);
        // All or nothing: one missing or empty text drops the whole record, so a returned record
        // has its four texts filled.
        if (!value || value->empty()) return std::nullopt;
        *fields[i] = *value;
    }
    auto number = dictionary->find("wirelessTransmitterAndReceiverData_TransmitterVersionInt");
    // The kind is tested before integerValue is read; a version number delivered as text yields no
    // record.
    if (number == dictionary->end() || number->second.kind() != PlatformValue::Kind::Integer)
        return std::nullopt;
    record.transmitterVersionNumber = number->second.integerValue();
    return record;
}

std::optional<std::string> EngineInterfaceUtils::loggedInUserName() {
    return nonEmptyString("cloud", "loggedInUserName");
}

std::optional<std::string> EngineInterfaceUtils::graphSlotAssetEngineID(const std::string& groupID) {
    return nonEmptyString(groupID, "graphSlot_AssetEngineID");
}
