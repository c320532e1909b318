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
//
// The librarian's object operations on the file as a file URL names it (engine/
// EditorLibrarianObjects.cpp), through an engine without a device: export hands out the file's
// bytes exactly when its kind is known (else that kind's code); a copy to another file and a put
// of the bytes write them byte for byte for preset and setlist text, write a WAV's bytes as the
// samples of the float WAV that the engine's impulse-response descriptor (the family's template,
// or one the input gives, as a device slot's would) describes (8 x the low 13 bits of its bytes
// per sample, 32 or 64 only, else -8404 and no file; its rate and name), and refuse an AIFF or
// anything else (-8103) without making the file; the
// properties of a preset file are the named entries of its meta record that are no containers
// (values converted only in type, the name cut to 63 bytes), exactly when the preset's own reader
// takes the file, and of any other file none (-3, or the kind's code); a rename or a property
// set rewrites the whole preset, so it takes exactly the files the preset's whole reader takes
// (one without a "tone" dictionary reads its properties but is refused with -8311) and leaves a
// refused file as it was; a preset file renamed, given a property or several, keeps every other
// entry of its meta record and reads back with the name or the values set (a property read as
// set); the other files are left as they were.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "DeviceSpecificEditorLibUtils.h"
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
#include "ZqDeviceURL.h"
#include "ZqFile.h"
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

namespace fs = std::filesystem;

