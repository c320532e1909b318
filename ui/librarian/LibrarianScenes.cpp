/*
 * Builds the librarian panel, its slot list and its rows in code, and registers the builders under
 * nib and scene names. Each builder follows one pattern: make a view, adopt it into its container,
 * add the constraints that tie it to its neighbours, then store it in an outlet of the row, the
 * tab strip or the controller. The list and panel controllers are given a builder function that
 * fills them in when it is run, while rows, stars, shades and the tab strip are made anew on each
 * nib request. Registration has to come before makeLibrarianPanel, which asks for the tab strip by
 * its registered name.
 */
#include "LibrarianScenes.h"

#include "CloudScenes.h"
#include "LibrarianTabView.h"
#include "LibrarianViewController.h"
#include "PlatformUtils.h"

#include <memory>
#include <string>
#include <vector>

#include "AutoLayoutUtils.h"
#include "Button.h"
#include "FlippedClipView.h"
#include "Image.h"
#include "ImageView.h"
#include "LayoutConstraint.h"
#include "ListItemTitleEditorView.h"
#include "Nib.h"
#include "PresetRatingView.h"
#include "QorFactoryPresetLoader.h"
#include "SAMListViewController.h"
#include "SAMListViewItemView.h"
#include "ScrollView.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace librarian {

namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;
using Attr = kit::LayoutAttribute;

// A row of the list.
constexpr double kRowWidth = 298;
// Exactly enough for a row with two lines: the title starts at 1 and is 15 high, the sub-label
// starts 2 points above the title's end at 14 and is 11 high, which ends at 25. Changing any of
// these heights means changing them together.
constexpr double kRowHeight = 25;
constexpr double kIndicatorWidth = 4;
// Leaves 6 clear points after the 4-point indicator at the content's left edge.
constexpr double kLabelLeft = 10;
// Stars: five of this size, this far apart.
constexpr double kStarSize = 12;
constexpr double kStarGap = 2;
// 5 * 12 + 4 * 2 = 68 points.
constexpr double kRatingWidth = 5 * kStarSize + 4 * kStarGap;
// The labels end 4 points before the category images, which end 6 points before the stars.
constexpr double kCategoryWidth = 34;
// Adds up what the label's width must give away: 10 + 4 + 34 + 6 + 68 + 8 = 130. In a 298-point
// content the label is then 168 wide and ends at 178, while the category images begin at 298 - 8 -
// 68 - 6 - 34 = 182.
constexpr double kLabelInsets = kLabelLeft + 4 + kCategoryWidth + 6 + kRatingWidth + 8;
// Without stars or category images the labels reach to 8 points before the content's end.
constexpr double kWideLabelInsets = kLabelLeft + 8;

// Ties one attribute of a view to an attribute of another with multiplier 1, so the constant is a
// plain offset. Positions grow to the right and downwards, which is why insets from a right or
// bottom edge are passed as negative constants.
std::shared_ptr<LayoutConstraint> pin(const std::shared_ptr<kit::View>& view, Attr attribute,
                                      const std::shared_ptr<kit::View>& to, Attr toAttribute, double constant = 0) {
    return LayoutConstraint::make(view, attribute, to, toAttribute, 1, constant);
}

// A constraint with no second view: a size, or for left and top the distance from the container's
// edge.
std::shared_ptr<LayoutConstraint> fixed(const std::shared_ptr<kit::View>& view, Attr attribute, double constant) {
    return LayoutConstraint::make(view, attribute, constant);
}

// Has to run before constraints between the view and its container or siblings are added, since
// those need the views in one tree. With the autoresizing translation left on, the view's frame
// would become constraints too and compete with the explicit ones.
void adopt(const std::shared_ptr<kit::View>& container, const std::shared_ptr<kit::View>& view) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
}

