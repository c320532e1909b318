/*
 * Runs the root view of the main window: it lays out the toolbar, editor and librarian containers
 * and two covering overlays, holds the engine back until the licence is accepted, and fills the
 * containers with screens that suit the connected model. Control goes from viewDidLoad, directly
 * or through didAccept, to startEngine, which registers with the parameter server, reads the last
 * device and picks colours and MIDI assignments. The last connected device ID is the shared state
 * behind each model choice, so it must be up to date before createUserInterface builds the
 * screens. A device of the other family removes the editor and toolbar, and a later
 * createUserInterface call builds them again.
 */
#include "MainContainerViewController.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "AcceptanceViewController.h"
#include "AnimationContext.h"
#include "AppDataModel.h"
#include "AppDelegate.h"
#include "AppSpecificUtils.h"
#include "Application.h"
#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "DispatchQueue.h"
#include "EditorPage.h"
#include "FieldEditor.h"
#include "Font.h"
#include "Image.h"
#include "ImageView.h"
#include "Kit.h"
#include "Layer.h"
#include "LayoutConstraint.h"
#include "Menu.h"
#include "MenuItem.h"
#include "ParamValueServer.h"
#include "PreferenceWindowController.h"
#include "ProgressIndicator.h"
#include "QorDeviceSpecificMidiProcessor.h"
#include "Storyboard.h"
#include "SystemWindowController.h"
#include "TextField.h"
#include "Screen.h"
#include "Timer.h"
#include "ToolbarPage.h"
#include "UserDefaults.h"
#include "View.h"

