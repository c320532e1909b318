/*
 * Routes typed parameter values between registered containers and the engine's two delegates.
 * Containers are filed in a map of group, then parameter, then list; a value pushed in through a
 * typed setter is wrapped as a ParamValue and reaches that pair's list through dispatchParamValue
 * and fanOutLocked. Writes and reads from the screens go the other way, where std::visit picks the
 * delegate operation that fits the alternative. The tree's lock is taken before the delegate lock,
 * and the delegate lock covers just the storing or copying of a pointer, so no engine call runs
 * under it.
 */
#include "ParamValueServer.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace {

// Keeps the pointer together with its own mutex, so that first creation and replacement cannot
// interleave.
struct SharedSlot {
    std::mutex lock;
    std::shared_ptr<ParamValueServer> registry;
};

SharedSlot& sharedSlot() {
    // Never destroyed: engine threads may still push values while the process exits.
    static auto* const slot = new SharedSlot;
    return *slot;
}

}  // namespace

std::shared_ptr<ParamValueServer> ParamValueServer::sharedInstance() {
    auto& slot = sharedSlot();
    std::lock_guard lock(slot.lock);
    // Made under the lock, so two threads arriving first get the same registry. The test also
    // covers a slot set back to null by replaceSharedInstance: the next call makes a fresh one.
    if (!slot.registry) slot.registry = std::make_shared<ParamValueServer>();
    return slot.registry;
}

std::shared_ptr<ParamValueServer> ParamValueServer::replaceSharedInstance(
    std::shared_ptr<ParamValueServer> registry) {
    auto& slot = sharedSlot();
    std::lock_guard lock(slot.lock);
    // After the swap the parameter holds the previous registry, which leaves through the return
    // value, so its last reference is not dropped while slot.lock is held.
    std::swap(slot.registry, registry);
    return registry;
}

void ParamValueServer::setParamValueSetDelegate(
    std::shared_ptr<ParamValueSetInterposerDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    paramValueSetDelegate_ = std::move(delegate);
}

std::shared_ptr<ParamValueSetInterposerDelegate> ParamValueServer::paramValueSetDelegate() const {
    std::lock_guard lock(delegateLock_);
    // Answers a shared_ptr copy, so the caller's delegate stays alive through its call even if
    // another thread replaces it meanwhile.
    return paramValueSetDelegate_;
}

void ParamValueServer::setParamValueGetDelegate(
    std::shared_ptr<ParamValueGetInterposerDelegate> delegate) {
    // The delegate is stored under the tree's lock, so a registration on another thread either
    // lands in the queue copied here or sees the delegate and updates its container itself.
    std::vector<ContainerRef> queued;
    {
        // Tree lock first, then delegate lock: registerContainer nests them in the same order, and
        // reversing it here could deadlock the two.
        std::lock_guard treeLock(appParamTreeLock_);
        {
            std::lock_guard lock(delegateLock_);
            paramValueGetDelegate_ = std::move(delegate);
        }
        queued = containersNeedingSync_;
    }
    // Works on the copy with both locks released, so a container's reads from the engine do not
    // hold up pushes or registrations on other threads.
    for (const auto& container : queued) {
        container->updateValuesFromEngine();
        container->didUpdateValuesFromEngine();
    }
}

std::shared_ptr<ParamValueGetInterposerDelegate> ParamValueServer::paramValueGetDelegate() const {
    std::lock_guard lock(delegateLock_);
    return paramValueGetDelegate_;
}

// Compares by unique ID, not by pointer, so two objects with one ID count as the same container.
// If it is already filed under the first of two pairs, it is added to the second alone and the
// answer is true; a pair listed twice in defs is filed once.
bool ParamValueServer::fileContainerLocked(const ContainerRef& container, const std::string& uuid,
                                           const std::vector<ParamValueContainerDelegate::ParamDef>& defs) {
    bool added = false;
    for (const auto& def : defs) {
        // operator[] creates the group and the parameter when they are new, which is what later
        // makes fanOutLocked find the pair.
        ContainerList& list = appParamTree_[def.groupID][def.paramID];
        bool present = false;
        for (const auto& registered : list) {
            if (registered->getUniqueID() == uuid) {
                present = true;
                break;
            }
        }
        if (!present) {
            list.push_back(container);
            added = true;
        }
    }
    return added;
}

