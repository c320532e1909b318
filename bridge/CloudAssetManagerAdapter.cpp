/*
 * Carries the bridge's cloud requests to a single CloudAssetManager and brings the answers back in
 * the bridge's types. Text arguments pass through bytesOf on the way in, and text results through
 * textOf or textsOf on the way out. Negative ids and page numbers are replaced before they reach
 * the manager's unsigned parameters. The manager is the adapter's only state, so a login, a search
 * or a selected firmware image is remembered there and later queries read it from there.
 */
#include "CloudAssetManagerAdapter.h"

#include <string>

#include "BridgeServices.h"
#include "CloudAssetManager.h"
#include "ZqBuffer.h"

namespace {

// Copies by length, so zero bytes inside the text survive. A null text pointer gives an empty
// string instead of reaching the std::string constructor.
std::string bytesOf(const ZqString& text) {
    return text.text() != nullptr ? std::string(text.text(), text.length()) : std::string();
}

// A bare character pointer carries no length, so the result ends at the first zero byte of the
// text, unlike in bytesOf, which copies by length.
ZqString textOf(const std::string& text) { return ZqString(text.c_str()); }

// Keeps the order and the empty entries of the list, so positions in the result match the
// manager's; an empty list gives an empty vector.
std::vector<ZqString> textsOf(const std::vector<std::string>& list) {
    std::vector<ZqString> texts;
    texts.reserve(list.size());
    for (const std::string& text : list) {
        texts.push_back(textOf(text));
    }
    return texts;
}

// The bridge's host MIDI ids and indexes are signed; a negative one names nothing.
uint32_t unsignedOf(int32_t value) { return value < 0 ? 0 : static_cast<uint32_t>(value); }

}  // namespace

// The manager must not be null: the forwarding methods dereference manager_ without a test. The
// adapter shares ownership, so the manager lives at least as long as the adapter does.
CloudAssetManagerAdapter::CloudAssetManagerAdapter(std::shared_ptr<CloudAssetManager> manager)
    : manager_(std::move(manager)) {}

CloudAssetManagerAdapter::~CloudAssetManagerAdapter() = default;

// Builds the manager first and then wraps it, so the returned reference keeps both alive. The
// delegate and the integrator are handed on as raw pointers and the adapter stores neither.
// Several neighbouring arguments share a type, among them the two options, so the compiler would
// not notice a swapped pair; keep them in the order of the manager's constructor.
std::shared_ptr<ICloudAssetManager> CloudAssetManagerAdapter::create(
    ICloudAssetManagerNotificationDelegate* delegate, EngineIntegratorInterface* integrator,
    const CloudAssetManagerSettings& settings) {
    auto manager = std::make_shared<CloudAssetManager>(
        delegate, integrator, bytesOf(settings.cacheRoot), bytesOf(settings.applicationName),
        bytesOf(settings.versionText), bytesOf(settings.apiKey), settings.serverIndex,
        settings.firstOption, settings.secondOption, bytesOf(settings.presetFileExtension),
        settings.productID);
    return std::make_shared<CloudAssetManagerAdapter>(std::move(manager));
}

int32_t CloudAssetManagerAdapter::performLogin(const ZqString& userName,
                                               const ZqString& password) {
    return manager_->performLogin(bytesOf(userName), bytesOf(password));
}

// Both the password and its confirmation go to the manager; they are not compared here, so a
// mismatch shows up only in the manager's answer.
int32_t CloudAssetManagerAdapter::createUserAccount(const ZqString& email,
                                                    const ZqString& userName,
                                                    const ZqString& password,
                                                    const ZqString& passwordConfirmation,
                                                    bool receivePromotions) {
    return manager_->createUserAccount(bytesOf(email), bytesOf(userName), bytesOf(password),
                                       bytesOf(passwordConfirmation), receivePromotions);
}

// The user name comes before the email here, the reverse of createUserAccount. Both are plain
// texts, so a mix-up would still compile.
int32_t CloudAssetManagerAdapter::resetAccountPassword(const ZqString& userName,
                                                       const ZqString& email) {
    return manager_->resetAccountPassword(bytesOf(userName), bytesOf(email));
}

int32_t CloudAssetManagerAdapter::performAutoLogin() { return manager_->performAutoLogin(); }

int32_t CloudAssetManagerAdapter::internetAccessTerminated() {
    return manager_->internetAccessTerminated();
}

