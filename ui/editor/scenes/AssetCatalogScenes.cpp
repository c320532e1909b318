/*
 * Builds by hand the views that an interface file would otherwise supply for the model catalogue,
 * and registers them by name. The scene makes a bare controller; the nib of the same name then
 * builds the header row and scroll view and hands them to that controller, passed in as owner. The
 * tile nib ignores its owner and stores its parts in the tile itself. Both builders lay out with
 * constraints, through two helpers that add the view to its container first and then constrain it.
 */
#include "AssetCatalogScenes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AssetCatalogItemView.h"
#include "AssetCatalogViewController.h"
#include "Button.h"
#include "DraggableImageView.h"
#include "FlippedClipView.h"
#include "ImageView.h"
#include "LayoutConstraint.h"
#include "ScrollView.h"
#include "TextField.h"
#include "UiRegistry.h"

namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;
using ViewRef = std::shared_ptr<kit::View>;

// The scene: a header row (back button and label on the left, the category's name in the middle)
// over the scroll view, which takes the rest of the view.
constexpr double kSceneWidth = 400;
// The content starts 385 - 40 = 345 points high, the room left under the header.
constexpr double kSceneHeight = 385;
constexpr double kHeaderHeight = 40;
// A tile: its picture above its name, on a background shown while it is selected.
constexpr double kTileWidth = 160;
// The parts must fit this height: the picture runs from 8 to 8 + 96 = 104 and the name from 140 -
// 20 - 8 = 112 to 132, which leaves 8 points between them and 8 below.
constexpr double kTileHeight = 140;
constexpr double kImageInset = 20;
constexpr double kImageHeight = 96;
constexpr double kNameHeight = 20;

// Top-down constants from the container's top left corner.
void place(const ViewRef& container, const ViewRef& view, double left, double top, double width, double height) {
    // Turned off so that the constraints below alone decide the frame and don't compete with ones
    // derived from an autoresizing mask.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The view joins the container before the constraints that relate the two are added.
    container->addSubview(view);
    container->addConstraints({LayoutConstraint::make(view, LayoutAttribute::left, container, LayoutAttribute::left, 1, left),
                               LayoutConstraint::make(view, LayoutAttribute::top, container, LayoutAttribute::top, 1, top),
                               LayoutConstraint::make(view, LayoutAttribute::width, width),
                               LayoutConstraint::make(view, LayoutAttribute::height, height)});
}

// Pinned to the container's left and right edges (with insets) from `top` down, `height` high or,
// without a height, down to the container's bottom.
void spanWidth(const ViewRef& container, const ViewRef& view, double inset, double top, std::optional<double> height) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    // The right constant is negated because the offset counts rightwards: an inset of 10 must end
    // the view 10 points before the container's right edge.
    container->addConstraints({LayoutConstraint::make(view, LayoutAttribute::left, container, LayoutAttribute::left, 1, inset),
                               LayoutConstraint::make(view, LayoutAttribute::right, container, LayoutAttribute::right, 1, -inset),
                               LayoutConstraint::make(view, LayoutAttribute::top, container, LayoutAttribute::top, 1, top)});
    // Tests whether a height was given, not its value, so a height of 0 would be a fixed height
    // and not a stretch to the bottom.
    container->addConstraint(height ? LayoutConstraint::make(view, LayoutAttribute::height, *height)
                                    : LayoutConstraint::make(view, LayoutAttribute::bottom, container,
                                                             LayoutAttribute::bottom, 1, 0));
}

// Gives the text its font and alignment but no frame or constraints; the caller has to place it.
std::shared_ptr<kit::TextField> label(const std::string& text, kit::TextAlignment alignment) {
    auto field = kit::TextField::labelWithString(text);
    field->setFont(kit::Font::system(13));
    field->setAlignment(alignment);
    return field;
}

