#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Color.h"
#include "Geometry.h"
#include "LayoutConstraint.h"
#include "PositionManagementDelegate.h"
#include "ReorderManagementDelegate.h"
#include "ResizeParentRequestDelegate.h"
#include "SAMBezierView.h"
#include "SAMDraggableView.h"
#include "ScrollView.h"
#include "SlotLayoutTypes.h"
#include "Timer.h"
#include "View.h"
#include "ViewController.h"

class SAMDropLocationView;
class SAMDecorationView;

// The slot manager: owns a changing set of children and places each in a numbered slot of a
// horizontal or vertical list or of a grid inside its scroll view. Slot i's frame is slots()[i],
// in the content view's coordinates with y measured downward from its top; a child's slot ID is
// its index in views(). The manager holds its children and views strongly, the two content-view
// constraints and the two delegates weakly. It is created only from an interface file. Every
// write to a margin, gap, slot size, page count or childrenInUseCount goes through a setter that
// clamps the value and lays the slots out again when it changed. Main thread only.
// The values of the grid configuration call, in their order.
struct AutoMutatingConfiguration {
    AutoMutatingManagementType autoMutatingManagementType = AutoMutatingManagementType::autoMutatingVertical;
    AutoPositionSiblingType autoPositionSiblingType = AutoPositionSiblingType::duringDrag;
    std::shared_ptr<kit::ScrollView> scrollView;
    std::shared_ptr<kit::View> contentView;
    std::shared_ptr<kit::LayoutConstraint> contentViewWidthConstraint;
    std::shared_ptr<kit::LayoutConstraint> contentViewHeightConstraint;
    double topMarginMin = 0, topMarginMax = 0;
    std::optional<double> topMarginPercentOfParentHeight;
    double leftMarginMin = 0, leftMarginMax = 0;
    std::optional<double> leftMarginPercentOfParentWidth;
    double rightMarginMin = 0, rightMarginMax = 0;
    std::optional<double> rightMarginPercentOfParentWidth;
    double bottomMarginMin = 0, bottomMarginMax = 0;
    std::optional<double> bottomMarginPercentOfParentHeight;
    double minGapBetweenSlotsX = 0, maxGapBetweenSlotsX = 0, minGapBetweenSlotsY = 0, maxGapBetweenSlotsY = 0;
    double minSlotWidth = 0, maxSlotWidth = 0, minSlotHeight = 0, maxSlotHeight = 0;
    GridAutoSlotGapSizingType gridAutoSlotGapSizingType = GridAutoSlotGapSizingType::minimumGaps;
    std::shared_ptr<ResizeParentRequestDelegate> resizeParentRequestDelegate;
    std::optional<std::vector<std::shared_ptr<SAMDraggableView>>> children;
    std::optional<double> connectorGraphicLineWidthMin;
    std::optional<double> connectorGraphicLineWidthMax;
    std::optional<kit::Color> connectorGraphicLineColor;
    std::optional<double> connectorLineYOffset;
    std::optional<double> radius;
    std::optional<double> topOrRightRadiusMarginOffset;
    std::optional<ConnectorLineType> connectorLineType;
    std::shared_ptr<SAMDecorationView> firstSlotLeadingDecorationView;
    std::shared_ptr<SAMDecorationView> lastSlotTrailingDecorationView;
    std::shared_ptr<ReorderManagementDelegate> reorderManagementDelegate;
    bool centerRowsOrColumnsInNonScrollDimension = false;
    double animationDurSiblingAutoPositionDuringDrag = 0.23;
    double animationDurViewPositionOnDragEnd = 0.23;
    double animationDurViewDeleted = 0.23;
    double animationDurNewChildHighlight = 0.23;
    double animationDurSlotRecalc = 0.23;
    std::optional<double> animationDurIncreaseValue;
};

