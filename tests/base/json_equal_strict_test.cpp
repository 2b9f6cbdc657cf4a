// Strict JSON equality: number kinds apart, objects by their members whatever the order.
#include <gtest/gtest.h>

#include "base/json_fields.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(JsonEqualStrict, TellsNumberKindsApartAndIgnoresKeyOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case kCases[] = {
        {"24", "24", true},
        {"24", "24.0", false},
        {"-1", "-1", true},
        {"-1", "-1.0", false},
        {"1e2", "100", false},
        {"1e2", "100.0", true},
        {"0", "-0", true},
        {"18446744073709551615", "18446744073709551615", true},
        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
        {R"({"a":1})", R"({"a":1.0})", false},
        {R"([[1,[2]],3])", R"([[1,[2]],3])", true},
        {R"([[1,[2]],3])", R"([[1,[2.0]],3])", false},
        {R"([1,2])", R"([2,1])", false},
        {R"({"a":null})", R"({})", false},
        {"null", "null", true},
        {R"("24")", "24", false},
        {"true", "1", false},
        {R"("ab")", R"("ab")", true},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(json_equal_strict(json::parse(c.a), json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(json_equal_strict(json::parse(c.b), json::parse(c.a)), c.equal) << c.b << " vs " << c.a;
    }
    // A value built in code is a non-negative integer like a parsed one.
    EXPECT_TRUE(json_equal_strict(json(24), json::parse("24")));
    EXPECT_FALSE(json_equal_strict(json(24), json(24.0)));
}

}  // namespace
}  // namespace corvane
