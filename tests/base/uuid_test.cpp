#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane {
namespace {

TEST(Uuid, NewIdsAreRandomVersion4InLowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
        {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"1b4e28ba2fa141d2883f0016d3cca427", false},
        {"{1b4e28ba-2fa1-41d2-883f-0016d3cca427}", false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca4270", false},
        {"1b4e28ba-2fa1-41d2-883f_0016d3cca427", false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca42g", false},
        {"1b4e28b--2fa1-41d2-883f-0016d3cca427", false},
        {" 1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_uuid(row.text), row.ok) << row.text;
}

}  // namespace
}  // namespace corvane
