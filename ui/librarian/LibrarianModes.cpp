// The librarian panel's modes: what each shows and the account-screen presentation.
#include "CloudAccountScreens.h"
#include "EngineInterfaceParamIDs.h"
#include "EngineInterfaceUtils.h"
#include "LibrarianViewController.h"
#include "ParamValueServer.h"
#include "SAMListViewMouseDownProcessorDelegate.h"
#include "UiRegistry.h"
#include "Window.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// Accepts null, so optional containers and expired weak references can be passed in without a test
// at the call.
void show(const std::shared_ptr<kit::View>& view, bool shown) {
    if (view) view->setHidden(!shown);
}

// Rows of the cloud search results carry an author line.
constexpr double kRowHeight = 25.0;
constexpr double kCloudSearchRowHeight = 40.0;
// Where the account screens lie over the list, from the panel's edges.
constexpr double kAccountTopInset = 60.0;
constexpr double kAccountBottomInset = 39.0;
constexpr double kAccountSideInset = 6.0;

}  // namespace

// Brings the panel in line with currentMode. The order counts: containers get their visibility
// first, then the account presentation adjusts it, and the list is read last. Calling it again in
// the same mode leaves the active mark alone.
void LibrarianViewController::applyCurrentMode() {
    if (rowsMode_ != currentMode) {
        // The rows still show the list left, whose active row is no row of this one: its mark
        // goes now, not once this list has been read and its own active row resolved.
        demoteActiveRows();
        rowsMode_ = currentMode;
    }
    const bool deviceMode = currentMode == LibrarianMode::devicePreset || currentMode == LibrarianMode::impulseResponse;
    if (currentMode == LibrarianMode::userCloudPreset) stopEditButtonPulse();
    const double height = currentMode == LibrarianMode::cloudSearchPreset ? kCloudSearchRowHeight : kRowHeight;
    // Compared first so that a repeated call does not set the heights again for nothing.
    if (listViewController && listViewController->currentSlotHeight() != height) {
        listViewController->updateSlotMinimumHeight(false, height, height, height);
    }
    if (listViewController && currentMode != LibrarianMode::userCloudPreset) {
        listViewController->showItemEditControls(false);
    }
    // Shown for both cloud modes for now; the account step below hides it again when the account
    // screens or the offline controls appear.
    show(logoutActionContainer, !deviceMode);
    show(searchPageContainer.lock(), currentMode == LibrarianMode::cloudSearchPreset);
    if (listViewController) listViewController->setMultiSelectModeIsActive(deviceMode);
    show(backupRestoreActionContainer, deviceMode);
    show(devicePresetActionButtonContainer, deviceMode);
    show(userCloudTonesActionContainer, currentMode == LibrarianMode::userCloudPreset);
    show(cloudSearchActionContainer, currentMode == LibrarianMode::cloudSearchPreset);
    if (currentMode == LibrarianMode::userCloudPreset && userNameLabel) {
        userNameLabel->setStringValue(EngineInterfaceUtils::loggedInUserName().value_or(""));
    }
    // True when the account screens take the place of the list, in which case the cloud list is
    // not read.
    const bool covered = presentCloudAccountIfNeeded();
    const auto rule = listViewController
                          ? std::dynamic_pointer_cast<SAMListViewMouseDownProcessorDelegate>(
                                listViewController->mouseDownProcessorDelegate)
                          : nullptr;
    if (deviceMode) {
        itemCopyCount.reset();
        const bool presets = currentMode == LibrarianMode::devicePreset;
        // Presets can have an active row, impulse responses cannot, in keeping with the list sync,
        // which resolves none for them.
        if (rule) rule->canHaveActiveSelection = presets;
        setCanReorderListItems(presets);
        if (listViewController) listViewController->disableAutoScroll = !presets;
        updateValuesFromEngine();
        return;
    }
    if (!covered) updateValuesFromEngine();
    setCanReorderListItems(false);
    if (listViewController) listViewController->disableAutoScroll = true;
}

// Decides between the list and the account screens and returns true for the latter. Device modes
// need no account, so the screens are just hidden there and kept for the next cloud tab.
bool LibrarianViewController::presentCloudAccountIfNeeded() {
    if (currentMode == LibrarianMode::devicePreset || currentMode == LibrarianMode::impulseResponse) {
        hideCloudAccountController();
        return false;
    }
    // 1 removes the screens and shows the online controls, 2 shows the automatic login, and other
    // values go on to the offline and login choices below.
    switch (EngineInterfaceUtils::loginStatus()) {
    case 1:
        removeCloudAccountController();
        showOnlineUserCloudControls();
        return false;
    case 2:
        if (CloudAccountScreens* screens = accountScreens()) screens->showAutoLoginView();
        return true;
    default:
        break;
    }
    // Stored tones can stand in for a login in the user's own list only; the search mode goes
    // straight on to the login screens.
    if (currentMode == LibrarianMode::userCloudPreset) {
        const auto offline = ParamValueServer::sharedInstance()->getParamValue(
            IDs::cloud(), IDs::offlineUserCloudPresetsAvailable(), BoolParamValue{});
        // A value of another type gives null here and counts as not available, the same as no
        // value.
        const auto* available = offline ? std::get_if<BoolParamValue>(&*offline) : nullptr;
        if (available && available->value) {
            hideCloudAccountController();
            showOfflineUserCloudControls();
            return false;
        }
    }
    // Comes before accountScreens() because it creates the controller when there is none yet.
    showCloudAccountController();
    if (CloudAccountScreens* screens = accountScreens()) {
        if (isConnectedToInternet) {
            screens->showLoginView();
        } else {
            screens->showNoInternetConnectionView();
        }
    }
    return true;
}

