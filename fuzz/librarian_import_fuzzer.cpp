// The librarian's own import of a file (engine/EditorLibrarian.h, zedor/EditorLibrarianSetlist.h):
// the kind it tells from the file's bytes (objectKindFromData) and, for a setlist, the engine's
// setlist with the engine's presets (EditorLibrarianPreset, which checks devices, versions and
// models against the registered engine and model definitions).
//
// Properties: the kind is the one the readers give in the librarian's order (a plain envelope,
// then an encoded one whose schema names a preset or a setlist; an encoded envelope whose payload
// fails its check is that failure; else a WAV file, then an AIFF file; else none); the engine's
// setlist loads exactly when a model of the file takes it (the envelope reads, its version is 1 or
// 2, it has positions, and the engine's preset, made as the setlist makes it, takes every filled
// position's tree); what the
// engine's setlist reads is what a model of the file's tree says (as many positions, empty in the
// same places, the name, every filled position's groups, parameters, values and meta); a setlist
// that the engine's setlist reads with positions saves, plain and compressed, and reads back with
// its name (as JSON keeps it), as many positions, the same presets in the same places and the
// same data and meta trees; every preset read keeps the setlist's device.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "EditorLibrarian.h"
#include "EditorLibrarianPreset.h"
#include "EditorLibrarianSetlist.h"
#include "FuzzPresetModel.h"
#include "FuzzPresetWorld.h"
#include "FuzzSupport.h"
#include "FileEnvelope.h"
#include "QorEditorLibUtils.h"
#include "ZqAIFFFile.h"
#include "ZqBuffer.h"
#include "ZqMemoryFileStatic.h"
#include "ZqSetlist.h"
#include "ZqWAVFile.h"
#include "ZqVariant.h"
#include "ZqZeDorPresetV5.h"
#include "ZqZeDorResult.h"

