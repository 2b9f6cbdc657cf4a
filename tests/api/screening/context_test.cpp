// What screening loads once per team (against the gateway stand-in) and what it reads of one
// mail's row.
#include "api/screening/context.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/gateway_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// The reader does not fail on odd rows: a value of the wrong type, or a row that is not an object,
// leaves the field at the default of a fresh ScreeningInput.
TEST(ScreeningInputFromRow, ReadsTextsAndTheEditedLabels) {
    struct Case {
        const char* what;
        json row;
        ScreeningInput expected;
    };
    ScreeningInput full;
    full.id = "m1";
    full.team_id = "t1";
    full.sender_address = "a@x.example";
    full.subject = "Hi";
    full.received_at = "2024-01-01T00:00:00Z";
    full.sender_name = "Ann";
    // The row holds " billing", "travel", "billing", "" and the number 4. Trimming makes the first
    // and third equal, so one is dropped, and the empty text and the number are skipped, which
    // leaves billing and travel in their first order.
    full.edited_labels = std::vector<std::string>{"billing", "travel"};
    full.mail_id = "<abc@x>";
    // Set because ai_processed_at has a value; the time itself is not kept.
    full.already_processed = true;
    ScreeningInput edited_empty;
    // An empty list is not the same as no value. It means somebody removed every label, while
    // nullopt means the labels were not edited by hand. Labels that are null in an edited row
    // count as removed too.
    edited_empty.edited_labels = std::vector<std::string>{};
    ScreeningInput not_edited;
    // An empty sender name is kept as stored, but the empty mail_id in the same row is expected to
    // read as the default. The billing label is ignored because labels_edited_at is null.
    not_edited.sender_name = "";
    const Case cases[] = {
        {"every field",
         {{"id", "m1"}, {"team_id", "t1"}, {"sender_address", "a@x.example"}, {"subject", "Hi"},
          {"received_at", "2024-01-01T00:00:00Z"}, {"sender_name", "Ann"},
          {"labels_edited_at", "2024-01-02T00:00:00Z"},
          {"ai_labels", {" billing", "travel", "billing", "", 4}}, {"mail_id", "<abc@x>"},
          {"ai_processed_at", "2024-01-03T00:00:00Z"}, {"platform_notification", false}},
         full},
        {"edited to no labels", {{"labels_edited_at", "2024-01-02T00:00:00Z"}, {"ai_labels", json::array()}},
         edited_empty},
        {"edited, labels null", {{"labels_edited_at", "2024-01-02T00:00:00Z"}, {"ai_labels", nullptr}},
         edited_empty},
        {"labels of the AI only",
         {{"labels_edited_at", nullptr}, {"ai_labels", {"billing"}}, {"mail_id", ""},
          {"sender_name", ""}, {"ai_processed_at", nullptr}},
         not_edited},
        {"values of other types",
         {{"id", 5}, {"subject", nullptr}, {"sender_name", 3}, {"mail_id", 7}}, ScreeningInput{}},
        {"not an object", json::array({1}), ScreeningInput{}},
    };
    for (const Case& c : cases) {
        const ScreeningInput input = screening_input_from_row(c.row);
        EXPECT_EQ(input.id, c.expected.id) << c.what;
        EXPECT_EQ(input.team_id, c.expected.team_id) << c.what;
        EXPECT_EQ(input.sender_address, c.expected.sender_address) << c.what;
        EXPECT_EQ(input.subject, c.expected.subject) << c.what;
        EXPECT_EQ(input.received_at, c.expected.received_at) << c.what;
        EXPECT_EQ(input.sender_name, c.expected.sender_name) << c.what;
        EXPECT_EQ(input.edited_labels, c.expected.edited_labels) << c.what;
        EXPECT_EQ(input.mail_id, c.expected.mail_id) << c.what;
        EXPECT_EQ(input.already_processed, c.expected.already_processed) << c.what;
    }
}