// The values of the list configuration call, in their order.
struct OneDimensionalConfiguration {
    SlotArrangementType slotArrangementType = SlotArrangementType::vertical;
    AutoPositionSiblingType autoPositionSiblingType = AutoPositionSiblingType::duringDrag;
    std::shared_ptr<kit::ScrollView> scrollView;
    std::shared_ptr<kit::View> contentView;
    std::shared_ptr<kit::LayoutConstraint> contentViewWidthConstraint;
    std::shared_ptr<kit::LayoutConstraint> contentViewHeightConstraint;
    bool autoSizeToNonDragDimension = false;
    bool autoGrowSelectedSlot = false;
    double leftMargin = 0;
    double topMargin = 0;
    double gapBetweenSlots = 0;
    double minSlotWidth = 0, maxSlotWidth = 0, minSlotHeight = 0, maxSlotHeight = 0;
    double animationDurSiblingAutoPositionDuringDrag = 0.23;
    std::optional<double> connectorGraphicLineWidthMin;
    std::optional<double> connectorGraphicLineWidthMax;
    std::optional<kit::Color> connectorGraphicLineColor;
    std::optional<double> radius;
    std::optional<ConnectorLineType> connectorLineType;
    std::shared_ptr<SAMDecorationView> firstSlotLeadingDecorationView;
    std::shared_ptr<SAMDecorationView> lastSlotTrailingDecorationView;
    std::shared_ptr<ReorderManagementDelegate> reorderManagementDelegate;
    bool isInOptimizedMode = false;
    bool bottomAndRightMarginsMatchTopAndLeft = false;
    double animationDurViewPositionOnDragEnd = 0.23;
    double animationDurViewDeleted = 0.23;
    double animationDurNewChildHighlight = 0.23;
    double animationDurSlotRecalc = 0.23;
    std::optional<double> animationDurIncreaseValue;
};

class SAMPositionManagerViewController : public kit::ViewController, public PositionManagementDelegate {
public:
    explicit SAMPositionManagerViewController(kit::FromInterfaceFile);
    ~SAMPositionManagerViewController() override;

    // Identifiers and global switches.
    int64_t newSlotIndexIdentifier = -1;
    int64_t notWithinSlotIdentifier = -2;
    const std::optional<int64_t>& childrenInUseCount() const { return childrenInUseCount_; }
    void setChildrenInUseCount(std::optional<int64_t> count);
    bool disableAutoScroll = true;
    bool disableChildAnimationSystem = false;
    bool bypassAllAnimations = false;
    bool supportsDynamicArrangementTypeMutation = false;

    // Animation durations, in seconds.
    double animationDurSiblingAutoPositionDuringDrag = 0.23;
    double animationDurViewPositionOnDragEnd = 0.23;
    double animationDurViewDeleted = 0.23;
    double animationDurNewChildHighlight = 0.23;
    double animationDurSlotRecalc = 0.23;
    double animationDurContentViewSizing = 0.23;
    double animationDurIncreaseValue = 0.01;

    // Behaviour switches, guards and bookkeeping.
    bool supportsMultipleEditSelections = false;
    bool manageCursorVisibilityDuringEdit = true;
    std::string positionManagerID;
    bool shouldProcessDropLocationViewsForLayoutChange = false;
    bool autoGrowSelectedSlot = false;
    bool isInEditMode = false;
    bool isAutoMutatingSlots = false;
    bool isModifyingPropertiesInConfigurationMethod = false;
    bool dropLocatorsNeedRecalcForSlotAutoMutation = false;
    bool disableAnimationsDuringSlotRecalc = false;
    bool childIsBeingAdded = false;
    bool isInOptimizedMode = false;
    kit::Rect lastParentFrame;
    bool slotsAreAtMinSize = false;
    int64_t startingDropLocationViewID = -1;