// Static text: nothing to edit or select and no background of its own, so the white text depends
// on a dark surface behind it.
std::shared_ptr<kit::TextField> label(double fontSize) {
    auto field = kit::make<kit::TextField>(kit::FromInterfaceFile{});
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setFont(kit::Font::system(fontSize));
    field->setTextColor(kit::Color::white());
    return field;
}

// Lays the stars out as a chain, each pinned to the right edge of the one before. With 12-point
// stars and gaps of 2 they start at 0, 14, 28, 42 and 56, and the last ends at 68, which is
// kRatingWidth.
std::shared_ptr<PresetRatingView> makeRatingView() {
    auto view = kit::make<PresetRatingView>(kit::FromInterfaceFile{});
    view->setFrame({0, 0, kRatingWidth, kStarSize});
    const char* actions[] = {"button1Pressed:", "button2Pressed:", "button3Pressed:", "button4Pressed:",
                             "button5Pressed:"};
    // The outlets are weak pointers, so the subview tree is what keeps the stars alive; a star
    // must be adopted before the local pointer to it goes away.
    std::weak_ptr<kit::ImageView>* outlets[] = {&view->star1ImageView, &view->star2ImageView, &view->star3ImageView,
                                                &view->star4ImageView, &view->star5ImageView};
    std::shared_ptr<kit::View> previous;
    for (int index = 0; index < 5; ++index) {
        auto star = kit::make<kit::ImageView>(kit::FromInterfaceFile{});
        star->setImage(kit::Image::named("Star_NoRating"));
        star->setImageScaling(kit::ImageScaling::proportionallyUpOrDown);
        adopt(view, star);
        auto width = fixed(star, Attr::width, kStarSize);
        auto height = fixed(star, Attr::height, kStarSize);
        star->addConstraints({width, height});
        // The size outlets refer to the first star's constraints. The other stars and all the
        // buttons have fixed sizes of their own, so a new constant here resizes the first star and
        // merely shifts the rest along the chain.
        if (index == 0) {
            view->starWidthConstriant = width;
            view->starHeightConstraint = height;
        }
        view->addConstraints({previous ? pin(star, Attr::left, previous, Attr::right, kStarGap)
                                       : pin(star, Attr::left, view, Attr::left),
                              pin(star, Attr::top, view, Attr::top)});
        *outlets[index] = star;
        // A borderless button over each star takes its presses.
        auto button = kit::make<kit::Button>();
        // Without border and title the button draws nothing over the star. It is adopted after its
        // star, which puts it in front, where it gets the press.
        button->setBordered(false);
        button->setTitle("");
        button->setTarget(view);
        // Actions are found by name, so these strings have to match the handlers of
        // PresetRatingView; the position in the array decides which star a press stands for.
        button->setAction(actions[index]);
        adopt(view, button);
        view->addConstraints({pin(button, Attr::left, star, Attr::left), pin(button, Attr::top, star, Attr::top)});
        button->addConstraints({fixed(button, Attr::width, kStarSize), fixed(button, Attr::height, kStarSize)});
        previous = star;
    }
    return view;
}