class ScreeningContextLoad : public test_support::GatewayWorld {
protected:
    // The base set-up comes first, since the request context is built from the world it prepares.
    void SetUp() override {
        GatewayWorld::SetUp();
        request = request_context();
    }

    // created_second becomes minutes and seconds, so 259 gives 00:04:19 and a larger n is a newer
    // rule. The rule number is also in the name and the domain, which makes a rule recognisable
    // after loading.
    json rule(int n, int priority, bool enabled, int created_second) const {
        return {{"organization_id", organization_id},
                {"team_id", team_id},
                {"name", fmt::format("rule {}", n)},
                {"enabled", enabled},
                {"priority", priority},
                {"conditions", {{"senderDomains", {fmt::format("d{}.example", n)}}}},
                {"created_at", fmt::format("2024-01-01T00:{:02}:{:02}.000Z", created_second / 60,
                                           created_second % 60)}};
    }

    ApiResult<ScreeningContext> load() { return load_screening_context(nullptr, request); }

    // Kept as a member because the loaded context points to it instead of copying it, so it has to
    // outlive each context.
    RequestContext request;
};

TEST_F(ScreeningContextLoad, RulesAreTheFirstTwoHundredInPriorityThenCreationOrder) {
    // 250 enabled rules of priorities 0 to 4 and 10 disabled ones. They go into the table newest
    // first, so the table's own order never matches creation order and a cut through one
    // priority keeps the wrong rules unless the oldest of that priority are read again.
    std::vector<json> rows;
    // The expected order is worked out here from what was seeded, independently of the loader.
    struct Seeded {
        int priority;
        int created;
        std::string name;
    };
    std::vector<Seeded> enabled;
    for (int n = 259; n >= 0; --n) {
        // False for 0, 26 and so on up to 234, which makes the 10 disabled rules; the other 250
        // are enabled.
        const bool on = n % 26 != 0;
        // Runs 0, 2, 4, 1, 3 as n grows, so priority and age are interleaved. Each priority ends
        // up with 50 enabled rules. Together with the unnamed rule, priorities 0 to 2 fill 151
        // places, so the limit of 200 cuts through priority 3: its 49 oldest rules stay, and rule
        // 259, its newest and the first one inserted, must be left out.
        const int priority = (n * 7) % 5;
        rows.push_back(rule(n, priority, on, n));
        if (on) enabled.push_back({priority, n, fmt::format("rule {}", n)});
    }
    // Has neither a name nor conditions. It must still load, with an empty name, and not be
    // dropped or fail the whole load.
    rows.push_back({{"organization_id", organization_id}, {"team_id", team_id}, {"enabled", true},
                    {"priority", -1}, {"created_at", "2024-01-01T00:00:00.000Z"}});
    enabled.push_back({-1, -1, ""});
    standin->control("POST", "rows/mail_auto_no_action_rules", rows);
    // No two entries share both priority and creation number, so the order is fully determined
    // although std::sort is not stable.
    std::sort(enabled.begin(), enabled.end(), [](const Seeded& a, const Seeded& b) {
        return std::tie(a.priority, a.created) < std::tie(b.priority, b.created);
    });

    auto context = load();
    ASSERT_TRUE(context) << context.error().message;
    ASSERT_EQ(context->rules.size(), 200u);
    for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(context->rules[i].name, enabled[i].name) << i;
    // The unnamed rule is first (priority -1) and has no conditions.
    EXPECT_TRUE(context->rules[0].conditions.empty());
    // The second place goes to rule 5: it is the oldest enabled rule of priority 0, as rule 0 is
    // disabled.
    EXPECT_EQ(context->rules[1].conditions.sender_domains.size(), 1u);
}

