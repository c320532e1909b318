#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EditorLibrarian.h"
#include "EditorLibrarianPreset.h"
#include "EditorLibrarianSetlist.h"
#include "EngineFixture.h"
#include "EngineHarness.h"
#include "EngineTestWaits.h"
#include "FileEnvelope.h"
#include "RecordingObserver.h"
#include "SymbolTable.h"
#include "TempFolder.h"
#include "ZqAIFFFile.h"
#include "ZqBuffer.h"
#include "ZqDeviceURL.h"
#include "ZqEditorNotifications.h"
#include "ZqMemoryFile.h"
#include "ZqTestBuffers.h"
#include "ZqWAVFile.h"
#include "ZqZeDorResult.h"

// The librarian's objects against a connected simulated vezurozer and real files: the object
// read and put, setlist tasks, copy, move, export, folder information, names and properties.

namespace {

namespace fs = std::filesystem;
using Frame = QorSimulator::Frame;
using zqtest::bufferOf;
using zqtest::textOf;
constexpr unsigned kLibrarian = QorSimulator::kLibrarianChannel;

constexpr const char* kSlot = "zqdevice://0x00240002:/preset/0/";
constexpr const char* kAllSlots = "zqdevice://0x00240002:/preset/0";

ZqString slotUrl(uint32_t index) {
    return ZqString((std::string(kSlot) + std::to_string(index)).c_str());
}

ZqString fileUrl(const fs::path& path) {
    ZqString url;
    EXPECT_TRUE(MakeFileURL(ZqString(path.string().c_str()), url));
    return url;
}

std::string text(const ZqVariant& value) {
    return ZqString(value, false).text();
}

// A tiny audio file of 16-bit samples made with the audio writers.
template <class Audio>
std::string audioFile() {
    Audio audio;
    audio.setChannels(1);
    audio.setSampleRate(48000);
    audio.setBitsPerSample(16);
    const uint8_t samples[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    EXPECT_TRUE(audio.setData(samples, sizeof samples));
    ZqMemoryFile file;
    EXPECT_EQ(audio.write(&file), 0);
    return textOf(file);
}

// The name of the preset in device data, read over the simulator's symbol table.
std::string nameInDeviceData(Harness& h, const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> image = h.c.sim->symbolTableImage();
    SymbolTable table;
    EXPECT_EQ(table.attach(image.data(), image.size(), true), 0);
    const DeviceDataContext context{h.c.midiDeviceId(), h.c.sim->editorVersion(), &table};
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    EXPECT_GE(preset.fromDeviceData(&context, data.data(), data.size(), nullptr, 1), 0);
    return text(preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("name")));
}

// An engine connected to the simulator, whose slots hold "Slot 0" to "Slot 4", with an
// observer of the task and save notifications and a folder for files.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        h.fillSlots();
        for (const char* name : {kZeDor_TaskProgress, kEditBuffer_PresetSavedToDevice}) {
            h.engine->notificationCenter().addObserver(&observer, ZqString(name), nullptr);
        }
        ASSERT_TRUE(h.connected());
        h.c.sim->clearFrames();
        h.delegate.clear();
    }
    void TearDown() override {
        for (const char* name : {kZeDor_TaskProgress, kEditBuffer_PresetSavedToDevice}) {
            h.engine->notificationCenter().removeObserver(&observer, ZqString(name), nullptr);
        }
    }

    // A preset file of the default preset with another name and an author.
    fs::path presetFile(const std::string& file, const std::string& name) {
        files.write(file, presetTextWithMeta("\"name\": \"" + name +
                                             "\", \"tnid\": 5, \"author\": \"someone\""));
        return files.path() / file;
    }
    ZqVariant fileProperties(const fs::path& path) {
        ZqVariant properties;
        EXPECT_GE(h.engine->GetPresetDataProperties(bufferOf(zqtest::TempFolder::read(path)),
                                                    &properties),
                  0);
        return properties;
    }
    std::vector<Frame> sent() { return h.sent(kLibrarian); }
    std::vector<ZqVariant> tasks() {
        std::vector<ZqVariant> found;
        for (const auto& delivery : observer.deliveries()) {
            if (delivery.name == kZeDor_TaskProgress) {
                found.push_back(delivery.payload);
            }
        }
        return found;
    }

    Harness h;
    RecordingObserver observer;
    zqtest::TempFolder files;
};

// ---- Kinds ----

