#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Button.h"
#include "ContainerUUID.h"
#include "Kit.h"
#include "NumberFormatter.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "TextField.h"
#include "ViewController.h"

// A tempo editor: a field that shows the engine's tempo and takes a typed one in beats per
// minute (30 to 240, written in the user's decimal notation), and a tap button whose taps send
// 60000 / interval without limits. Both send the Float "tempo" of "systemState". A typed tempo
// is sent only when no engine value arrived between the start of the edit and the commit.
//
// Threads: `set` and `updateValuesFromEngine` run on the delivering thread; they read the engine
// there and post the new value to the main queue. `value`, the send flag and every view are
// main-thread state.
class TempoViewController : public kit::ViewController,
                            public ParamValueContainerDelegate,
                            public kit::TextFieldDelegate {
public:
    TempoViewController() = default;
    explicit TempoViewController(kit::FromInterfaceFile tag) : kit::ViewController(tag) {}

    // Outlets, made by loadView.
    std::shared_ptr<kit::Button> tapTempoButton;
    std::weak_ptr<kit::TextField> tempoTextField;

    const double deltaThresholdMSecs = 2000.0;
    // Media clock, milliseconds.
    double lastTempoTap = kit::mediaTime() * 1000.0;
    bool shouldSendTempoValueToEngine = false;
    static constexpr size_t tempoParamIndex = 0;
    static constexpr size_t presetDidChangeParamIndex = 1;
    // The tempo last taken from the engine or made here.
    ParamValue value = FloatParamValue{125.0f};
    // Writes and reads the committed tempo; the user's decimal separator unless a test puts
    // another one in before the view loads.
    std::shared_ptr<kit::NumberFormatter> numberFormatter = kit::make<kit::NumberFormatter>();

    void tapButtonClicked(kit::Object* sender);
    void sendTempoToEngine();
    void commitTypedTempo();
    void refreshTempoField();
    void engineTempoDidChange();

    // kit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    bool performAction(std::string_view action, kit::Object* sender) override;

    // kit::TextFieldDelegate
    void controlTextDidBeginEditing(kit::TextField& field) override;
    void controlTextDidEndEditing(kit::TextField& field) override;
    bool control(kit::TextField& field, std::string_view doCommandBySelector) override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return paramDefs_; }

private:
    // Main queue: takes an engine value; `pushed` marks the engine's own report of a change.
    void postValue(ParamValue delivered, bool pushed);
    // Shows a Float with one decimal ("." whatever the locale); false for another case.
    bool showTempo(const ParamValue& shown);

    std::weak_ptr<ParamValueServer> paramValueServer_ = ParamValueServer::sharedInstance();
    const std::string uuid_ = makeContainerUUID();
    const std::vector<ParamDef> paramDefs_{{"systemState", "tempo"}, {"systemState", "presetDidChange"}};
};
