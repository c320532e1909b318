// The look into a file before it is read for good (zedor/FileLook.h, lookIntoFile): a preset or
// backup file the user picks, and every preset downloaded from the cloud. It says whether the
// file is of the kind asked for, of the other kind, damaged or no such file at all, and which
// vezurozer model it names; the screens and the bridge act on that answer.
//
// Input: a control byte (bit 0: looked at as a backup, else as a preset; bit 1: the path is a
// folder, not a file; bit 7: the rest describes a file, below), then the file's bytes.
//
// Properties of any file: the answer is a model's of the envelope rules, over the envelope's own
// readers (which the `envelope` target checks against a model of their own): an empty file, or
// one whose header does not read, is damaged exactly when it opens as an envelope does (white
// space, then '{' and one of "data", "encoded_data", "schema", "meta" or "version" quoted, whole
// within the first 256 bytes of the file), else no file of the kind; a header of the wanted
// schema is of the kind when the whole envelope reads and damaged when it does not (too many
// values when its tree passes the JSON reader's budget); one of the other kind's schema is of the
// other kind; any other schema is no file of the kind; the model named is the backup's meta
// "device" or the preset's data "device" (looked at as the kind the file is), 0 where the
// envelope does not read whole or names none. A folder is unreadable.
//
// A described file (bit 7): the target writes it with the program's envelope writer (checked by
// the `envelope` target): byte 1 the schema (0 the wanted one, 1 the other kind's, 2 an
// impulse response's), byte 2 flags (bit 0 compressed, bit 1 a device named, bit 2 its CRC-32
// wrong, bit 3 the text cut short by byte 3's count + 1 bytes (through its closing brace), bit
// 4 byte 4's count of white space before it), bytes 5 to 8 the device. Property: a whole file of the wanted schema is of
// the kind and names the device given (0 for none), one of the other kind's is of the other kind
// and names it, a third schema no file of the kind; a wrong CRC-32 makes a file of the kind
// damaged and one of the other kind name no model; a text cut short is damaged while a member's
// name is whole within its first 256 bytes, else no file of the kind.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "FileEnvelope.h"
#include "FileLook.h"
#include "FuzzSupport.h"
#include "ZqBuffer.h"
#include "ZqSetlist.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kOpening = 256;
const char* const kMembers[] = {"\"data\"", "\"encoded_data\"", "\"schema\"", "\"meta\"",
                                "\"version\""};

const char* resultName(FileLookResult result) {
    switch (result) {
        case FileLookResult::ofTheKind:
            return "of the kind";
        case FileLookResult::otherKind:
            return "of the other kind";
        case FileLookResult::notOfTheKind:
            return "not of the kind";
        case FileLookResult::damaged:
            return "damaged";
        case FileLookResult::tooLarge:
            return "too large";
        case FileLookResult::tooManyValues:
            return "too many values";
        default:
            return "unreadable";
    }
}

