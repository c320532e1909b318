// Account creation, password reset and the privacy text.

#include "CloudAssetManager.h"
#include "UxWeb.h"

// A failure returns kNothingToDo and leaves the web client's message for lastAccountCreateError();
// success does not clear an earlier message, so read it only after a failure.
CloudAssetManagerResult CloudAssetManager::createUserAccount(const std::string& email,
                                                             const std::string& userName,
                                                             const std::string& password,
                                                             const std::string& confirmation,
                                                             bool receivePromotions) {
    // The new account's token goes into the web client: no other login may run meanwhile.
    std::lock_guard<std::mutex> login(loginMutex_);
    UxWeb::Ref web = UxWeb::getInstance();
    if (!web->createUser(ZqString(userName.c_str()), ZqString(email.c_str()),
                         ZqString(password.c_str()), ZqString(confirmation.c_str()),
                         receivePromotions)) {
        // Copied before textMutex_ is taken, so the lock covers just the assignment and the
        // getters never wait on the web client.
        const std::string text = web->lastErrorText().text();
        std::lock_guard<std::mutex> guard(textMutex_);
        lastAccountCreateError_ = text;
        return CloudResult::kNothingToDo;
    }
    // Runs with loginMutex_ still held; std::mutex is not recursive, so nothing called from here
    // may lock it again on this thread.
    completeLogin();
    return CloudResult::kSuccess;
}

// Takes no loginMutex_, and reports failure as kRefused, not the kNothingToDo of
// createUserAccount.
CloudAssetManagerResult CloudAssetManager::resetAccountPassword(const std::string& userName,
                                                                const std::string& email) {
    UxWeb::Ref web = UxWeb::getInstance();
    if (!web->resetPassword(ZqString(userName.c_str()), ZqString(email.c_str()))) {
        const std::string text = web->lastErrorText().text();
        std::lock_guard<std::mutex> guard(textMutex_);
        lastResetPasswordError_ = text;
        return CloudResult::kRefused;
    }
    return CloudResult::kSuccess;
}

// Asks the web client on every call and keeps no copy; an empty result can mean a failed request,
// a missing text or an empty one.
std::string CloudAssetManager::getPrivacyPolicyHTML() {
    ZqVariant data;
    if (!UxWeb::getInstance()->getAssetData("privacypolicy_body", data)) {
        return std::string();
    }
    const ZqString* text = data.get("data").string();
    // The explicit length keeps any text after an embedded zero byte.
    return text != nullptr ? std::string(text->text(), text->length()) : std::string();
}
