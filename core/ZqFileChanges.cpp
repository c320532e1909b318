#include "ZqFileChanges.h"

#include <atomic>

namespace {

std::atomic<ZqFileChanges::Observer> observer{nullptr};

}  // namespace

namespace ZqFileChanges {

void setObserverForTesting(Observer next) { observer.store(next); }

void changed(const char* change, const char* path) {
    if (const Observer current = observer.load()) {
        current(change, path);
    }
}

}  // namespace ZqFileChanges
