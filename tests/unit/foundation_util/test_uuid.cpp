/*
 * Checks version-4 UUID generation and the recognition of UUID text. new_uuid_v4 is tested
 * statistically over 1000 ids, and uuid_v4_text is tested on fixed bytes. A FailingRandom scope
 * checks how a failing secure generator is reported. The last table sorts spellings into canonical
 * lower-case hyphenated text and text that is only readable.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/failing_random.h"
#include "unit/foundation_util/printable.h"
#include "util/uuid.h"

namespace tolvan::util {
namespace {

// The 16 bytes behind a canonical text.
std::array<std::uint8_t, 16> bytes_of(const std::string& id) {
    // Expects text that is_canonical_uuid already accepted: 32 hex digits once the hyphens are
    // dropped. It does no checks of its own.
    std::string hex;
    for (char c : id) {
        if (c != '-') hex += c;
    }
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

TEST(NewUuid, IsRandomVersion4InCanonicalText) {
    std::set<std::string> seen;
    // Every bit but the six fixed ones must be seen both set and clear.
    std::array<std::uint8_t, 16> ever_set{}, ever_clear{};
    for (int i = 0; i < 1000; ++i) {
        auto made = new_uuid_v4();
        ASSERT_TRUE(made) << made.error().full_text();
        const std::string id = *made;
        ASSERT_TRUE(is_canonical_uuid(id)) << id;
        const auto b = bytes_of(id);
        EXPECT_EQ(b[6] >> 4, 0x4) << id;  // version 4
        EXPECT_EQ(b[8] >> 6, 0x2) << id;  // RFC 4122 variant
        for (std::size_t k = 0; k < 16; ++k) {
            ever_set[k] |= b[k];
            ever_clear[k] |= static_cast<std::uint8_t>(~b[k]);
        }
        seen.insert(id);
    }
    // Every one of the 1000 ids must be distinct.
    EXPECT_EQ(seen.size(), 1000u);
    for (std::size_t k = 0; k < 16; ++k) {
        // Byte 6 carries the version in its high nibble and byte 8 the variant in its top two
        // bits, so only those bits may be missing from the check.
        const std::uint8_t fixed = k == 6 ? 0xF0 : k == 8 ? 0xC0 : 0x00;
        EXPECT_EQ(ever_set[k] & ever_clear[k], static_cast<std::uint8_t>(~fixed & 0xFF)) << "byte " << k;
    }
}

TEST(NewUuid, SetsTheVersionAndVariantBitsOverTheRandomBytes) {
    struct Bytes {
        std::array<std::uint8_t, 16> random;
        std::string text;
    };
    // Byte 6 gets its high nibble set to 4, and byte 8 gets its top two bits set to 10. So 0x06
    // becomes 0x46, 0x1B becomes 0x4B, and 0x00, 0xFF and 0x7F become 0x80, 0xBF and 0xBF.
    const std::vector<Bytes> cases = {
        {{}, "00000000-0000-4000-8000-000000000000"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
         "00010203-0405-4607-8809-0a0b0c0d0e0f"},
        {{0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0x1B, 0xAD, 0x7F, 0x00, 0x55, 0xAA, 0x12, 0x34, 0x56, 0x78},
         "deadbeef-cafe-4bad-bf00-55aa12345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(uuid_v4_text(c.random), c.text);
}

TEST(NewUuid, FailsWhenTheSecureGeneratorCannotDeliver) {
    Result<std::string> made = Error("not called");
    int asked = 0;
    {
        // The inner block ends the FailingRandom's lifetime before the final call, which must
        // succeed again.
        test::FailingRandom failing;
        made = new_uuid_v4();
        asked = failing.requests();
    }
    EXPECT_GE(asked, 1);
    ASSERT_FALSE(made);
    // The id context comes first in the text, then the random-bytes context, then the underlying
    // reason.
    EXPECT_TRUE(made.error().full_text().starts_with("cannot make a new id: cannot make random bytes: "))
        << made.error().full_text();
    // And works again once the generator does.
    EXPECT_TRUE(new_uuid_v4());
}

struct Case {
    std::string text;
    bool canonical;
    bool readable;
};
void PrintTo(const Case& c, std::ostream* os) { *os << test::printable(c.text); }

class UuidText : public ::testing::TestWithParam<Case> {};

TEST_P(UuidText, RecognisesItsForms) {
    const auto& c = GetParam();
    EXPECT_EQ(is_canonical_uuid(c.text), c.canonical) << c.text;
    EXPECT_EQ(is_uuid_text(c.text), c.readable) << c.text;
}

// Canonical means lower-case 8-4-4-4-12 with hyphens. Readable also takes upper case, no hyphens,
// braces or a urn:uuid: prefix, but only one change from the canonical form: braces or the urn
// prefix around the unhyphenated form are refused. Another grouping, stray characters or a wrong
// length are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, UuidText,
    ::testing::Values(Case{"0f8fad5b-d9cb-469f-a165-70867728950e", true, true},
                      Case{"0F8FAD5B-D9CB-469F-A165-70867728950E", false, true},
                      Case{"0f8fad5bd9cb469fa16570867728950e", false, true},
                      Case{"{0f8fad5b-d9cb-469f-a165-70867728950e}", false, true},
                      Case{"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", false, true},
                      Case{"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E", false, true},
                      Case{"{0f8fad5bd9cb469fa16570867728950e}", false, false},
                      Case{"urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}", false, false},
                      Case{"urn:uuid:0f8fad5bd9cb469fa16570867728950e", false, false},
                      Case{"0f8fad5b-d9cb-469f-a165-70867728950", false, false},
                      Case{"0f8fad5b-d9cb-469f-a165-70867728950e0", false, false},
                      Case{"0f8fad5bd-9cb-469f-a165-70867728950e", false, false},
                      Case{"0f8fad5g-d9cb-469f-a165-70867728950e", false, false},
                      Case{"0f8fad5b_d9cb_469f_a165_70867728950e", false, false},
                      Case{" 0f8fad5b-d9cb-469f-a165-70867728950e", false, false},
                      Case{"../../0f8fad5b-d9cb-469f-a165-7086772", false, false}, Case{"", false, false}));

}  // namespace
}  // namespace tolvan::util
