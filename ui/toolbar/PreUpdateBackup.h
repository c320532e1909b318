#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The automatic backups of vezurozers' presets taken before their firmware updates, in the
// folder "PreUpdateBackup" of the application's documents folder. Each backup is a device
// archive and beside it a small record of whose presets they are (same name, ".json": device
// ID, device name, UTC date, number): "PreFirmwareUpdateBackup.qorzqa" with
// "PreFirmwareUpdateBackup.json" for the first, and names with the date for the backups taken
// while others are kept ("PreFirmwareUpdateBackup 2026-03-14 09-26-53.qorzqa"). A backup is
// never replaced by a later one: each update adds its own, and only a restore or the user's
// "Delete Backup" removes one. The System panel writes them and the toolbar offers them back,
// both by the connected vezurozer's "currentDeviceID". Any thread (plain file work, no shared
// state).
namespace PreUpdateBackup {

inline constexpr const char* folderName = "PreUpdateBackup";

// Whose backup it is.
struct Record {
    int64_t deviceID = -1;
    std::string deviceName;
    std::string date;
    // Orders the backups by when they were taken: one more than any kept when it was written,
    // at most the largest 64-bit number (0 in records that have none).
    int64_t number = 0;

    bool operator==(const Record&) const = default;
};

// A kept backup: its archive, its record file and what the record says.
struct Backup {
    std::filesystem::path archive;
    std::filesystem::path recordFile;
    Record record;
};

// "qorazqa" for the acoustic model (0x240003), else "qorzqa".
std::string archiveExtension(int64_t deviceID);
// "PreFirmwareUpdateBackup.qorazqa" for the acoustic model, else "PreFirmwareUpdateBackup.qorzqa":
// the first backup's archive.
std::string backupFileName(int64_t deviceID);
// The folder in the application's documents folder.
std::filesystem::path folder();
// The first backup's archive and record in the folder.
std::filesystem::path backupFile(int64_t deviceID);
std::filesystem::path recordFile();
// Where a new archive is saved until the engine has answered for it; renamed to a free name
// only after success, so a failed backup never costs one already there.
std::filesystem::path temporaryBackupFile(int64_t deviceID);

// Every backup whose record names a device and whose archive is there, newest first (by
// number, then date, then name). Records larger than a record can be, not JSON or without an
// integer "deviceID" are passed over.
std::vector<Backup> keptBackups();
// The kept backups of the device's model (its device ID), newest first.
std::vector<Backup> backupsOf(int64_t deviceID);

// Puts a new archive in place under a free name with its record (the date given, the number
// one above any kept): the plain name when it is free, else one with the date. The archive at
// `saved` is moved, never copied; nothing kept is replaced. None (and `saved` removed) when it
// could not be placed.
std::optional<Backup> keepNewBackup(const std::filesystem::path& saved, int64_t deviceID,
                                    const std::string& deviceName, std::time_t taken);
// Removes the backup's archive and record, and the folder when nothing else is left in it.
void removeBackup(const Backup& backup);

// The record of the first backup; none when missing or not a record.
std::optional<Record> readRecord();
std::optional<Record> readRecord(const std::filesystem::path& file);

// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string utcDateText(std::time_t time);

}  // namespace PreUpdateBackup