TEST(ObjectKind, fromData) {
    ResourceCopy resources;
    const std::string preset = zqtest::TempFolder::read(resources.file("default_preset.json"));
    auto envelope = [](const char* schema, const char* compression) {
        ZqVariant data(kVarDictionary);
        data["presets"] = ZqVariant(kVarArray);
        ZqBuffer out;
        EXPECT_EQ(writeEnvelopeText(data, ZqVariant(kVarDictionary), schema, 2, compression, out,
                                    nullptr),
                  0);
        return textOf(out);
    };
    // A compressed setlist whose checksum no longer fits its payload.
    ZqVariant broken;
    ASSERT_TRUE(ZqVariant::fromJSON(bufferOf(envelope("ZqSetlist", "zlib")), broken));
    broken["compression"]["crc32"] = ZqVariant(uint32_t{12345});
    ZqBuffer brokenText;
    ASSERT_TRUE(broken.toJSON(brokenText));

    const std::pair<std::string, int32_t> rows[] = {
        {preset, 0},
        {envelope("ZqSetlist", nullptr), 2},
        {envelope("ZqSetlist", "zlib"), 2},
        {envelope("ZqBundle", nullptr), -1},
        {audioFile<ZqWAVFile>(), 3},
        {audioFile<ZqAIFFFile>(), 4},
        {"arbitrary bytes, no envelope and no audio", -1},
        {"", -1},
        {textOf(brokenText), -8306},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string& bytes = rows[i].first;
        EXPECT_EQ(EditorLibrarian::objectKindFromData(
                      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nullptr),
                  rows[i].second)
            << "row " << i;
    }
}

// ---- The object read ----

TEST_F(Library, aSlotIsReadAsDeviceData) {
    ZqBuffer data;
    int32_t kind = -1;
    ZqString name;
    ASSERT_EQ(h.engine->getObjectData(slotUrl(3), data, &kind, name), 0);
    EXPECT_EQ(kind, 1);
    const std::vector<uint8_t> stored = h.c.sim->slot(3).object;
    EXPECT_EQ(std::vector<uint8_t>(data.data(), data.data() + data.length()), stored);

    EXPECT_EQ(h.engine->getObjectData(ZqString("zqdevice://0x00250000:/preset/0/3"), data, &kind,
                                      name),
              -8102);
}

TEST_F(Library, allSlotsAreReadAsASetlistTask) {
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        ASSERT_EQ(h.engine->SetOption(1, ZqVariant(compressed)), 0);
        observer.clear();
        h.delegate.clear();
        ZqBuffer data;
        int32_t kind = -1;
        ZqString name;
        ASSERT_EQ(h.engine->getObjectData(ZqString(kAllSlots), data, &kind, name), 0);
        EXPECT_EQ(kind, 2);
        EXPECT_EQ(textOf(data).find("\"encoded_data\"") != std::string::npos, compressed);

        const std::vector<ZqVariant> posted = tasks();
        ASSERT_EQ(posted.size(), 8u) << "start, int32 0 before the first slot, five slots, end";
        EXPECT_EQ(text(posted.front().get("task")), "get_setlist");
        EXPECT_EQ(posted.front().get("status").toInt32(), 0);
        EXPECT_EQ(posted.back().get("status").toInt32(), 2);
        EXPECT_EQ(posted.back().get("progress").toUInt32(), 100u);

        // The bridge hears each as {"progress": uint32} from the event thread.
        ASSERT_TRUE(h.delegate.waitFor(kZeDor_TaskProgress, posted.size()));
        for (const auto& report : h.delegate.reports(kZeDor_TaskProgress)) {
            EXPECT_EQ(report.payload.get("progress").type(), kVarUInt32);
            EXPECT_EQ(report.poolThread, h.engine->eventThreadId());
        }

        // Every slot is in it, in order.
        EditorLibrarianSetlist setlist(h.engine->presetModelSeam(), ZqZeDorPresetV5::kNoDevice,
                                       ZqZeDorPresetV5::kNoDeviceVersion);
        ZqVariant results;
        ASSERT_GE(setlist.loadFromText(data, results), 0);
        ASSERT_EQ(setlist.getPresetCount(), 5u);
        EXPECT_EQ(text(setlist.getPreset(4)->getInfoParam(ZqVariant(int32_t{2}),
                                                           ZqVariant("name"))),
                  "Slot 4");
    }
}

