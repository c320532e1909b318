// The librarian panel on the view kit over the real registry, bridge, engine and device library,
// connected to the simulated vezurozer through the virtual MIDI service (the real SysEx bytes),
// on the real clock:
// - a rename round trip: Return in the title editor of a row (opened by a slow second click, the
//   name typed) until the row shows the new name; held_ms is how long the Return keeps the main
//   thread (the engine's rename runs on it). Each name is then read back from the vezurozer
//   through the engine: a slot that does not carry it stops the benchmark.
// - the list's refresh after a slot renamed behind it (as another screen would, from a thread of
//   its own): from "presetListChanged" reaching the registry until the row shows the new name,
//   the list reading the names from the registry and its row refilled. The bridge keeps the name
//   it wrote, so neither it nor the engine reads a name from the vezurozer here: the librarian
//   commands the vezurozer received after the rename's write (commands_after_write) are counted
//   and must stay none. Beside the mean, the fastest refresh of the repetition (fastest_ms).
// - the engine's own read of one slot's name from the vezurozer; beside it the
//   engine's own rename of the slot (read, its fixed pauses, write), the share of the round trip
//   below the screens and the bridge.
// Wall time per operation.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "APIV3Engine.h"
#include "AppSpecificUtils.h"
#include "Application.h"
#include "EditorLibrarian.h"
#include "Event.h"
#include "KitScreenRig.h"
#include "LibrarianScenes.h"
#include "LibrarianViewController.h"
#include "ParamValueServer.h"
#include "QorSimulator.h"
#include "SAMListViewController.h"
#include "SAMListViewItemView.h"
#include "SerialQueue.h"
#include "SimulatedBridge.h"
#include "UiRegistry.h"
#include "ZqString.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A slot other than the one the vezurozer edits: its row renames the slot, not the edit buffer.
constexpr int64_t kSlot = 1;
constexpr std::uint16_t kReturnKey = 36;
// Librarian commands of the device dialogue: an object's name read, and an object written.
constexpr std::uint32_t kGetObjectNameCommand = 6;
constexpr std::uint32_t kWriteObjectCommand = 13;
constexpr auto kWaitLimit = std::chrono::seconds(10);

struct NoOverlay : BlastShieldDelegate {
    void showBlastShield(const std::string&, bool) override {}
    void showCountdownBlastShield(const std::string&, double) override {}
    void hideBlastShield() override {}
    void fadeOutBlastShield(const std::string&) override {}
};

// Keeps the moment the registry last brought "presetListChanged", and "syncingDevicePresets",
// which the bridge publishes just before it reads the slots' names from the engine.
class ListChangeClock : public ParamValueContainerDelegate {
public:
    void updateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string&, const ParamValue&, bool) override {
        if (paramID == "presetListChanged") last.store(Clock::now().time_since_epoch().count());
        if (paramID == "syncingDevicePresets") syncing.store(Clock::now().time_since_epoch().count());
        return 0;
    }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override {
        return {{"systemState", "presetListChanged"}, {"systemState", "syncingDevicePresets"}};
    }

    std::atomic<Clock::rep> last{0};
    std::atomic<Clock::rep> syncing{0};

private:
    const std::string uuid_ = "bench-list-change-clock";
};

// The panel in the kit rig's window, the shared registry the bridge's: the panel reads the
// vezurozer's slots as the application's does once connected.
class LibrarianOnDevice {
public:
    LibrarianOnDevice() {
        stack_ = std::make_unique<SimulatedBridge>(1.0);
        kitRegistry_ = ParamValueServer::replaceSharedInstance(stack_->registry());
        stack_->registry()->registerContainer(listChanges);
        if (!stack_->startConnected() || !stack_->waitForConnectCommands(1)) {
            error_ = "the bridge did not connect to the simulated vezurozer";
            return;
        }
        librarian::registerScenes(kit::UiRegistry::shared());
        panel = std::dynamic_pointer_cast<LibrarianViewController>(librarian::makeLibrarianPanel(overlay_));
        if (!panel) {
            error_ = "no librarian panel";
            return;
        }
        panel->backgroundQueue = &background_;
        panel->operationQueue = &background_;
        panel->currentMode = LibrarianMode::devicePreset;
        kit_.window->setContentViewController(panel);
        const std::string expected = title(kSlot, SimulatedBridge::slotNames()[size_t(kSlot)]);
        if (!waitUntil([&] { return rowTitle(kSlot) == expected; })) {
            error_ = "the list did not show the vezurozer's slots (row " + std::to_string(kSlot) + ": \"" +
                     rowTitle(kSlot) + "\")";
        }
        // The active row and the rest of the connection's after-work settle.
        step(2.0);
    }
    ~LibrarianOnDevice() {
        kit_.window->setContentViewController(nullptr);
        pump();
        panel.reset();
        stack_->registry()->unregisterContainer(*listChanges);
        ParamValueServer::replaceSharedInstance(kitRegistry_);
        stack_.reset();
        background_.waitUntilIdle(std::chrono::seconds(10));
        kit_.queue.runPending();
    }
    LibrarianOnDevice(const LibrarianOnDevice&) = delete;
    LibrarianOnDevice& operator=(const LibrarianOnDevice&) = delete;