// Builds one row from the right edge inwards: gutter, content, then the stars, category images and
// labels, which hang on the content and not on the row. Widening the gutter therefore moves all of
// them at once: a gutter of 60 leaves 238 points of content and a narrow title of 108.
std::shared_ptr<SAMListViewItemView> makeRow() {
    auto row = kit::make<SAMListViewItemView>(kit::FromInterfaceFile{});
    row->setFrame({0, 0, kRowWidth, kRowHeight});

    // The content ends where an empty gutter at the row's trailing edge begins; the gutter's
    // width is the content's trailing inset.
    auto gutter = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(row, gutter);
    // Starts at zero, so the content fills the row until contentTrailingConstraint is given
    // another constant.
    auto trailing = fixed(gutter, Attr::width, 0);
    gutter->addConstraint(trailing);
    row->addConstraints({pin(gutter, Attr::right, row, Attr::right), pin(gutter, Attr::top, row, Attr::top),
                         pin(gutter, Attr::bottom, row, Attr::bottom)});
    auto content = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(row, content);
    row->addConstraints({pin(content, Attr::left, row, Attr::left), pin(content, Attr::top, row, Attr::top),
                         pin(content, Attr::bottom, row, Attr::bottom), pin(content, Attr::right, gutter, Attr::left)});
    row->mainContentView = content;
    row->contentTrailingConstraint = trailing;

    auto indicator = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(content, indicator);
    content->addConstraints({pin(indicator, Attr::left, content, Attr::left),
                             pin(indicator, Attr::top, content, Attr::top),
                             pin(indicator, Attr::bottom, content, Attr::bottom),
                             fixed(indicator, Attr::width, kIndicatorWidth)});
    // Indicator, stars, sub-label and delete button all start hidden; a fresh row shows its title
    // and whatever the category images are given.
    indicator->setHidden(true);
    row->activeItemIndicator = indicator;

    auto rating = makeRatingView();
    adopt(content, rating);
    // A hidden view still takes part in layout. The category images are pinned to the stars' left
    // edge, so they keep their place, 82 points from the content's end, whether or not the stars
    // show.
    content->addConstraints({pin(rating, Attr::right, content, Attr::right, -8),
                             pin(rating, Attr::centerY, content, Attr::centerY),
                             fixed(rating, Attr::width, kRatingWidth), fixed(rating, Attr::height, kStarSize)});
    rating->setHidden(true);
    row->itemRatingView = rating;

    auto category = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(content, category);
    content->addConstraints({pin(category, Attr::right, rating, Attr::left, -6),
                             pin(category, Attr::centerY, content, Attr::centerY), fixed(category, Attr::width, kCategoryWidth),
                             fixed(category, Attr::height, 16)});
    auto left = kit::make<kit::ImageView>(kit::FromInterfaceFile{});
    auto right = kit::make<kit::ImageView>(kit::FromInterfaceFile{});
    for (const auto& image : {left, right}) {
        adopt(category, image);
        // Two 16-point images at opposite ends of the 34-point view leave a gap of 2 between them.
        category->addConstraints({pin(image, Attr::top, category, Attr::top), fixed(image, Attr::width, 16),
                                  fixed(image, Attr::height, 16)});
    }
    category->addConstraints({pin(left, Attr::left, category, Attr::left),
                              pin(right, Attr::right, category, Attr::right)});
    row->itemCategoryView = category;
    row->itemCategoryImageViewLeft = left;
    row->itemCategoryImageViewRight = right;

    // A name longer than its label ends in an ellipsis.
    auto title = label(12);
    title->setLineBreakMode(kit::LineBreakMode::truncatingTail);
    adopt(content, title);
    // Two alternative vertical positions for the title. Centred, it covers 5 to 20 of the 25
    // points, and a sub-label below it would run to 29, past the row's end; a row that shows its
    // sub-label therefore needs the top position, which ends the sub-label at 25.
    auto top = pin(title, Attr::top, content, Attr::top, 1);
    auto centerY = pin(title, Attr::centerY, content, Attr::centerY);
    // Two alternative widths, 168 or 280 points in a 298-point content. They contradict each
    // other, so one of them has to be inactive once the row is set up.
    auto narrow = pin(title, Attr::width, content, Attr::width, -kLabelInsets);
    auto wide = pin(title, Attr::width, content, Attr::width, -kWideLabelInsets);
    content->addConstraints({pin(title, Attr::left, content, Attr::left, kLabelLeft), narrow, wide,
                             fixed(title, Attr::height, 15), top, centerY});
    // Turned off after being added, because adding a constraint activates it. Top and centre must
    // not be active together; whoever switches one on has to switch the other off.
    top->setActive(false);
    row->listItemLabel = title;
    row->listItemLabelTopConstraint = top;
    row->listItemLabelCenterYConstraint = centerY;

    auto subLabel = label(9);
    subLabel->setLineBreakMode(kit::LineBreakMode::truncatingTail);
    adopt(content, subLabel);
    auto subNarrow = pin(subLabel, Attr::width, content, Attr::width, -kLabelInsets);
    auto subWide = pin(subLabel, Attr::width, content, Attr::width, -kWideLabelInsets);
    // Pinned to the title's bottom, so the sub-label follows the title in either vertical
    // position.
    content->addConstraints({pin(subLabel, Attr::left, content, Attr::left, kLabelLeft),
                             pin(subLabel, Attr::top, title, Attr::bottom, -2), subNarrow, subWide,
                             fixed(subLabel, Attr::height, 11)});
    subLabel->setHidden(true);
    row->listItemSubLabel = subLabel;
    // The constraints are grouped across both labels, so that title and sub-label change width
    // together and stay aligned.
    row->labelWidthsBesideExtras = {narrow, subNarrow};
    row->labelWidthsWithoutExtras = {wide, subWide};
    // Has to come after both lists are filled. Up to here the narrow and wide widths of each label
    // have been added side by side.
    row->updateLabelRoom();

    // The delete button sits in the room the content leaves while the edit controls show.
    auto remove = kit::make<kit::Button>("Delete", kit::ButtonType::momentaryPushIn);
    remove->setTarget(row);
    remove->setAction("deleteButtonPressed:");
    adopt(row, remove);
    // Pinned to the row, not to the content, so it stays put while the content shrinks. It takes
    // up the last 6 + 48 = 54 points, so the gutter must be at least that wide for the content to
    // clear it.
    row->addConstraints({pin(remove, Attr::right, row, Attr::right, -6), pin(remove, Attr::centerY, row, Attr::centerY),
                         fixed(remove, Attr::width, 48), fixed(remove, Attr::height, 19)});
    remove->setHidden(true);
    row->deleteButton = remove;
    return row;
}

