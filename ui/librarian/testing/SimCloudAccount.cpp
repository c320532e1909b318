#include "SimCloudAccount.h"

#include <utility>

#include "EngineInterfaceParamIDs.h"

namespace {

using IDs = EngineInterfaceParamIDs;

std::string textIn(const PlatformValue& arguments, const std::string& key) {
    const auto* members = arguments.dictionaryValue();
    if (!members) return {};
    const auto found = members->find(key);
    return found == members->end() ? std::string() : found->second.stringValue().value_or("");
}

std::string shown(const std::string& text) { return text.empty() ? "''" : text; }

}  // namespace

struct SimCloudAccount::State {
    std::mutex mutex;
    int64_t loginStatus = 0;
    std::vector<std::string> requests;
    int64_t loginResult = 0;
    std::string loginError;
    int64_t createResult = 0;
    int64_t resetResult = 0;
    std::string createError;
    std::string resetError;
};

SimCloudAccount::SimCloudAccount(std::shared_ptr<FakeEngineBridge> fakeBridge)
    : bridge_(std::move(fakeBridge)), state_(std::make_shared<State>()) {
    setLoginStatus(0);
    // The hook may outlive a call in flight, so it holds the state and only a weak bridge.
    bridge_->setWriteHook([state = state_, weakBridge = std::weak_ptr<FakeEngineBridge>(bridge_)](
                              const FakeEngineBridge::Call& call) {
        const auto bridge = weakBridge.lock();
        if (!bridge || call.groupID != IDs::cloud()) return;
        std::unique_lock lock(state->mutex);
        if (call.paramID == IDs::performLogin()) {
            const std::string name = textIn(call.value, IDs::performLogin_UserNameKey());
            state->requests.push_back("performLogin " + shown(name));
            const bool accepted = state->loginResult == 0;
            state->loginStatus = 2;
            bridge->setReadAnswer(IDs::cloud(), IDs::loginStatus(), PlatformValue::integer(2));
            lock.unlock();
            bridge->push(IDs::cloud(), IDs::loginInProcess(), StringParamValue{}, false);
            lock.lock();
            state->loginStatus = accepted ? 1 : 0;
            bridge->setReadAnswer(IDs::cloud(), IDs::loginStatus(), PlatformValue::integer(state->loginStatus));
            bridge->setReadAnswer(IDs::cloud(), IDs::loggedInUserName(), PlatformValue::string(accepted ? name : ""));
            bridge->setReadAnswer(IDs::cloud(), IDs::loginFailed(),
                                  PlatformValue::string(accepted ? std::string() : state->loginError));
            lock.unlock();
            if (accepted) {
                bridge->push(IDs::cloud(), IDs::loginCompleted(), StringParamValue{name}, false);
            } else {
                bridge->push(IDs::cloud(), IDs::loginTerminated(), StringParamValue{}, false);
            }
        } else if (call.paramID == IDs::createUserAccount()) {
            bool wantsPromos = false;
            if (const auto* members = call.value.dictionaryValue()) {
                const auto promos = members->find(IDs::createUserAccount_ReceivePromosKey());
                wantsPromos = promos != members->end() && promos->second.boolValue();
            }
            state->requests.push_back("createUserAccount " + shown(textIn(call.value, IDs::createUserAccount_UserNameKey())) +
                                      " " + shown(textIn(call.value, IDs::createUserAccount_EMailAddressKey())) +
                                      (wantsPromos ? " promos" : " no-promos"));
            if (state->createResult != 0) {
                bridge->setReadAnswer(IDs::cloud(), IDs::lastAccountCreateError(), PlatformValue::string(state->createError));
            }
        } else if (call.paramID == IDs::resetAccountPassword()) {
            state->requests.push_back("resetAccountPassword " +
                                      shown(textIn(call.value, IDs::resetAccountPassword_UserNameKey())) + " " +
                                      shown(textIn(call.value, IDs::resetAccountPassword_EMailAddressKey())));
            if (state->resetResult != 0) {
                bridge->setReadAnswer(IDs::cloud(), IDs::lastResetPasswordError(), PlatformValue::string(state->resetError));
            }
        }
    });
}

SimCloudAccount::~SimCloudAccount() { bridge_->setWriteHook({}); }

void SimCloudAccount::scriptLogin(int64_t status, std::string errorText) {
    std::lock_guard lock(state_->mutex);
    state_->loginResult = status;
    state_->loginError = std::move(errorText);
    bridge_->setStatus(IDs::cloud(), IDs::performLogin(), status);
}

void SimCloudAccount::scriptAccountCreation(int64_t status, std::string errorText) {
    std::lock_guard lock(state_->mutex);
    state_->createResult = status;
    state_->createError = std::move(errorText);
    bridge_->setStatus(IDs::cloud(), IDs::createUserAccount(), status);
}

void SimCloudAccount::scriptPasswordReset(int64_t status, std::string errorText) {
    std::lock_guard lock(state_->mutex);
    state_->resetResult = status;
    state_->resetError = std::move(errorText);
    bridge_->setStatus(IDs::cloud(), IDs::resetAccountPassword(), status);
}

void SimCloudAccount::setPrivacyText(std::string html) {
    bridge_->setReadAnswer(IDs::cloud(), IDs::gDPRHTML(), PlatformValue::string(std::move(html)));
}

void SimCloudAccount::setLoginStatus(int64_t status, const std::string& userName) {
    std::lock_guard lock(state_->mutex);
    state_->loginStatus = status;
    bridge_->setReadAnswer(IDs::cloud(), IDs::loginStatus(), PlatformValue::integer(status));
    bridge_->setReadAnswer(IDs::cloud(), IDs::loggedInUserName(), PlatformValue::string(userName));
}

int64_t SimCloudAccount::loginStatus() const {
    std::lock_guard lock(state_->mutex);
    return state_->loginStatus;
}

int64_t SimCloudAccount::pushLoginInProcess() {
    return bridge_->push(IDs::cloud(), IDs::loginInProcess(), StringParamValue{}, false);
}

int64_t SimCloudAccount::pushLoginCompleted(const std::string& userName) {
    return bridge_->push(IDs::cloud(), IDs::loginCompleted(), StringParamValue{userName}, false);
}

int64_t SimCloudAccount::pushLoginTerminated() {
    return bridge_->push(IDs::cloud(), IDs::loginTerminated(), StringParamValue{}, false);
}

std::vector<std::string> SimCloudAccount::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}