    // Edit, selection and slot state.
    int64_t editTargetedSlotID = -1;
    int64_t slotIDAtEditStart = -1;
    bool editTargetedSlotChangedPosition = false;
    bool nonContiguousEditSelectionGroupIsCollapsing = false;
    PriorActiveSelectionData priorActiveSelectionData;
    int64_t preReorderActiveItemSlotID = -1;
    bool& selectionGroupIsContiguous();
    bool groupEditIsInProcess = false;
    int64_t lastGroupEditTargetSlotID = -1;
    std::vector<kit::Rect>& slots();
    std::vector<EditSelectionEntry>& preReorderEditSelectionData();
    std::vector<int64_t>& childSlotIDsChangingSize();
    std::vector<int64_t>& collapsingEditSelectionGroupIDs();
    std::vector<int64_t> editSelectedSlotIDs;

    // Views and constraints.
    std::vector<std::shared_ptr<SAMDraggableView>>& views();
    std::optional<std::vector<std::shared_ptr<SAMDropLocationView>>> dropLocationViews{std::in_place};
    std::vector<std::shared_ptr<kit::View>>& slotGroupers();
    std::shared_ptr<kit::View> highlightGrouper;
    // A fresh view on the first read, kept for later reads; a configuration call replaces it.
    const std::shared_ptr<kit::ScrollView>& scrollView();
    void setScrollView(std::shared_ptr<kit::ScrollView> view) { scrollView_ = std::move(view); }
    const std::shared_ptr<kit::View>& contentView();
    void setContentView(std::shared_ptr<kit::View> view) { contentView_ = std::move(view); }
    std::weak_ptr<kit::LayoutConstraint> contentViewWidthConstraint;
    std::weak_ptr<kit::LayoutConstraint> contentViewHeightConstraint;

    // Edge-drag auto-scroll.
    std::optional<kit::Point> lastMouseDelta;
    bool edgeDragAutoScrollIsActive = false;
    std::shared_ptr<kit::Timer> autoScrollTimer;
    double autoScrollRefireInterval = 0.025;
    double artificialMoveDelta = 12.0;
    DragDirectionX autoScrollingXDirection = DragDirectionX::none;
    DragDirectionY autoScrollingYDirection = DragDirectionY::none;
    int64_t autoScrollCancelIgnoreCount = 10;
    int64_t currentAutoScrollCancelIgnoreCount = 0;
    std::optional<double> startingDragBoundary;
    std::optional<double> endingDragBoundary;

    // Arrangement and delegates.
    SlotArrangementType slotArrangementType = SlotArrangementType::horizontal;
    AutoPositionSiblingType autoPositionSiblingType = AutoPositionSiblingType::duringDrag;
    AutoMutatingManagementType autoMutatingManagementType = AutoMutatingManagementType::valueCount;
    GridAutoSlotGapSizingType gridAutoSlotGapSizingType = GridAutoSlotGapSizingType::minimumGaps;
    std::optional<SlotArrangementType> lastSlotArrangementType;
    std::weak_ptr<ResizeParentRequestDelegate> resizeParentRequestDelegate;
    std::weak_ptr<ReorderManagementDelegate> reorderManagementDelegate;

    // Margins between the content view's edges and the slots. A percent-of-parent factor, when
    // set, makes the margin that factor of the scroll view's height (top, bottom) or width (left,
    // right), unclamped.
    double topMarginMin = 0;
    double topMarginMax = 20.0;
    double currentTopMargin() const { return currentTopMargin_; }
    void setCurrentTopMargin(double value);
    std::optional<double> topMarginPercentOfParentHeight;
    double bottomMarginMin = 0;
    double bottomMarginMax = 20.0;
    double currentBottomMargin() const { return currentBottomMargin_; }
    void setCurrentBottomMargin(double value);
    std::optional<double> bottomMarginPercentOfParentHeight;
    double leftMarginMin = 0;
    double leftMarginMax = 20.0;
    double currentLeftMargin() const { return currentLeftMargin_; }
    void setCurrentLeftMargin(double value);
    std::optional<double> leftMarginPercentOfParentWidth;
    double rightMarginMin = 0;
    double rightMarginMax = 20.0;
    double currentRightMargin() const { return currentRightMargin_; }
    void setCurrentRightMargin(double value);
    std::optional<double> rightMarginPercentOfParentWidth;

