#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "CloudCacheFile.h"
#include "EngineIntegratorInterface.h"
#include "FirmwareRelease.h"
#include "ICloudAssetManagerNotificationDelegate.h"
#include "ZqEvent.h"
#include "ZqMutex.h"
#include "ZqVariant.h"

class UxWeb;

// The values of loginStatus.
using CloudLoginStatus = int32_t;
inline constexpr CloudLoginStatus kCloudNotLoggedIn = 0;
inline constexpr CloudLoginStatus kCloudLoggedIn = 1;
inline constexpr CloudLoginStatus kCloudLoginInProcess = 2;

// The codes that every command operation of the manager answers.
using CloudAssetManagerResult = int32_t;
namespace CloudResult {
inline constexpr CloudAssetManagerResult kSuccess = 0;
inline constexpr CloudAssetManagerResult kNothingToDo = 1;
inline constexpr CloudAssetManagerResult kNoDevice = 2;
inline constexpr CloudAssetManagerResult kOutOfRange = 3;
inline constexpr CloudAssetManagerResult kMissing = 4;
inline constexpr CloudAssetManagerResult kNotApplicable = 10;
inline constexpr CloudAssetManagerResult kRefused = 11;
inline constexpr CloudAssetManagerResult kNothingFurther = 12;
}  // namespace CloudResult

// One cached preset of the logged-in user.
struct UserCloudPresetRecord {
    std::string path;     // the cached preset file
    std::string name;     // "data" -> "meta" -> "name" of the file
    std::string posted;   // the posting date as the service sent it; "N/A" when not known
    int32_t revision = 0;  // the service's revision; 0 for a preset it has not accepted
};

// The entry states of "userPresetInfo.json".
using UserCloudPresetState = int32_t;
inline constexpr UserCloudPresetState kUserPresetInSync = 0;
inline constexpr UserCloudPresetState kUserPresetUploadedNotRefreshed = 1;
inline constexpr UserCloudPresetState kUserPresetRevisionPending = 2;
inline constexpr UserCloudPresetState kUserPresetNewPending = 3;
inline constexpr UserCloudPresetState kUserPresetDeletePending = 4;
// The member of an entry that names the account it was written under.
inline constexpr const char* kUserPresetEntryAccount = "account";

// One result of a cloud search.
struct CloudSearchRecord {
    std::string presetFilePath;  // empty until the preset is downloaded
    std::string name;
    std::string posted;
    std::string userRating;
    std::string communityRating;
    std::string author;
};

// The one stateful object of the cloud service client: the cache folders, the login session,
// the preset tables and the worker threads. It reports through the integrator as notifications
// of the group "cloud" (device index 0, which the integrator's pushes call onDevice false).
// Texts that the integrator reads while the manager's threads may assign them are served by
// accessors that copy under a small lock; the status and running flags are atomics.
class CloudAssetManager {
public:
    CloudAssetManager(ICloudAssetManagerNotificationDelegate* notificationDelegate,
                      EngineIntegratorInterface* notificationTarget, const std::string& cacheRoot,
                      const std::string& appName, const std::string& appVersion,
                      const std::string& apiKey, int32_t serverIndex, bool firmwareUpdatesEnabled,
                      bool cloudPresetsEnabled, const std::string& presetFileExtension,
                      uint32_t deviceID);
    // Stops every thread the manager started, each without a time limit. The web client stays
    // initialised for the rest of the process.
    virtual ~CloudAssetManager();
    CloudAssetManager(const CloudAssetManager&) = delete;
    CloudAssetManager& operator=(const CloudAssetManager&) = delete;

    // The host is chosen once, at construction: changes nothing and answers 11.
    CloudAssetManagerResult setServerIndex(int32_t index);

    // Notifications of the group "cloud"; nothing without a target, the target's answer ignored.
    void postStringNotification(const std::string& groupID, const std::string& paramID,
                                const std::string& value, uint64_t deviceIndex);
    void postIntegerNotification(const std::string& groupID, const std::string& paramID,
                                 int32_t value, uint64_t deviceIndex);
    void postBoolNotification(const std::string& groupID, const std::string& paramID, bool value,
                              uint64_t deviceIndex);
    void postFloatNotification(const std::string& groupID, const std::string& paramID,
                               float value, uint64_t deviceIndex);

    // Thread entries: each takes the manager, does nothing for null and answers 0.
    static int32_t autoLoginThreadProc(void* manager);
    static int32_t userPresetSyncThreadProc(void* manager);
    static int32_t updateSyncThreadProc(void* manager);

    // The login session (CloudLoginSession.cpp). One login at a time talks to the service and
    // runs the completion: a password login waits for a running automatic login to end.
    CloudAssetManagerResult performLogin(const std::string& userName, const std::string& password);
    bool completeLogin();
    // Ends the session in full, whoever was logged in. On the user-preset sync thread itself it
    // stops that thread without waiting for it; it is joined before the next one starts.
    CloudAssetManagerResult performLogout();
    // Ends the session when the calling thread's last web call failed with -2117.
    void checkWebSessionError();
    CloudAssetManagerResult performAutoLogin();
    CloudAssetManagerResult internetAccessTerminated();
    bool offlineUserCloudPresetsAvailable();
    bool loadCachedUserCloudPresets();
    // Appends the entry name to the ZqArray<ZqString> given as context; always goes on.
    static bool collectFolderEntryName(const ZqString& folder, const ZqString& name,
                                       bool isFolder, void* context);