// The list's scene: the scroll view over the whole view, its flipped clip holding the rows'
// content view, sized by two constraints that the slot manager drives.
void buildListView(SAMListViewController& controller) {
    // The 400-point height is just a starting frame; nothing here constrains the root's size.
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kRowWidth, 400});
    auto scroll = kit::make<kit::ScrollView>();
    // The clip is replaced before the document is set, since the document view lives inside the
    // clip. The flipped clip puts the origin at the top, so rows count downwards from there.
    scroll->setContentView(kit::make<FlippedClipView>());
    scroll->setHasVerticalScroller(true);
    AutoLayoutUtils::addSubview(scroll, root);
    auto content = kit::make<kit::View>(kit::FromInterfaceFile{});
    content->setTranslatesAutoresizingMaskIntoConstraints(false);
    scroll->setDocumentView(content);
    auto width = fixed(content, Attr::width, kRowWidth);
    // Zero height until rows arrive: the content has no size of its own, so rows would lie outside
    // it if this constant were not raised along with them.
    auto height = fixed(content, Attr::height, 0);
    content->addConstraints({width, height});
    // The document sits at the clip's origin; saying so lets the rows' inner constraints resolve
    // from it rather than from old frames.
    scroll->contentView()->addConstraints({fixed(content, Attr::left, 0), fixed(content, Attr::top, 0)});
    controller.setView(root);
    // Scroll view and content are handed over both through fields and through setters. Both routes
    // must name the same objects, and the two size constraints must be those of this same content
    // view.
    controller.theScrollView = scroll;
    controller.contentParent = content;
    controller.contentParentWidthConstraint = width;
    controller.contentParentHeightConstraint = height;
    controller.setScrollView(scroll);
    controller.setContentView(content);
}

