// Auto no-action rules: the field checks and the conditions' normal form as tables, then the four
// routes against the gateway stand-in, whose table lets only team admins write.
#include "api/rules/auto_rules.h"

#include <gtest/gtest.h>

#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

// The second argument of validate_rule_fields is the partial mode: false demands a name and
// conditions, true checks just the fields that are present. The result is either the cleaned
// fields or an error with status and message.
TEST(AutoRuleFields, PrioritiesNamesAndConditions) {
    // Valid conditions for the rows below, so that a refusal can come only from the field under
    // test.
    const json conditions = {{"senderAddresses", {"a@b.c"}}};
    struct Priority {
        json value;
        bool ok;
        std::int64_t stored;
    };
    // Whole numbers pass as JSON integers or as text with outer spaces and a sign. The limit is
    // INT64_MAX, 9223372036854775807: one more is refused in both forms. 1e3 is refused although
    // its value is whole, because the parser reads it as a floating-point number. An explicit null
    // is refused too, while leaving priority out, as the name check below does, is accepted.
    const Priority priorities[] = {
        {7, true, 7},
        {-3, true, -3},
        {" +12 ", true, 12},
        {"-4", true, -4},
        {json(INT64_MAX), true, INT64_MAX},
        {1.5, false, 0},
        {"1.5", false, 0},
        {"+", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
        {json::parse("1e3"), false, 0},
        {json(9223372036854775808ull), false, 0},
        {"9223372036854775808", false, 0},
        {true, false, 0},
    };
    for (const Priority& p : priorities) {
        auto fields = validate_rule_fields(
            {{"name", "n"}, {"conditions", conditions}, {"priority", p.value}}, false);
        if (p.ok) {
            ASSERT_TRUE(fields) << p.value.dump();
            EXPECT_EQ((*fields)["priority"], p.stored);
        } else {
            ASSERT_FALSE(fields) << p.value.dump();
            EXPECT_EQ(fields.error().message, "顺序要填整数");
        }
    }

    // Two spaces and 200 letters come back as 180 letters, so trimming happens before the cut;
    // cutting first would leave 178.
    std::string long_name(200, 'x');
    auto named = validate_rule_fields({{"name", "  " + long_name}, {"conditions", conditions}}, false);
    ASSERT_TRUE(named);
    EXPECT_EQ((*named)["name"], std::string(180, 'x'));
    // The normal form holds all four lists, with an empty array for each one that was not given.
    EXPECT_EQ((*named)["conditions"],
              json({{"senderAddresses", {"a@b.c"}}, {"senderDomains", json::array()},
                    {"labels", json::array()}, {"subjectKeywords", json::array()}}));

    struct Refusal {
        json body;
        bool partial;
        const char* message;
    };
    const char* kNoConditions = "至少填一项条件：没有条件的规则会把所有邮件都判成无需处理";
    // The name is checked before the conditions, so an empty object, or a body that is no object,
    // gets the name message. Partial mode still refuses a blank name or empty conditions once they
    // are given. Labels of " " and 3 clean down to nothing and count as no condition. The text
    // "true" is not taken for a boolean.
    const Refusal refusals[] = {
        {json::object(), false, "规则名称不能为空"},
        {"not an object", false, "规则名称不能为空"},
        {{{"name", " "}, {"conditions", conditions}}, false, "规则名称不能为空"},
        {{{"name", 5}, {"conditions", conditions}}, false, "规则名称不能为空"},
        {{{"name", ""}}, true, "规则名称不能为空"},
        {{{"name", "n"}}, false, kNoConditions},
        {{{"name", "n"}, {"conditions", {{"labels", {" ", 3}}}}}, false, kNoConditions},
        {{{"conditions", json::object()}}, true, kNoConditions},
        {{{"name", "n"}, {"enabled", "true"}, {"conditions", conditions}}, false, "启用状态只能是开或关"},
    };
    for (const Refusal& r : refusals) {
        auto fields = validate_rule_fields(r.body, r.partial);
        ASSERT_FALSE(fields) << r.body.dump();
        EXPECT_EQ(fields.error().status, 400);
        EXPECT_EQ(fields.error().message, r.message) << r.body.dump();
    }
    // Partial mode keeps only what was given.
    auto partial = validate_rule_fields({{"enabled", false}, {"other", 1}}, true);
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, json({{"enabled", false}}));

    // 150 distinct keywords, k0 to k149, of which the first 100 are kept, so the last one is k99.
    json many = json::array();
    for (int i = 0; i < 150; ++i) many.push_back("k" + std::to_string(i));
    auto normal = parse_rule_conditions({{"senderAddresses", {"a", " a ", "", 4, "b"}},
                                         {"senderDomains", {"@@x.com", "@x.com", "y.org"}},
                                         {"subjectKeywords", many},
                                         {"labels", "not a list"}});
    // " a " is trimmed to "a" and dropped as a repeat; the empty text and the number 4 are skipped
    // without an error.
    EXPECT_EQ(normal.sender_addresses, (std::vector<std::string>{"a", "b"}));
    // Leading "@" goes after the repeats were dropped, so nothing is merged.
    EXPECT_EQ(normal.sender_domains, (std::vector<std::string>{"x.com", "x.com", "y.org"}));
    EXPECT_EQ(normal.subject_keywords.size(), 100u);
    EXPECT_EQ(normal.subject_keywords.back(), "k99");
    EXPECT_TRUE(normal.labels.empty());
    EXPECT_TRUE(parse_rule_conditions(nullptr).empty());
}

