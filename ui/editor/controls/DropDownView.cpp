/*
 * Binds a list of names to one engine parameter, which holds either the chosen name or its index.
 * User input goes from itemSelected or step to the title and the engine; engine values come in
 * through set or updateValuesFromEngine and reach the title by postTitle on the main queue. The
 * title text is also the record of the current choice: currentIndex searches the names for it. The
 * binding fields are guarded by bindingLock_, and unregistering works from the current IDs, so it
 * must come before they change.
 */
#include "DropDownView.h"

#include <cstdio>
#include <utility>

#include "Application.h"
#include "AttributedString.h"
#include "ContainerUUID.h"
#include "Kit.h"
#include "MainQueue.h"
#include "MenuItem.h"

namespace {

void report(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

constexpr double kDisabledAlpha = 0.4;

}  // namespace

DropDownView::DropDownView()
    : paramValueServer_(ParamValueServer::sharedInstance()), uuid_(makeContainerUUID()) {}

DropDownView::DropDownView(kit::FromInterfaceFile tag)
    : kit::View(tag), paramValueServer_(ParamValueServer::sharedInstance()), uuid_(makeContainerUUID()) {}

DropDownView::~DropDownView() {
    // Reached while registered only when the registry is gone or let go of the drop-down.
    if (!isRegistered_) return;
    // Removal goes by uuid, since an object being destroyed can no longer hand out a shared
    // pointer to itself.
    if (const auto registry = paramValueServer_.lock())
        for (const auto& def : makeParamDefs()) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
}

// ---- the binding ----

bool DropDownView::isIntParamValueType() const {
    std::lock_guard lock(bindingLock_);
    return isIntParamValueType_;
}

void DropDownView::setIntParamValueType(bool isInt) {
    std::lock_guard lock(bindingLock_);
    isIntParamValueType_ = isInt;
}

bool DropDownView::autoUpdateOnConnectToDevice() const {
    std::lock_guard lock(bindingLock_);
    return autoUpdateOnConnectToDevice_;
}

void DropDownView::setAutoUpdateOnConnectToDevice(bool autoUpdate) {
    std::lock_guard lock(bindingLock_);
    autoUpdateOnConnectToDevice_ = autoUpdate;
}

void DropDownView::setHasIncDecControls(bool has) {
    hasIncDecControls_ = has;
    for (const auto& weak : {incrementButton, decrementButton})
        if (auto button = weak.lock()) button->setHidden(!has);
    // Registering again adds nothing: the registry knows the uuid already.
    if (isRegistered_)
        if (const auto registry = paramValueServer_.lock()) registry->registerContainer(sharedSelf<DropDownView>());
}

std::vector<std::string> DropDownView::menuItemNames() const {
    // The list is copied under the lock, so a caller can go on using its copy while another thread
    // replaces the names.
    std::lock_guard lock(bindingLock_);
    return menuItemNames_;
}

void DropDownView::setMenuItemNames(std::vector<std::string> names) {
    {
        std::lock_guard lock(bindingLock_);
        menuItemNames_ = std::move(names);
    }
    // Done after the lock is released, because the re-read takes it again. An integer parameter
    // needs this: index 2 may stand for a different name once the list changes.
    if (isRegistered_) updateValuesFromEngine();
}

std::optional<DropDownEngineIDs> DropDownView::engineIDs() const {
    std::lock_guard lock(bindingLock_);
    return engineIDs_;
}

void DropDownView::setEngineIDs(DropDownEngineIDs ids) {
    {
        std::lock_guard lock(bindingLock_);
        engineIDs_ = std::move(ids);
    }
    const auto registry = paramValueServer_.lock();
    if (!registry) return;
    // Set before registering, so code reached during the registration already sees the drop-down
    // as bound. With the registry gone, the new IDs are kept but the flag stays as it was.
    isRegistered_ = true;
    registry->registerContainer(sharedSelf<DropDownView>());
}

std::vector<ParamValueContainerDelegate::ParamDef> DropDownView::makeParamDefs() const {
    // The drop-down listens to connection, preset change and, once IDs exist, its own parameter.
    // The list is rebuilt from the current IDs on each call, so unregister before changing them.
    std::vector<ParamDef> defs{{"systemState", "engineInterfaceConnectedToDevice"}, {"systemState", "presetDidChange"}};
    if (const auto ids = engineIDs()) defs.push_back({ids->groupID, ids->paramID});
    return defs;
}

void DropDownView::configure(std::weak_ptr<DropDownViewDelegate> delegate, bool isInt, bool autoUpdate,
                             DropDownEngineIDs ids, std::vector<std::string> names, bool hasIncDec) {
    // The order matters: the old registration is dropped while its IDs are still known, the
    // delegate and value type are set before the new registration can bring a value, and the names
    // come after it because setMenuItemNames reads the engine only when registered.
    unregisterFromParamValueServer();
    dropDownViewDelegate = std::move(delegate);
    setIntParamValueType(isInt);
    setAutoUpdateOnConnectToDevice(autoUpdate);
    setEngineIDs(std::move(ids));
    setMenuItemNames(std::move(names));
    setHasIncDecControls(hasIncDec);
}

void DropDownView::unregisterFromParamValueServer() {
    if (!isRegistered_) return;
    isRegistered_ = false;
    if (const auto registry = paramValueServer_.lock())
        for (const auto& def : makeParamDefs()) registry->unregisterContainerInGroup(def.groupID, def.paramID, uuid_);
}

// ---- look ----

std::optional<size_t> DropDownView::currentIndex() const {
    auto title = valueTitle.lock();
    if (!title) return std::nullopt;
    const auto names = menuItemNames();
    // The first match wins, so with names A, B, A the title A gives index 0. A title outside the
    // list gives no index.
    for (size_t index = 0; index < names.size(); ++index)
        if (names[index] == title->stringValue()) return index;
    return std::nullopt;
}

void DropDownView::updateIncDecButtonStates(bool disableAll) {
    if (!hasIncDecControls_) return;
    auto increment = incrementButton.lock();
    auto decrement = decrementButton.lock();
    const auto apply = [](const std::shared_ptr<kit::Button>& button, bool enabled) {
        if (!button) return;
        button->setEnabled(enabled);
        button->setAlpha(enabled ? 1.0 : kDisabledAlpha);
    };
    if (disableAll) {
        // The buttons keep their own alpha here: setDropDownEnabled has just dimmed the whole
        // view, and for buttons inside it a second dimming would multiply to 0.4 * 0.4 = 0.16.
        if (increment) increment->setEnabled(false);
        if (decrement) decrement->setEnabled(false);
        return;
    }
    const auto index = currentIndex();
    if (!index) {
        apply(increment, false);
        apply(decrement, false);
        return;
    }
    // With three names, index 0 disables decrement and index 2 disables increment, as 2 + 1 is not
    // below 3. A single name disables both.
    apply(decrement, *index != 0);
    apply(increment, *index + 1 < menuItemNames().size());
}

void DropDownView::setDropDownEnabled(bool enabled) {
    isEnabled = enabled;
    setAlpha(enabled ? 1.0 : kDisabledAlpha);
    updateIncDecButtonStates(!enabled);
}

void DropDownView::showMenuClosed() {
    if (auto on = onStateContainerView.lock()) on->setHidden(true);
    if (auto off = offStateContainerView.lock()) off->setHidden(false);
}

void DropDownView::setTitle(const std::string& text) {
    if (auto title = valueTitle.lock()) title->setStringValue(text);
}

void DropDownView::postTitle(std::string text, bool tellDelegate) {
    // Callers may be on the engine's thread, so the view work is queued, and the weak pointer lets
    // the drop-down go before the block runs. The title is set before the button states, which are
    // derived from it.
    kit::mainQueue().async([weak = weakSelf<DropDownView>(), text = std::move(text), tellDelegate] {
        auto self = weak.lock();
        if (!self) return;
        self->setTitle(text);
        if (tellDelegate)
            if (auto delegate = self->dropDownViewDelegate.lock()) delegate->dropDownStringValueChanged(text);
        self->updateIncDecButtonStates(false);
    });
}

// ---- the menu ----

void DropDownView::buttonPressed(kit::Object* sender) {
    const auto names = menuItemNames();
    if (!isEnabled || names.empty()) return;
    if (auto off = offStateContainerView.lock()) off->setHidden(true);
    if (auto on = onStateContainerView.lock()) on->setHidden(false);

    auto menu = kit::make<kit::Menu>(menuTitleString);
    menu->setDelegate(weakSelf<DropDownView>());
    auto button = stateToggleButton.lock();
    if (button) button->setMenu(menu);
    auto title = valueTitle.lock();
    const std::string current = title ? title->stringValue() : std::string();
    for (size_t index = 0; index < names.size(); ++index) {
        auto item = kit::make<kit::MenuItem>(names[index], "itemSelected:", "");
        item->setAttributedTitle(kit::AttributedString(
            names[index], kit::Font::system(18.0),
            names[index] == current ? kit::Color::systemOrange() : kit::Color::systemGray()));
        // Aimed at the drop-down itself, so the choice reaches it whatever the first responder.
        item->setTarget(weakSelf<DropDownView>());
        menu->insertItem(item, index);
    }

    const kit::Event* event = kit::Application::shared().currentEvent();
    if (event == nullptr) return;
    kit::Menu::setMenuBarVisible(true);
    auto* view = dynamic_cast<kit::View*>(sender);
    if (view == nullptr) view = button ? static_cast<kit::View*>(button.get()) : this;
    const kit::Event shown = *event;
    kit::Menu::popUpContextMenu(*menu, shown, view);
}

// Also covers a menu closed without a choice, where itemSelected does not run.
void DropDownView::menuDidClose(kit::Menu&) { showMenuClosed(); }

void DropDownView::sendString(const std::string& text) {
    const auto ids = engineIDs();
    const auto registry = paramValueServer_.lock();
    if (!ids || !registry) return;
    if (const auto setter = registry->paramValueSetDelegate())
        setter->setStringValue(text, ids->groupID, ids->paramID, false);
}

// The item is matched by title, not position, against the names as they are now: an item whose
// name has left the list since the menu opened is ignored, and among equal names the first one's
// index is reported.
void DropDownView::itemSelected(kit::MenuItem& sender) {
    showMenuClosed();
    const auto names = menuItemNames();
    size_t index = 0;
    while (index < names.size() && names[index] != sender.title()) ++index;
    if (index == names.size()) return;
    // Without a registration the title and the engine are left alone, and only indexDelegate hears
    // of the choice.
    if (isRegistered_) {
        setTitle(names[index]);
        if (isIntParamValueType()) {
            const auto ids = engineIDs();
            if (const auto registry = paramValueServer_.lock(); registry && ids)
                registry->setParamValue(ids->groupID, ids->paramID, IntegerParamValue{static_cast<int64_t>(index)});
        } else {
            // Read back from the title, so the engine gets what is shown; without a title outlet
            // the name itself is sent.
            const auto title = valueTitle.lock();
            const std::string text = title ? title->stringValue() : names[index];
            sendString(text);
            if (auto delegate = dropDownViewDelegate.lock()) delegate->dropDownStringValueChanged(text);
        }
    }
    // Told last, after the value has been handed on, and for both value types.
    if (auto delegate = indexDelegate.lock()) delegate->indexChanged(static_cast<int64_t>(index), childID);
}

// ---- stepping ----

void DropDownView::incrementPressed(kit::Object*) { step(+1); }
void DropDownView::decrementPressed(kit::Object*) { step(-1); }

// Moves one place in the list without wrapping round and writes the neighbour as a menu choice
// would be written, but without calling indexDelegate.
void DropDownView::step(int direction) {
    const auto index = currentIndex();
    if (!index) return;
    const auto names = menuItemNames();
    if (direction > 0 && *index + 1 >= names.size()) {
        report("!!!DropDownView.incrementPressed: Logic Error: already on the last element. Increment Button "
               "should be disabled!!!");
        return;
    }
    // This check must precede the subtraction below, since 0 - 1 in size_t wraps to a huge index.
    if (direction < 0 && *index == 0) {
        report("!!!DropDownView.decremendPressed: Logic Error: already on the first element. Decrement Button "
               "should be disabled!!!");
        return;
    }
    if (!isRegistered_) return;
    const size_t next = direction > 0 ? *index + 1 : *index - 1;
    if (isIntParamValueType()) {
        const auto ids = engineIDs();
        if (const auto registry = paramValueServer_.lock(); registry && ids)
            registry->setParamValue(ids->groupID, ids->paramID, IntegerParamValue{static_cast<int64_t>(next)});
        setTitle(names[next]);
    } else {
        setTitle(names[next]);
        const auto title = valueTitle.lock();
        const std::string text = title ? title->stringValue() : names[next];
        sendString(text);
        if (auto delegate = dropDownViewDelegate.lock()) delegate->dropDownStringValueChanged(text);
    }
}

// The strings must match those the controls send; "itemSelected:" is the action buttonPressed
// gives each menu item. An action not listed here goes to the base class.
bool DropDownView::performAction(std::string_view action, kit::Object* sender) {
    if (action == "buttonPressed:") {
        buttonPressed(sender);
        return true;
    }
    if (action == "itemSelected:") {
        if (auto* item = dynamic_cast<kit::MenuItem*>(sender)) itemSelected(*item);
        return true;
    }
    if (action == "incrementPressed:") {
        incrementPressed(sender);
        return true;
    }
    if (action == "decrementPressed:") {
        decrementPressed(sender);
        return true;
    }
    return kit::View::performAction(action, sender);
}

// ---- engine values ----

void DropDownView::updateValuesFromEngine() {
    const auto ids = engineIDs();
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    if (ids && getter) {
        if (isIntParamValueType()) {
            const auto names = menuItemNames();
            const auto number = getter->getIntegerValueForGroupID(ids->groupID, ids->paramID);
            // Out of range: kept silently.
            if (number && *number >= 0 && static_cast<size_t>(*number) < names.size())
                postTitle(names[static_cast<size_t>(*number)], false);
        } else if (auto text = getter->getStringValueForGroupID(ids->groupID, ids->paramID)) {
            postTitle(std::move(*text), true);
        }
    }
    // Queued after any title update, and also when nothing could be read, so a refresh ends with
    // the closed look.
    kit::mainQueue().async([weak = weakSelf<DropDownView>()] {
        if (auto self = weak.lock()) self->showMenuClosed();
    });
}

// Takes engine values and system notices. The drop-down's own parameter brings its value along,
// while the two systemState notices only prompt a fresh read from the engine.
int64_t DropDownView::set(const std::string& paramID, const std::string& groupID, const ParamValue& value, bool) {
    const auto ids = engineIDs();
    if (ids && ids->groupID == groupID && ids->paramID == paramID) {
        if (const auto* integer = std::get_if<IntegerParamValue>(&value)) {
            const auto names = menuItemNames();
            // With three names, 0 to 2 are shown; 3 or -1 leaves the title as it was and is
            // reported.
            if (integer->value >= 0 && static_cast<uint64_t>(integer->value) < names.size())
                postTitle(names[static_cast<size_t>(integer->value)], false);
            else
                report("!!!DropDownView.set: The received int value of " + std::to_string(integer->value) +
                       " was out of range for groupID " + groupID + " and paramID " + paramID + "!!!");
        } else if (const auto* text = std::get_if<StringParamValue>(&value)) {
            postTitle(text->value, true);
        } else {
            report("!!!DropDownView.updateValuesFromEngine: value type is not of supported type Int or String!!!");
        }
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "presetDidChange") {
        updateValuesFromEngine();
        return ParamValueStatus::handled;
    }
    if (groupID == "systemState" && paramID == "engineInterfaceConnectedToDevice" && autoUpdateOnConnectToDevice()) {
        updateValuesFromEngine();
        return ParamValueStatus::handled;
    }
    report("!!!DropDownView.set: unhandled groupID " + groupID + " and paramID " + paramID + "!!!");
    return ParamValueStatus::noParam;
}
