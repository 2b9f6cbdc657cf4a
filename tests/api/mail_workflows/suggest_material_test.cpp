// The pure pieces of the workflow suggestion: reading a proposal against the team, the channels
// of a member, the AI's answer texts, the priority from a place, coverage, and the page reply.
#include "api/mail_workflows/suggest_material.h"

#include <gtest/gtest.h>

#include "api/user_scenes/record_views.h"

namespace corvane {
namespace {

using nlohmann::json;

// One character that takes four bytes in UTF-8 and two units in UTF-16, so a limit counted in
// bytes, units or characters gives three different results.
const std::string kEmoji = "\xF0\x9F\x98\x80";

// Holds 72 enabled keys, more than the 50 a suggestion may keep, so the cut can be tested with
// valid keys alone. The keys of notify_options are the possible assignees: bob can also be reached
// by feishu, cyra by auto only, and "dan" is left out on purpose.
SuggestionContext team_context() {
    SuggestionContext context;
    context.focus_key = "bill";
    context.focus_name = "Bills";
    for (int i = 0; i < 70; ++i) context.enabled_keys.insert("k" + std::to_string(i));
    context.enabled_keys.insert("bill");
    context.enabled_keys.insert("trip");
    context.notify_options["bob"] = {"auto", "feishu"};
    context.notify_options["cyra"] = {"auto"};
    return context;
}

// Leaves the enabled flag at its default; the test that needs a disabled label sets it afterwards.
EmailLabel suggest_material_label(std::string key, std::string name,
                                  std::optional<std::string> parent = std::nullopt) {
    EmailLabel l;
    l.key = std::move(key);
    l.name = std::move(name);
    l.parent_key = std::move(parent);
    return l;
}

TEST(WorkflowSuggestionReading, ProposalsAreCheckedFieldByField) {
    const SuggestionContext context = team_context();
    json sixty = json::array();
    for (int i = 0; i < 60; ++i) sixty.push_back("k" + std::to_string(i));
    sixty.insert(sixty.begin() + 1, "k0");  // a repeat is dropped before the cut
    std::vector<std::string> first_fifty;
    // Ends at k49. Cutting the 61 entries before dropping the repeated k0 would end at k48 and
    // leave 49 keys.
    for (int i = 0; i < 50; ++i) first_fifty.push_back("k" + std::to_string(i));
    // A proposal is refused only for want of a known assignee; other faults are mended. Without a
    // usable key the focus key stands in, a channel the member lacks becomes auto, a position
    // other than the exact "first" becomes last, and a missing name becomes that of the focus
    // label. The snake-case field wins unless it is null. Refused rows leave the remaining columns
    // empty, since those are not compared.
    const struct {
        const char* what;
        json value;
        bool accepted;
        std::vector<std::string> keys;
        std::string notify;
        std::string position;
        std::string name;
    } cases[] = {
        {"not an object", json::array(), false, {}, "", "", ""},
        {"no assignee", {{"name", "x"}}, false, {}, "", "", ""},
        {"an assignee who is no candidate", {{"assignee_profile_id", "dan"}}, false, {}, "", "", ""},
        {"the camel form", {{"assigneeProfileId", " bob "}, {"labelKeys", {"trip"}}, {"notifyVia", "feishu"},
                            {"position", "first"}, {"name", " To\n\tBob "}},
         true, {"trip"}, "feishu", "first", "To Bob"},
        {"snake wins over camel", {{"assignee_profile_id", "bob"}, {"assigneeProfileId", "dan"}, {"label_keys", {"bill"}},
                                   {"labelKeys", {"trip"}}},
         true, {"bill"}, "auto", "last", "Bills"},
        {"a null snake key falls to camel", {{"assignee_profile_id", nullptr}, {"assigneeProfileId", "cyra"}},
         true, {"bill"}, "auto", "last", "Bills"},
        {"unknown keys give the focus key", {{"assignee_profile_id", "bob"}, {"label_keys", {"nope", 3, "gone"}}},
         true, {"bill"}, "auto", "last", "Bills"},
        {"60 keys keep 50", {{"assignee_profile_id", "bob"}, {"label_keys", sixty}}, true, first_fifty, "auto", "last",
         "Bills"},
        {"wecom without the account", {{"assignee_profile_id", "bob"}, {"notify_via", "wecom"}}, true, {"bill"}, "auto",
         "last", "Bills"},
        {"orvia the member cannot use", {{"assignee_profile_id", "cyra"}, {"notify_via", "orvia"}}, true, {"bill"},
         "auto", "last", "Bills"},
        {"a made-up channel", {{"assignee_profile_id", "bob"}, {"notify_via", "email"}}, true, {"bill"}, "auto", "last",
         "Bills"},
        {"First is no first", {{"assignee_profile_id", "bob"}, {"position", "First"}}, true, {"bill"}, "auto", "last",
         "Bills"},
    };
    for (const auto& row : cases) {
        const auto suggestion = parse_workflow_suggestion(row.value, context);
        // Has to stop the test on a mismatch, because the checks below read through the optional.
        ASSERT_EQ(suggestion.has_value(), row.accepted) << row.what;
        if (!suggestion) continue;
        EXPECT_EQ(suggestion->label_keys, row.keys) << row.what;
        EXPECT_EQ(suggestion->notify_via, row.notify) << row.what;
        EXPECT_EQ(suggestion->position, row.position) << row.what;
        EXPECT_EQ(suggestion->name, row.name) << row.what;
    }
}

TEST(WorkflowSuggestionReading, TextsAreCleanedAndCut) {
    // The limit counts UTF-16 units and never splits a character. With 79 letters the emoji would
    // need units 80 and 81, so it is dropped whole; with 78 it fills units 79 and 80 and stays.
    // No-break and ideographic spaces and U+FEFF count as white space: they vanish at the ends and
    // shrink to one plain space inside. Values that are not texts give an empty one.
    const struct {
        json value;
        std::size_t units;
        std::string cleaned;
    } cases[] = {
        {" a \u00a0\u3000 b\n", 10, "a b"},
        {"\xEF\xBB\xBF" "x\xEF\xBB\xBFy", 10, "x y"},
        {std::string(79, 'a') + kEmoji, 80, std::string(79, 'a')},
        {std::string(78, 'a') + kEmoji, 80, std::string(78, 'a') + kEmoji},
        {5, 10, ""},
        {nullptr, 10, ""},
    };
    for (const auto& row : cases) EXPECT_EQ(clean_suggestion_text(row.value, row.units), row.cleaned) << row.value.dump();

    // Each text is longer than its own limit: 90 is cut to 80, 310 to 300 and 210 to 200.
    const auto long_name = parse_workflow_suggestion({{"assignee_profile_id", "bob"}, {"name", std::string(90, 'n')},
                                                      {"reason", std::string(310, 'r')},
                                                      {"assigneeReason", std::string(210, 'a')}},
                                                     team_context());
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->name.size(), 80u);
    EXPECT_EQ(long_name->reason.size(), 300u);
    EXPECT_EQ(long_name->assignee_reason.size(), 200u);
}

TEST(WorkflowSuggestionReading, NotifyOptionsFollowThePlatformsAndAccounts) {
    const json all_on = {{"feishu", {{"configured", true}, {"enabled", true}}},
                         {"dingtalk", {{"configured", true}, {"enabled", true}}},
                         {"wecom", {{"configured", true}, {"enabled", true}}}};
    // Here wecom is configured but switched off, and dingtalk is not mentioned at all.
    const json wecom_off = {{"feishu", {{"configured", true}, {"enabled", true}}},
                            {"wecom", {{"configured", true}, {"enabled", false}}}};
    // The null dingtalk account matters in the row with every platform on: that platform is ready,
    // yet the member has no account there, so it must not be offered.
    const json accounts = {{"wecom", {{"userId", "w"}}}, {"feishu", {{"userId", "f"}}}, {"dingtalk", nullptr}};
    // A platform is offered when it is configured, enabled and the member has an account on it.
    // Orvia needs its own switch and a true orviaBound; the text "true" does not count. The
    // options are compared in order, with auto in front even when nothing else is left.
    const struct {
        const char* what;
        bool orvia;
        json providers;
        json member;
        std::vector<std::string> options;
    } cases[] = {
        {"nothing on", false, json::object(), {{"orviaBound", true}, {"accounts", accounts}}, {"auto"}},
        {"orvia on and bound", true, json::object(), {{"orviaBound", true}}, {"auto", "orvia"}},
        {"orvia on, not bound", true, json::object(), {{"orviaBound", "true"}}, {"auto"}},
        {"every platform on", true, all_on, {{"orviaBound", true}, {"accounts", accounts}},
         {"auto", "orvia", "feishu", "wecom"}},
        {"wecom off", false, wecom_off, {{"accounts", accounts}}, {"auto", "feishu"}},
        {"no accounts", false, all_on, {{"accounts", json::object()}}, {"auto"}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(member_notify_options(row.member, row.orvia, row.providers), row.options) << row.what;
}

TEST(WorkflowSuggestionTexts, AnswerAndQuickReplies) {
    EXPECT_EQ(suggestion_reply_text(" \n\u00a0好的\u3000\n"), "好的");
    EXPECT_EQ(suggestion_reply_text(5), "");
    EXPECT_EQ(suggestion_reply_text(nullptr), "");
    // One-byte letters, so the size in bytes equals the limit of 500 units.
    EXPECT_EQ(suggestion_reply_text(std::string(600, 'x')).size(), 500u);

    std::string emojis;
    for (int i = 0; i < 16; ++i) emojis += kEmoji;
    // Empty, blank and non-text entries are skipped without using up one of the four places.
    // "one", the b's, the emojis and "four" fill them, and "five" is left out.
    const json replies = {"", "   ", 7, "one", std::string(31, 'b'), emojis, "four", "five"};
    const auto kept = suggestion_replies(replies);
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0], "one");
    EXPECT_EQ(kept[1], std::string(30, 'b'));
    // Sixteen emojis are 32 units. The limit of 30 leaves fifteen, at four bytes each.
    EXPECT_EQ(kept[2].size(), 15u * 4);
    EXPECT_EQ(kept[3], "four");
    // A bare text is no list and is not taken as a single reply.
    EXPECT_TRUE(suggestion_replies("one").empty());
    // Repeats are kept, unlike the label keys of a proposal.
    EXPECT_EQ(suggestion_replies(json{"a", "a"}), (std::vector<std::string>{"a", "a"}));
}

TEST(WorkflowSuggestionTexts, PriorityFromThePlace) {
    // "first" goes 10 below the smallest priority but not under 0, and "last" goes 10 above the
    // largest: with 5 and 40 that gives 0, since 5 - 10 is negative, and 50. Without any workflow
    // both places give 10. Fractions survive, so 7.5 leads to 17.5.
    const struct {
        std::vector<double> existing;
        const char* position;
        json priority;
    } cases[] = {
        {{5, 40}, "first", 0}, {{5, 40}, "last", 50}, {{25, 40}, "first", 15}, {{}, "first", 10},
        {{}, "last", 10},      {{7.5}, "last", 17.5}, {{7.5, 3}, "first", 0}, {{12.5}, "first", 2.5},
    };
    for (const auto& row : cases) {
        const json priority = suggestion_priority(row.position, row.existing);
        EXPECT_EQ(priority, row.priority) << row.position;
        // JSON compares 10 and 10.0 as equal, so the kind of number is checked by itself: a whole
        // priority has to be stored as an integer.
        EXPECT_EQ(priority.is_number_integer(), row.priority.is_number_integer()) << priority.dump();
    }
}

TEST(WorkflowSuggestionMaterial, CountsSamplesLabelsAndMatching) {
    // Only the first row matches the action type. A capital letter or a leading space makes it a
    // different value, and a missing field matches nothing.
    const std::vector<json> rows = {{{"action_type", "reply_required"}, {"subject", nullptr}},
                                    {{"action_type", "Reply_required"}, {"subject", "b"}, {"ai_summary", "s"}},
                                    {{"action_type", " reply_required"}},
                                    {{"subject", "d"}}};
    std::vector<const json*> pointers;
    // The pointers stay valid because rows is const and can no longer grow.
    for (const json& row : rows) pointers.push_back(&row);
    EXPECT_EQ(count_action_type(pointers, "reply_required"), 1u);
    const json samples = suggest_sample_mails(pointers, 3);
    ASSERT_EQ(samples.size(), 3u);
    // A null subject becomes an empty text, while a missing summary or importance stays null.
    EXPECT_EQ(samples[0], (json{{"subject", ""}, {"summary", nullptr}, {"action_type", "reply_required"},
                                {"importance", nullptr}}));
    EXPECT_EQ(samples[1]["summary"], "s");

    const std::vector<EmailLabel> catalogue = {suggest_material_label("bill", "Bills"),
                                               suggest_material_label("eu", "EU", "bill"),
                                               suggest_material_label("orphan", "Orphan", "gone")};
    std::vector<const EmailLabel*> labels;
    for (const auto& l : catalogue) labels.push_back(&l);
    // The cap of 2 leaves the third label out.
    EXPECT_EQ(suggest_label_entries(labels, 2),
              (json{{{"key", "bill"}, {"name", "Bills"}, {"parent_key", nullptr}},
                    {{"key", "eu"}, {"name", "EU"}, {"parent_key", "bill"}}}));
    // Names come back in the order of the keys asked for. A parent that has no label is shown by
    // its key, as in "gone / Orphan", and a key without a label stands for itself.
    EXPECT_EQ(resolve_label_names({"eu", "orphan", "bill", "nope"}, catalogue),
              (std::vector<std::string>{"Bills / EU", "gone / Orphan", "Bills", "nope"}));

    // A mail counts for a label when it carries the label or a child of it. The reverse does not
    // hold: a mail marked "bill" is no match for "eu". A key missing from the map is treated as
    // having no parent.
    std::unordered_map<std::string, std::optional<std::string>> parents = {{"bill", std::nullopt}, {"eu", "bill"}};
    EXPECT_TRUE(mail_matches_label({"eu"}, "bill", parents));
    EXPECT_TRUE(mail_matches_label({"", "bill"}, "bill", parents));
    EXPECT_FALSE(mail_matches_label({"trip", "unknown"}, "bill", parents));
    EXPECT_FALSE(mail_matches_label({"bill"}, "eu", parents));

    // Only texts that are not empty are counted, so five rows leave one entry with the value 2.
    const auto tally = tally_by_field({{{"p", "a"}}, {{"p", "a"}}, {{"p", ""}}, {{"p", 3}}, json::object()}, "p");
    EXPECT_EQ(tally.size(), 1u);
    EXPECT_EQ(tally.at("a"), 2u);
}

TEST(WorkflowSuggestionMaterial, CoverageSelfBeforeParentAndDisabledCounted) {
    // Workflow c holds the text "true" instead of a boolean, so it counts as disabled although its
    // key fits. Workflow d is enabled, but its labelKeys is a text and not a list, so it neither
    // covers the label nor adds to the disabled count.
    const std::vector<json> workflows = {
        {{"id", "a"}, {"name", "A"}, {"enabled", true}, {"labelKeys", {"bill"}}},
        {{"id", "b"}, {"name", "B"}, {"enabled", true}, {"labelKeys", {"top"}}},
        {{"id", "c"}, {"name", "C"}, {"enabled", "true"}, {"labelKeys", {"bill"}}},
        {{"id", "d"}, {"name", "D"}, {"enabled", true}, {"labelKeys", "bill"}},
    };
    const json coverage = json(suggestion_coverage(workflows, "bill", std::string("top")));
    EXPECT_EQ(coverage, (json{{"workflows", {{{"id", "a"}, {"name", "A"}, {"via", "self"}},
                                             {{"id", "b"}, {"name", "B"}, {"via", "parent"}}}},
                              {"disabled", 1}}));
    EXPECT_EQ(json(suggestion_coverage(workflows, "trip", std::nullopt)), (json{{"workflows", json::array()}, {"disabled", 0}}));
}

TEST(WorkflowSuggestionMaterial, TheReplyWithAndWithoutASuggestion) {
    SuggestionMaterial material;
    material.catalog = {suggest_material_label("bill", "Bills"),
                        suggest_material_label("eu", "EU", "bill")};
    // Being disabled must not hide the label's name or its place in the reply's catalog; both are
    // checked further down.
    material.catalog[1].enabled = false;
    material.workflow_priorities = {5, 40};
    // The name of bob is a number on purpose, so the reply has to fall back to his id.
    material.members = {{{"id", "bob"}, {"name", 7}}, {{"id", "cyra"}, {"name", "Cyra"}}};
    material.workflows = {{{"id", "w"}, {"priority", 5}}};
    material.emails = {{{"id", "m1"}, {"ai_labels", {"bill", ""}}, {"processing_status", "completed"}}};
    material.coverage = {{"workflows", json::array()}, {"disabled", 0}};
    material.parent_name = "Top";

    // Writing the value out and parsing it again gives plain json, whose objects compare without
    // regard to the order of their keys.
    auto body_of = [](const ApiReply& reply) {
        const auto& answer = std::get<JsonReply>(reply.form);
        EXPECT_EQ(answer.status, 200);
        return json::parse(answer.value.dump());
    };
    const json none = body_of(build_suggestion_reply(material, std::nullopt, " hi ", json{"a"}, false));
    // The whole body is compared, so without a suggestion there may be no "matching" part either.
    EXPECT_EQ(none, (json{{"coverage", material.coverage}, {"parentName", "Top"}, {"cached", false}, {"reply", "hi"},
                          {"replies", {"a"}}, {"ready", false}, {"suggestion", nullptr}, {"estimate", nullptr}}));

    // "x" belongs to no label and is passed through as its own name.
    WorkflowSuggestion suggestion{"To Bob", {"eu", "x"}, "bob", "auto", "first", "r", "ar"};
    // Null for the reply text and for the quick replies has to be accepted.
    const json with = body_of(build_suggestion_reply(material, suggestion, nullptr, nullptr, true));
    EXPECT_EQ(with["cached"], true);
    EXPECT_EQ(with["ready"], true);
    // The priority of 0 comes from the place "first" and the smallest existing priority, 5: ten
    // less would be negative.
    EXPECT_EQ(with["suggestion"],
              (json{{"name", "To Bob"}, {"labelKeys", {"eu", "x"}}, {"assigneeProfileId", "bob"}, {"notifyVia", "auto"},
                    {"position", "first"}, {"reason", "r"}, {"assigneeReason", "ar"}, {"priority", 0},
                    {"labelNames", {"Bills / EU", "x"}}, {"assigneeName", "bob"}}));
    // Carries what is needed to match mails against the draft. The empty label of m1 is dropped, a
    // completed mail is not pending, and the draft repeats the priority worked out for the
    // suggestion.
    EXPECT_EQ(with["matching"],
              (json{{"days", 30},
                    {"draft", {{"name", "To Bob"}, {"labelKeys", {"eu", "x"}}, {"priority", 0}}},
                    {"workflows", material.workflows},
                    {"emails", {{{"id", "m1"}, {"labels", {"bill"}}, {"actionType", nullptr}, {"importance", nullptr},
                                 {"pending", false}}}},
                    {"catalog", {{{"key", "bill"}, {"parentKey", nullptr}}, {{"key", "eu"}, {"parentKey", "bill"}}}}}));
    // The page form keeps its declared key order.
    EXPECT_EQ(suggestion_page_json(suggestion).begin().key(), "name");
}

}  // namespace
}  // namespace corvane
