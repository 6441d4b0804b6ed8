/*
 * Tests the token record's JSON writer and reader and the keyring helpers that store it.
 * tokens_json must give compact JSON in a fixed member order, replace bad UTF-8 and round-trip
 * through parse_tokens. parse_tokens accepts only one whole object with a text access_token and an
 * integer expires_at inside int64. read_token_entry, write_token_entry and delete_token_entry run
 * against MemoryStore, whose injected failures and counters show three things: reading treats any
 * keyring or parse failure as signed out and leaves the item alone, writing passes the keyring's
 * error text through, and deleting swallows errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "platform/secrets/memory_store.h"
#include "state/tokens.h"

namespace tolvan::state {

// Readable failure messages (test tokens only).
void PrintTo(const Tokens& t, std::ostream* os) {
    *os << tokens_json(t);
}

namespace {

using platform::secrets::MemoryStore;

// Used as a token value whose presence in error text the tests can detect; its content is never
// interpreted here.
constexpr const char* kSecret = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.c2ln";

// A complete record with a refresh token, reused so that written and read-back values can be
// compared.
Tokens sample() { return Tokens{kSecret, "refresh-1", 1700000000}; }

TEST(TokensJson, CompactFormInDeclaredOrder) {
    // A missing refresh token is written as an explicit null rather than left out, and a negative
    // expiry is written as a plain integer.
    EXPECT_EQ(tokens_json(Tokens{"a", std::nullopt, 1700000000}),
              R"({"access_token":"a","refresh_token":null,"expires_at":1700000000})");
    EXPECT_EQ(tokens_json(Tokens{"a", "r", -5}),
              R"({"access_token":"a","refresh_token":"r","expires_at":-5})");
}

TEST(TokensJson, EscapesTextAndSurvivesInvalidUtf8) {
    EXPECT_EQ(tokens_json(Tokens{"q\"b\\s/\n\x01\xC3\xA9", std::nullopt, 0}),
              "{\"access_token\":\"q\\\"b\\\\s/\\n\\u0001\xC3\xA9\",\"refresh_token\":null,\"expires_at\":0}");
    // A bad byte is replaced instead of throwing.
    std::string out;
    ASSERT_NO_THROW(out = tokens_json(Tokens{"a\xFF", std::string("\xC3"), 1}));
    // Each invalid sequence, a stray FF or a lone lead byte C3 at the end, becomes one U+FFFD,
    // written as the bytes EF BF BD.
    EXPECT_EQ(out, "{\"access_token\":\"a\xEF\xBF\xBD\",\"refresh_token\":\"\xEF\xBF\xBD\",\"expires_at\":1}");
}

TEST(TokensJson, RoundTrips) {
    // The cases cover empty strings, an empty but present refresh token, characters up to four
    // UTF-8 bytes and both int64 extremes, which a double could not hold exactly.
    const Tokens cases[] = {
        sample(),
        {"a", std::nullopt, 0},
        {"", "", -1},
        {"x\"y\\z\n\t\u00e9\u4e2d\U0001F600", "r/1", std::numeric_limits<int64_t>::max()},
        {"a", std::nullopt, std::numeric_limits<int64_t>::min()},
    };
    for (const auto& t : cases) {
        auto back = parse_tokens(tokens_json(t));
        // ASSERT ends the test at the first case that fails to parse, before the next line
        // dereferences the failed result.
        ASSERT_TRUE(back.ok()) << tokens_json(t) << ": " << back.error().message();
        EXPECT_EQ(*back, t) << tokens_json(t);
    }
}

// One table row: a label printed on failure, the input text, and the record it must parse to.
struct ReaderCase {
    const char* name;
    std::string text;
    std::optional<Tokens> expected;  // none: unreadable
};

TEST(TokensReader, Rules) {
    // refresh_token may be absent or null but otherwise must be text. Member order and unknown
    // members do not matter. expires_at must be a plain JSON integer, so 5.0 and 5e0 fail even
    // though they equal 5. Values one past either int64 bound fail rather than clamp. The input
    // must be exactly one object, with only white space around it.
    const ReaderCase cases[] = {
        {"complete", R"({"access_token":"a","refresh_token":"r","expires_at":5})", Tokens{"a", "r", 5}},
        {"refresh null", R"({"access_token":"a","refresh_token":null,"expires_at":5})", Tokens{"a", std::nullopt, 5}},
        {"refresh missing", R"({"access_token":"a","expires_at":5})", Tokens{"a", std::nullopt, 5}},
        {"members in another order", R"({"expires_at":-7,"access_token":"a"})", Tokens{"a", std::nullopt, -7}},
        {"extra members ignored", R"({"access_token":"a","expires_at":5,"scope":"x","n":[1]})", Tokens{"a", std::nullopt, 5}},
        {"surrounding white space", " \n{\"access_token\":\"a\",\"expires_at\":5}\n ", Tokens{"a", std::nullopt, 5}},
        {"largest int64", R"({"access_token":"a","expires_at":9223372036854775807})", Tokens{"a", std::nullopt, INT64_MAX}},
        {"smallest int64", R"({"access_token":"a","expires_at":-9223372036854775808})", Tokens{"a", std::nullopt, INT64_MIN}},
        {"access_token missing", R"({"refresh_token":"r","expires_at":5})", std::nullopt},
        {"access_token null", R"({"access_token":null,"expires_at":5})", std::nullopt},
        {"access_token a number", R"({"access_token":7,"expires_at":5})", std::nullopt},
        {"expires_at missing", R"({"access_token":"a"})", std::nullopt},
        {"expires_at 1.5", R"({"access_token":"a","expires_at":1.5})", std::nullopt},
        {"expires_at 5.0", R"({"access_token":"a","expires_at":5.0})", std::nullopt},
        {"expires_at 5e0", R"({"access_token":"a","expires_at":5e0})", std::nullopt},
        {"expires_at as text", R"({"access_token":"a","expires_at":"5"})", std::nullopt},
        {"expires_at null", R"({"access_token":"a","expires_at":null})", std::nullopt},
        {"expires_at just past int64", R"({"access_token":"a","expires_at":9223372036854775808})", std::nullopt},
        {"expires_at beyond uint64", R"({"access_token":"a","expires_at":99999999999999999999999})", std::nullopt},
        {"expires_at below int64", R"({"access_token":"a","expires_at":-9223372036854775809})", std::nullopt},
        {"refresh_token 5", R"({"access_token":"a","refresh_token":5,"expires_at":5})", std::nullopt},
        {"refresh_token false", R"({"access_token":"a","refresh_token":false,"expires_at":5})", std::nullopt},
        {"refresh_token object", R"({"access_token":"a","refresh_token":{},"expires_at":5})", std::nullopt},
        {"not JSON", "access_token=a", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing garbage", R"({"access_token":"a","expires_at":5}x)", std::nullopt},
        {"two objects", R"({"access_token":"a","expires_at":5}{})", std::nullopt},
        {"array", R"([{"access_token":"a","expires_at":5}])", std::nullopt},
        {"text", R"("a")", std::nullopt},
        {"null", "null", std::nullopt},
        {"invalid UTF-8 in a text", "{\"access_token\":\"a\xFF\",\"expires_at\":5}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_tokens(c.text);
        if (c.expected) {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
            EXPECT_EQ(*got, *c.expected) << c.name;
        } else {
            // Unreadable cases check only that parsing fails; the error text is not compared here.
            EXPECT_FALSE(got.ok()) << c.name;
        }
    }
}

TEST(TokensReader, ErrorsNeverQuoteTheInput) {
    // Each input carries kSecret: cut short, followed by a wrong-typed value, followed by garbage,
    // or on its own.
    const std::string inputs[] = {
        std::string(R"({"access_token":")") + kSecret,                      // cut short
        std::string(R"({"access_token":")") + kSecret + R"(","expires_at":"x"})",
        std::string(R"({"access_token":")") + kSecret + R"(","expires_at":1}garbage)",
        std::string(kSecret),
    };
    for (const auto& in : inputs) {
        auto got = parse_tokens(in);
        ASSERT_FALSE(got.ok());
        // The full error text must not contain the secret's first three characters, so errors may
        // name a kind or place of failure but never echo input text.
        EXPECT_EQ(got.error().full_text().find("eyJ"), std::string::npos) << got.error().full_text();
        // The message must still say something, so the input cannot be hidden by returning an
        // empty error.
        EXPECT_FALSE(got.error().message().empty());
    }
}

TEST(TokenEntry, WriteReadDelete) {
    MemoryStore store;
    EXPECT_EQ(read_token_entry(store), std::nullopt);

    ASSERT_TRUE(write_token_entry(store, sample()).ok());
    // The stored item is exactly the tokens_json text.
    EXPECT_EQ(store.item(), tokens_json(sample()));
    EXPECT_EQ(read_token_entry(store), sample());

    const Tokens next{"access-2", std::nullopt, 1700003600};
    // A second write replaces the whole item, so the old refresh token is gone when the new record
    // has none.
    ASSERT_TRUE(write_token_entry(store, next).ok());
    EXPECT_EQ(store.item(), R"({"access_token":"access-2","refresh_token":null,"expires_at":1700003600})");
    EXPECT_EQ(read_token_entry(store), next);

    delete_token_entry(store);
    EXPECT_EQ(store.item(), std::nullopt);
    EXPECT_EQ(read_token_entry(store), std::nullopt);
    // delete_token_entry returns nothing, so this only requires that a delete with nothing stored
    // does not fail or throw.
    delete_token_entry(store);  // nothing left: still fine
}

TEST(TokenEntry, UnreadableItemMeansSignedOutAndStaysUntouched) {
    // For each unreadable text, reading returns nothing, and the counters prove the item was
    // neither rewritten nor removed.
    for (const std::string bad : {"not json", R"({"access_token":"a","expires_at":"soon"})", "[]"}) {
        MemoryStore store(bad);
        EXPECT_EQ(read_token_entry(store), std::nullopt) << bad;
        EXPECT_EQ(store.item(), bad);
        EXPECT_EQ(store.write_count(), 0);
        EXPECT_EQ(store.remove_count(), 0);
    }
}

// A read error text, a locked keyring and a missing service all give no tokens, and the locked
// case also keeps the item.
TEST(TokenEntry, KeyringFailuresOnReadMeanSignedOut) {
    MemoryStore store(tokens_json(sample()));
    store.set_read_error("Could not connect: No such file or directory");
    EXPECT_EQ(read_token_entry(store), std::nullopt);

    MemoryStore locked(tokens_json(sample()));
    locked.simulate_locked();
    EXPECT_EQ(read_token_entry(locked), std::nullopt);
    EXPECT_EQ(locked.item(), tokens_json(sample()));

    MemoryStore gone(tokens_json(sample()));
    gone.simulate_no_service();
    EXPECT_EQ(read_token_entry(gone), std::nullopt);

    // Once the keyring answers again, the same item reads as signed in.
    gone.clear_failures();
    // Clearing the failures restores normal reads, showing that the failed reads did not alter the
    // stored item.
    EXPECT_EQ(read_token_entry(gone), sample());
}

TEST(TokenEntry, WriteErrorIsTheKeyringsOwnAndKeepsTheItem) {
    MemoryStore store(tokens_json(sample()));
    store.set_write_error("Cannot create an item in a locked collection");
    auto r = write_token_entry(store, Tokens{"other", std::nullopt, 1});
    ASSERT_FALSE(r.ok());
    // The result carries the keyring's text unchanged, and the previous item stays in place.
    EXPECT_EQ(r.error().full_text(), "Cannot create an item in a locked collection");
    EXPECT_EQ(store.item(), tokens_json(sample()));

    MemoryStore gone;
    gone.simulate_no_service();
    auto r2 = write_token_entry(gone, sample());
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().full_text(), "The name org.freedesktop.secrets was not provided by any .service files");
    // The error must not include the token that was being written.
    EXPECT_EQ(r2.error().full_text().find(kSecret), std::string::npos);
}

// The remove error is visible only in the item surviving; after the error is cleared, the same
// call removes the item.
TEST(TokenEntry, DeleteIgnoresErrors) {
    MemoryStore store(tokens_json(sample()));
    store.set_remove_error("The name org.freedesktop.secrets was not provided by any .service files");
    delete_token_entry(store);
    EXPECT_EQ(store.item(), tokens_json(sample()));
    store.set_remove_error(std::nullopt);
    delete_token_entry(store);
    EXPECT_EQ(store.item(), std::nullopt);
}

}  // namespace
}  // namespace tolvan::state
