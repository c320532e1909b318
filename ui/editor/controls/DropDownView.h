#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Button.h"
#include "IndexDelegate.h"
#include "Menu.h"
#include "ParamValueContainerDelegate.h"
#include "ParamValueServer.h"
#include "TextField.h"
#include "View.h"

// The owner of a drop-down that wants its string values: told after the title has taken a new
// string (a menu choice or a step on a string parameter, a string read from the engine or
// delivered by the registry). Main thread.
class DropDownViewDelegate {
public:
    virtual ~DropDownViewDelegate() = default;
    virtual void dropDownStringValueChanged(const std::string& value) = 0;
};

// The engine parameter a drop-down is bound to.
struct DropDownEngineIDs {
    std::string groupID;
    std::string paramID;
    bool operator==(const DropDownEngineIDs&) const = default;
};

// One engine parameter shown as a title, chosen from a pop-up menu of fixed names or stepped
// with two optional buttons. An Int parameter exchanges the index of the name with the engine, a
// String parameter the name itself. Engine values refresh it at every preset change, at a device
// connection (unless told not to) and whenever its own parameter changes; it never ignores them.
//
// Threads: `set` and `updateValuesFromEngine` run on the thread that delivers engine values; they
// read the binding under a lock, call the engine's get delegate there and post every view change
// to the main queue with weakSelf(). Everything else is main-thread work.
class DropDownView : public kit::View, public ParamValueContainerDelegate, public kit::MenuDelegate {
public:
    DropDownView();
    explicit DropDownView(kit::FromInterfaceFile);
    ~DropDownView() override;

    // Outlets, filled by the nib.
    std::weak_ptr<kit::View> onStateContainerView;
    std::weak_ptr<kit::View> offStateContainerView;
    std::weak_ptr<kit::Button> stateToggleButton;
    std::weak_ptr<kit::TextField> valueTitle;
    std::weak_ptr<kit::Button> incrementButton;
    std::weak_ptr<kit::Button> decrementButton;

    std::weak_ptr<DropDownViewDelegate> dropDownViewDelegate;
    std::string menuTitleString;
    std::weak_ptr<IndexDelegate> indexDelegate;
    bool isEnabled = false;
    std::string childID = "DropDownView";
    const bool autoUpdateOnPresetChange = true;
    const ParamValueEditState paramValueEditState = ParamValueEditState::underEngineControl;

    // The binding, read on the delivering thread too.
    bool isIntParamValueType() const;
    void setIntParamValueType(bool isInt);
    bool autoUpdateOnConnectToDevice() const;
    void setAutoUpdateOnConnectToDevice(bool autoUpdate);
    // Step buttons are shown and managed only with this set.
    bool hasIncDecControls() const { return hasIncDecControls_; }
    void setHasIncDecControls(bool has);
    std::vector<std::string> menuItemNames() const;
    // A registered drop-down reads its value from the engine again.
    void setMenuItemNames(std::vector<std::string> names);
    std::optional<DropDownEngineIDs> engineIDs() const;
    // Registers the drop-down with the registry for its pairs.
    void setEngineIDs(DropDownEngineIDs ids);
    bool isRegistered() const { return isRegistered_; }
    std::shared_ptr<ParamValueServer> paramValueServer() const { return paramValueServer_.lock(); }

    // Binds the drop-down: unregisters an earlier binding, then sets the delegate, the flags, the
    // pair (registering), the names (refreshing) and the step-button flag, in this order.
    void configure(std::weak_ptr<DropDownViewDelegate> delegate, bool isIntParamValueType,
                   bool autoUpdateOnConnectToDevice, DropDownEngineIDs engineIDs,
                   std::vector<std::string> menuItemNames, bool hasIncDecControls);
    // Takes the drop-down out of the registry; owners call it before they drop it (the registry
    // holds a registered drop-down, so its destructor cannot do it while registered).
    void unregisterFromParamValueServer();

    void updateIncDecButtonStates(bool disableAll);
    // Enabled: alpha 1.0 and the step buttons follow the title; disabled: alpha 0.4, both off.
    void setDropDownEnabled(bool enabled);

    // Actions.
    void buttonPressed(kit::Object* sender);
    void itemSelected(kit::MenuItem& sender);
    void incrementPressed(kit::Object* sender);
    void decrementPressed(kit::Object* sender);

    // kit::MenuDelegate
    void menuDidClose(kit::Menu& menu) override;
    // kit::Responder
    bool performAction(std::string_view action, kit::Object* sender) override;

    // ParamValueContainerDelegate
    void updateValuesFromEngine() override;
    void didUpdateValuesFromEngine() override {}
    int64_t set(const std::string& paramID, const std::string& groupID, const ParamValue& value,
                bool onDevice) override;
    const std::string& uuid() const override { return uuid_; }
    std::vector<ParamDef> paramDefs() const override { return makeParamDefs(); }
    std::vector<ParamDef> makeParamDefs() const;

private:
    // The index of the first name equal to the title; none without a match.
    std::optional<size_t> currentIndex() const;
    void step(int direction);
    void showMenuClosed();
    // Main queue: the title shows the text; a string is handed to the delegate; the step
    // buttons follow.
    void postTitle(std::string text, bool tellDelegate);
    void setTitle(const std::string& text);
    void sendString(const std::string& text);

    std::weak_ptr<ParamValueServer> paramValueServer_;
    const std::string uuid_;
    bool isRegistered_ = false;
    bool hasIncDecControls_ = false;
    mutable std::mutex bindingLock_;
    bool isIntParamValueType_ = false;
    bool autoUpdateOnConnectToDevice_ = true;
    std::vector<std::string> menuItemNames_;
    std::optional<DropDownEngineIDs> engineIDs_;
};
