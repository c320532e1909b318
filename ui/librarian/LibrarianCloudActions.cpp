// The cloud account's actions of the librarian (log out, synchronise, edit mode) and the
// page-by-page search of shared presets. The results reach the list later through the engine
// binding; here only the requests and the page number.
#include <string>

#include "ConcurrentQueue.h"
#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"

namespace {

using IDs = EngineInterfaceParamIDs;

constexpr int64_t kNoSetDelegate = 7;

}  // namespace

void LibrarianViewController::logoutButtonClicked() {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::ConcurrentQueue::global().async([weakPanel] {
        if (const auto panel = weakPanel.lock()) panel->sendCloudRequest(IDs::performLogout());
    });
}

void LibrarianViewController::refreshUserCloudPresetsButtonClicked() {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::ConcurrentQueue::global().async([weakPanel] {
        if (const auto panel = weakPanel.lock()) panel->sendCloudRequest(IDs::performUserCloudSync());
    });
}

void LibrarianViewController::editUserCloudPresetsButtonPressed() {
    if (!listViewController) return;
    listViewController->showItemEditControls(!listViewController->isShowingItemEditControls);
    // A list without rows keeps its state; the pulse follows whatever the list shows now.
    if (listViewController->isShowingItemEditControls)
        startEditButtonPulse();
    else
        stopEditButtonPulse();
}

void LibrarianViewController::startNewCloudSearch() {
    currentCloudSearchPageNumber = 1;
    if (const auto page = pageNumber.lock()) page->setStringValue("1");
    performCloudSearch(cloudSearchTextField ? cloudSearchTextField->stringValue() : std::string(), 1);
}

void LibrarianViewController::cloudSearchButtonClicked() { startNewCloudSearch(); }

void LibrarianViewController::pageIncrementButtonPressed() {
    const std::string text = cloudSearchTextField ? cloudSearchTextField->stringValue() : std::string();
    if (text.empty()) return;
    performCloudSearch(text, currentCloudSearchPageNumber + 1);
}

void LibrarianViewController::pageDecrementButtonPressed() {
    const std::string text = cloudSearchTextField ? cloudSearchTextField->stringValue() : std::string();
    if (currentCloudSearchPageNumber == 1 || text.empty()) return;
    performCloudSearch(text, currentCloudSearchPageNumber - 1);
}

void LibrarianViewController::performCloudSearch(const std::string& searchString, int64_t page) {
    const char* status = page == currentCloudSearchPageNumber ? cloudSearchNewText
                         : page > currentCloudSearchPageNumber ? cloudSearchNextText
                                                               : cloudSearchPreviousText;
    if (blastShieldDelegate) blastShieldDelegate->showBlastShield(status + searchString, false);
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    zq::dispatch::ConcurrentQueue::global().async([weakPanel, searchString, page] {
        const PlatformValue::Dictionary request = {
            {IDs::performCloudSearch_searchString(), PlatformValue::string(searchString)},
            {IDs::performCloudSearch_pageNumber(), PlatformValue::integer(page)}};
        const auto setter = ParamValueServer::sharedInstance()->paramValueSetDelegate();
        const int64_t result =
            setter ? setter->setDictionaryValue(request, IDs::cloud(), IDs::performCloudSearch(), false) : kNoSetDelegate;
        kit::mainQueue().async([weakPanel, page, result] {
            const auto panel = weakPanel.lock();
            if (!panel) return;
            if (panel->blastShieldDelegate) panel->blastShieldDelegate->hideBlastShield();
            if (result != 0) return;
            panel->currentCloudSearchPageNumber = page;
            if (const auto field = panel->pageNumber.lock()) field->setStringValue(std::to_string(page));
        });
    });
}