    const std::string& error() const { return error_; }
    SimulatedBridge& stack() { return *stack_; }

    // One turn of the screens' loop: the kit's clock catches up with the real one, then whatever
    // the main queue holds runs (waiting at most 1 ms for it).
    void pump() {
        const Clock::time_point now = Clock::now();
        kit_.clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastTurn_));
        lastTurn_ = now;
        kit_.queue.waitAndRun(std::chrono::milliseconds(1));
    }
    // The screens' clock moved on by `seconds` at once (the user's pause), then one turn.
    void step(double seconds) {
        kit_.clock.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds)));
        pump();
    }
    bool waitUntil(const std::function<bool()>& condition) {
        const Clock::time_point limit = Clock::now() + kWaitLimit;
        while (!condition()) {
            if (Clock::now() > limit) return false;
            pump();
        }
        return true;
    }

    static std::string title(int64_t slot, const std::string& name) {
        return AppSpecificUtils::presetLocationName(slot) + " " + name;
    }
    std::shared_ptr<SAMListViewItemView> row(int64_t index) {
        const auto& list = panel->listViewController;
        if (!list || list->childrenInUseCount().value_or(0) <= index) return nullptr;
        return list->itemAtIndex(index);
    }
    std::string rowTitle(int64_t index) {
        const auto shown = row(index);
        return shown ? shown->itemLabel : std::string("(no row)");
    }

    void click(const kit::View& view) {
        const kit::Rect frame = view.convertRectToView(view.bounds(), nullptr);
        for (const kit::EventType type : {kit::EventType::leftMouseDown, kit::EventType::leftMouseUp})
            kit::Application::shared().sendEvent(
                kit::Event::mouseEvent(type, {frame.midX(), frame.midY()}, 0, kit_.window.get()));
    }
    void key(std::uint16_t code, const std::string& characters) {
        for (const kit::EventType type : {kit::EventType::keyDown, kit::EventType::keyUp})
            kit::Application::shared().sendEvent(
                kit::Event::keyEvent(type, code, characters, characters, 0, false, kit_.window.get()));
    }

    // A slow second click on the row opens its title editor, which takes the focus a moment later;
    // false when no editor came.
    bool openTitleEditor(int64_t index) {
        panel->listViewController->clearMultiSelection();
        for (int press = 0; press < 2; ++press) {
            step(1.0);
            const auto shown = row(index);
            if (!shown) return false;
            click(*shown);
            step(0.3);
        }
        step(0.05);
        const auto shown = row(index);
        return shown && shown->titleEditorView;
    }

    std::shared_ptr<LibrarianViewController> panel;
    std::shared_ptr<ListChangeClock> listChanges = std::make_shared<ListChangeClock>();

private:
    KitScreenRig kit_{kit::Rect{0, 0, 323, 600}};
    zq::dispatch::SerialQueue background_{"bench librarian", kit_.clock};
    NoOverlay overlay_;
    std::unique_ptr<SimulatedBridge> stack_;
    std::shared_ptr<ParamValueServer> kitRegistry_;
    Clock::time_point lastTurn_ = Clock::now();
    std::string error_;
};

ZqString slotURL(SimulatedBridge& stack, int64_t slot) {
    char url[64];
    std::snprintf(url, sizeof url, "zqdevice://0x%08x:/preset/0/%d", stack.sim().midiDeviceId(), int(slot));
    return ZqString(url);
}

// The slot's name as the engine reads it from the vezurozer; "(read failed)" on an error.
std::string deviceName(SimulatedBridge& stack, int64_t slot) {
    ZqString name;
    if (EditorLibrarian::shared() == nullptr || EditorLibrarian::shared()->GetObjectName(slotURL(stack, slot), &name) < 0)
        return "(read failed)";
    return name.text();
}

