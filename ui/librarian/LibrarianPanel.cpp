// The librarian panel's construction: its view, viewDidLoad, the copy folder and alerts.
#include <chrono>

#include "Alert.h"
#include "AppSpecificUtils.h"
#include "Application.h"
#include "AttributedString.h"
#include "AutoLayoutUtils.h"
#include "ContainerUUID.h"
#include "Event.h"
#include "Kit.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "PlatformUtils.h"
#include "SAMListViewMouseDownProcessorDelegate.h"
#include "UiRegistry.h"
#include "Window.h"

namespace {

// The list's rows, and the wait before the active row is first resolved.
constexpr double kRowWidth = 298.0;
constexpr double kRowHeight = 25.0;
constexpr auto kActiveRowDelay = std::chrono::milliseconds(1700);

}  // namespace

LibrarianViewController::LibrarianViewController()
    : backgroundQueue(&defaultQueue()), uuid_(makeContainerUUID()) {}

LibrarianViewController::LibrarianViewController(kit::FromInterfaceFile marker)
    : kit::ViewController(marker),
      backgroundQueue(&defaultQueue()),
      uuid_(makeContainerUUID()) {}

LibrarianViewController::~LibrarianViewController() {
    for (const std::uint64_t token : keyMonitors_) kit::Application::shared().removeMonitor(token);
}

void LibrarianViewController::loadView() {
    if (viewBuilder) {
        viewBuilder(*this);
    } else {
        kit::ViewController::loadView();
    }
}

void LibrarianViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    clearCopyFolder();

    auto list = std::dynamic_pointer_cast<SAMListViewController>(
        kit::UiRegistry::shared().instantiateScene("Main", "ListView"));
    if (list) {
        listViewController = list;
        list->mouseDownProcessorDelegate = std::make_shared<SAMListViewMouseDownProcessorDelegate>();
        addChildViewController(list);
        if (listViewContainerView) AutoLayoutUtils::addSubview(list->viewPointer(), listViewContainerView);
        const auto self = sharedSelf<LibrarianViewController>();
        // The panel is the list's reorder client as well as its delegate.
        list->configureListView(self, self,
                                SAMListViewController::ListItemGrouperData{"ListViewItemGrouper", {}, 4, false},
                                AppSpecificUtils::loadListViewHighlightGrouper(), true, kRowWidth, kRowHeight);
        list->listViewIdentifier = "Librarian";
        list->positionManagerID = "Librarian";
    }
    if (const auto container = tabViewContainer.lock(); tabView && container) {
        AutoLayoutUtils::addSubview(tabView, container);
    }
    if (logoutButton) {
        logoutButton->setAttributedTitle(
            kit::AttributedString("Logout", kit::Font::system(13), kit::Color::white(), kit::TextAlignment::center));
    }
    // The key chord of the binary preset export watches these; every event goes on.
    auto& application = kit::Application::shared();
    for (const kit::EventType type : {kit::EventType::keyDown, kit::EventType::keyUp}) {
        const bool isDown = type == kit::EventType::keyDown;
        keyMonitors_.push_back(application.addLocalMonitor(
            kit::eventMaskOf(type), [weakPanel = weakSelf<LibrarianViewController>(), isDown](const kit::Event& event) {
                if (const auto panel = weakPanel.lock()) return panel->handleChordKey(event, isDown);
                return &event;
            }));
    }
    if (cloudSearchTextField) cloudSearchTextField->setDelegate(weakSelf<LibrarianViewController>());
    applyCurrentMode();
    ParamValueServer::sharedInstance()->registerContainer(
        std::static_pointer_cast<ParamValueContainerDelegate>(sharedSelf<LibrarianViewController>()));

    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    backgroundQueue->asyncAfter(kActiveRowDelay, [weakPanel] {
        // The timer can outlive the panel, and with it the main queue it was made for (a window
        // closed or the program ending within its delay): only a panel still there goes on.
        if (weakPanel.expired()) return;
        kit::mainQueue().async([weakPanel] {
            if (auto panel = weakPanel.lock()) panel->updateActiveListItem();
        });
    });
}

void LibrarianViewController::clearCopyFolder() { PlatformUtils::removeAppSupportFolder(itemCopyTargetFolderName); }

void LibrarianViewController::showLibrarianAlert(const std::string& title, const std::string& message, bool asSheet) {
    auto alert = kit::make<kit::Alert>();
    alert->setMessageText(title);
    alert->setInformativeText(message);
    alert->addButton("OK");
    if (!asSheet) {
        alert->runModal();
        return;
    }
    const std::vector<kit::Window*> windows = kit::Application::windows();
    alert->beginSheetModal(windows.empty() ? nullptr : windows.front(), {});
}

bool LibrarianViewController::performAction(std::string_view action, kit::Object* sender) {
    using Handler = void (LibrarianViewController::*)();
    static const std::pair<std::string_view, Handler> handlers[] = {
        {"saveButtonClicked:", &LibrarianViewController::saveButtonClicked},
        {"copyButtonClicked:", &LibrarianViewController::copyButtonClicked},
        {"pasteButtonClicked:", &LibrarianViewController::pasteButtonClicked},
        {"importButtonClicked:", &LibrarianViewController::importButtonClicked},
        {"exportButtonClicked:", &LibrarianViewController::exportButtonClicked},
        {"backupButtonClicked:", &LibrarianViewController::backupButtonClicked},
        {"restoreButtonClicked:", &LibrarianViewController::restoreButtonClicked},
        {"logoutButtonClicked:", &LibrarianViewController::logoutButtonClicked},
        {"refreshUserCloudPresetsButtonClicked:", &LibrarianViewController::refreshUserCloudPresetsButtonClicked},
        {"editUserCloudPresetsButtonPressed:", &LibrarianViewController::editUserCloudPresetsButtonPressed},
        {"cloudSearchButtonClicked:", &LibrarianViewController::cloudSearchButtonClicked},
        {"pageIncrementButtonPressed:", &LibrarianViewController::pageIncrementButtonPressed},
        {"pageDecrementButtonPressed:", &LibrarianViewController::pageDecrementButtonPressed},
    };
    for (const auto& [name, handler] : handlers) {
        if (name == action) {
            (this->*handler)();
            return true;
        }
    }
    return kit::ViewController::performAction(action, sender);
}
