/*
 * Passes each typed value to the sink's setter of the same type and hands the sink's status back.
 * Every method goes through toSink, which holds the sink for the length of one call, and through
 * text, which repairs the names and any string value. The sink's setters take the value first and
 * the names after it, the reverse of the order here. The weak reference is the only state, and it
 * never changes after construction.
 */
#include "APIV3EngineEventDelegate.h"

#include <utility>

#include "ParamValueInterposer.h"
#include "Utf8Text.h"

namespace {

// Sends to the sink when there is one; without it the answer is 0.
template <typename Send>
int64_t toSink(const std::weak_ptr<ParamValueSetInterposerDelegate>& sink, Send send) {
    // The lock makes a counted reference, so a sink whose last owner lets go during send is
    // destroyed only after the call returns. Testing the weak reference first and locking later
    // would leave a gap between the two.
    const std::shared_ptr<ParamValueSetInterposerDelegate> receiver = sink.lock();
    // APIV3EngineIntegrator::handledStatus counts 0 as handled, so a push without a sink is no
    // error there.
    return receiver == nullptr ? 0 : send(*receiver);
}

std::string text(const std::string& bytes) {
    return utf8text::withReplacements(bytes);
}

}  // namespace

APIV3EngineEventDelegate::APIV3EngineEventDelegate(
    std::weak_ptr<ParamValueSetInterposerDelegate> sink)
    : sink_(std::move(sink)) {}

int64_t APIV3EngineEventDelegate::setFloatValue(const std::string& groupID,
                                                const std::string& paramID, float value,
                                                bool onDevice) {
    // Capturing by reference works because toSink runs the lambda before it returns and never
    // stores it.
    return toSink(sink_, [&](ParamValueSetInterposerDelegate& receiver) {
        return receiver.setFloatValue(value, text(groupID), text(paramID), onDevice);
    });
}

int64_t APIV3EngineEventDelegate::setIntegerValue(const std::string& groupID,
                                                  const std::string& paramID, int32_t value,
                                                  bool onDevice) {
    return toSink(sink_, [&](ParamValueSetInterposerDelegate& receiver) {
        return receiver.setIntegerValue(value, text(groupID), text(paramID), onDevice);
    });
}

int64_t APIV3EngineEventDelegate::setBoolValue(const std::string& groupID,
                                               const std::string& paramID, bool value,
                                               bool onDevice) {
    return toSink(sink_, [&](ParamValueSetInterposerDelegate& receiver) {
        return receiver.setBoolValue(value, text(groupID), text(paramID), onDevice);
    });
}

int64_t APIV3EngineEventDelegate::setStringValue(const std::string& groupID,
                                                 const std::string& paramID,
                                                 const std::string& value, bool onDevice) {
    return toSink(sink_, [&](ParamValueSetInterposerDelegate& receiver) {
        return receiver.setStringValue(text(value), text(groupID), text(paramID), onDevice);
    });
}

int64_t APIV3EngineEventDelegate::setStringArrayValue(const std::string& groupID,
                                                      const std::string& paramID,
                                                      const std::vector<std::string>& value,
                                                      bool onDevice) {
    return toSink(sink_, [&](ParamValueSetInterposerDelegate& receiver) {
        PlatformValue::Array list;
        list.reserve(value.size());
        for (const std::string& item : value) {
            // Each item is repaired on its own, so the list keeps its length and order.
            list.push_back(PlatformValue::string(text(item)));
        }
        return receiver.setStringArrayValue(list, text(groupID), text(paramID), onDevice);
    });
}