// A view at a place of its container: left and top from the container's edges, fixed size.
template <class V>
std::shared_ptr<V> place(std::shared_ptr<V> view, const std::shared_ptr<kit::View>& container, double left, double top,
                         double width, double height) {
    // Adopted first, because the container is about to receive constraints that name the view. The
    // view comes back under its own type, so the result can go straight into a typed outlet.
    adopt(container, view);
    container->addConstraints({fixed(view, Attr::left, left), fixed(view, Attr::top, top),
                               fixed(view, Attr::width, width), fixed(view, Attr::height, height)});
    return view;
}

// A view across its container (less the insets), its bottom `bottom` points above the
// container's.
template <class V>
std::shared_ptr<V> placeAtBottom(std::shared_ptr<V> view, const std::shared_ptr<kit::View>& container, double inset,
                                 double bottom, double height) {
    adopt(container, view);
    // The width follows the container, less the inset on both sides: with an inset of 6 in a
    // 323-point panel it is 311. With `bottom` 8 and height 24 in a 600-point panel, the view
    // covers 568 to 592.
    container->addConstraints({fixed(view, Attr::left, inset), pin(view, Attr::width, container, Attr::width, -2 * inset),
                               pin(view, Attr::bottom, container, Attr::bottom, -bottom),
                               fixed(view, Attr::height, height)});
    return view;
}

// A label under the list, on the window's page colour (cream or brown by the family, and the
// panel outlives a family switch): on a dark plate of its own so white text reads on both, its
// text kept 5 points from the plate's sides and centred in its height (a 22-point bottom row).
std::shared_ptr<kit::TextField> onPlate(std::shared_ptr<kit::TextField> field, const std::shared_ptr<kit::View>& row,
                                        double left, double width) {
    constexpr double kPlateHeight = 20;
    constexpr double kInset = 5;
    constexpr double kTextHeight = 14;
    // The plate gets the given place and the text sits inside it, 3 points down: a 118-point plate
    // leaves 108 for the text. The caller receives the text field, not the plate, so hiding that
    // field leaves the plate showing; hide the container to remove both.
    auto plate = place(kit::make<kit::View>(kit::FromInterfaceFile{}), row, left, 1, width, kPlateHeight);
    plate->setWantsLayer(true);
    plate->layer()->setBackgroundColor(kit::Color::rgb255(30, 30, 30));
    return place(std::move(field), plate, kInset, (kPlateHeight - kTextHeight) / 2, width - 2 * kInset, kTextHeight);
}

// Comes without target or action; the caller has to wire it, or a press does nothing.
std::shared_ptr<kit::Button> button(const char* title) {
    auto made = kit::make<kit::Button>(title, kit::ButtonType::momentaryPushIn);
    return made;
}

// The panel: the tab strip across the top, the action row under it, the list, and the bottom
// row of backup, logout and search pages.
constexpr double kPanelWidth = 323;
// The action row is 24 high and ends at 56, which leaves 4 points before the list at 60.
constexpr double kActionTop = 32;
constexpr double kListTop = 60;
// The bottom row takes 8 + 24 = 32 points, so the list ends 7 points above it.
constexpr double kListBottom = 39;
constexpr double kSide = 6;