// Either value of the flag leads to the same manager call.
int32_t CloudAssetManagerAdapter::performLogout(bool /*userRequested*/) {
    return manager_->performLogout();
}

int32_t CloudAssetManagerAdapter::loginState() const { return manager_->loginStatus(); }

ZqString CloudAssetManagerAdapter::loadUserCloudPreset(const ZqString& presetID) {
    return textOf(manager_->loadUserCloudPreset(bytesOf(presetID)));
}

ZqString CloudAssetManagerAdapter::loadCloudSearchPreset(const ZqString& presetID) {
    return textOf(manager_->loadCloudSearchPreset(bytesOf(presetID)));
}

// The buffer is passed on by reference without conversion; only the returned text changes type.
ZqString CloudAssetManagerAdapter::saveUserCloudPreset(const ZqBuffer& data) {
    return textOf(manager_->saveUserCloudPreset(data));
}

ZqString CloudAssetManagerAdapter::saveCurrentPresetToUserCloud(const ZqBuffer& data) {
    return textOf(manager_->saveCurrentPresetToUserCloud(data));
}

int32_t CloudAssetManagerAdapter::deleteUserCloudPreset(const ZqString& presetID) {
    return manager_->deleteUserCloudPreset(bytesOf(presetID));
}

int32_t CloudAssetManagerAdapter::publishPresetWithID(const ZqString& presetID) {
    return manager_->publishPresetWithID(bytesOf(presetID));
}

// The rating is not clamped or checked here, so an out-of-range number reaches the manager as
// given.
int32_t CloudAssetManagerAdapter::rateCloudSearchPreset(const ZqString& presetID,
                                                        int32_t rating) {
    return manager_->rateCloudSearchPreset(bytesOf(presetID), rating);
}

// A negative page becomes 0, so page -1 sends the same request as page 0. A plain cast would have
// asked for page 4294967295.
int32_t CloudAssetManagerAdapter::performCloudSearch(const ZqString& searchText, int32_t page) {
    return manager_->performCloudSearch(bytesOf(searchText), unsignedOf(page));
}

// The 0 says only that the call was made and returned; it carries no news of how the sync went.
int32_t CloudAssetManagerAdapter::performUserCloudSync() {
    manager_->performUserCloudSync();
    return 0;
}

int32_t CloudAssetManagerAdapter::unrateCloudSearchPreset(const ZqString& presetID) {
    return manager_->unrateCloudSearchPreset(bytesOf(presetID));
}

bool CloudAssetManagerAdapter::offlineUserCloudPresetsAvailable() {
    return manager_->offlineUserCloudPresetsAvailable();
}

bool CloudAssetManagerAdapter::getCloudSearchPresetDownloadStatus(const ZqString& presetID) {
    return manager_->getCloudSearchPresetDownloadStatus(bytesOf(presetID));
}

// The manager's whole number is widened on return, so a rating of 4 arrives as 4.0.
double CloudAssetManagerAdapter::getCloudSearchPresetCommunityRating(const ZqString& presetID) {
    return manager_->getCloudSearchPresetCommunityRating(bytesOf(presetID));
}

double CloudAssetManagerAdapter::getCloudSearchPresetUserRating(const ZqString& presetID) {
    return manager_->getCloudSearchPresetUserRating(bytesOf(presetID));
}

ZqString CloudAssetManagerAdapter::getUserCloudPresetField(const ZqString& presetID) {
    return textOf(manager_->getUserCloudPresetField(bytesOf(presetID)));
}

ZqString CloudAssetManagerAdapter::getCloudSearchPresetField(const ZqString& presetID) {
    return textOf(manager_->getCloudSearchPresetField(bytesOf(presetID)));
}

std::vector<ZqString> CloudAssetManagerAdapter::getUserCloudPresetData() {
    return textsOf(manager_->getUserCloudPresetData());
}

std::vector<ZqString> CloudAssetManagerAdapter::getCloudSearchResultsPresetData() {
    return textsOf(manager_->getCloudSearchResultsPresetData());
}

ZqString CloudAssetManagerAdapter::loggedInUserName() const {
    return textOf(manager_->loggedInUserName());
}

ZqString CloudAssetManagerAdapter::lastCloudSearchText() const {
    return textOf(manager_->currentCloudSearchString());
}

ZqString CloudAssetManagerAdapter::lastAccountCreationErrorText() const {
    return textOf(manager_->lastAccountCreateError());
}

ZqString CloudAssetManagerAdapter::lastLoginErrorText() const {
    return textOf(manager_->lastLoginError());
}