void BM_RenameRoundTrip(benchmark::State& state) {
    LibrarianOnDevice bench;
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    double held = 0;
    int count = 0;
    for (auto _ : state) {
        const std::string name = "Bench Tone " + std::to_string(++count);
        const std::string expected = LibrarianOnDevice::title(kSlot, name);
        if (!bench.openTitleEditor(kSlot)) {
            state.SkipWithError("the second click opened no title editor");
            return;
        }
        for (const char c : name) bench.key(0xFFFF, std::string(1, c));
        const Clock::time_point start = Clock::now();
        bench.key(kReturnKey, "\r");
        const Clock::time_point returned = Clock::now();
        if (!bench.waitUntil([&] { return bench.rowTitle(kSlot) == expected; })) {
            const std::string message = "the row shows \"" + bench.rowTitle(kSlot) + "\" after renaming it to \"" +
                                        name + "\"";
            state.SkipWithError(message.c_str());
            return;
        }
        const Clock::time_point shown = Clock::now();
        state.SetIterationTime(Seconds(shown - start).count());
        held += Seconds(returned - start).count();
        const std::string read = deviceName(bench.stack(), kSlot);
        if (read != name) {
            const std::string message = "the row shows \"" + expected + "\" but the vezurozer's slot " +
                                        std::to_string(kSlot) + " reads back \"" + read + "\" (its slot name \"" +
                                        bench.stack().sim().slot(unsigned(kSlot)).name + "\")";
            state.SkipWithError(message.c_str());
            return;
        }
    }
    state.counters["held_ms"] = held * 1000.0 / double(state.iterations());
}
BENCHMARK(BM_RenameRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The librarian commands the vezurozer received after the last object write since `clearFrames`,
// and all of them by number, for a message.
std::size_t commandsAfterWrite(const QorSimulator& sim) {
    const auto frames = sim.frames(QorSimulator::kLibrarianChannel, QorSimulator::Frame::Direction::FromHost);
    std::size_t after = 0;
    for (const auto& frame : frames) after = frame.type == kWriteObjectCommand ? 0 : after + 1;
    return after;
}
std::string commandsSeen(const QorSimulator& sim) {
    std::string text;
    for (const auto& frame : sim.frames(QorSimulator::kLibrarianChannel, QorSimulator::Frame::Direction::FromHost))
        text += (text.empty() ? "" : " ") + std::to_string(frame.type);
    return text;
}

void BM_ListResyncAfterPresetListChanged(benchmark::State& state) {
    LibrarianOnDevice bench;
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    const std::shared_ptr<ParamValueServer> registry = bench.stack().registry();
    QorSimulator& sim = bench.stack().sim();
    int count = 0;
    double fastest = 0;
    double commands = 0;
    for (auto _ : state) {
        const std::string name = "Resync Tone " + std::to_string(++count);
        const std::string expected = LibrarianOnDevice::title(kSlot, name);
        bench.listChanges->last.store(0);
        sim.clearFrames();
        std::atomic<int64_t> status{-1};
        std::thread renamer([&] {
            status = registry->setParamValue(
                "deviceCommand", "setDevicePresetNameAtIndex",
                DictionaryParamValue{{{"setDevicePresetNameAtIndex_NameKey", PlatformValue::string(name)},
                                      {"setDevicePresetNameAtIndex_IndexKey", PlatformValue::integer(kSlot)}}});
        });
        const bool seen = bench.waitUntil([&] { return bench.rowTitle(kSlot) == expected; });
        const Clock::time_point shown = Clock::now();
        renamer.join();
        const Clock::rep signalled = bench.listChanges->last.load();
        if (!seen || status.load() != 0 || signalled == 0) {
            const std::string message = "after the rename to \"" + name + "\" (status " +
                                        std::to_string(status.load()) + (signalled == 0 ? ", no presetListChanged" : "") +
                                        "; commands " + commandsSeen(sim) + ") the row shows \"" +
                                        bench.rowTitle(kSlot) + "\"";
            state.SkipWithError(message.c_str());
            return;
        }
        const double seconds = Seconds(shown - Clock::time_point(Clock::duration(signalled))).count();
        state.SetIterationTime(seconds);
        fastest = count == 1 ? seconds : std::min(fastest, seconds);
        commands += static_cast<double>(commandsAfterWrite(sim));
    }
    state.counters["fastest_ms"] = fastest * 1000.0;
    state.counters["commands_after_write"] = commands / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListResyncAfterPresetListChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A full resync of the list: an archive of the five slots restored to the vezurozer from a thread
// of its own (two archives in turn, slot 1 named differently in each), timed from
// "syncingDevicePresets", which the bridge publishes just before the engine's first name read,
// until the row shows the restored name after the "presetListChanged" that follows the reads: the engine reading the five names from the vezurozer,
// "presetListChanged", the list reading them from the registry and its row refilled. Counters: the
// fastest resync (fastest_ms) and the name reads the vezurozer received per resync
// (name_reads_per_resync), a count.
void BM_ListResyncAfterArchiveRestore(benchmark::State& state) {
    LibrarianOnDevice bench;
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    char pattern[] = "/tmp/qordozore-resync-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no folder for the archives");
        return;
    }
    const std::string folder = pattern;
    const auto command = [&](const char* param, const std::string& path) {
        return bench.stack().bridge().setStringValue(path, "deviceCommand", param, false);
    };
    // Archive 0 with the slot's own name, archive 1 with another, both written by the program.
    const std::string names[2] = {SimulatedBridge::slotNames()[size_t(kSlot)], "Restored Tone"};
    const std::string archives[2] = {folder + "/first.qorzqa", folder + "/second.qorzqa"};
    bool prepared = command("saveDeviceArchiveToPath", archives[0]) == 0 &&
                    EditorLibrarian::shared() != nullptr &&
                    EditorLibrarian::shared()->SetObjectName(slotURL(bench.stack(), kSlot), ZqString(names[1].c_str())) >= 0 &&
                    command("saveDeviceArchiveToPath", archives[1]) == 0;
    if (!prepared) {
        state.SkipWithError("the archives could not be saved");
        std::filesystem::remove_all(folder);
        return;
    }
    QorSimulator& sim = bench.stack().sim();
    int count = 0;
    double fastest = 0;
    double nameReads = 0;
    for (auto _ : state) {
        const int which = count++ % 2;
        const std::string expected = LibrarianOnDevice::title(kSlot, names[which]);
        bench.listChanges->syncing.store(0);
        bench.listChanges->last.store(0);
        sim.clearFrames();
        std::atomic<int64_t> status{-1};
        std::thread restorer([&] { status = command("restoreDeviceWithArchiveFromPath", archives[which]); });
        // The restore's own writes may bring the name earlier; the resync ends with the list
        // showing it after the "presetListChanged" that follows the names read.
        const bool seen = bench.waitUntil([&] {
            const Clock::rep syncing = bench.listChanges->syncing.load();
            return syncing != 0 && bench.listChanges->last.load() > syncing && bench.rowTitle(kSlot) == expected;
        });
        const Clock::time_point shown = Clock::now();
        restorer.join();
        const Clock::rep syncing = bench.listChanges->syncing.load();
        if (!seen || status.load() != 0 || syncing == 0) {
            const std::string message = "after restoring archive " + std::to_string(which) + " (status " +
                                        std::to_string(status.load()) + (syncing == 0 ? ", no syncingDevicePresets" : "") +
                                        ") the row shows \"" + bench.rowTitle(kSlot) + "\"";
            state.SkipWithError(message.c_str());
            break;
        }
        const double seconds = Seconds(shown - Clock::time_point(Clock::duration(syncing))).count();
        state.SetIterationTime(seconds);
        fastest = count == 1 ? seconds : std::min(fastest, seconds);
        for (const auto& frame :
             sim.frames(QorSimulator::kLibrarianChannel, QorSimulator::Frame::Direction::FromHost))
            nameReads += frame.type == kGetObjectNameCommand ? 1.0 : 0.0;
    }
    std::filesystem::remove_all(folder);
    state.counters["fastest_ms"] = fastest * 1000.0;
    state.counters["name_reads_per_resync"] = nameReads / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_ListResyncAfterArchiveRestore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The floor: the engine's read of one slot's name, a round trip to the vezurozer.
void BM_EngineSlotNameReadFloor(benchmark::State& state) {
    LibrarianOnDevice bench;
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    EditorLibrarian* engine = EditorLibrarian::shared();
    const ZqString url = slotURL(bench.stack(), kSlot);
    for (auto _ : state) {
        ZqString name;
        if (engine->GetObjectName(url, &name) < 0) {
            state.SkipWithError("the engine could not read the slot's name");
            return;
        }
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_EngineSlotNameReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineSlotRename(benchmark::State& state) {
    LibrarianOnDevice bench;
    if (!bench.error().empty()) {
        state.SkipWithError(bench.error().c_str());
        return;
    }
    EditorLibrarian* engine = EditorLibrarian::shared();
    const ZqString url = slotURL(bench.stack(), kSlot);
    int count = 0;
    for (auto _ : state) {
        const std::string name = "Engine Tone " + std::to_string(++count);
        if (engine->SetObjectName(url, ZqString(name.c_str())) < 0) {
            state.SkipWithError("the engine could not rename the slot");
            return;
        }
    }
}
BENCHMARK(BM_EngineSlotRename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
