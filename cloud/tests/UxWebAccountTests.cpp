/*
 * Drives the client's account calls against a service double on a local server, and checks what
 * was sent as well as what the client keeps: session token, pending user name and last error. The
 * steps build on each other, because a login sets or clears the token and the pending credentials
 * that later calls in the same test rely on. `take()` hands over the recorded requests and empties
 * the record, so some tests call it just to drop earlier traffic before they count again. Where
 * the service double would answer normally, a test can inject an answer of its own to reach the
 * odd cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "CloudService.h"
#include "UxWebTestSupport.h"

using namespace uxwebtest;
using cloudsim::CloudService;

namespace {

class UxWebAccountTest : public WebFixture {
protected:
    void SetUp() override {
        WebFixture::SetUp();
        // ann gets in with her password alone. tom has the second-step flag and the code 424242,
        // so his password by itself ends in kSecondStepNeeded.
        service.addUser({"ann", "ann@example.invalid", "pw1", false, ""});
        service.addUser({"tom", "tom@example.invalid", "pw2", true, "424242"});
    }

    // The form pairs of the one recorded request.
    std::map<std::string, std::string> onlyForm() {
        // Earlier requests must have been taken already, or the count is not 1. EXPECT_EQ does not
        // end the function, so the empty map below keeps sent[0] from being read when nothing was
        // recorded.
        const auto sent = take();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::map<std::string, std::string>() : pairsOf(sent[0].body);
    }

    CloudService service{server, kApiKey};
};

TEST_F(UxWebAccountTest, loginSendsItsFormAndKeepsTheToken) {
    ZqVariant data;
    ASSERT_TRUE(web->login("ann", "pw1", data)) << web->lastErrorText().text();
    const auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the whole body pins the field order (alphabetical) and shows that the four common
    // parameters travel with the two of the login itself.
    EXPECT_EQ(sent[0].body, std::string("apikey=") + kApiKey +
                                "&appname=QorTest&appver=1.2.0&format=json&pass=pw1&user=ann");
    // The token the client kept must be one the service has on its books, not just some text.
    EXPECT_EQ(service.tokens().count(web->token().text()), 1u);
    EXPECT_STREQ(ZqString(data["username"], false).text(), "ann");

    // A refused login also takes away the token of the successful one before it. No second step
    // was asked for, so no user name stays pending.
    EXPECT_FALSE(web->login("ann", "wrong"));
    EXPECT_EQ(web->lastErrorCode(), -2101);
    EXPECT_EQ(web->token().length(), 0u);
    EXPECT_EQ(web->pendingLoginUser().length(), 0u);
}

TEST_F(UxWebAccountTest, loginAnswersWithoutAUsableToken) {
    LogCapture log;
    web->setLogLevel(1);
    struct Case {
        const char* data;
        bool result;
        const char* token;
    };
    // A token read from a lone surrogate escape is no UTF-8: "login.json" could not keep it as
    // it came. Escaped text that is UTF-8 is a token like another.
    const Case cases[] = {
        {"{}", false, ""},
        {R"({"token":""})", false, ""},
        {R"({"token":12345})", true, "12345"},
        {R"({"token":"a\udc00"})", false, ""},
        {R"({"token":"\ud83c\udfb8\u00e9"})", true, "\xF0\x9F\x8E\xB8\xC3\xA9"},
    };
    for (const Case& c : cases) {
        service.injectAnswer("login", answer(ok(c.data)));
        EXPECT_EQ(web->login("ann", "pw1"), c.result) << c.data;
        // Checked for failures too: the fourth case follows the one that left "12345", so an empty
        // token there shows that a failed login clears the old one.
        EXPECT_STREQ(web->token().text(), c.token);
        if (!c.result) {
            EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);
        }
    }
    // Three of the five cases fail, in table order. A missing and an empty token read as no data;
    // the malformed one has the same code but its own text.
    EXPECT_EQ(log.all(), "UxWeb ERROR: calling method login: -2006 - No data received.\n"
                         "UxWeb ERROR: calling method login: -2006 - No data received.\n"
                         "UxWeb ERROR: calling method login: -2006 - Unusable session token "
                         "received.\n");
}

TEST_F(UxWebAccountTest, loginInTwoStepsWithAOneTimeCode) {
    ZqVariant data;
    // With no first step before it there is no user to send the code for, so the call fails
    // locally and nothing reaches the server.
    EXPECT_FALSE(web->loginWithTOTP("424242", data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoUserName);
    EXPECT_TRUE(take().empty());

    EXPECT_FALSE(web->login("tom", "pw2"));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kSecondStepNeeded);
    EXPECT_STREQ(web->pendingLoginUser().text(), "tom");
    // A second login clears what the first kept.
    EXPECT_FALSE(web->login("ann", "nope"));
    EXPECT_EQ(web->pendingLoginUser().length(), 0u);
    EXPECT_FALSE(web->login("tom", "pw2"));
    take();

    // A wrong code leaves the pending credentials in place, which is why the right code can follow
    // without another login.
    EXPECT_FALSE(web->loginWithTOTP("111111", data));
    EXPECT_EQ(web->lastErrorCode(), -2120);
    EXPECT_STREQ(web->pendingLoginUser().text(), "tom");
    take();
    ASSERT_TRUE(web->loginWithTOTP("424242", data)) << web->lastErrorText().text();
    auto form = onlyForm();
    EXPECT_EQ(form["user"], "tom");
    // The second step sends the password again, so the client has to keep it along with the user
    // name until the step succeeds.
    EXPECT_EQ(form["pass"], "pw2");
    EXPECT_EQ(form["totp"], "424242");
    EXPECT_STREQ(ZqString(data["username"], false).text(), "tom");
    EXPECT_EQ(web->pendingLoginUser().length(), 0u);
    EXPECT_EQ(service.tokens()[web->token().text()], "tom");

    // A second step answered without a token fails under "login" and keeps the credentials.
    EXPECT_FALSE(web->login("tom", "pw2"));
    service.injectAnswer("login", answer(ok("{}")));
    EXPECT_FALSE(web->loginWithTOTP("424242", data));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kNoData);
    EXPECT_STREQ(web->pendingLoginUser().text(), "tom");
}

TEST_F(UxWebAccountTest, accountCreation) {
    // Passwords that differ in their last character never leave the client.
    EXPECT_FALSE(web->createUser("new", "n@example.invalid", "secret\xC3\xA9", "secret\xC3\xA8",
                                 true));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kPasswordsDiffer);
    EXPECT_FALSE(web->createUser("new", "n@example.invalid", "a", "", true));
    // Covers both calls above: an empty confirmation for a filled password is refused locally as
    // well.
    EXPECT_TRUE(take().empty());

    // Two empty texts are equal: the service judges them.
    EXPECT_FALSE(web->createUser("new", "n@example.invalid", "", "", false));
    EXPECT_EQ(web->lastErrorCode(), -2113);
    auto sent = take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(pairsOf(queryOf(sent[0].target))["optin"], "no");

    ASSERT_TRUE(web->createUser("new", "n@example.invalid", "p\xC3\xA9", "p\xC3\xA9", true));
    sent = take();
    ASSERT_EQ(sent.size(), 1u);
    auto query = pairsOf(queryOf(sent[0].target));
    EXPECT_EQ(pathOf(sent[0].target), "/api/rest/v1/user/create");
    EXPECT_EQ(query["optin"], "yes");
    // `pairsOf` leaves percent escapes as they are, hence the escaped form of C3 A9 here. The
    // confirmation is compared in the client and never sent.
    EXPECT_EQ(query["password"], "p%C3%A9");
    EXPECT_EQ(query.count("confirmation"), 0u);
    // Creating an account also signs the new user in, so the token kept belongs to "new".
    EXPECT_EQ(service.tokens()[web->token().text()], "new");

    // The name was taken by the successful call above, so this refusal comes from the service.
    EXPECT_FALSE(web->createUser("new", "n@example.invalid", "x", "x", true));
    EXPECT_EQ(web->lastErrorCode(), -2102);
}

TEST_F(UxWebAccountTest, passwordResetReadings) {
    EXPECT_TRUE(web->resetPassword("ann", "ann@example.invalid"));
    EXPECT_FALSE(web->resetPassword("ann", "other@example.invalid"));
    EXPECT_EQ(web->lastErrorCode(), UxWebError::kOperationFailed);
    struct Case {
        const char* data;
        bool result;
    };
    // Of these values, those that read as the number 1 mean failure, even as text with a blank and
    // a sign. Zero, true and a missing field all count as success.
    const Case cases[] = {
        {R"({"reset":1})", false}, {R"({"reset":" +1"})", false}, {R"({"reset":0})", true},
        {R"({"reset":"true"})", true}, {R"({"reset":true})", true}, {R"({})", true},
    };
    for (const Case& c : cases) {
        service.injectAnswer("user/reset_password", answer(ok(c.data)));
        EXPECT_EQ(web->resetPassword("ann", "ann@example.invalid"), c.result) << c.data;
    }
}

TEST_F(UxWebAccountTest, magicCookieAndAccountLink) {
    const std::string root = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // Without a token the cookie is still asked for, and the link is the plain account page.
    EXPECT_STREQ(web->getAccountPageURL().text(), (root + "account/").c_str());
    ASSERT_EQ(take().size(), 1u);

    ASSERT_TRUE(web->login("ann", "pw1"));
    ZqString cookie;
    ASSERT_TRUE(web->getMagicCookie(cookie));
    // `rfind(prefix, 0)` can match at position 0 alone, so a result of 0 means "starts with".
    EXPECT_EQ(std::string(cookie.text()).rfind("mc-", 0), 0u);
    const std::string link = web->getAccountPageURL().text();
    EXPECT_EQ(link.rfind(root + "account/?action=login&mc=mc-", 0), 0u) << link;

    // A cookie that comes as a number still makes the call succeed, but with an empty text, and
    // the link then falls back to the plain page.
    service.setNumericMagicCookie(true);
    EXPECT_TRUE(web->getMagicCookie(cookie));
    EXPECT_EQ(cookie.length(), 0u);
    EXPECT_STREQ(web->getAccountPageURL().text(), (root + "account/").c_str());
}

TEST_F(UxWebAccountTest, pingAndTheUsersRecord) {
    ZqString pong;
    EXPECT_TRUE(web->ping(pong));
    EXPECT_STREQ(pong.text(), "pong");
    ZqVariant user;
    EXPECT_FALSE(web->getUser(user));
    ASSERT_TRUE(web->login("ann", "pw1"));
    ASSERT_TRUE(web->getUser(user));
    EXPECT_STREQ(ZqString(user["email"], false).text(), "ann@example.invalid");
    const auto sent = take();
    // `back()` picks the getUser call that succeeded, whatever was sent before it.
    EXPECT_EQ(pairsOf(queryOf(sent.back().target))["token"], web->token().text());
}

}  // namespace