// Null both when there is no controller and when it does not implement the screens, so callers
// need one test.
CloudAccountScreens* LibrarianViewController::accountScreens() const {
    return dynamic_cast<CloudAccountScreens*>(cloudAccountController.get());
}

// Hides without discarding: showCloudAccountController can bring the same controller back. The
// loaded test avoids asking for a view that was not yet needed.
void LibrarianViewController::hideCloudAccountController() {
    if (cloudAccountController && cloudAccountController->isViewLoaded()) cloudAccountController->view()->setHidden(true);
}

void LibrarianViewController::removeCloudAccountController() {
    if (!cloudAccountController) return;
    if (cloudAccountController->isViewLoaded()) {
        // The constraints belong to the superview, which can be reached only while the view is
        // still in it, so they go before removeFromSuperview.
        if (kit::View* superview = cloudAccountController->view()->superview()) superview->removeConstraints(accountConstraints_);
        cloudAccountController->view()->removeFromSuperview();
    }
    accountConstraints_.clear();
    cloudAccountController->removeFromParentViewController();
    cloudAccountController.reset();
}

// Empties the list and lays the account screens over it, creating them on first use and unhiding
// them later. With itemPresetIDs cleared, a load by an old row index finds no ID and returns 10.
void LibrarianViewController::showCloudAccountController() {
    itemNames.clear();
    itemPresetIDs.clear();
    if (listViewController) {
        isSyncingListView = true;
        listViewController->setChildrenInUseCount(0);
        isSyncingListView = false;
    }
    if (!cloudAccountController) {
        auto made = std::dynamic_pointer_cast<kit::ViewController>(
            kit::UiRegistry::shared().instantiateScene("Cloud", "CloudAccountController"));
        // A scene that lacks the CloudAccountScreens interface is not kept, which is why
        // accountScreens() can be used untested below; the next call tries again.
        if (made && dynamic_cast<CloudAccountScreens*>(made.get())) {
            cloudAccountController = made;
            accountScreens()->setBlastShieldDelegate(blastShieldDelegate);
            addChildViewController(made);
            // The panel's view is loaded whenever a tab is picked; without it there is nothing
            // to lay the screens over.
            const auto panelView = isViewLoaded() ? viewPointer() : nullptr;
            const auto screens = panelView ? made->viewPointer() : nullptr;
            if (screens) {
                // Must be off, or the constraints made from the view's frame would conflict with
                // the four added below.
                screens->setTranslatesAutoresizingMaskIntoConstraints(false);
                panelView->addSubview(screens);
                using Attr = kit::LayoutAttribute;
                // An edge equals the panel's edge plus the constant, so bottom and right need
                // negative insets. In a panel 300 wide the screens run from 6 to 294.
                accountConstraints_ = {
                    kit::LayoutConstraint::make(screens, Attr::top, panelView, Attr::top, 1, kAccountTopInset),
                    kit::LayoutConstraint::make(screens, Attr::bottom, panelView, Attr::bottom, 1, -kAccountBottomInset),
                    kit::LayoutConstraint::make(screens, Attr::left, panelView, Attr::left, 1, kAccountSideInset),
                    kit::LayoutConstraint::make(screens, Attr::right, panelView, Attr::right, 1, -kAccountSideInset)};
                panelView->addConstraints(accountConstraints_);
            }
        }
    } else {
        cloudAccountController->view()->setHidden(false);
        accountScreens()->setBlastShieldDelegate(blastShieldDelegate);
    }
    // applyCurrentMode has just shown this container for the cloud mode; there is nobody to log
    // out behind the login screens.
    show(logoutActionContainer, false);
}

// Sets the same four views as the offline variant below, so either call fully undoes the other. A
// view added to one belongs in both.
void LibrarianViewController::showOnlineUserCloudControls() {
    show(refreshButton.lock(), true);
    show(editMyTonesButton.lock(), true);
    show(logoutActionContainer, true);
    show(offlineModeLabel.lock(), false);
}

void LibrarianViewController::showOfflineUserCloudControls() {
    show(refreshButton.lock(), false);
    show(editMyTonesButton.lock(), false);
    show(logoutActionContainer, false);
    show(offlineModeLabel.lock(), true);
}

// Return starts the search and then takes the focus off the field. The result is false even then,
// which leaves the command to the field's own handling as well.
bool LibrarianViewController::control(kit::TextField& field, std::string_view doCommandBySelector) {
    if (doCommandBySelector != "insertNewline:") return false;
    startNewCloudSearch();
    if (kit::Window* window = field.window()) window->makeFirstResponder(nullptr);
    return false;
}
