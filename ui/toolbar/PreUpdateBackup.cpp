#include "PreUpdateBackup.h"

#include <system_error>

#include "AppSpecificUtils.h"
#include "PlatformUtils.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace PreUpdateBackup {

namespace {

constexpr const char* kBaseName = "PreFirmwareUpdateBackup";
// A record is three short values; anything far larger is not ours.
constexpr uint64_t kMaximumRecordBytes = 64 * 1024;

std::string extension(int64_t deviceID) {
    return deviceID == AppSpecificUtils::acousticDeviceID ? "qorazqa" : "qorzqa";
}

}  // namespace

std::string backupFileName(int64_t deviceID) { return std::string(kBaseName) + "." + extension(deviceID); }

std::filesystem::path folder() { return PlatformUtils::applicationDocumentsDirectory() / folderName; }

std::filesystem::path backupFile(int64_t deviceID) { return folder() / backupFileName(deviceID); }

std::filesystem::path temporaryBackupFile(int64_t deviceID) {
    return folder() / (std::string(kBaseName) + "-new." + extension(deviceID));
}

std::filesystem::path recordFile() { return folder() / recordFileName; }

std::optional<Record> readRecord() {
    ZqBuffer text;
    if (ZqFile::readFile(ZqString(recordFile().c_str()), kMaximumRecordBytes, text) != 0)
        return std::nullopt;
    ZqVariant parsed;
    if (!ZqVariant::fromJSON(text, parsed) || parsed.dictionary() == nullptr) return std::nullopt;
    const ZqVariant& id = parsed.get("deviceID");
    Record record;
    if (id.type() == kVarInt32)
        record.deviceID = id.toInt32();
    else if (id.type() == kVarInt64)
        record.deviceID = id.int64Value();
    else
        return std::nullopt;
    if (const ZqString* name = parsed.get("deviceName").string()) record.deviceName = name->text();
    if (const ZqString* date = parsed.get("date").string()) record.date = date->text();
    return record;
}

bool writeRecord(const Record& record) {
    ZqVariant out(kVarDictionary);
    out["deviceID"] = ZqVariant(static_cast<long long>(record.deviceID));
    out["deviceName"] = ZqVariant(ZqString(record.deviceName.c_str()));
    out["date"] = ZqVariant(ZqString(record.date.c_str()));
    ZqBuffer text;
    if (!out.toJSON(text)) return false;
    return ZqFile(ZqString(recordFile().c_str())).writeAll(text) == 0;
}

void removeRecord() {
    std::error_code error;
    std::filesystem::remove(recordFile(), error);
}

bool holdsBackupOf(int64_t deviceID) {
    const auto record = readRecord();
    std::error_code error;
    return record && record->deviceID == deviceID && std::filesystem::is_regular_file(backupFile(deviceID), error);
}

std::string utcDateText(std::time_t time) {
    std::tm parts{};
    if (gmtime_r(&time, &parts) == nullptr) return {};
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

}  // namespace PreUpdateBackup