// Covers the address check of the sender shortcut and the search that lets the shortcut reuse a
// rule instead of adding a second one.
TEST(AutoRuleFields, SenderAddressesAndTheSenderOnlyRule) {
    for (const char* good : {"a@b.c", "x@y"}) EXPECT_TRUE(is_rule_sender_address(good)) << good;
    // An address needs exactly one @ with text on both sides and no white space, the full-width
    // space U+3000 included. A dot in the domain is not required: x@y passes.
    for (const char* bad : {"@b.c", "a@", "a@b@c", "a b@c.d", "a@b\u3000c", "", "abc"})
        EXPECT_FALSE(is_rule_sender_address(bad)) << bad;

    auto rule = [](std::string id, json conditions, bool enabled = true) {
        return AutoNoActionRule{std::move(id), parse_rule_conditions(conditions), enabled};
    };
    // The first two rules name the right sender but each fails for one reason: one is disabled,
    // the other also asks for a keyword and so covers only part of the sender's mail. The third
    // fits although it lists a second address, since it has no other kind of condition. Case and
    // outer spaces make no difference on either side.
    const std::vector<AutoNoActionRule> rules = {
        rule("off", {{"senderAddresses", {"ann@x.com"}}}, false),
        rule("keyword", {{"senderAddresses", {"ann@x.com"}}, {"subjectKeywords", {"hi"}}}),
        rule("caps", {{"senderAddresses", {"bob@y.com", " ANN@X.COM "}}}),
    };
    const AutoNoActionRule* found = find_sender_only_rule(rules, " Ann@x.com");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, "caps");
    EXPECT_EQ(find_sender_only_rule({rules[0], rules[1]}, "ann@x.com"), nullptr);
}

class AutoRules : public EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    json rules() { return standin->control("GET", "rows/mail_auto_no_action_rules"); }

    // Writes a row without the API's checks, so a test can store lists that are not in normal
    // form.
    std::string seed_rule(json fields) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id},
                    {"name", "r"}, {"enabled", true}, {"priority", 100}};
        // update replaces a default whenever the caller gives the same key, so a test may set its
        // own id, and the returned id is the one stored.
        row.update(fields);
        standin->control("POST", "rows/mail_auto_no_action_rules", row);
        return row["id"];
    }
};