// Fills the panel's outlets and wires its buttons. Several containers share one place on purpose:
// the three action rows lie on top of each other, and so do the backup and logout rows. None of
// them is hidden here, so showing one has to go with hiding the others.
void buildPanelView(LibrarianViewController& panel) {
    auto root = kit::make<kit::View>(kit::Rect{0, 0, kPanelWidth, 600});
    auto tabs = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(root, tabs);
    root->addConstraints({fixed(tabs, Attr::left, 0), fixed(tabs, Attr::top, 0),
                          pin(tabs, Attr::width, root, Attr::width), fixed(tabs, Attr::height, 28)});
    panel.tabViewContainer = tabs;

    const double actionWidth = kPanelWidth - 2 * kSide;
    auto device = place(kit::make<kit::View>(kit::FromInterfaceFile{}), root, kSide, kActionTop, actionWidth, 24);
    std::shared_ptr<kit::Button>* deviceButtons[] = {&panel.saveButton, &panel.copyButton, &panel.pasteButton,
                                                     &panel.importButton, &panel.exportButton};
    const char* deviceTitles[] = {"Save", "Copy", "Paste", "Import", "Export"};
    // Buttons 58 wide at steps of 62 leave gaps of 4; the fifth ends at 4 * 62 + 58 = 306, inside
    // the 311-point row. A sixth would not fit.
    for (int index = 0; index < 5; ++index) {
        *deviceButtons[index] = place(button(deviceTitles[index]), device, index * 62.0, 0, 58, 22);
    }
    panel.devicePresetActionButtonContainer = device;

    auto userCloud = place(kit::make<kit::View>(kit::FromInterfaceFile{}), root, kSide, kActionTop, actionWidth, 24);
    // This outlet and the next are weak pointers: the container's hold on its subviews keeps the
    // two buttons alive.
    panel.refreshButton = place(button("Refresh"), userCloud, 0, 0, 70, 22);
    panel.editMyTonesButton = place(button("Edit"), userCloud, 74, 0, 50, 22);
    // Shares its place with the offline label below. Both start hidden, and showing both would
    // print one text over the other.
    auto syncing = place(label(11), userCloud, 130, 4, 120, 16);
    syncing->setStringValue("Syncing...");
    syncing->setHidden(true);
    panel.syncingUserCloudPresetsLabel = syncing;
    auto offline = place(label(11), userCloud, 130, 4, 120, 16);
    offline->setStringValue("Offline");
    offline->setHidden(true);
    panel.offlineModeLabel = offline;
    panel.userCloudTonesActionContainer = userCloud;

    auto search = place(kit::make<kit::View>(kit::FromInterfaceFile{}), root, kSide, kActionTop, actionWidth, 24);
    auto field = place(kit::make<kit::TextField>(kit::FromInterfaceFile{}), search, 0, 0, 230, 22);
    field->setEditable(true);
    panel.cloudSearchTextField = field;
    panel.cloudSearchButton = place(button("Search"), search, 236, 0, 70, 22);
    panel.cloudSearchActionContainer = search;

    auto list = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(root, list);
    // The list's height follows the panel's: 600 - 60 - 39 = 501 points at the starting size. Its
    // width of 311 leaves 13 points beside the 298-point rows.
    root->addConstraints({fixed(list, Attr::left, kSide), fixed(list, Attr::top, kListTop),
                          pin(list, Attr::width, root, Attr::width, -2 * kSide),
                          pin(list, Attr::height, root, Attr::height, -kListTop - kListBottom)});
    panel.listViewContainerView = list;
    // Added to the root after the list container, so it shows in front of the empty list and not
    // inside it.
    auto reason = place(label(12), root, kSide + 10, kListTop + 10, actionWidth - 20, 16);
    reason->setStringValue("No Qor amp connected");
    reason->setHidden(true);
    panel.noTonesReasonLabel = reason;

    auto backup = placeAtBottom(kit::make<kit::View>(kit::FromInterfaceFile{}), root, kSide, 8, 24);
    panel.backupButton = place(button("Backup"), backup, 0, 0, 70, 22);
    auto separator = place(label(12), backup, 74, 3, 8, 16);
    separator->setStringValue("|");
    panel.backupRestoreSeparator = separator;
    panel.restoreButton = place(button("Restore"), backup, 86, 0, 70, 22);
    panel.backupRestoreActionContainer = backup;

    // The cloud tab shows the account (name, Logout) and the search's pages in one bottom row:
    // the page controls sit between the name and the Logout button.
    constexpr double kNameWidth = 118;
    constexpr double kLogoutLeft = 240;
    auto logout = placeAtBottom(kit::make<kit::View>(kit::FromInterfaceFile{}), root, kSide, 8, 24);
    // The signed-in name, on its plate with room around it; a long name ends in an ellipsis.
    panel.userNameLabel = onPlate(label(11), logout, 0, kNameWidth);
    panel.userNameLabel->setLineBreakMode(kit::LineBreakMode::truncatingTail);
    panel.logoutButton = place(button("Logout"), logout, kLogoutLeft, 0, 70, 22);
    panel.logoutActionContainer = logout;

    // Worked out in the root's coordinates, whereas kLogoutLeft counts from the logout row, which
    // itself starts at 6. The pages run from 128 to 242, between the name plate's end at 124 and
    // the Logout button at 246, with 4 points free on each side.
    constexpr double kPagesLeft = kSide + kNameWidth + 4;
    constexpr double kPagesWidth = kLogoutLeft - kNameWidth - 8;
    // A child of the root and not of the logout row, so the page controls can be hidden while the
    // account stays visible.
    auto pages = kit::make<kit::View>(kit::FromInterfaceFile{});
    adopt(root, pages);
    root->addConstraints({fixed(pages, Attr::left, kPagesLeft), fixed(pages, Attr::width, kPagesWidth),
                          pin(pages, Attr::bottom, root, Attr::bottom, -8), fixed(pages, Attr::height, 24)});
    auto previous = place(button("<"), pages, 0, 0, 24, 22);
    // 114 - 56 = 58 points between the two 24-point arrows, with 4 points on either side.
    auto page = onPlate(label(11), pages, 28, kPagesWidth - 56);
    auto next = place(button(">"), pages, kPagesWidth - 24, 0, 24, 22);
    page->setAlignment(kit::TextAlignment::center);
    page->setStringValue("1");
    panel.pageNumber = page;
    panel.searchPageContainer = pages;


    // Every button of the panel acts on the panel.
    const std::weak_ptr<kit::Responder> target = panel.weakSelf<LibrarianViewController>();
    // Built after all the buttons exist, since the loop below uses each pointer unchecked. The two
    // locked entries would be null if their buttons were not yet held by a container.
    const std::pair<std::shared_ptr<kit::Button>, const char*> actions[] = {
        {panel.saveButton, "saveButtonClicked:"},
        {panel.copyButton, "copyButtonClicked:"},
        {panel.pasteButton, "pasteButtonClicked:"},
        {panel.importButton, "importButtonClicked:"},
        {panel.exportButton, "exportButtonClicked:"},
        {panel.backupButton, "backupButtonClicked:"},
        {panel.restoreButton, "restoreButtonClicked:"},
        {panel.logoutButton, "logoutButtonClicked:"},
        {panel.refreshButton.lock(), "refreshUserCloudPresetsButtonClicked:"},
        {panel.editMyTonesButton.lock(), "editUserCloudPresetsButtonPressed:"},
        {panel.cloudSearchButton, "cloudSearchButtonClicked:"},
        {next, "pageIncrementButtonPressed:"},
        {previous, "pageDecrementButtonPressed:"},
    };
    for (const auto& [control, action] : actions) {
        control->setTarget(target);
        control->setAction(action);
    }

    // Comes last, so the outlets are filled and the buttons wired by the time the panel has its
    // view.
    panel.setView(root);
}

