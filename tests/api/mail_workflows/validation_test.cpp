// The number reading and the body checks of a workflow as tables, then the reference checks
// against the gateway stand-in (members, catalogue, channels).
#include "api/mail_workflows/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "workflow_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// Each row pairs a JSON value with the number it must read as. Text is trimmed first, with U+3000
// and U+FEFF counted as white space, so blank text gives 0 and " 12 " gives 12. A number too large
// for a double, such as "1e400", becomes infinity instead of failing. An array of one element
// reads as that element when it is null, a number or text: [7] gives 7 and [" 8 "] gives 8. But
// [true] is not a number, although a bare true is 1.
TEST(JsonToNumber, ConvertsAsThePagesScriptEngineDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        double number;  // NaN: not a number
    };
    const Case cases[] = {
        {nullptr, 0},
        {false, 0},
        {true, 1},
        {12, 12},
        {-3, -3},
        {2.5, 2.5},
        {"", 0},
        {" \t\u3000\uFEFF", 0},
        {" 12 ", 12},
        {"\uFEFF7", 7},
        {"+5", 5},
        {"-5", -5},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"1e400", inf},
        {"Infinity", inf},
        {"+Infinity", inf},
        {"-Infinity", -inf},
        {"infinity", NAN},
        {"1e3x", NAN},
        {"0x10", NAN},
        {"+-5", NAN},
        {"--5", NAN},
        {"e3", NAN},
        {".", NAN},
        {"+", NAN},
        {"1 2", NAN},
        {json::array(), 0},
        {json::array({nullptr}), 0},
        {json::array({7}), 7},
        {json::array({" 8 "}), 8},
        {json::array({true}), NAN},
        {json::array({json::array()}), NAN},
        {json::array({json::object()}), NAN},
        {json::array({1, 2}), NAN},
        {json::object(), NAN},
    };
    for (const Case& c : cases) {
        const double got = json_to_number(c.value);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct result; these rows
        // need the isnan test.
        if (std::isnan(c.number))
            EXPECT_TRUE(std::isnan(got)) << c.value.dump() << " gave " << got;
        else
            EXPECT_EQ(got, c.number) << c.value.dump();
    }
}

// Whole pieces are appended as bytes, so a multi-byte UTF-8 character is never split. A count of
// zero or less gives an empty string.
std::string mail_workflows_validation_repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Only the form of this id matters to the body check, which gets a body, a flag and a language but
// no request context, so no such member has to exist.
constexpr const char* kAssignee = "0b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr const char* kChannel = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Gives the smallest body a create accepts, with `fields` laid over it. A given key replaces the
// default, and a null value is stored as null instead of removing the key. A row that needs a
// required field to be missing must therefore build its own object.
json create_body(json fields) {
    json body = {{"name", "Bills"}, {"labelKeys", {"bill"}}, {"assigneeProfileId", kAssignee}};
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
    return body;
}

