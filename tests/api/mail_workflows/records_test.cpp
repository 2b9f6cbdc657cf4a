// The pure mappers of the workflow routes: odd rows give their fallbacks, never an error.
#include "api/mail_workflows/records.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

// Truthy is meant as in JavaScript: empty text, null, 0, 0.0 and false are dropped, while an empty
// object or array is kept, as are negative numbers.
TEST(WorkflowRecords, TruthyValuesLinkRowsAndLabelKeys) {
    EXPECT_EQ(json(collect_truthy_values({"a", "", nullptr, 0, 0.0, false, "b"})), json({"a", "b"}));
    EXPECT_EQ(json(collect_truthy_values({true, 2, -0.5, json::object(), json::array()})),
              json({true, 2, -0.5, json::object(), json::array()}));
    // Anything but an array gives an empty list, even a text that would be truthy as an element.
    EXPECT_TRUE(collect_truthy_values("a").empty());
    EXPECT_TRUE(collect_truthy_values(nullptr).empty());

    RequestContext context;
    context.organization_id = "o";
    context.team_id = "t";
    context.profile_id = "p";
    // Gives one row for each channel, in the order of the ids, with organization, team and creator
    // taken from the request context. No channels give no rows.
    EXPECT_EQ(json(webhook_target_rows("w", {"c1", "c2"}, context)),
              json({{{"workflow_id", "w"}, {"channel_id", "c1"}, {"organization_id", "o"}, {"team_id", "t"},
                     {"created_by", "p"}},
                    {{"workflow_id", "w"}, {"channel_id", "c2"}, {"organization_id", "o"}, {"team_id", "t"},
                     {"created_by", "p"}}}));
    EXPECT_TRUE(webhook_target_rows("w", {}, context).empty());

    // A key counts when it is text, so the empty one stays, unlike in collect_truthy_values. A
    // numeric key, a row that is no object and a row without a key are passed over.
    const auto keys = collect_label_row_keys({{{"key", "a"}}, {{"key", ""}}, {{"key", 3}}, json("x"), {{"id", 1}}});
    EXPECT_EQ(keys, (std::unordered_set<std::string>{"a", ""}));
}

TEST(WorkflowRecords, MatchAndListFormsOfAWorkflow) {
    const json row = {{"id", "w1"}, {"name", "Bills"}, {"enabled", true}, {"priority", 10},
                      {"label_keys", {"a", "", nullptr, 0, false, "b"}}, {"assignee_profile_id", "p"},
                      {"notify_via", "dingtalk"}, {"team_id", "t"}};
    // The row's team_id has no place in the match form; only the list form checked further down
    // adds it, together with the channel ids.
    EXPECT_EQ(workflow_match_entry(row),
              (json{{"id", "w1"}, {"name", "Bills"}, {"enabled", true}, {"priority", 10},
                    {"labelKeys", {"a", "b"}}, {"assigneeProfileId", "p"}, {"notifyVia", "dingtalk"}}));
    // Case is not forgiven: Feishu is not read as feishu but gives auto, as do a number and null.
    for (const json& notify : {json("Feishu"), json(" auto"), json(7), json(nullptr)})
        EXPECT_EQ(workflow_match_entry({{"notify_via", notify}})["notifyVia"], "auto") << notify.dump();
    EXPECT_EQ(workflow_match_entry({{"label_keys", "a"}})["labelKeys"], json::array());

    // The entry under the empty id exists only to make the lookup for the third row visible.
    const std::unordered_map<std::string, std::vector<std::string>> targets = {{"w1", {"c1", "c2"}}, {"", {"odd"}}};
    const auto listed = workflow_list_entry({row, {{"id", "w2"}}, {{"id", 5}}}, targets);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["webhookChannelIds"], json({"c1", "c2"}));
    EXPECT_EQ(listed[0]["teamId"], "t");
    // A workflow without linked channels gets an empty array, so a reader can loop over it without
    // asking for null first.
    EXPECT_EQ(listed[1]["webhookChannelIds"], json::array());
    EXPECT_EQ(listed[2]["webhookChannelIds"], json({"odd"}));  // a non-text id is looked up as ""

    EXPECT_EQ(json(label_view_entry({row, {{"id", "r"}, {"label_keys", nullptr}}})),
              json({{{"id", "w1"}, {"labelKeys", {"a", "b"}}}, {{"id", "r"}, {"labelKeys", json::array()}}}));
    // A null hint becomes empty text, and encrypted_secret is not passed on: the option holds just
    // the four named fields.
    EXPECT_EQ(json(channel_option_from_row({{{"id", "c"}, {"name", "Hook"}, {"webhook_hint", nullptr},
                                             {"enabled", false}, {"encrypted_secret", "s"}}})),
              json({{{"id", "c"}, {"name", "Hook"}, {"hint", ""}, {"enabled", false}}}));
}

