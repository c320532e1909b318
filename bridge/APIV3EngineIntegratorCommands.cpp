// The integrator's side of the commands with several arguments: copies, moves and renames of
// device preset and impulse-response slots, the parameter binding, the account and search
// requests and the offline update.
#include <utility>
#include <vector>

#include "APIV3EngineIntegrator.h"
#include "DeviceSpecificEngineIntegratorUtils.h"
#include "ICloudAssetManager.h"
#include "IStepsUpdateEngine.h"
#include "IZqEditorLibrarian.h"
#include "Utf8Text.h"
#include "ZqVariant.h"

namespace {

// These results are produced here without reaching an engine or client. They are cast to int32_t
// once, so the methods below can return them beside the statuses that come from statusFromResult
// or from a client.
constexpr int32_t kNoStepsEngine =
    static_cast<int32_t>(EngineInterfaceError::NoStepsEngineOrReceiver);
constexpr int32_t kNoEngine = static_cast<int32_t>(EngineInterfaceError::NoEngine);
constexpr int32_t kNoneAvailable = static_cast<int32_t>(EngineInterfaceError::RefusedForDevice);

// Takes the entry at source out of the list and inserts it again at destination; the entries in
// between shift by one. A list that does not hold both positions is left as it is.
template <typename T>
void moveEntry(std::vector<T>& list, int32_t source, int32_t destination) {
    // The negative tests come first because the casts to size_t would turn a negative index into a
    // huge one. An empty list fails the size tests for every index.
    if (source < 0 || destination < 0 || static_cast<size_t>(source) >= list.size() ||
        static_cast<size_t>(destination) >= list.size()) {
        return;
    }
    // The entry is moved out before the erase, which would otherwise destroy it.
    T entry = std::move(list[static_cast<size_t>(source)]);
    list.erase(list.begin() + source);
    // Destination is the entry's final index, counted after the erase, so it needs no correction
    // when it lies behind source. With A B C D, source 0 and destination 2, the erase leaves B C D
    // and the insert gives B C A D. When destination is the last index, it equals the shortened
    // list's size and the insert appends.
    list.insert(list.begin() + destination, std::move(entry));
}

// Where the entry at index is after moveEntry(list, source, destination) on a list of count entries.
int32_t indexAfterMove(int32_t index, int32_t source, int32_t destination, size_t count) {
    // Refuses the same positions as moveEntry, so an index is not shifted for a move that leaves
    // the list alone.
    if (source < 0 || destination < 0 || static_cast<size_t>(source) >= count ||
        static_cast<size_t>(destination) >= count) {
        return index;
    }
    if (index == source) {
        return destination;
    }
    // The entry moved towards the end, and those it passed close the gap: for source 0 and
    // destination 2, index 2 becomes 1 while index 3 stays.
    if (source < index && index <= destination) {
        return index - 1;
    }
    // The entry moved towards the front, and those from destination up to the one before source
    // make room: for source 3 and destination 1, index 1 becomes 2 and index 2 becomes 3.
    if (destination <= index && index < source) {
        return index + 1;
    }
    return index;
}

// An index outside the list is ignored without a report, so a caller cannot tell whether anything
// was replaced. T is deduced from both arguments, so the value must have exactly the list's
// element type.
template <typename T>
void replaceEntry(std::vector<T>& list, int32_t index, T value) {
    if (index >= 0 && static_cast<size_t>(index) < list.size()) {
        list[static_cast<size_t>(index)] = std::move(value);
    }
}

}  // namespace

int32_t APIV3EngineIntegrator::copyObject(const ZqString& source, const ZqString& destination) {
    // The pointer is loaded once, so the null test and the call below use the same value even if
    // engine_ changes in between.
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return kNoEngine;
    }
    return statusFromResult(engine->CopyObject(source, destination));
}

// Export and import are the same copy with the ends swapped: the slot's URL is the source here and
// the destination in the import. An export leaves the name lists alone.
int32_t APIV3EngineIntegrator::exportPresetFromDeviceAtIndex(int32_t index, const ZqString& path) {
    return copyObject(presetURL(index), fileURLForPath(path.text()));
}

int32_t APIV3EngineIntegrator::importPresetToDeviceAtIndex(int32_t index, const ZqString& path) {
    const int32_t status = copyObject(fileURLForPath(path.text()), presetURL(index));
    if (status == 0) {
        // The slot now holds the file's preset under its name: the list says so at once.
        refreshDevicePresetEntry(index);
        publishPresetListChanged();
    }
    return status;
}

int32_t APIV3EngineIntegrator::exportImpulseResponseFromDeviceAtIndex(int32_t index,
                                                                      const ZqString& path) {
    return copyObject(impulseResponseURL(index), fileURLForPath(path.text()));
}

