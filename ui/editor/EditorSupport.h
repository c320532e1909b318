#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Kit.h"
#include "MainQueue.h"

// Small helpers shared by the editor page and its modules.
namespace editorsupport {

// Prints one report line on standard output and flushes it.
void report(const std::string& line);

// ("systemState", "lastConnectedDeviceID") through the registry's get delegate (0 when the
// engine has no value), or -1 when no get delegate is attached yet. Any thread.
int64_t lastConnectedDeviceIDFromEngine();

// Posts `work` to the main queue; it runs on the object when the object still exists then.
template <class T, class Work>
void onMainQueue(std::weak_ptr<T> weak, Work work) {
    kit::mainQueue().async([weak = std::move(weak), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

}  // namespace editorsupport
