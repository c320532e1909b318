/*
 * Keeps a log of the registry's calls and hands tests copies of it. One mutex guards the log, the
 * definitions and the hook, so a test may read while another thread calls in; the status is atomic
 * and needs no lock.
 */
#include "RecordingContainer.h"

RecordingContainer::RecordingContainer(std::string uuid, std::vector<ParamDef> defs,
                                       int64_t status)
    : uuid_(std::move(uuid)), defs_(std::move(defs)), status_(status) {}

void RecordingContainer::updateValuesFromEngine() {
    std::lock_guard lock(mutex_);
    calls_.push_back({Operation::update, {}, {}, {}, false, std::this_thread::get_id()});
}

void RecordingContainer::didUpdateValuesFromEngine() {
    std::lock_guard lock(mutex_);
    calls_.push_back({Operation::didUpdate, {}, {}, {}, false, std::this_thread::get_id()});
}

int64_t RecordingContainer::set(const std::string& paramID, const std::string& groupID,
                                const ParamValue& value, bool onDevice) {
    std::function<void(const std::string&, const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(
            {Operation::set, groupID, paramID, value, onDevice, std::this_thread::get_id()});
        // Copied under the lock but run after it is released: the mutex is not recursive, so a
        // hook that calls setCount() on this container would otherwise deadlock.
        hook = hook_;
    }
    if (hook) hook(groupID, paramID);
    // Read after the hook, so a hook that calls setStatus decides the answer of the very call it
    // runs in.
    return status_;
}

std::vector<ParamValueContainerDelegate::ParamDef> RecordingContainer::paramDefs() const {
    std::lock_guard lock(mutex_);
    return defs_;
}

void RecordingContainer::setParamDefs(std::vector<ParamDef> defs) {
    std::lock_guard lock(mutex_);
    defs_ = std::move(defs);
}

void RecordingContainer::setHook(
    std::function<void(const std::string& groupID, const std::string& paramID)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<RecordingContainer::Call> RecordingContainer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<RecordingContainer::Operation> RecordingContainer::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<Operation> result;
    for (const auto& call : calls_) result.push_back(call.operation);
    return result;
}

size_t RecordingContainer::setCount() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    // The comparison adds 1 or 0: a log of update, set, set counts 2.
    for (const auto& call : calls_) count += call.operation == Operation::set;
    return count;
}

void RecordingContainer::clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}
