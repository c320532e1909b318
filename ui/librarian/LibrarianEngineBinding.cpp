// The librarian panel's binding to the engine: the pairs it registers for, the reactions to
// their values and the full refresh. `set` runs on the thread that raised the value, under the
// registry's lock: it stores fields, talks to the engine and posts everything else to the main
// queue.
#include <cfloat>
#include <cstdio>

#include "BasicAnimation.h"
#include "EngineInterfaceParamIDs.h"
#include "EngineInterfaceUtils.h"
#include "Kit.h"
#include "Layer.h"
#include "LibrarianOperations.h"
#include "LibrarianViewController.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "SerialQueue.h"

namespace {

using IDs = EngineInterfaceParamIDs;

// The flush makes each line appear at once, even when stdout is a pipe or a file and would
// otherwise hold it in a buffer.
void printLine(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// After a vezurozer connects, the active row is resolved this much later.
constexpr auto kAfterConnection = std::chrono::milliseconds(1700);

// Login, logout and internet changes alter the view just in these two modes; in the others the
// cases that ask this leave the panel alone.
bool isCloudMode(LibrarianMode mode) {
    return mode == LibrarianMode::userCloudPreset || mode == LibrarianMode::cloudSearchPreset;
}

}  // namespace

zq::dispatch::DispatchQueue& LibrarianViewController::defaultQueue() {
    // The librarian's reads and waits, one after another, for the life of the program, which
    // stops it before its end (its reads go through the engine's tables, which static
    // destruction takes away).
    static zq::dispatch::SerialQueue& queue = zq::dispatch::SerialQueue::forProgram("librarian");
    return queue;
}

// The order is part of the contract: `set` turns a pair's position in this list into a ParamIndex,
// so position 1, presetDidChange, must be the value of presetChangedIndex. A pair added, removed
// or moved here needs the same change in the enumeration, or values reach the wrong case.
std::vector<ParamValueContainerDelegate::ParamDef> LibrarianViewController::paramDefs() const {
    return {
        {IDs::systemState(), IDs::engineInterfaceConnectedToDevice()},
        {IDs::systemState(), IDs::presetDidChange()},
        {IDs::systemState(), IDs::currentPresetDirtyState()},
        {IDs::systemState(), IDs::presetListChanged()},
        {IDs::systemState(), IDs::impulseResponseListChanged()},
        {IDs::systemState(), IDs::currentPresetLogicalColorIndex()},
        {IDs::systemState(), IDs::currentPresetLogicalColorIndex_2()},
        {IDs::cloud(), IDs::loginCompleted()},
        {IDs::cloud(), IDs::loginTerminated()},
        {IDs::cloud(), IDs::userCloudPresetListChanged()},
        {IDs::cloud(), IDs::cloudSearchResultsChanged()},
        {IDs::cloud(), IDs::currentPresetData_sourceKey()},
        {IDs::cloud(), IDs::userCloudPresetSyncStarted()},
        {IDs::cloud(), IDs::userCloudPresetSyncEnded()},
        {IDs::cloud(), IDs::cloudSearchPresetRatingChanged()},
        {IDs::appSideExclusive(), IDs::internetAccessAvailable()},
        {IDs::cloud(), IDs::loginInProcess()},
    };
}

// Answers 1 while the edit state is not underEngineControl, and 0 for an ID that is not in the
// list or a value that was handled. A value of the wrong type gets the answer its case chooses, 0
// or 5.
int64_t LibrarianViewController::set(const std::string& paramID, const std::string&, const ParamValue& value, bool) {
    if (paramValueEditState != ParamValueEditState::underEngineControl) return 1;
    const std::vector<ParamDef> defs = paramDefs();
    // Only the parameter ID is compared, not the group, and the first match wins. The IDs must
    // therefore differ across all the groups in the list.
    size_t index = 0;
    while (index < defs.size() && defs[index].paramID != paramID) ++index;
    if (index == defs.size()) return 0;

    // Each pointer is null unless the value holds that type. A case tests just the one it needs,
    // and cases that react to the mere event test none.
    const auto* boolean = std::get_if<BoolParamValue>(&value);
    const auto* integer = std::get_if<IntegerParamValue>(&value);
    const auto* text = std::get_if<StringParamValue>(&value);
    const auto wrongType = [](const char* line, int64_t answer) {
        printLine(line);
        return answer;
    };
    constexpr const char* kNotBool = "!!!LibrarianViewController.set: value type is not expected type Bool!!!";
    constexpr const char* kNotInteger = "!!!LibrarianViewController.set: value type is not expected type Integer!!!";
    constexpr const char* kNotString = "!!!LibrarianViewController.set: value type is not expected type String!!!";

    // Work posted from here can run after the panel is gone, so it carries a weak pointer and does
    // nothing once that has expired.
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    // The outer lambda may refer to weakPanel because it is used only during this call. The inner
    // one outlives the call and so holds its own copy, and its lock keeps the panel alive while
    // the work runs.
    const auto onMain = [&weakPanel](auto work) {
        kit::mainQueue().async([weakPanel, work] {
            if (const auto panel = weakPanel.lock()) work(*panel);
        });
    };
    // Read once, so that every decision in this call is made for the same mode even if the user
    // switches meanwhile.
    const LibrarianMode mode = currentMode;
    // A changed list is read again when it is the one shown and no sync runs.
    const auto syncWhen = [this](bool shown) {
        if (shown && !isSyncingListView) syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    };
    switch (ParamIndex(index)) {
    case engineInterfaceConnectedToDeviceIndex: {
        if (!boolean) return wrongType(kNotBool, 0);
        const bool connected = boolean->value;
        // Stored here and not in the posted work, because a preset change that arrives next tests
        // this field before the main queue may have run.
        isConnectedToDevice = connected;
        onMain([connected](LibrarianViewController& panel) { panel.connectionChanged(connected); });
        if (!connected) {
            clearListView();
        } else {
            // The list is requested at once and the active row is looked up again after the 1700
            // ms wait. The panel may close in between, hence the weak pointer in the delayed work.
            syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
            queue().asyncAfter(kAfterConnection, [weakPanel] {
                if (const auto panel = weakPanel.lock()) panel->updateActiveListItem();
            });
        }
        break;
    }
    case presetChangedIndex:
        // Without a device there is no active row to look up, so the event is dropped and the
        // multi-selection stays as it is.
        if (!isConnectedToDevice) break;
        updateActiveListItem();
        onMain([](LibrarianViewController& panel) {
            if (panel.listViewController) panel.listViewController->clearMultiSelection();
        });
        break;
    case dirtyStateIndex:
        if (!boolean) return wrongType(kNotBool, 5);
        dirtyStateValue = boolean->value;
        break;
    case toneListChangedIndex:
        // The test excludes one mode only, so the cloud lists are read again on this event too.
        syncWhen(mode != LibrarianMode::impulseResponse);
        break;
    case impulseResponseListChangedIndex:
        syncWhen(mode == LibrarianMode::impulseResponse);
        break;
    case currentPresetLogicalColorIndex:
    case currentPresetLogicalColorIndex2: {
        if (!integer) return wrongType(kNotInteger, 0);
        if (mode == LibrarianMode::impulseResponse) break;
        const bool second = index == currentPresetLogicalColorIndex2;
        // The lists belong to the main thread: the change is made there.
        onMain([second, colour = integer->value](LibrarianViewController& panel) {
            // The mode is tested a second time because it can change between the posting and this
            // moment; by now the lists may belong to impulse responses or be gone.
            if (panel.currentMode == LibrarianMode::impulseResponse || !panel.colorIndices || !panel.listViewController)
                return;
            const std::optional<int64_t> active = panel.listViewController->indexOfActiveOrActiveEditSelectedItem();
            if (!active) return;
            // colorIndices holds the first colours of all rows, followed by the second colours.
            // With 128 rows and row 5 active, the first colour is entry 5 and the second is entry
            // 5 + 128 = 133.
            const size_t entry = size_t(*active) + (second ? panel.itemNames.size() : 0);
            // Guards against a colour list that is shorter than the rows suggest, for example one
            // without second colours.
            if (entry >= panel.colorIndices->size()) return;
            (*panel.colorIndices)[entry] = colour;
            panel.refreshActiveListItem(*active);
        });
        break;
    }
    case loginCompletedIndex:
        if (!isCloudMode(mode)) break;
        onMain([](LibrarianViewController& panel) {
            // The refresh runs only if presentCloudAccountIfNeeded answers false; otherwise the
            // account presentation takes its place.
            if (!panel.presentCloudAccountIfNeeded()) panel.updateValuesFromEngine();
        });
        break;
    case loginTerminatedIndex:
        if (!isCloudMode(mode)) break;
        onMain([](LibrarianViewController& panel) {
            // After a logout the account view is shown without asking whether it is needed, and
            // the refresh follows in any case.
            panel.showCloudAccountController();
            panel.updateValuesFromEngine();
        });
        break;
    case userCloudPresetListChangedIndex:
        syncWhen(mode == LibrarianMode::userCloudPreset);
        break;
    case cloudSearchResultsChangedIndex:
        syncWhen(mode == LibrarianMode::cloudSearchPreset);
        break;
    case currentPresetSourceChangedIndex:
        // Unlike presetChangedIndex this does not depend on a connected device.
        updateActiveListItem();
        break;
    case userCloudPresetSyncStartedIndex:
        onMain([](LibrarianViewController& panel) { panel.showSyncIndicator(true); });
        break;
    case userCloudPresetSyncEndedIndex:
        onMain([](LibrarianViewController& panel) { panel.showSyncIndicator(false); });
        break;
    case cloudSearchPresetRatingChangedIndex:
        // The text itself is not used: its type is checked, and then the whole view is refreshed
        // if the search results are showing.
        if (!text) return wrongType(kNotString, 5);
        if (mode == LibrarianMode::cloudSearchPreset) updateValuesFromEngine();
        break;
    case internetAccessAvailableParamIndex:
        if (!boolean) return wrongType(kNotBool, 5);
        // The exchange stores the new state and returns the former one in a single step, so a
        // repeated report does nothing. Two reports of true in a row start one automatic login,
        // not two.
        if (isConnectedToInternet.exchange(boolean->value) != boolean->value) internetAccessChanged(boolean->value);
        break;
    case loginInProcessParamIndex:
        onMain([](LibrarianViewController& panel) { panel.presentCloudAccountIfNeeded(); });
        break;
    case paramCount:
        break;
    }
    return 0;
}

// Called by `set` only when the state really changed. It runs on the thread that raised the value,
// so requests go out directly and the presentation is posted to the main queue.
void LibrarianViewController::internetAccessChanged(bool available) {
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    const LibrarianMode mode = currentMode;
    const auto present = [weakPanel](bool thenUpdate) {
        kit::mainQueue().async([weakPanel, thenUpdate] {
            const auto panel = weakPanel.lock();
            if (panel && !panel->presentCloudAccountIfNeeded() && thenUpdate) panel->updateValuesFromEngine();
        });
    };
    if (available) {
        // The presentation sees the state from before the login starts.
        if (isCloudMode(mode)) present(false);
        // Sent in every mode, so that a later switch to a cloud list can find the login already
        // under way.
        sendCloudRequest(IDs::performAutoLogin());
    } else {
        sendCloudRequest(IDs::internetAccessTerminated());
        // Only the user's own cloud list is refreshed after the loss of access, and only if no
        // account view had to be presented. Search results stay as they are.
        if (isCloudMode(mode)) present(mode == LibrarianMode::userCloudPreset);
    }
}

// The result of the send is dropped, so callers do not learn whether the engine took the request.
void LibrarianViewController::sendCloudRequest(const std::string& paramID) {
    (void)librarian::sendString(IDs::cloud(), paramID, "");
}

// Called from the main queue and also straight from `set`, so it posts its work on views even if
// it is already on the main thread.
void LibrarianViewController::updateValuesFromEngine() {
    const auto registry = ParamValueServer::sharedInstance();
    const auto getter = registry->paramValueGetDelegate();
    std::weak_ptr<LibrarianViewController> weakPanel = weakSelf<LibrarianViewController>();
    if (isCloudMode(currentMode)) {
        kit::mainQueue().async([weakPanel] {
            const auto panel = weakPanel.lock();
            if (!panel) return;
            // This label depends on the device connection, which does not matter for a cloud list,
            // so it is hidden whatever that state is. The user name keeps its former text when
            // nobody is logged in.
            if (panel->noTonesReasonLabel) panel->noTonesReasonLabel->setHidden(true);
            const std::optional<std::string> user = EngineInterfaceUtils::loggedInUserName();
            if (user && panel->userNameLabel) panel->userNameLabel->setStringValue(*user);
        });
        syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
    } else {
        // A missing getter or a missing value counts as not connected, which leads to an empty
        // list.
        const bool connected =
            getter && getter->getBoolValueForGroupID(IDs::systemState(), IDs::engineInterfaceConnectedToDevice())
                          .value_or(false);
        isConnectedToDevice = connected;
        kit::mainQueue().async([weakPanel, connected] {
            if (const auto panel = weakPanel.lock()) panel->connectionChanged(connected);
        });
        if (connected) {
            syncListViewWithEngineWithActiveItemRestorationID(std::nullopt, std::nullopt);
        } else {
            clearListView();
        }
    }
    // If the engine has no answer, dirtyStateValue keeps what it had.
    if (getter) {
        if (const auto dirty = getter->getBoolValueForGroupID(IDs::systemState(), IDs::currentPresetDirtyState()))
            dirtyStateValue = *dirty;
    }
}

// Touches views and therefore runs on the main queue, from `set` as well as from
// updateValuesFromEngine. The device name is read anew each time and becomes empty when the engine
// gives none.
void LibrarianViewController::connectionChanged(bool connected) {
    const auto getter = ParamValueServer::sharedInstance()->paramValueGetDelegate();
    connectedDeviceName =
        getter ? getter->getStringValueForGroupID(IDs::systemState(), IDs::currentDeviceName()).value_or("") : "";
    if (noTonesReasonLabel) noTonesReasonLabel->setHidden(connected);
    const bool impulseResponses = currentMode == LibrarianMode::impulseResponse;
    // Impulse responses can be neither reordered nor scrolled to automatically. Both settings are
    // made for either mode, so that nothing remains from the mode before.
    setCanReorderListItems(!impulseResponses);
    if (listViewController) listViewController->disableAutoScroll = impulseResponses;
}

void LibrarianViewController::showSyncIndicator(bool shown) {
    const auto label = syncingUserCloudPresetsLabel.lock();
    if (!label) return;
    label->setHidden(!shown);
    if (shown) {
        // The layer has to be requested first, because the next line uses it without a null test.
        label->setWantsLayer(true);
        label->layer()->addAnimation(kit::BasicAnimation{"opacity", 0.4, 1.0, 1.0, true, FLT_MAX}, "opacity");
    } else if (kit::Layer* layer = label->layer()) {
        // Without this the animation would stay on the hidden label's layer.
        layer->removeAllAnimations();
    }
}
