/*
 * Tests the redirect handling used at sign-in. query_param reads one decoded value from a parsed
 * URL, callback_page wraps a message in a fixed HTML page, and decide_callback turns a request
 * target plus the expected state into a CallbackStep. That step says how to answer the browser and
 * whether the attempt ends with a code, ends with a failure or keeps waiting. The table test
 * checks every field of the step, including that state_mismatch is set exactly when the mismatch
 * message is shown.
 */
#include "auth/callback.h"

#include <gtest/gtest.h>

namespace tolvan::auth {
namespace {

// Prefixes a fixed origin because the target is only a path and query. An unparsable URL yields a
// sentinel string rather than nullopt, so a failed parse can never pass a case that expects no
// value.
std::optional<std::string> param(const std::string& target, const std::string& key) {
    auto url = util::parse_url("http://127.0.0.1" + target);
    if (!url) return std::string("<unparsable>");
    return query_param(*url, key);
}

TEST(QueryParam, ReadsFormEncodedPairs) {
    EXPECT_EQ(param("/callback?code=abc&state=xyz", "state"), "xyz");
    EXPECT_EQ(param("/callback?state=right&state=wrong", "state"), "right");  // the first value counts
    EXPECT_EQ(param("/callback?code", "code"), "");                          // no "=": empty value
    EXPECT_EQ(param("/callback?code=", "code"), "");
    EXPECT_EQ(param("/callback?&&code=1&", "code"), "1");                    // empty pieces skipped
    EXPECT_EQ(param("/callback?co%64e=a+b%2Bc", "code"), "a b+c");           // keys and values decoded
    EXPECT_EQ(param("/callback?error=%E2%9C%93", "error"), "\u2713");
    EXPECT_EQ(param("/callback?error=%FF", "error"), "\uFFFD");               // invalid UTF-8 replaced
    EXPECT_EQ(param("/callback?Code=1", "code"), std::nullopt);              // keys are case-sensitive
    EXPECT_EQ(param("/callback", "code"), std::nullopt);
    EXPECT_EQ(param("/callback?", "code"), std::nullopt);
    EXPECT_EQ(param("/callback?a=1#code=2", "code"), std::nullopt);         // the fragment is not the query
}

// The message is inserted without escaping, so the bold tags reach the page as markup.
TEST(CallbackPage, ExactMarkup) {
    const CallbackReply page = callback_page("Hi <b>there</b>");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body,
              "<html><body style=\"font-family:-apple-system,sans-serif;padding:40px\"><h2>Tolvan Meet</h2><p>Hi "
              "<b>there</b></p></body></html>");
}

TEST(DecideCallback, Table) {
    using A = CallbackStep::Answer;
    using O = CallbackStep::Outcome;
    // Twenty-two URL-safe characters, the length make_state produces.
    const std::string state = "s0me-State_0123456789a";
    struct Case {
        std::string target;
        A answer;
        std::string message;
        O outcome;
        std::string value;
    };
    // Each row gives the request target, the expected answer to the browser, the page message, the
    // outcome and its value, which is the code or the failure text.
    const Case cases[] = {
        {"/callback?code=C0de&state=" + state, A::Page, std::string(kSignedInMessage), O::Code, "C0de"},
        {"/callback?state=" + state + "&code=", A::Page, std::string(kSignedInMessage), O::Code, ""},
        {"/callback?code&state=" + state, A::Page, std::string(kSignedInMessage), O::Code, ""},
        {"/callback?state=" + state + "&state=other&code=x", A::Page, std::string(kSignedInMessage), O::Code, "x"},
        {"/callback?code=a%20b+c&state=" + state, A::Page, std::string(kSignedInMessage), O::Code, "a b c"},
        // Another path, however close, is not the callback; waiting goes on.
        {"/favicon.ico", A::NotFound, "", O::Wait, ""},
        {"/callback/?code=x&state=" + state, A::NotFound, "", O::Wait, ""},
        {"/Callback?code=x&state=" + state, A::NotFound, "", O::Wait, ""},
        {"/", A::NotFound, "", O::Wait, ""},
        // The error path with the right state ends the attempt; an error wins over a code.
        {"/callback?error=access_denied&state=" + state, A::Page, std::string(kCancelledMessage), O::Failure,
         "Zuno-ID: access_denied"},
        {"/callback?code=x&error=access+denied%21&state=" + state, A::Page, std::string(kCancelledMessage), O::Failure,
         "Zuno-ID: access denied!"},
        // Without the right state nothing ends the attempt, the error path included.
        {"/callback?error=access_denied&state=wrong", A::Page, std::string(kMismatchMessage), O::Wait, ""},
        {"/callback?error=you+have+been+hacked", A::Page, std::string(kMismatchMessage), O::Wait, ""},
        {"/callback?code=x", A::Page, std::string(kMismatchMessage), O::Wait, ""},
        {"/callback?code=x&state=" + state + "x", A::Page, std::string(kMismatchMessage), O::Wait, ""},
        {"/callback?code=x&state=", A::Page, std::string(kMismatchMessage), O::Wait, ""},
        {"/callback?state=wrong&state=" + state + "&code=x", A::Page, std::string(kMismatchMessage), O::Wait, ""},
        // The right state and no code: no page, and the attempt fails.
        {"/callback?state=" + state, A::Drop, "", O::Failure, "no code in redirect"},
    };
    for (const auto& c : cases) {
        const CallbackStep step = decide_callback(c.target, state);
        EXPECT_EQ(step.answer, c.answer) << c.target;
        EXPECT_EQ(step.message, c.message) << c.target;
        EXPECT_EQ(step.outcome, c.outcome) << c.target;
        EXPECT_EQ(step.value, c.value) << c.target;
        // state_mismatch has no column of its own: it must be true exactly for the rows that show
        // kMismatchMessage, even though their outcome stays Wait.
        EXPECT_EQ(step.state_mismatch, c.message == kMismatchMessage) << c.target;
    }
}

TEST(DecideCallback, UnparsableTargetIsDroppedAndNotDecisive) {
    // A bare asterisk is not a usable target; it gets no page and leaves the attempt waiting
    // instead of failing it.
    const CallbackStep step = decide_callback("*", "state");
    EXPECT_EQ(step.answer, CallbackStep::Answer::Drop);
    EXPECT_EQ(step.outcome, CallbackStep::Outcome::Wait);
}

}  // namespace
}  // namespace tolvan::auth
