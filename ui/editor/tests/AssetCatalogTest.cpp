/*
 * Runs the asset catalogue controller in a window over a fixture catalogue and checks its tiles,
 * back controls, timers and the values it sends out. Setting a group and engine ID selects the
 * category that holds the model, and the grid is built from that category. A click then marks a
 * tile or switches category, and a picked model travels through the global queue to the fake
 * bridge, which records it. Checks therefore follow a fixed order: pump() after a change,
 * advance() for delays and fades, and drainGlobalQueue() before reading the recorded writes. The
 * last two tests draw the window and save screenshots.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppSpecificUtils.h"
#include "AssetCatalogItemView.h"
#include "AssetCatalogViewController.h"
#include "ConcurrentQueue.h"
#include "EditorScenes.h"
#include "EventInjector.h"
#include "ModelCatalogueFixture.h"
#include "RenderedImage.h"
#include "RenderingSkip.h"
#include "ScreenHarness.h"
#include "Screenshot.h"
#include "UiRegistry.h"
#include "Window.h"
#include "TestPaths.h"

namespace {

using Catalogue = AssetCatalogViewController;
using Tile = AssetCatalogItemView;

constexpr const char* kGroup = "QorGroupFX2Effect";

// The model catalogue in a window of 400 x 385 (its view is the window's content), over the
// fixture catalogue; the fake bridge is the registry's set delegate.
class AssetCatalogTest : public ScreenHarness {
protected:
    void SetUp() override {
        const auto plist = folder().path() / "catalogue.plist";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before buildCatalog opens the file.
        std::ofstream(plist) << catalogtesting::modelCatalogueFixture();
        buildCatalog(plist);
        // instantiate() looks its scene up by name in this shared registry, so the scenes have to
        // be registered before a test body runs.
        editor::registerScenes(kit::UiRegistry::shared());
        window = kit::make<kit::Window>(kit::Rect{100, 200, 400, 385});
        window->makeKeyAndOrderFront();
    }

    void TearDown() override {
        // A queued send must not outlive the registry it names.
        drainGlobalQueue();
    }

    // Builds a controller that is in no window yet, so a caller can set IDs or customParamID
    // before its view is shown.
    static std::shared_ptr<Catalogue> instantiate() {
        auto catalogue = std::dynamic_pointer_cast<Catalogue>(
            kit::UiRegistry::shared().instantiateScene("Editor", "AssetCatalogViewController"));
        // An ASSERT cannot stand in a function that returns a value. A failed cast is recorded
        // here and the null pointer still goes back to the caller.
        EXPECT_TRUE(catalogue);
        return catalogue;
    }

    // A catalogue shown in the window, its model in use set by the owner.
    std::shared_ptr<Catalogue> open(const std::string& engineID) {
        auto catalogue = instantiate();
        window->setContentViewController(catalogue);
        // The IDs come after the controller is in the window, the opposite order to the early
        // catalogue in the first test, which records them until its view loads.
        catalogue->setIDs({kGroup, engineID});
        pump();
        return catalogue;
    }

    // A slot past the end throws std::out_of_range from at(), while a view of another type gives a
    // null pointer. The callers dereference the result unchecked, so tests assert the grid's size
    // or names first where that is in question.
    static std::shared_ptr<Tile> tile(Catalogue& catalogue, size_t slot) {
        return std::dynamic_pointer_cast<Tile>(catalogue.views().at(slot));
    }

    static std::vector<std::string> names(Catalogue& catalogue) {
        std::vector<std::string> result;
        for (size_t i = 0; i < catalogue.views().size(); ++i)
            result.push_back(tile(catalogue, i)->friendlyNameTextField.lock()->stringValue());
        return result;
    }

    // Reads what the tile displays, not its selectionState, so tests can compare the two
    // separately.
    static bool backgroundShows(const Tile& tile) { return !tile.selectedBackground.lock()->isHidden(); }

    // The slots whose tile shows its selected background.
    static std::vector<size_t> marked(Catalogue& catalogue) {
        std::vector<size_t> result;
        for (size_t i = 0; i < catalogue.views().size(); ++i)
            if (backgroundShows(*tile(catalogue, i))) result.push_back(i);
        return result;
    }

    // The centre of a view in window coordinates.
    static kit::Point centre(kit::View& view) {
        const kit::Rect bounds = view.bounds();
        return view.convertPointToView({bounds.midX(), bounds.midY()}, nullptr);
    }

    // The click is aimed at a window position, not handed to the tile, so the slot has to lie in
    // the visible part of the grid. Nothing here scrolls it into view first.
    void clickTile(Catalogue& catalogue, size_t slot) {
        kit::EventInjector(*window).click(centre(*tile(catalogue, slot)));
        pump();
    }

    // Aims at the button's position whatever its alpha is, which lets a test click it while it is
    // invisible.
    void clickBack(Catalogue& catalogue) {
        kit::EventInjector(*window).click(centre(*catalogue.backButton.lock()));
        pump();
    }


    static const std::vector<std::string> modulationNames() {
        std::vector<std::string> result;
        // Counts from 1, so the name at slot i ends in i + 1: slot 0 is "Modulation 1" and slot 11
        // is "Modulation 12".
        for (int n = 1; n <= 12; ++n) result.push_back("Modulation " + std::to_string(n));
        return result;
    }

    // Made anew for each test. Showing another catalogue replaces the window's content controller,
    // so only the latest one receives clicks.
    std::shared_ptr<kit::Window> window;
};

TEST_F(AssetCatalogTest, IDsFindTheCategoryAndBuildOnce) {
    // Set before the view loads: recorded, built when the view loads.
    auto early = instantiate();
    early->setIDs({kGroup, "echo2"});
    EXPECT_FALSE(early->isViewLoaded());
    EXPECT_TRUE(early->isWaitingForViewLoad);
    EXPECT_TRUE(early->views().empty());
    window->setContentViewController(early);
    pump();
    EXPECT_FALSE(early->isWaitingForViewLoad);
    EXPECT_EQ(names(*early), (std::vector<std::string>{"Echo 1", "Echo 2", "Echo 3"}));
    // Slots count from 0, so "echo2" is the tile at slot 1.
    EXPECT_EQ(marked(*early), std::vector<size_t>{1});
    EXPECT_EQ(early->positionManagerID, "AssetCatalog");

    // The same pair again rebuilds nothing: a name written over stays.
    auto catalogue = open("mod1");
    ASSERT_EQ(names(*catalogue), modulationNames());
    tile(*catalogue, 0)->friendlyNameTextField.lock()->setStringValue("written over");
    // The label would reveal refilled tiles, and the pass count also reveals a layout run that
    // leaves the texts alone. Both are read right after the call, with no pump between.
    const int64_t passes = catalogue->completedLayoutPasses();
    catalogue->setIDs({kGroup, "mod1"});
    EXPECT_EQ(tile(*catalogue, 0)->friendlyNameTextField.lock()->stringValue(), "written over");
    EXPECT_EQ(catalogue->completedLayoutPasses(), passes);

    // An engine ID no category holds: no category, the tiles stay, and a click sends nothing.
    tile(*catalogue, 0)->friendlyNameTextField.lock()->setStringValue("Modulation 1");
    catalogue->setIDs({kGroup, "unknown"});
    // The category is cleared although the old tiles remain, so the grid alone does not tell
    // whether a category is set.
    EXPECT_EQ(catalogue->assetCategory, nullptr);
    EXPECT_EQ(names(*catalogue), modulationNames());
    clickTile(*catalogue, 2);
    // Sends are made on the global queue. Without this wait the list could be empty merely because
    // a send had not run yet.
    drainGlobalQueue();
    EXPECT_TRUE(bridge().writes().empty());
}

TEST_F(AssetCatalogTest, RebuildsReuseTilesThroughTheCache) {
    auto catalogue = open("mod1");
    ASSERT_EQ(catalogue->views().size(), 12u);
    // Raw addresses identify the tiles. They can be compared later because the catalogue keeps
    // each tile alive, either in the grid or in its cache, so no new tile can take an old address.
    std::set<SAMDraggableView*> made;
    for (const auto& child : catalogue->views()) made.insert(child.get());
    ASSERT_TRUE(backgroundShows(*tile(*catalogue, 0)));

    catalogue->setIDs({kGroup, "echo1"});
    pump();
    EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"Echo 1", "Echo 2", "Echo 3"}));
    // Twelve tiles were in the grid and three are still needed, so 12 - 3 = 9 go to the cache.
    ASSERT_EQ(catalogue->cachedAssetCatalogItems.size(), 9u);
    // A cached tile must be unmarked and out of the view tree, or it would come back into a later
    // grid with an old highlight or still sit under its former parent.
    for (const auto& cached : catalogue->cachedAssetCatalogItems) {
        EXPECT_FALSE(backgroundShows(*cached));
        EXPECT_EQ(cached->superview(), nullptr);
    }
    // Tiles that stay are numbered again from 0, so slotID agrees with the position in views().
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(catalogue->views()[i]->slotID, int64_t(i));

    catalogue->setIDs({kGroup, "mod2"});
    pump();
    EXPECT_EQ(names(*catalogue), modulationNames());
    EXPECT_TRUE(catalogue->cachedAssetCatalogItems.empty());
    std::set<SAMDraggableView*> back;
    for (const auto& child : catalogue->views()) back.insert(child.get());
    EXPECT_EQ(back, made) << "the 9 cached tiles come back before any new one is made";
    EXPECT_EQ(marked(*catalogue), std::vector<size_t>{1});
    // Each tile in the grid has its four slot constraints on the content view, no stale ones.
    const size_t constraints = catalogue->theContentParent.lock()->constraints().size();
    // Goes from 12 tiles to 3 and back to 12 without a pump between. Constraints left behind by
    // removed tiles would make the final count higher than the first one.
    catalogue->setIDs({kGroup, "echo2"});
    catalogue->setIDs({kGroup, "mod3"});
    pump();
    EXPECT_EQ(catalogue->theContentParent.lock()->constraints().size(), constraints);
    // Layout complaints about constraints show up in the debug lines, so none of them may contain
    // the word.
    for (const auto& line : debugLines()) EXPECT_EQ(line.find("constraint"), std::string::npos) << line;
}

TEST_F(AssetCatalogTest, MarksTheModelInUseAndScrollsItIntoViewLater) {
    auto catalogue = open("large20");
    ASSERT_EQ(catalogue->views().size(), 30u);
    EXPECT_EQ(catalogue->views()[19]->selectionState, SelectionState::activeSelected);
    EXPECT_EQ(marked(*catalogue), std::vector<size_t>{19});
    drainGlobalQueue();
    EXPECT_TRUE(bridge().writes().empty()) << "the marking sends nothing";

    // Back to the top; the delayed selection brings the tile into view again, by the least
    // scroll: the tile's bottom edge on the visible area's bottom edge (the clip counts downwards).
    auto clip = catalogue->clipView.lock();
    auto item = tile(*catalogue, 19);
    // The tile's rectangle is given in the clip view's own coordinates. Scrolling shifts
    // clip->bounds(), whose minY to maxY is the visible range, so the two can be compared
    // directly.
    const auto inClip = [&] { return item->convertRectToView(item->bounds(), clip.get()); };
    clip->scrollToPoint({0, 0});
    pump();
    // The tile has to start wholly below the visible area, otherwise the scroll checked next would
    // prove nothing.
    ASSERT_GT(inClip().minY(), clip->bounds().maxY());
    // The two steps pin the delay: at 0.19 s the view is still at the top, and the further 0.01 s
    // reaches 0.2 s, when the selection scrolls.
    advance(0.19);
    EXPECT_EQ(clip->bounds().minY(), 0.0);
    advance(0.01);
    EXPECT_EQ(clip->bounds().maxY(), inClip().maxY());
    // With the bottom edges aligned, this makes sure that the tile's top is visible too, so the
    // whole height fits.
    EXPECT_LE(clip->bounds().minY(), inClip().minY());

    // A catalogue released before its timer fires is not touched.
    catalogue->setIDs({kGroup, "large2"});
    window->setContentViewController(nullptr);
    catalogue.reset();
    advance(0.3);
}

TEST_F(AssetCatalogTest, NoMatchUnmarksActiveTilesAndKeepsEditSelections) {
    auto catalogue = open("mod1");
    // Each row puts one slot into a state before the rebuild and names the state expected after
    // it. Only the active part is lost: activeEditSelected becomes editSelected, while
    // activeSelected becomes unSelected.
    struct Row {
        size_t slot;
        SelectionState before, after;
    };
    const std::vector<Row> rows{
        {0, SelectionState::activeSelected, SelectionState::unSelected},
        {1, SelectionState::activeEditSelected, SelectionState::editSelected},
        {2, SelectionState::editSelected, SelectionState::editSelected},
        {3, SelectionState::unSelected, SelectionState::unSelected},
    };
    for (const auto& row : rows) {
        auto item = tile(*catalogue, row.slot);
        item->selectionState = row.before;
        // The field and the tile's handler are both given the state, so that the tile's look and
        // its recorded state start out in agreement.
        item->handleSelectionStateChange(row.before);
    }
    // The models of another category, none of them in use (iDs still names "mod1").
    catalogue->assetCategory = AppDataModel::findAssetCategory("large", *catalog().theAppDataModel()[0]);
    ASSERT_TRUE(catalogue->assetCategory);
    // Called directly because setIDs would also change iDs, and a matching model would then be
    // marked. This way iDs names "mod1" while the 30 models being shown do not include it.
    catalogue->populateAssetCatalog();
    // With no model in use among the tiles, the remembered active slot is -1.
    EXPECT_EQ(catalogue->preReorderActiveItemSlotID, -1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.slot);
        EXPECT_EQ(catalogue->views()[row.slot]->selectionState, row.after);
        // The background shows for every state in the rows except unSelected, so an edit selection
        // stays visible without an active model.
        EXPECT_EQ(backgroundShows(*tile(*catalogue, row.slot)), row.after != SelectionState::unSelected);
    }
}

TEST_F(AssetCatalogTest, BackButtonAndCategoryTilesSwitchModes) {
    auto catalogue = open("mod1");
    auto back = catalogue->backButton.lock();
    auto label = catalogue->backButtonLabel.lock();
    EXPECT_EQ(back->presentationAlpha(), 1.0) << "shown at once, not faded in, for a category with a parent";
    EXPECT_EQ(catalogue->categoryName.lock()->stringValue(), "Modulation");

    // The back button: the parent's children, no tile marked, the back controls fading out.
    clickBack(*catalogue);
    EXPECT_TRUE(catalogue->isShowingCategoryCatalog);
    EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"Modulation", "Echo", "Large", "Empty"}));
    EXPECT_EQ(catalogue->categoryName.lock()->stringValue(), "Effects");
    EXPECT_TRUE(marked(*catalogue).empty()) << "not even the category just left";
    EXPECT_TRUE(catalogue->editSelectedSlotIDs.empty());
    // alpha() is the value the fade is heading for and is there at once, while presentationAlpha()
    // is what is on screen at the moment. Halfway through the 0.3 s fade the latter lies strictly
    // between 0 and 1.
    EXPECT_EQ(back->alpha(), 0.0);
    advance(0.15);
    EXPECT_GT(back->presentationAlpha(), 0.0);
    EXPECT_LT(back->presentationAlpha(), 1.0);
    advance(0.15);
    EXPECT_EQ(back->presentationAlpha(), 0.0);
    EXPECT_EQ(label->presentationAlpha(), 0.0);

    // A category tile: its models, the back controls fading in, nothing sent.
    clickTile(*catalogue, 1);
    EXPECT_FALSE(catalogue->isShowingCategoryCatalog);
    EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"Echo 1", "Echo 2", "Echo 3"}));
    EXPECT_EQ(catalogue->categoryName.lock()->stringValue(), "Echo");
    EXPECT_EQ(back->alpha(), 1.0);
    advance(0.15);
    EXPECT_GT(label->presentationAlpha(), 0.0);
    EXPECT_LT(label->presentationAlpha(), 1.0);
    advance(0.15);
    EXPECT_EQ(label->presentationAlpha(), 1.0);
    drainGlobalQueue();
    EXPECT_TRUE(bridge().writes().empty());
    // Browsing through categories leaves the model in use alone: iDs still names "mod1" while the
    // Echo models are shown.
    EXPECT_EQ(catalogue->iDs().assetEngineID, "mod1");

    // A category without models stops the rebuild with its line and leaves the grid.
    clickBack(*catalogue);
    advance(0.3);
    // Capturing has to begin before the click, since the line is printed while the click is
    // handled.
    captureStandardOutput();
    clickTile(*catalogue, 3);
    EXPECT_NE(capturedStandardOutput().find("!!!AssetCatalogViewController.populateAssetCatalog: logic error: "
                                            "self.assetCategory has nil assets or assets is empty!!!"),
              std::string::npos);
    EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"Modulation", "Echo", "Large", "Empty"}));
}

TEST_F(AssetCatalogTest, TopLevelCategoryHidesTheBackControls) {
    auto catalogue = open("vol2");
    EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"Volume 1", "Volume 2"}));
    auto back = catalogue->backButton.lock();
    EXPECT_EQ(back->presentationAlpha(), 0.0) << "hidden at once, not faded out";
    EXPECT_EQ(catalogue->backButtonLabel.lock()->presentationAlpha(), 0.0);

    // Invisible, the button still takes a click, which only prints.
    captureStandardOutput();
    clickBack(*catalogue);
    // The whole output is compared, so the click may print this line once and nothing else.
    EXPECT_EQ(capturedStandardOutput(),
              "!!!Logic error in AssetCatalogViewController.backButtonClicked: back button should not be available "
              "when there is no parent category!!!\n");
    EXPECT_FALSE(catalogue->isShowingCategoryCatalog);
    EXPECT_EQ(names(*catalogue), (std::vector<std::string>{"Volume 1", "Volume 2"}));
}

TEST_F(AssetCatalogTest, PickSendsTheClickedModelFromTheGlobalQueue) {
    // One row per way a pick can be sent: customParamID replaces the default parameter name when
    // it is set, and without a set delegate nothing arrives at the bridge.
    struct Row {
        const char* name;
        std::optional<std::string> customParamID;
        bool delegate;
        const char* paramID;  // null: nothing sent
    };
    const std::vector<Row> rows{
        {"slot model", std::nullopt, true, "graphSlot_AssetEngineID"},
        {"cabinet", "speakerSimulatorAsset", true, "speakerSimulatorAsset"},
        {"no set delegate", std::nullopt, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The bridge outlives the loop's rows, so the previous row's writes have to go before this
        // row's are counted.
        bridge().clear();
        if (row.delegate) {
            bridge().attach(registry());
        } else {
            bridge().detach();
        }
        auto catalogue = instantiate();
        // Set before the controller is shown and given its IDs, so the parameter name is in place
        // well before the click.
        catalogue->customParamID = row.customParamID;
        window->setContentViewController(catalogue);
        catalogue->setIDs({kGroup, "mod1"});
        pump();
        clickTile(*catalogue, 3);
        drainGlobalQueue();
        // The tile is marked in all three rows, even when there is no delegate to receive the
        // value.
        EXPECT_EQ(catalogue->views()[3]->selectionState, SelectionState::activeSelected);
        EXPECT_EQ(marked(*catalogue), std::vector<size_t>{3});
        EXPECT_EQ(catalogue->iDs(), (Catalogue::AssetIDs{kGroup, "mod1"})) << "the owner sets iDs, not the pick";
        const auto writes = bridge().writes();
        if (!row.paramID) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].operation, "setStringValue");
        EXPECT_EQ(writes[0].groupID, kGroup);
        EXPECT_EQ(writes[0].paramID, row.paramID);
        // Slot 3 is the fourth model, hence "mod4" and not the "mod1" that iDs still holds.
        EXPECT_EQ(writes[0].value.stringValue(), "mod4");
        EXPECT_FALSE(writes[0].onDevice);
        // The write has to come from a thread other than the test's, which shows that it went
        // through the queue and not straight out of the click.
        EXPECT_NE(writes[0].thread, std::this_thread::get_id());
    }
}

TEST_F(AssetCatalogTest, PickIsResolvedAtTheClick) {
    auto catalogue = open("mod1");
    // The global queue is held until the owner has moved the catalogue to another category.
    std::promise<void> gate;
    // A shared future can be copied into the queued block, which then keeps the shared state alive
    // by itself instead of referring to this local.
    std::shared_future<void> opened = gate.get_future().share();
    // Opens the gate on every way out of the test. If the assertion on the 30 views fails, the
    // function returns early, and TearDown would wait forever on a queue that is still blocked.
    struct Opener {
        std::promise<void>& gate;
        bool done = false;
        void open() {
            // A promise accepts its value only once and a second set_value throws, so done lets
            // the explicit open() and the destructor both run.
            if (!done) gate.set_value();
            done = true;
        }
        ~Opener() { open(); }
    } opener{gate};
    zq::dispatch::ConcurrentQueue::global().barrierAsync([opened] { opened.wait(); });
    clickTile(*catalogue, 3);
    catalogue->setIDs({kGroup, "large1"});
    pump();
    // Proves that the grid has changed before the gate opens. Slot 3 now holds a model of the
    // large category, so a lookup made when the queue runs could not give "mod4".
    ASSERT_EQ(catalogue->views().size(), 30u);
    opener.open();
    drainGlobalQueue();
    const auto writes = bridge().writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].value.stringValue(), "mod4");
}

TEST_F(AssetCatalogTest, GridShapeFollowsTheWindow) {
    auto catalogue = open("mod1");
    for (const auto& line : debugLines()) EXPECT_EQ(line.find("constraint"), std::string::npos) << line;
    EXPECT_EQ(catalogue->slotArrangementType, SlotArrangementType::gridVerticalScroll);
    EXPECT_EQ(catalogue->pageColumnCount(), 2);
    // Sets keep each coordinate once, so their sizes are the numbers of columns and rows: 12
    // models in 2 columns make 6 rows.
    std::set<double> lefts, tops;
    for (const auto& slot : catalogue->slots()) lefts.insert(slot.minX()), tops.insert(slot.minY());
    EXPECT_EQ(lefts.size(), 2u);
    EXPECT_EQ(tops.size(), 6u);
    // Slots fill row by row, so with two columns slot 2 lies directly below slot 0, and the
    // difference is the gap between the rows.
    EXPECT_EQ(catalogue->slots()[2].minY() - catalogue->slots()[0].maxY(), 49.0);
    // Even distribution over the width, centred: the same room at both sides and between.
    const double width = catalogue->theScrollView.lock()->frame().width();
    const double left = catalogue->slots()[0].minX();
    const double between = catalogue->slots()[1].minX() - catalogue->slots()[0].maxX();
    EXPECT_DOUBLE_EQ(width - catalogue->slots()[1].maxX(), left);
    EXPECT_GE(between, 1.0);

    window->setContentSize({2000, 385});
    pump();
    EXPECT_EQ(catalogue->slotArrangementType, SlotArrangementType::horizontal);
    // The tops of the six-row layout have to go first, or they would be counted along with the
    // single row.
    tops.clear();
    for (const auto& slot : catalogue->slots()) tops.insert(slot.minY());
    EXPECT_EQ(tops.size(), 1u) << "one row";

    // Any slot other than -1 will do here, as long as the reset on closing the window can be seen.
    catalogue->presentingGraphSlotID = 3;
    window->close();
    EXPECT_EQ(catalogue->presentingGraphSlotID, -1);
}

TEST_F(AssetCatalogTest, TileImagesComeFromPlainNamesOnly) {
    std::filesystem::create_directories(resourceFolder() / "images");
    // copy_file throws if the target already exists, so the resource folder must not hold this
    // image beforehand.
    std::filesystem::copy_file(std::filesystem::path(RESOURCES_FOLDER) / "images" / "GenericKnob.png",
                               resourceFolder() / "images" / "GenericKnob.png");
    auto catalogue = open("mod1");
    auto item = catalogue->createAssetCatalogItemView();
    ASSERT_TRUE(item);
    struct Row {
        const char* icon;
        bool placeholder;
    };
    // One tile goes through all the rows, and the good name comes first. The placeholder therefore
    // has to replace an image that was really loaded, not just fill an empty view. The last name
    // matches the copied file when read as a path from the resource folder, yet must still give
    // the placeholder.
    for (const Row& row : {Row{"GenericKnob", false}, Row{"NoSuchIcon", true}, Row{"../x", true},
                           Row{"images/GenericKnob", true}}) {
        SCOPED_TRACE(row.icon);
        item->uIData = Tile::UIData{"name", row.icon};
        item->refreshFromUIData();
        const auto image = item->assetImageView.lock()->image();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->isPlaceholder(), row.placeholder);
        EXPECT_EQ(item->friendlyNameTextField.lock()->textColor(), kit::Color::white());
    }
}

TEST_F(AssetCatalogTest, Pictures) {
    SKIP_RENDERING_UNDER_TSAN();
    auto catalogue = open("mod1");
    // Lets the 0.2 s delayed selection finish, so that no scroll is due between measuring the
    // points and drawing.
    advance(0.3);
    const auto image = kit::renderWindow(*window);
    const double height = window->contentView()->frame().height();
    // A window point from a point in a tile's own (bottom-up) coordinates, as image pixels.
    const auto pixel = [&](kit::View& view, kit::Point local) {
        const kit::Point at = view.convertPointToView(local, nullptr);
        // Window points count upwards and image rows downwards, so y is flipped: with a height of
        // 385, a point at y 100 falls in row 285. One point is taken as one pixel.
        return std::pair<int, int>{int(at.x), int(height - at.y)};
    };
    const kit::Color panel = AppSpecificUtils::panelBackgroundColor();
    auto first = tile(*catalogue, 0);
    auto second = tile(*catalogue, 1);
    // In the 49-point gap below the first tile.
    const auto [gapX, gapY] = pixel(*first, {80, -24});
    // Local y is 0 at the tile's bottom edge, so -24 is about the middle of the gap, clear of both
    // rows.
    EXPECT_TRUE(image.isNear(gapX, gapY, panel));
    const kit::Color selected = first->selectedBackground.lock()->layer()->backgroundColor().value();
    // The same spot near the left edge is read in both tiles, so that only the marking can make
    // the colours differ.
    const auto [markedX, markedY] = pixel(*first, {4, 136});
    EXPECT_TRUE(image.isNear(markedX, markedY, selected));
    const auto [plainX, plainY] = pixel(*second, {4, 136});
    EXPECT_TRUE(image.isNear(plainX, plainY, panel));
    // Shows that the selected colour can be told from the panel at all. If the two were near each
    // other, the check on the first tile would pass without any marking.
    EXPECT_FALSE(image.isNear(plainX, plainY, selected));
    kit::saveScreenshot(*window, "modulation-models");

    clickBack(*catalogue);
    advance(0.3);
    kit::saveScreenshot(*window, "category-grid");
}

// The family's own catalogue: the cabinets and an effect category, for review.
TEST_F(AssetCatalogTest, FamilyScreenshots) {
    SKIP_RENDERING_UNDER_TSAN();
    // Replaces the fixture catalogue from SetUp, and has to come before the categories are read,
    // because the reference below belongs to the new data.
    buildCatalog(std::filesystem::path(RESOURCES_FOLDER) / "AssetDefs.plist");
    const auto& categories = catalog().theAppDataModel();
    for (const char* id : {"cabinetsCategory", "effectCategory"}) {
        const AssetCategory* shown = nullptr;
        for (const auto& category : categories)
            if (category->categoryID == id) shown = category.get();
        // The order of the conditions matters: the category, its asset list and the list's content
        // are each checked before the line below takes the first asset.
        ASSERT_TRUE(shown && shown->assets && !shown->assets->empty()) << id;
        // A category is reached through a model in it, so the first asset's engine ID brings up
        // the whole category.
        auto catalogue = open(shown->assets->front()->engineID);
        advance(0.3);
        EXPECT_EQ(catalogue->views().size(), shown->assets->size());
        kit::saveScreenshot(*window, id);
    }
}

}  // namespace
