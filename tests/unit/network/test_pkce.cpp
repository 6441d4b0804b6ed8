/*
 * Tests the PKCE helpers: code_challenge against a known verifier and challenge pair, and the
 * length, alphabet and uniqueness of the values from make_code_verifier and make_state.
 */
#include "auth/pkce.h"

#include <gtest/gtest.h>

#include <set>

#include "util/encoding.h"
#include "util/hash.h"

namespace tolvan::auth {
namespace {

bool url_safe(const std::string& s) {
    return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(Pkce, ChallengeMatchesTheRfc7636Example) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifierChallengeAndStateHaveTheirForms) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        auto verifier = make_code_verifier();
        auto state = make_state();
        ASSERT_TRUE(verifier.ok() && state.ok());
        const std::string challenge = code_challenge(*verifier);
        EXPECT_EQ(verifier->size(), 43u);
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_EQ(state->size(), 22u);
        EXPECT_TRUE(url_safe(*verifier) && url_safe(challenge) && url_safe(*state));
        EXPECT_EQ(challenge, util::base64url_encode(std::span<const std::uint8_t>(util::sha256(*verifier))));
        // 43 base64url characters without padding decode to 32 random bytes, and the 22 of the
        // state decode to 16.
        EXPECT_EQ(util::base64url_decode(*verifier)->size(), 32u);
        EXPECT_EQ(util::base64url_decode(*state)->size(), 16u);
        // Verifiers and states share one set, so any repeat across the twenty rounds fails, even a
        // state equal to a verifier.
        EXPECT_TRUE(seen.insert(*verifier).second);
        EXPECT_TRUE(seen.insert(*state).second);
    }
}

}  // namespace
}  // namespace tolvan::auth
