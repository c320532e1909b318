/*
 * Each setter wraps its argument in a platform value and goes through record, which logs the call
 * and returns the scripted status. Each getter goes through answer, which logs the call and
 * returns a copy of the scripted value, and then converts that copy to its own type. The script
 * and the log share one mutex, which is released before a getter converts. A call sees whatever is
 * scripted at that moment, so a test sets the status and answer before running the code it
 * watches.
 */
#include "RecordingInterposer.h"

void RecordingInterposer::setStatus(int64_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

// Replaces the one answer shared by all getters, whatever pair they ask for; calls already logged
// are unaffected.
void RecordingInterposer::setReadAnswer(PlatformValue answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

// Returns a copy made under the lock, so a test can walk through it while other threads go on
// adding calls.
std::vector<RecordingInterposer::Call> RecordingInterposer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Logging and reading the status happen under one lock, so log order is the order in which calls
// took the mutex. The value is taken by value and moved into the log, which therefore keeps its
// own copy after the caller's argument is gone.
int64_t RecordingInterposer::record(const char* operation, PlatformValue value,
                                    const std::string& groupID, const std::string& paramID,
                                    bool onDevice) {
    std::lock_guard lock(mutex_);
    calls_.push_back({operation, groupID, paramID, std::move(value), onDevice});
    return status_;
}

// A read is logged with a default value and onDevice false, since a getter receives neither; the
// scripted answer itself does not appear in the log. The call is logged even when the getter then
// finds the answer unusable and gives none.
PlatformValue RecordingInterposer::answer(const char* operation, const std::string& groupID,
                                          const std::string& paramID) {
    std::lock_guard lock(mutex_);
    calls_.push_back({operation, groupID, paramID, {}, false});
    return answer_;
}

int64_t RecordingInterposer::setBoolValue(bool value, const std::string& groupID,
                                          const std::string& paramID, bool onDevice) {
    return record("setBoolValue", PlatformValue::boolean(value), groupID, paramID, onDevice);
}

int64_t RecordingInterposer::setIntegerValue(int32_t value, const std::string& groupID,
                                             const std::string& paramID, bool onDevice) {
    return record("setIntegerValue", PlatformValue::integer(value), groupID, paramID, onDevice);
}

int64_t RecordingInterposer::setFloatValue(float value, const std::string& groupID,
                                           const std::string& paramID, bool onDevice) {
    return record("setFloatValue", PlatformValue::real(value), groupID, paramID, onDevice);
}

int64_t RecordingInterposer::setStringValue(const std::string& value, const std::string& groupID,
                                            const std::string& paramID, bool onDevice) {
    return record("setStringValue", PlatformValue::string(value), groupID, paramID, onDevice);
}

int64_t RecordingInterposer::setStringArrayValue(const PlatformValue::Array& value,
                                                 const std::string& groupID,
                                                 const std::string& paramID, bool onDevice) {
    // The array is wrapped whole, so one write makes one log entry however many items it has.
    return record("setStringArrayValue", PlatformValue::array(value), groupID, paramID, onDevice);
}

int64_t RecordingInterposer::setDictionaryValue(const PlatformValue::Dictionary& value,
                                                const std::string& groupID,
                                                const std::string& paramID, bool onDevice) {
    return record("setDictionaryValue", PlatformValue::dictionary(value), groupID, paramID,
                  onDevice);
}

std::optional<bool> RecordingInterposer::getBoolValueForGroupID(const std::string& groupID,
                                                                const std::string& paramID) {
    auto value = answer("getBoolValueForGroupID", groupID, paramID);
    // The test is for a number of any sort, so a numeric answer is not refused here but converted
    // by boolValue.
    if (!value.isNumber()) return std::nullopt;
    return value.boolValue();
}

std::optional<int32_t> RecordingInterposer::getIntegerValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getIntegerValueForGroupID", groupID, paramID);
    if (!value.isNumber()) return std::nullopt;
    // Narrows to the 32 bits of the interface, so a test should script a value that fits in
    // int32_t.
    return static_cast<int32_t>(value.integerValue());
}

std::optional<std::vector<int32_t>> RecordingInterposer::getIntArrayValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getIntArrayValueForGroupID", groupID, paramID);
    // The local value stays in scope while items is in use, so the pointer is not taken from a
    // temporary that is already gone.
    const auto* items = value.arrayValue();
    if (!items) return std::nullopt;
    std::vector<int32_t> result;
    // Only the outer value's kind decides between a result and none; items are converted without a
    // check of their own. An empty array gives an empty vector, which is different from none.
    for (const auto& item : *items) result.push_back(static_cast<int32_t>(item.integerValue()));
    return result;
}

std::optional<float> RecordingInterposer::getFloatValueForGroupID(const std::string& groupID,
                                                                  const std::string& paramID) {
    auto value = answer("getFloatValueForGroupID", groupID, paramID);
    if (!value.isNumber()) return std::nullopt;
    return value.floatValue();
}

std::optional<std::string> RecordingInterposer::getStringValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    // Needs no check of its own, because stringValue already gives none for a value that is not a
    // string.
    return answer("getStringValueForGroupID", groupID, paramID).stringValue();
}

std::optional<std::vector<std::string>> RecordingInterposer::getStringArrayValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getStringArrayValueForGroupID", groupID, paramID);
    const auto* items = value.arrayValue();
    if (!items) return std::nullopt;
    std::vector<std::string> result;
    // An item that is not a string becomes an empty string instead of being dropped, so positions
    // and length are kept: "a", 5, "b" reads back as "a", "", "b".
    for (const auto& item : *items) result.push_back(item.stringValue().value_or(std::string()));
    return result;
}

std::optional<PlatformValue::Dictionary> RecordingInterposer::getDictionaryValueForGroupID(
    const std::string& groupID, const std::string& paramID) {
    auto value = answer("getDictionaryValueForGroupID", groupID, paramID);
    const auto* members = value.dictionaryValue();
    if (!members) return std::nullopt;
    // Copies the members out, because the local value they are reached through ends with this
    // call.
    return *members;
}
