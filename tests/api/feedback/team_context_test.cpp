// The team mail the feedback chat and confirm start from, read against the stand-in: which mails
// are there for the caller, the labels and names it carries, the catalogue and rules it lists, the
// rule that routes it, and the sender domain and preview as the AI sees them.
#include <gtest/gtest.h>

#include "api/feedback/team_feedback_context.h"
#include "support/email_world.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

class TeamFeedbackContext : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        label("bill", "Bills");
        label("news", "News");
    }

    // The sort order comes from the call order, so swapping two calls swaps the labels in the
    // catalogue the tests expect.
    void label(const std::string& key, const std::string& name) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key}, {"name", name},
                          {"enabled", true}, {"sort_order", ++order}});
    }

    // Posts an enabled rule with priority 10 and no label keys unless fields says otherwise, and
    // returns its generated id. No created_at is set here, so a test that depends on the order of
    // equal priorities has to pass one.
    std::string rule(const std::string& name, json fields) {
        json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id}, {"team_id", team_id}, {"name", name},
                    {"enabled", true}, {"priority", 10}, {"label_keys", json::array()}};
        // Update replaces whole top-level keys, so a label_keys in fields takes the place of the
        // empty array. It has to run before the row is posted.
        row.update(fields);
        standin->control("POST", "rows/team_work_assign_rules", row);
        return row["id"];
    }

    // The result has two layers: a load that failed, and a load that worked but found no mail for
    // the caller. Both come back as nullopt, but the first also records a test failure, so
    // EXPECT_FALSE(load(id)) cannot pass silently on an error.
    std::optional<TeamFeedbackMailContext> load(const std::string& id) {
        auto loaded = load_team_feedback_context(context(), id);
        EXPECT_TRUE(loaded) << loaded.error().message;
        return loaded ? *loaded : std::nullopt;
    }

    // Raised before use, so the first label gets 1. GoogleTest builds a new fixture for each test,
    // which restarts the count.
    int order = 0;
};

TEST_F(TeamFeedbackContext, TheMailsLabelsAndTheirNames) {
    seed_members_only_label("secret", {"someone-else"});
    seed_members_only_label("mine", {profile_id});
    // In the trimmed row, " bill" becomes bill, the second bill is a repeat, and the empty text
    // and the 7 are dropped, leaving bill and news. A key without a catalogue entry stays and
    // serves as its own name. One label hidden from the caller hides the whole mail, even next to
    // a visible one.
    const struct {
        const char* what;
        json ai_labels;
        bool visible;
        std::vector<std::string> keys, names;
    } cases[] = {
        {"empty", json::array(), true, {}, {}},
        {"null", nullptr, true, {}, {}},
        {"not an array", "bill", true, {}, {}},
        {"known keys trimmed and once", {" bill", "news", "bill", "", 7}, true, {"bill", "news"}, {"Bills", "News"}},
        {"a key the catalogue lacks", {"ghost", "bill"}, true, {"ghost", "bill"}, {"ghost", "Bills"}},
        {"a members-only label for the caller", {"mine"}, true, {"mine"}, {"mine"}},
        {"a members-only label for others", {"bill", "secret"}, false, {}, {}},
    };
    for (const auto& row : cases) {
        const auto loaded = load(seed_mail({{"ai_labels", row.ai_labels}}));
        // This has to stop the test on a mismatch, since the skip below would otherwise pass over
        // a mail that is wrongly absent.
        ASSERT_EQ(loaded.has_value(), row.visible) << row.what;
        if (!loaded) continue;
        EXPECT_EQ(loaded->label_keys, row.keys) << row.what;
        EXPECT_EQ(loaded->label_names, row.names) << row.what;
        std::vector<std::string> listed;
        // These are the catalogue's labels, not the mail's, so the same three are expected even
        // for a mail with none. The label mine is seeded after bill and news yet listed first, so
        // the list does not follow seeding order.
        for (const EmailLabel& l : loaded->labels) listed.push_back(l.key);
        // The label for others is listed nowhere, whether or not the mail carries it.
        EXPECT_EQ(listed, (std::vector<std::string>{"mine", "bill", "news"})) << row.what;
        // No rule is seeded in this test, so even the mails that carry bill have nothing to route
        // them.
        EXPECT_FALSE(loaded->flow_name) << row.what;
        EXPECT_FALSE(loaded->has_workflow) << row.what;
    }
}

TEST_F(TeamFeedbackContext, MailsOfOtherTeamsOrDeletedAreAbsent) {
    const std::string other_team = new_uuid_v4();
    const struct {
        const char* what;
        json fields;
    } cases[] = {
        {"deleted", {{"deleted_at", "2026-03-01T09:00:00.000Z"}}},
        {"another team", {{"team_id", other_team}}},
        {"another organization", {{"organization_id", new_uuid_v4()}}},
    };
    for (const auto& row : cases) EXPECT_FALSE(load(seed_mail(row.fields))) << row.what;
    EXPECT_FALSE(load(new_uuid_v4()));
    // The control: a mail with no field overridden is found, so the absences above come from the
    // one field each row changes.
    EXPECT_TRUE(load(seed_mail()));
}