// Tabs start at 6, 110 and 214, and the last ends at 314 within the 323-point strip. The strip
// itself is the target of its buttons, not the panel; titles, actions and outlets go together by
// index.
std::shared_ptr<LibrarianTabView> makeTabView() {
    auto tabs = kit::make<LibrarianTabView>(kit::FromInterfaceFile{});
    tabs->setFrame({0, 0, kPanelWidth, 28});
    const char* titles[] = {"Device", "My Tones", "Cloud"};
    const char* actions[] = {"ampButtonClicked:", "myTonesButtonClicked:", "cloudButtonClicked:"};
    std::shared_ptr<kit::Button>* outlets[] = {&tabs->ampButton, &tabs->myTonesButton, &tabs->cloudButton};
    for (int index = 0; index < 3; ++index) {
        auto tab = place(button(titles[index]), tabs, kSide + index * 104.0, 3, 100, 22);
        tab->setTarget(tabs);
        tab->setAction(actions[index]);
        // The first tab starts out as the chosen one, at full opacity, with the others dimmed.
        tab->setAlpha(index == 0 ? 1.0 : 0.4);
        *outlets[index] = tab;
    }
    return tabs;
}

// A shade laid over a group of rows.
std::shared_ptr<kit::View> shade(kit::Color color) {
    auto view = kit::make<kit::View>(kit::Rect{0, 0, 10, 10});
    // Requested before the next line, which uses the layer unchecked.
    view->setWantsLayer(true);
    view->layer()->setBackgroundColor(color);
    return view;
}

