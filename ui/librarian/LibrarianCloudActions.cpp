// The cloud account's actions of the librarian (log out, synchronise, edit mode) and the
// page-by-page search of shared presets. The results reach the list later through the engine
// binding; here only the requests and the page number.
#include <string>

#include "EngineInterfaceParamIDs.h"
#include "Kit.h"
#include "LibrarianOperations.h"
#include "LibrarianViewController.h"

namespace {

using IDs = EngineInterfaceParamIDs;

}  // namespace

// The task captures nothing, so it does not depend on the panel still being there when the queue
// runs it.
void LibrarianViewController::logoutButtonClicked() {
    operationQueue->async([] { sendCloudRequest(IDs::performLogout()); });
}

void LibrarianViewController::refreshUserCloudPresetsButtonClicked() {
    operationQueue->async([] { sendCloudRequest(IDs::performUserCloudSync()); });
}

void LibrarianViewController::editUserCloudPresetsButtonPressed() {
    if (!listViewController) return;
    // The state is read again below instead of being assumed from this request.
    listViewController->showItemEditControls(!listViewController->isShowingItemEditControls);
    // A list without rows keeps its state; the pulse follows whatever the list shows now.
    if (listViewController->isShowingItemEditControls)
        startEditButtonPulse();
    else
        stopEditButtonPulse();
}

// The page number is set to 1 before the search is sent, so performCloudSearch finds it equal to
// the requested page and shows the text for a new search. An empty search text is sent as well,
// unlike when turning pages.
void LibrarianViewController::startNewCloudSearch() {
    currentCloudSearchPageNumber = 1;
    if (const auto page = pageNumber.lock()) page->setStringValue("1");
    performCloudSearch(cloudSearchTextField ? cloudSearchTextField->stringValue() : std::string(), 1);
}

void LibrarianViewController::cloudSearchButtonClicked() { startNewCloudSearch(); }

void LibrarianViewController::pageIncrementButtonPressed() {
    const std::string text = cloudSearchTextField ? cloudSearchTextField->stringValue() : std::string();
    if (text.empty()) return;
    // Only the requested page is raised here; the stored number follows when the request succeeds,
    // so a failed request leaves the user on the old page.
    performCloudSearch(text, currentCloudSearchPageNumber + 1);
}

void LibrarianViewController::pageDecrementButtonPressed() {
    const std::string text = cloudSearchTextField ? cloudSearchTextField->stringValue() : std::string();
    // Pages count from 1, so there is nothing before the first one.
    if (currentCloudSearchPageNumber == 1 || text.empty()) return;
    performCloudSearch(text, currentCloudSearchPageNumber - 1);
}

void LibrarianViewController::performCloudSearch(const std::string& searchString, int64_t page) {
    // Chosen by comparison with the stored page: with 3 stored, a request for 4 shows the next
    // text, 2 the previous text and 3 the new search text.
    const char* status = page == currentCloudSearchPageNumber ? cloudSearchNewText
                         : page > currentCloudSearchPageNumber ? cloudSearchNextText
                                                               : cloudSearchPreviousText;
    if (blastShieldDelegate) blastShieldDelegate->showBlastShield(status + searchString, false);
    // The text and the page are captured by value, because the request can run after this method
    // has returned.
    librarian::runOperation(
        *this,
        [searchString, page](LibrarianViewController&) {
            return librarian::sendDictionary(
                IDs::cloud(), IDs::performCloudSearch(),
                {{IDs::performCloudSearch_searchString(), PlatformValue::string(searchString)},
                 {IDs::performCloudSearch_pageNumber(), PlatformValue::integer(page)}});
        },
        [page](LibrarianViewController& panel, int64_t result) {
            // The overlay goes before the result is tested, so a failure does not leave it on the
            // panel.
            librarian::hideOverlay(panel);
            if (result != 0) return;
            panel.currentCloudSearchPageNumber = page;
            if (const auto field = panel.pageNumber.lock()) field->setStringValue(std::to_string(page));
        });
}