namespace {

using kit::LayoutAttribute;
using kit::LayoutConstraint;
using ViewRef = std::shared_ptr<kit::View>;

constexpr const char* systemStateGroup = "systemState";
constexpr const char* eulaAcceptedKey = "EulaAccepted";
constexpr const char* creatingEngineMessage = "Creating Qor Engine...";
constexpr const char* noMainWindowLine =
    "!!!QorDozore.MainContainerViewController: Failed to set ourselves as the main window's delegate. This "
    "will prevent the ability to close the SystemView, if open, on app exit!!!\n";
constexpr const char* toggleLibrarianAction = "toggleLibrarian:";

// The colours and pictures of the two model families.
const kit::Color acousticBackground = kit::Color::rgb255(141, 106, 73);
const kit::Color standardBackground = kit::Color::rgb255(248, 227, 199);
const kit::Color acousticText = kit::Color::rgb255(245, 194, 132);
constexpr const char* acousticHeroImage = "HeroShotAcousticLarge";
constexpr const char* standardHeroImage = "HeroShotQor30Large";

// The one test that splits the two families. Any other ID counts as standard, so a device this
// code does not know gets the standard colours, toolbar and assignments.
bool isAcoustic(int64_t deviceID) { return deviceID == MainContainerViewController::acousticDeviceID; }

// Where the content of `window`, standing at `frame`, goes when it takes `width`: the window, the
// desktop's frame round it included, no wider than the screen's visible area (though the content
// never below `minimumWidth`), its left edge kept unless that would carry its right edge past the
// area's, and never left of the area. Its bottom and height stay.
kit::Rect placedOnVisibleArea(const kit::Window& window, const kit::Rect& frame, double width, double minimumWidth) {
    // Example without margins on an area from 0 to 1440: a window at left 600 asked to be 1100
    // wide keeps that width, but its left edge moves to min(600, 1440 - 1100) = 340.
    const kit::Rect area = kit::Screen::main().visibleFrame();
    const kit::EdgeInsets margins = window.frameMargins();
    const double areaLeft = area.minX() + margins.left;
    const double areaRight = area.maxX() - margins.right;
    // The minimum is applied last and so wins over the screen: on an area narrower than
    // `minimumWidth` the content starts at the area's left edge and runs past its right one.
    width = std::max(std::min(width, areaRight - areaLeft), minimumWidth);
    const double left = std::max(std::min(frame.minX(), areaRight - width), areaLeft);
    return {left, frame.minY(), width, frame.height()};
}

// The label starts empty and black; applyAppearance later gives it the text colour of the model.
std::shared_ptr<kit::TextField> overlayLabel(double fontSize) {
    auto label = kit::TextField::labelWithString("");
    label->setFont(kit::Font::system(fontSize));
    label->setTextColor(kit::Color::black());
    label->setAlignment(kit::TextAlignment::center);
    return label;
}

// An overlay over the whole container with the model's picture in its upper part; hidden.
ViewRef makeOverlay(const ViewRef& container, std::shared_ptr<kit::ImageView>& hero) {
    // `hero` is an out parameter: the caller keeps the image view so that applyAppearance can
    // change the picture later. The picture ends 300 points below the overlay's top (40 + 260),
    // and the callers hang their own parts from that edge.
    auto overlay = kit::make<kit::View>();
    AutoLayoutUtils::addSubview(overlay, container);
    overlay->setWantsLayer(true);
    overlay->setHidden(true);
    hero = kit::make<kit::ImageView>();
    AutoLayoutUtils::adopt(overlay, hero);
    AutoLayoutUtils::pin(overlay, hero, LayoutAttribute::centerX, overlay, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(overlay, hero, LayoutAttribute::top, overlay, LayoutAttribute::top, 40);
    AutoLayoutUtils::setSize(overlay, hero, 420, 260);
    return overlay;
}

// The vezurozer assets of the catalogue's amp category, in its order: eight each of the
// modern, boutique and classic characters (by type: clean, crunch, lead, high gain, special,
// bass, acoustic, flat), then the acoustic model's five. A shorter category fills what it can.
QorDeviceSpecificMidiProcessor::AssetLists processorAssetLists(const AppDataModel& catalog) {
    QorDeviceSpecificMidiProcessor::AssetLists lists;
    for (const auto& category : catalog.theAppDataModel()) {
        if (!category || category->categoryID != "ampCategory" || !category->assets) continue;
        // targets and sizes run in parallel: entry n of one belongs to entry n of the other, so a
        // new list needs an entry in both and a higher limit in the loop below.
        std::vector<std::string>* targets[] = {&lists.modern, &lists.boutique, &lists.classic, &lists.acoustic};
        const std::size_t sizes[] = {8, 8, 8, 5};
        // The index only moves forward, once the current list is full. With 10 assets, modern
        // takes the first 8 and boutique the other 2, while classic and acoustic stay empty; from
        // the 30th asset on (8 + 8 + 8 + 5 = 29) nothing is taken.
        std::size_t list = 0;
        for (const auto& asset : *category->assets) {
            while (list < 4 && targets[list]->size() == sizes[list]) ++list;
            if (list == 4) break;
            targets[list]->push_back(asset->engineID);
        }
        // Only the first amp category that has assets counts; a later one with the same ID is not
        // read.
        break;
    }
    return lists;
}

// The menu item among the main menu's (submenus included) that sends the action.
kit::MenuItem* menuItemWithAction(const kit::Menu& menu, std::string_view action) {
    for (const auto& item : menu.items()) {
        if (item->action() == action) return item.get();
        if (item->submenu()) {
            if (kit::MenuItem* found = menuItemWithAction(*item->submenu(), action)) return found;
        }
    }
    return nullptr;
}

}  // namespace

// Pairs each ID with the system state group. Both constructors store the result, so the set is the
// same however the controller is created. The last connected device ID is not in it: startEngine
// asks the engine for that directly.
std::vector<ParamValueContainerDelegate::ParamDef> MainContainerViewController::systemStateParamDefs() {
    std::vector<ParamValueContainerDelegate::ParamDef> defs;
    for (const char* paramID :
         {"activeDeviceAvailable", "engineProgress", "deviceSyncStarted", "deviceSyncCompleted",
          "deviceOfflineSyncCompleted", "syncingDevicePresets", "firmwareUpdateStarted", "firmwareUpdateFailed",
          "firmwareUpdateCompleted", "tunerModeActiveState", "engineInterfaceConnectedToDevice",
          "firmwareUpdateWirelessTransmitterUpdateCompleted", "retrievingDeviceAccessoryInfo",
          "deviceAccessoryInfoRetrieved", "engineConnectionRefused"}) {
        defs.push_back({systemStateGroup, paramID});
    }
    return defs;
}

MainContainerViewController::MainContainerViewController(MainContainerEnvironment environment)
    : environment_(environment.completed()), uuid_(makeContainerUUID()), paramDefs_(systemStateParamDefs()) {}

MainContainerViewController::MainContainerViewController(kit::FromInterfaceFile file,
                                                         MainContainerEnvironment environment)
    : ViewController(file),
      environment_(environment.completed()),
      uuid_(makeContainerUUID()),
      paramDefs_(systemStateParamDefs()) {}

// Either timer may never have been made, hence the null checks. Invalidating them keeps a pending
// one from firing once the controller is gone.
MainContainerViewController::~MainContainerViewController() {
    if (countdownTimer_) countdownTimer_->invalidate();
    if (fadeOutTimer_) fadeOutTimer_->invalidate();
}

void MainContainerViewController::loadView() {
    auto view = kit::make<kit::View>(kit::Rect{0, 0, contentWidth, initialHeight});
    setView(view);

    // The librarian at the right, the toolbar and the editor to its left.
    auto librarian = kit::make<kit::View>();
    AutoLayoutUtils::adopt(view, librarian);
    AutoLayoutUtils::pin(view, librarian, LayoutAttribute::top, view, LayoutAttribute::top);
    AutoLayoutUtils::pin(view, librarian, LayoutAttribute::bottom, view, LayoutAttribute::bottom);
    AutoLayoutUtils::pin(view, librarian, LayoutAttribute::right, view, LayoutAttribute::right);
    // The librarian starts with no width, so the toolbar and editor fill the view. Both have their
    // right edge pinned to the librarian's left one, so setLibrarianVisible only has to change
    // this one constant to make them give way.
    librarianContainerWidthConstraint = LayoutConstraint::make(librarian, LayoutAttribute::width, 0.0);
    view->addConstraint(librarianContainerWidthConstraint);

    auto toolbar = kit::make<kit::View>();
    AutoLayoutUtils::adopt(view, toolbar);
    AutoLayoutUtils::pin(view, toolbar, LayoutAttribute::left, view, LayoutAttribute::left);
    AutoLayoutUtils::pin(view, toolbar, LayoutAttribute::top, view, LayoutAttribute::top);
    AutoLayoutUtils::pin(view, toolbar, LayoutAttribute::right, librarian, LayoutAttribute::left);
    view->addConstraint(LayoutConstraint::make(toolbar, LayoutAttribute::height, toolbarHeight));

    auto editor = kit::make<kit::View>();
    AutoLayoutUtils::adopt(view, editor);
    AutoLayoutUtils::pin(view, editor, LayoutAttribute::left, view, LayoutAttribute::left);
    AutoLayoutUtils::pin(view, editor, LayoutAttribute::top, toolbar, LayoutAttribute::bottom);
    AutoLayoutUtils::pin(view, editor, LayoutAttribute::right, librarian, LayoutAttribute::left);
    AutoLayoutUtils::pin(view, editor, LayoutAttribute::bottom, view, LayoutAttribute::bottom);

    // The progressive overlay: the message above the bar, the countdown below it.
    progressiveBlastShield = makeOverlay(view, heroShotProgressive);
    // The range of 0 to 100 makes the bar's value a percentage; startEngine first puts it at 50.
    progressIndicator = kit::make<kit::ProgressIndicator>();
    progressIndicator->setStyle(kit::ProgressIndicatorStyle::bar);
    progressIndicator->setIndeterminate(false);
    progressIndicator->setMinValue(0);
    progressIndicator->setMaxValue(100);
    progressLabel = overlayLabel(15);
    auto countdown = overlayLabel(12);
    countdown->setHidden(true);
    const ViewRef& progressive = progressiveBlastShield;
    for (const ViewRef& part : {ViewRef(progressIndicator), ViewRef(progressLabel), ViewRef(countdown)})
        AutoLayoutUtils::adopt(progressive, part);
    // Measured from the overlay's top, the bar begins at 356 (picture bottom 300 + 56) and ends at
    // 368. The message above it therefore ends at 342 and the countdown begins at 382.
    AutoLayoutUtils::setSize(progressive, progressIndicator, 360, 12);
    AutoLayoutUtils::pin(progressive, progressIndicator, LayoutAttribute::centerX, progressive, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(progressive, progressIndicator, LayoutAttribute::top, heroShotProgressive, LayoutAttribute::bottom, 56);
    AutoLayoutUtils::pin(progressive, progressLabel, LayoutAttribute::centerX, progressive, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(progressive, progressLabel, LayoutAttribute::bottom, progressIndicator, LayoutAttribute::top, -14);
    AutoLayoutUtils::pin(progressive, countdown, LayoutAttribute::centerX, progressive, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(progressive, countdown, LayoutAttribute::top, progressIndicator, LayoutAttribute::bottom, 14);
    // This member is a weak reference, and the overlay that adopted the label keeps it alive.
    // Users must lock it and cope with null, as startEngine and applyAppearance do.
    countdownLabel = countdown;

    // The static overlay: the spinner above its message.
    staticBlastShield = makeOverlay(view, heroShotStatic);
    staticProgressIndicator = kit::make<kit::ProgressIndicator>();
    staticProgressIndicator->setStyle(kit::ProgressIndicatorStyle::spinning);
    // The spinner disappears by itself when it is stopped, so nothing else has to hide it.
    staticProgressIndicator->setDisplayedWhenStopped(false);
    staticProgressLabel = overlayLabel(15);
    const ViewRef& still = staticBlastShield;
    AutoLayoutUtils::adopt(still, staticProgressIndicator);
    AutoLayoutUtils::adopt(still, staticProgressLabel);
    AutoLayoutUtils::setSize(still, staticProgressIndicator, 32, 32);
    AutoLayoutUtils::pin(still, staticProgressIndicator, LayoutAttribute::centerX, still, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(still, staticProgressIndicator, LayoutAttribute::top, heroShotStatic, LayoutAttribute::bottom, 30);
    AutoLayoutUtils::pin(still, staticProgressLabel, LayoutAttribute::centerX, still, LayoutAttribute::centerX);
    AutoLayoutUtils::pin(still, staticProgressLabel, LayoutAttribute::top, staticProgressIndicator, LayoutAttribute::bottom, 16);

    // The window takes its height from this constraint; the standard editor sets it again.
    windowHeightConstraint = LayoutConstraint::make(view, LayoutAttribute::height, initialHeight);
    view->addConstraint(windowHeightConstraint);

    // The three containers are also held weakly and belong to the view tree. createUserInterface
    // locks each one before putting a screen into it.
    librarianContainerView = librarian;
    editorToolBarContainerView = toolbar;
    editorContainerView = editor;
}

void MainContainerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const ViewRef view = viewPointer();
    // The container for the licence is made whether or not it is needed, because startEngine hides
    // it on both paths.
    eulaViewContainer = kit::make<kit::View>();
    AutoLayoutUtils::addSubview(eulaViewContainer, view);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Must come before the acceptance flag is read below, so that the read sees the defaults
    // already set up.
    AppSpecificUtils::setInitialUserDefaults();

    if (!UserDefaults::standard().boolForKey(eulaAcceptedKey)) {
        w40TEulaViewController_ = AcceptanceViewController::make(std::string(eulaWebAddress), std::string(eulaResourcePage));
        if (w40TEulaViewController_) {
            w40TEulaViewController_->delegate = weakSelf<MainContainerViewController>();
            addChildViewController(w40TEulaViewController_);
            AutoLayoutUtils::addSubview(w40TEulaViewController_->viewPointer(), eulaViewContainer);
        }
    } else {
        startEngine();
    }

    view->setWantsLayer(true);
    // On the direct path startEngine has already read the last device, so the colour fits it. When
    // the licence is still open that has not happened yet, and createUserInterface sets the colour
    // again later.
    view->layer()->setBackgroundColor(modelBackgroundColor());
}

void MainContainerViewController::didAccept() {
    // The answer is stored before the engine starts, so the next launch takes the direct path in
    // viewDidLoad. didDecline stores nothing, so the question comes back.
    UserDefaults::standard().setBool(eulaAcceptedKey, true);
    startEngine();
}

void MainContainerViewController::didDecline() {
    kit::Application::shared().terminate(this);
}

void MainContainerViewController::startEngine() {
    // Main thread only, since it changes views. Asking for the view right after this check forces
    // it to load: the labels, overlays and indicators used below do not exist until loadView has
    // run.
    KIT_ASSERT_MAIN_THREAD();
    (void)view();
    eulaViewContainer->setHidden(true);
    progressLabel->setTextColor(kit::Color::black());
    staticProgressLabel->setTextColor(kit::Color::black());
    if (auto countdown = countdownLabel.lock()) countdown->setTextColor(kit::Color::black());
    progressiveBlastShield->setWantsLayer(true);
    progressiveBlastShield->setHidden(true);
    progressIndicator->setDoubleValue(50.0);
    staticBlastShield->setWantsLayer(true);
    showBlastShield(creatingEngineMessage, false);

    // Before the bridge exists: the registry queues the container and brings it up to date when
    // the bridge attaches. Values the bridge publishes meanwhile only queue work behind this task.
    const auto registry = ParamValueServer::sharedInstance();
    registry->registerContainer(sharedSelf<MainContainerViewController>());
    environment_.startEngine();

    // -1 stands for no known device. It remains when there is no engine to ask or the engine has
    // no such value, so an ID from an earlier start cannot leak into the choices below.
    lastConnectedDeviceID_ = -1;
    if (const auto engine = registry->paramValueGetDelegate()) {
        lastConnectedDeviceID_ = engine->getIntegerValueForGroupID(systemStateGroup, "lastConnectedDeviceID").value_or(-1);
    }
    if (isAcoustic(lastConnectedDeviceID_))
        applyAcousticAppearance();
    else
        applyStandardAppearance();

    // The catalogue may still be read on its own thread: the processor takes its lists when it
    // first needs them, so this thread does not wait for the read here.
    environment_.midiHost->setDeviceSpecificMidiProcessorDelegate(
        QorDeviceSpecificMidiProcessor::createReadingAssetsLater(
            registry, [] { return processorAssetLists(AppDataModel::sharedInstance()); },
            kit::mainQueue()));
    environment_.midiHost->setBlastShieldDelegate(sharedSelf<MainContainerViewController>());
    // Needs the device ID read above, as the family decides which file is loaded.
    selectMidiAssignmentsFile();
}

// The shared part of both looks. It changes the overlays, pictures and labels but not the
// container's own background, which is set from modelBackgroundColor.
void MainContainerViewController::applyAppearance(kit::Color background, kit::Color text, const char* heroImage) {
    (void)view();
    for (const ViewRef& overlay : {progressiveBlastShield, staticBlastShield}) {
        overlay->setWantsLayer(true);
        overlay->layer()->setBackgroundColor(background);
    }
    heroShotProgressive->setImage(kit::Image::named(heroImage));
    heroShotStatic->setImage(kit::Image::named(heroImage));
    progressLabel->setTextColor(text);
    staticProgressLabel->setTextColor(text);
    if (auto countdown = countdownLabel.lock()) countdown->setTextColor(text);
}

void MainContainerViewController::applyAcousticAppearance() {
    applyAppearance(acousticBackground, acousticText, acousticHeroImage);
}

void MainContainerViewController::applyStandardAppearance() {
    applyAppearance(standardBackground, kit::Color::black(), standardHeroImage);
}

kit::Color MainContainerViewController::modelBackgroundColor() const {
    return isAcoustic(lastConnectedDeviceID_) ? acousticBackground : standardBackground;
}

void MainContainerViewController::selectMidiAssignmentsFile() {
    const std::string& wanted =
        isAcoustic(lastConnectedDeviceID_) ? acousticMidiAssignmentsFileName : nonAcousticMidiAssignmentsFileName;
    // Makes repeated calls harmless: createUserInterface asks again after startEngine, and the
    // file is loaded a second time only if the family has changed in between.
    if (wanted == currentMidiAssignmentsFileName_) return;
    currentMidiAssignmentsFileName_ = wanted;
    // A family switch has saved the assignments already; the file being left is not written
    // again here.
    environment_.midiHost->loadAssignments(wanted, false);
}

void MainContainerViewController::createUserInterface() {
    KIT_ASSERT_MAIN_THREAD();
    // A refused start builds nothing: it ends.
    if (uIWasCreated_ || startRefused_) return;
    // Set before anything is built, so further calls return at once even if a storyboard was not
    // found. Only a change of family in deviceBecameAvailable clears it and lets the screens be
    // built again.
    uIWasCreated_ = true;
    // Unlike the flag above, this one is not cleared when the family changes.
    screensBuiltOnce_ = true;
    const ViewRef view = viewPointer();
    view->setWantsLayer(true);
    view->layer()->setBackgroundColor(modelBackgroundColor());
    selectMidiAssignmentsFile();
    // After a family switch this also closes a librarian that was left open, and its completion
    // gives the borrowed window width back.
    setLibrarianVisible(false);

    // The librarian panel is made once and kept across family switches.
    if (!librarianViewController_ && environment_.makeLibrarianPanel) {
        librarianViewController_ = environment_.makeLibrarianPanel(*this);
        if (auto container = librarianContainerView.lock(); librarianViewController_ && container) {
            addChildViewController(librarianViewController_);
            AutoLayoutUtils::addSubview(librarianViewController_->viewPointer(), container);
        }
    }

    if (auto* delegate = dynamic_cast<AppDelegate*>(kit::Application::shared().delegate().get())) {
        delegate->preferenceWindowController = kit::make<PreferenceWindowController>();
    }

    if (const auto storyboard = kit::Storyboard::named("Editor")) {
        auto scene = storyboard->instantiateInitialController();
        auto controller = std::dynamic_pointer_cast<kit::ViewController>(scene);
        // Both pointers refer to the same object, once as a view controller and once as a page.
        // The members are set only when both casts succeed, so removeEditor may use the page after
        // testing the controller alone.
        auto page = std::dynamic_pointer_cast<EditorPage>(scene);
        if (controller && page) {
            editorViewController_ = controller;
            editorPage_ = page;
            // Before the page's view loads: the page sizes the window as it lays itself out.
            page->setWindowHeightConstraint(windowHeightConstraint);
            addChildViewController(controller);
            if (auto container = editorContainerView.lock()) AutoLayoutUtils::addSubview(controller->viewPointer(), container);
        }
    }

    if (const auto storyboard = kit::Storyboard::named("QorToolbar")) {
        // Only the toolbar has a separate scene for each family; the editor comes from the same
        // initial scene for both.
        auto scene = storyboard->instantiateController(isAcoustic(lastConnectedDeviceID_) ? "QorToolbarAcoustic" : "QorToolbar");
        auto controller = std::dynamic_pointer_cast<kit::ViewController>(scene);
        auto page = std::dynamic_pointer_cast<ToolbarPage>(scene);
        if (controller && page) {
            page->setBlastShieldDelegate(weakSelf<MainContainerViewController>());
            toolbarViewController_ = controller;
            toolbarPage_ = page;
            addChildViewController(controller);
            if (auto container = editorToolBarContainerView.lock())
                AutoLayoutUtils::addSubview(controller->viewPointer(), container);
            page->setPresetManagementDelegate(weakSelf<MainContainerViewController>());
        }
    }
    screensChanged();
}

void MainContainerViewController::setLibrarianVisible(bool visible) {
    KIT_ASSERT_MAIN_THREAD();
    (void)view();
    // The flag changes at once, not when the animation ends. The menu title and the completion
    // below rely on it holding the latest wish.
    librarianVisible_ = visible;
    const double width = visible ? AppSpecificUtils::librarianPanelWidth : 0.0;
    kit::AnimationContext::runAnimationGroup(
        [this, width](kit::AnimationContext& context) {
            context.setDuration(librarianAnimationDuration);
            librarianContainerWidthConstraint->animator().setConstant(width);
        },
        [weak = weakSelf<MainContainerViewController>(), width] {
            const auto self = weak.lock();
            if (!self || !self->isViewLoaded()) return;
            kit::View* view = self->view();
            kit::Window* window = view->window();
            if (!window) return;
            const double minimumWidth = width + minimumEditorWidth;
            // The smallest allowed content grows and shrinks with the panel, so the user cannot
            // squeeze the editor below its minimum width while the librarian is open.
            window->setMinContentSize({minimumWidth, minimumContentHeight});
            const kit::Rect frame = window->frame();
            if (view->frame().width() < minimumWidth)
                window->setFrame(placedOnVisibleArea(*window, frame, minimumWidth, minimumWidth), true);
            // Checks both the width this animation was started with and the current flag. If the
            // panel was hidden and shown again before the hiding ended, the flag is true again, so
            // the room is kept for the next hide.
            if (width == 0.0 && !self->librarianVisible_ && self->librarianRoom_) {
                // The room goes back: the earlier place and width, or, for a window the user has
                // moved along meanwhile, the width it grew by, its left edge kept.
                const LibrarianRoom room = *self->librarianRoom_;
                // Cleared before the window is resized, so the room is given back once and the
                // next opening records a new one.
                self->librarianRoom_.reset();
                const kit::Rect now = window->frame();
                // An unchanged left edge means the window has not been moved. Example: 800 wide at
                // left 600 and grown to 1100 at left 340, it returns to 600 and 800. Bottom and
                // height come from the present frame, so changes to them since the opening
                // survive.
                if (now.minX() == room.grown.minX()) {
                    window->setFrame({room.before.minX(), now.minY(), std::max(room.before.width(), minimumWidth),
                                      now.height()},
                                     true);
                } else {
                    // The real growth is subtracted, which can be less than the panel's width on a
                    // small screen. In the same example, a window moved to left 50 and still 1100
                    // wide stays at 50 and becomes 1100 - 300 = 800 wide.
                    const double grownBy = room.grown.width() - room.before.width();
                    window->setFrame({now.minX(), now.minY(), std::max(now.width() - grownBy, minimumWidth), now.height()},
                                     true);
                }
            }
        });
}

void MainContainerViewController::removeEditor() {
    if (!editorViewController_) return;
    editorPage_->unregisterFromParamValueServer();
    editorViewController_->removeFromParentViewController();
    // Asking for the view would load it, so it is requested only if it is loaded already; a page
    // that was never shown is not built just to be removed.
    if (editorViewController_->isViewLoaded()) editorViewController_->view()->removeFromSuperview();
    editorViewController_.reset();
    // Controller and page are two references to one object, so both must go before it can be
    // released.
    editorPage_.reset();
}

void MainContainerViewController::removeToolbar() {
    // As with the editor, the controller and the page are set together, so this test covers the
    // page too.
    if (!toolbarViewController_) return;
    // Left registered, the old toolbar would go on receiving every value beside the new one.
    toolbarPage_->unregisterFromParamValueServer();
    toolbarViewController_->removeFromParentViewController();
    if (toolbarViewController_->isViewLoaded()) toolbarViewController_->view()->removeFromSuperview();
    toolbarViewController_.reset();
    toolbarPage_.reset();
}

void MainContainerViewController::deviceBecameAvailable(int64_t deviceID) {
    KIT_ASSERT_MAIN_THREAD();
    // Compares with the previous device, so it must stay above the assignment of the new ID. A
    // device of the same family keeps its screens.
    if (isAcoustic(deviceID) != isAcoustic(lastConnectedDeviceID_)) {
        uIWasCreated_ = false;
        removeEditor();
        removeToolbar();
        // Saves while the old family's file is still the current one. selectMidiAssignmentsFile
        // replaces the assignments later without saving, so edits not written here would be lost.
        environment_.midiHost->backUpAssignmentsToDisk();
    }
    lastConnectedDeviceID_ = deviceID;
    deviceBecameAvailableOnce_ = true;
    if (isAcoustic(deviceID))
        applyAcousticAppearance();
    else
        applyStandardAppearance();
    sendConnectCommand();
    screensChanged();
}

void MainContainerViewController::sendConnectCommand() {
    // The task captures the registry and not this controller, so it can still run after the
    // controller is gone. The engine is looked up when the task runs and may be missing by then.
    environment_.backgroundQueue->async([registry = ParamValueServer::sharedInstance()] {
        // The status is not examined: the engine reports the connection through its values.
        if (const auto engine = registry->paramValueSetDelegate())
            (void)engine->setStringValue("", "deviceCommand", "connectEngineInterfaceToActiveDevice", false);
    });
}

void MainContainerViewController::viewDidAppear() {
    ViewController::viewDidAppear();
    if (kit::Window* main = kit::Application::shared().mainWindow()) {
        // Being the window's delegate is what brings windowWillClose here, where the separate
        // system window is closed along with the main one.
        main->setDelegate(weakSelf<MainContainerViewController>());
    } else {
        std::fputs(noMainWindowLine, stdout);
        std::fflush(stdout);
    }
}

void MainContainerViewController::windowWillClose(kit::Window&) {
    if (!toolbarPage_) return;
    // The loaded and visible checks keep a system window that was never opened from being created
    // just to be closed.
    if (const auto system = toolbarPage_->systemWindowController(); system && system->isWindowLoaded()) {
        if (kit::Window* window = system->window(); window && window->isVisible()) window->close();
    }
}

void MainContainerViewController::mouseDown(const kit::Event&) {
    if (!isViewLoaded()) return;
    kit::Window* window = view()->window();
    // The click matters only while a text field is being edited, which shows in the window's first
    // responder being a field editor.
    if (!window || !dynamic_cast<kit::FieldEditor*>(window->firstResponder())) return;
    // The name is sent before the field loses focus, while the edit is still in progress; giving
    // up the first responder afterwards ends it.
    if (toolbarPage_) toolbarPage_->sendPresetNameToEngine();
    window->makeFirstResponder(nullptr);
}

bool MainContainerViewController::performAction(std::string_view action, kit::Object* sender) {
    if (action == toggleLibrarianAction) {
        const bool show = !librarianVisible_;
        kit::Window* window = isViewLoaded() ? view()->window() : nullptr;
        // A room still on record means a hide has not finished and the window is still wide.
        // Widening again would add the panel's width twice and record the wide frame as the one to
        // return to.
        if (show && window && !librarianRoom_) {
            // The wider window stays on the screen's visible area: it moves left as far as it
            // must, and takes no more than the area's width (the editor then gives way).
            const kit::Rect before = window->frame();
            window->setFrame(placedOnVisibleArea(*window, before, before.width() + AppSpecificUtils::librarianPanelWidth,
                                                 AppSpecificUtils::librarianPanelWidth + minimumEditorWidth),
                             true);
            // The frame is read back after the change instead of being computed, because the
            // window may have moved left or grown by less than was asked. The giving back in
            // setLibrarianVisible depends on the real values.
            librarianRoom_ = LibrarianRoom{before, window->frame()};
        }
        setLibrarianVisible(show);
        // Must follow setLibrarianVisible, because the title is chosen from the flag set there.
        titleLibrarianMenuItem(sender);
        return true;
    }
    // Toolbar actions end here: without a toolbar the result is false, and the base class is not
    // asked.
    if (isToolbarMenuAction(action))
        return toolbarViewController_ && toolbarViewController_->performAction(action, sender);
    return ViewController::performAction(action, sender);
}

void MainContainerViewController::titleLibrarianMenuItem(kit::Object* sender) {
    kit::MenuItem* item = dynamic_cast<kit::MenuItem*>(sender);
    // The sender is used only if it is the menu item for this action. Any other sender, null
    // included, leads to a search of the main menu, so the title stays right when the toggle comes
    // from elsewhere.
    if (!item || item->action() != toggleLibrarianAction) {
        kit::Menu* menu = kit::Application::shared().mainMenu();
        item = menu ? menuItemWithAction(*menu, toggleLibrarianAction) : nullptr;
    }
    if (item) item->setTitle(librarianVisible_ ? "Hide Librarian" : "Show Librarian");
}
