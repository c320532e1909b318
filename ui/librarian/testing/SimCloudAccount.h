#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeEngineBridge.h"

// The cloud account service as the screens meet it behind the engine bridge: through a
// FakeEngineBridge it answers "performLogin", "createUserAccount" and "resetAccountPassword"
// with scripted statuses (with the service's error text kept for "loginFailed",
// "lastAccountCreateError" and "lastResetPasswordError" after a refusal), and the reads of "loginStatus", "loggedInUserName"
// and "gDPRHTML". A login announces itself as the cloud client does, on the thread that sent it:
// "loginInProcess", then "loginCompleted" with the user's name or "loginTerminated". It installs
// the bridge's write hook for as long as it lives. It keeps no password: its record of the
// requests leaves them out. Any thread.
class SimCloudAccount {
public:
    explicit SimCloudAccount(std::shared_ptr<FakeEngineBridge> bridge);
    ~SimCloudAccount();
    SimCloudAccount(const SimCloudAccount&) = delete;
    SimCloudAccount& operator=(const SimCloudAccount&) = delete;

    // The status of every later login (0 logs the user in) and the reason a refusal leaves for
    // "loginFailed".
    void scriptLogin(int64_t status, std::string errorText = {});
    // The status of every later creation or reset, and the error text a refusal leaves.
    void scriptAccountCreation(int64_t status, std::string errorText = {});
    void scriptPasswordReset(int64_t status, std::string errorText = {});
    // The privacy terms' HTML ("gDPRHTML"); none is answered until one is set.
    void setPrivacyText(std::string html);
    // What "loginStatus" (0 none, 1 logged in, 2 in progress) and "loggedInUserName" read.
    void setLoginStatus(int64_t status, const std::string& userName = {});
    int64_t loginStatus() const;

    // Announcements of the cloud client, on the caller's thread; each answers the registry's
    // status.
    int64_t pushLoginInProcess();
    int64_t pushLoginCompleted(const std::string& userName);
    int64_t pushLoginTerminated();

    // The account commands received, in order, one line each without passwords:
    // "performLogin <name>", "createUserAccount <name> <e-mail> promos|no-promos",
    // "resetAccountPassword <name> <e-mail>" (an empty text shown as '').
    std::vector<std::string> requests() const;

private:
    struct State;

    std::shared_ptr<FakeEngineBridge> bridge_;
    std::shared_ptr<State> state_;
};