TEST_F(Library, filesAreReadWithTheirKind) {
    const fs::path preset = presetFile("tone.qorzqp", "A Tone");
    files.write("ir.wav", audioFile<ZqWAVFile>());
    files.write("junk.bin", "nothing to see");
    struct Row {
        fs::path path;
        int32_t result;
        int32_t kind;
        const char* fileName;
    };
    const Row rows[] = {
        {preset, 0, 0, "tone.qorzqp"},
        {files.path() / "ir.wav", 0, 3, "ir.wav"},
        {files.path() / "junk.bin", -1, -1, ""},
        {files.path() / "missing", -1, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        ZqBuffer data;
        int32_t kind = 7;
        ZqString name;
        EXPECT_EQ(h.engine->getObjectData(fileUrl(row.path), data, &kind, name), row.result);
        EXPECT_EQ(kind, row.kind);
        EXPECT_STREQ(name.text() != nullptr ? name.text() : "", row.fileName);
        if (row.result == 0) {
            EXPECT_EQ(textOf(data), zqtest::TempFolder::read(row.path));
        }
    }
}

TEST(LibraryOffline, deviceObjectsNeedAConnectionWhileFilesDoNot) {
    Harness h;
    zqtest::TempFolder files;
    files.write("tone.qorzqp", presetTextWithMeta("\"name\": \"Offline\", \"tnid\": 5"));
    const ZqString file = fileUrl(files.path() / "tone.qorzqp");
    ZqBuffer data;
    int32_t kind = -1;
    ZqString name;
    EXPECT_EQ(h.engine->getObjectData(slotUrl(1), data, &kind, name), -8207);
    EXPECT_EQ(h.engine->putObjectData(bufferOf("x"), 1, slotUrl(1), ZqString("")), -8207);
    EXPECT_EQ(h.engine->SetObjectName(ZqString("zqdevice://0x00240002:/ir/1"), ZqString("x")),
              -8207);
    EXPECT_EQ(h.engine->getObjectData(file, data, &kind, name), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(h.engine->SetObjectProperty(file, ZqVariant("author"), ZqVariant("me")), 0);
    ZqVariant author;
    EXPECT_EQ(h.engine->GetObjectProperty(file, ZqVariant("author"), &author), 0);
    EXPECT_EQ(text(author), "me");
}

// ---- The object put ----

TEST_F(Library, deviceDataToAFileBecomesPresetTextThatLoadsBack) {
    ZqBuffer data;
    int32_t kind = -1;
    ZqString name;
    ASSERT_EQ(h.engine->getObjectData(slotUrl(2), data, &kind, name), 0);
    const fs::path target = files.path() / "from-slot.qorzqp";
    ASSERT_EQ(h.engine->putObjectData(data, kind, fileUrl(target), ZqString("")), 0);
    const std::string written = zqtest::TempFolder::read(target);
    EXPECT_EQ(EditorLibrarian::objectKindFromData(
                  reinterpret_cast<const uint8_t*>(written.data()), written.size(), nullptr),
              0);
    ASSERT_EQ(h.engine->LoadPreset(fileUrl(target)), 0);
    EXPECT_EQ(text(h.engine->activeEditBuffer()->getPresetProperty("name")), "Slot 2");
}

TEST_F(Library, presetTextToASlotIsSavedThereAndAnnounced) {
    const std::string preset =
        presetTextWithMeta("\"name\": \"Put Here\", \"tnid\": 9");
    ASSERT_EQ(h.engine->putObjectData(bufferOf(preset), 0, slotUrl(2), ZqString("")), 0);
    const std::vector<Frame> library = sent();
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].type, 13u);
    EXPECT_EQ(word(library[0].payload, 0), 2u);
    EXPECT_EQ(nameInDeviceData(h, h.c.sim->slot(2).object), "Put Here");
    ASSERT_TRUE(h.delegate.waitFor(kEditBuffer_PresetSavedToDevice));
    const auto saved = h.delegate.reports(kEditBuffer_PresetSavedToDevice);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].payload.get("presetIndex").toInt32(), 2);
    EXPECT_FALSE(saved[0].payload.get("onDevice").toBool());
    EXPECT_EQ(saved[0].poolThread, h.engine->eventThreadId());
}