// White space, '{', then a member's quoted name whole within the file's first 256 bytes.
bool opensAsAnEnvelope(const std::string& bytes) {
    const std::string window = bytes.substr(0, kOpening);
    const size_t at = window.find_first_not_of(" \t\r\n");
    if (at == std::string::npos || window[at] != '{') {
        return false;
    }
    for (const char* member : kMembers) {
        if (window.find(member, at) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool isText(const ZqString& text, const char* expected) {
    return text.text() != nullptr && std::strcmp(text.text(), expected) == 0;
}

FileLook modelOf(const std::string& bytes, bool backup) {
    const char* wanted = backup ? ZqSetlist::kFileSchema : ZqZeDorPresetV5::kFileSchema;
    const char* other = backup ? ZqZeDorPresetV5::kFileSchema : ZqSetlist::kFileSchema;
    ZqString schema;
    uint32_t version = 0;
    const int32_t header =
        bytes.empty() ? kZeDorMalformedFile
                      : readEnvelopeHeader(bytes.data(), bytes.size(), schema, version);
    if (header == kZeDorTooLarge) {
        return {FileLookResult::tooManyValues};
    }
    if (header < 0) {
        return {opensAsAnEnvelope(bytes) ? FileLookResult::damaged : FileLookResult::notOfTheKind};
    }
    const bool ofTheKind = isText(schema, wanted);
    if (!ofTheKind && !isText(schema, other)) {
        return {FileLookResult::notOfTheKind};
    }
    ZqVariant data;
    ZqVariant meta;
    const int32_t whole =
        readEnvelopeText(bytes.data(), bytes.size(), schema, version, data, meta, nullptr);
    if (ofTheKind && whole < 0) {
        return {whole == kZeDorTooLarge ? FileLookResult::tooManyValues : FileLookResult::damaged};
    }
    // The file is a backup when it is of the kind asked for a backup, or of the other kind
    // asked for a preset.
    const bool aBackup = ofTheKind == backup;
    const ZqVariant& device = aBackup ? meta.get("device") : data.get("device");
    return {ofTheKind ? FileLookResult::ofTheKind : FileLookResult::otherKind,
            whole < 0 || device.isNull() ? 0 : device.toUInt32()};
}

// A file the input describes, and what its look must answer.
struct Described {
    std::string bytes;
    FileLook expected;
};

bool describe(const uint8_t* data, size_t size, bool backup, Described& out) {
    if (size < 8) {
        return false;
    }
    const uint8_t kind = data[0] % 3;
    const uint8_t flags = data[1];
    const bool compressed = (flags & 1) != 0;
    const bool named = (flags & 2) != 0;
    const bool crcWrong = compressed && (flags & 4) != 0;
    const bool cut = (flags & 8) != 0;
    const size_t cutBy = data[2] + 1u;
    const size_t blanks = (flags & 16) != 0 ? data[3] : 0;
    const uint32_t device = uint32_t{data[4]} << 24 | uint32_t{data[5]} << 16 |
                            uint32_t{data[6]} << 8 | data[7];
    const char* wanted = backup ? ZqSetlist::kFileSchema : ZqZeDorPresetV5::kFileSchema;
    const char* other = backup ? ZqZeDorPresetV5::kFileSchema : ZqSetlist::kFileSchema;
    const char* schema = kind == 0 ? wanted : kind == 1 ? other : "ZqIR";
    // A backup names its model in its meta, a preset in its data.
    const bool aBackup = std::strcmp(schema, ZqSetlist::kFileSchema) == 0;
    ZqVariant payload(kVarDictionary);
    ZqVariant meta(kVarDictionary);
    payload["tone"] = ZqVariant(kVarDictionary);
    payload["tone"]["gain"] = ZqVariant(int32_t{3});
    meta["name"] = ZqVariant("Described");
    if (named) {
        (aBackup ? meta : payload)["device"] = ZqVariant(device);
    }
    ZqBuffer text;
    if (writeEnvelopeText(payload, meta, schema, 1, compressed ? "zlib" : nullptr, text,
                          nullptr) < 0) {
        return false;
    }
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.length());
    if (crcWrong) {
        const size_t at = bytes.find("\"crc32\"");
        const size_t digit = at == std::string::npos
                                 ? std::string::npos
                                 : bytes.find_first_of("0123456789", at + std::strlen("\"crc32\""));
        if (at == std::string::npos || digit == std::string::npos) {
            return false;
        }
        // Never 0, which is not checked.
        bytes[digit] = bytes[digit] == '1' ? '2' : '1';
    }
    FileLook expected;
    expected.device = named ? device : 0;
    if (kind == 2) {
        expected = {FileLookResult::notOfTheKind};
    } else if (kind == 0) {
        expected.result = crcWrong ? FileLookResult::damaged : FileLookResult::ofTheKind;
        expected.device = crcWrong ? 0 : expected.device;
    } else {
        expected.result = FileLookResult::otherKind;
        expected.device = crcWrong ? 0 : expected.device;
    }
    static const char kBlanks[] = " \t\r\n";
    std::string lead;
    for (size_t i = 0; i < blanks; ++i) {
        lead += kBlanks[(i + data[3]) % 4];
    }
    bytes = lead + bytes;
    if (cut) {
        // Cut short through its closing brace at least.
        if (cutBy >= bytes.size() ||
            bytes.find_last_not_of(" \t\r\n") < bytes.size() - cutBy) {
            return false;
        }
        bytes.resize(bytes.size() - cutBy);
        // Cut short, the text is no JSON: whether it still opens as an envelope decides.
        bool opens = false;
        for (const char* member : kMembers) {
            const size_t at = bytes.find(member);
            opens = opens || (at != std::string::npos && at + std::strlen(member) <= kOpening);
        }
        expected = {opens ? FileLookResult::damaged : FileLookResult::notOfTheKind};
    }
    out = {bytes, expected};
    return true;
}

std::string folder() {
    static const std::string made = [] {
        const char* temporary = std::getenv("TMPDIR");
        const std::string path = std::string(temporary != nullptr ? temporary : "/tmp") +
                                 "/look-into-file-fuzz-" + std::to_string(::getpid());
        fs::create_directories(path);
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    const bool backup = (data[0] & 1) != 0;
    const std::string path = folder() + "/looked-at";
    std::error_code error;
    fs::remove_all(path, error);
    if ((data[0] & 2) != 0) {
        fs::create_directory(path);
        const FileLook look = lookIntoFile(ZqString(path.c_str()), backup);
        ZQ_FUZZ_CHECK(look.result == FileLookResult::unreadable && look.device == 0,
                      std::string("a folder looked ") + resultName(look.result));
        return 0;
    }
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    FileLook expected;
    if ((data[0] & 0x80) != 0) {
        Described described;
        if (!describe(data + 1, size - 1, backup, described)) {
            return 0;
        }
        bytes = described.bytes;
        expected = described.expected;
        // The model of any file agrees with the description.
        const FileLook modelled = modelOf(bytes, backup);
        ZQ_FUZZ_CHECK(modelled.result == expected.result && modelled.device == expected.device,
                      std::string("the model of the envelope rules says ") +
                          resultName(modelled.result) + ", the description " +
                          resultName(expected.result));
    } else {
        expected = modelOf(bytes, backup);
    }
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const FileLook look = lookIntoFile(ZqString(path.c_str()), backup);
    ZQ_FUZZ_CHECK(look.result == expected.result && look.device == expected.device,
                  std::string("the look says ") + resultName(look.result) + " naming " +
                      std::to_string(look.device) + ", the model " + resultName(expected.result) +
                      " naming " + std::to_string(expected.device));
    return 0;
}