TEST_F(AutoRules, ListCreatePatchAndDeleteStayInTheTeam) {
    const std::string other_team = new_uuid_v4();
    // Same organization but another team: this row must stay out of the list and untouched by the
    // calls below.
    standin->control("POST", "rows/mail_auto_no_action_rules",
                     {{"id", "theirs"}, {"organization_id", organization_id}, {"team_id", other_team},
                      {"name", "other"}});
    // Priority 5 puts this rule ahead of the one created next with 7. The repeated label shows
    // that stored conditions are brought to normal form on reading as well.
    seed_rule({{"priority", 5}, {"conditions", {{"labels", {"bill", " bill"}}}}});

    auto created = call("POST", "alerts/auto-rules",
                        json({{"name", " Newsletters "}, {"priority", "7"},
                              {"conditions", {{"senderDomains", {"@news.com"}}}}}).dump());
    ASSERT_EQ(created.status, 200) << created.raw.body;
    EXPECT_EQ(created.body["existed"], false);
    const std::string id = created.body["id"];

    auto listed = call("GET", "alerts/auto-rules");
    ASSERT_EQ(listed.status, 200) << listed.raw.body;
    EXPECT_EQ(listed.body["canManageTeam"], true);
    ASSERT_EQ(listed.body["rules"].size(), 2u);
    EXPECT_EQ(listed.body["rules"][0]["conditions"],
              json({{"senderAddresses", json::array()}, {"senderDomains", json::array()},
                    {"labels", {"bill"}}, {"subjectKeywords", json::array()}}));
    EXPECT_EQ(listed.body["rules"][1]["id"], id);
    EXPECT_EQ(listed.body["rules"][1]["name"], "Newsletters");
    EXPECT_EQ(listed.body["rules"][1]["conditions"]["senderDomains"], json({"news.com"}));

    auto patched = call("PATCH", "alerts/auto-rules", json({{"id", id}, {"enabled", false}}).dump());
    ASSERT_EQ(patched.status, 200) << patched.raw.body;
    auto theirs = call("PATCH", "alerts/auto-rules", json({{"id", "theirs"}, {"enabled", false}}).dump());
    EXPECT_EQ(theirs.status, 404);
    EXPECT_EQ(theirs.body["error"], "规则不存在");

    // Deleting another team's rule answers success but removes nothing, unlike PATCH, which
    // answers 404. The rows counted below prove that it is still there.
    EXPECT_EQ(call("DELETE", "alerts/auto-rules?id=theirs").body, json({{"success", true}}));
    EXPECT_EQ(call("DELETE", "alerts/auto-rules?id=" + id).status, 200);
    auto left = rules();
    // The seeded rule and the other team's rule remain.
    ASSERT_EQ(left.size(), 2u);
    for (const auto& row : left) EXPECT_NE(row["id"], id);
    // %20 decodes to a space, which counts as no id.
    EXPECT_EQ(call("DELETE", "alerts/auto-rules?id=%20").body["error"], "缺少规则 ID");
}

TEST_F(AutoRules, BadBodiesWriteNothing) {
    struct Bad {
        const char* method;
        std::string body;
        const char* error;
    };
    // For POST an unreadable body or an array acts like an empty one and fails on the name. A
    // senderAddress without conditions takes the shortcut, so its own message comes back. PATCH
    // looks for the id before it checks any field.
    const Bad bads[] = {
        {"POST", "not json", "规则名称不能为空"},
        {"POST", "[1]", "规则名称不能为空"},
        {"POST", R"({"name":"n","conditions":{}})", "至少填一项条件：没有条件的规则会把所有邮件都判成无需处理"},
        {"POST", R"({"name":"n","conditions":{"labels":["a"]},"priority":1.5})", "顺序要填整数"},
        {"POST", R"({"senderAddress":"@x.com"})", "发件地址不对"},
        {"POST", R"({"senderAddress":5})", "发件地址不对"},
        {"PATCH", "not json", "缺少规则 ID"},
        {"PATCH", R"({"id":""})", "缺少规则 ID"},
        {"PATCH", R"({"id":"x","name":" "})", "规则名称不能为空"},
        {"PATCH", R"({"id":"x","enabled":1})", "启用状态只能是开或关"},
    };
    for (const Bad& bad : bads) {
        auto answer = call(bad.method, "alerts/auto-rules", bad.body);
        EXPECT_EQ(answer.status, 400) << bad.body;
        EXPECT_EQ(answer.body["error"], bad.error) << bad.body;
    }
    // The refusals must come before any write request leaves for the gateway, not merely leave the
    // table unchanged.
    for (const char* method : {"POST", "PATCH", "DELETE"})
        EXPECT_TRUE(requests_to("mail_auto_no_action_rules", method).empty()) << method;
}

