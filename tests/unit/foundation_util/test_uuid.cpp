#include <gtest/gtest.h>

#include <set>

#include "util/uuid.h"
#include "unit/foundation_util/printable.h"

namespace tolvan::util {
namespace {

TEST(NewUuid, IsRandomVersion4InCanonicalText) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_TRUE(is_canonical_uuid(id)) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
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
