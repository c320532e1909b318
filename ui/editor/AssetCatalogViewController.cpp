/*
 * Shows either the models of one category or the categories under its parent as a grid of reusable
 * tiles, and turns a click into an engine parameter change or a step into a category. setIDs finds
 * the category for the model in use and leads through showAssetItems to populateAssetCatalog,
 * which rebuilds the grid for both modes. Selections come back through setSelectionState, where
 * isShowingCategoryCatalog decides between sending a model and opening a category. While
 * categories are shown, assetCategory stays on the category last open, and the parent is reached
 * through it. A setIDs that comes before the view is loaded is held over for viewDidLoad.
 */
#include "AssetCatalogViewController.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "AnimationContext.h"
#include "AppDataModel.h"
#include "AppSpecificUtils.h"
#include "ConcurrentQueue.h"
#include "EngineInterfaceParamIDs.h"
#include "Layer.h"
#include "Nib.h"
#include "ParamValueServer.h"
#include "SAMDropLocationView.h"
#include "Timer.h"

namespace {

// The scene's view and outlets come from the nib of this name, with the catalogue as owner.
constexpr const char* kSceneNib = "AssetCatalogViewController";
constexpr const char* kItemNib = "AssetCatalogItemView";
// The marked tile is scrolled into view this long after a rebuild.
constexpr double kDelayedSelectionSeconds = 0.2;

constexpr const char* kItemNotCreated =
    "!!!Unable to create asset catalog item. See createAssetCatalogItemView of AssetCatalogViewController for "
    "expected storyboard name and identifier!!!";

// Flushes after each line so that a message appears at once even when stdout is buffered.
void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

AssetCatalogViewController::AssetCatalogViewController(kit::FromInterfaceFile tag)
    : SAMPositionManagerViewController(tag) {}

void AssetCatalogViewController::loadView() {
    kit::Nib::loadTopLevelObjects(kSceneNib, this);
    // The nib sets the view through its owner, this controller. If that left no view, the base
    // class's loadView takes over.
    if (!isViewLoaded()) kit::ViewController::loadView();
}

void AssetCatalogViewController::viewDidLoad() {
    SAMPositionManagerViewController::viewDidLoad();
    view()->setWantsLayer(true);
    const kit::Color background = AppSpecificUtils::panelBackgroundColor();
    const auto scroll = theScrollView.lock();
    const auto content = theContentParent.lock();
    if (scroll) {
        scroll->setWantsLayer(true);
        scroll->setBackgroundColor(background);
    }
    for (const auto& part : std::vector<std::shared_ptr<kit::View>>{clipView.lock(), content}) {
        if (!part) continue;
        part->setWantsLayer(true);
        part->layer()->setBackgroundColor(background);
    }
    for (const auto& label : {backButtonLabel.lock(), categoryName.lock()}) {
        if (label) label->setTextColor(kit::Color::white());
    }
    if (!scroll || !content) {
        printLine("!!!AssetCatalogViewController.viewDidLoad: the scene has no scroll view or content parent!!!");
        return;
    }

    // Equal minimum and maximum values pin a measure: slots are 160 by 140 with 49 between rows
    // and 10 at each edge. Only the horizontal gap has a range, 1 to 1024, so it is the one
    // measure that can take up a change of width.
    AutoMutatingConfiguration grid;
    grid.autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
    grid.autoPositionSiblingType = AutoPositionSiblingType::duringDrag;
    grid.scrollView = scroll;
    grid.contentView = content;
    grid.contentViewWidthConstraint = contentParentWidthConstraint.lock();
    grid.contentViewHeightConstraint = contentParentHeightConstraint.lock();
    grid.topMarginMin = grid.topMarginMax = 10.0;
    grid.bottomMarginMin = grid.bottomMarginMax = 10.0;
    grid.leftMarginMin = grid.leftMarginMax = 10.0;
    grid.rightMarginMin = grid.rightMarginMax = 10.0;
    grid.minGapBetweenSlotsX = 1.0;
    grid.maxGapBetweenSlotsX = 1024.0;
    grid.minGapBetweenSlotsY = grid.maxGapBetweenSlotsY = 49.0;
    grid.minSlotWidth = grid.maxSlotWidth = 160.0;
    grid.minSlotHeight = grid.maxSlotHeight = 140.0;
    grid.gridAutoSlotGapSizingType = GridAutoSlotGapSizingType::evenSlotDistribution;
    grid.resizeParentRequestDelegate = sharedSelf<AssetCatalogViewController>();
    grid.centerRowsOrColumnsInNonScrollDimension = true;
    grid.animationDurSiblingAutoPositionDuringDrag = 0.23;
    grid.animationDurViewPositionOnDragEnd = 0.23;
    grid.animationDurViewDeleted = 0.23;
    grid.animationDurNewChildHighlight = 0.23;
    grid.animationDurSlotRecalc = 0.0;
    configureForAutoMutatingManagement(grid);
    positionManagerID = "AssetCatalog";

    // The grid must be configured before tiles are placed in it, so a category chosen before the
    // view was loaded is shown only at this point.
    if (isWaitingForViewLoad) {
        isWaitingForViewLoad = false;
        showAssetItems();
    }
}

void AssetCatalogViewController::viewWillDisappear() {
    SAMPositionManagerViewController::viewWillDisappear();
    presentingGraphSlotID = -1;
}

bool AssetCatalogViewController::becomeFirstResponder() { return true; }

bool AssetCatalogViewController::resignFirstResponder() {
    // The base class runs for its effects only; its answer is dropped and the catalogue agrees to
    // give up first responder status.
    SAMPositionManagerViewController::resignFirstResponder();
    return true;
}

bool AssetCatalogViewController::performAction(std::string_view action, kit::Object* sender) {
    // The back button's action arrives as this string, colon included; other actions go on to the
    // base class.
    if (action == "backButtonClicked:") {
        backButtonClicked(sender);
        return true;
    }
    return SAMPositionManagerViewController::performAction(action, sender);
}

kit::Rect AssetCatalogViewController::parentScrollViewFrame() {
    const auto scroll = theScrollView.lock();
    return scroll ? scroll->frame() : kit::Rect{};
}

void AssetCatalogViewController::setIDs(AssetIDs ids) {
    // The new pair is stored before the comparison, and an equal pair ends the call there. A
    // repeated report of the same model therefore neither rebuilds the grid nor takes the user out
    // of the category list.
    const AssetIDs old = std::exchange(iDs_, std::move(ids));
    if (iDs_ == old) return;
    // Cleared first so that a model found in no category leaves null here instead of the previous
    // category. The search stops at the first category that holds the engine ID.
    assetCategory = nullptr;
    const AppDataModel& model = AppDataModel::sharedInstance();
    for (const auto& category : model.theAppDataModel()) {
        assetCategory = model.searchAssetCategory(*category, iDs_.assetEngineID);
        if (assetCategory) break;
    }
    if (!isViewLoaded()) {
        isWaitingForViewLoad = true;
        return;
    }
    // This also ends category mode when a category was found, since showAssetItems clears
    // isShowingCategoryCatalog.
    showAssetItems();
}

void AssetCatalogViewController::fadeBackControls(double alpha, bool animated) {
    kit::AnimationContext::runAnimationGroup(
        [&](kit::AnimationContext& context) {
            context.setDuration(backControlsHideShowAnimationDuration);
            for (const auto& control : std::vector<std::shared_ptr<kit::View>>{backButton.lock(), backButtonLabel.lock()}) {
                if (!control) continue;
                // The animator proxy fades over the duration set above; setting alpha on the
                // control itself takes effect at once.
                if (animated) {
                    control->animator().setAlpha(alpha);
                } else {
                    control->setAlpha(alpha);
                }
            }
        },
        {});
}

void AssetCatalogViewController::showAssetItems() {
    if (!assetCategory) return;
    if (const auto title = categoryName.lock()) title->setStringValue(assetCategory->categoryFriendlyName);
    // Read before the flag is cleared, because the fade below is animated only on the way back
    // from the categories. The flag must be false before populateAssetCatalog runs, which picks
    // its mode from it.
    const bool cameFromCategories = isShowingCategoryCatalog;
    isShowingCategoryCatalog = false;
    populateAssetCatalog();
    fadeBackControls(assetCategory->parentCategory ? 1.0 : 0.0, cameFromCategories);
}

void AssetCatalogViewController::showCategoryItems() {
    isShowingCategoryCatalog = true;
    if (assetCategory && assetCategory->parentCategory) {
        if (const auto title = categoryName.lock()) {
            title->setStringValue(assetCategory->parentCategory->categoryFriendlyName);
        }
    } else {
        // The call goes on to populateAssetCatalog even so, which makes the same check and returns
        // without touching the tiles.
        printLine("!!!AssetCatalogViewController.showCategoryItems: Logic Error: self.assetCategory is either nil or "
                  "its parent is nil!!!");
    }
    populateAssetCatalog();
}

void AssetCatalogViewController::backButtonClicked(kit::Object*) {
    if (!assetCategory || !assetCategory->parentCategory) {
        printLine("!!!Logic error in AssetCatalogViewController.backButtonClicked: back button should not be "
                  "available when there is no parent category!!!");
        return;
    }
    // assetCategory is not moved up to the parent, so the next click can still find the list of
    // categories through assetCategory->parentCategory.
    showCategoryItems();
    fadeBackControls(0.0, true);
}

std::shared_ptr<AssetCatalogItemView> AssetCatalogViewController::createAssetCatalogItemView() {
    const auto objects = kit::Nib::loadTopLevelObjects(kItemNib, this);
    if (!objects) return nullptr;
    for (const auto& object : *objects) {
        if (auto view = std::dynamic_pointer_cast<kit::View>(object)) {
            // The first view among the nib's top-level objects decides the result: if it is not an
            // AssetCatalogItemView the cast gives null, and later objects are not tried.
            return std::dynamic_pointer_cast<AssetCatalogItemView>(view);
        }
    }
    return nullptr;
}

void AssetCatalogViewController::populateAssetCatalog() {
    if (!assetCategory) {
        printLine("!!!AssetCatalogViewController.populateAssetCatalog: logic error: self.assetCategory is nil!!!");
        return;
    }
    bypassAllAnimations = true;
    // Every way out of the rebuild gives the manager its animations back.
    struct AnimationsBack {
        bool& bypass;
        ~AnimationsBack() { bypass = false; }
    } animationsBack{bypassAllAnimations};

    // The number of tiles needed is settled before any tile is touched, so a category without data
    // returns with the old grid intact.
    size_t wanted = 0;
    if (!isShowingCategoryCatalog) {
        if (!assetCategory->assets || assetCategory->assets->empty()) {
            printLine("!!!AssetCatalogViewController.populateAssetCatalog: logic error: self.assetCategory has nil "
                      "assets or assets is empty!!!");
            return;
        }
        wanted = assetCategory->assets->size();
    } else {
        if (!assetCategory->parentCategory || !assetCategory->parentCategory->childCategories) {
            printLine("!!!AssetCatalogViewController.populateAssetCatalog: logic error: there are no parent "
                      "categories to show!!!");
            return;
        }
        wanted = assetCategory->parentCategory->childCategories->size();
    }

    // Surplus tiles move from the front of the grid to the cache. Going from 12 tiles to 5 takes
    // seven passes, each removing child 0; a later category of 8 takes three of those seven back
    // instead of loading the nib. Which tiles remain does not matter, as each is given new data
    // below.
    while (views().size() > wanted) {
        auto tile = std::dynamic_pointer_cast<AssetCatalogItemView>(views().front());
        if (!tile) {
            printLine("!!!Found a child of PositionManager that is not of subclass type "
                      "AssetCatalogItemViewController!!!");
            // A child of another type cannot be cached or filled, so the whole grid and its drop
            // markers are cleared and the rebuild ends.
            removeAllChildren();
            if (dropLocationViews) {
                for (const auto& marker : *dropLocationViews) {
                    if (marker) marker->removeFromSuperview();
                }
                dropLocationViews->clear();
            }
            return;
        }
        // Hidden before caching so that the tile does not come back with an old mark showing.
        if (const auto background = tile->selectedBackground.lock()) background->setHidden(true);
        cachedAssetCatalogItems.push_back(tile);
        // The manager leaves the tile's slot constraints on the content view; a tile coming back
        // gets new ones, so the old ones go now rather than pile up against them.
        for (const auto& constraint :
             {tile->topConstraint, tile->leftConstraint, tile->bottomOrHeightConstraint, tile->rightOrWidthConstraint}) {
            if (constraint) contentView()->removeConstraint(*constraint);
        }
        removeChild(0);
    }
    while (views().size() < wanted) {
        std::shared_ptr<AssetCatalogItemView> tile;
        if (!cachedAssetCatalogItems.empty()) {
            tile = cachedAssetCatalogItems.front();
            cachedAssetCatalogItems.erase(cachedAssetCatalogItems.begin());
        } else {
            tile = createAssetCatalogItemView();
        }
        if (!tile) {
            printLine(kItemNotCreated);
            return;
        }
        manageChildController(tile, newSlotIndexIdentifier);
    }

    // A copy: nothing below changes the children, but the marking goes through the manager.
    const std::vector<std::shared_ptr<SAMDraggableView>> children = views();
    if (isShowingCategoryCatalog) {
        const auto& categories = *assetCategory->parentCategory->childCategories;
        // Indexing children by i stays in range because the loops above finish only once there are
        // at least as many children as entries wanted.
        for (size_t i = 0; i < categories.size(); ++i) {
            auto tile = std::dynamic_pointer_cast<AssetCatalogItemView>(children[i]);
            if (!tile) {
                printLine("!!!Unable to create AssetCatalogItem. See createAssetCatalogItemView of "
                          "AssetCatalogViewController for expected storyboard name and identifier!!!");
                return;
            }
            tile->uIData = AssetCatalogItemView::UIData{categories[i]->categoryFriendlyName,
                                                        categories[i]->categoryIconName};
            tile->refreshFromUIData();
        }
        // This hides the backgrounds without writing the tiles' selectionState. Categories carry
        // no mark for the model in use.
        for (const auto& child : children) child->handleSelectionStateChange(SelectionState::unSelected);
        editSelectedSlotIDs.clear();
        return;
    }

    const auto& assets = *assetCategory->assets;
    int64_t marked = -1;
    for (size_t i = 0; i < assets.size(); ++i) {
        auto tile = std::dynamic_pointer_cast<AssetCatalogItemView>(children[i]);
        if (!tile) {
            printLine(kItemNotCreated);
            return;
        }
        tile->uIData = AssetCatalogItemView::UIData{assets[i]->friendlyNameLong, assets[i]->iconName};
        tile->refreshFromUIData();
        // The loop does not stop at a match, so if two entries had the same engine ID the later
        // one would be marked.
        if (assets[i]->engineID == iDs_.assetEngineID) marked = int64_t(i);
    }
    if (marked >= 0) {
        // While this is true, setSelectionState does not call sendAssetEngineID. Without it,
        // marking the model the engine has just reported would send that model straight back.
        isProgrammaticallySelectingItem = true;
        setSelectionState(SelectionState::activeSelected, marked);
        isProgrammaticallySelectingItem = false;
        // The timer reads this member when it fires, not a captured index. If a second rebuild
        // marks slot 7 before the timer of a first one for slot 3 fires, both timers scroll to 7.
        selectionIndexForDelayedSelection = marked;
        // Weak: a catalogue released before the timer fires is not touched.
        kit::Timer::scheduledTimer(kDelayedSelectionSeconds, false,
                                   [weak = weakSelf<AssetCatalogViewController>()](kit::Timer&) {
                                       if (const auto self = weak.lock()) self->performUISelection();
                                   });
        return;
    }
    // Reached when the model in use is not in this category, for instance after the user opens
    // another one. Only the active part of a state is dropped: activeSelected becomes unSelected,
    // activeEditSelected becomes editSelected, and other states stay as they are.
    preReorderActiveItemSlotID = -1;
    for (const auto& child : children) {
        if (child->selectionState == SelectionState::activeSelected) {
            child->selectionState = SelectionState::unSelected;
        } else if (child->selectionState == SelectionState::activeEditSelected) {
            child->selectionState = SelectionState::editSelected;
        } else {
            continue;
        }
        child->handleSelectionStateChange(child->selectionState);
    }
}

void AssetCatalogViewController::performUISelection() {
    // The grid may have shrunk since the timer was set, so the index is checked against the slots
    // there are now.
    if (selectionIndexForDelayedSelection >= 0 && size_t(selectionIndexForDelayedSelection) < slots().size()) {
        scrollSlotIntoView(selectionIndexForDelayedSelection);
    }
}

void AssetCatalogViewController::setSelectionState(SelectionState state, int64_t slotID, bool userSelection,
                                                   bool flag) {
    // The base class goes first, while slotID still refers to the grid as it was clicked; opening
    // a category below rebuilds that grid.
    SAMPositionManagerViewController::setSelectionState(state, slotID, userSelection, flag);
    if (!isShowingCategoryCatalog) {
        // The flag alone decides whether to send; userSelection is not consulted. A call made in
        // model mode from elsewhere therefore sets the engine's model too.
        if (!isProgrammaticallySelectingItem) sendAssetEngineID(slotID);
        return;
    }
    const AssetCategory* parent = assetCategory ? assetCategory->parentCategory : nullptr;
    if (!parent || !parent->childCategories || slotID < 0 || size_t(slotID) >= parent->childCategories->size()) {
        printLine("!!!AssetCatalogViewController.setSelectionState: Logic Error: "
                  "self.assetCategory.parentCategory.childCategories is nil or slotID is out of range!!!");
        return;
    }
    // In category mode slot and child index are the same number, so slot 2 opens
    // childCategories[2]. The pointer is borrowed from the shared catalogue, which keeps
    // ownership.
    assetCategory = (*parent->childCategories)[size_t(slotID)].get();
    if (const auto title = categoryName.lock()) title->setStringValue(assetCategory->categoryFriendlyName);
    showAssetItems();
}

void AssetCatalogViewController::sendAssetEngineID(int64_t slotID) {
    // Resolved here, on the main thread: by the time the queued send runs, assetCategory may
    // show another category, and the same index would name another model.
    if (!assetCategory || !assetCategory->assets || slotID < 0 || size_t(slotID) >= assetCategory->assets->size()) {
        // A slot that names no model sends nothing and prints nothing.
        return;
    }
    std::string engineID = (*assetCategory->assets)[size_t(slotID)]->engineID;
    std::string group = iDs_.groupID;
    std::string parameter = customParamID.value_or(EngineInterfaceParamIDs::graphSlot_AssetEngineID());
    // The lambda owns copies of its strings and does not capture this, so it can run after the
    // catalogue is gone. iDs_ is left unchanged by a pick; it follows when the owner calls setIDs.
    zq::dispatch::ConcurrentQueue::global().async(
        [registry = ParamValueServer::sharedInstance(), group = std::move(group), parameter = std::move(parameter),
         engineID = std::move(engineID)] {
            registry->setParamValue(group, parameter, StringParamValue{engineID});
        });
}