    // Sizing across the drag direction.
    bool autoSizeToNonDragDimension = false;
    std::optional<bool> lastAutoSizeToNonDragDimensionValue;

    // Gaps and slot sizes; the current values are clamped to their minimum and maximum.
    double minGapBetweenSlotsX = 0;
    double maxGapBetweenSlotsX = 0;
    double currentGapBetweenSlotsX() const { return currentGapBetweenSlotsX_; }
    void setCurrentGapBetweenSlotsX(double value);
    double minGapBetweenSlotsY = 0;
    double maxGapBetweenSlotsY = 0;
    double currentGapBetweenSlotsY() const { return currentGapBetweenSlotsY_; }
    void setCurrentGapBetweenSlotsY(double value);
    double minSlotWidth = 0;
    double maxSlotWidth = 0;
    double currentSlotWidth() const { return currentSlotWidth_; }
    void setCurrentSlotWidth(double value);
    double minSlotHeight = 0;
    double maxSlotHeight = 0;
    double currentSlotHeight() const { return currentSlotHeight_; }
    void setCurrentSlotHeight(double value);

    // Decorations and grid pages.
    std::shared_ptr<SAMDecorationView> firstSlotLeadingDecorationView;
    std::shared_ptr<SAMDecorationView> lastSlotTrailingDecorationView;
    int64_t pageColumnCount() const { return pageColumnCount_; }
    void setPageColumnCount(int64_t count);
    int64_t pageRowCount() const { return pageRowCount_; }
    void setPageRowCount(int64_t count);
    std::vector<double>& columnLocations();
    std::vector<double>& rowLocations();
    double greatestColumnLocation = 0;
    double greatestRowLocation = 0;
    bool centerRowsOrColumnsInNonScrollDimension = false;

    // Connector line.
    std::shared_ptr<SAMBezierView> connectorView;
    std::optional<double> connectorGraphicLineWidthMin;
    std::optional<double> connectorGraphicLineWidthMax;
    std::optional<double> currentConnectorGraphicLineWidth;
    std::optional<kit::Color> connectorGraphicLineColor;
    std::optional<double> radius;
    double topOrRightRadiusMarginOffset = 0;
    double connectorLineYOffset = 10.0;
    std::optional<ConnectorLineType> connectorLineType;
    std::weak_ptr<kit::LayoutConstraint> connectorLineTopConstraint;
    std::weak_ptr<kit::LayoutConstraint> connectorLineBottomConstraint;
    std::weak_ptr<kit::LayoutConstraint> connectorLineLeftConstraint;
    std::weak_ptr<kit::LayoutConstraint> connectorLineRightConstraint;

    // The one-call configurations: the whole setup stored at once, one layout at the end. False
    // when the view is not loaded (or, for the grid call, the type is not auto-mutating).
    bool configureForAutoMutatingManagement(const AutoMutatingConfiguration& configuration);
    bool configureForOneDimensionalManagement(const OneDimensionalConfiguration& configuration);
    // Takes every child out of the view tree and empties the children and the slots.
    void removeAllChildren();

    // Life cycle. No full-screen notice exists on this platform: viewDidLayout covers window
    // resizes, and windowDidExitFullScreen stays an operation that nothing posts to.
    void viewDidLoad() override;
    void viewDidLayout() override;
    void windowDidExitFullScreen();
    // Empty here; selectChild calls it when a selection asks to be told of the change.
    virtual void selectionConfigurationDidChange();

