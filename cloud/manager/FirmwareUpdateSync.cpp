// The small firmware duties of the cloud asset manager: the report that a wireless transmitter
// was updated, the update-sync pass that fetches again the release lists fetched under the
// other login state, and the fixed artist quotes of the update screens.
#include <mutex>

#include "CloudAssetManager.h"
#include "CloudServiceHosts.h"
#include "UxWeb.h"
#include "ZqThreadPool.h"

namespace {

struct ArtistQuote {
    const char* title;
    const char* page;  // below the production host's site root
    const char* text;
};

constexpr ArtistQuote kArtistQuotes[] = {
    {"Vexil Rules", "artists/vexil",
     "There are many great artist quotes from which to choose. Someone that's not a developer "
     "will do that in the near future."},
    {"Marlok V Not Too Shabby", "artists/marlok-v",
     "A quote from this artist will be picked soon."},
    {"Vexil Native Rules Also", "artists/vexil-native",
     "This is a really long string because we want to test the scrollview, OK? Seriously, "
     "don't bother reading any of it, because it has nothing to say. It's purely about making "
     "something that is way too long for display without a scrollbar. So, hopefully that "
     "scrollview is working well, and we won't have to mess around!!!"},
};

}  // namespace

CloudAssetManagerResult CloudAssetManager::sendFirmwareUpdateReport(
    const std::string& installDate, const std::string& receiverUniqueId,
    const std::string& transmitterUniqueId, const std::string& transmitterMidiId,
    const std::string& firmwareOld, const std::string& firmwareNew,
    const std::string& mainDeviceMidiId) {
    ZqVariant report(kVarDictionary);
    report["host_midi_id"] = ZqString(mainDeviceMidiId.c_str());
    report["host_device_id"] = ZqString(receiverUniqueId.c_str());
    report["midi_id"] = ZqString(transmitterMidiId.c_str());
    report["device_id"] = ZqString(transmitterUniqueId.c_str());
    report["user"] = ZqString(loggedInUserName().c_str());
    report["firmware_old"] = ZqString(firmwareOld.c_str());
    report["firmware_new"] = ZqString(firmwareNew.c_str());
    report["install_date"] = ZqString(installDate.c_str());
    report["tz"] = "UTC";
    return UxWeb::getInstance()->sendUpdaterComplete(report) ? CloudResult::kSuccess
                                                              : CloudResult::kNotApplicable;
}

void CloudAssetManager::runUpdateSync() {
    ZqThreadPool* pool = ZqThreadPool::instance();
    // The stop request is looked at only before the pass begins.
    if (pool->isStopRequested(pool->currentThreadId())) {
        return;
    }
    if (updateSyncPassForTesting_) {
        updateSyncPassForTesting_();
        return;
    }
    if (!firmwareUpdatesEnabled_) {
        return;
    }
    bool fetched = false;
    {
        std::lock_guard<ZqMutex> update(updateMutex_);
        const bool loggedIn = !loggedInUserName().empty();
        isSyncingUpdates_.store(true);
        postBoolNotification("cloud", "isSyncingUpdatesWithServer", true, 0);
        std::lock_guard<ZqMutex> releases(releaseMutex_);
        std::vector<uint32_t> stale;
        for (const auto& [midiId, list] : releaseLists_) {
            if (list.front().fetchedWhileLoggedIn != loggedIn) {
                stale.push_back(midiId);
            }
        }
        // A failed fetch keeps the old list, which the next pass tries again; it still counts.
        for (uint32_t midiId : stale) {
            fetchReleaseList(midiId);
            fetched = true;
        }
    }
    if (fetched) {
        postStringNotification("cloud", "firmwareUpdatesRetrieved", "", 0);
        if (notificationDelegate_ != nullptr) {
            notificationDelegate_->handleCloudNotification();
        }
    }
    isSyncingUpdates_.store(false);
    postBoolNotification("cloud", "isSyncingUpdatesWithServer", false, 0);
}

std::vector<std::string> CloudAssetManager::getArtistQuotes(
    const std::vector<uint32_t>& /*midiIds*/) const {
    const std::string siteRoot = "https://" + CloudServiceHosts::hostAt(0) + "/";
    std::vector<std::string> texts;
    for (const ArtistQuote& quote : kArtistQuotes) {
        texts.emplace_back(quote.title);
    }
    for (int copy = 0; copy < 2; ++copy) {  // the link, then the second link, which equals it
        for (const ArtistQuote& quote : kArtistQuotes) {
            texts.push_back(siteRoot + quote.page);
        }
    }
    for (const ArtistQuote& quote : kArtistQuotes) {
        texts.emplace_back(quote.text);
    }
    return texts;
}