TEST_F(Library, refusedPuts) {
    const std::string preset = presetTextWithMeta("\"name\": \"Refused\", \"tnid\": 9");
    struct Row {
        const char* url;
        int32_t kind;
        int32_t result;
    };
    const Row rows[] = {
        {kAllSlots, 0, -8103},                          // preset text is no setlist
        {"zqdevice://0x00240002:/ir/1", 3, -3},         // the family converts no impulse response
        {"zqdevice://0x00240002:/favorite/0/1", 0, -8101},
        {"zqdevice://0x00250000:/preset/0/1", 0, -8102},
        {"not a url", 0, -8100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(h.engine->putObjectData(bufferOf(preset), row.kind, ZqString(row.url),
                                          ZqString("x")),
                  row.result);
    }
    EXPECT_TRUE(sent().empty()) << "nothing reached the device";
    EXPECT_EQ(h.engine->PutObjectFromFile(slotUrl(1), bufferOf("no kind at all")), -8103);
}

TEST_F(Library, aSetlistIsWrittenSlotBySlotAndTheTaskAlwaysEnds) {
    // A setlist of the first three slots, made from the device's own presets.
    EditorLibrarianSetlist source(h.engine->presetModelSeam(), ZqZeDorPresetV5::kNoDevice,
                                  ZqZeDorPresetV5::kNoDeviceVersion);
    ZqBuffer all;
    int32_t kind = -1;
    ZqString name;
    ASSERT_EQ(h.engine->getObjectData(ZqString(kAllSlots), all, &kind, name), 0);
    ZqVariant results;
    ASSERT_GE(source.loadFromText(all, results), 0);
    ZqVariant data;
    ZqVariant meta;
    ASSERT_GE(source.toVariant(data, meta, results), 0);
    data["presets"].array()->removeAt(4);
    data["presets"].array()->removeAt(3);
    ZqBuffer three;
    ASSERT_EQ(writeEnvelopeText(data, meta, "ZqSetlist", 2, nullptr, three, nullptr), 0);
    for (uint32_t i = 0; i < 5; ++i) {
        h.c.sim->setSlot(i, {{}, "", 0});
    }
    h.c.sim->clearFrames();
    observer.clear();

    ASSERT_EQ(h.engine->putObjectData(three, 2, ZqString(kAllSlots), ZqString("")), 0);
    std::vector<uint32_t> written;
    for (const Frame& frame : sent()) {
        if (frame.type == 13) {
            written.push_back(word(frame.payload, 0));
        }
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(nameInDeviceData(h, h.c.sim->slot(2).object), "Slot 2");
    EXPECT_TRUE(h.c.sim->slot(3).object.empty());
    std::vector<ZqVariant> posted = tasks();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(text(posted.front().get("task")), "put_setlist");
    EXPECT_EQ(posted.back().get("status").toInt32(), 2);

    // A write the device refuses still ends the task.
    observer.clear();
    h.refuse(kLibrarian, 13);
    EXPECT_LT(h.engine->putObjectData(three, 2, ZqString(kAllSlots), ZqString("")), 0);
    posted = tasks();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().get("status").toInt32(), 2);
}

// A restore answers success exactly when every preset of its file was written: presets left out
// for want of slots make it fail, while empty positions (first or in the middle) are skipped and
// leave their slots as they were. The task's last report says how many presets were written.
TEST_F(Library, aSetlistRestoreFailsOnlyForPresetsLeftOut) {
    EditorLibrarianSetlist source(h.engine->presetModelSeam(), ZqZeDorPresetV5::kNoDevice,
                                  ZqZeDorPresetV5::kNoDeviceVersion);
    ZqBuffer all;
    int32_t kind = -1;
    ZqString name;
    ASSERT_EQ(h.engine->getObjectData(ZqString(kAllSlots), all, &kind, name), 0);
    ZqVariant results;
    ASSERT_GE(source.loadFromText(all, results), 0);
    ZqVariant data;
    ZqVariant meta;
    ASSERT_GE(source.toVariant(data, meta, results), 0);
    const auto appended = [](int more) {
        return [more](ZqVariant::Array& presets) {
            const ZqVariant first = presets[0];
            for (int i = 0; i < more; ++i) {
                presets.append(first);
            }
        };
    };
    const auto emptied = [](uint32_t position) {
        return [position](ZqVariant::Array& presets) { presets[position] = ZqVariant(kVarDictionary); };
    };
    struct Row {
        const char* name;
        std::function<void(ZqVariant::Array&)> change;
        int32_t status;
        std::vector<uint32_t> slots;  // written, in order
        uint32_t total;               // presets of the file
    };
    const Row rows[] = {
        {"seven presets for five slots", appended(2), EditorLibrarianSetlist::kPresetsNotWritten, {0, 1, 2, 3, 4}, 7},
        {"twelve presets for five slots", appended(7), EditorLibrarianSetlist::kPresetsNotWritten, {0, 1, 2, 3, 4}, 12},
        {"the first position empty", emptied(0), 0, {1, 2, 3, 4}, 4},
        {"a middle position empty", emptied(2), 0, {0, 1, 3, 4}, 4},
        {"a position holding no preset", [](ZqVariant::Array& presets) { presets[2] = ZqVariant("x"); }, 0,
         {0, 1, 3, 4}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ZqVariant changed = data;
        row.change(*changed["presets"].array());
        ZqBuffer file;
        ASSERT_EQ(writeEnvelopeText(changed, meta, "ZqSetlist", 2, nullptr, file, nullptr), 0);
        std::vector<std::vector<uint8_t>> before;
        for (uint32_t slot = 0; slot < 5; ++slot) before.push_back(h.c.sim->slot(slot).object);
        h.c.sim->clearFrames();
        observer.clear();

        EXPECT_EQ(h.engine->putObjectData(file, 2, ZqString(kAllSlots), ZqString("")), row.status);
        std::vector<uint32_t> slots;
        for (const Frame& frame : sent()) {
            if (frame.type == 13) {
                slots.push_back(word(frame.payload, 0));
            }
        }
        EXPECT_EQ(slots, row.slots);
        for (uint32_t slot = 0; slot < 5; ++slot) {
            if (std::find(row.slots.begin(), row.slots.end(), slot) == row.slots.end()) {
                EXPECT_EQ(h.c.sim->slot(slot).object, before[slot]) << "slot " << slot << " kept";
            }
        }
        const std::vector<ZqVariant> posted = tasks();
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back().get("status").toInt32(), 2);
        EXPECT_EQ(posted.back().get("written").toUInt32(), row.slots.size());
        EXPECT_EQ(posted.back().get("total").toUInt32(), row.total);
    }
}

// ---- Copy, export, move and folder information ----

TEST_F(Library, aSlotCopiedToAFileAndOnToAnotherSlotKeepsItsBytes) {
    // Device data carries no tone identity into a preset (it reads back as 0), so the slot's
    // preset has none to lose.
    h.c.sim->setSlot(1, h.namedPreset(presetTextWithMeta("\"name\": \"x\", \"tnid\": 0"),
                                      "Slot 1", 0));
    const ZqString file = fileUrl(files.path() / "slot1.qorzqp");
    ASSERT_EQ(h.engine->CopyObject(slotUrl(1), file), 0);
    ASSERT_EQ(h.engine->CopyObject(file, slotUrl(4)), 0);
    EXPECT_EQ(h.c.sim->slot(4).object, h.c.sim->slot(1).object);
}

TEST_F(Library, exportGivesPresetTextOrNothing) {
    ZqBuffer out = bufferOf("old content");
    ASSERT_EQ(h.engine->ExportObject(slotUrl(3), &out), 0);
    EditorLibrarianPreset preset(ZqZeDorPresetV5::kNoDevice, ZqZeDorPresetV5::kNoDeviceVersion);
    ASSERT_GE(preset.importFromText(reinterpret_cast<const char*>(out.data()), out.length(), 1, 0),
              0);
    EXPECT_EQ(text(preset.getInfoParam(ZqVariant(int32_t{2}), ZqVariant("name"))), "Slot 3");

    h.refuse(kLibrarian, 12);
    out = bufferOf("old content");
    EXPECT_LT(h.engine->ExportObject(slotUrl(3), &out), 0);
    EXPECT_EQ(out.length(), 0u);
}

TEST_F(Library, folderInformationAndObjectInformation) {
    struct Row {
        const char* url;
        int32_t result;
        uint32_t count;
    };
    const Row rows[] = {
        {"zqdevice://0x00240002:/preset", 0, 1},
        {"zqdevice://0x00240002:/preset/0", 0, 5},
        {"zqdevice://0x00240002:/preset/0/2", -8101, 0},
        {"file:///tmp/folder", -8100, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        uint32_t count = 99;
        EXPECT_EQ(h.engine->GetFolderInfo(ZqString(row.url), &count), row.result);
        EXPECT_EQ(count, row.count);
    }
    ZqVariant info;
    EXPECT_EQ(h.engine->GetObjectInfo(slotUrl(2), ZqVariant("name"), ZqVariant(), &info), -3);
    EXPECT_EQ(h.engine->GetObjectInfo(fileUrl(files.path() / "x"), ZqVariant("name"), ZqVariant(),
                                      &info),
              -3);
}

TEST_F(Library, movingASlot) {
    EXPECT_EQ(h.engine->MoveObject(fileUrl(files.path() / "x.qorzqp"), 1), -1);
    for (const auto& [from, to] : {std::pair<uint32_t, uint32_t>{5, 1}, {1, 5}}) {
        EXPECT_EQ(h.engine->MoveObject(slotUrl(from), to), -2) << from << " to " << to;
    }
    EXPECT_EQ(h.c.sim->slot(1).name, "Slot 1") << "a refused move changes nothing";

    h.c.sim->clearFrames();
    ASSERT_EQ(h.engine->MoveObject(slotUrl(1), 3), 0);
    const std::vector<Frame> library = sent();
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].type, 10u);
    EXPECT_EQ(word(library[0].payload, 0), 3u);
    EXPECT_EQ(word(library[0].payload, 4), 1u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 5; ++i) {
        names.push_back(h.c.sim->slot(i).name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Slot 0", "Slot 2", "Slot 3", "Slot 1", "Slot 4"}));
}

// ---- Names ----

TEST_F(Library, aFileRenameKeepsEveryOtherMember) {
    const fs::path file = presetFile("tone.qorzqp", "Before");
    ASSERT_EQ(h.engine->SetObjectName(fileUrl(file), ZqString("After")), 0);
    const ZqVariant properties = fileProperties(file);
    EXPECT_EQ(text(properties.get("name")), "After");
    EXPECT_EQ(text(properties.get("author")), "someone");
    EXPECT_EQ(properties.get("tnid").toInt32(), 5);
    ZqString name("untouched");
    EXPECT_EQ(h.engine->GetObjectName(fileUrl(file), &name), -3);
    EXPECT_EQ(name.length(), 0u);
}

TEST_F(Library, aDevicePresetRenameReadsPausesAndWritesTheSlot) {
    struct Pauses {
        std::mutex mutex;
        std::vector<std::pair<uint32_t, size_t>> taken;  // (ms, frames sent before it)
        QorSimulator* sim;
    } pauses{{}, {}, h.c.sim.get()};
    h.engine->setPauseFunction(
        [](uint32_t ms, void* context) {
            auto* self = static_cast<Pauses*>(context);
            const size_t before =
                self->sim->frames(kLibrarian, Frame::Direction::FromHost).size();
            std::lock_guard<std::mutex> guard(self->mutex);
            self->taken.push_back({ms, before});
        },
        &pauses);

    ASSERT_EQ(h.engine->SetObjectName(slotUrl(2), ZqString("Renamed")), 0);
    const std::vector<Frame> library = sent();
    ASSERT_EQ(library.size(), 2u);
    EXPECT_EQ(library[0].type, 12u);
    EXPECT_EQ(word(library[0].payload, 0), 2u);
    EXPECT_EQ(library[1].type, 13u);
    EXPECT_EQ(word(library[1].payload, 0), 2u);
    ASSERT_EQ(pauses.taken.size(), 1u);
    EXPECT_EQ(pauses.taken[0], (std::pair<uint32_t, size_t>{250, 1}));
    EXPECT_EQ(nameInDeviceData(h, h.c.sim->slot(2).object), "Renamed");

    // A read the device refuses writes nothing.
    h.c.sim->clearFrames();
    h.refuse(kLibrarian, 12);
    EXPECT_LT(h.engine->SetObjectName(slotUrl(3), ZqString("Never")), 0);
    for (const Frame& frame : sent()) {
        EXPECT_NE(frame.type, 13u);
    }
    h.engine->setPauseFunction(nullptr, nullptr);
}

TEST_F(Library, namesOfSlotsAndRefusedObjects) {
    ZqString name;
    h.c.sim->clearFrames();
    ASSERT_EQ(h.engine->GetObjectName(slotUrl(4), &name), 0);
    EXPECT_STREQ(name.text(), "Slot 4");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].type, 6u);

    for (const char* url : {"zqdevice://0x00240002:/preset/0", "zqdevice://0x00240002:/ir",
                            "zqdevice://0x00240002:/favorite/0/1"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(h.engine->SetObjectName(ZqString(url), ZqString("x")), -8101);
        EXPECT_EQ(h.engine->GetObjectName(ZqString(url), &name), -8101);
    }
}

// ---- Properties ----

TEST_F(Library, propertiesOfAPresetFile) {
    const fs::path file = presetFile("tone.qorzqp", "Props");
    const ZqString url = fileUrl(file);
    ASSERT_EQ(h.engine->SetObjectProperty(url, ZqVariant("author"), ZqVariant("x")), 0);
    ZqVariant value;
    ASSERT_EQ(h.engine->GetObjectProperty(url, ZqVariant("author"), &value), 0);
    EXPECT_EQ(text(value), "x");
    ZqVariant all;
    ASSERT_EQ(h.engine->GetObjectProperties(url, &all), 0);
    EXPECT_EQ(text(all.get("name")), "Props");
    EXPECT_EQ(all.get("tnid").toInt32(), 5);
    ASSERT_EQ(h.engine->GetObjectProperty(url, ZqVariant("device"), &value), 0);
    EXPECT_EQ(value.toUInt32(), 0x240002u);

    ZqVariant onlyName(kVarDictionary);
    onlyName["name"] = ZqVariant("A");
    ASSERT_EQ(h.engine->SetObjectProperties(url, onlyName, true), 0);
    ASSERT_EQ(h.engine->GetObjectProperties(url, &all), 0);
    ASSERT_NE(all.dictionary(), nullptr);
    EXPECT_EQ(all.dictionary()->count(), 1u);
    EXPECT_EQ(text(all.get("name")), "A");
}

TEST_F(Library, propertiesOfADeviceSlotAreItsNameOnly) {
    ZqVariant value;
    EXPECT_EQ(h.engine->GetObjectProperty(slotUrl(1), ZqVariant("author"), &value), -3);
    EXPECT_EQ(h.engine->SetObjectProperty(slotUrl(1), ZqVariant("author"), ZqVariant("x")), -3);
    ASSERT_EQ(h.engine->GetObjectProperty(slotUrl(1), ZqVariant("name"), &value), 0);
    EXPECT_EQ(text(value), "Slot 1");
}

TEST(PresetDataProperties, textThatIsNoPresetIsLeftAsItWas) {
    Harness h;
    ZqBuffer notPreset = bufferOf("{\"schema\": \"ZqBundle\"}");
    EXPECT_LT(h.engine->SetPresetDataProperty(&notPreset, ZqVariant("author"), ZqVariant("x")), 0);
    EXPECT_EQ(textOf(notPreset), "{\"schema\": \"ZqBundle\"}");

    // The second entries answer as the operations they stand for.
    ZqBuffer preset = bufferOf(presetTextWithMeta("\"name\": \"P\", \"tnid\": 5"));
    ZqBuffer copy = bufferOf(textOf(preset));
    ASSERT_EQ(h.engine->SetPresetDataProperty(&preset, ZqVariant("author"), ZqVariant("y")),
              h.engine->SetPresetDataPropertyForward(&copy, ZqVariant("author"), ZqVariant("y")));
    EXPECT_EQ(textOf(preset), textOf(copy));
    ZqVariant direct;
    ZqVariant forwarded;
    EXPECT_EQ(h.engine->GetPresetDataProperty(preset, ZqVariant("author"), &direct),
              h.engine->GetPresetDataPropertyForward(preset, ZqVariant("author"), &forwarded));
    EXPECT_EQ(text(direct), "y");
    EXPECT_EQ(text(forwarded), "y");
}

// ---- Whole-file reads are bounded ----

TEST_F(Library, aFileAboveTheEnvelopeCapIsRefusedUnread) {
    const fs::path huge = files.path() / "huge.qorzqp";
    {
        std::ofstream(huge) << "";
    }
    fs::resize_file(huge, kEnvelopeMaxDecompressedSize + 1);
    const ZqString url = fileUrl(huge);
    ZqBuffer data;
    int32_t kind = 7;
    ZqString name;
    EXPECT_EQ(h.engine->getObjectData(url, data, &kind, name), -1);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(h.engine->LoadPreset(url), -404);
    uint64_t tone = 1;
    EXPECT_EQ(h.engine->GetToneId(url, &tone), -404);
    EXPECT_EQ(h.engine->SetObjectName(url, ZqString("x")), -404);
}


// ---- Impulse responses, which this family has no slots for: stub utilities give it four ----

class ImpulseResponseUtilities : public RecordingUtilities {
public:
    uint32_t getImpulseResponseSlotCount(uint32_t, ZqBuffer*, ImpulseResponseFormat*,
                                         uint32_t) const override {
        return 4;
    }
    uint32_t objectNameReadMode() const override { return shortNames.load() ? 1 : 0; }

    std::atomic<bool> shortNames{false};
};

class ImpulseResponses : public ::testing::Test {
protected:
    void SetUp() override {
        // As the vezurozer describes its slots: one channel of 2048 float32 samples at 48 kHz.
        std::vector<uint8_t> descriptor(68, 0);
        const char name[] = "Old Room";
        std::memcpy(descriptor.data() + 8, name, sizeof name);
        for (const auto& [offset, value] : {std::pair<size_t, uint32_t>{40, 1}, {44, 2048}, {48, 4}, {52, 48000}}) {
            for (size_t b = 0; b < 4; ++b) {
                descriptor[offset + b] = static_cast<uint8_t>(value >> (8 * b));
            }
        }
        h.c.sim->setImpulseResponseDescriptor(1, descriptor);
        samples.resize(8192);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<uint8_t>(i * 7);
        }
        h.c.sim->setImpulseResponseData(1, samples);
        ASSERT_TRUE(h.connected());
        h.engine->setPauseFunction([](uint32_t, void*) {}, nullptr);
        h.c.sim->clearFrames();
    }
    std::string storedName() {
        const std::vector<uint8_t> descriptor = h.c.sim->impulseResponseDescriptor(1);
        return std::string(reinterpret_cast<const char*>(descriptor.data()) + 8);
    }
    std::vector<uint32_t> commands() {
        std::vector<uint32_t> found;
        for (const Frame& frame : h.sent(kLibrarian)) {
            found.push_back(frame.type);
        }
        return found;
    }

    ImpulseResponseUtilities* utilities = new ImpulseResponseUtilities();
    Harness h{QorSimulator::Model::Qor30ZrWireless, utilities};
    std::vector<uint8_t> samples;
    const ZqString url{"zqdevice://0x00240002:/ir/1"};
};

