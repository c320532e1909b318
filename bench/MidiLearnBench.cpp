/*
 * Measures what MIDI learn costs on screen: announcing a new assignment to a window full of
 * launchers, and opening one launcher's popover until its label is filled. A third benchmark sends
 * the same announcement to containers that do nothing, so the difference between the two is the
 * launchers' own work. Announcements enter through the registry, and the launchers' part runs when
 * the main queue is drained, which is why the drain is inside the timed section.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "EngineInterfaceParamIDs.h"
#include "KitScreenRig.h"
#include "MidiAssignView.h"
#include "MidiAssignViewLauncher.h"
#include "MidiLearnScenes.h"
#include "PlatformUtils.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Shared by the launcher benchmark and its floor, so both fan out to the same number of
// containers.
constexpr int kLaunchers = 300;

// The rig with the learn views' nibs registered.
struct Rig : KitScreenRig {
    Rig() : KitScreenRig(kit::Rect{100, 100, 1200, 800}) {
        midilearn::registerScenes(kit::UiRegistry::shared());
    }

    std::shared_ptr<MidiAssignViewLauncher> addLauncher(int index, std::shared_ptr<AssetParam> param) {
        // Loading by name needs the scenes that the constructor registers.
        auto launcher = std::dynamic_pointer_cast<MidiAssignViewLauncher>(
            PlatformUtils::loadViewFromNib("MidiAssignViewLauncher"));
        // Fifteen columns, 70 by 30 points apart. Launcher 299 sits in column 14, row 19, at 990,
        // 580, so all 300 fit inside the 1200 by 800 window.
        launcher->setFrame({10.0 + (index % 15) * 70, 10.0 + (index / 15) * 30, 64, 20});
        launcher->mode = MidiAssignViewMode::assignModeAssetParam;
        // The group is what tells launchers apart, as they share one parameter. It must match the
        // group that madeFor writes for the same index.
        launcher->dataAssignModeAssetParam = MidiAssignAssetParamTarget{"G" + std::to_string(index), param, "Gain"};
        launcher->controllerForPresenting = host;
        host->view()->addSubview(launcher);
        return launcher;
    }
};

std::shared_ptr<AssetParam> gainParam() {
    auto param = std::make_shared<AssetParam>();
    // The same identifier as the parameter ID in madeFor. With another one, the announcement would
    // name no launcher here.
    param->engineID = "gain";
    return param;
}

// The announcement for one launcher: madeFor(5, 9) says that "gain" of group "G5" is now on
// channel 0, controller 9.
PlatformValue::Dictionary madeFor(int index, int cc) {
    return {{IDs::midiAssignmentMade_TypeKey(), PlatformValue::string(IDs::midiAssignmentType_AssetParam())},
            {IDs::midiAssignmentMade_GroupIDKey(), PlatformValue::string("G" + std::to_string(index))},
            {IDs::midiAssignmentMade_ParamIDKey(), PlatformValue::string("gain")},
            {IDs::midiAssignmentMade_ChannelKey(), PlatformValue::integer(0)},
            {IDs::midiAssignmentMade_CCNumberKey(), PlatformValue::integer(cc)}};
}

// One "midiAssignmentMade" through the registry to 300 launchers in a window, and the main-queue
// drain in which each reads the dictionary and the one it names updates its label.
void BM_AssignmentMadeTo300Launchers(benchmark::State& state) {
    Rig rig;
    const auto param = gainParam();
    std::vector<std::shared_ptr<MidiAssignViewLauncher>> launchers;
    for (int i = 0; i < kLaunchers; ++i) launchers.push_back(rig.addLauncher(i, param));
    rig.queue.runPending();
    int round = 0;
    for (auto _ : state) {
        // Each round names the next launcher. The two cycles differ in length, so a launcher's
        // label changes when its turn returns: launcher 0 gets controller 0 in round 0 and
        // controller 44 in round 300.
        const ParamValue made = DictionaryParamValue{madeFor(round % kLaunchers, round % 128)};
        ++round;
        rig.registry->dispatchParamValue(IDs::appSideExclusive(), IDs::midiAssignmentMade(), made, false);
        rig.queue.runPending();
    }
    state.counters["launchers"] = kLaunchers;
}
BENCHMARK(BM_AssignmentMadeTo300Launchers)->Unit(benchmark::kMicrosecond);

// The floor: the registry's fan-out of the same announcement to 300 containers that do nothing.
class EmptyContainer : public ParamValueContainerDelegate {
public:
    // The index gives each container a uuid of its own.
    explicit EmptyContainer(int index) : uuid_("empty-" + std::to_string(index)) {}
    void updateValuesFromEngine() override {}
    int64_t set(const std::string&, const std::string&, const ParamValue&, bool) override { return 8; }
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override {
        return {{IDs::appSideExclusive(), IDs::midiAssignmentMade()}};
    }

private:
    std::string uuid_;
};

void BM_AssignmentMadeTo300EmptyContainers(benchmark::State& state) {
    ParamValueServer registry;
    for (int i = 0; i < kLaunchers; ++i) registry.registerContainer(std::make_shared<EmptyContainer>(i));
    int round = 0;
    for (auto _ : state) {
        // Built inside the timing, as in the launcher benchmark, so the cost of making the
        // dictionary is in both figures and drops out of their difference.
        const ParamValue made = DictionaryParamValue{madeFor(round % kLaunchers, round % 128)};
        ++round;
        benchmark::DoNotOptimize(
            registry.dispatchParamValue(IDs::appSideExclusive(), IDs::midiAssignmentMade(), made, false));
    }
}
BENCHMARK(BM_AssignmentMadeTo300EmptyContainers)->Unit(benchmark::kMicrosecond);

// A press of a launcher's button to the popover shown and filled by its first refresh (the
// popover is closed outside the timing).
void BM_LauncherPressToFilledPopover(benchmark::State& state) {
    Rig rig;
    const auto param = gainParam();
    auto launcher = rig.addLauncher(0, param);
    // Binds the launcher's own target, group "G0" with the same parameter, to controller 7 on
    // channel 0. The label checked below shows this channel as 1.
    rig.manager->assignAssetParam(7, 0, "G0", param);
    rig.manager->isInMidiAssignmentMode = true;
    // Controller 9, unlike the assigned 7, so a label showing the last controller received would
    // not pass the check for the assignment.
    rig.manager->setLastMidiControllerReceived(MidiControllerAddress{0, 9});
    // Work queued by the setup runs here, not within the first timed press.
    rig.queue.runPending();
    // Relies on the button being the launcher's first subview.
    auto button = std::dynamic_pointer_cast<kit::Button>(launcher->subviews().front());
    for (auto _ : state) {
        button->performClick();
        rig.queue.runPending();
        auto shown = kit::Popover::shownPopovers();
        auto view = std::dynamic_pointer_cast<MidiAssignView>(
            shown.back()->contentViewController()->view()->subviews().front());
        // Confirms that the drain really filled the popover, so a press that shows an empty one is
        // not reported as a fast result.
        if (view->currentAssignmentLabel.lock()->stringValue() != "ch: 1 cc: 7") state.SkipWithError("not filled");
        state.PauseTiming();
        shown.back()->close();
        // Runs what closing may have queued before the clock starts again, so it does not count
        // towards the next press.
        rig.queue.runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LauncherPressToFilledPopover)->Unit(benchmark::kMillisecond);

}  // namespace