// Brings the container up to date only if this call filed something new; repeating a registration
// with the same ID and pairs changes nothing and reads nothing. A null container is ignored.
void ParamValueServer::registerContainer(const ContainerRef& container) {
    if (!container) return;
    const std::string uuid = container->getUniqueID();
    const auto defs = container->paramDefs();
    {
        std::lock_guard treeLock(appParamTreeLock_);
        if (!fileContainerLocked(container, uuid, defs)) return;
        // Checked while the tree's lock is still held: between this test and the queueing no
        // delegate can be attached, which would leave the container out of the replay.
        if (!paramValueGetDelegate()) {
            containersNeedingSync_.push_back(container);
            return;
        }
    }
    // Runs after the tree's lock is released. didUpdateValuesFromEngine is not called here; that
    // call belongs to the replay in setParamValueGetDelegate.
    container->updateValuesFromEngine();
}

void ParamValueServer::registerContainerWithoutSync(const ContainerRef& container) {
    if (!container) return;
    const std::string uuid = container->getUniqueID();
    const auto defs = container->paramDefs();
    std::lock_guard treeLock(appParamTreeLock_);
    // The answer is dropped because no update depends on it.
    fileContainerLocked(container, uuid, defs);
}

void ParamValueServer::unregisterContainerInGroup(const std::string& groupID,
                                                  const std::string& paramID,
                                                  const std::string& uuid) {
    {
        std::lock_guard treeLock(appParamTreeLock_);
        auto group = appParamTree_.find(groupID);
        if (group != appParamTree_.end()) {
            auto param = group->second.find(paramID);
            if (param != group->second.end()) {
                ContainerList& list = param->second;
                for (auto it = list.begin(); it != list.end(); ++it) {
                    // Filing keeps an ID at most once per list, so the first match is the only one
                    // and the search can stop.
                    if ((*it)->getUniqueID() == uuid) {
                        // An emptied list stays under its key: a later push answers 0, not 9.
                        list.erase(it);
                        return;
                    }
                }
            }
        }
    }
    // Reached for an unknown group, an unknown parameter and an unknown ID alike, after the lock
    // is released.
    std::printf("!!!Logic Error in unregisterContainerInGroup(groupID:withParamID:forUuid). "
                "Container with unique ID %s, with groupID %s and paramID %s was not found!!!\n",
                uuid.c_str(), groupID.c_str(), paramID.c_str());
    std::fflush(stdout);
}

// Takes the lock anew for each pair, so a push from another thread can land between two removals
// and still reach the container through a pair not yet removed. A missing pair is reported and the
// loop goes on.
void ParamValueServer::unregisterContainer(const ParamValueContainerDelegate& container) {
    const std::string uuid = container.getUniqueID();
    for (const auto& def : container.paramDefs())
        unregisterContainerInGroup(def.groupID, def.paramID, uuid);
}

int64_t ParamValueServer::setParamValue(const std::string& groupID, const std::string& paramID,
                                        const ParamValue& value) {
    // The local copy keeps the delegate alive for the whole call, which runs without any lock of
    // the registry.
    const auto delegate = paramValueSetDelegate();
    if (!delegate) return ParamValueStatus::noReceiver;
    constexpr bool onDevice = false;
    return std::visit(
        [&](const auto& alternative) -> int64_t {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, BoolParamValue>) {
                return delegate->setBoolValue(alternative.value, groupID, paramID, onDevice);
            } else if constexpr (std::is_same_v<T, IntegerParamValue>) {
                // The engine takes 32 bits; a wider value would arrive as some other number.
                if (alternative.value < std::numeric_limits<int32_t>::min() ||
                    alternative.value > std::numeric_limits<int32_t>::max())
                    return ParamValueStatus::outOfRange;
                // The cast cannot change the number after the check above: 2147483647 still goes
                // through, while 2147483648 answers 3 and the delegate is not called.
                return delegate->setIntegerValue(static_cast<int32_t>(alternative.value), groupID,
                                                 paramID, onDevice);
            } else if constexpr (std::is_same_v<T, FloatParamValue>) {
                return delegate->setFloatValue(alternative.value, groupID, paramID, onDevice);
            } else if constexpr (std::is_same_v<T, StringParamValue>) {
                return delegate->setStringValue(alternative.value, groupID, paramID, onDevice);
            } else if constexpr (std::is_same_v<T, StringArrayParamValue>) {
                // Refused without asking the engine; getParamValue likewise answers none for this
                // alternative.
                return ParamValueStatus::stringArrayNotWritable;
            } else {
                // The last branch takes whatever alternative is left, here the dictionary. A new
                // alternative in ParamValue needs its own branch above, here and in getParamValue.
                return delegate->setDictionaryValue(alternative.value, groupID, paramID,
                                                    onDevice);
            }
        },
        value);
}