ZqString CloudAssetManagerAdapter::lastPasswordResetErrorText() const {
    return textOf(manager_->lastResetPasswordError());
}

// The unsigned index is narrowed to a signed one. If the manager reports 4294967295, the value
// setFirmwareImageIndex sends for a negative index, the caller reads -1 again.
int32_t CloudAssetManagerAdapter::selectedFirmwareImageIndex() const {
    return static_cast<int32_t>(manager_->firmwareImageIndex());
}

ZqString CloudAssetManagerAdapter::getPrivacyPolicyHTML() {
    return textOf(manager_->getPrivacyPolicyHTML());
}

// The product is taken from the argument; the adapter does not fill it in from the last
// setCurrentDevice call.
uint32_t CloudAssetManagerAdapter::getLatestFlashFirmwareVersion(uint32_t productID) {
    return manager_->getLatestFlashFirmwareVersion(productID);
}

std::vector<ZqString> CloudAssetManagerAdapter::getFlashFirmwareUpdatesData(uint32_t productID) {
    return textsOf(manager_->getFlashFirmwareUpdatesData(productID));
}

// A negative index goes through unchanged, unlike in setFirmwareImageIndex, so judging the range
// is left to the manager.
int32_t CloudAssetManagerAdapter::setServerIndex(int32_t index) {
    return manager_->setServerIndex(index);
}

// The helper unsignedOf does not fit here: it would turn -1 into 0, which is the index of a first
// entry, while 4294967295 cannot be mistaken for one.
int32_t CloudAssetManagerAdapter::setFirmwareImageIndex(int32_t index) {
    // A negative index is past every list.
    return manager_->setFirmwareImageIndex(index < 0 ? UINT32_MAX : static_cast<uint32_t>(index));
}

// A negative host id is sent as 0, and a nonzero answer of whatever size is reduced to 1, so
// callers can rely on getting 0 or 1.
int32_t CloudAssetManagerAdapter::performFirmwareImageDownload(int32_t hostMidiId) {
    return manager_->performFirmwareImageDownload(unsignedOf(hostMidiId)) != 0 ? 1 : 0;
}

ZqString CloudAssetManagerAdapter::getFirmwareImagePath() {
    return textOf(manager_->getFirmwareImagePath());
}

ZqString CloudAssetManagerAdapter::getFirmwareImageReleaseNotes() {
    return textOf(manager_->getFirmwareImageReleaseNotes());
}

ZqString CloudAssetManagerAdapter::getFirmwareImageReleaseDate() {
    return textOf(manager_->getFirmwareImageReleaseDate());
}

ZqString CloudAssetManagerAdapter::getFirmwareImageVideoURL() {
    return textOf(manager_->getFirmwareImageVideoURL());
}

// Maps the id exactly as performFirmwareImageDownload does, so a download started with -3 and a
// state query for -3 both refer to id 0.
int32_t CloudAssetManagerAdapter::getFirmwareImageDownloadState(int32_t hostMidiId) {
    return static_cast<int32_t>(manager_->getFirmwareImageDownloadState(unsignedOf(hostMidiId)));
}

// Only the sign of activeDevice matters, and 0 counts as active. With activeDevice -1, a product
// of 5 and a firmware word of 7 are both discarded and the manager receives 0 and 0.
void CloudAssetManagerAdapter::setCurrentDevice(uint32_t productID, uint32_t firmwareVersion,
                                                int32_t activeDevice) {
    // Without an active device the firmware queries refer to no device.
    if (activeDevice < 0) {
        manager_->setCurrentDevice(0, 0);
    } else {
        manager_->setCurrentDevice(productID, firmwareVersion);
    }
}

// Seven texts of the same type go through by position, so a change of order here or in the manager
// would compile and silently mislabel the report.
int32_t CloudAssetManagerAdapter::sendFirmwareUpdateReport(
    const ZqString& date, const ZqString& receiverUniqueID, const ZqString& transmitterUniqueID,
    const ZqString& transmitterMidiID, const ZqString& transmitterVersionBefore,
    const ZqString& transmitterVersionAfter, const ZqString& mainDeviceMidiID) {
    return manager_->sendFirmwareUpdateReport(
        bytesOf(date), bytesOf(receiverUniqueID), bytesOf(transmitterUniqueID),
        bytesOf(transmitterMidiID), bytesOf(transmitterVersionBefore),
        bytesOf(transmitterVersionAfter), bytesOf(mainDeviceMidiID));
}
