#pragma once

#include <memory>
#include <mutex>

#include "QPAEngineClientBridge.h"

class ParamValueSetInterposerDelegate;

// The engine-to-screens forwarder: every value the integrator pushes goes, on the pushing
// thread, to the registry's own setter of that type, and the registry's status comes back
// unchanged. Text arrives as UTF-8 (ill-formed sequences become U+FFFD). Without a sink nothing
// is sent and the status is 0.
//
// The sink is held weakly: the registry holds the facade, which holds this object, and the
// registry of the running application lives until the process ends.
class APIV3EngineEventDelegate : public QPAEngineClientBridge {
public:
    explicit APIV3EngineEventDelegate(std::weak_ptr<ParamValueSetInterposerDelegate> sink);

    int64_t setFloatValue(const std::string& groupID, const std::string& paramID, float value,
                          bool onDevice) override;
    int64_t setIntegerValue(const std::string& groupID, const std::string& paramID, int32_t value,
                            bool onDevice) override;
    int64_t setBoolValue(const std::string& groupID, const std::string& paramID, bool value,
                         bool onDevice) override;
    int64_t setStringValue(const std::string& groupID, const std::string& paramID,
                           const std::string& value, bool onDevice) override;
    int64_t setStringArrayValue(const std::string& groupID, const std::string& paramID,
                                const std::vector<std::string>& value, bool onDevice) override;

private:
    const std::weak_ptr<ParamValueSetInterposerDelegate> sink_;
};
