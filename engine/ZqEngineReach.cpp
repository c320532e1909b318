/*
 * Keeps two process-wide atomic pointers that set() replaces and the two getters load.
 */
#include "ZqEngineReach.h"

#include <atomic>

namespace {

std::atomic<ZqZeDorNotificationCenter*> sharedCenter{nullptr};
std::atomic<DeviceSpecificEditorLibUtils*> sharedUtilities{nullptr};

}  // namespace

void ZqEngineReach::set(ZqZeDorNotificationCenter* center,
                        DeviceSpecificEditorLibUtils* utilities) {
    // The stores are separate: a reader between them can get the new center with the old
    // utilities.
    sharedCenter.store(center);
    sharedUtilities.store(utilities);
}

ZqZeDorNotificationCenter* ZqEngineReach::center() { return sharedCenter.load(); }

DeviceSpecificEditorLibUtils* ZqEngineReach::utilities() { return sharedUtilities.load(); }
