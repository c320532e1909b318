/*
 * Builds the factory preset popover and turns a press on one of its buttons into a load command
 * for the engine. A registered scene creates the controller with a viewBuilder; loadView runs it,
 * buildGrid lays out the buttons and fills the outlets, and viewDidLoad then gives them titles and
 * tracking areas. The tag links these steps: button N sits at index N - 1 of `buttons` and its
 * title at index N - 1 of `presetNames`. The model flag read at construction picks titles, colours
 * and file type, so the scene shown has to match it.
 */
#include "QorFactoryPresetLoader.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>

#include "Alert.h"
#include "AttributedString.h"
#include "AutoLayoutUtils.h"
#include "Bundle.h"
#include "ConcurrentQueue.h"
#include "EditorSupport.h"
#include "Event.h"
#include "FactoryPresetTitles.h"
#include "Kit.h"
#include "Layer.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "TextMeasurer.h"
#include "TrackingArea.h"
#include "UiRegistry.h"

namespace {

constexpr int64_t kAcousticDeviceID = 0x240003;
// Bounds loops that index `buttons`, so it must not exceed buttonCount.
constexpr int kAcousticButtonCount = static_cast<int>(factorypresets::kAcousticCount);
constexpr double kTitleSize = 16;
constexpr const char* kTagKey = "btnName";

bool lastConnectedDeviceIsAcoustic() { return editorsupport::lastConnectedDeviceIDFromEngine() == kAcousticDeviceID; }

kit::Font titleFont() { return kit::Font::boldSystem(kTitleSize); }

// The order matters: position i is the title of the button with tag i + 1. viewDidLoad and
// columnWidths both take their titles from here, so the widths are measured on the same strings
// the buttons show.
std::vector<std::string> titlesFor(bool acoustic) {
    if (acoustic) return {factorypresets::kAcousticTitles.begin(), factorypresets::kAcousticTitles.end()};
    return {factorypresets::kElectricTitles.begin(), factorypresets::kElectricTitles.end()};
}

}  // namespace

QorFactoryPresetLoader::QorFactoryPresetLoader()
    : acousticPreset3FileName(factorypresets::kAcousticPreset3FileName),
      acousticPreset3DisplayName(factorypresets::kAcousticPreset3DisplayName),
      isConnectedToQorAcoustic(lastConnectedDeviceIsAcoustic()),
      loadQueue(&zq::dispatch::ConcurrentQueue::global()) {}

QorFactoryPresetLoader::QorFactoryPresetLoader(kit::FromInterfaceFile tag)
    : kit::ViewController(tag),
      acousticPreset3FileName(factorypresets::kAcousticPreset3FileName),
      acousticPreset3DisplayName(factorypresets::kAcousticPreset3DisplayName),
      isConnectedToQorAcoustic(lastConnectedDeviceIsAcoustic()),
      loadQueue(&zq::dispatch::ConcurrentQueue::global()) {}

// A builder has to call setView and fill `buttons` before viewDidLoad runs, as buildGrid does.
void QorFactoryPresetLoader::loadView() {
    if (viewBuilder)
        viewBuilder(*this);
    else
        kit::ViewController::loadView();
}

void QorFactoryPresetLoader::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    view()->setWantsLayer(true);
    view()->layer()->setBackgroundColor(backgroundColor());

    presetNames = titlesFor(isConnectedToQorAcoustic);

    // The acoustic scene leaves the outlets past its own count empty, so going on to buttonCount
    // would report each of those as not connected.
    const int collected = isConnectedToQorAcoustic ? kAcousticButtonCount : buttonCount;
    for (int i = 0; i < collected; ++i) {
        const auto button = buttons[i].lock();
        if (!button) {
            std::printf("!!!QorFactoryPresetLoader.viewDidLoad: button%d is not connected!!!\n", i + 1);
            std::fflush(stdout);
            continue;
        }
        applyTitleStyle(*button, false);
        button->setTitle(presetNames[i]);
        // The styled title is a copy of the plain one, so the style has to be applied after
        // setTitle to carry the new text.
        applyTitleStyle(*button, false);
        // The area holds the button's tag, which is how applyHoverStyle gets from a pointer event
        // back to the button. The controller is handed over as a weak reference.
        button->addTrackingArea(kit::TrackingArea{button->bounds(),
                                                  kit::TrackingArea::enteredAndExited | kit::TrackingArea::activeAlways,
                                                  weakSelf<QorFactoryPresetLoader>(),
                                                  {{kTagKey, button->tag()}}});
    }
}

bool QorFactoryPresetLoader::performAction(std::string_view action, kit::Object* sender) {
    if (action == "buttonPressed:") {
        buttonPressed(sender);
        return true;
    }
    return kit::ViewController::performAction(action, sender);
}

