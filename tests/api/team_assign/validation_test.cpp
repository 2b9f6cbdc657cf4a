// The rule body reader as one table in both modes.
#include "api/team_assign/validation.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

// Repeats the whole piece, so a multi-byte character stays intact; the count is in pieces, not
// bytes.
std::string team_assign_validation_repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

constexpr const char* kValidationId = "0b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Starts from a body that create mode accepts and replaces whole top-level fields, so a row
// differs only where it says so. A null stays in the body as null instead of removing the key,
// which lets the table test explicit nulls.
json validation_create_body(json fields) {
    json body = {{"name", "Bills"}, {"labelKeys", {"bill"}}, {"assigneeProfileId", kValidationId}};
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
    return body;
}

TEST(AssignRuleBody, OneTableInBothModes) {
    const std::string kName = "名称须为 1～80 个字", kKinds = "至少选择 1 类邮件（分类或插件）";
    const std::string kPriority = "priority 无效", kAssignee = "负责人无效";
    const std::string kChannels = "只能选启用中的外部系统 Webhook，最多 10 个";
    // The 51 keys are all different, so their refusal cannot come from repeats. The eleven channel
    // ids are the same valid id: they are refused although they would collapse to one, so the
    // limit applies before duplicates are dropped.
    json fifty_one = json::array(), eleven = json::array();
    for (int i = 0; i < 51; ++i) fifty_one.push_back("k" + std::to_string(i));
    for (int i = 0; i < 11; ++i) eleven.push_back(kValidationId);
    struct Row {
        json body;
        AssignRuleBodyMode mode;
        std::string refusal;  // empty: accepted
    };
    const auto C = AssignRuleBodyMode::create, U = AssignRuleBodyMode::update;
    // Names are trimmed, U+FEFF included, and then measured in UTF-16 units: 40 emoji make 80 and
    // pass, 41 make 82 and fail. An empty object is refused in create mode but is a valid update,
    // and so is clearing both kinds at once. A priority must be stored as a JSON integer, so 10.0
    // and 1e2 fail although their values are whole. An id needs the plain hyphenated form, without
    // braces.
    const Row rows[] = {
        {validation_create_body(
             {{"name", " \uFEFF" + team_assign_validation_repeat("邮", 80) + " "}}),
         C, ""},
        {validation_create_body({{"name", team_assign_validation_repeat("😀", 40)}}), C, ""},
        {validation_create_body({{"name", team_assign_validation_repeat("😀", 41)}}), C, kName},
        {validation_create_body({{"name", " \t "}}), C, kName},
        {json{{"name", nullptr}}, U, kName},
        {json::object(), C, kName},
        {json::object(), U, ""},
        {validation_create_body({{"enabled", 1}}), C, "enabled 须为布尔值"},
        {validation_create_body({{"appIds", {"a", " a ", "b"}}}), C, ""},
        {validation_create_body({{"appIds", {"a", " "}}}), U, kKinds},
        {validation_create_body({{"appIds", {1}}}), U, kKinds},
        {validation_create_body({{"appIds", json::object()}}), U, kKinds},
        {validation_create_body({{"labelKeys", fifty_one}}), C, kKinds},
        {validation_create_body({{"labelKeys", json::array()}, {"appIds", json::array()}}), C,
         kKinds},
        {json{{"labelKeys", json::array()}, {"appIds", json::array()}}, U, ""},
        {validation_create_body({{"priority", 0}}), C, ""},
        {validation_create_body({{"priority", 100000}}), C, ""},
        {validation_create_body({{"priority", -1}}), C, kPriority},
        {validation_create_body({{"priority", 100001}}), C, kPriority},
        {validation_create_body({{"priority", 10.5}}), C, kPriority},
        {validation_create_body({{"priority", 10.0}}), C, kPriority},
        {validation_create_body({{"priority", 1e2}}), C, kPriority},
        {validation_create_body({{"priority", "10"}}), C, kPriority},
        {validation_create_body({{"priority", nullptr}}), C, kPriority},
        {validation_create_body({{"assigneeProfileId", "{0b4e28ba-2fa1-41d2-883f-0016d3cca427}"}}),
         C, kAssignee},
        {validation_create_body({{"assigneeProfileId", "0b4e28ba2fa141d2883f0016d3cca427"}}), C,
         kAssignee},
        {validation_create_body({{"assigneeProfileId", std::string(kValidationId).substr(1)}}), C,
         kAssignee},
        {json{{"name", "x"}, {"labelKeys", {"a"}}}, C, kAssignee},
        {validation_create_body({{"webhookChannelIds", eleven}}), C, kChannels},
        {validation_create_body({{"webhookChannelIds", {"x"}}}), C, kChannels},
        {validation_create_body({{"webhookChannelIds", json::array()}}), C, ""},
    };
    for (const Row& row : rows) {
        auto input = read_assign_rule_body(row.body, row.mode);
        if (row.refusal.empty()) {
            EXPECT_TRUE(input) << row.body.dump() << ": " << (input ? "" : input.error().message);
        } else {
            // An accepted body is turned into the word "accepted", so a missing refusal shows up
            // as a readable mismatch and error() is never read on a success.
            EXPECT_EQ(input ? std::string("accepted") : input.error().message, row.refusal) << row.body.dump();
            if (!input) {
                EXPECT_EQ(input.error().status, 400);
            }
        }
    }
    // Checks the values kept, not just the verdict: app ids are trimmed and deduplicated, so "a",
    // " a " and "b" give two.
    auto kept = read_assign_rule_body(
        validation_create_body(
            {{"appIds", {"a", " a ", "b"}},
             {"assigneeProfileId", "0B4E28BA-2FA1-41D2-883F-0016D3CCA427"},
             {"webhookChannelIds",
              {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}}}),
        AssignRuleBodyMode::create);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->app_ids, (std::vector<std::string>{"a", "b"}));
    // The assignee was sent in upper case and is stored in lower case.
    EXPECT_EQ(kept->assignee_profile_id, kValidationId);
    // Channel ids also lose duplicates but keep their letter case, unlike the assignee.
    EXPECT_EQ(kept->webhook_channel_ids, std::vector<std::string>{"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"});
}

}  // namespace
}  // namespace corvane
