// The record of a pre-update backup ("PreFirmwareUpdateBackup.json" beside its archive in the
// folder "PreUpdateBackup" of the documents folder), which the System panel writes before a
// firmware update and the toolbar reads to offer the backup back (ui/toolbar/PreUpdateBackup.h).
//
// Properties: a record is read exactly when the file is at most 64 KiB of JSON whose object has
// an integer "deviceID", with the texts "deviceName" and "date" (else empty) and the integer
// "number" (else 0); the kept backups are that one (its archive is there) or none; a new backup
// kept beside it replaces nothing (the record and archives stay byte for byte), takes the number
// one above the record's (at least 1), and its record reads back as written.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "PreUpdateBackup.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kRecordLimit = 64 * 1024;
// 2026-03-14 09:26:53 UTC.
constexpr std::time_t kTaken = 1773480413;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<int64_t> integerOf(const ZqVariant& value) {
    switch (value.type()) {
        case kVarInt8:
        case kVarInt32:
            return value.toInt32();
        case kVarInt64:
            return value.int64Value();
        default:
            return std::nullopt;
    }
}

std::string textOf(const ZqVariant& value) {
    const ZqString* text = value.string();
    return text != nullptr && text->text() != nullptr ? std::string(text->text(), text->length())
                                                      : std::string();
}

// What the record file says, by the rules above.
std::optional<PreUpdateBackup::Record> model(const std::string& bytes) {
    if (bytes.size() > kRecordLimit) {
        return std::nullopt;
    }
    ZqBuffer text;
    text.append(bytes.data(), bytes.size());
    ZqVariant parsed;
    if (!ZqVariant::fromJSON(text, parsed) || parsed.dictionary() == nullptr) {
        return std::nullopt;
    }
    const auto id = integerOf(parsed.get("deviceID"));
    if (!id) {
        return std::nullopt;
    }
    return PreUpdateBackup::Record{*id, textOf(parsed.get("deviceName")),
                                   textOf(parsed.get("date")),
                                   integerOf(parsed.get("number")).value_or(0)};
}

std::string describe(const std::optional<PreUpdateBackup::Record>& record) {
    if (!record) {
        return "none";
    }
    return "{" + std::to_string(record->deviceID) + ", \"" + record->deviceName + "\", \"" +
           record->date + "\", " + std::to_string(record->number) + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    const fs::path folder = PreUpdateBackup::folder();
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder);
    // An input that begins with 0xFF (which no UTF-8 text holds) stands for the rest padded with
    // spaces to one byte past the record's limit.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] == 0xFF) {
        bytes.erase(0, 1);
        if (bytes.size() <= kRecordLimit) {
            bytes.append(kRecordLimit + 1 - bytes.size(), ' ');
        }
    }
    const fs::path recordFile = PreUpdateBackup::recordFile();
    writeFile(recordFile, bytes);
    // The first backup's archive under both models' extensions.
    const fs::path archives[] = {folder / "PreFirmwareUpdateBackup.qorzqa",
                                 folder / "PreFirmwareUpdateBackup.qorazqa"};
    for (const fs::path& archive : archives) {
        writeFile(archive, archive.extension().string());
    }

    const std::optional<PreUpdateBackup::Record> read = PreUpdateBackup::readRecord();
    const std::optional<PreUpdateBackup::Record> expected = model(bytes);
    ZQ_FUZZ_CHECK(read == expected, "read " + describe(read) + " instead of " + describe(expected));
    const auto kept = PreUpdateBackup::keptBackups();
    ZQ_FUZZ_CHECK(kept.size() == (read ? 1u : 0u),
                  std::to_string(kept.size()) + " backups kept for one record file");
    if (read) {
        ZQ_FUZZ_CHECK(kept[0].recordFile == recordFile && kept[0].record == *read &&
                          kept[0].archive == folder / PreUpdateBackup::backupFileName(read->deviceID),
                      "the kept backup is not the record's");
    }

    // A new backup beside it.
    const int64_t deviceID = read ? read->deviceID : 0x240002;
    // The JSON writer puts U+FFFD for what is not UTF-8 (on purpose): such a name is not used.
    const std::string name =
        read && zqfuzz::isValidUTF8(read->deviceName.data(), read->deviceName.size())
            ? read->deviceName
            : "Qor30Zr";
    const fs::path saved = PreUpdateBackup::temporaryBackupFile(deviceID);
    writeFile(saved, "new archive");
    const auto added = PreUpdateBackup::keepNewBackup(saved, deviceID, name, kTaken);
    ZQ_FUZZ_CHECK(added.has_value(), "the new backup was not kept");
    int64_t number = 1;
    if (read && read->number >= 1) {
        number = read->number == INT64_MAX ? INT64_MAX : read->number + 1;
    }
    const PreUpdateBackup::Record written{deviceID, name, PreUpdateBackup::utcDateText(kTaken),
                                          number};
    ZQ_FUZZ_CHECK(added->record == written,
                  "kept as " + describe(added->record) + " instead of " + describe(written));
    ZQ_FUZZ_CHECK(readFile(added->archive) == "new archive", "the new archive is not the saved one");
    const auto again = PreUpdateBackup::readRecord(added->recordFile);
    ZQ_FUZZ_CHECK(again == written, "the new record reads back as " + describe(again));
    ZQ_FUZZ_CHECK(readFile(recordFile) == bytes, "the kept record was changed");
    for (const fs::path& archive : archives) {
        ZQ_FUZZ_CHECK(readFile(archive) == archive.extension().string(),
                      "the kept archive " + archive.filename().string() + " was changed");
    }
    const auto both = PreUpdateBackup::backupsOf(deviceID);
    ZQ_FUZZ_CHECK(both.size() == (read ? 2u : 1u), "the new backup is not among the kept ones");
    fs::remove_all(folder, error);
    return 0;
}
