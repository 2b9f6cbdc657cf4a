/*
 * Checks three small text functions of the account routes: reading the e-mail and code from a
 * body, building the device label, and filtering landing paths. Two of the tests walk a table of
 * inputs and expected results. The only state they keep is fake_env, which the label test fills
 * anew before each call.
 */
#include "api/account/auth.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane {
namespace {

// A wrong type, a repeated key or trailing text empties both fields, even when the e-mail itself
// was good. Unknown keys are ignored, a missing code stays empty, and blanks around the values are
// kept.
TEST(CodeBody, ReadsTextsOrCountsAsNoBody) {
    struct Row {
        std::string_view body, email, code;
    };
    const Row rows[] = {
        {R"({"email":"Ann@Example.com "})", "Ann@Example.com ", ""},
        {R"( {"email":"a@b.c","code":"123456","lang":["x"]} )", "a@b.c", "123456"},
        {R"({"email":"a\u0040b.c","code":" 12 "})", "a@b.c", " 12 "},
        {R"({"email":null,"code":"123456"})", "", ""},
        {R"({"email":"a@b.c","email":"b@b.c","code":"1"})", "", ""},
        {R"({"email":"a@b.c","code":123456})", "", ""},
        {R"({"email":"a@b.c"} x)", "", ""},
        {"", "", ""},
        {"  \n", "", ""},
        {R"("a@b.c")", "", ""},
        {"42", "", ""},
        {"null", "", ""},
        {"{", "", ""},
    };
    for (const Row& row : rows) {
        const CodeBody body = read_code_body(row.body);
        EXPECT_EQ(body.email, row.email) << row.body;
        EXPECT_EQ(body.code, row.code) << row.body;
    }
}

std::map<std::string, std::string> fake_env;
const char* fake_getenv(const char* name) {
    auto it = fake_env.find(name);
    // Like getenv, gives null for an unset name. The pointer is good until fake_env is next
    // assigned.
    return it == fake_env.end() ? nullptr : it->second.c_str();
}

TEST(DeviceLabel, NamesTheUserWhenTheEnvironmentDoes) {
    struct Row {
        std::map<std::string, std::string> env;
        std::string_view label;
    };
    // An empty variable counts as unset, so an empty USER falls through to USERNAME.
    const Row rows[] = {
        {{{"USER", "ann"}, {"USERNAME", "other"}}, "桌面版 · Linux · ann"},
        {{{"USER", ""}, {"USERNAME", "bob"}}, "桌面版 · Linux · bob"},
        {{{"USERNAME", "bob"}}, "桌面版 · Linux · bob"},
        {{{"USER", ""}, {"USERNAME", ""}}, "桌面版 · Linux"},
        {{}, "桌面版 · Linux"},
    };
    for (const Row& row : rows) {
        fake_env = row.env;
        EXPECT_EQ(device_label(fake_getenv), row.label);
    }
}

// The path is trimmed and compared with its case; /inbox is turned into /dashboard, and an
// unlisted path or a full URL gives nullopt.
TEST(LandingPath, KnowsOnlyTheSignUpLandingPages) {
    EXPECT_EQ(landing_path("/mailboxes?welcome=1"), "/mailboxes?welcome=1");
    EXPECT_EQ(landing_path("  /inbox \n"), "/dashboard");
    EXPECT_EQ(landing_path("/"), "/");
    EXPECT_EQ(landing_path("/works"), std::nullopt);
    EXPECT_EQ(landing_path("https://evil.example/"), std::nullopt);
    EXPECT_EQ(landing_path(""), std::nullopt);
    EXPECT_EQ(landing_path("/Inbox"), std::nullopt);
}

}  // namespace
}  // namespace corvane
