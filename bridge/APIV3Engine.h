#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BridgeServices.h"
#include "ParamValueInterposer.h"

class APIV3EngineEventDelegate;
class APIV3EngineIntegrator;
class AppDataModel;
class ParamValueServer;

// The one object through which the screens reach the engine: the registry's set and get
// delegate. Each typed write or read goes, on the caller's thread and without a lock of its own,
// to the integrator; values the engine learns come back through the event delegate to the
// registry's own setters.
class APIV3Engine : public ParamValueSetInterposerDelegate,
                    public ParamValueGetInterposerDelegate,
                    public std::enable_shared_from_this<APIV3Engine> {
public:
    // The process-wide bridge, created and started on first use with the process-wide registry,
    // catalogue and main bundle, the user's "Taloran/Qor Dozore" data folder and the default
    // services. It lives until the process ends.
    static std::shared_ptr<APIV3Engine> sharedInstance();
    // The same with other services, used only when this call creates the bridge.
    static std::shared_ptr<APIV3Engine> sharedInstance(BridgeServices services);

    // A bridge of its own, in the order of the first sharedInstance: attached to the registry
    // as set delegate, then as get delegate (which brings the waiting containers up to date
    // while no engine exists yet), the catalogue built, then the engine integrated and the
    // device library started. The catalogue's file is read on a thread of its own from the
    // start of this call on; its first reader waits until it is built.
    static std::shared_ptr<APIV3Engine> create(const std::shared_ptr<ParamValueServer>& registry,
                                               AppDataModel& catalogue, BridgeServices services,
                                               const std::string& resourceFolder,
                                               const std::string& supportFolder,
                                               const std::string& version = std::string());

    ~APIV3Engine() override;
    APIV3Engine(const APIV3Engine&) = delete;
    APIV3Engine& operator=(const APIV3Engine&) = delete;

    APIV3EngineIntegrator* engineIntegrator() const { return engineIntegrator_.get(); }
    APIV3EngineEventDelegate* engineEventDelegate() const { return engineEventDelegate_.get(); }
    // The receiver of the engine-to-screens direction.
    std::shared_ptr<ParamValueSetInterposerDelegate> getParamValueSetInterposerDelegate() const;

    // Screens to engine. onDevice is accepted and not passed on.
    int64_t setBoolValue(bool value, const std::string& groupID, const std::string& paramID,
                         bool onDevice) override;
    int64_t setIntegerValue(int32_t value, const std::string& groupID, const std::string& paramID,
                            bool onDevice) override;
    int64_t setFloatValue(float value, const std::string& groupID, const std::string& paramID,
                          bool onDevice) override;
    int64_t setStringValue(const std::string& value, const std::string& groupID,
                           const std::string& paramID, bool onDevice) override;
    // Unsupported: answers 6 and reaches nothing.
    int64_t setStringArrayValue(const PlatformValue::Array& value, const std::string& groupID,
                                const std::string& paramID, bool onDevice) override;
    int64_t setDictionaryValue(const PlatformValue::Dictionary& value, const std::string& groupID,
                               const std::string& paramID, bool onDevice) override;

    // Engine to screens. Every read answers a value (the integrator's failure value when it
    // has none); the read's status is dropped. A text that is not UTF-8 answers none; the
    // items of a list have their ill-formed sequences replaced instead, so the list keeps
    // its length.
    std::optional<bool> getBoolValueForGroupID(const std::string& groupID,
                                               const std::string& paramID) override;
    std::optional<int32_t> getIntegerValueForGroupID(const std::string& groupID,
                                                     const std::string& paramID) override;
    std::optional<std::vector<int32_t>> getIntArrayValueForGroupID(
        const std::string& groupID, const std::string& paramID) override;
    std::optional<float> getFloatValueForGroupID(const std::string& groupID,
                                                 const std::string& paramID) override;
    std::optional<std::string> getStringValueForGroupID(const std::string& groupID,
                                                        const std::string& paramID) override;
    std::optional<std::vector<std::string>> getStringArrayValueForGroupID(
        const std::string& groupID, const std::string& paramID) override;
    std::optional<PlatformValue::Dictionary> getDictionaryValueForGroupID(
        const std::string& groupID, const std::string& paramID) override;

private:
    APIV3Engine(std::weak_ptr<ParamValueSetInterposerDelegate> sink, BridgeServices services);

    void attachAndStart(const std::shared_ptr<ParamValueServer>& registry, AppDataModel& catalogue,
                        const std::string& resourceFolder, const std::string& supportFolder,
                        const std::string& version);
    // The multi-argument commands and the composite reads.
    int64_t performDictionaryCommand(const PlatformValue::Dictionary& value,
                                     const std::string& groupID, const std::string& paramID);
    std::optional<PlatformValue::Dictionary> readDictionaryValue(const std::string& groupID,
                                                                 const std::string& paramID);

    const std::weak_ptr<ParamValueSetInterposerDelegate> sink_;
    // Declared before the integrator, which pushes through it until its own destruction ends.
    std::unique_ptr<APIV3EngineEventDelegate> engineEventDelegate_;
    std::unique_ptr<APIV3EngineIntegrator> engineIntegrator_;
};