    // Account operations (CloudAccountOperations.cpp).
    CloudAssetManagerResult createUserAccount(const std::string& email,
                                              const std::string& userName,
                                              const std::string& password,
                                              const std::string& confirmation,
                                              bool receivePromotions);
    CloudAssetManagerResult resetAccountPassword(const std::string& userName,
                                                 const std::string& email);
    std::string getPrivacyPolicyHTML();

    // Starts one update-sync pass on a thread of its own. A pass that has already ended is
    // joined first; one that still runs is kept and waited for at destruction.
    void startUpdateSyncThread();

    // Reads for the integrator.
    CloudLoginStatus loginStatus() const { return loginStatus_.load(); }
    bool autoLoginInProgress() const { return autoLoginInProgress_.load(); }
    std::string loggedInUserName() const;
    std::string lastAccountCreateError() const;
    // The web client's text of the last refused password login (empty after one that succeeded).
    std::string lastLoginError() const;
    std::string lastResetPasswordError() const;
    std::string currentCloudSearchString() const;

    const std::string& cacheRoot() const { return cacheRoot_; }
    const std::string& userPresetFolder() const { return userPresetFolder_; }
    const std::string& searchPresetFolder() const { return searchPresetFolder_; }
    const std::string& firmwareImageFolder() const { return firmwareImageFolder_; }
    const std::string& presetFileExtension() const { return presetFileExtension_; }
    bool cloudPresetsEnabled() const { return cloudPresetsEnabled_; }
    bool firmwareUpdatesEnabled() const { return firmwareUpdatesEnabled_; }
    int32_t serverIndex() const { return serverIndex_; }
    const ZqVariant& cloudMidiId() const { return cloudMidiId_; }

    // Firmware release catalogue (FirmwareReleaseCatalogue.cpp). None needs a logged-in user.
    static constexpr uint32_t kUsbCatalogueMidiId = 0x140005;
    static constexpr uint32_t kLatestUsbFirmwareVersion = 0x01040000;
    CloudAssetManagerResult isNewerFirmwareAvailable(bool& available, uint32_t midiId,
                                                     uint32_t installedVersion);
    uint32_t getLatestFlashFirmwareVersion(uint32_t midiId);
    uint32_t getLatestUSBFirmwareVersion() const { return kLatestUsbFirmwareVersion; }
    std::vector<std::string> getFlashFirmwareUpdatesData(uint32_t midiId);
    std::vector<std::string> getUSBFirmwareUpdatesData(uint32_t midiId) const;
    void setCurrentDevice(uint32_t midiId, uint32_t firmwareVersion);
    CloudAssetManagerResult setFirmwareImageIndex(uint32_t index);
    CloudAssetManagerResult setUSBFirmwareImageIndex(uint32_t index);
    std::string getUSBFirmwareReleaseNotes() const;
    std::string getFirmwareImageReleaseNotes();
    std::string getFirmwareImageReleaseDate();
    std::string getFirmwareImageVideoURL();
    bool getReleaseRecord(FirmwareRelease& out, uint32_t midiId, uint32_t index);
    uint32_t currentDeviceMidiId() const { return currentDeviceMidiId_.load(); }
    uint32_t currentDeviceFirmwareVersion() const { return currentDeviceFirmwareVersion_.load(); }
    uint32_t firmwareImageIndex() const { return firmwareImageIndex_.load(); }
    uint32_t usbFirmwareImageIndex() const { return usbFirmwareImageIndex_.load(); }
    bool isSyncingUpdates() const { return isSyncingUpdates_.load(); }

    // Agreement text (AgreementText.cpp): fetched once per run, cached in "eula.json".
    std::string getEulaText();
    void fetchEulaText();
    void loadCachedEulaText();

    // Firmware image download (FirmwareImageDownload.cpp): the image and steps script of the
    // selected release of the current device, checked against its release record and stored
    // below the firmware cache folder.
    static constexpr uint32_t kImageNotDownloaded = 0;
    static constexpr uint32_t kImageDownloading = 1;
    static constexpr uint32_t kImageDownloaded = 2;
    uint64_t performFirmwareImageDownload(uint32_t hostMidiId);
    uint32_t getFirmwareImageDownloadState(uint32_t hostMidiId);
    std::string getFirmwareImagePath();
    std::string getFirmwareStepsDataPath(uint32_t hostMidiId);
    bool downloadFirmwareRelease(uint64_t releaseId, uint32_t midiId, const std::string& version,
                                 uint32_t index, uint32_t hostMidiId);
    bool firmwareImageFileExists(uint32_t midiId, const std::string& version,
                                 uint32_t hostMidiId);
    static std::string midiIdToString(uint32_t midiId);

    // Update report and artist quotes (FirmwareUpdateSync.cpp, with the update-sync pass).
    CloudAssetManagerResult sendFirmwareUpdateReport(
        const std::string& installDate, const std::string& receiverUniqueId,
        const std::string& transmitterUniqueId, const std::string& transmitterMidiId,
        const std::string& firmwareOld, const std::string& firmwareNew,
        const std::string& mainDeviceMidiId);
    std::vector<std::string> getArtistQuotes(const std::vector<uint32_t>& midiIds) const;

