/*
 * Declares the contract through which the bridge reaches a cloud service, without any state or
 * logic of its own. Actions mostly answer with a numeric status, while texts, lists and ratings
 * come back through separate getters, so a caller that needs the wording behind a failed login
 * asks for it in a second call. Several firmware getters take neither product nor index; which
 * image they describe therefore rests on state the implementation keeps between calls.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "ZqString.h"

// A forward declaration is enough because the buffer is passed by reference only; an
// implementation that looks inside it must include ZqBuffer.h.
class ZqBuffer;

// The cloud service client as the bridge uses it: account operations, the user's cloud presets,
// cloud search and ratings, firmware releases and reports, and the fields the bridge reads.
// Results pass to the screens unchanged: 0 done, 1 nothing to do, 2 busy or no current device,
// 3 out of range, 4 none available, 10 not applicable, 11 refused.
class ICloudAssetManager {
public:
    // Virtual, so that deleting an implementation through an ICloudAssetManager pointer runs the
    // derived destructor.
    virtual ~ICloudAssetManager() = default;

    // Account.
    virtual int32_t performLogin(const ZqString& userName, const ZqString& password) = 0;
    // The email comes first here but second in resetAccountPassword. Both arguments are ZqString,
    // so a swapped call still compiles.
    virtual int32_t createUserAccount(const ZqString& email, const ZqString& userName,
                                      const ZqString& password,
                                      const ZqString& passwordConfirmation,
                                      bool receivePromotions) = 0;
    virtual int32_t resetAccountPassword(const ZqString& userName, const ZqString& email) = 0;
    // Takes no credentials, so the implementation has to obtain them itself, unlike performLogin.
    virtual int32_t performAutoLogin() = 0;
    virtual int32_t internetAccessTerminated() = 0;
    virtual int32_t performLogout(bool userRequested) = 0;
    // 0 logged out, 1 logged in, 2 login in progress.
    virtual int32_t loginState() const = 0;

    // User cloud presets, cloud search and ratings.
    virtual ZqString loadUserCloudPreset(const ZqString& presetID) = 0;
    virtual ZqString loadCloudSearchPreset(const ZqString& presetID) = 0;
    // The result is a ZqString, not a status, so the numeric codes above do not apply to this call
    // or to the other calls that return text.
    virtual ZqString saveUserCloudPreset(const ZqBuffer& data) = 0;
    virtual ZqString saveCurrentPresetToUserCloud(const ZqBuffer& data) = 0;
    virtual int32_t deleteUserCloudPreset(const ZqString& presetID) = 0;
    virtual int32_t publishPresetWithID(const ZqString& presetID) = 0;
    virtual int32_t rateCloudSearchPreset(const ZqString& presetID, int32_t rating) = 0;
    virtual int32_t performCloudSearch(const ZqString& searchText, int32_t page) = 0;
    virtual int32_t performUserCloudSync() = 0;
    virtual int32_t unrateCloudSearchPreset(const ZqString& presetID) = 0;
    virtual bool offlineUserCloudPresetsAvailable() = 0;
    virtual bool getCloudSearchPresetDownloadStatus(const ZqString& presetID) = 0;
    virtual double getCloudSearchPresetCommunityRating(const ZqString& presetID) = 0;
    virtual double getCloudSearchPresetUserRating(const ZqString& presetID) = 0;
    virtual ZqString getUserCloudPresetField(const ZqString& presetID) = 0;
    virtual ZqString getCloudSearchPresetField(const ZqString& presetID) = 0;
    virtual std::vector<ZqString> getUserCloudPresetData() = 0;
    virtual std::vector<ZqString> getCloudSearchResultsPresetData() = 0;

    // Text fields.
    virtual ZqString loggedInUserName() const = 0;
    virtual ZqString lastCloudSearchText() const = 0;
    // The int32_t result of createUserAccount has no room for a message; the wording is fetched
    // here.
    virtual ZqString lastAccountCreationErrorText() const = 0;
    virtual ZqString lastLoginErrorText() const = 0;
    virtual ZqString lastPasswordResetErrorText() const = 0;
    virtual int32_t selectedFirmwareImageIndex() const = 0;

    // Agreement and firmware.
    virtual ZqString getPrivacyPolicyHTML() = 0;
    virtual uint32_t getLatestFlashFirmwareVersion(uint32_t productID) = 0;
    virtual std::vector<ZqString> getFlashFirmwareUpdatesData(uint32_t productID) = 0;
    virtual int32_t setServerIndex(int32_t index) = 0;
    // Takes an index alone, with no product ID; selectedFirmwareImageIndex is the matching read.
    virtual int32_t setFirmwareImageIndex(int32_t index) = 0;
    virtual int32_t performFirmwareImageDownload(int32_t kind) = 0;
    virtual ZqString getFirmwareImagePath() = 0;
    virtual ZqString getFirmwareImageReleaseNotes() = 0;
    virtual ZqString getFirmwareImageReleaseDate() = 0;
    virtual ZqString getFirmwareImageVideoURL() = 0;
    virtual int32_t getFirmwareImageDownloadState(int32_t kind) = 0;
    // Returns void, so a caller gets no status from this call.
    virtual void setCurrentDevice(uint32_t productID, uint32_t firmwareVersion,
                                  int32_t activeDevice) = 0;
    // Seven arguments of one type: the compiler cannot catch two in the wrong order, so check
    // calls against this list.
    virtual int32_t sendFirmwareUpdateReport(const ZqString& date,
                                             const ZqString& receiverUniqueID,
                                             const ZqString& transmitterUniqueID,
                                             const ZqString& transmitterMidiID,
                                             const ZqString& transmitterVersionBefore,
                                             const ZqString& transmitterVersionAfter,
                                             const ZqString& mainDeviceMidiID) = 0;
};