// Uses only the type of valueTemplate, not its content. None means no delegate or a string array;
// when the delegate itself has nothing to answer, the caller gets false, 0, 0.0 or an empty value
// and cannot tell it from a real one.
std::optional<ParamValue> ParamValueServer::getParamValue(const std::string& groupID,
                                                          const std::string& paramID,
                                                          const ParamValue& valueTemplate) {
    const auto delegate = paramValueGetDelegate();
    if (!delegate) return std::nullopt;
    return std::visit(
        [&](const auto& alternative) -> std::optional<ParamValue> {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, BoolParamValue>) {
                return BoolParamValue{
                    delegate->getBoolValueForGroupID(groupID, paramID).value_or(false)};
            } else if constexpr (std::is_same_v<T, IntegerParamValue>) {
                return IntegerParamValue{
                    delegate->getIntegerValueForGroupID(groupID, paramID).value_or(0)};
            } else if constexpr (std::is_same_v<T, FloatParamValue>) {
                return FloatParamValue{
                    delegate->getFloatValueForGroupID(groupID, paramID).value_or(0.0f)};
            } else if constexpr (std::is_same_v<T, StringParamValue>) {
                return StringParamValue{
                    delegate->getStringValueForGroupID(groupID, paramID).value_or(std::string())};
            } else if constexpr (std::is_same_v<T, StringArrayParamValue>) {
                return std::nullopt;
            } else {
                return DictionaryParamValue{
                    delegate->getDictionaryValueForGroupID(groupID, paramID)
                        .value_or(PlatformValue::Dictionary())};
            }
        },
        valueTemplate);
}

int64_t ParamValueServer::dispatchParamValue(const std::string& groupID,
                                             const std::string& paramID, const ParamValue& value,
                                             bool onDevice) {
    // Held until the last container returns, so pushes from different threads reach the containers
    // one after the other. A container must not wait inside its set for another thread that needs
    // this lock.
    std::lock_guard treeLock(appParamTreeLock_);
    return fanOutLocked(groupID, paramID, value, onDevice);
}

// Separates three cases: 8 for a group never filed, 9 for a parameter never filed in it, and 0 for
// a known pair whose list is empty. With two containers answering 5 and then 0, the result is 0.
int64_t ParamValueServer::fanOutLocked(const std::string& groupID, const std::string& paramID,
                                       const ParamValue& value, bool onDevice) {
    auto group = appParamTree_.find(groupID);
    if (group == appParamTree_.end()) return ParamValueStatus::noGroup;
    auto param = group->second.find(paramID);
    if (param == group->second.end()) return ParamValueStatus::noParam;
    // A copy: a container may change the registrations from inside its own set.
    const ContainerList containers = param->second;
    int64_t status = ParamValueStatus::handled;
    for (const auto& container : containers)
        status = container->set(paramID, groupID, value, onDevice);
    return status;
}

int64_t ParamValueServer::setBoolValue(bool value, const std::string& groupID,
                                       const std::string& paramID, bool onDevice) {
    return dispatchParamValue(groupID, paramID, BoolParamValue{value}, onDevice);
}

int64_t ParamValueServer::setIntegerValue(int32_t value, const std::string& groupID,
                                          const std::string& paramID, bool onDevice) {
    // Widening from 32 bits loses nothing, so unlike setParamValue no range check is needed.
    return dispatchParamValue(groupID, paramID, IntegerParamValue{value}, onDevice);
}

int64_t ParamValueServer::setFloatValue(float value, const std::string& groupID,
                                        const std::string& paramID, bool onDevice) {
    return dispatchParamValue(groupID, paramID, FloatParamValue{value}, onDevice);
}

int64_t ParamValueServer::setStringValue(const std::string& value, const std::string& groupID,
                                         const std::string& paramID, bool onDevice) {
    return dispatchParamValue(groupID, paramID, StringParamValue{value}, onDevice);
}

// Converts the whole list before dispatching, so one item that is not a string answers 5 and no
// container sees a partial list. That check comes before the lookup, so it wins over 8 and 9 for
// an unknown pair. An empty array is dispatched as an empty list.
int64_t ParamValueServer::setStringArrayValue(const PlatformValue::Array& value,
                                              const std::string& groupID,
                                              const std::string& paramID, bool onDevice) {
    StringArrayParamValue strings;
    strings.value.reserve(value.size());
    for (const auto& item : value) {
        auto text = item.stringValue();
        if (!text) return ParamValueStatus::wrongType;
        strings.value.push_back(std::move(*text));
    }
    return dispatchParamValue(groupID, paramID, strings, onDevice);
}

int64_t ParamValueServer::setDictionaryValue(const PlatformValue::Dictionary& value,
                                             const std::string& groupID,
                                             const std::string& paramID, bool onDevice) {
    return dispatchParamValue(groupID, paramID, DictionaryParamValue{value}, onDevice);
}