    // Tests: runs inside each update-sync pass, on its thread, in place of the pass's work.
    void setUpdateSyncPassForTesting(std::function<void()> pass);
    // Tests: runs as each user-preset sync pass, on the sync thread.
    void setUserPresetSyncPassForTesting(std::function<void()> pass);
    bool userPresetSyncThreadRunning() const { return userPresetSyncThreadRunning_.load(); }

    // The user cloud preset library (UserCloudPresetLibrary.cpp). Preset ids become file names:
    // only the canonical decimal form of an unsigned 64-bit tone id is accepted as one.
    // With the cloud presets off nothing is cached: stores and reads refuse.
    // The record list: name and id of each record, in the records' byte-wise id order.
    std::vector<std::string> getUserCloudPresetData();
    std::string loadUserCloudPreset(const std::string& presetID);
    std::string getUserCloudPresetField(const std::string& presetID);
    void performUserCloudSync();
    // All ones for bytes that are not JSON; 0 means "no tone id".
    static uint64_t getPresetToneID(const ZqBuffer& data);
    static std::string getPresetName(const ZqBuffer& data);
    static std::string toneIDToString(uint64_t toneID);
    static std::string intToString(int32_t value);
    // An answer member as text: numbers in decimal, fractions with six decimals, else empty.
    static std::string variantText(const ZqVariant& value);
    static bool isPresetIDValid(const std::string& presetID);
    // Why a cache preset file may be written over or removed. Any file whose bytes are not
    // known to be on the service is first kept under a free local id as a new unsent preset.
    enum class PresetDiscard {
        kIfKnown,       // only bytes the service holds: an entry's digest says so, or the caller's
        kUserDeleted,   // the user deleted the preset
        kUserReplaced,  // the user saved a newer version of the same preset over it
    };
    // Callers of the user-preset forms and of the readers of "userPresetInfo.json" hold
    // userCloudMutex for the whole exchange.
    // A user preset written over another copy of itself goes through the rule of
    // replaceUserPresetFile: `why` says what the caller knows of the copy it replaces.
    std::string storeCloudPresetFile(const ZqBuffer& data, const std::string& presetID,
                                     const std::string& posted, int32_t revision,
                                     bool userPreset, int32_t state,
                                     PresetDiscard why = PresetDiscard::kIfKnown);
    bool readUserCloudPresetFile(const std::string& presetID, ZqBuffer& out);
    // With kIfKnown, knownDigest names bytes the caller knows the service holds (just sent).
    // An owed deletion given owedContent is owed by that content digest (a preset whose tone
    // id the cache never learnt), with no revision.
    bool removeUserCloudPresetLocally(const std::string& presetID, int32_t pendingState,
                                      PresetDiscard why = PresetDiscard::kIfKnown,
                                      const std::string& knownDigest = std::string(),
                                      const std::string& owedContent = std::string());
    // The lowercase hexadecimal SHA-256 of preset bytes, as entries record the bytes the service
    // holds.
    static std::string presetDigest(const ZqBuffer& bytes);
    std::string makeLocalPresetID();
    // "userPresetInfo.json" is written whole through ZqFile::writeAll at every change, so that
    // the file alone holds every entry wherever it is copied, restored or touched. A sync pass
    // keeps the entries in memory: those of presets in sync are written once, when the pass
    // ends; an entry that records or ends a change the service has not taken is written at
    // once. The cached preset files stay the truth: an entry that a pass had not written yet
    // costs a download at the next pass. A file that cannot be read (not an object, or past
    // the size limit) is renamed with the suffix ".unreadable" before a new one takes its
    // place, and standard error says so. Entries that would make the file larger than that
    // limit are not written: the file keeps what it held, the change fails, and standard error
    // says so. The journal "userPresetInfo.journal" that earlier
    // versions appended single entries to is folded into the file at the first read: every
    // record that can be read is applied unless the file's entry is newer (a journal left by a
    // crash may be older than the file), and the journal is renamed with the suffix ".old".
    bool readUserPresetInfo(ZqVariant& out);
    // The entries that a manager starting on the cache folder, whose cached presets carry the
    // extension, reads (the file with the records of a journal left by an earlier version);
    // false, with an empty object, when the file holds no readable object.
    static bool readUserPresetInfoAt(const std::string& cacheRoot,
                                     const std::string& presetFileExtension, ZqVariant& out);
    // Writes entries that a pass has kept in memory; the destructor calls it too.
    void flushUserPresetInfo();
    bool isUserPresetInfoEmpty();
    int32_t getStoredRevision(const std::string& presetID);
    std::string getStoredPostedDate(const std::string& presetID);
    // The user's changes to their cloud presets (UserCloudPresetOperations.cpp). The saves
    // answer the cached file's path, empty when nothing was saved; with the cloud presets off
    // they answer empty text at once.
    std::string saveUserCloudPreset(const ZqBuffer& data);
    std::string saveCurrentPresetToUserCloud(const ZqBuffer& data);
    CloudAssetManagerResult publishPresetWithID(const std::string& presetID);
    // A deletion the service does not confirm (refused, or not reached) leaves the preset in
    // the cache, says why on standard error and answers 11.
    CloudAssetManagerResult deleteUserCloudPreset(const std::string& presetID);
    // Cloud search and ratings (CloudSearch.cpp): one page of shared presets at a time, their
    // downloads and the user's ratings. Ids go out as the unsigned 64-bit number of their text.
    CloudAssetManagerResult performCloudSearch(const std::string& searchText, uint32_t page);
    std::vector<std::string> getCloudSearchResultsPresetData();
    std::string getCloudSearchPresetField(const std::string& presetID);
    int32_t getCloudSearchPresetCommunityRating(const std::string& presetID);
    int32_t getCloudSearchPresetUserRating(const std::string& presetID);
    bool getCloudSearchPresetDownloadStatus(const std::string& presetID);
    // With the cloud presets off, or for an id that cannot name a file, empty text at once.
    std::string loadCloudSearchPreset(const std::string& presetID);
    CloudAssetManagerResult rateCloudSearchPreset(const std::string& presetID, int32_t rating);
    CloudAssetManagerResult unrateCloudSearchPreset(const std::string& presetID);
    // Tests: the numbers that makeLocalPresetID draws in place of rand.
    void setLocalIDSourceForTesting(std::function<int32_t()> source);
    // Tests: called by a deletion once it has read the preset as listed, before it waits for
    // a running sync pass.
    void setDeletionWaitsForTesting(std::function<void()> hook);
    // Tests: the size past which "userPresetInfo.json" is neither read nor written, in place
    // of CloudCacheFile::kInfoFileLimit, so the limit is reached without 64 MiB of entries.
    void setUserPresetInfoLimitForTesting(uint64_t bytes);
    // Tests: a search result to cache a preset for, as a search would leave it.
    void setSearchRecordForTesting(const std::string& presetID, const CloudSearchRecord& record);
    CloudSearchRecord searchRecordForTesting(const std::string& presetID);
    // Tests: the record kept for a user preset (an empty path for none).
    UserCloudPresetRecord userPresetRecordForTesting(const std::string& presetID);

private:
    void runAutoLogin();
    void loginWithCachedToken();
    void runUserPresetSync();
    int32_t syncUserCloudPresets();
    // How a sync pass ends once userCloudMutex is released (UserCloudPresetSync.cpp).
    enum class SyncEnd {
        kGoOn,          // the pending changes are done: the list comes next
        kEnd,           // nothing more to do
        kSessionCheck,  // a failed request: end the session when it was refused as expired
        kLogout,        // the session has expired: end it
    };
    SyncEnd syncUserCloudPresetsLocked();
    // Sends the pending changes; the ids of pending revisions the service did not take go
    // into unsentRevisions.
    SyncEnd sendPendingUserPresetChanges(UxWeb& web, std::set<std::string>& unsentRevisions);
    // Records a pending change the service has taken: an edit in state 1 at the revision the
    // service answered, a new preset in state 1 under the service's id in place of its local id.
    void recordSentUserPreset(const std::string& presetID, int32_t state, int32_t madeOn,
                              const ZqBuffer& bytes, const ZqVariant& answer);
    // The content digests of the listed tones a pass fetched, by tone id.
    using FetchedTones = std::map<std::string, std::string>;
    void fillUserPresetCache(UxWeb& web, const ZqVariant& list, FetchedTones& fetched);
    // A list deletes nothing on the service: a record it does not show leaves the cache only
    // when the list is whole and the service is known to hold the record's bytes.
    void reconcileUserPresets(UxWeb& web, const ZqVariant& list, bool whole,
                              const std::set<std::string>& unsentRevisions,
                              FetchedTones& fetched);
    // Downloads a listed preset and caches it in sync; true when it was stored. An unsent edit
    // in its place is first kept as a new preset of its own, and nothing is replaced when it
    // cannot be. `content` receives the content digest of the bytes fetched.
    bool downloadUserPreset(UxWeb& web, uint64_t toneID, const std::string& presetID,
                            const std::string& posted, int32_t revision,
                            std::string* content = nullptr);
    // Whether the service is known to hold the bytes of the preset's cache file (its entry in
    // sync or sent names them), or there is no file to lose.
    bool serviceHoldsCachedUserPreset(const std::string& presetID);
    // Every id the cache names: records, entries, uploads of this session, deletions kept owed
    // for the account. No such tone can be one that an upload without a verdict made.
    std::set<std::string> tonesNamedByCache();
    // The tone ids of a list answer, and those the records name, kept as what the account is
    // known to hold.
    void noteUserTonesListed(const ZqVariant& list);
    // After a whole list: each unsure new preset takes the place of the one tone its upload can
    // have made, or becomes a plain unsent preset; then each deletion owed by content deletes
    // that one tone, or, in any doubt, nothing on the service. A tone its upload can have made
    // is listed, not named by the cache before the pass (`named`), not in the entry's "before",
    // and holds exactly the preset's bytes. A listed tone whose bytes the pass did not fetch
    // leaves every entry it could be the candidate of for a later pass.
    void settleUnsureWork(UxWeb& web, const ZqVariant& list, const std::set<std::string>& named,
                          const FetchedTones& fetched);
    void runUpdateSync();
    // Clear the running flag, request the stop, set the event where there is one, wait without
    // a time limit, zero the id.
    static void stopThread(std::atomic<bool>& running, std::atomic<uint32_t>& id, ZqEvent* event);
    // The stop sequence of the user-preset sync thread; on that thread itself it does not wait.
    void stopUserPresetSyncThread();
    // Waits for a thread that has ended or been asked to stop, so that it leaves the registry.
    static void joinThread(std::atomic<uint32_t>& id);
    void setLoggedInUserName(const std::string& name);
    // The state of an entry of "userPresetInfo.json": its member "state", or the entry itself
    // when it is a number; false when it holds none.
    static bool userPresetEntryState(const ZqVariant& entry, int32_t& state);
    static bool isUnsentState(int32_t state) {
        return state == kUserPresetRevisionPending || state == kUserPresetNewPending ||
               state == kUserPresetDeletePending;
    }
    // Every entry that names no account is given the signed-in account's name as "account"
    // before the entries are written: the cache is that account's, and when nothing else names
    // the cache's owner any more, an unsent change's entry still tells whose sign-in may take
    // it back. The caller holds userPresetRecordsMutex_.
    void stampEntriesLocked();
    // The in-memory "userPresetInfo.json"; the caller holds userPresetRecordsMutex_.
    const ZqVariant& userPresetInfoLocked();
    // Writes the in-memory entries now, or once the pass ends when it is deferrable and a pass
    // runs; the caller holds userPresetRecordsMutex_.
    bool writeUserPresetInfoLocked(bool deferrable);
    // Folds a journal left by an earlier version into the entries just read, writes them whole
    // and sets the journal aside.
    void foldLeftoverJournalLocked();
    // Forgets the in-memory entries (the file was deleted).
    void forgetUserPresetInfo();
    // The one door through which a cache preset file is written over (bytes given) or removed
    // (null). The file there goes only when the user deleted the preset, when the user saved a
    // newer version of it over an unsent copy of theirs, when its bytes are those the entries
    // (or knownDigest) say the service holds, when they are the bytes about to be written, or
    // when its entry owes the service its deletion. Any other file is first kept under a free
    // local id as a new unsent preset (keepAsNewUserPreset); when it cannot be, nothing changes
    // and the answer is false. beforeChange runs once the old file may go, before the change,
    // with the digest of its bytes when the service holds them (empty otherwise); false from it
    // changes nothing. The caller holds userCloudMutex.
    std::string storeUserPresetFile(const ZqBuffer& data, const std::string& presetID,
                                    const std::string& path, const std::string& name,
                                    const std::string& posted, int32_t revision, int32_t state,
                                    PresetDiscard why);
    // A new preset whose upload got no answer that says what the service did (the service may
    // hold it): its entry says so ("unsure"), and its deletion is owed by content (below). The
    // entry also records, as "before", the tone ids the account is known to have held at that
    // moment (the records, the entries and every tone the account is known to have held,
    // in byte-wise order), so that a later list can tell which tone the upload can have made.
    // Without `listedJustBefore` (a whole list of the account's tones just before the upload:
    // a tone made elsewhere since an earlier one would look new), or past kMaxUnsureBefore
    // ids, it records none, and then no tone is ever taken for the upload's. True once the
    // entry is on disk with its "before".
    bool markUploadUnsure(const std::string& presetID, bool listedJustBefore);
    // The account's whole list, asked for just before a new preset goes up; true when it came
    // whole. Its tones join the tones the account is known to hold.
    bool listTonesBeforeUpload(UxWeb& web);
    bool uploadUnsure(const std::string& presetID);
    static constexpr size_t kMaxUnsureBefore = 20000;
    // A tone this cache has just made by an upload with a verdict is no upload's without one:
    // it joins the "before" of every entry that records one, and the account's sent tones.
    // True once the sent tones are on disk (no unanswered upload's deletion can then take it).
    bool noteToneSent(const std::string& toneID);
    // Before a new preset of `bytes` goes up: the tone that upload makes holds the bytes of
    // every unsure upload and every deletion owed by content of the same bytes, and is none of
    // theirs, but only its answer names it. Those entries are marked ("doubt", with `mark`
    // set) before the upload, so that a run that ends before the answer leaves them unable to
    // take any tone for their own; clearDoubt takes the mark away once the answer names the
    // tone (noteToneSent has then recorded it) or says nothing was stored, or once the
    // upload's own entry records it as unsure (the tone it may have made is then in sight,
    // and a list settles them as it settles any two unsure copies). False when the mark
    // cannot be written: the upload must not go then.
    bool doubtWorkOfSameBytes(const ZqBuffer& bytes, std::string& mark);
    void clearDoubt(const std::string& mark);
    void removeMemberLocked(const std::string& presetID, const char* name);
    // A deletion of the listed preset shownID whose bytes (tone id aside) were `content`
    // removes the plain unsent copy of those bytes that keepAsNewUserPreset made of its file
    // while the deletion waited for a pass.
    void removeKeptCopyOfDeleted(const std::string& shownID, const std::string& content);
    // What a revision newer than the one an owed deletion deleted holds.
    enum class DeletedRevision {
        kDeleted,   // bytes the deletion records as deleted (or there is no tone any more)
        kOther,     // other bytes: saved elsewhere after the deletion
        kNotKnown,  // its download got no answer
    };
    // A newer revision that holds bytes an owed deletion records as deleted (`digests`, tone
    // id aside) is the user's own edit, whose answer was lost or whose copy could not be
    // written here: deleted all the same.
    DeletedRevision newerRevisionDeleted(UxWeb& web, const std::string& presetID,
                                         const std::set<std::string>& digests);
    // The digest of preset bytes without their tone id: how a deletion owed by content knows
    // the service's copy of a preset whose id it never learnt.
    static std::string contentDigest(const ZqBuffer& bytes);
    // Removes the entry of the id from the in-memory entries; the caller holds
    // userPresetRecordsMutex_.
    void removeEntryLocked(const std::string& presetID);
    bool replaceUserPresetFile(const std::string& presetID, const ZqBuffer* bytes,
                               PresetDiscard why, const std::string& knownDigest,
                               const std::function<bool(const std::string&)>& beforeChange = {});
    // Whether the entries say the service holds these bytes under the id: an entry in sync or
    // uploaded whose digest (or the digest it replaced, "was") is theirs, or one of an earlier
    // version, which recorded no digest. The caller holds userPresetRecordsMutex_.
    bool entryHoldsBytesLocked(const std::string& presetID, const std::string& digest);
    // Whether the entry owes the service the preset's deletion; the caller holds
    // userPresetRecordsMutex_.
    bool entryOwesDeletionLocked(const std::string& presetID);
    // Keeps the cache preset file of the id as a new unsent preset under a free local id (bytes
    // that name a tone as a copy without the tone id, and only so; other bytes as they are),
    // recorded when the entries can be written (a file without an entry is taken up by the
    // next sync pass), as `unsure` when the service may hold it already. False when it stays
    // where it is.
    bool keepAsNewUserPreset(const std::string& presetID, const ZqBuffer* bytes,
                             bool unsure = false);
    // The cache files without an entry and the files whose entry in sync holds other bytes are
    // unsent work of the cache's owner: each becomes a new unsent preset. Run by a sync pass
    // once the service's list is in, and by a start.
    void adoptUnrecordedUserPresets();
    // A pending entry whose file cannot be read: the file is renamed with a suffix, the entry
    // and its record go, and standard error says so once.
    void setAsideUnsentUserPreset(const std::string& presetID);
    // The bytes of a pending entry's file, read by the entry's id; false when it cannot be
    // read or holds no JSON.
    bool readUnsentUserPreset(const std::string& presetID, ZqBuffer& out);
    // An edit made on a revision the service has moved on from becomes a new pending preset
    // (its bytes without the tone id), and the service's copy takes the original id. False
    // when the edit stays as it is: the listed tone's copy could not be fetched for want of
    // an answer (the newer revision may be the edit itself), or nothing could be kept.
    bool divertEditToNewPreset(UxWeb& web, const std::string& presetID, const ZqBuffer& edit,
                               int32_t serviceRevision, const std::string& servicePosted,
                               bool listed);
    // The preset bytes without "data" -> "meta" -> "tnid"; false when they are not JSON.
    static bool withoutToneID(const ZqBuffer& in, ZqBuffer& out);
    // The preset bytes naming the tone `toneID` (a canonical id) in "tnid", or none for an
    // empty id; false when they are not JSON.
    static bool withToneID(const ZqBuffer& in, const std::string& toneID, ZqBuffer& out);
    // Unsent entries of an account that signs out wait in a folder of its own until the same
    // account signs in again (UserCloudPresetKeeping.cpp).
    std::string unsentFolderOf(const std::string& userName) const;
    // Keeps what the service may not hold (unsent entries and their files, files no entry says
    // the service holds, files set aside as unreadable, owed deletions) for the account, or,
    // for an empty name, for the accounts their entries name and the rest under no account.
    // False when something could not be kept: it stays in the cache.
    bool keepUnsentUserPresets(const std::string& userName);
    // The owed deletions among kept entries.
    static size_t owedDeletions(const ZqVariant& entries);
    // Says on standard error where changes kept under no account lie and how to have them.
    void reportKeptUnderNoAccount(const char* why, size_t count, bool keptAll,
                                  size_t owedDeletions) const;
    void restoreUnsentUserPresets(const std::string& userName);
    // The entries that an earlier version set apart for the account, as moved there.
    void restoreLeftInPlaceUserPresets(const std::string& userName);
    // The ledgers of presets left in place in the cache folder by an earlier version: every
    // account's, or the one account's whose kept-folder name is given.
    std::vector<std::string> leftInPlaceLedgers(const std::string& accountFolderName) const;
    // The files of the cache folder that the ledgers of accounts other than the one whose
    // kept-folder name is given name; `unreadable` is set when one of them cannot be read.
    std::set<std::string> filesOfLeftInPlaceLedgers(const std::string& except = std::string(),
                                                    bool* unreadable = nullptr) const;
    // The ids whose deletion the account still owes the service in what is kept for it (its
    // kept entries, its ledgers): a sign-in that could not take them back into the cache must
    // not take those tones back from the service's list either.
    std::set<std::string> keptOwedDeletions(const std::string& userName) const;
    // Gives every preset file of a kept folder that no kept entry names, and every one whose id
    // is taken, a fresh local id of its own as a new preset whose bytes name no tone; its entry
    // goes into `kept`. Nothing is renamed over or deleted.
    void keepKeptFilesAsNewPresets(const std::string& folder, ZqVariant& kept,
                                   const std::set<std::string>& takenIDs);
    // Marks with `mark` the unsure presets and deletions owed by the bytes of `content` that
    // wait in the signed-in account's kept folder (a sign-in that could not take them back);
    // `marked` says whether there were any. False when they could not be marked. The mark
    // stays until the kept entries are settled.
    bool doubtKeptWorkOf(const std::string& content, const std::string& mark, bool& marked);
    // A local id that no file of the cache or of the kept folder and no kept entry uses; empty
    // when none is found.
    std::string freeKeptPresetID(const std::string& folder, const ZqVariant& kept);
    // Whether a sign-out may remove the cache file of the id: the service holds its bytes, or
    // the user deleted it.
    bool removableAtSignOut(const std::string& presetID);
    std::string loginFilePath() const { return cacheRoot_ + "/login.json"; }
    // The account whose presets the cache holds, recorded by the sign-in that gave them to it
    // as {"account": name} (an earlier version wrote the name alone).
    std::string userPresetOwnerPath() const { return cacheRoot_ + "/userPresetOwner.txt"; }
    // The owner record's account; where it is missing or damaged, the saved session's account;
    // empty when nothing names one.
    std::string userPresetOwner() const;
    // The owner record's account alone; empty when it is missing or damaged (`damaged` tells
    // which).
    std::string recordedUserPresetOwner(bool* damaged = nullptr) const;
    // The account of the saved session ("login.json"), or empty.
    std::string savedSessionAccount() const;
    // Whether the cache holds anything of an account: a preset file, a file set aside, or an
    // entry. The caller holds userCloudMutex.
    bool holdsUserPresets();
    // A save the service took whose copy the cache cannot write: says so on standard error and
    // gives the cached file's path, which keeps the copy it held before.
    std::string tookButNotCached(const std::string& what, const std::string& presetID);
    // Where the owner record names nobody and the saved session names an account, the record
    // is written for that account while the cache holds anything. Run before the saved session
    // may be deleted, so that nothing leaves the cache's presets without an owner. The caller
    // holds userCloudMutex.
    void mendUserPresetOwner();
    // Deletes "login.json" once the owner record no longer needs it.
    void forgetSavedSession();
    bool writeUserPresetOwner(const std::string& account);
    // What a sign-out of the account does to the cache of the user's presets: what the service
    // may not hold is kept for it (under no account for an empty name), the rest goes, and the
    // cache has no owner. False when something could not be kept: then nothing goes and the
    // account stays the owner. The caller holds searchMutex_ and userCloudMutex_.
    bool clearUserPresetCacheLocked(const std::string& account);
    // A sign-in of the account takes the cache: another owner's presets, or presets nothing
    // names, leave it first as a sign-out would. False when they cannot, or the new owner
    // cannot be recorded.
    bool takeUserPresetCache(const std::string& account);
    // Deletes every entry that a walk of the folder reports (nothing for an empty folder path).
    static void deleteFolderEntries(const std::string& folder,
                                    const std::set<std::string>& spared = {});
    void initWebClient();
    // Fetches and caches the device's release list; the caller holds releaseMutex_.
    bool fetchReleaseList(uint32_t midiId);
    bool selectedRelease(FirmwareRelease& out);
    std::string eulaTextCopy() const;
    void postDownloadState(uint32_t state);
    bool isDownloading(uint64_t releaseId);
    std::string downloadedFilePath(const char* extension, uint32_t hostMidiId);
    // The end of a rating or its withdrawal (CloudSearch.cpp).
    CloudAssetManagerResult storeRating(const std::string& presetID, bool sent, int32_t community,
                                        const std::string& userRating);