    // The slot rebuild: nothing while a configuration call or the auto-mutation runs, or while
    // there are no slots; otherwise every frame is computed again from slot 0 on, a grid's
    // column and row locations first.
    void updateSlots(bool layoutChange);
    // What is drawn around the children after a layout: connector, markers, decorations, then
    // the children restacked in slot order (skipped in optimized mode).
    void refreshSlotDecorations();
    // Switches an auto-mutating manager between a fitting row (column), a squeezed one and a grid.
    void mutateSlots();
    // Positions the drop markers for the current slots.
    void recalcSlots();
    // Places the leading decoration against slot 0 and the trailing one against the last slot:
    // constraints made while a decoration is in no window, only their constants set afterwards.
    void layoutDecorationViews();
    // Strokes the connector line through the slots (nothing without a line width); the view is
    // made on first use, pinned to the content view's edges and kept behind everything.
    void updateConnectorView();

    // Slot groupers, loaded from a nib over every other group of groupSize slots of a list; the
    // children come back in front of them. A nib that does not load or holds no view prints.
    void createSlotGroupersWithData(const std::string& nibName, int64_t groupSize, bool firstGroupGetsGrouper,
                                    kit::EdgeInsets insets);
    // Stores the highlight view of a vertical list (the previous one leaves the content view).
    void setHighlightGrouper(std::shared_ptr<kit::View> grouper);
    // Lays the highlight over the slots from start to end (either order) and scrolls them into
    // view; its four constraints replace those of the previous call.
    void showHighlightGrouperForStartingSlotID(int64_t startSlotID, int64_t endSlotID, kit::EdgeInsets insets);
    // False during a drag or for a slot ID outside the slots.
    bool removeChild(int64_t slotID);
    // Scrolls the document view so that the slot shows; an invalid slot ID prints and does nothing.
    void scrollSlotIntoView(int64_t slotID);

    // Hands a child to the manager at a slot index (-1 appends); false for an invalid index.
    bool manageChildController(const std::shared_ptr<SAMDraggableView>& child, int64_t insertSlotAtIndex,
                               bool scrollNewSlotIntoView = true);
    // Children appended between these calls (they nest) take their slots and constraints at once,
    // and what every append would bring up to date (content size, markers, decorations, stacking,
    // auto-mutation, the scroll to the new slot) is done once at the outermost end, to the same
    // result: a list of n rows is laid out once, not n times.
    void beginAddingChildren();
    void endAddingChildren();

    // Places every child on its slot frame, sizes the content view and refreshes the decorations.
    void applySlotFramesToChildren(double duration, bool arrangementChanged);
    // Child placement in an animation group; the completion is always posted to a later pump.
    void moveChild(const std::shared_ptr<SAMDraggableView>& child, kit::Rect frame, double duration);
    void applyFrameKeepingHeight(const std::shared_ptr<SAMDraggableView>& child, std::optional<kit::Rect> frame,
                                 bool slotRecalcFinished, bool childFinished, double duration);
    void applyFrameKeepingWidth(const std::shared_ptr<SAMDraggableView>& child, std::optional<kit::Rect> frame,
                                bool slotRecalcFinished, bool childFinished, double duration);
    void applyFullFrame(const std::shared_ptr<SAMDraggableView>& child, std::optional<kit::Rect> frame,
                        bool slotRecalcFinished, bool childFinished, double duration);
    void slotRecalcAnimationDidFinish();
    void childPlacementAnimationDidFinish(SAMDraggableView& child);
    // Scrolls the span from the first to the last edit-selected slot into view, 10 points above
    // the first; fewer than two members print and do nothing.
    void scrollSelectionGroupIntoView();