// Wraps an object as the list of top-level objects that a nib factory returns. T must derive from
// kit::Object.
template <class T>
std::vector<std::shared_ptr<kit::Object>> single(std::shared_ptr<T> object) {
    return {std::static_pointer_cast<kit::Object>(std::move(object))};
}

}  // namespace

// Each factory builds new objects on every call, so callers never share a row or a shade. The
// names are lookup keys and must match the strings used when loading.
void registerScenes(kit::UiRegistry& registry) {
    registry.registerNib("SAMListViewItemView",
                         [](kit::FromInterfaceFile, kit::Object*) { return single(makeRow()); });
    registry.registerNib("PresetRatingView",
                         [](kit::FromInterfaceFile, kit::Object*) { return single(makeRatingView()); });
    registry.registerNib("ListViewItemGrouper",
                         [](kit::FromInterfaceFile, kit::Object*) { return single(shade(kit::Color{1, 1, 1, 0.05})); });
    // Colour parts run from 0 to 1, hence the division by 255; the last number is the opacity, so
    // the row text stays readable through the shade.
    registry.registerNib("ListViewHighlightGrouper", [](kit::FromInterfaceFile, kit::Object*) {
        return single(shade(kit::Color{240 / 255.0, 214 / 255.0, 81 / 255.0, 0.25}));
    });
    registry.registerNib("LibrarianTabView", [](kit::FromInterfaceFile, kit::Object*) { return single(makeTabView()); });
    registry.registerNib("ListItemTitleEditorView", [](kit::FromInterfaceFile, kit::Object*) {
        return single(ListItemTitleEditorView::makeFromNib());
    });
    registry.registerScene("Main", "ListView", [](kit::FromInterfaceFile tag) {
        auto controller = kit::make<SAMListViewController>(tag);
        // The builder is stored here, not run: the outlets of a new list controller stay unset
        // until its view has been built.
        controller->viewBuilder = buildListView;
        return std::static_pointer_cast<kit::Object>(controller);
    });
    registerCloudScenes(registry);
    registerFactoryPresetLoaderScenes(registry);
}

}  // namespace librarian

// Creates the controller and its tab strip. The panel's own view comes from the stored builder,
// which leaves tabViewContainer empty; the strip is assigned to the panel here but not placed in
// that container.
std::shared_ptr<kit::ViewController> librarian::makeLibrarianPanel(BlastShieldDelegate& overlay) {
    auto panel = kit::make<LibrarianViewController>(kit::FromInterfaceFile{});
    panel->viewBuilder = buildPanelView;
    // Stored by address without taking ownership, so the delegate must outlive the panel's use of
    // it.
    panel->blastShieldDelegate = &overlay;
    // If the nib yields nothing, or a view of another type, the cast gives null and the panel is
    // returned without a tab strip.
    if (auto tabs = std::dynamic_pointer_cast<LibrarianTabView>(PlatformUtils::loadViewFromNib("LibrarianTabView"))) {
        tabs->librarianViewController = panel;
        panel->tabView = tabs;
    }
    return panel;
}