constexpr int32_t kWrongKindCode = -8103;
constexpr int32_t kNotSupportedCode = -3;

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder of the object files, once per process.
const fs::path& objectFolder() {
    static const fs::path folder = [] {
        const char* temporary = std::getenv("TMPDIR");
        fs::path made = fs::path(temporary != nullptr ? temporary : "/tmp") /
                        ("librarian-objects-" + std::to_string(::getpid()));
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

ZqString urlOf(const fs::path& path) {
    ZqString url;
    MakeFileURL(ZqString(path.string().c_str()), url);
    return url;
}

// The meta record of a plain preset file's data tree, or null.
ZqVariant metaOf(const std::string& file) {
    ZqBuffer text;
    text.append(file.data(), file.size());
    return zqfuzz::envelopeDataOf(text).get("meta");
}

// The meta record the preset's own reader takes from a preset file (its meta alone), or null
// when it refuses the file.
ZqVariant presetMeta(const std::string& file) {
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    if (preset.importFromText(file.data(), file.size(), 0, 1) < 0) {
        return ZqVariant();
    }
    ZqVariant out(kVarDictionary);
    const ZqVariant group(ZqZeDorPresetV5::kMetaGroup);
    for (uint32_t i = 0; i < preset.getGroupParamCount(group); ++i) {
        ZqVariant key;
        ZqVariant value;
        if (preset.getGroupParamAt(group, i, key, value) != 0) {
            out[ZqString(key, false)] = value;
        }
    }
    return out;
}

// The result of the preset's own reader of a whole preset file, as a rename or a property set
// loads it: unlike the meta record alone, it refuses a file without a "tone" dictionary (-8311).
int32_t presetLoad(const std::string& file) {
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    return preset.importFromText(file.data(), file.size(), 1, 0);
}

// The properties handed out against the named, non-container entries of `meta`, less `skip`;
// empty text when they agree.
std::string propertiesDifference(const ZqVariant& properties, const ZqVariant& meta,
                                 const std::string& skip = std::string()) {
    ZqVariant members(kVarDictionary);
    uint32_t count = 0;
    if (const ZqVariant::Dictionary* out = properties.dictionary()) {
        for (auto it = out->begin(); !it.atEnd(); ++it) {
            count += zqfuzz::presetmodel::textOf(it.key()) == skip ? 0 : 1;
        }
    }
    if (const ZqVariant::Dictionary* entries = meta.dictionary()) {
        for (auto it = entries->begin(); !it.atEnd(); ++it) {
            if (skip.empty() || zqfuzz::presetmodel::textOf(it.key()) != skip) {
                members[zqfuzz::presetmodel::textOf(it.key()).c_str()] = it.value();
            }
        }
    }
    return zqfuzz::presetmodel::groupDifference(
        "meta", members, count, true, zqfuzz::PresetValues::kImported,
        [&](const ZqVariant& key, ZqVariant& out) {
            const ZqVariant::Dictionary* read = properties.dictionary();
            if (read == nullptr) {
                return false;
            }
            for (auto it = read->begin(); !it.atEnd(); ++it) {
                if (ZqVariant::compare(it.key(), key) == 0) {
                    out = it.value();
                    return true;
                }
            }
            return false;
        });
}

// The family's utilities with another impulse-response descriptor to start from.
class DescribedUtilities : public QorEditorLibUtils {
public:
    explicit DescribedUtilities(const ImpulseResponseFormat& format) : format_(format) {}
    ImpulseResponseFormat getImpulseResponseFormat() const override { return format_; }

private:
    ImpulseResponseFormat format_;
};

// The WAV a put writes from the descriptor and samples: IEEE float of 8 x the low 13 bits of its
// bytes per sample (only 32 or 64: -8404 and no file otherwise), its rate, and its name (the
// bytes at offset 8, at most 31, up to a NUL).
struct DescribedWave {
    bool written = false;
    uint32_t bits = 0;
    uint32_t rate = 0;
    std::string name;
};

DescribedWave describedWave(const ImpulseResponseFormat& format) {
    uint8_t record[sizeof format];
    std::memcpy(record, &format, sizeof record);
    const auto word = [&record](size_t offset) {
        return uint32_t{record[offset]} | uint32_t{record[offset + 1]} << 8 |
               uint32_t{record[offset + 2]} << 16 | uint32_t{record[offset + 3]} << 24;
    };
    DescribedWave wave;
    wave.bits = 8 * (word(48) & 0x1FFF);
    wave.written = wave.bits == 32 || wave.bits == 64;
    wave.rate = word(52);
    const char* name = reinterpret_cast<const char*>(record + 8);
    wave.name.assign(name, strnlen(name, 31));
    return wave;
}

// The object operations on the file named by a file URL, against the kind and the model of
// the file's meta record.
void checkFileObjects(EditorLibrarian& engine, const std::string& file, int32_t kind,
                      const ImpulseResponseFormat& format) {
    const fs::path source = objectFolder() / "object";
    const fs::path copy = objectFolder() / "copy";
    const fs::path put = objectFolder() / "put";
    std::error_code error;
    for (const fs::path& path : {copy, put}) {
        fs::remove(path, error);
    }
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    const bool text =
        kind == EditorLibrarian::kKindPresetText || kind == EditorLibrarian::kKindSetlistText;

    ZqBuffer exported;
    const int32_t exportResult = engine.ExportObject(urlOf(source), &exported);
    ZQ_FUZZ_CHECK(exportResult == (kind >= 0 ? 0 : kind),
                  "the export of a file of kind " + std::to_string(kind) + " gave " +
                      std::to_string(exportResult));
    ZQ_FUZZ_CHECK(kind < 0 ? exported.length() == 0
                           : std::string(reinterpret_cast<const char*>(exported.data()),
                                         exported.length()) == file,
                  "the export handed out " + std::to_string(exported.length()) +
                      " bytes of a file of " + std::to_string(file.size()));

    // A copy to a file and a put of the bytes: text is written as it is; a WAV's bytes are
    // written as the samples of a float WAV that the engine's impulse-response descriptor
    // describes (without a device, the family's template: 4 bytes per sample at 48 kHz, no
    // name); anything else is refused.
    ZqBuffer bytes;
    bytes.append(file.data(), file.size());
    const DescribedWave described = describedWave(format);
    const bool wave = kind == EditorLibrarian::kKindWave;
    const int32_t waveResult = described.written ? 0 : kZeDorUnsupportedAudio;
    const int32_t copyResult = engine.CopyObject(urlOf(source), urlOf(copy));
    const int32_t putResult = engine.PutObjectFromFile(urlOf(put), bytes);
    ZQ_FUZZ_CHECK(copyResult == (text ? 0 : wave ? waveResult : kind < 0 ? kind : kWrongKindCode),
                  "the copy of a file of kind " + std::to_string(kind) + " gave " +
                      std::to_string(copyResult));
    ZQ_FUZZ_CHECK(putResult == (text ? 0 : wave ? waveResult : kWrongKindCode),
                  "the put of a file of kind " + std::to_string(kind) + " gave " +
                      std::to_string(putResult));
    for (const fs::path& path : {copy, put}) {
        if (wave && described.written) {
            const std::string written = readWhole(path);
            ZqMemoryFileStatic image(written.data(), written.size());
            ZqWAVFile read;
            const bool taken = read.read(&image, true, ZqString("")) == 0;
            ZQ_FUZZ_CHECK(taken && read.getAudioFormat() == ZqWAVFile::kAudioFormatFloat &&
                              read.getBitsPerSample() == described.bits &&
                              read.getSampleRate() == described.rate &&
                              zqfuzz::presetmodel::textOf(read.getName()) == described.name &&
                              read.getDataSize() == file.size() &&
                              std::memcmp(read.getData(), file.data(), file.size()) == 0,
                          path.filename().string() +
                              ": a WAV's bytes were not written as the float samples the "
                              "descriptor describes");
            continue;
        }
        if (wave) {
            ZQ_FUZZ_CHECK(!fs::exists(path, error),
                          path.filename().string() + ": a WAV of " +
                              std::to_string(described.bits) + "-bit floats was written");
            continue;
        }
        ZQ_FUZZ_CHECK(text ? readWhole(path) == file : !fs::exists(path, error),
                      path.filename().string() + ": a file of kind " + std::to_string(kind) +
                          (text ? " was not written byte for byte" : " was written"));
    }

    // The properties: a preset file's meta record, nothing of another file.
    ZqVariant properties;
    const int32_t propertiesResult = engine.GetObjectProperties(urlOf(source), &properties);
    const bool presetRead =
        kind == EditorLibrarian::kKindPresetText && !presetMeta(file).isNull();
    if (kind != EditorLibrarian::kKindPresetText) {
        ZQ_FUZZ_CHECK(propertiesResult == (kind < 0 ? kind : kNotSupportedCode),
                      "the properties of a file of kind " + std::to_string(kind) + " gave " +
                          std::to_string(propertiesResult));
    } else {
        ZQ_FUZZ_CHECK((propertiesResult >= 0) == presetRead,
                      "the properties of a preset file gave " + std::to_string(propertiesResult));
        const ZqVariant meta = metaOf(file);
        if (propertiesResult >= 0 && !meta.isNull()) {
            const std::string difference = propertiesDifference(properties, meta);
            ZQ_FUZZ_CHECK(difference.empty(), "the properties differ from the file's: " +
                                                  difference);
        }
    }

    // A rename and a property set keep the rest of a preset file's meta record.
    const int32_t renamed = engine.SetObjectName(urlOf(source), ZqString("Renamed"));
    if (kind != EditorLibrarian::kKindPresetText) {
        ZQ_FUZZ_CHECK(readWhole(source) == file, "a rename changed a file of kind " +
                                                     std::to_string(kind));
        return;
    }
    // A rename rewrites the whole preset: it takes exactly the files the whole reader takes,
    // and a refused one stays as it was, with the reader's code.
    const int32_t load = presetLoad(file);
    ZQ_FUZZ_CHECK(load >= 0 ? renamed >= 0 : renamed == load,
                  "the rename of a preset file gave " + std::to_string(renamed) +
                      ", its whole reading " + std::to_string(load));
    if (renamed < 0) {
        ZQ_FUZZ_CHECK(readWhole(source) == file, "a refused rename changed the file");
        // So does a property set, which rewrites the whole preset too.
        const int32_t set = engine.SetObjectProperty(urlOf(source), ZqVariant("author"),
                                                     ZqVariant("someone"));
        ZQ_FUZZ_CHECK(set == load && readWhole(source) == file,
                      "a property set on a preset file the whole reader refuses (" +
                          std::to_string(load) + ") gave " + std::to_string(set));
        return;
    }
    const ZqVariant meta = metaOf(file);
    if (meta.isNull()) {
        return;
    }
    ZqVariant after = presetMeta(readWhole(source));
    ZQ_FUZZ_CHECK(zqfuzz::presetmodel::textOf(after.get("name")) == "Renamed",
                  "a renamed preset file reads back named \"" +
                      zqfuzz::presetmodel::textOf(after.get("name")) + "\"");
    std::string difference = propertiesDifference(after, meta, "name");
    ZQ_FUZZ_CHECK(difference.empty(), "a rename changed the meta record: " + difference);
    const int32_t set =
        engine.SetObjectProperty(urlOf(source), ZqVariant("author"), ZqVariant("someone"));
    ZQ_FUZZ_CHECK(set >= 0, "a property set on a renamed preset file gave " +
                                std::to_string(set));
    after = presetMeta(readWhole(source));
    ZQ_FUZZ_CHECK(zqfuzz::presetmodel::textOf(after.get("author")) == "someone" &&
                      zqfuzz::presetmodel::textOf(after.get("name")) == "Renamed",
                  "a property set did not read back");
    ZqVariant author;
    const int32_t got = engine.GetObjectProperty(urlOf(source), ZqVariant("author"), &author);
    ZQ_FUZZ_CHECK(got >= 0 && zqfuzz::presetmodel::textOf(author) == "someone",
                  "the property read back gave " + std::to_string(got) + " and \"" +
                      zqfuzz::presetmodel::textOf(author) + "\"");

    // Properties set together, without replacing the record: the others stay.
    ZqVariant properties2(kVarDictionary);
    properties2["genre"] = ZqVariant("rock");
    properties2["author"] = ZqVariant("other");
    const int32_t setMany = engine.SetObjectProperties(urlOf(source), properties2, false);
    ZQ_FUZZ_CHECK(setMany >= 0, "properties set together gave " + std::to_string(setMany));
    const ZqVariant before = after;
    after = presetMeta(readWhole(source));
    ZqVariant expected = before;
    expected["genre"] = ZqVariant("rock");
    expected["author"] = ZqVariant("other");
    difference = propertiesDifference(after, expected);
    ZQ_FUZZ_CHECK(difference.empty(), "properties set together read back other: " + difference);
}

}  // namespace

// Input: a flag byte (bit 0: save compressed; bit 1: a 56-byte impulse-response descriptor
// follows, the engine's first one), then the file.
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
    // The impulse-response descriptor the engine starts with: the family's template, or the
    // input's (as a device's slot would describe its samples).
    ImpulseResponseFormat format;
    size_t skip = 1;
    if ((data[0] & 2) != 0 && size >= 1 + sizeof format) {
        std::memcpy(&format, data + 1, sizeof format);
        skip += sizeof format;
    }
    // The file in a block of its own, so that a read past its end is seen.
    const std::string file(reinterpret_cast<const char*>(data + skip), size - skip);
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    IZqHashProvider* provider = utilities->getHashProvider();
    const int32_t kind = EditorLibrarian::objectKindFromData(size > skip ? bytes : nullptr,
                                                             file.size(), provider);
    const int32_t expected = modelKind(bytes, file.size(), provider);
    ZQ_FUZZ_CHECK(kind == expected, "the kind is " + std::to_string(kind) + ", the readers' " +
                                        std::to_string(expected));
    if (kind == EditorLibrarian::kKindSetlistText) {
        checkSetlist(bytes, file.size(), compress);
    }
    {
        // An engine of its own for the input, gone before the registration is undone: it holds
        // the model definitions while it lives.
        const std::unique_ptr<EditorLibrarian> engine =
            std::make_unique<EditorLibrarian>(new DescribedUtilities(format));
        checkFileObjects(*engine, file, kind, format);
    }
    return 0;
}
