/*
 * Keeps two process-wide atomic callbacks, null by default: the gate can refuse a change
 * beforehand, the observer hears of it afterwards.
 */
#include "ZqFileChanges.h"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<ZqFileChanges::Observer> observer{nullptr};
std::atomic<ZqFileChanges::Gate> gate{nullptr};

}  // namespace

namespace ZqFileChanges {

void setObserverForTesting(Observer next) { observer.store(next); }

void setGateForTesting(Gate next) { gate.store(next); }

bool mayChange(const char* change, const char* path) {
    const Gate current = gate.load();
    if (current != nullptr && !current(change, path)) {
        // deleteFile reads errno after a refusal, so it must be set here; EIO becomes
        // kZqFileOtherFailure.
        errno = EIO;
        return false;
    }
    return true;
}

void changed(const char* change, const char* path) {
    // A single load keeps the tested pointer the one called, even if another thread stores null
    // meanwhile.
    if (const Observer current = observer.load()) {
        current(change, path);
    }
}

}  // namespace ZqFileChanges