    std::atomic<bool> autoLoginThreadRunning_{false};
    std::atomic<uint32_t> autoLoginThreadId_{0};
    std::atomic<bool> userPresetSyncThreadRunning_{false};
    std::atomic<uint32_t> userPresetSyncThreadId_{0};
    ZqEvent userPresetSyncEvent_;
    std::atomic<bool> updateSyncThreadRunning_{false};
    std::atomic<uint32_t> updateSyncThreadId_{0};
    ZqMutex userCloudMutex_;
    ZqMutex searchMutex_;
    ZqMutex userPresetRecordsMutex_;
    ZqMutex releaseMutex_;
    ZqMutex updateMutex_;
    std::string lastAccountCreateError_;
    std::string lastLoginError_;
    std::string lastResetPasswordError_;
    bool cloudPresetsEnabled_;
    bool firmwareUpdatesEnabled_;
    std::string presetFileExtension_;
    ZqVariant cloudMidiId_;
    uint32_t userPresetListRecords_ = 200;
    std::string cacheRoot_;
    std::string userPresetFolder_;
    std::string searchPresetFolder_;
    std::string firmwareImageFolder_;
    std::string loggedInUserName_;
    std::atomic<int32_t> loginStatus_{kCloudNotLoggedIn};
    std::atomic<bool> autoLoginInProgress_{false};
    std::atomic<bool> userPresetSyncStarted_{false};
    std::atomic<bool> isSyncingUpdates_{false};
    std::string currentCloudSearchString_;
    std::atomic<uint32_t> currentDeviceMidiId_{0};
    std::atomic<uint32_t> currentDeviceFirmwareVersion_{0};
    std::atomic<uint32_t> firmwareImageIndex_{0};
    std::atomic<uint32_t> usbFirmwareImageIndex_{0};
    std::map<std::string, UserCloudPresetRecord> userPresetRecords_;
    // Presets whose deletion reached the service without an answer that says what it did, and
    // whose owed deletion could not be recorded: they stay in the library, and for this run
    // nothing counts their bytes as the service's (guarded by userPresetRecordsMutex_).
    std::set<std::string> userPresetsPerhapsDeleted_;
    // The service's tone id of each new preset a sync pass uploaded from under its local id, so
    // that a deletion of the local id that waited for the pass deletes the tone (guarded by
    // userCloudMutex).
    std::map<std::string, std::string> uploadedLocalIDs_;
    // The content digests (tone id aside) of revisions this session sent for each preset that
    // the service may hold while the cached file does not: taken, but the copy could not be
    // written; or sent without an answer that tells. An owed deletion records them, so that
    // such a revision is still deleted (guarded by userCloudMutex).
    std::map<std::string, std::set<std::string>> revisionsSentNotHeld_;
    // The local id under which keepAsNewUserPreset last kept the bytes of each preset file, so
    // that a deletion that waited for a pass also removes the copy the pass kept of the bytes
    // the user deleted (guarded by userPresetRecordsMutex_).
    std::map<std::string, std::string> keptFromIDs_;
    // The presets the user deleted in this run: bytes that still name one of them are no
    // revision of it (guarded by userCloudMutex).
    std::set<std::string> deletedHere_;
    // Every tone id each account is known to have held, kept in "userPresetTones.json" across
    // runs: listed by any answer (a list may leave a tone out, never add one the account does
    // not hold), recorded in the cache when a list came in, or made by an upload with a
    // verdict. Guarded by userCloudMutex.
    struct KnownTones {
        std::set<std::string> tones;
        // The tones this cache made by uploads with a verdict: none of them is an unanswered
        // upload's, whatever an entry's "before" could record.
        std::set<std::string> sent;
    };
    std::map<std::string, KnownTones> knownTones_;
    bool knownTonesLoaded_ = false;
    KnownTones& knownTonesOf(const std::string& account);
    bool writeKnownTones();  // true once the record is on disk
    std::string knownTonesPath() const { return cacheRoot_ + "/userPresetTones.json"; }
    std::map<std::string, CloudSearchRecord> searchRecords_;
    std::map<uint32_t, std::vector<FirmwareRelease>> releaseLists_;
    std::string eulaText_;
    ICloudAssetManagerNotificationDelegate* notificationDelegate_;
    EngineIntegratorInterface* notificationTarget_;
    std::string appName_;
    std::string appVersion_;
    std::string apiKey_;
    int32_t serverIndex_;