namespace {

std::string textOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

// The schema's text up to its first NUL names the kind.
int32_t kindOfSchema(const ZqString& schema) {
    const std::string name = schema.text() != nullptr ? std::string(schema.text()) : std::string();
    if (name == ZqZeDorPresetV5::kFileSchema) {
        return EditorLibrarian::kKindPresetText;
    }
    if (name == ZqSetlist::kFileSchema) {
        return EditorLibrarian::kKindSetlistText;
    }
    return EditorLibrarian::kKindNone;
}

// The kind as the separate readers give it, in the librarian's order.
int32_t modelKind(const uint8_t* data, size_t size, IZqHashProvider* provider) {
    const char* text = reinterpret_cast<const char*>(data);
    if (size != 0) {
        ZqString schema;
        uint32_t version = 0;
        ZqVariant payload;
        ZqVariant meta;
        if (readEnvelopeText(text, size, schema, version, payload, meta, provider) == 0) {
            return kindOfSchema(schema);
        }
        ZqBuffer bytes;
        ZqString encodedSchema;
        ZqVariant encodedMeta;
        const int32_t decoded =
            decodeEnvelope(text, size, encodedSchema, version, bytes, encodedMeta, provider);
        if (decoded == 0) {
            return kindOfSchema(encodedSchema);
        }
        if (decoded == kZeDorUnsupportedCompression || decoded == kZeDorDigestMismatch ||
            decoded == kZeDorDecompressionFailed) {
            return decoded;
        }
    }
    ZqMemoryFileStatic file(data, size);
    ZqWAVFile wave;
    if (wave.read(&file, true, ZqString("")) == 0) {
        return EditorLibrarian::kKindWave;
    }
    ZqMemoryFileStatic again(data, size);
    ZqAIFFFile aiff;
    if (aiff.read(&again, true, ZqString("")) == 0) {
        return EditorLibrarian::kKindAiff;
    }
    return EditorLibrarian::kKindNone;
}

bool sameName(const ZqString& read, const ZqString& again) {
    const std::string first = textOf(read);
    return first == textOf(again) || !zqfuzz::isValidUTF8(first.data(), first.size());
}

std::string treeDifference(ZqSetlist& first, ZqSetlist& second) {
    ZqVariant dataA;
    ZqVariant metaA;
    ZqVariant dataB;
    ZqVariant metaB;
    ZqVariant results;
    first.toVariant(dataA, metaA, results);
    second.toVariant(dataB, metaB, results);
    metaB["modifieddate"] = metaA.get("modifieddate");
    std::string where;
    if (!zqfuzz::sameVariant(dataA, dataB, zqfuzz::Compare::kAfterJSON, &where)) {
        return "data at " + where;
    }
    if (!zqfuzz::sameVariant(metaA, metaB, zqfuzz::Compare::kAfterJSON, &where)) {
        return "meta at " + where;
    }
    return {};
}

void checkSetlist(const uint8_t* data, size_t size, bool compress) {
    const uint32_t device = zqfuzz::PresetWorld::kDevice;
    EditorLibrarianSetlist setlist(nullptr, device, 0);
    ZqBuffer text;
    if (size != 0 && !text.append(data, size)) {
        return;
    }
    ZqVariant results;
    const int32_t loaded = setlist.loadFromText(text, results);
    // The engine's setlist takes every device and version; a setlist that knows its device
    // keeps it and takes the file's device version, with which its presets are made.
    const zqfuzz::SetlistFileModel model(text);
    const uint32_t version = model.meta.isNull() ? 0 : model.meta.get("device_version").toUInt32();
    const bool taken = model.taken([](uint32_t, uint32_t) { return true; },
                                   [&](const ZqVariant& tree) {
                                       EditorLibrarianSetlist probe(nullptr, device, version);
                                       std::unique_ptr<ZqZeDorPresetV5> preset(probe.createPreset());
                                       const int32_t result = preset->fromVariant(tree, true, false);
                                       return result >= 0 || result == kZeDorUnknownModel;
                                   });
    ZQ_FUZZ_CHECK((loaded >= 0) == taken, std::string("a setlist the model ") +
                                              (taken ? "takes" : "refuses") + " loads with " +
                                              std::to_string(loaded));
    if (loaded < 0) {
        return;
    }
    const std::string misread = zqfuzz::setlistDifference(setlist, zqfuzz::envelopeDataOf(text));
    ZQ_FUZZ_CHECK(misread.empty(), "a setlist reads other than its file says: " + misread);
    if (setlist.getPresetCount() == 0) {
        return;
    }
    for (uint32_t i = 0; i < setlist.getPresetCount(); ++i) {
        const ZqZeDorPresetV5* preset = setlist.getPreset(i);
        ZQ_FUZZ_CHECK(preset == nullptr || preset->getDeviceId() == setlist.getDeviceId(),
                      "position " + std::to_string(i) + " holds a preset of device " +
                          std::to_string(preset != nullptr ? preset->getDeviceId() : 0));
    }
    ZqBuffer saved;
    const int32_t wrote = setlist.saveToText(saved, results, compress);
    ZQ_FUZZ_CHECK(wrote >= 0, "a setlist that was read cannot be saved: " + std::to_string(wrote));
    if (wrote < 0) {
        return;
    }
    EditorLibrarianSetlist again(nullptr, device, 0);
    const int32_t read = again.loadFromText(saved, results);
    ZQ_FUZZ_CHECK(read >= 0 && again.getPresetCount() == setlist.getPresetCount() &&
                      sameName(setlist.getName(), again.getName()),
                  "a saved setlist reads back as " + std::to_string(again.getPresetCount()) +
                      " positions of " + std::to_string(setlist.getPresetCount()) + " (result " +
                      std::to_string(read) + ")");
    if (read < 0 || again.getPresetCount() != setlist.getPresetCount()) {
        return;
    }
    for (uint32_t i = 0; i < setlist.getPresetCount(); ++i) {
        ZQ_FUZZ_CHECK((setlist.getPreset(i) == nullptr) == (again.getPreset(i) == nullptr),
                      "position " + std::to_string(i) + " came back " +
                          (again.getPreset(i) == nullptr ? "empty" : "filled"));
    }
    const std::string difference = treeDifference(setlist, again);
    ZQ_FUZZ_CHECK(difference.empty(), "a saved setlist reads back with other " + difference);
}

}  // namespace

// Input: a flag byte (bit 0: save compressed), then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::setUpProcess();
    if (size == 0) {
        return 0;
    }
    static QorEditorLibUtils* const utilities = new QorEditorLibUtils();
    zqfuzz::PresetWorld& world = zqfuzz::PresetWorld::shared();
    if (!world.ready()) {
        return 0;
    }
    const zqfuzz::PresetWorld::Registration registration(world);
    const bool compress = (data[0] & 1) != 0;
    // The file in a block of its own, so that a read past its end is seen.
    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    IZqHashProvider* provider = utilities->getHashProvider();
    const int32_t kind = EditorLibrarian::objectKindFromData(size > 1 ? bytes : nullptr,
                                                             file.size(), provider);
    const int32_t expected = modelKind(bytes, file.size(), provider);
    ZQ_FUZZ_CHECK(kind == expected, "the kind is " + std::to_string(kind) + ", the readers' " +
                                        std::to_string(expected));
    if (kind == EditorLibrarian::kKindSetlistText) {
        checkSetlist(bytes, file.size(), compress);
    }
    return 0;
}