// The shortcut takes a sender address, or a mail id from which the sender is read, and answers
// with existed telling whether a rule was found or made.
TEST_F(AutoRules, TheSenderShortcutFindsOrMakesTheRule) {
    auto made = call("POST", "alerts/auto-rules", R"({"senderAddress":"  Ann@X.com "})");
    ASSERT_EQ(made.status, 200) << made.raw.body;
    EXPECT_EQ(made.body["existed"], false);
    auto stored = rules();
    ASSERT_EQ(stored.size(), 1u);
    // The address is trimmed and lowercased before it goes into both the name and the condition.
    EXPECT_EQ(stored[0]["name"], "发件人 ann@x.com 的邮件自动无需处理");
    EXPECT_EQ(stored[0]["conditions"]["senderAddresses"], json({"ann@x.com"}));
    EXPECT_EQ(stored[0]["enabled"], true);
    EXPECT_EQ(stored[0]["priority"], 100);
    EXPECT_EQ(stored[0]["created_by"], profile_id);
    EXPECT_TRUE(standin->control("GET", "rows/email_handling_events").empty());

    // A rule stored in capitals answers for the same sender.
    standin->control("DELETE", "rows/mail_auto_no_action_rules");
    const std::string caps = seed_rule({{"conditions", {{"senderAddresses", {"BOB@Y.COM"}}}}});
    // Matches the address as well but is disabled, so the answer has to name the rule in capitals.
    seed_rule({{"enabled", false}, {"conditions", {{"senderAddresses", {"bob@y.com"}}}}});
    const std::string mail = seed_mail({{"sender_address", "Bob@Y.com"}});
    auto existed = call("POST", "alerts/auto-rules", json({{"emailId", mail}}).dump());
    ASSERT_EQ(existed.status, 200) << existed.raw.body;
    EXPECT_EQ(existed.body, json({{"success", true}, {"id", caps}, {"existed", true}}));

    // From a mail: a new rule, and the mail's event.
    const std::string carol = seed_mail({{"sender_address", "Carol@Z.com"}});
    auto from_mail = call("POST", "alerts/auto-rules", json({{"emailId", carol}}).dump());
    ASSERT_EQ(from_mail.status, 200) << from_mail.raw.body;
    EXPECT_EQ(from_mail.body["existed"], false);
    auto events = standin->control("GET", "rows/email_handling_events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["email_message_id"], carol);
    EXPECT_EQ(events[0]["action_key"], "auto_rule_created");
    // The event text keeps the sender as the mail spells it, capitals included.
    EXPECT_EQ(events[0]["reason"], "以后 Carol@Z.com 发来的邮件都自动无需处理");
    EXPECT_EQ(events[0]["metadata"], json({{"rule_id", from_mail.body["id"]}, {"title", "建了自动无需处理规则"}}));

    // A body with conditions is a full rule: the mail is not read and no event is written.
    forget_requests();
    auto full = call("POST", "alerts/auto-rules",
                     json({{"emailId", carol}, {"name", "n"}, {"conditions", {{"labels", {"a"}}}}}).dump());
    ASSERT_EQ(full.status, 200) << full.raw.body;
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
    EXPECT_EQ(standin->control("GET", "rows/email_handling_events").size(), 1u);

    // A deleted mail, or an id that names no gateway mail, is missing whatever sender is given.
    const std::string gone = seed_mail({{"sender_address", "d@e.f"}, {"deleted_at", "2026-01-01T00:00:00Z"}});
    // Clears the recorded requests so that the counts below cover this loop alone.
    forget_requests();
    for (const std::string& id : {gone, std::string(64, 'a')}) {
        auto missing = call("POST", "alerts/auto-rules",
                            json({{"emailId", id}, {"senderAddress", "d@e.f"}}).dump());
        EXPECT_EQ(missing.status, 404) << id;
        EXPECT_EQ(missing.body["error"], "邮件不存在");
    }
    EXPECT_EQ(requests_to("email_messages", "GET").size(), 1u);  // the 64-hex id read nothing
    EXPECT_TRUE(requests_to("mail_auto_no_action_rules", "POST").empty());
}

TEST_F(AutoRules, AFailedEventIsOnlyLogged) {
    const std::string mail = seed_mail({{"sender_address", "e@f.g"}});
    // Fails just one POST to the event table. The rule is written to another table and still goes
    // through.
    standin->fault({{"path", "*/email_handling_events"}, {"method", "POST"}, {"times", 1}, {"status", 500}});
    test_support::LogCapture log;
    auto made = call("POST", "alerts/auto-rules", json({{"emailId", mail}}).dump());
    // The event is secondary: its failure is neither reported to the caller nor a reason to take
    // the rule back.
    ASSERT_EQ(made.status, 200) << made.raw.body;
    EXPECT_EQ(rules().size(), 1u);
    EXPECT_TRUE(log.contains("[RULES] 规则已建好，处理记录没写上："));
}

// Runs the same fixture as a plain member by overriding role() once more.
class MemberAutoRules : public AutoRules {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(MemberAutoRules, AMemberIsRefusedByTheRouterAndByTheGateway) {
    const std::string id = seed_rule({{"conditions", {{"labels", {"a"}}}}});
    auto listed = call("GET", "alerts/auto-rules");
    EXPECT_EQ(listed.body["canManageTeam"], false);
    EXPECT_EQ(listed.body["rules"].size(), 1u);
    // DELETE carries its id in the query, so an empty body marks the row for which the loop adds
    // ?id=.
    const std::pair<const char*, std::string> writes[] = {
        {"POST", R"({"senderAddress":"a@b.c"})"},
        {"PATCH", json({{"id", id}, {"enabled", false}}).dump()},
        {"DELETE", ""},
    };
    for (const auto& [method, body] : writes) {
        auto answer = call(method, std::string("alerts/auto-rules") + (body.empty() ? "?id=" + id : ""), body);
        EXPECT_EQ(answer.status, 403) << method;
        EXPECT_EQ(answer.body["error"], "只有团队管理者可以执行这个操作");
    }
    // The refused POST never reached the gateway, so the 403 above came from the router.
    EXPECT_TRUE(requests_to("mail_auto_no_action_rules", "POST").empty());

    // Past the router, the gateway's own rule refuses the member's token.
    RequestContext ctx = context();
    // Calling the gateway helpers directly skips the route gate, which leaves the table's own rule
    // as the one that can refuse.
    EXPECT_FALSE(insert_returning(ctx, "mail_auto_no_action_rules",
                                  {{"organization_id", organization_id}, {"team_id", team_id}, {"name", "x"}}));
    GatewayQuery mine = scope_filter(ctx);
    mine.query_filter("id", "eq", id);
    auto patched = update_or_reply(ctx, "mail_auto_no_action_rules", mine, {{"enabled", false}});
    ASSERT_FALSE(patched);
    EXPECT_EQ(patched.error().status, 403);
    // The seeded rule is still enabled, so the refused update changed nothing.
    EXPECT_EQ(rules()[0]["enabled"], true);
}

}  // namespace
}  // namespace corvane
