/*
 * Builds a knob grid from its registered scene over a made-up catalogue and checks what each sync
 * to an asset leaves behind. A test fixes the grid's configuration and frame first, then syncs;
 * the sync replaces the knobs, and the test reads back row counts, centre constraints, colours and
 * registrations. Animated or queued effects show only after the test has pumped, settled or
 * advanced the clock. The knobs share the fixture's registry and bridge, so a test unregisters
 * them before it ends. One test reads the knob list from a second thread while the main thread
 * rebuilds it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EditorTestSupport.h"
#include "GridCatalogue.h"
#include "KnobAssetParamEditorViewController.h"
#include "Layer.h"
#include "RenderedImage.h"
#include "Screenshot.h"

namespace {

// The made-up assets of these tests, each with its parameters' control types.
std::string catalogue() {
    // Control types 0 to 3 yield a knob, while 4 and 5 are passed over: "mixed" gives three knobs
    // from five parameters, and "none" gives an empty grid. The lengths 3, 6, 7 and 8 drive the
    // row arithmetic.
    return gridCatalogue({{"k3", {1, 1, 1}}, {"k7", std::vector<int>(7, 1)}, {"k8", std::vector<int>(8, 2)},
                          {"k6", std::vector<int>(6, 3)}, {"mixed", {1, 4, 0, 5, 2}}, {"none", {4, 5}},
                          {"systemAudioOutputs", {1, 1, 1}}, {"volume", {1, 1}}});
}

// Adds a catalogue file and a grid factory to the shared editor fixture, whose host view, bridge
// and registry the grids use.
class KnobGridTest : public EditorScreenTest {
protected:
    // The base set-up has to run first, because the folder and the catalogue builder come from it.
    void SetUp() override {
        EditorScreenTest::SetUp();
        const auto plist = folder().path() / "grid.plist";
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before buildCatalog opens it.
        std::ofstream(plist) << catalogue();
        buildCatalog(plist);
        // A fatal failure during set-up keeps the test body from running, so no test works on an
        // empty catalogue.
        ASSERT_TRUE(catalog().assetParamsForAssetEngineID("k7"));
    }

    // Returns a grid that has no knobs yet: the caller must still call syncToAsset. Group,
    // configuration and frame are set here because the sync lays the knobs out from them.
    std::shared_ptr<KnobAssetParamEditorViewController> addGrid(KnobGridConfiguration configuration,
                                                                 double width = 300, double height = 240,
                                                                 std::string group = "QorGroupAmp") {
        auto grid = std::dynamic_pointer_cast<KnobAssetParamEditorViewController>(
            kit::UiRegistry::shared().instantiateScene("Editor", "KnobAssetParamEditorViewController"));
        // Not an ASSERT, since a fatal assertion can only stand in a function that returns void.
        EXPECT_TRUE(grid);
        grid->groupID = std::move(group);
        grid->uIConfigurationData = std::move(configuration);
        grid->view()->setFrame({0, 0, width, height});
        host->view()->addSubview(grid->viewPointer());
        return grid;
    }

    // Gives the centre-X constants in list order, left to right, which can be compared without
    // running layout.
    static std::vector<double> centres(const KnobAssetParamEditorViewController::KnobList& row) {
        std::vector<double> result;
        for (const auto& knob : row) result.push_back(knob->centerXConstraint.lock()->constant());
        return result;
    }
};

TEST_F(KnobGridTest, RowsFollowTheAvailableArea) {
    // Leaves the available area at its defaults; the variants below each change one property of a
    // 300 by 240 area.
    KnobGridConfiguration standard;
    KnobGridConfiguration area;
    area.availableWidth = 300;
    area.availableHeight = 240;
    area.topPadding = 10;
    auto topWeighted = area;
    topWeighted.multiRowLayoutType = MultiRowLayoutType::topWeighted;
    auto gridAligned = area;
    gridAligned.multiRowLayoutType = MultiRowLayoutType::bottomWeightedGridAligned;
    auto fourPerRow = area;
    fourPerRow.availableWidth = 340;
    auto fivePerRow = area;
    fivePerRow.availableWidth = 425;
    auto narrow = area;
    narrow.availableWidth = 50;
    struct Row {
        const char* name;
        KnobGridConfiguration configuration;
        std::string asset;
        int64_t rowCount, maxPerRow, minPerRow;
        std::vector<std::vector<double>> rows;  // centre-X constants, top row first
        std::string line;
    };
    // The available width decides how many knobs go in a row, but the centres are spread over the
    // view's own 300 points: three columns of 100 give 50, 150, 250, and four of 75 give 37.5 to
    // 262.5 even though the available width is 340. Six knobs with room for five are evened out to
    // 3 + 3. The minimum per row is 0 when the rows are equally long, and 1 for seven knobs in 3 +
    // 3 + 1.
    const std::vector<Row> rows{
        {"default: one row of three", standard, "k3", 1, 3, 0, {{50, 150, 250}}, ""},
        {"topWeighted: the single knob at the bottom", topWeighted, "k7", 3, 3, 1,
         {{50, 150, 250}, {50, 150, 250}, {100}}, ""},
        {"bottomWeightedGridAligned: the single knob at the top, first column", gridAligned, "k7", 3, 3, 1,
         {{50}, {50, 150, 250}, {50, 150, 250}}, ""},
        {"8 with 4 per row: 2 x 4", fourPerRow, "k8", 2, 4, 0, {{37.5, 112.5, 187.5, 262.5}, {37.5, 112.5, 187.5, 262.5}}, ""},
        {"6 with 5 per row: 2 x 3", fivePerRow, "k6", 2, 3, 0, {{50, 150, 250}, {50, 150, 250}}, ""},
        {"narrower than one knob: one per row", narrow, "k3", 3, 1, 0, {{150}, {150}, {150}},
         "!!!KnobAssetParamEditorViewController.syncToAsset: availableWidth is below knobWidth; using one knob per "
         "row!!!\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto grid = addGrid(row.configuration);
        // Capture starts just before the sync, so the comparison sees that call's output alone.
        captureStandardOutput();
        EXPECT_TRUE(grid->syncToAsset(row.asset));
        EXPECT_EQ(capturedStandardOutput(), row.line);
        EXPECT_EQ(grid->rowCount(), row.rowCount);
        EXPECT_EQ(grid->maxKnobsPerRow(), row.maxPerRow);
        EXPECT_EQ(grid->minKnobsPerRow(), row.minPerRow);
        // A single row is read from the flat knob list; the list of rows is consulted only when
        // there are several.
        if (row.rowCount == 1) {
            EXPECT_EQ(centres(grid->knobs()), row.rows[0]);
        } else {
            // Fatal on a mismatch, because the loop below indexes both lists with the same r.
            ASSERT_EQ(grid->knobViewsInRows().size(), row.rows.size());
            for (size_t r = 0; r < row.rows.size(); ++r) EXPECT_EQ(centres(grid->knobViewsInRows()[r]), row.rows[r]);
        }
        // The next case adds another grid with the same group and parameter names, so these knobs
        // leave the registry and the view first.
        grid->unregisterKnobs();
        grid->view()->removeFromSuperview();
    }
    // Row centres: topPadding + 40, 120, 200 below the top of a 240-point view.
    auto grid = addGrid(topWeighted);
    grid->syncToAsset("k7");
    settle();
    const auto& rowsOfKnobs = grid->knobViewsInRows();
    // The y axis grows upwards, so midY is taken from 240 to get the distance from the top: row 1
    // has to lie at 10 + 40 + 80 = 130.
    for (size_t r = 0; r < 3; ++r)
        EXPECT_DOUBLE_EQ(240 - rowsOfKnobs[r][0]->frame().midY(), 10 + 40 + 80.0 * static_cast<double>(r));
    // A frame change re-centres at once.
    grid->view()->setFrame({0, 0, 600, 240});
    settle();
    // Columns are now 600 / 3 = 200 wide, hence the centres 100, 300 and 500.
    EXPECT_EQ(centres(rowsOfKnobs[0]), (std::vector<double>{100, 300, 500}));
    // Equal presentation and model frames show that the knob jumped to its place with no animation
    // under way.
    EXPECT_EQ(rowsOfKnobs[0][0]->presentationFrame(), rowsOfKnobs[0][0]->frame());
    grid->unregisterKnobs();
}

TEST_F(KnobGridTest, ContentsColoursAndLaunchers) {
    auto grid = addGrid({});
    EXPECT_TRUE(grid->syncToAsset("mixed"));
    ASSERT_EQ(grid->knobs().size(), 3u);
    // A knob's index is not its parameter's index: p1 and p3 have types without a knob, so p2
    // comes second and p4 third.
    EXPECT_EQ(grid->knobs()[1]->paramDefs()[0].paramID, "p2");
    EXPECT_EQ(grid->knobs()[2]->paramDefs()[0].paramID, "p4");
    EXPECT_TRUE(grid->knobs()[0]->midiAssignViewLauncher);
    // An asset without knob parameters is a successful sync to an empty grid, whereas an unknown
    // asset fails and leaves the current asset as it was.
    EXPECT_TRUE(grid->syncToAsset("none"));
    EXPECT_TRUE(grid->knobs().empty());
    EXPECT_FALSE(grid->syncToAsset("unknown"));
    EXPECT_EQ(grid->currentAsset(), "none");

    struct Row {
        const char* name;
        bool connected;
        int64_t current, last;
        bool getDelegate;
        std::string asset;
        kit::Color arc;
    };
    const kit::Color acoustic = kit::Color::rgb255(245, 188, 134);
    const kit::Color standard = kit::Color::rgb255(135, 109, 73);
    // The current device ID counts while connected, and the last connected one otherwise; the
    // first two cases swap the two IDs to tell them apart. The asset "systemAudioOutputs" keeps
    // the standard colour even with the acoustic device, and so does a grid that cannot ask for
    // the device.
    const std::vector<Row> rows{
        {"connected acoustic", true, 0x240003, 0x240000, true, "k3", acoustic},
        {"disconnected, last acoustic", false, 0x240000, 0x240003, true, "k3", acoustic},
        {"connected standard", true, 0x240001, 0x240003, true, "k3", standard},
        {"acoustic audio outputs", true, 0x240003, 0x240003, true, "systemAudioOutputs", standard},
        {"no get delegate", true, 0x240003, 0x240003, false, "k3", standard},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(row.connected));
        bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(row.current));
        bridge().setReadAnswer("systemState", "lastConnectedDeviceID", PlatformValue::integer(row.last));
        if (!row.getDelegate) registry()->setParamValueGetDelegate(nullptr);
        ASSERT_TRUE(grid->syncToAsset(row.asset));
        EXPECT_EQ(grid->knobs()[0]->valueIndicatorColor, row.arc);
        // Put back so that the later grid reads through the bridge again.
        if (!row.getDelegate) registry()->setParamValueGetDelegate(bridgeRef());
    }

    // No launcher where the nib name lookup names none.
    auto volume = addGrid({}, 300, 100, "QorGroupVolume");
    // The first parameter of "volume" is graphSlot_EnabledState, which gets no launcher; the
    // ordinary p1 beside it does.
    ASSERT_TRUE(volume->syncToAsset("volume"));
    EXPECT_FALSE(volume->knobs()[0]->midiAssignViewLauncher);
    EXPECT_TRUE(volume->knobs()[1]->midiAssignViewLauncher);
    grid->unregisterKnobs();
    volume->unregisterKnobs();
}

TEST_F(KnobGridTest, RebuildsRenamesAndDisables) {
    auto grid = addGrid({});
    ASSERT_TRUE(grid->syncToAsset("k3"));
    // A copy of the list, which keeps the old knobs alive for inspection after the next sync has
    // replaced them.
    const auto first = grid->knobs();
    ASSERT_TRUE(grid->syncToAsset("systemAudioOutputs"));
    for (const auto& knob : first) {
        EXPECT_FALSE(knob->isRegistered());
        EXPECT_EQ(knob->superview(), nullptr);
        captureStandardOutput();
        // The new knobs use the same group and parameter names, so the uuid is what singles out
        // the old one. The logged error proves that the sync had already taken it out.
        registry()->unregisterContainerInGroup("QorGroupAmp", knob->paramDefs()[0].paramID, knob->uuid());
        EXPECT_NE(capturedStandardOutput().find("Logic Error"), std::string::npos);
    }
    // Renames the existing knobs in place, which works because both assets have three parameters;
    // k7 with seven is refused below.
    grid->syncToAssetParamNames("k3");
    EXPECT_EQ(grid->knobs()[1]->paramName.lock()->stringValue(), "k3 p1");
    captureStandardOutput();
    grid->syncToAssetParamNames("k7");
    grid->syncToAssetParamNames("unknown");
    EXPECT_EQ(capturedStandardOutput(),
              "!!!KnobAssetParamEditorViewController.syncToAssetParamNames: logic error: the number of asset params != "
              "the number of knobs. Please use syncToAsset instead!!!\n"
              "!!!AppDataModel.assetParamsForAssetEngineID: failed to get AssetParams for Asset engineID unknown!!!\n"
              "!!!KnobAssetParamEditorViewController.syncToAssetParamNames: failed to get asset param data from "
              "engine!!!\n");
    grid->disableKnob("p1");
    // Lets the dimming animation finish before the presented alpha is read.
    advance(0.3);
    EXPECT_TRUE(grid->knobs()[0]->isEnabled);
    EXPECT_FALSE(grid->knobs()[1]->isEnabled);
    EXPECT_DOUBLE_EQ(grid->knobs()[1]->paramValueLabel.lock()->presentationAlpha(), 0.2);
    EXPECT_DOUBLE_EQ(grid->knobs()[0]->paramValueLabel.lock()->presentationAlpha(), 1.0);
    grid->unregisterKnobs();
}

TEST_F(KnobGridTest, WorkersReadTheSnapshotWhileTheGridRebuilds) {
    auto grid = addGrid({});
    ASSERT_TRUE(grid->syncToAsset("k3"));
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            // The local copy of the pointer holds this list, and with it the knobs, for the whole
            // loop, even if the main thread swaps in a new list meanwhile.
            const auto snapshot = grid->knobsSnapshot();
            for (const auto& knob : *snapshot) knob->updateValuesFromEngine();
        }
    });
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(grid->syncToAsset(round % 2 == 0 ? "k7" : "k3"));
        // Runs the main-thread work that the syncs and the worker's updates have queued.
        pump();
    }
    stop = true;
    worker.join();
    // The last round is 29, an odd number, so the grid ends on k3.
    EXPECT_EQ(grid->knobsSnapshot()->size(), 3u);
    grid->unregisterKnobs();
}

TEST_F(KnobGridTest, GridPictures) {
    SKIP_RENDERING_UNDER_TSAN();
    bridge().setReadAnswer("systemState", "engineInterfaceConnectedToDevice", PlatformValue::boolean(true));
    bridge().setReadAnswer("systemState", "currentDeviceID", PlatformValue::integer(0x240003));
    // Puts the knobs at half their 0 to 1 range, where the arc reaches past the pixel sampled at
    // 135 degrees.
    bridge().setReadAnswer(PlatformValue::real(0.5));
    KnobGridConfiguration configuration;
    configuration.availableWidth = 300;
    configuration.availableHeight = 240;
    auto grid = addGrid(configuration);
    ASSERT_TRUE(grid->syncToAsset("k3"));
    // Rotation and layout must be at rest before the window is drawn, or the picture would show a
    // state in between.
    advance(0.5);
    const auto image = kit::renderWindow(*window);
    const auto [x, y] = arcPixel(*grid->knobs()[0], *window, 135);
    EXPECT_TRUE(image.isNear(x, y, kit::Color::rgb255(245, 188, 134)));
    kit::saveScreenshot(*window, "three-knobs");
    ASSERT_TRUE(grid->syncToAsset("k7"));
    advance(0.5);
    kit::saveScreenshot(*window, "seven-knobs");
    for (const auto& knob : grid->knobs()) {
        // The flag alone does not dim the knob here; the appearance change is run separately
        // inside an animation group.
        knob->isEnabled = false;
        kit::AnimationContext::runAnimationGroup(
            [&](kit::AnimationContext& context) { knob->showDisabledAppearance(context); });
    }
    advance(0.3);
    kit::saveScreenshot(*window, "dimmed");
    grid->unregisterKnobs();
}

}  // namespace
