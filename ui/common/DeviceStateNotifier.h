#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ParamValue.h"
#include "ParamValueContainerDelegate.h"
#include "View.h"

class ParamValueServer;
namespace kit {
class TextField;
}

// The connection label: shows the engine's connection text ("systemState",
// "deviceConnectionStateText") in upper case, and reads it again whenever the engine reports
// "engineInterfaceConnectedToDevice". Made only from an interface file; it registers with the
// shared registry (with the immediate synchronisation) as the file puts it into its superview,
// and stays registered for good. `set` runs on the engine's thread and only posts view changes
// to the main queue; the read after "engineInterfaceConnectedToDevice" runs on that thread.
class DeviceStateNotifier : public kit::View, public ParamValueContainerDelegate {
public:
    static constexpr const char* initialText = "Initializing Engine...";

    explicit DeviceStateNotifier(kit::FromInterfaceFile);

    std::weak_ptr<kit::TextField> deviceStateLabel;

    // The last connection text received (the initial text until one comes). Main thread.
    const std::string& valueText() const { return value_; }
    ParamValueEditState paramValueEditState() const { return ParamValueEditState::underEngineControl; }

    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

    void viewDidMoveToSuperview() override;

    // ASCII letters in upper case; every other byte as it is, so UTF-8 text stays valid.
    static std::string upperCased(const std::string& text);

private:
    void showText(const std::string& text);

    // Weak: the registry holds this view for good, and a strong reference back would be a cycle.
    std::weak_ptr<ParamValueServer> paramValueServer_;
    std::string uuid_;
    std::string value_ = initialText;
    std::vector<ParamDef> paramDefs_;
    bool registered_ = false;
};