int32_t APIV3EngineIntegrator::importImpulseResponseToDeviceAtIndex(int32_t index,
                                                                    const ZqString& path) {
    const int32_t status = copyObject(fileURLForPath(path.text()), impulseResponseURL(index));
    // A failed copy neither refreshes the entry nor publishes the list. On success the refresh
    // comes first, so that the list is published after it.
    if (status == 0) {
        refreshImpulseResponseEntry(index);
        publishImpulseResponseListChanged();
    }
    return status;
}

int32_t APIV3EngineIntegrator::moveDevicePreset(int32_t source, int32_t destination) {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return kNoEngine;
    }
    const int32_t current = currentDevicePresetIndex_.load();
    // The flush is skipped only if the current slot lies strictly between a lower destination and
    // a higher source: source 7, destination 2 and current 4 skip it, while source 2 and
    // destination 7 do not. It has to precede MoveObject, while slot numbers still mean the old
    // order. An entry still pending afterwards is carried along below.
    if (!(destination < current && current < source)) {
        flushPendingPresetRefresh();
    }
    const int32_t result =
        engine->MoveObject(presetURL(source), static_cast<uint32_t>(destination));
    if (result >= 0) {
        const std::shared_ptr<DeviceSpecificEngineIntegratorUtils> utilities = utils();
        // Asked before dataMutex_ is taken, which keeps this call outside the lock. Without
        // utilities the count is 0 and both colour lists stay as they are.
        const int32_t colorCount =
            utilities != nullptr ? utilities->presetColorIndexCount(activeDeviceMidiId()) : 0;
        std::lock_guard<std::mutex> guard(dataMutex_);
        // An entry still showing the edit buffer's name (not read again above) moves with its
        // preset: the read that follows a reload or a save of the edit buffer then reaches the
        // slot that holds it, and the discarded name does not stay in the list.
        int32_t pending = pendingPresetEntryIndex_.load();
        if (pending >= 0) {
            // The exchange stores the shifted index only if the pending index is still the one
            // just loaded; a value set meanwhile by another thread wins. With 5 pending, a move
            // from 7 to 2 makes it 6.
            pendingPresetEntryIndex_.compare_exchange_strong(
                pending, indexAfterMove(pending, source, destination, devicePresetNames_.size()));
        }
        moveEntry(devicePresetNames_, source, destination);
        // The colour lists run parallel to the names and must take the same move, or colours would
        // end up beside other presets. A count of 2 moves both lists, any other nonzero count only
        // the first.
        if (colorCount != 0) {
            moveEntry(devicePresetColorIndices_, source, destination);
        }
        if (colorCount == 2) {
            moveEntry(devicePresetSecondColorIndices_, source, destination);
        }
    }
    // Published after the lock is released, and also when MoveObject failed.
    publishPresetListChanged();
    return statusFromResult(result);
}

// Shared by both kinds of slot; the flag picks the URL, the name list and the publish call
// together, so the three must stay in step.
int32_t APIV3EngineIntegrator::renameSlot(bool impulseResponse, int32_t index,
                                          const ZqString& name) {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return kNoEngine;
    }
    const int32_t result =
        engine->SetObjectName(impulseResponse ? impulseResponseURL(index) : presetURL(index), name);
    // A negative result returns before the list is touched, so the old name remains shown. Zero
    // and positive results both count as success.
    if (result < 0) {
        return statusFromResult(result);
    }
    {
        // The inner block ends the lock before the publish calls below.
        std::lock_guard<std::mutex> guard(dataMutex_);
        replaceEntry(impulseResponse ? impulseResponseNames_ : devicePresetNames_, index,
                     utf8text::bytes(name));
    }
    if (impulseResponse) {
        publishImpulseResponseListChanged();
    } else {
        publishPresetListChanged();
    }
    return statusFromResult(result);
}

int32_t APIV3EngineIntegrator::setDevicePresetNameAtIndex(int32_t index, const ZqString& name) {
    return renameSlot(false, index, name);
}

int32_t APIV3EngineIntegrator::setDeviceImpulseResponseNameAtIndex(int32_t index,
                                                                   const ZqString& name) {
    return renameSlot(true, index, name);
}

int32_t APIV3EngineIntegrator::moveAssetToSlot(const ZqString& startingSlot,
                                               const ZqString& targetSlot) {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return kNoEngine;
    }
    // The engine's slot move for the current device; this engine does not support it.
    return statusFromResult(engine->Unsupported06(nullptr, startingSlot, targetSlot, nullptr));
}

