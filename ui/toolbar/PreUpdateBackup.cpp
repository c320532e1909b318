#include "PreUpdateBackup.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "AppSpecificUtils.h"
#include "PlatformUtils.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace PreUpdateBackup {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseName = "PreFirmwareUpdateBackup";
constexpr const char* kRecordExtension = ".json";
// A record is four short values; anything far larger is not ours.
constexpr uint64_t kMaximumRecordBytes = 64 * 1024;
// Names tried for one new backup before giving up.
constexpr int kMaximumNameTries = 100;

bool occupied(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found || (error && error != std::errc::no_such_file_or_directory);
}

// No file of any backup goes by this name yet.
bool freeName(const std::string& stem) {
    const fs::path base = folder();
    return !occupied(base / (stem + kRecordExtension)) && !occupied(base / (stem + ".qorzqa")) &&
           !occupied(base / (stem + ".qorazqa"));
}

// The date in a form a file name may hold on every system.
std::string fileNameDate(std::time_t time) {
    std::string text = utcDateText(time);
    std::replace(text.begin(), text.end(), ':', '-');
    return text;
}

std::string stemCandidate(int attempt, std::time_t taken) {
    if (attempt == 0) return kBaseName;
    std::string stem = std::string(kBaseName) + " " + fileNameDate(taken);
    if (attempt > 1) stem += " (" + std::to_string(attempt) + ")";
    return stem;
}

// Writes the record as a new file: never over one that is there, also when another start took
// the name meanwhile (errno is then EEXIST).
bool writeNewRecordFile(const fs::path& file, const Record& record) {
    ZqVariant out(kVarDictionary);
    out["deviceID"] = ZqVariant(static_cast<long long>(record.deviceID));
    out["deviceName"] = ZqVariant(ZqString(record.deviceName.c_str()));
    out["date"] = ZqVariant(ZqString(record.date.c_str()));
    out["number"] = ZqVariant(static_cast<long long>(record.number));
    ZqBuffer text;
    if (!out.toJSON(text)) {
        errno = EINVAL;
        return false;
    }
    return ZqFreeName::create(ZqFreeName::only(file.string()), text).has_value();
}

std::optional<int64_t> integerOf(const ZqVariant& value) {
    if (value.type() == kVarInt32) return value.toInt32();
    if (value.type() == kVarInt64) return value.int64Value();
    return std::nullopt;
}

}  // namespace

std::string archiveExtension(int64_t deviceID) {
    return deviceID == AppSpecificUtils::acousticDeviceID ? "qorazqa" : "qorzqa";
}

std::string backupFileName(int64_t deviceID) { return std::string(kBaseName) + "." + archiveExtension(deviceID); }

std::filesystem::path folder() { return PlatformUtils::applicationDocumentsDirectory() / folderName; }

std::filesystem::path backupFile(int64_t deviceID) { return folder() / backupFileName(deviceID); }

std::filesystem::path recordFile() { return folder() / (std::string(kBaseName) + kRecordExtension); }

std::filesystem::path temporaryBackupFile(int64_t deviceID) {
    return folder() / (std::string(kBaseName) + "-new." + archiveExtension(deviceID));
}

std::optional<Record> readRecord(const std::filesystem::path& file) {
    ZqBuffer text;
    if (ZqFile::readFile(ZqString(file.c_str()), kMaximumRecordBytes, text) != 0) return std::nullopt;
    ZqVariant parsed;
    if (!ZqVariant::fromJSON(text, parsed) || parsed.dictionary() == nullptr) return std::nullopt;
    const auto id = integerOf(parsed.get("deviceID"));
    if (!id) return std::nullopt;
    Record record;
    record.deviceID = *id;
    if (const ZqString* name = parsed.get("deviceName").string()) record.deviceName = name->text();
    if (const ZqString* date = parsed.get("date").string()) record.date = date->text();
    record.number = integerOf(parsed.get("number")).value_or(0);
    return record;
}

std::optional<Record> readRecord() { return readRecord(recordFile()); }

std::vector<Backup> keptBackups() {
    std::vector<Backup> backups;
    std::error_code error;
    for (fs::directory_iterator it(folder(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() != kRecordExtension) continue;
        const auto record = readRecord(path);
        if (!record) continue;
        fs::path archive = path;
        archive.replace_extension(archiveExtension(record->deviceID));
        std::error_code status;
        if (!fs::is_regular_file(fs::symlink_status(archive, status))) continue;
        backups.push_back({archive, path, *record});
    }
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
        if (a.record.number != b.record.number) return a.record.number > b.record.number;
        if (a.record.date != b.record.date) return a.record.date > b.record.date;
        return a.archive.filename() > b.archive.filename();
    });
    return backups;
}

std::vector<Backup> backupsOf(int64_t deviceID) {
    std::vector<Backup> backups = keptBackups();
    std::erase_if(backups, [deviceID](const Backup& backup) { return backup.record.deviceID != deviceID; });
    return backups;
}

std::optional<Backup> keepNewBackup(const std::filesystem::path& saved, int64_t deviceID,
                                    const std::string& deviceName, std::time_t taken) {
    int64_t number = 1;
    // A record's number is the file's: the largest one is kept as it is (the date then orders).
    for (const Backup& kept : keptBackups())
        number = std::max(number, kept.record.number < INT64_MAX ? kept.record.number + 1 : INT64_MAX);
    const Record record{deviceID, deviceName, utcDateText(taken), number};
    // What killed writes of earlier records left in the folder goes first.
    ZqFile::removeLeftoverTemporaries(ZqString(folder().c_str()));
    for (int attempt = 0; attempt < kMaximumNameTries; ++attempt) {
        const std::string stem = stemCandidate(attempt, taken);
        if (!freeName(stem)) continue;
        const fs::path archive = folder() / (stem + "." + archiveExtension(deviceID));
        // Never over anything: a name taken meanwhile makes the next one tried.
        if (!ZqFreeName::move(saved.string(), ZqFreeName::only(archive.string()))) {
            if (errno == EEXIST) continue;
            break;
        }
        const fs::path recordPath = folder() / (stem + kRecordExtension);
        if (!writeNewRecordFile(recordPath, record)) {
            // A record another start wrote meanwhile under the same stem is not replaced: the
            // archive goes back and the next name is tried.
            const bool nameTaken = errno == EEXIST;
            if (nameTaken && ZqFreeName::move(archive.string(), ZqFreeName::only(saved.string()))) continue;
            std::error_code ignored;
            fs::remove(archive, ignored);
            return std::nullopt;
        }
        return Backup{archive, recordPath, record};
    }
    std::error_code ignored;
    fs::remove(saved, ignored);
    return std::nullopt;
}

void removeBackup(const Backup& backup) {
    std::error_code ignored;
    // The record first: an archive left without one is never offered.
    fs::remove(backup.recordFile, ignored);
    fs::remove(backup.archive, ignored);
    // Removes the folder only when it is empty.
    fs::remove(folder(), ignored);
}

std::string utcDateText(std::time_t time) {
    std::tm parts{};
    if (gmtime_r(&time, &parts) == nullptr) return {};
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

}  // namespace PreUpdateBackup
