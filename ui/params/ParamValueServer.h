#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParamValue.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueInterposer.h"

// Statuses met on the registry's paths; the engine's own pass through unchanged.
namespace ParamValueStatus {
inline constexpr int64_t handled = 0;
inline constexpr int64_t ignoredUnderUIControl = 2;
inline constexpr int64_t outOfRange = 3;
inline constexpr int64_t notOwnPair = 4;
inline constexpr int64_t wrongType = 5;
inline constexpr int64_t stringArrayNotWritable = 6;
inline constexpr int64_t noReceiver = 7;
inline constexpr int64_t noGroup = 8;
inline constexpr int64_t noParam = 9;
}  // namespace ParamValueStatus

// The hub between the screen objects and the engine bridge. Containers register for the pairs
// they show; values the engine pushes (through this class's own setters) are fanned out to them
// in registration order on the pushing thread; values the screens write go to the set delegate.
//
// Threads: one recursive lock guards the registrations and the queue of containers waiting for
// the engine. It is held over each whole fan-out, which walks a copy of the pair's list, so a
// container may register, unregister or raise another fan-out from inside its own `set`.
class ParamValueServer : public ParamValueSetInterposerDelegate {
public:
    using ContainerRef = std::shared_ptr<ParamValueContainerDelegate>;

    ParamValueServer() = default;
    ParamValueServer(const ParamValueServer&) = delete;
    ParamValueServer& operator=(const ParamValueServer&) = delete;

    // The process-wide registry, made on first use and kept until the process ends. Any thread.
    static std::shared_ptr<ParamValueServer> sharedInstance();
    // The one replacement point of the shared registry, for tests (the application support
    // library's scoped guard): puts the given registry in its place and answers the one it
    // replaces (null when none was made yet); null goes back to a process-wide one made on next
    // use. Any thread; whoever still holds the replaced registry keeps it.
    static std::shared_ptr<ParamValueServer> replaceSharedInstance(
        std::shared_ptr<ParamValueServer> registry);

    void setParamValueSetDelegate(std::shared_ptr<ParamValueSetInterposerDelegate> delegate);
    std::shared_ptr<ParamValueSetInterposerDelegate> paramValueSetDelegate() const;
    // Attaching the get delegate brings every container queued before it up to date, in queue
    // order, on this thread.
    void setParamValueGetDelegate(std::shared_ptr<ParamValueGetInterposerDelegate> delegate);
    std::shared_ptr<ParamValueGetInterposerDelegate> paramValueGetDelegate() const;

    void registerContainer(const ContainerRef& container);
    // Files the container the same way but never brings it up to date, now or when the get
    // delegate arrives (for containers that read nothing from the engine).
    void registerContainerWithoutSync(const ContainerRef& container);
    void unregisterContainerInGroup(const std::string& groupID, const std::string& paramID,
                                    const std::string& uuid);
    // unregisterContainerInGroup for every pair of the container's paramDefs, under its uuid.
    void unregisterContainer(const ParamValueContainerDelegate& container);

    // Screens to engine: hands the value to the set delegate and answers its status. Nothing
    // is fanned out; the engine reports the change back when it has applied it.
    int64_t setParamValue(const std::string& groupID, const std::string& paramID,
                          const ParamValue& value);
    // A typed read through the get delegate; the template's alternative chooses the type.
    std::optional<ParamValue> getParamValue(const std::string& groupID,
                                            const std::string& paramID,
                                            const ParamValue& valueTemplate);
    // Calls every container registered for the pair and answers the last one's status.
    int64_t dispatchParamValue(const std::string& groupID, const std::string& paramID,
                               const ParamValue& value, bool onDevice);

    // Engine to screens.
    int64_t setBoolValue(bool value, const std::string& groupID, const std::string& paramID,
                         bool onDevice) override;
    int64_t setIntegerValue(int32_t value, const std::string& groupID, const std::string& paramID,
                            bool onDevice) override;
    int64_t setFloatValue(float value, const std::string& groupID, const std::string& paramID,
                          bool onDevice) override;
    int64_t setStringValue(const std::string& value, const std::string& groupID,
                           const std::string& paramID, bool onDevice) override;
    int64_t setStringArrayValue(const PlatformValue::Array& value, const std::string& groupID,
                                const std::string& paramID, bool onDevice) override;
    int64_t setDictionaryValue(const PlatformValue::Dictionary& value, const std::string& groupID,
                               const std::string& paramID, bool onDevice) override;

private:
    using ContainerList = std::vector<ContainerRef>;
    using ParamMap = std::map<std::string, ContainerList, std::less<>>;

    // Files the container under every pair it lacks; answers whether anything was added. The
    // caller holds the tree's lock.
    bool fileContainerLocked(const ContainerRef& container, const std::string& uuid,
                             const std::vector<ParamValueContainerDelegate::ParamDef>& defs);
    int64_t fanOutLocked(const std::string& groupID, const std::string& paramID,
                         const ParamValue& value, bool onDevice);

    mutable std::mutex delegateLock_;
    std::shared_ptr<ParamValueSetInterposerDelegate> paramValueSetDelegate_;
    std::shared_ptr<ParamValueGetInterposerDelegate> paramValueGetDelegate_;

    std::recursive_mutex appParamTreeLock_;
    std::vector<ContainerRef> containersNeedingSync_;
    std::map<std::string, ParamMap, std::less<>> appParamTree_;
};
