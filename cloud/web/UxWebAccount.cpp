// The web client's account operations: login with its optional second step, ping, the user's
// record, account creation, password reset and the account page link.
#include "UxWeb.h"

namespace {

constexpr const char* kNoDataText = "No data received.";
constexpr const char* kUnusableTokenText = "Unusable session token received.";

// A member of answer data as text; a missing member, or data that is no dictionary, reads as
// the empty text.
ZqString memberText(const ZqVariant& data, const char* name) {
    return ZqString(data.get(name), false);
}

// The session token an answer hands over, as text, and the error text for an answer that hands
// over none. A token that is not well-formed UTF-8 (read from a lone surrogate escape) is
// refused: "login.json" would keep another text than the one held, so the next automatic login
// would send another token, and no request could send it back as the service wrote it.
ZqString answeredToken(const ZqVariant& data, const char*& refusal) {
    const ZqString token = memberText(data, "token");
    if (token.length() != 0 && !ZqVariant::isJSONText(token)) {
        refusal = kUnusableTokenText;
        return ZqString("");
    }
    refusal = kNoDataText;
    return token;
}

// The decimal integer at the start of a text: leading blanks, an optional sign, digits; 0 when
// there are none. Saturates instead of wrapping.
int64_t leadingInteger(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' ||
           *text == '\v') {
        ++text;
    }
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    int64_t value = 0;
    while (*text >= '0' && *text <= '9') {
        if (value < INT64_MAX / 10) {
            value = value * 10 + (*text - '0');
        }
        ++text;
    }
    return negative ? -value : value;
}

// Compares two texts one decoded character after another; a byte that cannot begin a
// character is compared as a byte.
bool sameCharacters(const ZqString& a, const ZqString& b) {
    const char* x = a.text();
    const char* y = b.text();
    for (;;) {
        uint32_t xLength = 0;
        uint32_t yLength = 0;
        const int32_t xCode = DecodeUTF8Character(x, &xLength);
        const int32_t yCode = DecodeUTF8Character(y, &yLength);
        if (xCode != yCode || xLength != yLength) {
            return false;
        }
        if (xLength == 0) {
            if (*x != *y) {
                return false;
            }
            xLength = 1;
        } else if (*x == '\0') {
            return true;  // both texts ended (an overlong form of 0 is a character like another)
        }
        x += xLength;
        y += xLength;
    }
}

}  // namespace

ZqString UxWeb::pendingLoginUser() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return pendingLoginUser_;
}

bool UxWeb::login(const ZqString& user, const ZqString& password, ZqVariant& data) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        token_ = "";
        pendingLoginUser_ = "";
        pendingLoginPassword_ = "";
    }
    ZqVariant parameters(kVarDictionary);
    parameters["user"] = user;
    parameters["pass"] = password;
    if (!callPost("login", parameters, data)) {
        if (lastErrorCode() == UxWebError::kSecondStepNeeded) {
            const ZqString keptUser(user.text());
            const ZqString keptPassword(password.text());
            std::lock_guard<std::mutex> guard(stateLock_);
            pendingLoginUser_ = keptUser;
            pendingLoginPassword_ = keptPassword;
        }
        return false;
    }
    const char* refusal = nullptr;
    const ZqString token = answeredToken(data, refusal);
    setToken(token);
    if (token.length() != 0) {
        return true;
    }
    setLastError("login", UxWebError::kNoData, refusal);
    return false;
}

bool UxWeb::login(const ZqString& user, const ZqString& password) {
    ZqVariant data;
    return login(user, password, data);
}

bool UxWeb::loginWithTOTP(const ZqString& code, ZqVariant& data) {
    ZqString user;
    ZqString password;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        user = pendingLoginUser_;
        password = pendingLoginPassword_;
    }
    if (user.length() == 0) {
        setLastError("loginWithTOTP", UxWebError::kNoUserName, "No user name specified.");
        return false;
    }
    ZqVariant parameters(kVarDictionary);
    parameters["user"] = user;
    parameters["pass"] = password;
    parameters["totp"] = code;
    if (!callPost("login", parameters, data)) {
        return false;
    }
    const char* refusal = nullptr;
    const ZqString token = answeredToken(data, refusal);
    setToken(token);
    if (token.length() == 0) {
        setLastError("login", UxWebError::kNoData, refusal);
        return false;
    }
    if (data.type() == kVarDictionary) {
        data["username"] = user;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    pendingLoginUser_ = "";
    pendingLoginPassword_ = "";
    return true;
}

bool UxWeb::ping(ZqString& text) {
    text = "";
    ZqVariant data;
    if (!callGet("ping", ZqVariant(kVarDictionary), data)) {
        return false;
    }
    text = memberText(data, "ping");
    return true;
}

bool UxWeb::ping() {
    ZqString text;
    return ping(text);
}

bool UxWeb::getUser(ZqVariant& data) { return callGet("user", ZqVariant(kVarDictionary), data); }

bool UxWeb::createUser(const ZqString& user, const ZqString& email, const ZqString& password,
                       const ZqString& confirmation, bool optin) {
    if (!sameCharacters(password, confirmation)) {
        setLastError("createUser", UxWebError::kPasswordsDiffer, "Passwords don't match.");
        return false;
    }
    ZqVariant parameters(kVarDictionary);
    parameters["user"] = user;
    parameters["email"] = email;
    parameters["password"] = password;
    parameters["optin"] = optin ? "yes" : "no";
    ZqVariant data;
    if (!callGet("user/create", parameters, data)) {
        return false;
    }
    const char* refusal = nullptr;
    const ZqString token = answeredToken(data, refusal);
    setToken(token);
    if (token.length() != 0) {
        log(2, "TOKEN: %s\n", kSecretMarker);
        return true;
    }
    setLastError("createUser", UxWebError::kNoData, refusal);
    return false;
}

bool UxWeb::resetPassword(const ZqString& user, const ZqString& email) {
    ZqVariant parameters(kVarDictionary);
    parameters["user"] = user;
    parameters["email"] = email;
    ZqVariant data;
    if (!callGet("user/reset_password", parameters, data)) {
        return false;
    }
    const ZqString reset = memberText(data, "reset");
    log(2, "tdatareset: %s\n", reset.text());
    if (leadingInteger(reset.text()) == 1) {
        setLastError("resetPassword", UxWebError::kOperationFailed, "Operation failed.");
        return false;
    }
    return true;
}

bool UxWeb::getMagicCookie(ZqString& cookie) {
    cookie = "";
    ZqVariant data;
    if (!callGet("user/magic_cookie", ZqVariant(kVarDictionary), data)) {
        return false;
    }
    const ZqVariant& member = data.get("magic_cookie");
    if (member.string() != nullptr) {
        cookie = *member.string();
    }
    return true;
}

ZqString UxWeb::getAccountPageURL() {
    ZqString link = getBaseURL(false, true);
    ZqString cookie;
    (void)getMagicCookie(cookie);
    if (token().length() != 0 && cookie.length() != 0) {
        ZqString part;
        part.format("account/?action=login&mc=%s", cookie.text());
        link.append(part);
    } else {
        link.append("account/");
    }
    return link;
}
