#pragma once

#include <memory>

#include "ICloudAssetManager.h"

class CloudAssetManager;
class EngineIntegratorInterface;
class ICloudAssetManagerNotificationDelegate;
struct CloudAssetManagerSettings;

// The bridge's cloud service client over the real cloud asset manager. Every call goes straight
// through on the caller's thread; texts are converted, and the few operations whose form differs
// on the two sides are mapped here:
// - the logout takes no user-requested flag (the bridge's true is dropped);
// - the login state is the manager's loginStatus;
// - ratings are whole numbers on the manager's side;
// - the firmware download and its state name a host MIDI id (the bridge's 0: no host);
// - the current device is a MIDI id and a firmware word, MIDI id 0 while no device is active.
class CloudAssetManagerAdapter : public ICloudAssetManager {
public:
    explicit CloudAssetManagerAdapter(std::shared_ptr<CloudAssetManager> manager);
    ~CloudAssetManagerAdapter() override;

    // The bridge's factory: a manager built from the integrator's settings, the first option
    // switching the firmware features and the second the cloud presets.
    static std::shared_ptr<ICloudAssetManager> create(
        ICloudAssetManagerNotificationDelegate* delegate, EngineIntegratorInterface* integrator,
        const CloudAssetManagerSettings& settings);

    // The manager itself, for the neighbours that use it directly (the steps update engine).
    const std::shared_ptr<CloudAssetManager>& manager() const { return manager_; }

    int32_t performLogin(const ZqString& userName, const ZqString& password) override;
    int32_t createUserAccount(const ZqString& email, const ZqString& userName,
                              const ZqString& password, const ZqString& passwordConfirmation,
                              bool receivePromotions) override;
    int32_t resetAccountPassword(const ZqString& userName, const ZqString& email) override;
    int32_t performAutoLogin() override;
    int32_t internetAccessTerminated() override;
    int32_t performLogout(bool userRequested) override;
    int32_t loginState() const override;

    ZqString loadUserCloudPreset(const ZqString& presetID) override;
    ZqString loadCloudSearchPreset(const ZqString& presetID) override;
    ZqString saveUserCloudPreset(const ZqBuffer& data) override;
    ZqString saveCurrentPresetToUserCloud(const ZqBuffer& data) override;
    int32_t deleteUserCloudPreset(const ZqString& presetID) override;
    int32_t publishPresetWithID(const ZqString& presetID) override;
    int32_t rateCloudSearchPreset(const ZqString& presetID, int32_t rating) override;
    int32_t performCloudSearch(const ZqString& searchText, int32_t page) override;
    int32_t performUserCloudSync() override;
    int32_t unrateCloudSearchPreset(const ZqString& presetID) override;
    bool offlineUserCloudPresetsAvailable() override;
    bool getCloudSearchPresetDownloadStatus(const ZqString& presetID) override;
    double getCloudSearchPresetCommunityRating(const ZqString& presetID) override;
    double getCloudSearchPresetUserRating(const ZqString& presetID) override;
    ZqString getUserCloudPresetField(const ZqString& presetID) override;
    ZqString getCloudSearchPresetField(const ZqString& presetID) override;
    std::vector<ZqString> getUserCloudPresetData() override;
    std::vector<ZqString> getCloudSearchResultsPresetData() override;

    ZqString loggedInUserName() const override;
    ZqString lastCloudSearchText() const override;
    ZqString lastAccountCreationErrorText() const override;
    ZqString lastLoginErrorText() const override;
    ZqString lastPasswordResetErrorText() const override;
    int32_t selectedFirmwareImageIndex() const override;

    ZqString getPrivacyPolicyHTML() override;
    uint32_t getLatestFlashFirmwareVersion(uint32_t productID) override;
    std::vector<ZqString> getFlashFirmwareUpdatesData(uint32_t productID) override;
    int32_t setServerIndex(int32_t index) override;
    int32_t setFirmwareImageIndex(int32_t index) override;
    int32_t performFirmwareImageDownload(int32_t hostMidiId) override;
    ZqString getFirmwareImagePath() override;
    ZqString getFirmwareImageReleaseNotes() override;
    ZqString getFirmwareImageReleaseDate() override;
    ZqString getFirmwareImageVideoURL() override;
    int32_t getFirmwareImageDownloadState(int32_t hostMidiId) override;
    void setCurrentDevice(uint32_t productID, uint32_t firmwareVersion,
                          int32_t activeDevice) override;
    int32_t sendFirmwareUpdateReport(const ZqString& date, const ZqString& receiverUniqueID,
                                     const ZqString& transmitterUniqueID,
                                     const ZqString& transmitterMidiID,
                                     const ZqString& transmitterVersionBefore,
                                     const ZqString& transmitterVersionAfter,
                                     const ZqString& mainDeviceMidiID) override;

private:
    std::shared_ptr<CloudAssetManager> manager_;
};
