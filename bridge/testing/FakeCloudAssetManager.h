/*
 * Stands in for the cloud client by playing back answers that a test scripts beforehand. An
 * operation first logs its name and arguments as text, then looks up its answer under that same
 * name in the map for its kind of result: numbers, texts or lists. One mutex guards the maps and
 * the log, but it is taken separately for logging and for lookup. Callbacks to the delegate and
 * the integrator run outside it, so they may call back into this object.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineIntegratorInterface.h"
#include "FakeCalls.h"
#include "ICloudAssetManager.h"
#include "ICloudAssetManagerNotificationDelegate.h"
#include "ZqBuffer.h"
#include "ZqString.h"

// The cloud client for the bridge's tests: every operation answers its scripted value (numbers
// 0, texts and lists empty unless scripted) and is logged as "Name(arg, ...)"; the client calls
// its notification delegate and the integrator back on the calling thread or a new one. Safe
// from any thread.
class FakeCloudAssetManager : public ICloudAssetManager {
public:
    // Both pointers are kept without ownership and must outlive any callback made through them.
    // Either may be null as long as the callback that uses it is not called.
    FakeCloudAssetManager(ICloudAssetManagerNotificationDelegate* delegate,
                          EngineIntegratorInterface* integrator)
        : delegate_(delegate), integrator_(integrator) {}

    // Serves the integer, bool and double results alike. The key must match the method name
    // exactly: a misspelt one is stored without complaint and the operation keeps its default
    // answer. A literal 0 converts equally well to a number and to a null text pointer, so write
    // 0.0.
    void script(const std::string& operation, double value) {
        std::lock_guard<std::mutex> guard(mutex_);
        numbers_[operation] = value;
    }
    void script(const std::string& operation, const char* value) {
        std::lock_guard<std::mutex> guard(mutex_);
        // The text is copied into the map, so the caller's buffer may go afterwards, but the
        // pointer must not be null. Scripting a name again replaces its earlier answer.
        texts_[operation] = value;
    }
    void script(const std::string& operation, std::vector<std::string> value) {
        std::lock_guard<std::mutex> guard(mutex_);
        lists_[operation] = std::move(value);
    }
    // A copy of the log so far, in the order in which the calls were recorded.
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // The cloud notification, answered by the delegate.
    int32_t notifyDelegate(bool onNewThread = false) {
        int32_t answer = 0;
        // The lambda writes to a local variable by reference. That works on a new thread too,
        // because the thread is joined before the answer is returned. For the same reason the
        // caller must not hold a lock that the delegate needs: with a new thread, the join would
        // then never end.
        run([&] { answer = delegate_->handleCloudNotification(); }, onNewThread);
        return answer;
    }
    // Calls the integrator (a push, a message) the way the client's workers do.
    void callIntegrator(const std::function<void(EngineIntegratorInterface&)>& call,
                        bool onNewThread = false) {
        // Returns only after the call has finished, on either thread, so the passed function may
        // refer to the caller's locals.
        run([&] { call(*integrator_); }, onNewThread);
    }

    int32_t performLogin(const ZqString& userName, const ZqString& password) override {
        // Arguments are logged in full and in parameter order, so the user ann with the password
        // pw appears as "performLogin(ann, pw)".
        record("performLogin", {arg(userName), arg(password)});
        // The scripted double is cut towards zero, so 2.9 answers 2 and -1 answers -1. It has to
        // fit the integer type, as an out-of-range conversion is undefined.
        return static_cast<int32_t>(number("performLogin"));
    }
    int32_t createUserAccount(const ZqString& email, const ZqString& userName, const ZqString& password, const ZqString& passwordConfirmation, bool receivePromotions) override {
        record("createUserAccount", {arg(email), arg(userName), arg(password), arg(passwordConfirmation), arg(receivePromotions)});
        return static_cast<int32_t>(number("createUserAccount"));
    }
    int32_t resetAccountPassword(const ZqString& userName, const ZqString& email) override {
        record("resetAccountPassword", {arg(userName), arg(email)});
        return static_cast<int32_t>(number("resetAccountPassword"));
    }
    int32_t performAutoLogin() override {
        // With no arguments the entry is still written with its brackets, as "performAutoLogin()".
        record("performAutoLogin", {});
        return static_cast<int32_t>(number("performAutoLogin"));
    }
    int32_t internetAccessTerminated() override {
        record("internetAccessTerminated", {});
        return static_cast<int32_t>(number("internetAccessTerminated"));
    }
    int32_t performLogout(bool userRequested) override {
        record("performLogout", {arg(userRequested)});
        return static_cast<int32_t>(number("performLogout"));
    }
    int32_t loginState() const override {
        // Const queries are logged as well, so code that polls the state adds an entry for each
        // poll. A test that compares the whole log has to expect them.
        record("loginState", {});
        // Logging in or out does not change this answer; a test moves the state by scripting a new
        // number.
        return static_cast<int32_t>(number("loginState"));
    }
    ZqString loadUserCloudPreset(const ZqString& presetID) override {
        // The preset ID shows up only in the log. Answers are looked up by operation name alone,
        // so different IDs get the same text until the script changes.
        record("loadUserCloudPreset", {arg(presetID)});
        return text("loadUserCloudPreset");
    }
    ZqString loadCloudSearchPreset(const ZqString& presetID) override {
        record("loadCloudSearchPreset", {arg(presetID)});
        return text("loadCloudSearchPreset");
    }
    ZqString saveUserCloudPreset(const ZqBuffer& data) override {
        // Only the size of the buffer is logged, for example "saveUserCloudPreset(16 bytes)", so
        // two payloads of equal length look the same in the log.
        record("saveUserCloudPreset", {arg(data)});
        return text("saveUserCloudPreset");
    }
    ZqString saveCurrentPresetToUserCloud(const ZqBuffer& data) override {
        record("saveCurrentPresetToUserCloud", {arg(data)});
        return text("saveCurrentPresetToUserCloud");
    }
    int32_t deleteUserCloudPreset(const ZqString& presetID) override {
        record("deleteUserCloudPreset", {arg(presetID)});
        return static_cast<int32_t>(number("deleteUserCloudPreset"));
    }
    int32_t publishPresetWithID(const ZqString& presetID) override {
        record("publishPresetWithID", {arg(presetID)});
        return static_cast<int32_t>(number("publishPresetWithID"));
    }
    int32_t rateCloudSearchPreset(const ZqString& presetID, int32_t rating) override {
        record("rateCloudSearchPreset", {arg(presetID), arg(rating)});
        return static_cast<int32_t>(number("rateCloudSearchPreset"));
    }
    int32_t performCloudSearch(const ZqString& searchText, int32_t page) override {
        record("performCloudSearch", {arg(searchText), arg(page)});
        return static_cast<int32_t>(number("performCloudSearch"));
    }
    int32_t performUserCloudSync() override {
        record("performUserCloudSync", {});
        return static_cast<int32_t>(number("performUserCloudSync"));
    }
    int32_t unrateCloudSearchPreset(const ZqString& presetID) override {
        record("unrateCloudSearchPreset", {arg(presetID)});
        return static_cast<int32_t>(number("unrateCloudSearchPreset"));
    }
    bool offlineUserCloudPresetsAvailable() override {
        record("offlineUserCloudPresetsAvailable", {});
        // Any number other than 0 counts as true; without a script the answer is false.
        return number("offlineUserCloudPresetsAvailable") != 0;
    }
    bool getCloudSearchPresetDownloadStatus(const ZqString& presetID) override {
        record("getCloudSearchPresetDownloadStatus", {arg(presetID)});
        return number("getCloudSearchPresetDownloadStatus") != 0;
    }
    double getCloudSearchPresetCommunityRating(const ZqString& presetID) override {
        record("getCloudSearchPresetCommunityRating", {arg(presetID)});
        // Returned without a cast, so a fraction such as 4.5 survives here, unlike in the integer
        // operations.
        return number("getCloudSearchPresetCommunityRating");
    }
    double getCloudSearchPresetUserRating(const ZqString& presetID) override {
        record("getCloudSearchPresetUserRating", {arg(presetID)});
        return number("getCloudSearchPresetUserRating");
    }
    ZqString getUserCloudPresetField(const ZqString& presetID) override {
        record("getUserCloudPresetField", {arg(presetID)});
        return text("getUserCloudPresetField");
    }
    ZqString getCloudSearchPresetField(const ZqString& presetID) override {
        record("getCloudSearchPresetField", {arg(presetID)});
        return text("getCloudSearchPresetField");
    }
    std::vector<ZqString> getUserCloudPresetData() override {
        record("getUserCloudPresetData", {});
        // Lists live in their own map: a number or text scripted under this name has no effect on
        // the answer.
        return list("getUserCloudPresetData");
    }
    std::vector<ZqString> getCloudSearchResultsPresetData() override {
        record("getCloudSearchResultsPresetData", {});
        return list("getCloudSearchResultsPresetData");
    }
    ZqString loggedInUserName() const override {
        record("loggedInUserName", {});
        return text("loggedInUserName");
    }
    ZqString lastCloudSearchText() const override {
        record("lastCloudSearchText", {});
        return text("lastCloudSearchText");
    }
    ZqString lastAccountCreationErrorText() const override {
        record("lastAccountCreationErrorText", {});
        return text("lastAccountCreationErrorText");
    }
    ZqString lastLoginErrorText() const override {
        record("lastLoginErrorText", {});
        return text("lastLoginErrorText");
    }
    ZqString lastPasswordResetErrorText() const override {
        record("lastPasswordResetErrorText", {});
        return text("lastPasswordResetErrorText");
    }
    int32_t selectedFirmwareImageIndex() const override {
        record("selectedFirmwareImageIndex", {});
        return static_cast<int32_t>(number("selectedFirmwareImageIndex"));
    }
    ZqString getPrivacyPolicyHTML() override {
        record("getPrivacyPolicyHTML", {});
        return text("getPrivacyPolicyHTML");
    }
    uint32_t getLatestFlashFirmwareVersion(uint32_t productID) override {
        record("getLatestFlashFirmwareVersion", {arg(productID)});
        // The script must not be negative here, since converting -1 from double to an unsigned
        // type is undefined. A double holds every 32-bit unsigned value exactly.
        return static_cast<uint32_t>(number("getLatestFlashFirmwareVersion"));
    }
    std::vector<ZqString> getFlashFirmwareUpdatesData(uint32_t productID) override {
        record("getFlashFirmwareUpdatesData", {arg(productID)});
        return list("getFlashFirmwareUpdatesData");
    }
    int32_t setServerIndex(int32_t index) override {
        record("setServerIndex", {arg(index)});
        return static_cast<int32_t>(number("setServerIndex"));
    }
    int32_t setFirmwareImageIndex(int32_t index) override {
        // The index is logged but not remembered: selectedFirmwareImageIndex() goes on answering
        // its own script, so a test that needs the two to agree has to script both.
        record("setFirmwareImageIndex", {arg(index)});
        return static_cast<int32_t>(number("setFirmwareImageIndex"));
    }
    int32_t performFirmwareImageDownload(int32_t kind) override {
        record("performFirmwareImageDownload", {arg(kind)});
        // Answers at once and starts nothing; the download state below changes only when a test
        // scripts it.
        return static_cast<int32_t>(number("performFirmwareImageDownload"));
    }
    ZqString getFirmwareImagePath() override {
        record("getFirmwareImagePath", {});
        return text("getFirmwareImagePath");
    }
    ZqString getFirmwareImageReleaseNotes() override {
        record("getFirmwareImageReleaseNotes", {});
        return text("getFirmwareImageReleaseNotes");
    }
    ZqString getFirmwareImageReleaseDate() override {
        record("getFirmwareImageReleaseDate", {});
        return text("getFirmwareImageReleaseDate");
    }
    ZqString getFirmwareImageVideoURL() override {
        record("getFirmwareImageVideoURL", {});
        return text("getFirmwareImageVideoURL");
    }
    int32_t getFirmwareImageDownloadState(int32_t kind) override {
        record("getFirmwareImageDownloadState", {arg(kind)});
        // The kind is not part of the lookup, so two kinds asked in a row get the same state
        // unless the script is changed in between.
        return static_cast<int32_t>(number("getFirmwareImageDownloadState"));
    }
    void setCurrentDevice(uint32_t productID, uint32_t firmwareVersion, int32_t activeDevice) override {
        // There is no result to look up, so the log entry is the only effect. The version and
        // update queries don't depend on the device set here.
        record("setCurrentDevice", {arg(productID), arg(firmwareVersion), arg(activeDevice)});
    }
    int32_t sendFirmwareUpdateReport(const ZqString& date, const ZqString& receiverUniqueID, const ZqString& transmitterUniqueID, const ZqString& transmitterMidiID, const ZqString& transmitterVersionBefore, const ZqString& transmitterVersionAfter, const ZqString& mainDeviceMidiID) override {
        // The texts are joined with ", " and not escaped, so one that contains a comma reads like
        // two arguments in the log.
        record("sendFirmwareUpdateReport", {arg(date), arg(receiverUniqueID), arg(transmitterUniqueID), arg(transmitterMidiID), arg(transmitterVersionBefore), arg(transmitterVersionAfter), arg(mainDeviceMidiID)});
        return static_cast<int32_t>(number("sendFirmwareUpdateReport"));
    }

private:
    template <typename Body>
    static void run(Body body, bool onNewThread) {
        // The qualified name is needed, as a plain run would find this member again. The body is
        // copied on the way, but lambdas that capture by reference still write to the caller's
        // variables.
        fakecalls::run(body, onNewThread);
    }
    static std::string arg(const ZqString& text) {
        // Built from pointer and length, so zero bytes inside the text are kept. For an empty
        // string the text pointer is not used at all, which keeps a null one away from the
        // std::string constructor.
        return std::string(text.length() == 0 ? "" : text.text(), text.length());
    }
    static std::string arg(const ZqBuffer& buffer) {
        return std::to_string(buffer.length()) + " bytes";
    }
    static std::string arg(int32_t number) { return std::to_string(number); }
    static std::string arg(uint32_t number) { return std::to_string(number); }
    // Without this overload a bool would be promoted to int and logged as 1 or 0.
    static std::string arg(bool flag) { return flag ? "true" : "false"; }

    void record(const char* name, std::initializer_list<std::string> args) const {
        // The entry is formatted before the mutex is taken, so the lock covers only the append.
        std::string call = fakecalls::format(name, args);
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(std::move(call));
    }
    double number(const char* name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = numbers_.find(name);
        // Uses find and not the index operator, which would insert missing names and can't be
        // called on a const map.
        return found == numbers_.end() ? 0 : found->second;
    }
    ZqString text(const char* name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        auto found = texts_.find(name);
        return found == texts_.end() ? ZqString() : ZqString(found->second.c_str());
    }
    std::vector<ZqString> list(const char* name) const {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<ZqString> answer;
        auto found = lists_.find(name);
        if (found != lists_.end()) {
            for (const std::string& item : found->second) {
                // Passed on as a C string, so an item that contains a zero byte is cut off there.
                answer.emplace_back(item.c_str());
            }
        }
        return answer;
    }

    ICloudAssetManagerNotificationDelegate* delegate_;
    EngineIntegratorInterface* integrator_;
    // Mutable, like the log below, because const operations such as loginState() also lock and
    // record.
    mutable std::mutex mutex_;
    std::map<std::string, double> numbers_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::vector<std::string>> lists_;
    mutable std::vector<std::string> calls_;
};