    // What a child asks of its manager.
    // The press verdict: 3 while another child is in edit mode or for a slot outside the slots, 0
    // without a reorder client or while it refuses, else 2 with edit mode on (pointer hidden).
    int64_t enterEditModeForChildWithSlotID(const std::optional<PropertyDict>& propertyDict, int64_t slotID) override;
    // The drop of the dragged child (ignored for any other slot): edit mode ends, the pointer
    // shows, auto-grow runs, the child (or the group) goes onto its slot, the markers fade, and
    // the reorder client hears of the whole move when the slots changed.
    void exitEditModeForChildWithSlotID(int64_t slotID) override;
    // One drag step: edge auto-scroll may take it over; otherwise the group or the child moves.
    void childWithSlotID(int64_t slotID, DragDirectionX directionX, DragDirectionY directionY, double distanceX,
                         double distanceY) override;
    // Moves the dragged child by the distances along the arrangement's axes, clamped to the drag
    // boundaries when both are set, then moves it to the slot under its centre.
    void moveDraggedChild(double distanceX, double distanceY, const std::shared_ptr<SAMDraggableView>& child,
                          int64_t slotID);
    // The slot a dragged child with this centre and frame (the content view's coordinates) would
    // take: the slot under the centre, or in marker mode the gap of the first visible marker whose
    // centre lies in the frame; notWithinSlotIdentifier for none.
    int64_t targetSlotForChild(int64_t slotID, kit::Point center, kit::Rect frame);
    // Moves the child of `from` to `to` during a drag, the children between sliding over, and the
    // edit target and edit selection with them; false for an invalid slot or from == to.
    bool moveSlot(int64_t from, int64_t to, bool notify);
    // Group drags of a contiguous edit selection in a vertical list, and the gathering of a
    // scattered one around its dragged member.
    void processEditSelectionGroupMoveRequestWithDragDelta(double distanceX, double distanceY);
    void processSelectionGroupPreMove(int64_t slotID, int64_t targetSlotID);
    void moveSelectionGroupToSlotID(int64_t targetSlotID);
    // Edge-drag auto-scroll of lists: the scrolling directions from a drag step's directions, the
    // four edge tests against the visible part, and the timer's tick, which moves the dragged
    // child (or the group) towards the edge and scrolls.
    void calcEdgeDragAutoScrollPropertiesWithCurrentXDragDirection(DragDirectionX directionX,
                                                                   DragDirectionY directionY);
    bool shouldStartAutoScrollUp();
    bool shouldStartAutoScrollDown();
    bool shouldStartAutoScrollLeft();
    bool shouldStartAutoScrollRight();
    void performEdgeDragAutoScroll();
    // Moves the child to the front of the content view; false (with its line) when it is not there.
    bool bringChildToFrontWithSlotID(int64_t slotID) override;
    // The range of the drag of a child with properties, by reorder client and arrangement.
    void updateDragBoundaries(int64_t slotID);
    // Complains of missing markers or properties in marker mode, then brings the child to the front.
    void updateDropLocationViewVisibilityStatesForSlotID(int64_t slotID);

    // Selection. selectChild applies a press's selection (ranges, membership, transmission).
    void selectChild(SelectionState state, int64_t slotID, bool extendSelectionRange, bool transmitSelection,
                     bool notifyOfSelectionConfigurationChange, bool userSelection) override;
    int64_t editSelectionCount() override { return int64_t(editSelectedSlotIDs.size()); }
    // Demotes the edit selection's members (active ones stay active) and empties it.
    void clearMultiSelection() override;
    // The owner's setter; subclasses override this form. Ignored while another child is dragged.
    virtual void setSelectionState(SelectionState state, int64_t slotID, bool userSelection, bool flag);
    void setSelectionState(SelectionState state, int64_t slotID) { setSelectionState(state, slotID, false, false); }
    void applySelectionState(int64_t slotID, SelectionState state, bool recordPriorActive);
    void addSlotToEditSelection(int64_t slotID);
    void removeSlotFromEditSelection(int64_t slotID);
    // Activates the item recorded before the last activation; false when none is recorded or it
    // is gone (then the active child is unselected).
    bool restorePriorActiveSelection();
    std::optional<std::vector<EditSelectionEntry>> getSelectionGroupData();
    std::optional<kit::Rect> getSelectionGroupRect();