    // Guards the texts that the integrator reads directly.
    mutable std::mutex textMutex_;
    // Guards eulaText_ for its test, its assignment and its copies only.
    mutable std::mutex eulaMutex_;
    // Guards imageDownloadStates_, the ids of the releases whose download runs.
    std::mutex imageDownloadMutex_;
    std::vector<uint64_t> imageDownloadStates_;
    // Every update-sync thread started and not yet joined.
    std::mutex updateThreadsMutex_;
    std::vector<uint32_t> updateSyncThreadIds_;
    std::function<void()> updateSyncPassForTesting_;
    std::function<int32_t()> localIDSourceForTesting_;
    std::function<void()> deletionWaitsForTesting_;
    std::function<void()> userPresetSyncPassForTesting_;
    // The in-memory "userPresetInfo.json" (guarded by userPresetRecordsMutex_): its entries,
    // whether they were read and came from a readable object, whether a pass runs (and keeps
    // them), and whether it holds entries the file does not have yet.
    ZqVariant userPresetInfo_{kVarDictionary};
    bool userPresetInfoLoaded_ = false;
    bool userPresetInfoValid_ = false;
    bool userPresetInfoDirty_ = false;
    bool userPresetInfoDeferred_ = false;
    // The file held bytes but no readable object when it was read: it is set aside before it is
    // replaced.
    bool userPresetInfoUnreadable_ = false;
    // Its reader takes a file of at most this many bytes, and its writer writes no larger one.
    uint64_t userPresetInfoLimit_ = CloudCacheFile::kInfoFileLimit;
    // What the file was when the entries in memory were read or last written (outside a pass
    // the entries are read again when it has changed).
    struct CacheFileStamp {
        bool exists = false;
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t modified = 0;
        bool operator==(const CacheFileStamp&) const = default;
    };
    static CacheFileStamp stampOf(const std::string& path);
    struct JournalReplay {
        uint32_t records = 0;  // records applied
        uint32_t stale = 0;    // records older than the entry they would replace or remove
        uint32_t skipped = 0;  // lines that could not be read
    };
    // Applies the readable records of the journal at the path to the entries, except those
    // older than the entries: none lowers a revision, and none removes an entry held at a
    // newer revision than the journal knew or one whose cached preset file exists (as the
    // callback says by its id).
    static JournalReplay replayJournal(
        const std::string& path, const std::function<bool(const std::string&)>& presetFileExists,
        ZqVariant& entries);
    CacheFileStamp userPresetInfoStamp_;
    // One login (password, automatic or account creation) talks to the service and runs the
    // completion at a time. Taken before any other lock of the manager.
    std::mutex loginMutex_;
    std::string userPresetInfoPath() const { return cacheRoot_ + "/userPresetInfo.json"; }
    std::string userPresetJournalPath() const { return cacheRoot_ + "/userPresetInfo.journal"; }
    std::string cachedPresetPath(const std::string& folder, const std::string& presetID) const;
    // Where a downloaded search preset goes: the search folder, or with the cloud presets off a
    // folder of the same name made at the first download, so a search result still loads.
    std::string searchDownloadFolder() const;
};