TEST_F(ScreeningContextLoad, SwitchesAndSenderDegradeToTheirDefaults) {
    struct Case {
        const char* what;
        json team_patch;               // applied to the team row
        std::optional<json> sender;    // from_email of the platform row; none: no row
        std::optional<json> archive;   // ai_auto_archive of the alert row; none: no row
        bool personal;
        std::optional<std::string> platform_sender;
        bool auto_archive;
    };
    // The platform sender is trimmed and lowercased, and blank text or another type counts as
    // none. Auto-archive is on unless the stored value is the boolean false: null, the text
    // "false" and an absent row all leave it on. The space kind is compared exactly, so "Personal"
    // is not personal.
    const Case cases[] = {
        {"personal, padded sender, archive off", {{"space_kind", "personal"}},
         json(" \tMailer@Platform.EXAMPLE "), json(false), true, "mailer@platform.example", false},
        {"other case is no personal space", {{"space_kind", "Personal"}}, json("   "), json(nullptr),
         false, std::nullopt, true},
        {"team space, no rows", {{"space_kind", "team"}}, std::nullopt, std::nullopt, false,
         std::nullopt, true},
        {"sender of another type", {{"space_kind", nullptr}}, json(5), json("false"), false,
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        standin->control("PATCH", "rows/teams?id.eq=" + team_id, c.team_patch);
        // Rows of the previous case are removed first; otherwise a case without a row would still
        // find the earlier one.
        standin->control("DELETE", "rows/platform_smtp_configurations");
        standin->control("DELETE", "rows/mail_alert_configurations");
        if (c.sender)
            standin->control("POST", "rows/platform_smtp_configurations",
                             json{{"singleton_key", "default"}, {"from_email", *c.sender}});
        if (c.archive)
            standin->control("POST", "rows/mail_alert_configurations",
                             json{{"organization_id", organization_id},
                                  {"team_id", team_id},
                                  {"ai_auto_archive", *c.archive}});
        auto context = load();
        ASSERT_TRUE(context) << c.what << ": " << context.error().message;
        EXPECT_EQ(context->is_personal, c.personal) << c.what;
        EXPECT_EQ(context->platform_sender, c.platform_sender) << c.what;
        EXPECT_EQ(context->ai_auto_archive, c.auto_archive) << c.what;
        // The context must refer to the caller's request itself, not to a copy.
        EXPECT_EQ(context->request, &request) << c.what;
    }
}

TEST_F(ScreeningContextLoad, OnlyTheRequiredReadsFailTheLoad) {
    // One stored label lets the test tell a load that really read the labels from one that fell
    // back to an empty list.
    standin->control("POST", "rows/email_labels", label("billing", 1));
    struct Case {
        const char* path;
        bool fails;
    };
    // The sender and the alert settings have usable defaults, so losing them is tolerated. Without
    // the team, the labels or the rules, mails would be judged on incomplete data, so these reads
    // fail the load.
    const Case cases[] = {
        {"*/platform_smtp_configurations", false},
        {"*/mail_alert_configurations", false},
        {"*/teams", true},
        {"*/email_labels", true},
        {"*/mail_auto_no_action_rules", true},
    };
    for (const Case& c : cases) {
        // A read answered from the cache would not reach the gateway, and the injected failure
        // would then miss the load it is meant for.
        clear_response_cache(request.tables->cache);
        standin->fault({{"path", c.path}, {"status", 500}, {"times", 1}});
        test_support::LogCapture log;
        auto context = load();
        EXPECT_EQ(!context, c.fails) << c.path;
        if (c.fails) {
            // Whichever required read fails, the caller sees the same 502 and the same general
            // text, not the gateway's own 500.
            EXPECT_EQ(context.error().status, 502) << c.path;
            EXPECT_EQ(context.error().message, "corvane 服务出错了，请稍后再试") << c.path;
            continue;
        }
        // For the alert settings this is the default standing in for the value that could not be
        // read.
        EXPECT_TRUE(context->ai_auto_archive) << c.path;
        EXPECT_EQ(context->labels.size(), 1u) << c.path;
        // This warning belongs to the sender read alone; a failed read of the alert settings must
        // not be logged under it.
        const bool logged = log.contains("[AI] 读取平台发信地址失败：");
        EXPECT_EQ(logged, std::string(c.path) == "*/platform_smtp_configurations") << c.path;
    }
}

}  // namespace
}  // namespace corvane