int32_t APIV3EngineIntegrator::setAssetParamBinding(const ZqString& groupID,
                                                    const ZqString& paramID) {
    IZqEditorLibrarian* engine = engine_.load();
    if (engine == nullptr) {
        return kNoEngine;
    }
    // Both IDs travel in one dictionary, so a single call sets the pair.
    ZqVariant binding(kVarDictionary);
    binding["group"] = groupID;
    binding["param"] = paramID;
    return statusFromResult(engine->SetGroupParamValue(nullptr, ZqVariant("global"),
                                                       ZqVariant("@tweakparam"), binding));
}

namespace {

// A cloud request: 10 without a cloud client, else the client's own answer.
template <typename Call>
int32_t askCloud(const std::shared_ptr<ICloudAssetManager>& cloud, Call call) {
    // The caller's shared pointer outlives the call, so the client cannot be destroyed while it
    // runs. The lambda is run before returning, which is why the methods below may capture their
    // arguments by reference.
    return cloud != nullptr ? call(*cloud) : kNoEngine;
}

// Works like askCloud but answers with a different code when there is no steps engine.
template <typename Call>
int32_t askSteps(const std::shared_ptr<IStepsUpdateEngine>& steps, Call call) {
    return steps != nullptr ? call(*steps) : kNoStepsEngine;
}

}  // namespace

int32_t APIV3EngineIntegrator::performLogin(const ZqString& userName, const ZqString& password) {
    return askCloud(cloudAssetManager(), [&](ICloudAssetManager& cloud) {
        return cloud.performLogin(userName, password);
    });
}

int32_t APIV3EngineIntegrator::createUserAccount(const ZqString& email, const ZqString& userName,
                                                 const ZqString& password,
                                                 const ZqString& passwordConfirmation,
                                                 bool receivePromotions) {
    // Password and confirmation are both passed on; they are not compared here.
    return askCloud(cloudAssetManager(), [&](ICloudAssetManager& cloud) {
        return cloud.createUserAccount(email, userName, password, passwordConfirmation,
                                       receivePromotions);
    });
}

int32_t APIV3EngineIntegrator::resetAccountPassword(const ZqString& userName,
                                                    const ZqString& email) {
    return askCloud(cloudAssetManager(), [&](ICloudAssetManager& cloud) {
        return cloud.resetAccountPassword(userName, email);
    });
}

int32_t APIV3EngineIntegrator::rateCloudSearchPreset(const ZqString& presetID, int32_t rating) {
    return askCloud(cloudAssetManager(), [&](ICloudAssetManager& cloud) {
        return cloud.rateCloudSearchPreset(presetID, rating);
    });
}

int32_t APIV3EngineIntegrator::performCloudSearch(const ZqString& searchText, uint32_t page) {
    // Pages count from 1. Page 0 is refused before the client is looked up, so it gives this code
    // even when there is no cloud client.
    if (page == 0) {
        return kNoneAvailable;
    }
    return askCloud(cloudAssetManager(), [&](ICloudAssetManager& cloud) {
        return cloud.performCloudSearch(searchText, static_cast<int32_t>(page));
    });
}

int32_t APIV3EngineIntegrator::sendWirelessDeviceUpdateDataToServer(
    const ZqString& date, const ZqString& receiverUniqueID, const ZqString& transmitterUniqueID,
    const ZqString& transmitterMidiID, const ZqString& transmitterPreUpdateVersion,
    const ZqString& transmitterPostUpdateVersion, const ZqString& mainDeviceMidiID) {
    return askCloud(cloudAssetManager(), [&](ICloudAssetManager& cloud) {
        // All seven arguments have the same type, so the compiler would not notice two of them
        // swapped; keep the order equal to the parameter list.
        return cloud.sendFirmwareUpdateReport(date, receiverUniqueID, transmitterUniqueID,
                                              transmitterMidiID, transmitterPreUpdateVersion,
                                              transmitterPostUpdateVersion, mainDeviceMidiID);
    });
}

int32_t APIV3EngineIntegrator::updateDeviceFirmwareOffline(const ZqString& imagePath,
                                                           const ZqString& stepsPath) {
    // Image path first, then steps path: both are strings, so a swap would compile.
    return askSteps(stepsUpdateEngine(), [&](IStepsUpdateEngine& steps) {
        return steps.doOfflineFirmwareUpdate(imagePath, stepsPath);
    });
}

int32_t APIV3EngineIntegrator::setDeviceIdentity(int64_t deviceIndex, uint32_t currentProductID,
                                                 uint32_t newProductID,
                                                 const ZqString& friendlyName) {
    return askSteps(stepsUpdateEngine(), [&](IStepsUpdateEngine& steps) {
        return steps.setDeviceEntity(deviceIndex, currentProductID, newProductID, friendlyName);
    });
}