// Rebuilds the attributed title from the button's current text. Hovering overrides the model's
// colour, and a call with `hovered` false restores it, so no earlier colour has to be remembered.
void QorFactoryPresetLoader::applyTitleStyle(kit::Button& button, bool hovered) const {
    const kit::Color color =
        hovered ? hoverTitleColor() : (isConnectedToQorAcoustic ? acousticTitleColor() : electricTitleColor());
    button.setAttributedTitle(
        kit::AttributedString(button.title(), titleFont(), color, kit::TextAlignment::left));
}

void QorFactoryPresetLoader::applyHoverStyle(const kit::Event& event, bool hovered) {
    const kit::TrackingArea* area = event.trackingArea();
    if (!area || area->userInfo.empty() || !isViewLoaded()) return;
    // Takes the first entry without looking at its key, which works because viewDidLoad stores
    // exactly one. A second entry would make the choice depend on the map's order.
    const int64_t tag = area->userInfo.begin()->second;
    if (auto* button = dynamic_cast<kit::Button*>(view()->viewWithTag(tag))) applyTitleStyle(*button, hovered);
}

void QorFactoryPresetLoader::mouseEntered(const kit::Event& event) { applyHoverStyle(event, true); }

void QorFactoryPresetLoader::mouseExited(const kit::Event& event) { applyHoverStyle(event, false); }

void QorFactoryPresetLoader::buttonPressed(kit::Object* sender) {
    const auto* button = dynamic_cast<kit::View*>(sender);
    if (!button) return;
    const int64_t tag = button->tag();
    std::printf("Button with tag %lld pressed\n", static_cast<long long>(tag));
    std::fflush(stdout);
    // Tags count from 1 and titles from 0: tag 1 reads presetNames[0], and the last valid tag
    // equals the number of titles. A sender with tag 0 or one past the end is ignored.
    if (tag < 1 || tag > static_cast<int64_t>(presetNames.size())) return;
    const std::string fileName = factorypresets::fileNameOfTitle(presetNames[tag - 1]);
    const char* type = isConnectedToQorAcoustic ? factorypresets::kAcousticFileType : factorypresets::kElectricFileType;
    const std::optional<std::string> path = Bundle::main().pathForResource(fileName, type);
    if (!path) return;
    // The resource path goes as it is: a plain path holds no escapes to decode. A load the engine
    // refuses is said with the engine's reason, on the main thread.
    loadQueue->async([path = *path, title = presetNames[tag - 1]] {
        // Runs on the load queue with its own copies of the path and title. The controller is not
        // captured, so the popover may be gone before the engine answers.
        const auto server = ParamValueServer::sharedInstance();
        const auto setter = server->paramValueSetDelegate();
        if (!setter) return;
        // Status 0 means the engine took the preset; any other value leads to the alert.
        const int64_t status = setter->setStringValue(path, "deviceCommand", "loadPresetFromPath", false);
        if (status == 0) return;
        // Stays empty when there is no getter or no stored text; showLoadFailure then falls back
        // to the status number.
        std::string reason;
        if (const auto getter = server->paramValueGetDelegate())
            reason = getter->getStringValueForGroupID("systemState", "presetLoadRefusal").value_or("");
        kit::mainQueue().async([title, reason, status] { showLoadFailure(title, reason, status); });
    });
}

// With an empty reason and status 7 the text reads "... cannot be loaded: the engine refused it
// (status 7). Nothing was loaded." It is static so that the queued failure needs no live
// controller.
void QorFactoryPresetLoader::showLoadFailure(const std::string& title, const std::string& reason, int64_t status) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText("Load Failure");
    alert->setInformativeText("The factory preset \"" + title + "\" cannot be loaded: " +
                              (reason.empty() ? "the engine refused it (status " + std::to_string(status) + ")"
                                              : reason) +
                              ". Nothing was loaded.");
    alert->addButton("OK");
    alert->runModal();
}

// ---- scenes ----