// Builds the catalogue's view tree first and connects it to the owner last. The header is added
// before the back button and the labels, so they lie above it. Without a catalogue as owner the
// view is still returned, but the back button has no target and no outlets are set.
std::vector<std::shared_ptr<kit::Object>> buildCatalogueView(kit::FromInterfaceFile file, kit::Object* owner) {
    auto view = kit::make<kit::View>(kit::Rect{0, 0, kSceneWidth, kSceneHeight});
    auto header = kit::make<DraggableImageView>(file);
    spanWidth(view, header, 0, 0, kHeaderHeight);

    auto back = kit::make<kit::Button>("<", kit::ButtonType::momentaryPushIn);
    back->setAction("backButtonClicked:");
    place(view, back, 10, 8, 24, 24);
    auto backLabel = label("Back", kit::TextAlignment::left);
    place(view, backLabel, 38, 11, 60, 18);
    // Constrained by hand because it is centred, which neither helper can do. It is 400 - 200 =
    // 200 wide, so at the scene's own width it spans 100 to 300 and just clears the back label,
    // which ends at 38 + 60 = 98.
    auto title = label("", kit::TextAlignment::center);
    title->setTranslatesAutoresizingMaskIntoConstraints(false);
    view->addSubview(title);
    view->addConstraints({LayoutConstraint::make(title, LayoutAttribute::centerX, view, LayoutAttribute::centerX),
                          LayoutConstraint::make(title, LayoutAttribute::top, view, LayoutAttribute::top, 1, 11),
                          LayoutConstraint::make(title, LayoutAttribute::width, kSceneWidth - 200),
                          LayoutConstraint::make(title, LayoutAttribute::height, 18)});

    auto scroll = kit::make<kit::ScrollView>();
    // The clip view is put in before the document view, so the content is attached to the clip
    // view that stays.
    auto clip = kit::make<FlippedClipView>();
    scroll->setContentView(clip);
    auto content = kit::make<kit::View>(file);
    content->setTranslatesAutoresizingMaskIntoConstraints(false);
    scroll->setDocumentView(content);
    // Both size constraints are kept in variables because the catalogue receives them as outlets
    // and can resize the content through their constants.
    auto contentWidth = LayoutConstraint::make(content, LayoutAttribute::width, kSceneWidth);
    auto contentHeight = LayoutConstraint::make(content, LayoutAttribute::height, kSceneHeight - kHeaderHeight);
    content->addConstraints({contentWidth, contentHeight});
    spanWidth(view, scroll, 0, kHeaderHeight, std::nullopt);

    if (const auto catalogue = owner ? owner->sharedSelf<AssetCatalogViewController>() : nullptr) {
        back->setTarget(catalogue);
        catalogue->setView(view);
        catalogue->backButton = back;
        catalogue->backButtonLabel = backLabel;
        catalogue->categoryName = title;
        catalogue->theScrollView = scroll;
        catalogue->theContentParent = content;
        catalogue->contentParentWidthConstraint = contentWidth;
        catalogue->contentParentHeightConstraint = contentHeight;
        catalogue->draggableHeaderAssetCatalog = header;
        catalogue->clipView = clip;
    }
    return {view};
}

// Returns one tile with its outlets set. The background is added first, so it lies behind the
// picture and the name when it is shown, and having no height it reaches the tile's bottom.
std::vector<std::shared_ptr<kit::Object>> buildTile(kit::FromInterfaceFile file, kit::Object*) {
    auto tile = kit::make<AssetCatalogItemView>(file);
    tile->setFrame({0, 0, kTileWidth, kTileHeight});
    auto background = kit::make<kit::View>(file);
    // The layer is requested before it is used, since the colour is set on the layer and not on
    // the view.
    background->setWantsLayer(true);
    background->layer()->setBackgroundColor(kit::Color::rgb255(112, 82, 50));
    background->setHidden(true);
    spanWidth(tile, background, 0, 0, std::nullopt);
    auto image = kit::make<kit::ImageView>();
    image->setImageScaling(kit::ImageScaling::proportionallyUpOrDown);
    place(tile, image, kImageInset, 8, kTileWidth - 2 * kImageInset, kImageHeight);
    auto name = label("", kit::TextAlignment::center);
    name->setTextColor(kit::Color::white());
    place(tile, name, 4, kTileHeight - kNameHeight - 8, kTileWidth - 8, kNameHeight);
    tile->selectedBackground = background;
    tile->assetImageView = image;
    tile->friendlyNameTextField = name;
    return {tile};
}

}  // namespace

void registerAssetCatalogScenes(kit::UiRegistry& registry) {
    registry.registerScene("Editor", "AssetCatalogViewController", [](kit::FromInterfaceFile tag) {
        // The cast gives the lambda the base pointer type as its return type.
        return std::static_pointer_cast<kit::Object>(kit::make<AssetCatalogViewController>(tag));
    });
    registry.registerNib("AssetCatalogViewController", buildCatalogueView);
    registry.registerNib("AssetCatalogItemView", buildTile);
}