TEST_F(ImpulseResponses, aRenameKeepsAtMost31BytesOfWholeCharacters) {
    const std::string forty(40, 'n');
    const std::string thirtyOne(31, 'w');
    // 30 bytes, then a two-byte character whose second byte would be the 32nd.
    const std::string split = std::string(30, 's') + "\xC3\xA9";
    const std::pair<std::string, std::string> rows[] = {
        {forty, std::string(31, 'n')},
        {thirtyOne, thirtyOne},
        {split, std::string(30, 's')},
        {"", ""},
    };
    for (const auto& [name, stored] : rows) {
        SCOPED_TRACE(name);
        h.c.sim->clearFrames();
        ASSERT_EQ(h.engine->SetObjectName(url, ZqString(name.c_str())), 0);
        EXPECT_EQ(commands(), (std::vector<uint32_t>{16, 17}));
        EXPECT_EQ(storedName(), stored);
        EXPECT_EQ(h.c.sim->impulseResponseDescriptor(1)[8 + stored.size()], 0);
        EXPECT_EQ(h.c.sim->impulseResponseData(1), samples) << "the samples go back unchanged";
        ZqString read;
        ASSERT_EQ(h.engine->GetObjectName(url, &read), 0);
        EXPECT_EQ(std::string(read.text() != nullptr ? read.text() : ""), stored);
    }
}

