#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// The automatic backup of a vezurozer's presets taken before its firmware update: one device
// archive in the folder "PreUpdateBackup" of the application's documents folder, and beside it
// a small record of whose presets they are ("PreFirmwareUpdateBackup.json": device ID, device
// name, UTC date). The System panel writes it and the toolbar offers it back; both name the file
// through `backupFile`, from the connected vezurozer's "currentDeviceID", so they always agree on
// the extension. Any thread (plain file work, no shared state).
namespace PreUpdateBackup {

inline constexpr const char* folderName = "PreUpdateBackup";
inline constexpr const char* recordFileName = "PreFirmwareUpdateBackup.json";

// Whose backup it is.
struct Record {
    int64_t deviceID = -1;
    std::string deviceName;
    std::string date;

    bool operator==(const Record&) const = default;
};

// "PreFirmwareUpdateBackup.qorazqa" for the acoustic model (0x240003), else
// "PreFirmwareUpdateBackup.qorzqa".
std::string backupFileName(int64_t deviceID);
// The folder in the application's documents folder.
std::filesystem::path folder();
// The backup file of the device in the folder.
std::filesystem::path backupFile(int64_t deviceID);
// Where a new archive is saved until the engine has answered for it; renamed over backupFile
// only after success, so a failed backup never costs the one already there.
std::filesystem::path temporaryBackupFile(int64_t deviceID);
std::filesystem::path recordFile();

// The record beside the archive; none when it is missing, larger than a record can be, not
// JSON or without an integer "deviceID".
std::optional<Record> readRecord();
// Written whole through the core's file replacement; false on failure.
bool writeRecord(const Record& record);
void removeRecord();
// True when the record names this device and its archive is there.
bool holdsBackupOf(int64_t deviceID);

// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string utcDateText(std::time_t time);

}  // namespace PreUpdateBackup