    // Slot size limits of lists and auto-grow.
    bool minimizeChildWithSlotID(int64_t slotID);
    bool maximizeChildWithSlotID(int64_t slotID);
    bool changeChildToSizeLimit(int64_t slotID, const char* badIndexMessage, bool toMaximum, const char* gridMessage);
    bool switchChildToSizeLimit(bool toMaximum, int64_t slotID);
    void markChildSlotAsChangingSize(int64_t slotID);
    void processAutoGrowForChildWithSlotID(int64_t slotID) override;
    void updateSlotMinimumHeight(bool withoutAnimation, double minHeight, double maxHeight, double currentHeight);
    // Drop-marker geometry in slot terms; an operation that reads a slot outside the slots answers 0.
    double dropLocationCenterX(const SAMDropLocationView& marker, int64_t afterSlot);
    double dropLocationCenterY(const SAMDropLocationView& marker, int64_t afterSlot);
    double firstDropLocationCenterX(const SAMDropLocationView& marker);
    double firstDropLocationCenterY(const SAMDropLocationView& marker);
    double lastDropLocationCenterX(const SAMDropLocationView& marker);
    double lastDropLocationCenterY(const SAMDropLocationView& marker);
    double dropLocationWidth(const SAMDropLocationView& marker, int64_t slotID);
    double dropLocationHeight(const SAMDropLocationView& marker, int64_t slotID);
    // Swaps the sizes of two slot frames, keeping them packed along the drag axis.
    void swapSlotAtIndex(int64_t a, int64_t b);
    // Moves the children after a removed slot up by one and drops the last frame.
    void compactSlotsAfterRemoval(int64_t slotID);

    // Grid geometry and content size. n is the number of slots throughout.
    // Whether n slots of the current width fit the width with the minimum gaps, at the minimum
    // or the current margins; the room left over, or the room missing plus the scroll view's width.
    std::pair<bool, double> doAllSlotsFitHorizontally(bool atMinimumMargins, double width);
    std::pair<bool, double> doAllSlotsFitVertically(bool atMinimumMargins, double height);
    // Spreads the free width (height) over the gaps of an auto-mutating manager; whether the
    // stored gap changed.
    bool calcCurrentSlotGapX(double width);
    bool calcCurrentSlotGapY(double height);
    void distributeLeftoverWidthToMargins(double leftover);
    void distributeLeftoverHeightToMargins(double leftover);
    int64_t calcPageColumnCount(double width);
    int64_t calcPageRowCount(double height);
    void calcColumnLocations();
    void calcRowLocations();
    kit::Rect calcSlotFrame(int64_t slotID, bool appendingAfterLastSlot, const SAMDraggableView* newChild);
    kit::Size getContentViewSizeForCurrentSlots();
    bool arrangementTypeDidChange() const;

