/*
 * Stands in for the engine behind IZqEditorLibrarian, answering from tables that a test fills by
 * operation name. An operation logs its call, then writes the scripted out value or keeps the
 * value passed in, where it has one, and last returns its scripted result. Nothing is simulated: a
 * setter does not change what the matching getter answers, and no operation raises a notification
 * by itself, so a test does that through notify() or notifyTuner(). One mutex guards the tables,
 * the log and the registered delegates. It is released before a hook or delegate runs, because
 * those may call straight back into the fake.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeCalls.h"
#include "IDevicePort.h"
#include "IZeDorNotificationDelegate.h"
#include "IZeDorTunerDelegate.h"
#include "IZqEditorLibrarian.h"
#include "ZqArray.h"
#include "ZqBuffer.h"
#include "ZqString.h"
#include "ZqVariant.h"

// The whole engine interface for the bridge's tests: every operation answers -3 unless a result
// is scripted for it (bool operations: a result above 0 is true), out values are written only
// when scripted, and every call is logged as text, "Name(arg, arg, ...)", with strings as they
// are, a null device key as "null", variants in their text form, out arguments as "out" and the
// two ports of ConnectDevice as "ports" or "no ports". Notifications and the tuner callback
// reach the registered delegates on the calling thread or a new one. Safe from any thread.
// What the bridge's tests script of it is asked of the real engine in EngineConformanceTest.
class FakeEditorLibrarian : public IZqEditorLibrarian {
public:
    // The version needs an answer from the start: the default of -3 would come out of the unsigned
    // getter as 4294967293. A test can still script another.
    FakeEditorLibrarian() { results_["GetInterfaceVersion"] = kInterfaceVersion; }

    // Replaces an earlier result and stays in force until scripted again. Overloads share one
    // entry, since they log and look up the same name.
    void script(const std::string& operation, int32_t result) {
        std::lock_guard<std::mutex> guard(mutex_);
        results_[operation] = result;
    }
    // The value an operation writes to its out argument; an operation with two out arguments
    // takes "Name.argument".
    void scriptOut(const std::string& operation, const ZqVariant& value) {
        // Serves the operations that write a ZqVariant and also those that fill an array, for
        // which the value should be a list.
        std::lock_guard<std::mutex> guard(mutex_);
        variants_[operation] = value;
    }
    // Serves ZqString out arguments and the operations that return a ZqString. The text is copied,
    // so the pointer need not stay valid, but it must not be null.
    void scriptOut(const std::string& operation, const char* text) {
        std::lock_guard<std::mutex> guard(mutex_);
        texts_[operation] = text;
    }
    // Serves 32-bit and 64-bit out arguments alike. A 32-bit one gets the low half, so 4294967298
    // arrives as 2.
    void scriptOut(const std::string& operation, uint64_t number) {
        std::lock_guard<std::mutex> guard(mutex_);
        numbers_[operation] = number;
    }
    // The bytes for a ZqBuffer argument, taken by value and moved into the table.
    void scriptOut(const std::string& operation, std::vector<uint8_t> bytes) {
        std::lock_guard<std::mutex> guard(mutex_);
        buffers_[operation] = std::move(bytes);
    }

    // Returns a copy, so a test can walk through it while other threads go on logging.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // Empties the log alone. Scripts, last values and registered delegates stay.
    void clearCalls() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }
    // The value variant of the last SetParamValue, SetGroupParamValue or SetPresetProperty
    // (null before the first), for its kind, which the call log does not show.
    ZqVariant lastValue(const std::string& operation) const {
        std::lock_guard<std::mutex> guard(mutex_);
        // Looked up with find so that asking for an operation not yet called adds no entry. The
        // overloads of a setter share one entry, and the later call wins.
        auto found = lastValues_.find(operation);
        return found == lastValues_.end() ? ZqVariant() : found->second;
    }

    // Runs inside every ConnectDevice on the calling thread, after the call is logged (where the
    // real engine reports an offline connection's outcome).
    void onConnectDevice(std::function<void()> hook) {
        std::lock_guard<std::mutex> guard(mutex_);
        connectHook_ = std::move(hook);
    }

    // Raises a notification or the tuner-state callback through the registered delegate.
    void notify(const char* name, const ZqVariant& payload, bool onNewThread = false) {
        IZeDorNotificationDelegate* delegate;
        void* context;
        {
            // Delegate and context are copied as a pair under the lock, which is released before
            // the call. A handler that calls the fake while the lock was held would block on it.
            // Registering null meanwhile does not stop a delivery already under way.
            std::lock_guard<std::mutex> guard(mutex_);
            delegate = notificationDelegate_;
            context = notificationContext_;
        }
        // With no delegate registered the notification is dropped without a trace in the log.
        if (delegate == nullptr) {
            return;
        }
        // The delegate gets pointers to this local and to the caller's payload, and the lambda
        // holds them by reference. They are valid only during the call, so run() must not return
        // before the body has finished, on a new thread too.
        const ZqString text(name);
        run([&] { delegate->handleZeDorNotification(&text, &payload, context); }, onNewThread);
    }
    // Works like notify(): the pointer is copied under the lock and called without it. A test
    // chooses only the active flag; the other two arguments are fixed at 1 and 0.
    void notifyTuner(bool active, bool onNewThread = false) {
        IZeDorTunerDelegate* delegate;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            delegate = tunerDelegate_;
        }
        if (delegate != nullptr) {
            run([&] { delegate->tunerStateChanged(active, 1, 0); }, onNewThread);
        }
    }
    // Lets a test see who is registered: null before the first registration and after one with
    // null.
    IZeDorNotificationDelegate* notificationDelegate() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return notificationDelegate_;
    }
    IZeDorTunerDelegate* tunerDelegate() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return tunerDelegate_;
    }

    // The table holds signed numbers, so a negative script wraps round in the unsigned return
    // value.
    uint32_t GetInterfaceVersion() override {
        record("GetInterfaceVersion", {});
        return static_cast<uint32_t>(result("GetInterfaceVersion"));
    }
    int32_t Initialize(const ZqString& resourceFolder) override {
        record("Initialize", {arg(resourceFolder)});
        return result("Initialize");
    }
    int32_t Shutdown() override {
        record("Shutdown", {});
        return result("Shutdown");
    }
    // What is passed here goes to the log and no further. The two getters below answer from their
    // own scripts.
    int32_t SetClientInfo(const ZqString& text, uint32_t number) override {
        record("SetClientInfo", {arg(text), arg(number)});
        return result("SetClientInfo");
    }
    // Gives an empty string until a text is scripted with scriptOut.
    ZqString GetClientInfoText() override {
        record("GetClientInfoText", {});
        return text("GetClientInfoText");
    }
    // Unscripted, the -3 comes out as 4294967293, so a test that uses this number should script
    // it.
    uint32_t GetClientInfoNumber() override {
        record("GetClientInfoNumber", {});
        return static_cast<uint32_t>(result("GetClientInfoNumber"));
    }
    // Logs first, then runs the hook, then looks up the result. A hook therefore finds this call
    // already in the log, and a result it scripts still applies to this very call.
    int32_t ConnectDevice(const ZqString& deviceKey, uint32_t deviceId, uint32_t firmwareVersion, const uint32_t options[2], IDevicePort* const ports[2], uint32_t interfaceVersion) override {
        record("ConnectDevice", {arg(deviceKey), arg(deviceId), arg(firmwareVersion), arg(options), arg(ports), arg(interfaceVersion)});
        std::function<void()> hook;
        {
            // Copied out so that the hook runs without the lock and can use the fake itself, for
            // instance to raise a notification.
            std::lock_guard<std::mutex> guard(mutex_);
            hook = connectHook_;
        }
        if (hook) {
            hook();
        }
        return result("ConnectDevice");
    }
    // Neither forgets the delegates nor changes what IsConnected answers. A test scripts that and
    // raises the notification itself.
    int32_t DisconnectDevice() override {
        record("DisconnectDevice", {});
        return result("DisconnectDevice");
    }
    // Independent of ConnectDevice: it stays false until a test scripts a number above 0.
    bool IsConnected() override {
        record("IsConnected", {});
        return result("IsConnected") > 0;
    }
    // Replaces the earlier pair; null unregisters.
    void SetNotificationDelegate(IZeDorNotificationDelegate* delegate, void* context) override {
        record("SetNotificationDelegate", {arg(delegate), arg(context)});
        setNotificationDelegate(delegate, context);
    }
    int32_t SetOption(int32_t optionId, const ZqVariant& value) override {
        record("SetOption", {arg(optionId), arg(value)});
        return result("SetOption");
    }
    // The out value is written whatever the result is, so a test can also script a value that
    // comes along with an error code.
    int32_t GetOption(int32_t optionId, ZqVariant* out) override {
        record("GetOption", {arg(optionId), arg(out)});
        give("GetOption", out);
        return result("GetOption");
    }
    // Returns nothing, so the log entry is its only effect and there is nothing to script.
    void ReservedNoOperationA() override {
        record("ReservedNoOperationA", {});
    }
    void ReservedNoOperationB() override {
        record("ReservedNoOperationB", {});
    }
    // The numbered operations without arguments follow this pattern: logged, so a test can see
    // that one was called, and answered with the default until scripted.
    int32_t Unsupported01() override {
        record("Unsupported01", {});
        return result("Unsupported01");
    }
    // The value is logged as text and also kept as a variant, so lastValue() can tell its kind.
    int32_t SetParamValue(const ZqVariant& paramId, const ZqVariant& value) override {
        record("SetParamValue", {arg(paramId), arg(value)});
        keep("SetParamValue", value);
        return result("SetParamValue");
    }
    // Shares log name, script and last value with the overload above. In the log the two differ by
    // the third argument, which is "null" when no device key is given.
    int32_t SetParamValue(const ZqVariant& paramId, const ZqVariant& value, const ZqString* dev) override {
        record("SetParamValue", {arg(paramId), arg(value), arg(dev)});
        keep("SetParamValue", value);
        return result("SetParamValue");
    }
    // The word "out" is written by hand, because arg(out) on a reference would pick the input
    // overload and log what the variant held before the call.
    int32_t GetParamValue(const ZqVariant& request, ZqVariant& out) override {
        record("GetParamValue", {arg(request), std::string("out")});
        give("GetParamValue", &out);
        return result("GetParamValue");
    }
    // The address selects the give() overload that unpacks a scripted list into the array.
    int32_t GetModelIDs(ZqArray<ZqVariant>& out) override {
        record("GetModelIDs", {std::string("out")});
        give("GetModelIDs", &out);
        return result("GetModelIDs");
    }
    int32_t GetParamModel(const ZqVariant& modelId, ZqVariant& out) override {
        record("GetParamModel", {arg(modelId), std::string("out")});
        give("GetParamModel", &out);
        return result("GetParamModel");
    }
    // Logged in the order of the parameters, so "out" stands third and the stereo number last.
    int32_t GetParamRange(const ZqVariant& modelId, const ZqVariant& paramId, ZqVariant& out, int32_t stereo) override {
        record("GetParamRange", {arg(modelId), arg(paramId), std::string("out"), arg(stereo)});
        give("GetParamRange", &out);
        return result("GetParamRange");
    }
    int32_t Unsupported02() override {
        record("Unsupported02", {});
        return result("Unsupported02");
    }
    bool GetDirtyState() override {
        record("GetDirtyState", {});
        return result("GetDirtyState") > 0;
    }
    // Does not affect GetDirtyState, which keeps answering from its script.
    void SetDirtyState(bool dirty) override {
        record("SetDirtyState", {arg(dirty)});
    }
    int32_t Unsupported03() override {
        record("Unsupported03", {});
        return result("Unsupported03");
    }
    // Has its own name in the log and its own script. It does not go through Unsupported04.
    int32_t ForwardToUnsupported04(const ZqVariant& argument) override {
        record("ForwardToUnsupported04", {arg(argument)});
        return result("ForwardToUnsupported04");
    }
    int32_t Unsupported04(const ZqVariant& argument) override {
        record("Unsupported04", {arg(argument)});
        return result("Unsupported04");
    }
    int32_t GetGroupIDs(const ZqString* dev, ZqArray<ZqVariant>& out) override {
        record("GetGroupIDs", {arg(dev), std::string("out")});
        give("GetGroupIDs", &out);
        return result("GetGroupIDs");
    }
    // The trailing number is logged but has no influence on the answer, which is the same as that
    // of the shorter overload below.
    int32_t GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId, ZqArray<ZqVariant>& out, uint32_t ignored) override {
        record("GetGroupParamIDs", {arg(dev), arg(groupId), std::string("out"), arg(ignored)});
        give("GetGroupParamIDs", &out);
        return result("GetGroupParamIDs");
    }
    int32_t GetGroupParamIDs(const ZqString* dev, const ZqVariant& groupId, ZqArray<ZqVariant>& out) override {
        record("GetGroupParamIDs", {arg(dev), arg(groupId), std::string("out")});
        give("GetGroupParamIDs", &out);
        return result("GetGroupParamIDs");
    }
    int32_t SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId, const ZqVariant& paramId, const ZqVariant& value) override {
        record("SetGroupParamValue", {arg(dev), arg(groupId), arg(paramId), arg(value)});
        keep("SetGroupParamValue", value);
        return result("SetGroupParamValue");
    }
    // The log shows a fifth argument here. Result and last value are shared with the overload
    // above.
    int32_t SetGroupParamValue(const ZqString* dev, const ZqVariant& groupId, const ZqVariant& paramId, const ZqVariant& value, uint32_t ignored) override {
        record("SetGroupParamValue", {arg(dev), arg(groupId), arg(paramId), arg(value), arg(ignored)});
        keep("SetGroupParamValue", value);
        return result("SetGroupParamValue");
    }
    int32_t Unsupported05() override {
        record("Unsupported05", {});
        return result("Unsupported05");
    }
    int32_t GetGroupParamValue(const ZqString* dev, const ZqVariant& groupId, const ZqVariant& paramId, ZqVariant& out) override {
        record("GetGroupParamValue", {arg(dev), arg(groupId), arg(paramId), std::string("out")});
        give("GetGroupParamValue", &out);
        return result("GetGroupParamValue");
    }
    // Takes its out value from the number table, cut to 32 bits.
    int32_t Unsupported06(const ZqString* dev, const ZqString& groupId, const ZqString& paramId, uint32_t* out) override {
        record("Unsupported06", {arg(dev), arg(groupId), arg(paramId), arg(out)});
        give("Unsupported06", out);
        return result("Unsupported06");
    }
    int32_t SetPresetProperty(const ZqVariant& key, const ZqVariant& value) override {
        record("SetPresetProperty", {arg(key), arg(value)});
        keep("SetPresetProperty", value);
        return result("SetPresetProperty");
    }
    int32_t GetPresetProperty(const ZqVariant& key, ZqVariant* out) override {
        record("GetPresetProperty", {arg(key), arg(out)});
        give("GetPresetProperty", out);
        return result("GetPresetProperty");
    }
    // Unlike SetPresetProperty it does not keep the value, so the log text is the only trace of
    // it.
    int32_t SetPresetTag(const ZqVariant& tagId, const ZqVariant& value) override {
        record("SetPresetTag", {arg(tagId), arg(value)});
        return result("SetPresetTag");
    }
    int32_t GetPresetTag(const ZqVariant& tagId, ZqVariant* out) override {
        record("GetPresetTag", {arg(tagId), arg(out)});
        give("GetPresetTag", out);
        return result("GetPresetTag");
    }
    int32_t Unsupported07() override {
        record("Unsupported07", {});
        return result("Unsupported07");
    }
    int32_t Unsupported08() override {
        record("Unsupported08", {});
        return result("Unsupported08");
    }
    int32_t Unsupported09() override {
        record("Unsupported09", {});
        return result("Unsupported09");
    }
    int32_t Unsupported10() override {
        record("Unsupported10", {});
        return result("Unsupported10");
    }
    int32_t Unsupported11() override {
        record("Unsupported11", {});
        return result("Unsupported11");
    }
    int32_t Unsupported12() override {
        record("Unsupported12", {});
        return result("Unsupported12");
    }
    int32_t Unsupported13() override {
        record("Unsupported13", {});
        return result("Unsupported13");
    }
    int32_t Unsupported14() override {
        record("Unsupported14", {});
        return result("Unsupported14");
    }
    int32_t Unsupported15() override {
        record("Unsupported15", {});
        return result("Unsupported15");
    }
    int32_t Unsupported16() override {
        record("Unsupported16", {});
        return result("Unsupported16");
    }
    int32_t Unsupported17() override {
        record("Unsupported17", {});
        return result("Unsupported17");
    }
    int32_t Unsupported18() override {
        record("Unsupported18", {});
        return result("Unsupported18");
    }
    int32_t Unsupported19() override {
        record("Unsupported19", {});
        return result("Unsupported19");
    }
    int32_t Unsupported20() override {
        record("Unsupported20", {});
        return result("Unsupported20");
    }
    int32_t Unsupported21() override {
        record("Unsupported21", {});
        return result("Unsupported21");
    }
    int32_t Unsupported22() override {
        record("Unsupported22", {});
        return result("Unsupported22");
    }
    int32_t Unsupported23() override {
        record("Unsupported23", {});
        return result("Unsupported23");
    }
    // Answers from the same table as its neighbours, so it too gives the default until a test
    // scripts 0.
    int32_t ReservedSuccess() override {
        record("ReservedSuccess", {});
        return result("ReservedSuccess");
    }
    int32_t Unsupported24() override {
        record("Unsupported24", {});
        return result("Unsupported24");
    }
    int32_t Unsupported25() override {
        record("Unsupported25", {});
        return result("Unsupported25");
    }
    // The properties are logged in their text form but not kept, so GetObjectProperties does not
    // see them.
    int32_t SetObjectProperties(const ZqString& url, const ZqVariant& properties, bool replace) override {
        record("SetObjectProperties", {arg(url), arg(properties), arg(replace)});
        return result("SetObjectProperties");
    }
    int32_t GetObjectProperties(const ZqString& url, ZqVariant* out) override {
        record("GetObjectProperties", {arg(url), arg(out)});
        give("GetObjectProperties", out);
        return result("GetObjectProperties");
    }
    int32_t SetObjectProperty(const ZqString& url, const ZqVariant& key, const ZqVariant& value) override {
        record("SetObjectProperty", {arg(url), arg(key), arg(value)});
        return result("SetObjectProperty");
    }
    int32_t GetObjectProperty(const ZqString& url, const ZqVariant& key, ZqVariant* out) override {
        record("GetObjectProperty", {arg(url), arg(key), arg(out)});
        give("GetObjectProperty", out);
        return result("GetObjectProperty");
    }
    // The buffer is both input and output. It has to be logged before give() replaces its
    // contents, or the log would show the new length. Without a script the caller's bytes stay as
    // they were.
    int32_t SetPresetDataProperties(ZqBuffer* presetText, const ZqVariant& properties, bool replace) override {
        record("SetPresetDataProperties", {arg(presetText), arg(properties), arg(replace)});
        give("SetPresetDataProperties", presetText);
        return result("SetPresetDataProperties");
    }
    int32_t GetPresetDataProperties(const ZqBuffer& presetText, ZqVariant* out) override {
        record("GetPresetDataProperties", {arg(presetText), arg(out)});
        give("GetPresetDataProperties", out);
        return result("GetPresetDataProperties");
    }
    int32_t SetPresetDataProperty(ZqBuffer* presetText, const ZqVariant& key, const ZqVariant& value) override {
        record("SetPresetDataProperty", {arg(presetText), arg(key), arg(value)});
        give("SetPresetDataProperty", presetText);
        return result("SetPresetDataProperty");
    }
    int32_t GetPresetDataProperty(const ZqBuffer& presetText, const ZqVariant& key, ZqVariant* out) override {
        record("GetPresetDataProperty", {arg(presetText), arg(key), arg(out)});
        give("GetPresetDataProperty", out);
        return result("GetPresetDataProperty");
    }
    // Scripted and logged under its own name, so a test can tell it from SetPresetDataProperty and
    // answer the two differently.
    int32_t SetPresetDataPropertyForward(ZqBuffer* presetText, const ZqVariant& key, const ZqVariant& value) override {
        record("SetPresetDataPropertyForward", {arg(presetText), arg(key), arg(value)});
        give("SetPresetDataPropertyForward", presetText);
        return result("SetPresetDataPropertyForward");
    }
    int32_t GetPresetDataPropertyForward(const ZqBuffer& presetText, const ZqVariant& key, ZqVariant* out) override {
        record("GetPresetDataPropertyForward", {arg(presetText), arg(key), arg(out)});
        give("GetPresetDataPropertyForward", out);
        return result("GetPresetDataPropertyForward");
    }
    int32_t SavePreset(const ZqString& url) override {
        record("SavePreset", {arg(url)});
        return result("SavePreset");
    }
    int32_t Unsupported26() override {
        record("Unsupported26", {});
        return result("Unsupported26");
    }
    int32_t Unsupported27() override {
        record("Unsupported27", {});
        return result("Unsupported27");
    }
    // Only logs and answers. The notifications that a loaded preset would bring have to be raised
    // by the test.
    int32_t LoadPreset(const ZqString& url) override {
        record("LoadPreset", {arg(url)});
        return result("LoadPreset");
    }
    // An out buffer is logged by its length on entry, such as "0 bytes" for an empty one, because
    // the ZqBuffer pointer overload of arg() serves input buffers as well.
    int32_t GetPresetData(ZqBuffer* out, int32_t form) override {
        record("GetPresetData", {arg(out), arg(form)});
        give("GetPresetData", out);
        return result("GetPresetData");
    }
    int32_t LoadPresetData(const ZqBuffer& text) override {
        record("LoadPresetData", {arg(text)});
        return result("LoadPresetData");
    }
    // Answers from the script, not with what SetPresetUrl was given.
    ZqString GetPresetUrl() override {
        record("GetPresetUrl", {});
        return text("GetPresetUrl");
    }
    void SetPresetUrl(const ZqString& url) override {
        record("SetPresetUrl", {arg(url)});
    }
    // The context shows up in the log but is not stored, as the tuner callback has no place for
    // it.
    void SetTunerDelegate(IZeDorTunerDelegate* delegate, void* context) override {
        record("SetTunerDelegate", {arg(delegate), arg(context)});
        setTunerDelegate(delegate, context);
    }
    int32_t Unsupported28() override {
        record("Unsupported28", {});
        return result("Unsupported28");
    }
    bool IsTunerEnabled() override {
        record("IsTunerEnabled", {});
        return result("IsTunerEnabled") > 0;
    }
    int32_t Unsupported29() override {
        record("Unsupported29", {});
        return result("Unsupported29");
    }
    // Gets the scripted number in its full 64 bits.
    int32_t GetToneId(const ZqString& url, uint64_t* out) override {
        record("GetToneId", {arg(url), arg(out)});
        give("GetToneId", out);
        return result("GetToneId");
    }
    int32_t SetObjectName(const ZqString& url, const ZqString& name) override {
        record("SetObjectName", {arg(url), arg(name)});
        return result("SetObjectName");
    }
    // One scripted text answers for whichever URL is asked. The URL can be checked in the log.
    int32_t GetObjectName(const ZqString& url, ZqString* out) override {
        record("GetObjectName", {arg(url), arg(out)});
        give("GetObjectName", out);
        return result("GetObjectName");
    }
    int32_t Unsupported30() override {
        record("Unsupported30", {});
        return result("Unsupported30");
    }
    // The answer does not depend on URL, request or selector; these are only logged.
    int32_t GetObjectInfo(const ZqString& url, const ZqVariant& request, const ZqVariant& selector, ZqVariant* out) override {
        record("GetObjectInfo", {arg(url), arg(request), arg(selector), arg(out)});
        give("GetObjectInfo", out);
        return result("GetObjectInfo");
    }
    int32_t Unsupported31() override {
        record("Unsupported31", {});
        return result("Unsupported31");
    }
    int32_t CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl) override {
        record("CopyObject", {arg(sourceUrl), arg(destinationUrl)});
        return result("CopyObject");
    }
    int32_t CopyObject(const ZqString& sourceUrl, const ZqString& destinationUrl, uint32_t ignored) override {
        record("CopyObject", {arg(sourceUrl), arg(destinationUrl), arg(ignored)});
        return result("CopyObject");
    }
    // Only the length of the data reaches the log, so a test cannot check the bytes through it.
    int32_t PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data) override {
        record("PutObjectFromFile", {arg(destinationUrl), arg(data)});
        return result("PutObjectFromFile");
    }
    int32_t PutObjectFromFile(const ZqString& destinationUrl, const ZqBuffer& data, uint32_t ignored) override {
        record("PutObjectFromFile", {arg(destinationUrl), arg(data), arg(ignored)});
        return result("PutObjectFromFile");
    }
    // A scripted buffer replaces what the caller's held; without one it is left alone.
    int32_t ExportObject(const ZqString& url, ZqBuffer* out) override {
        record("ExportObject", {arg(url), arg(out)});
        give("ExportObject", out);
        return result("ExportObject");
    }
    int32_t ExportObject(const ZqString& url, ZqBuffer* out, uint32_t ignored) override {
        record("ExportObject", {arg(url), arg(out), arg(ignored)});
        give("ExportObject", out);
        return result("ExportObject");
    }
    int32_t MoveObject(const ZqString& url, uint32_t destinationIndex) override {
        record("MoveObject", {arg(url), arg(destinationIndex)});
        return result("MoveObject");
    }
    int32_t GetFolderInfo(const ZqString& url, uint32_t* count) override {
        record("GetFolderInfo", {arg(url), arg(count)});
        give("GetFolderInfo", count);
        return result("GetFolderInfo");
    }
    int32_t Unsupported32() override {
        record("Unsupported32", {});
        return result("Unsupported32");
    }
    int32_t Unsupported33(ZqString* out) override {
        record("Unsupported33", {arg(out)});
        give("Unsupported33", out);
        return result("Unsupported33");
    }
    // Each out argument has its own key, while the result uses the plain name. One can be scripted
    // without the other, and the unscripted one keeps the caller's value.
    int32_t GetCurrentIndices(uint32_t* first, uint32_t* presetIndex) override {
        record("GetCurrentIndices", {arg(first), arg(presetIndex)});
        give("GetCurrentIndices.first", first);
        give("GetCurrentIndices.presetIndex", presetIndex);
        return result("GetCurrentIndices");
    }
    int32_t Unsupported34() override {
        record("Unsupported34", {});
        return result("Unsupported34");
    }
    int32_t Unsupported35() override {
        record("Unsupported35", {});
        return result("Unsupported35");
    }
    // The pointers are logged as null or not and are never read or written through.
    int32_t ReservedPair(void* first, void* second) override {
        record("ReservedPair", {arg(first), arg(second)});
        return result("ReservedPair");
    }

private:
    template <typename Body>
    static void run(Body body, bool onNewThread) {
        // The qualification is needed: a bare run() would find this member again and recurse
        // without end.
        fakecalls::run(body, onNewThread);
    }

    // Built from pointer and length, so a zero byte inside the text does not cut it short. For an
    // empty string text() is not consulted at all.
    static std::string arg(const ZqString& text) {
        return std::string(text.length() == 0 ? "" : text.text(), text.length());
    }
    static std::string arg(const ZqString* text) { return text == nullptr ? "null" : arg(*text); }
    static std::string arg(const ZqVariant& value) { return arg(ZqString(value, false)); }
    // Buffers are logged by size, which keeps the log readable but hides their contents.
    static std::string arg(const ZqBuffer& buffer) {
        return std::to_string(buffer.length()) + " bytes";
    }
    static std::string arg(ZqBuffer* buffer) { return buffer == nullptr ? "null" : arg(*buffer); }
    static std::string arg(uint32_t number) { return std::to_string(number); }
    static std::string arg(int32_t number) { return std::to_string(number); }
    static std::string arg(bool flag) { return flag ? "true" : "false"; }
    // Takes a pointer to const, which is what tells ConnectDevice's input options from a plain
    // uint32_t* out argument. It reads two numbers, so the pointer must lead to two.
    static std::string arg(const uint32_t options[2]) {
        return "{" + std::to_string(options[0]) + ", " + std::to_string(options[1]) + "}";
    }
    // One port that is not null is enough for "ports"; the log does not tell one port from two.
    static std::string arg(IDevicePort* const ports[2]) {
        return ports[0] == nullptr && ports[1] == nullptr ? "no ports" : "ports";
    }
    // Out pointers are not looked at, so even a null one is logged as "out".
    static std::string arg(ZqVariant*) { return "out"; }
    static std::string arg(ZqString*) { return "out"; }
    static std::string arg(uint32_t*) { return "out"; }
    static std::string arg(uint64_t*) { return "out"; }
    // Also takes object pointers that are not const and have no overload of their own, because the
    // conversion to void* is preferred to the one to bool.
    static std::string arg(void* pointer) { return pointer == nullptr ? "null" : "pointer"; }
    // Shows whether a delegate was given, not which one. notificationDelegate() tells that.
    static std::string arg(IZeDorNotificationDelegate* delegate) {
        return delegate == nullptr ? "null" : "delegate";
    }
    static std::string arg(IZeDorTunerDelegate* delegate) {
        return delegate == nullptr ? "null" : "delegate";
    }

    void record(const char* name, std::initializer_list<std::string> args) {
        // The text is put together before the lock is taken, so threads wait on each other only
        // for the append.
        std::string call = fakecalls::format(name, args);
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    // Overwrites the value of the call before, so one value is held for an operation name.
    void keep(const char* name, const ZqVariant& value) {
        std::lock_guard<std::mutex> guard(mutex_);
        lastValues_[name] = value;
    }
    int32_t result(const char* name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        // find leaves the table unchanged, which this const method needs, and tells a missing
        // entry from one scripted as 0.
        auto found = results_.find(name);
        return found == results_.end() ? kNotSupported : found->second;
    }
    ZqString text(const char* name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = texts_.find(name);
        return found == texts_.end() ? ZqString() : ZqString(found->second.c_str());
    }
    // Writes nothing for a null pointer or an unscripted operation, so the caller's variable then
    // keeps its initial value. The overloads below share this rule.
    void give(const char* name, ZqVariant* out) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = variants_.find(name);
        if (out != nullptr && found != variants_.end()) {
            *out = found->second;
        }
    }
    void give(const char* name, ZqArray<ZqVariant>* out) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = variants_.find(name);
        if (out != nullptr && found != variants_.end()) {
            ZqVariant list = found->second;
            // The scripted list replaces the caller's elements and is not added to them: three
            // scripted entries give an array of three. If nothing was scripted, the old elements
            // stay.
            out->removeAll();
            for (uint32_t index = 0; index < list.count(); ++index) {
                out->append(list[index]);
            }
        }
    }
    void give(const char* name, ZqString* out) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = texts_.find(name);
        if (out != nullptr && found != texts_.end()) {
            *out = found->second.c_str();
        }
    }
    // Selected by the pointer type. It reads the same table as the 64-bit overload below and cuts
    // the number down.
    void give(const char* name, uint32_t* out) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = numbers_.find(name);
        if (out != nullptr && found != numbers_.end()) {
            *out = static_cast<uint32_t>(found->second);
        }
    }
    void give(const char* name, uint64_t* out) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = numbers_.find(name);
        if (out != nullptr && found != numbers_.end()) {
            *out = found->second;
        }
    }
    void give(const char* name, ZqBuffer* out) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = buffers_.find(name);
        if (out != nullptr && found != buffers_.end()) {
            // append() adds at the end, so the old contents go first. Two scripted bytes over a
            // buffer of ten leave a length of 2, not 12.
            out->setLength(0);
            out->append(found->second.data(), found->second.size());
        }
    }
    void setNotificationDelegate(IZeDorNotificationDelegate* delegate, void* context) {
        // Both fields change under one lock, so notify() cannot pair a new delegate with an old
        // context.
        std::lock_guard<std::mutex> guard(mutex_);
        notificationDelegate_ = delegate;
        notificationContext_ = context;
    }
    void setTunerDelegate(IZeDorTunerDelegate* delegate, void*) {
        std::lock_guard<std::mutex> guard(mutex_);
        tunerDelegate_ = delegate;
    }

    // Mutable so that the const readers can lock it too. It is not recursive: code that holds it
    // must not call another method that locks, which is why operations call record(), give() and
    // result() one after another, each locking for itself.
    mutable std::mutex mutex_;
    // Results by operation name. A missing entry means kNotSupported.
    std::map<std::string, int32_t> results_;
    std::function<void()> connectHook_;
    // The four tables of out values are separate by type, so one name can have an entry in more
    // than one of them; the type of the out argument decides which is read.
    std::map<std::string, ZqVariant> variants_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, uint64_t> numbers_;
    std::map<std::string, std::vector<uint8_t>> buffers_;
    // Calls in the order in which they were logged. It grows until clearCalls().
    std::vector<std::string> calls_;
    std::map<std::string, ZqVariant> lastValues_;
    // Not owned: whoever registers a delegate must keep it alive while notifications can still be
    // raised.
    IZeDorNotificationDelegate* notificationDelegate_ = nullptr;
    void* notificationContext_ = nullptr;
    IZeDorTunerDelegate* tunerDelegate_ = nullptr;
};
