#include "FileLook.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "FileEnvelope.h"
#include "ZqBuffer.h"
#include "ZqFile.h"
#include "ZqFileError.h"
#include "ZqSetlist.h"
#include "ZqString.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

// An envelope's text opens with one of its members within this many bytes.
constexpr size_t kEnvelopeOpening = 256;

bool isText(const ZqString& text, const char* expected) {
    return text.text() != nullptr && std::strcmp(text.text(), expected) == 0;
}

// Text that opens as an envelope does: a JSON object with one of the envelope's members near
// its start. A file cut short or changed inside keeps this opening; random bytes, pictures,
// audio and other programs' files do not have it.
bool opensAsAnEnvelope(const ZqBuffer& bytes) {
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const size_t length = std::min<size_t>(bytes.length(), kEnvelopeOpening);
    size_t at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (at >= length || text[at] != '{') return false;
    const std::string opening(text + at, length - at);
    for (const char* member : {"\"data\"", "\"encoded_data\"", "\"schema\"", "\"meta\"", "\"version\""})
        if (opening.find(member) != std::string::npos) return true;
    return false;
}

}  // namespace

FileLook lookIntoFile(const ZqString& path, bool backup) {
    ZqBuffer bytes;
    const int32_t read = ZqFile::readFile(path, kLargestLookedInto, bytes);
    if (read == kZqFileTooLarge) return {FileLookResult::tooLarge};
    if (read < 0) return {FileLookResult::unreadable};

    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const char* wanted = backup ? ZqSetlist::kFileSchema : ZqZeDorPresetV5::kFileSchema;
    const char* other = backup ? ZqZeDorPresetV5::kFileSchema : ZqSetlist::kFileSchema;
    ZqString schema;
    uint32_t version = 0;
    const int32_t header = bytes.length() == 0 ? kZeDorMalformedFile : readEnvelopeHeader(text, bytes.length(), schema, version);
    if (header == kZeDorTooLarge) return {FileLookResult::tooManyValues};
    if (header < 0) return {opensAsAnEnvelope(bytes) ? FileLookResult::damaged : FileLookResult::notOfTheKind};
    const bool ofTheKind = isText(schema, wanted);
    if (!ofTheKind && !isText(schema, other)) return {FileLookResult::notOfTheKind};
    // The whole envelope: its payload, compressed or not, must pass its own checks.
    ZqVariant data;
    ZqVariant meta;
    const int32_t whole = readEnvelopeText(text, bytes.length(), schema, version, data, meta, nullptr);
    const bool readWhole = whole >= 0;
    if (ofTheKind && whole == kZeDorTooLarge) return {FileLookResult::tooManyValues};
    if (ofTheKind && !readWhole) return {FileLookResult::damaged};
    // A backup names its model in its meta, a preset in its data.
    const bool aBackup = ofTheKind == backup;
    const ZqVariant& device = aBackup ? meta.get("device") : data.get("device");
    return {ofTheKind ? FileLookResult::ofTheKind : FileLookResult::otherKind,
            !readWhole || device.isNull() ? 0 : device.toUInt32()};
}
