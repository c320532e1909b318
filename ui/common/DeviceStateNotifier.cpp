/*
 * Keeps one label in step with the engine's connection text. The text arrives by two routes:
 * pushed into `set` as a value, or read through the registry's get delegate when the connected
 * parameter is reported. Both end in showText inside a main-queue block that holds the view
 * weakly, so a view already gone is skipped.
 */
#include "DeviceStateNotifier.h"

#include <cstdio>

#include "Color.h"
#include "ContainerUUID.h"
#include "Kit.h"
#include "MainQueue.h"
#include "ParamValueServer.h"
#include "TextField.h"

namespace {

constexpr const char* systemStateGroup = "systemState";
constexpr const char* connectionTextParam = "deviceConnectionStateText";
constexpr const char* connectedParam = "engineInterfaceConnectedToDevice";

}  // namespace

// The pairs listed here are the ones `set` accepts; a pair added to one needs adding to the other,
// or `set` answers it with 9.
DeviceStateNotifier::DeviceStateNotifier(kit::FromInterfaceFile file)
    : View(file),
      paramValueServer_(ParamValueServer::sharedInstance()),
      uuid_(makeContainerUUID()),
      paramDefs_{{systemStateGroup, connectionTextParam}, {systemStateGroup, connectedParam}} {}

std::string DeviceStateNotifier::upperCased(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        // Plain byte arithmetic, independent of the locale: 'c' is 99 - 97 + 65 = 67, 'C'. UTF-8
        // bytes of non-ASCII letters fall outside a to z.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void DeviceStateNotifier::showText(const std::string& text) {
    if (auto label = deviceStateLabel.lock()) label->setStringValue(upperCased(text));
}

// With no registry, getter or stored text, the label keeps what it shows.
void DeviceStateNotifier::updateValuesFromEngine() {
    const auto registry = paramValueServer_.lock();
    const auto getter = registry ? registry->paramValueGetDelegate() : nullptr;
    if (!getter) return;
    auto text = getter->getStringValueForGroupID(systemStateGroup, connectionTextParam);
    if (!text) return;
    kit::mainQueue().async([weak = weakSelf<DeviceStateNotifier>(), text = std::move(*text)] {
        if (auto notifier = weak.lock()) notifier->showText(text);
    });
}

int64_t DeviceStateNotifier::set(const std::string& paramID, const std::string& groupID,
                                 const ParamValue& value, bool) {
    if (groupID == systemStateGroup && paramID == connectionTextParam) {
        // The block copies the value, since the reference may not outlive this call. The type is
        // checked only there, so 0 means a known pair, not a fitting value.
        kit::mainQueue().async([weak = weakSelf<DeviceStateNotifier>(), value] {
            const auto* text = std::get_if<StringParamValue>(&value);
            if (!text) {
                std::printf("!!!DeviceStateNotifier value type is not expected type String!!!\n");
                std::fflush(stdout);
                return;
            }
            if (auto notifier = weak.lock()) {
                notifier->value_ = text->value;
                notifier->showText(text->value);
            }
        });
        return 0;
    }
    if (groupID == systemStateGroup && paramID == connectedParam) {
        // The reported value is not looked at: connecting and disconnecting both cause a fresh
        // read.
        updateValuesFromEngine();
        return 0;
    }
    std::printf("!!!DeviceStateNotifier received unsupported group ID: %s and/or paramID: %s!!!\n",
                groupID.c_str(), paramID.c_str());
    std::fflush(stdout);
    return 9;
}

void DeviceStateNotifier::viewDidMoveToSuperview() {
    View::viewDidMoveToSuperview();
    // Removal from a superview also lands here, with none set.
    if (!superview()) return;
    if (auto label = deviceStateLabel.lock()) {
        label->setTextColor(kit::Color::white());
        label->setAlpha(1.0);
    }
    // The interface file's object registers once it is owned, which is when its file puts it
    // into its superview.
    if (!registered_) {
        // Set before registering, so later moves between superviews do not register again.
        registered_ = true;
        if (auto registry = paramValueServer_.lock()) registry->registerContainer(sharedSelf<DeviceStateNotifier>());
    }
}