    // Completed passes of updateSlots beyond its guards (a test hook).
    int64_t completedLayoutPasses() const { return completedLayoutPasses_; }

private:
    // Brings the decorations and, unless optimized, the children in slot order to the front of
    // the content view in one pass; nothing changes when they are stacked so already.
    void restackInSlotOrder();
    // Markers lie across the slots as bars along x in these arrangements.
    bool markersLieAlongX() const {
        return slotArrangementType == SlotArrangementType::vertical ||
               slotArrangementType == SlotArrangementType::gridHorizontalScroll ||
               slotArrangementType == SlotArrangementType::valueCount;
    }
    const kit::Rect* slotAt(int64_t slotID) {
        return slotID >= 0 && size_t(slotID) < slots().size() ? &slots()[size_t(slotID)] : nullptr;
    }
    void positionMarker(SAMDropLocationView& marker, size_t index);
    bool isAutoMutating() const { return autoMutatingManagementType != AutoMutatingManagementType::valueCount; }
    // Stores a margin through its rule and lays out again when it changed.
    void storeMargin(double& margin, double value, double minimum, double maximum, const std::optional<double>& factor,
                     bool factorOfHeight);
    // Stores a clamped gap or size and lays out again when it changed.
    void storeClamped(double& stored, double value, double minimum, double maximum);
    void storePageCount(int64_t& stored, int64_t count);
    void layOutWithoutAnimation();
    kit::Size calcListSlotSize(int64_t slotID, bool useNewChild, const SAMDraggableView* newChild);
    kit::Point calcNextGridSlotOrigin(double x, double y);
    kit::Rect scrollViewFrame();
    double effectiveDuration(double duration) const;
    bool placesAlongDragAxisOnly() const {
        return autoSizeToNonDragDimension && !supportsDynamicArrangementTypeMutation;
    }
    enum class Placement { keepHeight, keepWidth, full };
    void applyFrame(Placement placement, const std::shared_ptr<SAMDraggableView>& child,
                    std::optional<kit::Rect> frame, bool slotRecalcFinished, bool childFinished, double duration);
    void resizeContentViewForCurrentSlots();
    void recreateSizeConstraints(SAMDraggableView& child, kit::Rect frame);
    void placeDecoration(SAMDecorationView& decoration, bool leading);
    // The connector's path in the content view's bottom-up terms; none leaves the previous one.
    std::optional<kit::Path> connectorPath();
    kit::Path centreLineThroughGridRows(double contentHeight, double radius);
    kit::Path centreLineThroughGridColumns(double radius);
    kit::Path spineThroughTopLefts(double radius);
    // Asks the document view to show a rectangle given in slot terms (y down from the top).
    void scrollSlotRectToVisible(kit::Rect slot);
    // Sets a child's state and tells it; `always` also tells it when the state stays.
    void setChildState(SAMDraggableView& child, SelectionState state, bool always);
    void demoteActiveChildren();
    // The contiguity flag and the group entries, from the edit selection.
    void recomputeEditSelectionRecords();
    // The active and the single edit-selected item before the drag, as the reorder client hears them.
    std::optional<int64_t> activeItemSlotIDBeforeDrag();
    std::optional<int64_t> editSelectedSlotIDBeforeDrag();
    void reorderAfterDragMove(SAMDraggableView& child, int64_t slotID);
    void startEdgeDragAutoScroll();
    // The dragged child, or in a group drag its first (towards the start) or last member; null
    // when it is not placed.
    SAMDraggableView* leadingChild(bool towardsEnd);
    // The visible part of the content in top-down terms.
    struct VisibleSpan {
        double left, right, top, bottom;
    };
    VisibleSpan visibleSpan();
    // Ends a running auto-scroll: the flag off, the timer invalidated and dropped.
    void stopEdgeDragAutoScroll();
    int64_t firstChildInState(SelectionState state);

    std::optional<int64_t> childrenInUseCount_;
    std::optional<bool> selectionGroupIsContiguous_;
    std::optional<std::vector<kit::Rect>> slots_;
    std::optional<std::vector<EditSelectionEntry>> preReorderEditSelectionData_;
    std::optional<std::vector<int64_t>> childSlotIDsChangingSize_;
    std::optional<std::vector<int64_t>> collapsingEditSelectionGroupIDs_;
    std::optional<std::vector<std::shared_ptr<SAMDraggableView>>> views_;
    std::optional<std::vector<std::shared_ptr<kit::View>>> slotGroupers_;
    std::shared_ptr<kit::ScrollView> scrollView_;
    std::shared_ptr<kit::View> contentView_;
    double currentTopMargin_ = 0;
    double currentBottomMargin_ = 0;
    double currentLeftMargin_ = 0;
    double currentRightMargin_ = 0;
    double currentGapBetweenSlotsX_ = 0;
    double currentGapBetweenSlotsY_ = 0;
    double currentSlotWidth_ = 0;
    double currentSlotHeight_ = 0;
    int64_t pageColumnCount_ = 0;
    int64_t pageRowCount_ = 0;
    std::optional<std::vector<double>> columnLocations_;
    std::optional<std::vector<double>> rowLocations_;
    int64_t completedLayoutPasses_ = 0;
    int64_t addingChildrenDepth_ = 0;
    bool childrenAddedInBatch_ = false;
    std::optional<int64_t> batchScrollSlotID_;
    std::vector<std::shared_ptr<kit::LayoutConstraint>> highlightGrouperConstraints_;
};