TEST_F(TeamFeedbackContext, TheRoutingRuleIsTheFirstEnabledOneSharingALabel) {
    rule("Off ahead", {{"priority", 1}, {"enabled", false}, {"label_keys", {"bill"}}});
    // Posted before the rule named Earlier and with the same priority, so only created_at can put
    // it second.
    rule("Later", {{"priority", 5}, {"label_keys", {"news", "bill"}}, {"created_at", "2026-02-02T00:00:00.000Z"}});
    rule("Earlier", {{"priority", 5}, {"label_keys", {"bill"}}, {"created_at", "2026-02-01T00:00:00.000Z"}});
    rule("No keys", {{"priority", 0}});
    rule("Other label", {{"priority", 0}, {"label_keys", {"news"}}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    const auto loaded = load(seed_mail({{"ai_labels", {"bill"}}}));
    ASSERT_TRUE(loaded);
    // For a mail with bill, Other label shares no key, No keys has none to share and Off ahead is
    // disabled. Earlier and Later both match at priority 5, and the older created_at wins.
    ASSERT_EQ(loaded->flow_name, "Earlier");
    EXPECT_TRUE(loaded->has_workflow);
    const json material = team_feedback_material_json(*loaded);
    std::vector<std::string> flows;
    for (const auto& flow : material["flows"]) flows.push_back(flow["name"]);
    // The material lists all five rules, including the disabled one and those that do not match:
    // priorities 0, 0, 1, 5, 5, with created_at deciding between Earlier and Later.
    EXPECT_EQ(flows, (std::vector<std::string>{"Other label", "No keys", "Off ahead", "Earlier", "Later"}));
    EXPECT_EQ(material["flows"][2]["enabled"], false);
    EXPECT_EQ(material["flowName"], "Earlier");
    EXPECT_EQ(material["hasWorkflow"], true);
}

TEST_F(TeamFeedbackContext, TheTwoHundredFirstRuleIsNowhere) {
    // Priorities run from 0 to 200 and only the last rule, R200, carries bill. If the limit were
    // applied after matching, that rule would still route the mail and the last check would fail.
    for (int i = 0; i < 201; ++i) rule("R" + std::to_string(i), {{"priority", i}, {"label_keys", {i == 200 ? "bill" : "x"}}});
    const auto loaded = load(seed_mail({{"ai_labels", {"bill"}}}));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rules.size(), 200u);
    EXPECT_EQ(loaded->rules.back().name, "R199");
    EXPECT_FALSE(loaded->flow_name);
}

TEST_F(TeamFeedbackContext, SenderDomainAndPreview) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    // The domain is what follows the last at sign, or the whole address if there is none, trimmed
    // and lowercased beyond ASCII too. The preview limit is 500 UTF-16 units: 600 Chinese
    // characters keep 500, while an emoji takes two units, so 300 keep 250. A row that leaves one
    // of the two fields out expects an empty result for it.
    const struct {
        const char* what;
        json fields;
        std::string domain, preview;
    } cases[] = {
        {"capitals and a trailing blank", {{"sender_address", "Ann@Shop.EXAMPLE "}}, "shop.example", ""},
        {"no at sign", {{"sender_address", " Nobody "}}, "nobody", ""},
        {"two at signs", {{"sender_address", "a@b@Mail.Example"}}, "mail.example", ""},
        {"a non-Latin capital", {{"sender_address", "x@ÄRZTE.example"}}, "ärzte.example", ""},
        {"no address", {{"sender_address", nullptr}}, "", ""},
        {"600 Chinese characters", {{"body_preview", repeat_text("中", 600)}}, "", repeat_text("中", 500)},
        {"emoji", {{"body_preview", repeat_text(emoji, 300)}}, "", repeat_text(emoji, 250)},
        {"a preview that is no text", {{"body_preview", 5}}, "", ""},
    };
    for (const auto& row : cases) {
        const auto loaded = load(seed_mail(row.fields));
        ASSERT_TRUE(loaded) << row.what;
        EXPECT_EQ(loaded->sender_domain, row.domain) << row.what;
        EXPECT_EQ(loaded->preview, row.preview) << row.what;
    }
}

TEST_F(TeamFeedbackContext, TheMaterialTheAiGets) {
    const std::string mail = seed_mail({{"subject", "Invoice 7"}, {"sender_address", "ann@shop.example"},
                                        {"ai_labels", {"bill"}}, {"ai_summary", "A bill"}, {"ai_reason", "Money"},
                                        {"body_preview", "Pay"}});
    // The fractional priority has to reach the material as 2.5, not rounded to a whole number.
    const std::string id = rule("Bills to Bo", {{"label_keys", {"bill"}}, {"priority", 2.5}});
    const auto loaded = load(mail);
    ASSERT_TRUE(loaded);
    json material = team_feedback_material_json(*loaded);
    // Both catalogue labels are expected although the mail carries only bill.
    ASSERT_EQ(material["labels"].size(), 2u);
    EXPECT_EQ(material["labels"][0]["key"], "bill");
    EXPECT_TRUE(material["labels"][0].contains("visibleProfileIds"));
    // Labels are checked above and removed here, so that the comparison below can be exact: a key
    // added to or lost from the material fails it.
    material.erase("labels");
    EXPECT_EQ(material, (json{{"emailId", mail},
                              {"subject", "Invoice 7"},
                              {"senderAddress", "ann@shop.example"},
                              {"senderDomain", "shop.example"},
                              {"summary", "A bill"},
                              {"reason", "Money"},
                              {"preview", "Pay"},
                              {"labelKeys", {"bill"}},
                              {"labelNames", {"Bills"}},
                              {"flowName", "Bills to Bo"},
                              {"hasWorkflow", true},
                              {"flows", {{{"id", id}, {"name", "Bills to Bo"}, {"enabled", true}, {"priority", 2.5},
                                          {"labelKeys", {"bill"}}}}}}));
}

}  // namespace
}  // namespace corvane