TEST_F(ImpulseResponses, shortNamesGoToTheDeviceAsTheyAre) {
    utilities->shortNames.store(true);
    ASSERT_EQ(h.engine->SetObjectName(url, ZqString("Hall")), 0);
    ZqString read;
    ASSERT_EQ(h.engine->GetObjectName(url, &read), 0);
    EXPECT_STREQ(read.text(), "Hall");
    EXPECT_EQ(commands(), (std::vector<uint32_t>{24, 23}));
}

TEST_F(ImpulseResponses, aSlotIsReadAsSamplesAndWrittenToAFileAsAWave) {
    ZqBuffer data;
    int32_t kind = -1;
    ZqString name;
    ASSERT_EQ(h.engine->getObjectData(url, data, &kind, name), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(std::vector<uint8_t>(data.data(), data.data() + data.length()), samples);
    EXPECT_EQ(h.engine->getObjectData(ZqString("zqdevice://0x00240002:/ir"), data, &kind, name),
              -1);

    zqtest::TempFolder files;
    ASSERT_EQ(h.engine->CopyObject(url, fileUrl(files.path() / "room.wav")), 0);
    const std::string wave = zqtest::TempFolder::read(files.path() / "room.wav");
    EXPECT_EQ(EditorLibrarian::objectKindFromData(reinterpret_cast<const uint8_t*>(wave.data()),
                                                  wave.size(), nullptr),
              3);
    EXPECT_EQ(h.engine->CopyObject(fileUrl(files.path() / "room.wav"), url), -3)
        << "the family converts no impulse response for the device";

    // A slot described with a sample width no float has: no file that no reader takes.
    std::vector<uint8_t> descriptor = h.c.sim->impulseResponseDescriptor(1);
    descriptor[48] = 3;
    h.c.sim->setImpulseResponseDescriptor(1, descriptor);
    EXPECT_EQ(h.engine->CopyObject(url, fileUrl(files.path() / "odd.wav")), kZeDorUnsupportedAudio);
    EXPECT_FALSE(std::filesystem::exists(files.path() / "odd.wav"));
}

}  // namespace