TEST(WorkflowBody, RefusesTheFirstBadFieldWithItsMessage) {
    const std::string kName = "名称须为 1～80 个字";
    const std::string kPriority = "priority 无效";
    const std::string kLabels = "至少选择 1 个分类，最多 50 个";
    const std::string kChannels = "只能选启用中的外部系统 Webhook，最多 10 个";
    json fifty_one = json::array();
    // All 51 keys are equal and would shrink to one if duplicates were merged first. The refusal
    // shows that the limit is applied to the list as sent.
    for (int i = 0; i < 51; ++i) fifty_one.push_back("k");
    json eleven = json::array();
    // Eleven entries with only two different ids: the limit of 10 must be applied before
    // duplicates are merged, or this list would pass.
    for (int i = 0; i < 11; ++i) eleven.push_back(i < 10 ? kChannel : "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    struct Row {
        json body;
        std::string refusal;  // empty: accepted
    };
    // The checks run in a fixed order and stop at the first failure: the second row has a bad
    // enabled and a bad priority too, yet answers with the name's message. The name limit shows
    // its unit as well. Eighty one-unit characters pass, while 79 of them plus an emoji, which
    // takes two UTF-16 units, make 81 and are refused, though that is only 80 code points.
    const Row rows[] = {
        // Name: required first, trimmed, measured in UTF-16 units.
        {json::object(), kName},
        {json{{"enabled", "yes"}, {"priority", -1}}, kName},
        {create_body({{"name", mail_workflows_validation_repeat("邮", 80)}}), ""},
        {create_body({{"name", mail_workflows_validation_repeat("邮", 79) + "😀"}}), kName},
        {create_body({{"name", " \t\u3000 "}}), kName},
        {create_body({{"name", 7}}), kName},
        {create_body({{"enabled", nullptr}}), "enabled 须为布尔值"},
        {create_body({{"enabled", 1}}), "enabled 须为布尔值"},
        {create_body({{"enabled", "true"}}), "enabled 须为布尔值"},
        // Priority: the script engine's number reading, whole and within 0..100000.
        {create_body({{"priority", "12"}}), ""},
        {create_body({{"priority", " 12 "}}), ""},
        {create_body({{"priority", "+5"}}), ""},
        {create_body({{"priority", "1e3"}}), ""},
        {create_body({{"priority", true}}), ""},
        {create_body({{"priority", nullptr}}), ""},
        {create_body({{"priority", ""}}), ""},
        {create_body({{"priority", {7}}}), ""},
        {create_body({{"priority", json::array()}}), ""},
        {create_body({{"priority", 100000}}), ""},
        {create_body({{"priority", ".5"}}), kPriority},
        {create_body({{"priority", 1.5}}), kPriority},
        {create_body({{"priority", -1}}), kPriority},
        {create_body({{"priority", 100001}}), kPriority},
        {create_body({{"priority", "1e3x"}}), kPriority},
        {create_body({{"priority", "Infinity"}}), kPriority},
        {create_body({{"priority", "0x10"}}), kPriority},
        {create_body({{"priority", "1_000"}}), kPriority},
        {create_body({{"priority", {true}}}), kPriority},
        {create_body({{"priority", json::array({json::array({1})})}}), kPriority},
        {create_body({{"priority", json::object()}}), kPriority},
        {create_body({{"priority", {1, 2}}}), kPriority},
        // Labels: counted as sent, each a non-blank text.
        {create_body({{"labelKeys", fifty_one}}), kLabels},
        {create_body({{"labelKeys", json::array()}}), kLabels},
        {create_body({{"labelKeys", "bill"}}), kLabels},
        {create_body({{"labelKeys", {"bill", 3}}}), "分类无效"},
        {create_body({{"labelKeys", {"bill", " "}}}), "分类无效"},
        {json{{"name", "Bills"}, {"assigneeProfileId", kAssignee}}, kLabels},
        // Assignee: the hyphenated form only.
        {create_body({{"assigneeProfileId", "0B4E28BA-2FA1-41D2-883F-0016D3CCA427"}}), ""},
        {create_body({{"assigneeProfileId", "{0b4e28ba-2fa1-41d2-883f-0016d3cca427}"}}),
         "负责人无效"},
        {create_body({{"assigneeProfileId", "0b4e28ba2fa141d2883f0016d3cca427"}}), "负责人无效"},
        {json{{"name", "Bills"}, {"labelKeys", {"bill"}}}, "负责人无效"},
        {create_body({{"notifyVia", "Feishu"}}), "通知方式无效"},
        {create_body({{"notifyVia", 1}}), "通知方式无效"},
        // Channels: at most 10 ids of 36 hex digits and hyphens.
        {create_body({{"webhookChannelIds", eleven}}), kChannels},
        {create_body({{"webhookChannelIds", {"gaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}}}), kChannels},
        {create_body({{"webhookChannelIds", {"aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}}}), kChannels},
        {create_body({{"webhookChannelIds", kChannel}}), kChannels},
        {create_body({{"webhookChannelIds", json::array()}}), ""},
    };
    for (const Row& row : rows) {
        // With false the body is read as a create, so a missing name, label list or assignee is an
        // error and not just a field left alone.
        auto checked = validate_workflow_body(row.body, false, "zh");
        if (row.refusal.empty()) {
            EXPECT_TRUE(checked) << row.body.dump() << ": " << (checked ? "" : checked.error());
        } else {
            // The word "accepted" stands in when the body passed, so a wrongly accepted row fails
            // with a readable difference instead of asking a successful result for its error.
            EXPECT_EQ(checked ? std::string("accepted") : checked.error(), row.refusal) << row.body.dump();
        }
    }
}

TEST(WorkflowBody, KeepsTheCheckedValues) {
    json ten = json::array();
    for (int i = 0; i < 10; ++i) ten.push_back(kChannel);
    // Text is trimmed before duplicates are merged, so " bill" and "bill" become one label and the
    // first occurrence sets the order. Ten equal channel ids are within the limit and come out as
    // one. The assignee id keeps the upper case it was sent in, and the unknown key "extra" is not
    // refused.
    auto input = validate_workflow_body(
        create_body({{"name", "\uFEFF  月度账单 "}, {"labelKeys", {" bill", "bill", "trip "}},
                     {"assigneeProfileId", "0B4E28BA-2FA1-41D2-883F-0016D3CCA427"},
                     {"priority", "1e3"}, {"webhookChannelIds", ten}, {"extra", 1}}),
        false, "zh");
    // The lines below read through the result, so the test has to stop here if the body was
    // refused.
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->name, "月度账单");
    EXPECT_EQ(input->label_keys, (std::vector<std::string>{"bill", "trip"}));
    EXPECT_EQ(input->assignee_profile_id, "0B4E28BA-2FA1-41D2-883F-0016D3CCA427");
    EXPECT_EQ(input->priority, 1000);
    EXPECT_EQ(input->notify_via, "auto");
    EXPECT_EQ(input->webhook_channel_ids, (std::vector<std::string>{kChannel}));
    EXPECT_FALSE(input->enabled);

    // For notifyVia a null means the same as a missing field and gives the create default. This
    // differs from enabled, where the table above refuses a null.
    auto null_notify = validate_workflow_body(create_body({{"notifyVia", nullptr}}), false, "zh");
    EXPECT_EQ(null_notify->notify_via, "auto");
    EXPECT_EQ(validate_workflow_body(create_body({{"notifyVia", "dingtalk"}}), false, "zh")->notify_via,
              "dingtalk");
}

TEST(WorkflowBody, AnUpdateTakesOnlyWhatItGives) {
    // In an update, a body that is not an object counts as one that gives no field, and is not an
    // error in itself. The notify default must stay out too: if "auto" were filled in here,
    // has_no_field could not hold and an update would overwrite the stored choice.
    for (const json& none : {json(), json::array({1}), json("x"), json::object()}) {
        auto input = validate_workflow_body(none, true, "zh");
        ASSERT_TRUE(input);
        EXPECT_TRUE(input->has_no_field());
        EXPECT_FALSE(input->notify_via);
    }
    // The same kind of body in a create fails as a missing name, because there the required fields
    // are looked for.
    EXPECT_EQ(validate_workflow_body(json::array(), false, "zh").error(), "名称须为 1～80 个字");
    EXPECT_EQ(validate_workflow_body(nullptr, false, "en").error(),
              "The name must be between 1 and 80 characters");
    // Leaving a field out is allowed in an update, but a field that is given meets the same limits
    // as in a create.
    EXPECT_EQ(validate_workflow_body({{"labelKeys", json::array()}}, true, "en").error(),
              "Select between 1 and 50 categories");
    // An empty channel list is a given field, not a missing one. The update route depends on the
    // difference: an empty list removes the links, and no list leaves them as they are.
    auto only_channels = validate_workflow_body({{"webhookChannelIds", json::array()}}, true, "zh");
    ASSERT_TRUE(only_channels);
    EXPECT_FALSE(only_channels->has_no_field());
    EXPECT_EQ(only_channels->webhook_channel_ids, std::vector<std::string>());
}

TEST(WorkflowTexts, FillTheLimitAndPickTheHalf) {
    const LocalizedText pair{"最多 {max} 个，{max}", "up to {max}, {max}"};
    // Both occurrences of the placeholder have to be filled, not just the first.
    EXPECT_EQ(fill_max_placeholder(pair, "zh", 50), "最多 50 个，50");
    EXPECT_EQ(fill_max_placeholder(pair, "en", 10), "up to 10, 10");
    // A name clash is recognised in two ways: by status 409 whatever the body says, or by the code
    // 23505 in the body even when the status is 400. Any text that is neither, such as "boom" with
    // 500, becomes a 502.
    EXPECT_EQ(map_workflow_write_error("en", GatewayError{"{}", 409}).message,
              "A workflow with this name already exists");
    EXPECT_EQ(map_workflow_write_error("zh", GatewayError{R"({"code":"23505"})", 400}).status, 409);
    EXPECT_EQ(map_workflow_write_error("zh", GatewayError{"boom", 500}).status, 502);
}

class WorkflowReferences : public test_support::WorkflowWorld {};

TEST_F(WorkflowReferences, MembersLabelsAndChannelsOfTheTeamOnly) {
    const RequestContext ctx = context();
    EXPECT_EQ(find_active_team_member(ctx, bob), true);
    EXPECT_EQ(find_active_team_member(ctx, add_member("left")), false);
    EXPECT_EQ(load_existing_label_keys(ctx, {"bill", "trip"}), true);
    EXPECT_EQ(load_existing_label_keys(ctx, {"bill", "gone"}), false);
    // An empty key list answers false, although no key in it is missing. A caller must not ask
    // about labels when it has none to check.
    EXPECT_EQ(load_existing_label_keys(ctx, {}), false);

    // Each of the next three channels differs from this accepted one in a single field, so a
    // refusal below can have only one cause. The provider is compared with its case, which is why
    // "Generic" does not pass.
    const std::string enabled = add_channel();
    const std::string paused = add_channel({{"enabled", false}});
    const std::string capital = add_channel({{"provider", "Generic"}});
    const std::string owned = add_channel({{"owner_rule_id", ""}});
    const std::string workflow = add_workflow();
    link(workflow, paused);
    using Ids = std::vector<std::string>;
    // The result has two layers: the outer one fails when the gateway does, and the inner one is
    // nullopt when the channels are refused. When they are accepted it holds a list, which is
    // empty for a plain enabled channel and names the paused channel that passes because the
    // workflow already links it.
    EXPECT_EQ(check_webhook_channels(ctx, std::nullopt, {enabled}).value(), Ids{});
    EXPECT_EQ(check_webhook_channels(ctx, std::nullopt, {paused}).value(), std::nullopt);
    EXPECT_EQ(check_webhook_channels(ctx, workflow, {paused, enabled}).value(), Ids{paused});
    EXPECT_EQ(check_webhook_channels(ctx, workflow, {capital}).value(), std::nullopt);
    EXPECT_EQ(check_webhook_channels(ctx, workflow, {owned}).value(), std::nullopt);
    EXPECT_EQ(check_webhook_channels(ctx, std::nullopt, {}).value(), Ids{});

    MailWorkflowInput input;
    // Assignee and label are both wrong at first, and the assignee's message wins. Each later step
    // repairs one field to reach the next check, in the order member, labels, channels.
    input.assignee_profile_id = add_member("left");
    input.label_keys = Ids{"gone"};
    EXPECT_EQ(check_workflow_references(ctx, "en", input, std::nullopt).error().message,
              "The assignee must be an active member");
    input.assignee_profile_id = bob;
    EXPECT_EQ(check_workflow_references(ctx, "zh", input, std::nullopt).error().message,
              "所选分类不存在或已被删除");
    input.label_keys = Ids{"bill"};
    input.webhook_channel_ids = Ids{paused};
    EXPECT_EQ(check_workflow_references(ctx, "zh", input, std::nullopt).error().status, 400);
    // The same input passes once the workflow is named, because that workflow already links the
    // paused channel.
    EXPECT_TRUE(check_workflow_references(ctx, "zh", input, workflow));
}

TEST_F(WorkflowReferences, ACreateReadsTheChannelsEvenWithoutIds) {
    standin->fault({{"path", "*/mail_alert_group_channels"}, {"status", 500}});
    // No assignee, labels or channels are set, and unset fields are not checked. The only thing
    // left to fail for a create is the channel read, which answers 502.
    MailWorkflowInput input;
    auto created = check_workflow_references(context(), "zh", input, std::nullopt);
    EXPECT_EQ(created.error().status, 502);
    // With a workflow id and no channel ids, the same input passes while a create does not.
    EXPECT_TRUE(check_workflow_references(context(), "zh", input, new_uuid_v4()));
}

}  // namespace
}  // namespace corvane
