#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The identity and versions of a plugged-in wireless transmitter and its receiver.
struct WirelessTransmitterRecord {
    std::string receiverUniqueID;
    std::string transmitterUniqueID;
    std::string transmitterMidiID;
    std::string transmitterVersion;
    int64_t transmitterVersionNumber = 0;

    bool operator==(const WirelessTransmitterRecord&) const = default;
};

// Readers of single engine values through the registry's get delegate. They never fail: a
// missing delegate, a missing value or one of another kind ends as the reader's absent answer.
// Any thread (the registry and the bridge lock for themselves).
class EngineInterfaceUtils {
public:
    EngineInterfaceUtils() = delete;

    // 0 to 4, else 5.
    static int64_t deviceConnectionTransportType();
    // Transport type 3; anything else, unreadable included, counts as USB.
    static bool isConnectedOverBluetoothLE();
    // The overlays' countdowns of a whole-device backup and restore, in seconds, as measured on
    // the transport the vezurozer is connected over.
    static double archiveBackupCountdownSeconds();
    static double archiveRestoreCountdownSeconds();
    // An optional sign and base-10 digits only; none for anything else or out of 64-bit range.
    static std::optional<int64_t> wirelessAccessoryMidiID();
    // 0, 1 or 2, else 0.
    static int64_t loginStatus();
    static std::optional<WirelessTransmitterRecord> wirelessTransmitterAndReceiverData();
    static std::optional<std::string> loggedInUserName();
    static std::optional<std::string> graphSlotAssetEngineID(const std::string& groupID);
};
