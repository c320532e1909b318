/*
 * Tests an edit buffer in two settings: without a device, on a shared engine whose utilities
 * record uploads, and with two running services that are attached and detached. A change enters
 * through a setter, a queued post or a whole adopted preset, and the tests look at where it comes
 * out: the preset read under its lock, the notification caught by the observer, and the upload
 * list. A direct property change is announced on the caller's thread, a queued one on a worker
 * thread that must have ended once the buffer is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditBufferContext.h"
#include "EditorFirmwareService.h"
#include "EditorLibrarian.h"
#include "EngineFixture.h"
#include "LibrarianFirmwareService.h"
#include "QorConnection.h"
#include "RecordingObserver.h"
#include "ZqBuffer.h"
#include "ZqEditorNotifications.h"
#include "ZqThreadPool.h"

// The edit buffer: its preset file, preset properties, queued notifications, the hand-over of a
// preset and the attach and detach of a device's services.

namespace {

// Group 2 addresses preset properties such as "name"; the same number comes back as the int32
// "groupID" in the property notification.
const ZqVariant kMetaGroup{int32_t{2}};

// Holds the preset lock just for the read and releases it before the text is built. A property
// that is no string yields "", so a comparison fails instead of dereferencing null.
std::string presetName(EditBufferContext& buffer) {
    EditorLibrarianPreset* preset = buffer.lockPreset();
    const ZqVariant name = preset->getInfoParam(kMetaGroup, ZqVariant("name"));
    buffer.unlockPreset();
    return name.string() != nullptr ? name.string()->text() : "";
}

// A shared engine with recording utilities over the synthetic resources: the preset model finds
// its utilities and model definitions, and the edit buffers post on the engine's center.
class EditBufferTest : public ::testing::Test {
protected:
    // The engine must be shared and initialized before a test makes a buffer, because the buffers
    // reach it as the shared instance and not through a parameter. The failing assertion ends
    // SetUp before the observer is registered.
    void SetUp() override {
        utilities = new RecordingUtilities();
        engine = new EditorLibrarian(utilities);
        EditorLibrarianTestAccess::makeShared(engine);
        ASSERT_EQ(engine->Initialize(resources.zqPath()), 0);
        for (const char* name : {kEditBuffer_PropChanged, kEditBuffer_ParamChanged}) {
            engine->notificationCenter().addObserver(&observer, ZqString(name), nullptr);
        }
    }
    // The notification center belongs to the engine, so the observer has to be taken off before
    // the engine is deleted.
    void TearDown() override {
        for (const char* name : {kEditBuffer_PropChanged, kEditBuffer_ParamChanged}) {
            engine->notificationCenter().removeObserver(&observer, ZqString(name), nullptr);
        }
        delete engine;
    }
    std::unique_ptr<EditBufferContext> makeBuffer(const char* presetFile,
                                                  uint32_t deviceId = 0x240002) {
        return std::make_unique<EditBufferContext>(deviceId, 0,
                                                   ZqString(resources.file(presetFile).c_str()));
    }

    ResourceCopy resources;
    // Handed to the engine's constructor and not deleted here; the pointer is kept to read the
    // recorded uploads and is valid while the engine lives.
    RecordingUtilities* utilities = nullptr;
    EditorLibrarian* engine = nullptr;
    RecordingObserver observer;
};

TEST_F(EditBufferTest, presetPropertiesAreStoredAnnouncedAndUploadedOnRequest) {
    struct Row {
        const char* name;
        bool sendToDevice;
        size_t uploads;
    };
    const Row rows[] = {{"kept in the editor", false, 0}, {"sent to the device", true, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        observer.clear();
        // The upload list keeps growing across the rows, so the test compares the increase with
        // the expected count: 0 for the first row, 1 for the second.
        const size_t uploadsBefore = utilities->uploads().size();
        auto buffer = makeBuffer("default_preset.json");
        ASSERT_EQ(buffer->lastResult(), 0);
        ASSERT_FALSE(buffer->getDirtyState());

        const ZqVariant value("Lead Tone");
        EXPECT_EQ(buffer->setPresetProperty("name", &value, row.sendToDevice), 0);
        EXPECT_EQ(buffer->lastResult(), 0);
        EXPECT_TRUE(buffer->getDirtyState());
        EXPECT_EQ(presetName(*buffer), "Lead Tone");

        const auto deliveries = observer.deliveries();
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].name, kEditBuffer_PropChanged);
        EXPECT_EQ(deliveries[0].sender, buffer.get());
        // The announcement has arrived by the time setPresetProperty returns, which is why the
        // deliveries are read without waiting.
        EXPECT_EQ(deliveries[0].thread, std::this_thread::get_id());
        const ZqVariant& payload = deliveries[0].payload;
        EXPECT_EQ(payload.get("groupID").type(), kVarInt32);
        EXPECT_EQ(payload.get("groupID").toInt32(), 2);
        EXPECT_STREQ(payload.get("tagID").string()->text(), "name");
        EXPECT_STREQ(payload.get("value").string()->text(), "Lead Tone");

        const auto uploads = utilities->uploads();
        ASSERT_EQ(uploads.size() - uploadsBefore, row.uploads);
        if (row.uploads != 0) {
            EXPECT_EQ(uploads.back().name, "name");
            EXPECT_EQ(uploads.back().value, "Lead Tone");
            EXPECT_EQ(uploads.back().device, uint64_t{0x240002});
            EXPECT_EQ(uploads.back().symbols, nullptr) << "no device attached";
        }
    }
}

TEST_F(EditBufferTest, queuedParamChangeIsPostedByTheWorkerAndTheWorkerEndsWithTheBuffer) {
    auto idle = makeBuffer("default_preset.json");
    // Thread id 0 means that no worker exists: the worker is started by the first queued post, not
    // by making the buffer.
    EXPECT_EQ(EditBufferContextTestAccess::queueThreadId(*idle), 0u);
    idle.reset();  // nothing to wait for

    auto buffer = makeBuffer("default_preset.json");
    ZqVariant payload(kVarDictionary);
    payload["groupID"] = ZqVariant("QorGroupAmp");
    payload["paramID"] = ZqVariant("Gain");
    payload["value"] = ZqVariant(0.5f);
    buffer->postParamChanged(&payload);
    payload["value"] = ZqVariant(0.9f);  // the queue holds its own copy
    // The id has to be taken while the buffer exists; after the reset below it is the only handle
    // left for asking the pool about the thread.
    const uint32_t worker = EditBufferContextTestAccess::queueThreadId(*buffer);
    // Delivery happens on another thread, so the test polls up to 2000 times with a pause of at
    // least 1 ms. If nothing comes, the size assertion below fails instead of the test hanging.
    for (int i = 0; i < 2000 && observer.deliveries().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto deliveries = observer.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].name, kEditBuffer_ParamChanged);
    EXPECT_EQ(deliveries[0].sender, buffer.get());
    EXPECT_NE(deliveries[0].thread, std::this_thread::get_id());
    // The payload was changed to 0.9 after posting, so 0.5 here shows that the queue did not share
    // the caller's dictionary.
    EXPECT_FLOAT_EQ(deliveries[0].payload.get("value").floatValue(), 0.5f);

    buffer.reset();
    EXPECT_FALSE(ZqThreadPool::instance()->isRunning(worker));
}

TEST_F(EditBufferTest, adoptPresetCopiesTheWholePreset) {
    auto source = makeBuffer("default_preset_acoustic.json", 0x240003);
    auto target = makeBuffer("default_preset.json");
    ASSERT_EQ(source->lastResult(), 0);
    const ZqVariant name("Carried");
    ASSERT_EQ(source->setPresetProperty("name", &name, false), 0);

    EditorLibrarianPreset* carried = source->lockPreset();
    // Clone and expected value are taken under one lock, so both describe the same state of the
    // source, with the name "Carried" in it.
    std::unique_ptr<EditorLibrarianPreset> copy(
        static_cast<EditorLibrarianPreset*>(carried->clone()));
    ZqVariant expected;
    ASSERT_GE(carried->toVariant(expected), 0);
    source->unlockPreset();

    // A null preset is ignored: the target still has the name from its own file.
    target->adoptPreset(nullptr);
    EXPECT_EQ(presetName(*target), "Default Electric");
    target->adoptPreset(copy.get());
    EditorLibrarianPreset* adopted = target->lockPreset();
    ZqVariant actual;
    ASSERT_GE(adopted->toVariant(actual), 0);
    // The two presets are compared through their JSON text, which covers the entire content in one
    // check and prints a readable difference on failure.
    ZqBuffer actualText;
    ZqBuffer expectedText;
    actual.toJSON(actualText);
    expected.toJSON(expectedText);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(actualText.data()), actualText.length()),
        std::string(reinterpret_cast<const char*>(expectedText.data()), expectedText.length()));
    // The device ID comes along with the copy: the target was made for 0x240002 and now reports
    // the source's 0x240003.
    EXPECT_EQ(adopted->getDeviceId(), 0x240003u);
    EXPECT_FALSE(adopted->isModified()) << "a copied preset starts unmodified";
    EXPECT_EQ(adopted->getValidatedDeviceId(), copy->getValidatedDeviceId());
    target->unlockPreset();
    EXPECT_EQ(presetName(*target), "Carried");
}

// Attach and detach with services that completed their handshakes with the simulated
// vezurozer.
TEST(EditBufferServicesTest, attachTakesTheDeviceFromTheEditorAndDetachClearsOnlyTheServices) {
    QorConnection c;
    // With this option the handshake has finished when start() returns, so isReady() can be
    // asserted directly below without a wait.
    constexpr uint32_t kInline = FirmwareServiceInterfaceBase::kOptionInlineHandshake;
    const ZqString table(c.resourceTablePath().c_str());
    const ZqString cache(c.cacheTablePath().c_str());
    EditorFirmwareService editor(table, cache, c.midiDeviceId(), 0x1310100, kInline, c.editorPort);
    LibrarianFirmwareService librarian(table, cache, c.midiDeviceId(), 0x1310100, kInline,
                                       c.librarianPort);
    ASSERT_EQ(editor.start(), 0);
    ASSERT_EQ(librarian.start(), 0);
    ASSERT_TRUE(editor.isReady());
    ASSERT_TRUE(librarian.isReady());
    const SymbolTable* chosen = editor.controlInterface()->chosenSymbolTable();
    ASSERT_NE(chosen, nullptr);

    EditBufferContext buffer(0x240002, 0, ZqString(c.folder.file("missing.json").c_str()));
    // A preset file that can't be found leaves -400 as the last result, yet the buffer stays
    // usable for attaching services.
    EXPECT_EQ(buffer.lastResult(), -400);
    EXPECT_FALSE(buffer.servicesReady());
    buffer.attachServices(&editor, nullptr, 1);
    buffer.attachServices(nullptr, &librarian, 1);
    EXPECT_EQ(buffer.editorService(), nullptr) << "both services or none";

    buffer.attachServices(&editor, &librarian, 1);
    EXPECT_TRUE(buffer.servicesReady());
    EXPECT_EQ(buffer.editorService(), &editor);
    EXPECT_EQ(buffer.librarianService(), &librarian);
    EXPECT_EQ(editor.delegate(), &buffer);
    EXPECT_EQ(buffer.tunerState(), 0u);
    // This pointer is kept and read again after the detach, where the symbols must be null while
    // the device ID is unchanged.
    const DeviceDataContext* context = buffer.deviceDataContext();
    EXPECT_EQ(context->deviceId, c.midiDeviceId());
    EXPECT_EQ(context->deviceVersion, 0x1310100u);
    EXPECT_EQ(context->symbols, chosen);
    EditorLibrarianPreset* preset = buffer.lockPreset();
    EXPECT_EQ(preset->getDeviceId(), c.midiDeviceId());
    EXPECT_EQ(preset->getDeviceVersion(), 0x1310100u);
    // Remembered so that the check after the detach proves that detaching leaves the modified
    // state as it was, whichever value it has.
    const bool modified = preset->isModified();
    buffer.unlockPreset();

    buffer.detachServices();
    buffer.joinStoppedLoops();
    EXPECT_FALSE(buffer.servicesReady());
    EXPECT_EQ(buffer.editorService(), nullptr);
    EXPECT_EQ(buffer.librarianService(), nullptr);
    EXPECT_EQ(editor.delegate(), nullptr);
    EXPECT_EQ(context->symbols, nullptr);
    EXPECT_EQ(context->deviceId, c.midiDeviceId()) << "the device stays known";
    preset = buffer.lockPreset();
    EXPECT_EQ(preset->getDeviceId(), c.midiDeviceId());
    EXPECT_EQ(preset->isModified(), modified);
    buffer.unlockPreset();

    // The services belong to the test, not to the buffer, and are stopped after the buffer has let
    // go of them.
    editor.stop();
    librarian.stop();
}

}  // namespace