namespace {

// The grid's buttons are the kit's bordered push buttons: a bezel each, a few points apart, the
// title inside the bezel's side margins.
constexpr double kSideMargin = 3;
constexpr double kColumnGap = 3;
constexpr double kTopMargin = 2;
constexpr double kRowGap = 2;

// Column widths in `room`: each column's longest title with the bezel's margins, the spare room
// shared out evenly. A font too wide for the popover narrows every column in proportion.
std::vector<double> columnWidths(const std::vector<std::string>& titles, int count, int rows, int columns,
                                 double room) {
    const kit::TextMeasurer& measurer = kit::TextMeasurer::shared();
    std::vector<double> widths(columns, 0);
    // Stops at the shorter of the button count and the title list, so a button without a title
    // does not widen its column.
    for (int i = 0; i < count && i < static_cast<int>(titles.size()); ++i) {
        // The title with the bezel's margin at each side (the full margin: the button is at
        // least the title and twice the margin wide).
        const double title = measurer.measure(titles[i], titleFont()).width;
        const double margin = kit::Button::bezelTitleInset(std::numeric_limits<double>::max());
        widths[i / rows] = std::max(widths[i / rows], title + 2 * margin);
    }
    // Summed before the loop below, which changes the widths in place; every column must be
    // adjusted against the same total.
    const double measured = std::accumulate(widths.begin(), widths.end(), 0.0);
    // With 463 points of room, columns measuring 300 and 100 leave 63 spare and become 331.5 and
    // 131.5. Columns measuring 500 and 426 are both halved, to 250 and 213. If nothing was
    // measured the room is split equally.
    for (double& width : widths) {
        if (measured <= 0)
            width = room / columns;
        else if (measured > room)
            width *= room / measured;
        else
            width += (room - measured) / columns;
    }
    return widths;
}

// The grid column by column, top-down: `count` buttons in columns of `rows`, filling `size`.
void buildGrid(QorFactoryPresetLoader& loader, int count, int rows, kit::Size size) {
    // Rounds up so that a partly filled last column counts: 41 buttons in rows of 21 give 61 / 21
    // = 2 columns, holding 21 and 20.
    const int columns = (count + rows - 1) / rows;
    // One row with the gap below it. The last row has no gap below, hence the added kRowGap: at
    // height 450 and 21 rows the pitch is 448 / 21, about 21.33, and the last button ends 2 points
    // above the bottom edge.
    const double rowPitch = (size.height - 2 * kTopMargin + kRowGap) / rows;
    const std::vector<double> widths =
        columnWidths(titlesFor(loader.isConnectedToQorAcoustic), count, rows, columns,
                     size.width - 2 * kSideMargin - (columns - 1) * kColumnGap);
    auto root = kit::make<kit::View>(kit::Rect{{0, 0}, size});
    double left = kSideMargin;
    for (int i = 0; i < count; ++i) {
        const int column = i / rows;
        // Moves right when a new column starts, past the width of the column just finished. With
        // 21 rows this happens at i = 21.
        if (i > 0 && i % rows == 0) left += widths[column - 1] + kColumnGap;
        auto button = kit::make<kit::Button>("", kit::ButtonType::momentaryPushIn);
        button->setTag(i + 1);
        button->setTarget(loader.weakSelf<QorFactoryPresetLoader>());
        button->setAction("buttonPressed:");
        AutoLayoutUtils::adopt(root, button);
        AutoLayoutUtils::pin(root, button, kit::LayoutAttribute::left, root, kit::LayoutAttribute::left, left);
        AutoLayoutUtils::pin(root, button, kit::LayoutAttribute::top, root, kit::LayoutAttribute::top,
                             kTopMargin + (i % rows) * rowPitch);
        AutoLayoutUtils::setSize(root, button, widths[column], rowPitch - kRowGap);
        // Index i pairs with tag i + 1, the relation that buttonPressed relies on. The outlet is
        // weak, so the view tree has to keep the button alive.
        loader.buttons[i] = button;
    }
    loader.setView(root);
    loader.setPreferredContentSize(size);
}

// Both lambdas copy count, rows and size because they run after this function has returned. The
// builder receives the loader as an argument; capturing the shared pointer would make the loader
// own itself through viewBuilder.
void registerGrid(kit::UiRegistry& registry, const char* identifier, int count, int rows, kit::Size size) {
    registry.registerScene("QorToolbar", identifier, [count, rows, size](kit::FromInterfaceFile tag) {
        auto loader = kit::make<QorFactoryPresetLoader>(tag);
        loader->viewBuilder = [count, rows, size](QorFactoryPresetLoader& built) {
            buildGrid(built, count, rows, size);
        };
        return std::static_pointer_cast<kit::Object>(loader);
    });
}

}  // namespace

namespace librarian {

// The rows argument decides the number of columns: 21 splits the electric buttons in two, while
// passing the acoustic count as rows keeps them in one.
void registerFactoryPresetLoaderScenes(kit::UiRegistry& registry) {
    registerGrid(registry, "FactoryPresetLoader", QorFactoryPresetLoader::buttonCount, 21,
                 QorFactoryPresetLoader::electricContentSize);
    registerGrid(registry, "FactoryPresetLoaderAcoustic", kAcousticButtonCount, kAcousticButtonCount,
                 QorFactoryPresetLoader::acousticContentSize);
}

}  // namespace librarian