TEST(WorkflowRecords, RunsFindTheirMailAndAssignee) {
    // The first two runs share a mail. The third points to a mail that is not in the list and has
    // a number as its assignee, so it goes through the fallbacks.
    const std::vector<json> runs = {
        {{"id", "r1"}, {"email_id", "m1"}, {"assignee_profile_id", "p1"}, {"status", "pending"},
         {"created_at", "c1"}},
        {{"id", "r2"}, {"email_id", "m1"}, {"assignee_profile_id", "p2"}, {"created_at", "c2"}},
        {{"id", "r3"}, {"email_id", "gone"}, {"assignee_profile_id", 7}, {"created_at", "c3"}},
    };
    // Two rows have the id m1; the first one is used, so its subject is Hi and not second copy.
    const std::vector<json> mails = {{{"id", "m1"}, {"subject", "Hi"}, {"sender_name", " Zoe "},
                                      {"received_at", "t1"}, {"ai_summary", "s"}},
                                     {{"id", "m1"}, {"subject", "second copy"}}};
    // An empty display name gives way to the mail address (p1), and when that is empty too, to the
    // general word for a member (p2).
    const std::vector<json> profiles = {{{"id", "p1"}, {"display_name", ""}, {"email", "p1@x"}},
                                        {{"id", "p2"}, {"display_name", ""}, {"email", ""}}};
    const auto items = run_item_from_row(runs, mails, profiles);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["subject"], "Hi");
    EXPECT_EQ(items[0]["sender"], "Zoe");
    EXPECT_EQ(items[0]["assigneeName"], "p1@x");
    EXPECT_EQ(items[1]["subject"], "Hi");  // two runs of one mail both find it
    EXPECT_EQ(items[1]["assigneeName"], "成员");
    EXPECT_EQ(items[2]["subject"], "");
    EXPECT_EQ(items[2]["sender"], "");
    // Without a mail the run's own created_at stands in for the received time, so the item still
    // has a date. Subject and sender are empty text, but the summary is null.
    EXPECT_EQ(items[2]["receivedAt"], "c3");
    EXPECT_TRUE(items[2]["summary"].is_null());
    EXPECT_EQ(items[2]["assigneeName"], "成员");
    EXPECT_EQ(items[0].size(), 13u);
    // Mail ids are returned as they come, with m1 twice, so a caller that wants each id once has
    // to see to that. The numeric assignee of r3 is left out of the second list.
    EXPECT_EQ(collect_run_email_ids(runs), (std::vector<std::string>{"m1", "m1", "gone"}));
    EXPECT_EQ(collect_run_assignee_ids(runs), (std::vector<std::string>{"p1", "p2"}));

    // Both the workflow and the team have to match. A run without a team, or no run at all, is out
    // of scope and no error.
    const json run = {{"workflow_id", "w"}, {"team_id", "t"}};
    EXPECT_TRUE(run_in_workflow_scope(run, "w", "t"));
    EXPECT_FALSE(run_in_workflow_scope(run, "w2", "t"));
    EXPECT_FALSE(run_in_workflow_scope(run, "w", "t2"));
    EXPECT_FALSE(run_in_workflow_scope(json{{"workflow_id", "w"}}, "w", "t"));
    EXPECT_FALSE(run_in_workflow_scope(std::nullopt, "w", "t"));
}

TEST(WorkflowRecords, PreviewMailsAiFormsAndLinkedProfiles) {
    // The first mail has no sender name, so its address is shown, and its Completed with a capital
    // C leaves it pending. Fields the row lacks come out as null.
    const auto mails = preview_mail_entry({{{"id", "m"}, {"ai_labels", {"a", "", 3}}, {"action_type", "fyi"},
                                            {"importance", "high"}, {"processing_status", "Completed"},
                                            {"sender_address", "a@x"}},
                                           {{"id", "n"}, {"processing_status", "completed"}}});
    EXPECT_EQ(mails[0], (json{{"id", "m"}, {"labels", {"a"}}, {"actionType", "fyi"}, {"importance", "high"},
                              {"pending", true}, {"subject", nullptr}, {"sender", "a@x"},
                              {"receivedAt", nullptr}, {"summary", nullptr}}));
    EXPECT_EQ(mails[1]["pending"], false);
    // A mail without a status counts as pending.
    EXPECT_EQ(matching_email_item({{"id", "x"}})["pending"], true);

    std::vector<json> entries;
    // More entries than the form takes, with two odd ones near the front: entry 1 names someone
    // who is not among the members, and entry 2 gets no assignee below.
    for (int i = 0; i < 60; ++i)
        entries.push_back({{"name", "w" + std::to_string(i)}, {"labelKeys", {"a"}}, {"enabled", true},
                           {"priority", i}, {"assigneeProfileId", i == 1 ? json("stranger") : json("p")}});
    entries[2]["assigneeProfileId"] = nullptr;
    const auto forms = workflow_ai_form(entries, {{{"id", "p"}, {"name", "Pat"}}});
    // The first 50 of the 60 are kept, in their order.
    ASSERT_EQ(forms.size(), 50u);
    EXPECT_EQ(forms[0], (json{{"name", "w0"}, {"label_keys", {"a"}}, {"assignee_name", "Pat"},
                              {"enabled", true}, {"priority", 0}}));
    // An assignee who is not found is shown by the raw id, which differs from having none: that
    // gives empty text.
    EXPECT_EQ(forms[1]["assignee_name"], "stranger");
    EXPECT_EQ(forms[2]["assignee_name"], "");

    // Drops the empty text and the number but keeps repeats.
    EXPECT_EQ(collect_json_strings({"x", "", 3, "x"}), (std::vector<std::string>{"x", "x"}));
    // In nlohmann's notation these braces make an object, {"a": "b"}, not a nested array, and an
    // object gives no strings.
    EXPECT_TRUE(collect_json_strings({{"a", "b"}}).empty());
    // Two ways lead into the set: a binding row with a user id (b1) or an identity_subject that
    // starts with orvia: (p1). An empty user id, a profile id that is no text and another prefix
    // do not.
    EXPECT_EQ(collect_orvia_linked_profiles({{{"profile_id", "b1"}, {"orvia_user_id", "u"}},
                                             {{"profile_id", "b2"}, {"orvia_user_id", ""}},
                                             {{"profile_id", 3}, {"orvia_user_id", "u"}}},
                                            {{{"id", "p1"}, {"identity_subject", "orvia:9"}},
                                             {{"id", "p2"}, {"identity_subject", "mail:9"}}}),
              (std::unordered_set<std::string>{"b1", "p1"}));
}

}  // namespace
}  // namespace corvane
