#include "state/identity.h"

#include <gtest/gtest.h>

#include "util/encoding.h"

namespace tolvan::state {
namespace {

std::string token_with(const std::string& payload_json, const std::string& padding = "") {
    return "eyJhbGciOiJub25lIn0." + util::base64url_encode(payload_json) + padding + ".sig";
}

TEST(Identity, ClaimsAndFallbacks) {
    auto full = identity_from_access_token(
        token_with(R"({"zunoId":"z1","sub":"s1","email":"a@b.example","displayName":"Ada","name":"A","orgSlug":"acme"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (Identity{"z1", "a@b.example", "Ada", "acme"}));

    auto from_sub = identity_from_access_token(token_with(R"({"sub":"s1","name":"Bo","email":5})"));
    ASSERT_TRUE(from_sub);
    EXPECT_EQ(*from_sub, (Identity{"s1", std::nullopt, "Bo", std::nullopt}));

    // zunoId of the wrong kind falls back to sub; neither gives no identity.
    EXPECT_EQ(identity_from_access_token(token_with(R"({"zunoId":7,"sub":"s2"})"))->zuno_id, "s2");
    EXPECT_FALSE(identity_from_access_token(token_with(R"({"zunoId":7})")));
    EXPECT_FALSE(identity_from_access_token(token_with(R"({"email":"x"})")));
}

TEST(Identity, PayloadDecoding) {
    const std::string claims = R"({"sub":"abc?>"})";  // base64 of this holds "+" or "/" in the standard alphabet
    EXPECT_TRUE(identity_from_access_token(token_with(claims, "==")));  // padding is removed first
    // No signature piece: the payload runs to the end.
    EXPECT_TRUE(identity_from_access_token("h." + util::base64url_encode(std::string(R"({"sub":"x"})"))));
    EXPECT_FALSE(identity_from_access_token("no-dots-at-all"));
    EXPECT_FALSE(identity_from_access_token(""));
    // The standard alphabet's "+" and "/" are not base64url.
    std::string standard = util::base64_encode(claims);
    while (!standard.empty() && standard.back() == '=') standard.pop_back();
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
    EXPECT_FALSE(identity_from_access_token("h." + standard + ".s"));
    EXPECT_FALSE(identity_from_access_token(token_with("[1,2]")));       // not an object
    EXPECT_FALSE(identity_from_access_token(token_with("{\"sub\":")));   // not JSON
    EXPECT_FALSE(identity_from_access_token("h.e30x.s"));                // bad length
}

TEST(Identity, JsonForm) {
    EXPECT_EQ(identity_to_json(Identity{"z", std::nullopt, "N", std::nullopt}).dump(),
              R"({"email":null,"name":"N","orgSlug":null,"zunoId":"z"})");
}

}  // namespace
}  // namespace tolvan::state
