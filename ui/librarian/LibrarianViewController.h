#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlastShieldDelegate.h"
#include "Button.h"
#include "Color.h"
#include "LayoutConstraint.h"
#include "LibrarianMode.h"
#include "ListViewDelegate.h"
#include "ParamValueContainerDelegate.h"
#include "ReorderManagementDelegate.h"
#include "PresetSource.h"
#include "SAMListViewController.h"
#include "TextField.h"
#include "Url.h"
#include "ViewController.h"

class CloudAccountScreens;
class ParamValueServer;

namespace zq::dispatch {
class DispatchQueue;
}

// The librarian panel: one list whose content is one of four kinds (LibrarianMode), with the
// action containers around it, the account screens over the list while nobody is logged in in
// the cloud modes, and the registration with the parameter registry through which it follows
// the engine. Main thread, except where a member says otherwise.
class LibrarianViewController : public kit::ViewController,
                                public ListViewDelegate,
                                public ReorderManagementDelegate,
                                public kit::TextFieldDelegate,
                                public ParamValueContainerDelegate {
public:
    LibrarianViewController();
    explicit LibrarianViewController(kit::FromInterfaceFile);
    // Removes the key monitors that viewDidLoad installed.
    ~LibrarianViewController() override;

    // Row backgrounds and texts per selection state.
    struct ItemBackgroundColorData {
        kit::Color activeSelectedBackgroundColor;
        kit::Color editSelectedBackgroundColor;
        kit::Color unselectedBackgroundColor;
    };
    struct ListItemTextColorData {
        kit::Color activeSelectedTextColor;
        kit::Color editSelectedTextColor;
        kit::Color unselectedTextColor;
    };

    // The tab strip to place in tabViewContainer and the application's progress overlay, both
    // set by the owner before the view loads.
    std::shared_ptr<kit::View> tabView;
    BlastShieldDelegate* blastShieldDelegate = nullptr;
    // Builds the panel's view and connects its outlets (set by the owner).
    std::function<void(LibrarianViewController&)> viewBuilder;
    // Where the engine reads of the list and the waits before the active row is resolved run,
    // in order (the librarian's own serial queue by default).
    zq::dispatch::DispatchQueue* backgroundQueue;

    std::shared_ptr<kit::View> listViewContainerView;
    std::weak_ptr<kit::View> tabViewContainer;
    std::shared_ptr<kit::TextField> noTonesReasonLabel;
    std::shared_ptr<kit::Button> cloudSearchButton;
    std::shared_ptr<kit::Button> logoutButton;
    std::weak_ptr<kit::TextField> syncingUserCloudPresetsLabel;
    // Outlets of the device actions (connected by the scene).
    std::shared_ptr<kit::Button> saveButton;
    std::shared_ptr<kit::Button> copyButton;
    std::shared_ptr<kit::Button> pasteButton;
    std::shared_ptr<kit::Button> importButton;
    std::shared_ptr<kit::Button> exportButton;
    std::shared_ptr<kit::Button> backupButton;
    std::shared_ptr<kit::Button> restoreButton;
    std::shared_ptr<kit::TextField> backupRestoreSeparator;
    // Edit mode of the My Tones list; it pulses while on.
    std::weak_ptr<kit::Button> editMyTonesButton;
    // The action containers shown per mode, and the My Tones controls.
    std::shared_ptr<kit::View> devicePresetActionButtonContainer;
    std::shared_ptr<kit::View> userCloudTonesActionContainer;
    std::shared_ptr<kit::View> cloudSearchActionContainer;
    std::shared_ptr<kit::View> backupRestoreActionContainer;
    std::shared_ptr<kit::View> logoutActionContainer;
    std::weak_ptr<kit::View> searchPageContainer;
    std::shared_ptr<kit::TextField> userNameLabel;
    std::weak_ptr<kit::Button> refreshButton;
    std::weak_ptr<kit::TextField> offlineModeLabel;
    // Cloud search: the search string and the page shown.
    std::shared_ptr<kit::TextField> cloudSearchTextField;
    std::weak_ptr<kit::TextField> pageNumber;

    ItemBackgroundColorData itemBackgroundColorData{kit::Color::rgb255(57, 47, 0), kit::Color::rgb255(71, 71, 71),
                                                    kit::Color::clear()};
    ListItemTextColorData listItemTextColorData{kit::Color::rgb255(240, 214, 81), kit::Color::rgb255(196, 196, 196),
                                                kit::Color::rgb255(196, 196, 196)};
    kit::Color listItemActiveIndicatorColor = kit::Color::rgb255(240, 214, 81);
    // Read by engine threads and the list reads; set on the main thread.
    std::atomic<LibrarianMode> currentMode{LibrarianMode::devicePreset};
    int64_t currentCloudSearchPageNumber = 1;
    std::string connectedDeviceName;
    // How many items the last copy holds; none when there is nothing to paste.
    std::optional<int64_t> itemCopyCount;
    // Whether rows may be dragged to reorder; set per mode and connection.
    void setCanReorderListItems(bool allowed) { canReorderListItems_ = allowed; }
    std::atomic<bool> isConnectedToDevice{false};
    bool isProcessingSelectionChange = false;
    std::string itemCopyTargetFolderName = "QorTemp";
    std::atomic<bool> isConnectedToInternet{false};
    std::shared_ptr<SAMListViewController> listViewController;
    // The account screens while a cloud mode needs them (a CloudAccountScreens).
    std::shared_ptr<kit::ViewController> cloudAccountController;
    // The list's data, index = row.
    std::vector<std::string> itemNames;
    std::vector<std::string> itemPresetIDs;
    std::vector<std::string> itemAuthors;
    std::vector<std::string> itemUserRatings;
    std::vector<std::string> itemCommunityRatings;
    std::optional<std::vector<int64_t>> colorIndices;
    bool usesStereoColorIndices = false;
    std::atomic<bool> dirtyStateValue{false};

    // ListViewDelegate. A row comes from the nib "SAMListViewItemView" with the panel as its
    // delegate; the filling sets its editability, colours, texts, stars and rename addressing.
    std::shared_ptr<SAMListViewItemView> createListItem() override;
    void configureListItem(SAMListViewItemView& item, int64_t index) override;
    // Enables and shows the device action buttons for the connection, the mode, the picked rows,
    // the active row and the held copy, on the main queue. Any thread.
    void updateButtonStates() override;
    // The texts of the confirmations and notices.
    static constexpr const char* unsavedChangesTitle = "Unsaved Changes";
    static constexpr const char* unsavedChangesPasteMessage =
        "The active preset has unsaved changes, and this paste operation will discard those changes. Would you "
        "like to continue?";
    static constexpr const char* unsavedChangesBackupMessage =
        "The current preset has unsaved changes. These changes will not be included in the backup. Would you like "
        "to continue?";
    static constexpr const char* unsavedChangesImportMessage =
        "The active preset has unsaved changes, and this import operation will discard those changes. Would you "
        "like to continue?";
    static constexpr const char* unsavedChangesExportMessage =
        "The active preset will be exported, but it contains unsaved changes. These changes will not be included "
        "when you export the preset. Would you like to continue?";
    static constexpr const char* unsavedChangesSuppressionText = "Stop warning of unsaved changes";
    static constexpr const char* overwriteDevicePresetTitleSingular = "Overwrite Device Preset";
    static constexpr const char* overwriteDevicePresetTitlePlural = "Overwrite Device Presets";
    static constexpr const char* overwriteImpulseResponseTitleSingular = "Overwrite Impulse Response";
    static constexpr const char* overwriteImpulseResponseTitlePlural = "Overwrite Impulse Responses";
    static constexpr const char* activePresetChangesNotCopiedMessage =
        "The active preset was copied, but it contains unsaved changes. These changes will not be included when "
        "you paste the preset.";
    static constexpr const char* librarianItemOverwriteSuppressionMessage = "Stop warning of librarian item overwrite";
    static constexpr const char* cancelText = "Cancel";
    static constexpr const char* continueText = "Continue";

    // Confirmations, each an application-modal question; true when the operation may go on. A
    // ticked box switches its warning default off whatever the answer. Main thread.
    bool shouldDiscardChangesBeforeLoading();
    bool shouldSaveToneToDeviceAtIndex(int64_t index);
    bool shouldPasteItems(int64_t firstIndex, int64_t lastIndex, bool includesActivePreset);
    bool shouldImportItems(int64_t firstIndex, int64_t lastIndex, bool includesActivePreset);
    bool shouldExportWithUnsavedChanges();
    bool shouldBackupWithUnsavedChanges();
    bool shouldDiscardChangesBeforeReorder();
    // Asks only from 15 s on.
    bool shouldReorder(double estimatedDuration);
    // "1 minute, 15 seconds" for 75.6 s; whole seconds, hours from 3600 s.
    static std::string reorderDurationText(double estimatedDuration);
    // The overwrite texts: the slot (or first and last slot) on the connected vezurozer.
    std::string pasteOverwriteMessage(int64_t firstIndex, int64_t lastIndex);
    std::string importOverwriteMessage(int64_t firstIndex, int64_t lastIndex);
    // After a copy that left the active preset's unsaved changes behind, while warned of.
    void showActivePresetChangesNotCopiedNotice();

    // The slots an operation acts on, from the list's selection. Main thread.
    struct ExportTarget {
        std::vector<int64_t> indices;
        bool includesActivePreset = false;
        bool operator==(const ExportTarget&) const = default;
    };
    // A run of slots, both ends included; `activeIndex` is the row the user sees as active
    // when the target was taken (the one reloaded after an import over the active preset).
    struct ImportTarget {
        int64_t firstIndex = 0;
        int64_t lastIndex = 0;
        bool includesActivePreset = false;
        std::optional<int64_t> activeIndex;
        bool operator==(const ImportTarget&) const = default;
    };
    bool hasValidSaveTarget();
    // Whether Copy and Export have something to act on: a picked row, or (outside the
    // impulse-response mode) an active row.
    bool hasValidExportTarget();
    bool hasValidImportTarget();
    std::optional<ExportTarget> getExportTargetData();
    // A run of `count` slots from the picked row or the active one, slid back to fit the list;
    // none (after the count alert) when the list has fewer rows than items.
    std::optional<ImportTarget> getItemImportTargetDataForItemCount(int64_t count);
    void showImportCountExceededAlert(int64_t count);

    // Where the operations' engine commands run (save, load, copy, paste, import, export, moves,
    // deletes, backup, restore, the cloud actions and searches): the global queue unless a test
    // injects its own. Their results come back on the main queue.
    zq::dispatch::DispatchQueue* operationQueue = globalOperationQueue();
    static zq::dispatch::DispatchQueue* globalOperationQueue();

    // Save: the slot the edit buffer goes into, and whether it is the active one.
    struct SaveTarget {
        int64_t index = 0;
        bool isActive = false;
        bool operator==(const SaveTarget&) const = default;
    };
    // The one picked row, else the active row; none (after a logic line) otherwise.
    std::optional<SaveTarget> getDevicePresetSaveTargetData();
    // Copy: the export target's items into the copy folder as "0.qorzqp", "1.qorzqp" ... (impulse
    // responses "0", "1" ...), then Paste is enabled (or, on a failure, disabled with the copy
    // forgotten). Paste: the copy folder's items into the run from the picked or active row.
    // Main thread; the transfers run on the operation queue.
    void performCopyOperation();
    void performPasteOperation();
    // Loads the row's preset (device slot or cloud preset) on the operation queue; a refused
    // cloud load shows "Load Failure" and puts the previous active row back. Main thread.
    void loadListItem(int64_t index);

    // The file panels of the librarian's operations (FilePanels of ui/common).
    enum class LibrarianFilePanelKind {
        backUpArchive,
        exportTones,
        exportBinaryPresets,
        exportImpulseResponses,
        importTones,
        importImpulseResponses
    };
    // The chosen paths (every file for the import kinds, the one folder or file otherwise); none
    // when cancelled. `name` is the suggested name of backUpArchive. Main thread.
    std::optional<std::vector<std::string>> runLibrarianFilePanel(LibrarianFilePanelKind kind,
                                                                  const std::string& name = {});
    // Imports the files into the run from the picked or active row; exports the export target
    // into the folder. Main thread; the transfers run on the operation queue.
    void performImportOperationWithURLs(const std::vector<std::string>& paths);
    void performExportOperationWithURL(const std::string& folder);
    // The characters an exported file name keeps.
    static constexpr const char* exportFileNameCharacters =
        "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLKMNOPQRSTUVWXYZ1234567890+-=().!_";
    // The name without the characters outside `allowedCharacters`, compared as whole characters
    // (a letter with a combining accent is one character, not in an ASCII set).
    static std::string filteredFileName(const std::string& name, const std::string& allowedCharacters);
    // The export's file for each slot in `folder`: the filtered row name ("Preset 02B" or
    // "Impulse Response 3" when nothing but dots is left), " 2", " 3" ... for a name already
    // used in this export, then the model's preset extension (none for impulse responses). None
    // when a path would not lie directly in the folder.
    std::optional<std::vector<std::string>> exportFilePaths(const std::string& folder,
                                                            const std::vector<int64_t>& indices);
    // True when none of the files exists or the user chooses "Replace".
    bool confirmReplacingExistingFiles(const std::vector<std::string>& paths);
    // The overlay texts of the operations.
    static constexpr const char* savingPresetMessage = "Saving preset...";
    static constexpr const char* copyingDevicePresetMessagePlural = "Copying Presets";
    static constexpr const char* pastingDevicePresetMessageSingular = "Pasting Preset";
    static constexpr const char* pastingDevicePresetMessagePlural = "Pasting Presets";
    static constexpr const char* importingDevicePresetMessageSingular = "Importing Device Preset";
    static constexpr const char* importingDevicePresetMessagePlural = "Importing Device Presets";
    static constexpr const char* exportingDevicePresetMessagePlural = "Exporting Device Presets...";

    // Transfers between slots and files, one engine command per item, on a background queue
    // (they block it and touch no view). Each file goes to the engine as engineFileURLString.
    // Export: the number of items written, none at the first failure (earlier files stay); the
    // failed command's status goes to `failure` when one is given.
    std::optional<int64_t> exportItemsAtIndices(const std::vector<int64_t>& indices,
                                                const std::vector<std::string>& paths, int64_t* failure = nullptr);
    // Import into the run the caller took on the main thread: false at the first failure
    // (earlier slots stay written); then the run's names are read again and, when the active
    // preset was overwritten, it is reloaded. The list counts as syncing throughout.
    bool importItemsFromPaths(const std::vector<std::string>& paths, const ImportTarget& target);
    // The copy folder, made when missing; none when it cannot be made.
    std::optional<std::string> itemCopyTargetFolderURL();
    // Builds the panel: empties the copy folder, embeds and configures the list, places the tab
    // strip, titles the logout button, watches the keys, takes the search field's commands,
    // applies the mode and asks for the active row 1.7 s later.
    void loadView() override;
    void viewDidLoad() override;
    // Deletes the copy folder with everything in it; failures are ignored.
    void clearCopyFolder();
    // An alert with one button "OK": a sheet on the application's first window (modal without
    // one), or modal.
    void showLibrarianAlert(const std::string& title, const std::string& message, bool asSheet);
    // The list's synchronisations with the engine. The reads run on the background queue into
    // a snapshot that the main queue applies, in the order the synchronisations started; a
    // snapshot read for another mode than the one shown then is dropped.
    //
    // The full synchronisation: reads the current mode's list, validates it and rebuilds the
    // rows, giving back the active row and the edit selection named (device presets) or only
    // the edit selection (impulse responses). Any thread.
    void syncListViewWithEngineWithActiveItemRestorationID(std::optional<int64_t> activeItemSlotID,
                                                           std::optional<std::vector<int64_t>> editSelectionRestorationIDs);
    // Marks the row of the preset in the edit buffer. Nothing in impulseResponse mode or while
    // the list syncs. Any thread.
    virtual void updateActiveListItem();
    // Brings the active row's name and colour indices up to date from the engine. Main thread.
    void syncActiveTone();
    // Where the preset in the edit buffer came from, and its ID; (device, none) when the engine
    // says nothing usable. Any thread.
    std::pair<PresetSource, std::optional<std::string>> getCurrentPresetSource();
    // Empties the list, on the main queue. Any thread.
    void clearListView();
    // Refills the active row as the row of `index`. Main thread.
    void refreshActiveListItem(int64_t index);
    // Puts names in the order of their lower-case forms (equal ones keep their order), the IDs
    // with them; each key is lowered once.
    static void sortByLoweredName(std::vector<std::string>& names, std::vector<std::string>& ids);
    // Loads the cloud preset of a row into the edit buffer: the engine's status, 7 without an
    // engine, 10 (nothing sent) for a row outside the list.
    int64_t loadUserCloudPreset(int64_t index);
    int64_t loadCloudSearchPreset(int64_t index);

    // The registry's view of the panel: seventeen pairs of "systemState", "cloud" and
    // "appSideExclusive", in this order, under one unique ID per panel. viewDidLoad registers
    // the panel once; it never unregisters.
    enum ParamIndex : size_t {
        engineInterfaceConnectedToDeviceIndex,
        presetChangedIndex,
        dirtyStateIndex,
        toneListChangedIndex,
        impulseResponseListChangedIndex,
        currentPresetLogicalColorIndex,
        currentPresetLogicalColorIndex2,
        loginCompletedIndex,
        loginTerminatedIndex,
        userCloudPresetListChangedIndex,
        cloudSearchResultsChangedIndex,
        currentPresetSourceChangedIndex,
        userCloudPresetSyncStartedIndex,
        userCloudPresetSyncEndedIndex,
        cloudSearchPresetRatingChangedIndex,
        internetAccessAvailableParamIndex,
        loginInProcessParamIndex,
        paramCount
    };
    std::vector<ParamDef> paramDefs() const override;
    const std::string& uuid() const override { return uuid_; }
    // One engine value; the engine binding reacts to it. Any thread.
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const ParamValueEditState paramValueEditState = ParamValueEditState::underEngineControl;

    // Sets the list and the containers for currentMode: row height, delete buttons, containers,
    // multi-selection, the account screens, the held copy, active rows, reordering, auto-scroll,
    // then the engine update (not while the account screens cover the list).
    void applyCurrentMode();
    // In the cloud modes: whether the account screens now cover the list (from the login status),
    // so that no list content is to be loaded. False in the device modes.
    bool presentCloudAccountIfNeeded();
    // Empties the list and lays the account screens over it (60 points below the panel's top,
    // 39 above its bottom, 6 from either side), made from the scene "Cloud"/
    // "CloudAccountController" on first use; without that scene nothing covers the list.
    void showCloudAccountController();
    void showOnlineUserCloudControls();
    void showOfflineUserCloudControls();
    // Reads the connection, the device name and the dirty state from the engine and
    // synchronises the list (or empties it). Any thread.
    void updateValuesFromEngine() override;
    // Asks the cloud for a page of search results under the static overlay, on the global queue;
    // only a successful answer makes the page current and shows it.
    virtual void performCloudSearch(const std::string& searchString, int64_t page);
    // The search status texts, by the requested page against the current one (same, later,
    // earlier); the search string follows.
    static constexpr const char* cloudSearchNewText = "Searching Corvalt Cloud for ";
    static constexpr const char* cloudSearchNextText = "Looking for more tones matching ";
    static constexpr const char* cloudSearchPreviousText = "Getting previous page of tones matching ";
    // Return in a search field starts the search again at page 1 and leaves the field; the field
    // handles every command too (the answer is always false).
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;

    // The edit button's pulse: its opacity runs from 0.4 to 1.0 and back every second, for ever;
    // stopping it leaves the button opaque.
    void startEditButtonPulse();
    void stopEditButtonPulse();
    // The buttons' actions: "saveButtonClicked:", "copyButtonClicked:", "pasteButtonClicked:",
    // "importButtonClicked:", "exportButtonClicked:", "backupButtonClicked:",
    // "restoreButtonClicked:", "logoutButtonClicked:", "refreshUserCloudPresetsButtonClicked:",
    // "editUserCloudPresetsButtonPressed:", "cloudSearchButtonClicked:",
    // "pageIncrementButtonPressed:" and "pageDecrementButtonPressed:" call the members below.
    bool performAction(std::string_view action, kit::Object* sender) override;
    // Save, copy, paste (LibrarianSaveCopyPaste.cpp), import and export (LibrarianImportExport.cpp).
    virtual void saveButtonClicked();
    virtual void copyButtonClicked();
    virtual void pasteButtonClicked();
    virtual void importButtonClicked();
    virtual void exportButtonClicked();
    // Backup and restore of the connected vezurozer (LibrarianBackupRestore.cpp).
    virtual void backupButtonClicked();
    virtual void restoreButtonClicked();
    // The cloud account's actions and the search pages (LibrarianCloudActions.cpp).
    virtual void logoutButtonClicked();
    virtual void refreshUserCloudPresetsButtonClicked();
    virtual void editUserCloudPresetsButtonPressed();
    virtual void cloudSearchButtonClicked();
    virtual void pageIncrementButtonPressed();
    virtual void pageDecrementButtonPressed();

    // The hidden binary preset export: Backup exports the device presets as binary preset files
    // while the Q, X and Z keys (physical key codes) are all held. The key monitors of
    // viewDidLoad hand every key event to handleChordKey, which answers it unchanged.
    const uint16_t qKey = 12;
    const uint16_t xKey = 7;
    const uint16_t zKey = 6;
    bool qKeyIsHeld = false;
    bool xKeyIsHeld = false;
    bool zKeyIsHeld = false;
    const kit::Event* handleChordKey(const kit::Event& event, bool isDown);
    // The binary export's overlay countdown in seconds (backup and restore count down by transport,
    // EngineInterfaceUtils).
    static constexpr double binaryExportCountdown = 3.14;
    // The engine commands under the overlay, each on the operation queue; failures of a backup
    // or restore end in a modal alert, a successful restore selects the active slot again in
    // devicePreset mode; the binary export reports nothing. Paths as the file panels give them.
    void backupDevice(const std::string& file);
    void restoreDevice(const std::string& file);
    void exportBinaryDevicePresets(const std::string& folder);
    // A row made active loads its preset. When the question before a load is due while the row
    // is still pressed, the prior row stays active and the question waits for the release
    // (listItemPressEnded): a modal question opened during the press takes its release, and the
    // list would then wait for it for ever.
    void listItemSelectionStateChanged(SelectionState state, int64_t index) override;
    // The end of a press: the load held back from it, and a list change held back while the
    // list was being rearranged.
    void listItemPressEnded(int64_t index, bool dragged) override;
    void handleCopyKeyCommand() override;
    void handlePasteKeyCommand() override;
    bool copiesOnKeyCommand() override;
    bool pastesOnKeyCommand() override;
    void deleteListItemAtIndex(int64_t index) override;
    void syncListViewWithEngineMaintainingStateWithStartingIndex(int64_t startingIndex, int64_t endingIndex) override;

    // A rating text as a number of stars: decimal digits only, 0 to 5; anything else is 0.
    static int64_t starsOfRatingText(const std::string& text);

    // Reordering by drag (the slot manager's reorder client) and the My Tones delete. Main
    // thread. A drag may begin only in the device preset list, while reordering is allowed.
    bool canReorderListItems() override;
    // A single row: every step of its drag rearranges the local lists; the drop (dragEnded) asks
    // the questions and sends the one move.
    void childMoved(int64_t fromSlotID, int64_t toSlotID, std::optional<int64_t> activeItemSlotID,
                    std::optional<int64_t> editSelectedSlotID, bool dragEnded) override;
    // A group of picked rows: each step moves its names as one block; the drop sends one move per
    // row that changed slot. `activeItemSlotID` is the active row's slot before the drag (-1: none).
    void childSelectionGroup(const std::vector<EditSelectionEntry>& pre, const std::vector<EditSelectionEntry>& post,
                             int64_t activeItemSlotID, bool dragEnded) override;
    // A scattered pick gathered into a block before its drag.
    void childSelectionGroup(const std::vector<EditSelectionEntry>& pre,
                             const std::vector<EditSelectionEntry>& compactedTo) override;
    void reorderDevicePresets(int64_t from, int64_t to, std::optional<int64_t> priorActiveSlot,
                              std::optional<int64_t> reselectSlot, bool commit);
    static constexpr const char* reorderingMessage = "Reordering Device Presets";
    static constexpr const char* moveFailureTitle = "Move Failure";
    static constexpr const char* moveFailureMessage = "An error occurred while moving the item. Please try again.";
    static constexpr const char* deletingMessage = "Deleting Preset from My Tones...";
    static constexpr const char* deleteFailureTitle = "Preset Delete Failure";
    // A deletion that cannot reach the service is owed and goes out with the next sync, so a
    // failure here is the service refusing to delete a preset it holds, or an owed deletion
    // that this computer cannot record (a full disk).
    static constexpr const char* deleteFailureMessage =
        "The cloud service refused to delete the preset, or the deletion could not be recorded "
        "on this computer, so it stays in My Tones.";

private:
    // The unsaved-changes question (only over the active preset) and the overwrite question of a
    // paste or an import, with the shade over the slots while a range is asked about.
    // "This <operation> operation will overwrite preset <01A> through <01C> on your ...".
    std::string overwriteMessage(const char* operation, int64_t firstIndex, int64_t lastIndex);
    bool confirmItemOverwrite(const char* unsavedMessage, bool includesActivePreset, bool single,
                              const std::string& overwriteText, int64_t firstIndex, int64_t lastIndex);
    // A list as read from the engine, for the main queue to apply.
    struct ListSnapshot {
        LibrarianMode mode = LibrarianMode::devicePreset;
        std::vector<std::string> names;
        std::vector<std::string> presetIDs;
        std::vector<std::string> authors;
        std::vector<std::string> userRatings;
        std::vector<std::string> communityRatings;
        std::optional<std::vector<int64_t>> colorIndices;
        bool stereo = false;
        std::optional<std::string> searchString;
    };
    // The reads, on the background queue; each answers none after printing what was wrong (and,
    // where the list is to be blank, emptying it).
    std::optional<ListSnapshot> readList(LibrarianMode mode, const char* caller);
    void applyList(const ListSnapshot& snapshot, std::optional<int64_t> active, std::optional<std::vector<int64_t>> edits);
    void rebuildDeviceList(std::optional<int64_t> active, std::optional<std::vector<int64_t>> edits);
    // The cloud list's rows stand for the new tones: the active mark goes with the tone that had
    // it (`activeID`), or from every row when that tone is no longer listed.
    void rebuildCloudList(bool restorationGiven, const std::optional<std::string>& activeID);
    void rebuildImpulseResponseList(std::optional<std::vector<int64_t>> edits);
    // The preset ID of the cloud list's active row, none without one.
    std::optional<std::string> activeCloudPresetID();
    void demoteActiveRows();
    void resolveActiveListItem();
    // Whether the engine's active slot must wait until the list is read again (noted if so).
    bool deferActiveResolve();
    void resolveActiveListItemAfter(std::chrono::milliseconds delay);
    void reportSelection(SelectionState state, int64_t slot);
    void connectionChanged(bool connected);
    void showSyncIndicator(bool shown);
    void internetAccessChanged(bool available);
    static void sendCloudRequest(const std::string& paramID);
    // Page 1 shown, then the search for the field's text (search button and Return).
    void startNewCloudSearch();
    zq::dispatch::DispatchQueue& queue();
    static zq::dispatch::DispatchQueue& defaultQueue();
    void applyButtonStates();
    CloudAccountScreens* accountScreens() const;
    void hideCloudAccountController();
    void removeCloudAccountController();
    // Reordering (LibrarianReorder.cpp): the local lists, the checks of a group, and the workers
    // on the operation queue with their endings on the main queue.
    void rearrangeLocalLists(const std::vector<int64_t>& pre, const std::vector<int64_t>& post);
    bool groupIsConsistent(const std::vector<EditSelectionEntry>& pre, const std::vector<EditSelectionEntry>& post);
    bool confirmReorder(bool activeMoved, double estimate);
    int64_t moveDevicePreset(int64_t from, int64_t to);
    void moveCompleted(int64_t status, bool activeMoved);
    void moveDevicePresetGroup(const std::shared_ptr<ParamValueServer>& registry, const std::vector<int64_t>& from,
                               const std::vector<int64_t>& to, std::optional<int64_t> activeSlot);
    void hideShieldAndShowAlert(const std::string& title, const std::string& message);
    // Whether the question before a load would be asked now.
    bool asksBeforeLoading() const;
    // While a row is pressed or dragged, or a drop's moves run, the local lists are being
    // rearranged step by step as the engine's slots will be: a list read from the engine then
    // is not applied but read again once the moves are done (rearrangementEnded).
    bool listIsBeingRearranged() const;
    void rearrangementEnded();
    // The row a press made active while the question before its load waits for the release.
    std::optional<int64_t> pendingLoadIndex_;
    bool listSyncDeferred_ = false;
    // The engine's active slot was found while the list was being rearranged: it names a slot as
    // it was before the moves, so the row is marked only after the list is read again.
    bool activeResolveDeferred_ = false;
    // The mode the rows were last shown in. Every list reuses the same rows, so the active mark
    // one list left means nothing in another.
    std::optional<LibrarianMode> rowsMode_;
    bool reorderInFlight_ = false;
    bool canReorderListItems_ = true;
    std::vector<std::uint64_t> keyMonitors_;
    std::string uuid_;
    // The constraints that lay the account screens over the list, on the panel's view.
    std::vector<std::shared_ptr<kit::LayoutConstraint>> accountConstraints_;
};
