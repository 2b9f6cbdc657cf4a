// The pure pieces of the feedback routes: the labels a last manual edit took off, the rules that
// apply to a mail, the cleaning of plan texts and positions, the JSON shapes of labels, rules and
// rewrites, the checks that a plan still fits the rules, and the rule writers' steps.
#include "api/feedback/pieces.h"

#include <gtest/gtest.h>

#include <limits>

#include "api/feedback/plan.h"
#include "api/feedback/trial.h"
#include "base/utf8_cut.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// The catalogue for RewritesUnchanged alone, where a proposal may point at a label by key or by
// name. "BILLS" reaches "bill" because it equals the name "Bills" once case is ignored.
const std::vector<FeedbackLabel> kLabels = {
    {"bill", "Bills", "Money owed"}, {"news", "News", ""}, {"hr", "Hr", "People"}};

// The removed labels are those in "from" but not in "to", and they are reported only while the
// mail's current labels are still the set in "to". If the labels changed after the edit, the
// result is empty, because the record no longer describes what the mail shows.
TEST(FeedbackPieces, LabelsRemovedByLastEdit) {
    const std::vector<std::string> keys = {"bill", "news", "hr"};
    const struct {
        const char* what;
        json metadata;
        std::vector<std::string> current;
        std::vector<std::string> removed;
    } cases[] = {
        {"the edit's result still shown", {{"from", {"news", "hr"}}, {"to", {"bill"}}}, {"bill"}, {"news", "hr"}},
        {"changed again since", {{"from", {"news"}}, {"to", {"bill"}}}, {"bill", "hr"}, {}},
        {"another set of the same size", {{"from", {"news"}}, {"to", {"hr"}}}, {"bill"}, {}},
        {"unknown, carried again and repeated from keys",
         {{"from", {"ghost", "bill", "news", "news", "", 3}}, {"to", {"bill", "bill", ""}}}, {"bill"}, {"news"}},
        {"to missing: only a mail without labels fits", {{"from", {"news"}}}, {}, {"news"}},
        {"to not an array", {{"from", {"news"}}, {"to", "bill"}}, {"bill"}, {}},
        {"metadata an array", json::array({"news"}), {}, {}},
        {"metadata null", nullptr, {}, {}},
    };
    // In the row with "ghost", "to" shrinks to {bill} once the repeat and the empty text are
    // dropped, so it still fits the current labels. From "from", "ghost" is not among the keys,
    // "bill" was carried over, the empty text and 3 are no labels, and "news" counts once, which
    // leaves {"news"}.
    for (const auto& row : cases)
        EXPECT_EQ(labels_removed_by_last_edit(row.metadata, row.current, keys), row.removed) << row.what;
}

// Gives every rule the subject "s" and, by default, the note "n", the values MatchingRuleForMail
// expects back. RulesNotInKeys passes its own notes instead, to tell the rules apart.
GuidanceRule pieces_rule(std::string domain, std::optional<std::string> action_type,
                         std::string note = "n") {
    GuidanceRule r;
    r.sender_domain = std::move(domain);
    r.action_type = std::move(action_type);
    r.subject = "s";
    r.note = std::move(note);
    return r;
}

// Two independent conditions decide a match. The action type must map to a decision: "fyi" and
// "noise" to skip, "reply_required" and "action_required" to handle, anything else to no match. An
// empty rule domain fits every mail, even one without a domain; a set one fits the same domain or
// a subdomain, and the boundary must be a dot, so "badexample.com" does not fit "example.com".
TEST(FeedbackPieces, MatchingRuleForMail) {
    const struct {
        const char* what;
        GuidanceRule rule;
        const char* sender_domain;
        std::optional<std::string> handling;
    } cases[] = {
        {"fyi without a domain matches all", pieces_rule("", "fyi"), "example.com", "skip"},
        {"fyi without a domain, mail without one", pieces_rule("", "fyi"), "", "skip"},
        {"noise", pieces_rule("", "noise"), "x.org", "skip"},
        {"reply_required without domain", pieces_rule("", "reply_required"), "", "handle"},
        {"action_required for the domain", pieces_rule("example.com", "action_required"),
         "example.com", "handle"},
        {"a subdomain", pieces_rule("example.com", "fyi"), "mail.example.com", "skip"},
        {"only the same letters", pieces_rule("example.com", "fyi"), "badexample.com",
         std::nullopt},
        {"a mail without domain", pieces_rule("example.com", "fyi"), "", std::nullopt},
        {"unknown action type", pieces_rule("", "maybe"), "example.com", std::nullopt},
        {"no action type", pieces_rule("", std::nullopt), "example.com", std::nullopt},
    };
    for (const auto& row : cases) {
        // The 7 is just a position handed in by the caller; it must come back unchanged in index,
        // since the JSON writers later use that as the rule's id.
        const auto matched = matching_rule_for_mail(row.rule, 7, row.sender_domain);
        // This has to be an ASSERT: the lines below dereference both optionals, and only equal
        // has_value results make that valid after the continue.
        ASSERT_EQ(matched.has_value(), row.handling.has_value()) << row.what;
        if (!matched) continue;
        EXPECT_EQ(matched->handling, *row.handling) << row.what;
        EXPECT_EQ(matched->index, 7u) << row.what;
        // The result carries the rule's domain, not the mail's. For a mail from mail.example.com
        // it is still "example.com", and for a rule without a domain it is empty.
        EXPECT_EQ(matched->sender_domain, row.rule.sender_domain) << row.what;
        EXPECT_EQ(matched->subject, "s") << row.what;
        EXPECT_EQ(matched->note, "n") << row.what;
    }
}

// Whitespace follows two rules. A control character or a run of two or more blanks becomes one
// plain space, while a single ideographic space is kept as ordinary CJK text. Trimming at the ends
// also covers U+3000 and U+00A0. Values that are not texts give an empty text rather than an
// error.
TEST(FeedbackPieces, CleanPlanText) {
    // Each copy holds a three-byte and a four-byte UTF-8 character, so 200 copies make 400 code
    // points in 1400 bytes. The expected text is cut with first_chars, so this row ties the limit
    // of clean_plan_text to the way that helper counts.
    const std::string cjk_emoji = repeat_text("票\U0001F600", 200);
    // Markers are removed until none is left, because one removal can join the halves of another:
    // "a【参考【参考资料】资料】b" first becomes "a【参考资料】b" and then "ab". Blanks inside the brackets, or
    // extra words after the reserved name, do not protect a marker.
    const struct {
        const char* what;
        json value;
        std::size_t limit;
        std::string cleaned;
    } cases[] = {
        {"a lone line feed", "a\nb", 300, "a b"},
        {"two blanks, a line feed and a blank", "a  \n b", 300, "a b"},
        {"runs of controls", "a\t\t\r\nb", 300, "a b"},
        {"a single ideographic space stays", "a\u3000b", 300, "a\u3000b"},
        {"two ideographic spaces", "a\u3000\u3000b", 300, "a b"},
        {"a blank beside U+0085", "a \u0085b", 300, "a b"},
        {"trimmed", " \u3000 rule \u00a0", 300, "rule"},
        {"reserved markers", "skip【参考资料·开始】 this【 团队参考 】", 300, "skip this"},
        {"markers that form again", "a【参考【参考资料】资料】b", 300, "ab"},
        {"cut in characters", cjk_emoji, 300, first_chars(cjk_emoji, 300)},
        {"cut at 200", repeat_text("a", 400), 200, repeat_text("a", 200)},
        {"a number", 42, 300, ""},
        {"null", nullptr, 300, ""},
    };
    for (const auto& row : cases) {
        const std::string cleaned = clean_plan_text(row.value, row.limit);
        EXPECT_EQ(cleaned, row.cleaned) << row.what;
        // Checked for each row, not just the two long ones, so no replacement or trimming step may
        // leave a text above its limit.
        EXPECT_LE(char_count(cleaned), row.limit) << row.what;
    }
}

// Accepts a JSON number with a whole, non-negative value or a text made up only of ASCII digits.
// The form does not matter for numbers, so 7.0 reads as 7 and -0.0 as 0, but a text with a sign, a
// blank or a non-ASCII digit is refused. Several values go through json::parse so that they get
// the number type the parser would give them, such as floating point for "7.0".
TEST(FeedbackPieces, NonNegativeIntegers) {
    // 2^64 - 1, the top of the range. Beyond it the two forms differ: the number 1e30 is held at
    // this maximum, while the digit text one above it, "18446744073709551616", gives no value.
    constexpr auto kMost = std::numeric_limits<std::uint64_t>::max();
    const struct {
        json value;
        std::optional<std::uint64_t> read;
    } cases[] = {
        {7, 7},
        {json::parse("7.0"), 7},
        {"7", 7},
        {json::parse("0"), 0},
        {json::parse("-0.0"), 0},
        {-1, std::nullopt},
        {7.5, std::nullopt},
        {"+7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"", std::nullopt},
        {"٣", std::nullopt},
        {json::parse("1e30"), kMost},
        {json::parse("18446744073709551615"), kMost},
        {"18446744073709551615", kMost},
        {"18446744073709551616", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array({2}), std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(json_non_negative_integer(row.value), row.read) << row.value.dump();
}

// Unlike clean_plan_text, this step replaces character by character and neither collapses nor
// trims. In "a\tb\r\n" the tab and the carriage return each become a space and the line feed
// stays, giving "a b \n". Characters outside ASCII, here U+00E9 and U+3000, pass through.
TEST(FeedbackPieces, LineFeedsKept) {
    const struct {
        std::string text;
        std::string appended;
    } cases[] = {
        {"a\nb", "a\nb"}, {"a\tb\r\n", "a b \n"}, {"x\x7Fy", "x y"}, {"\u00e9\u3000", "\u00e9\u3000"}};
    for (const auto& row : cases) {
        // The ">" already in the buffer shows that the function appends to its output and does not
        // clear it.
        std::string out = ">";
        push_text_keeping_line_feeds(row.text, out);
        EXPECT_EQ(out, ">" + row.appended) << row.text;
    }
}

// The same data is written in several shapes whose field names differ, so each is pinned in full.
// Comparing parsed JSON ignores the order of object keys but not the order of list entries.
TEST(FeedbackPieces, JsonShapes) {
    const std::vector<FeedbackLabel> labels = {{"bill", "Bills", repeat_text("描", 600)}, {"news", "News", ""}};
    const json catalogue = catalogue_labels_json(labels);
    // The description has 600 characters and comes back with 500; the catalogue is the only label
    // shape here that carries descriptions.
    EXPECT_EQ(catalogue[0]["description"], repeat_text("描", 500));
    EXPECT_EQ(catalogue[1], json::parse(R"({"key":"news","name":"News","description":""})"));
    EXPECT_EQ(catalogue_labels_json({}), json::array());

    // The values are positional: domain, subject, note, handling, index. Reordering the members of
    // MatchingRule would silently swap the texts here.
    const std::vector<MatchingRule> rules = {{"example.com", "Bill", "no need", "skip", 3}, {"", "", "", "handle", 0}};
    EXPECT_EQ(matching_rules_json(rules), json::parse(R"([
        {"id":3,"senderDomain":"example.com","subject":"Bill","handling":"skip","note":"no need"},
        {"id":0,"senderDomain":"","subject":"","handling":"handle","note":""}])"));
    // Same rules as above but without the subject, which only matching_rules_json writes.
    EXPECT_EQ(feedback_rules_json(rules), json::parse(R"([
        {"id":3,"senderDomain":"example.com","handling":"skip","note":"no need"},
        {"id":0,"senderDomain":"","handling":"handle","note":""}])"));
    EXPECT_EQ(feedback_labels_json(labels), json::parse(R"([{"key":"bill","name":"Bills"},{"key":"news","name":"News"}])"));

    const std::vector<LabelRewrite> rewrites = {{"bill", "New money", "Money"}, {"news", "Papers", ""}};
    EXPECT_EQ(label_rewrites_json(rewrites), json::parse(R"([
        {"labelKey":"bill","description":"New money","original":"Money"},
        {"labelKey":"news","description":"Papers","original":""}])"));
    // The second argument is a list already present: its entries stay in front and the new ones
    // follow. This shape says "key" where label_rewrites_json says "labelKey".
    EXPECT_EQ(label_rewrites_rpc_json(rewrites, json::array({"kept"})), json::parse(R"(["kept",
        {"key":"bill","original":"Money","description":"New money"},
        {"key":"news","original":"","description":"Papers"}])"));
    // A null in place of the earlier list counts as an empty one, so the result is still an array.
    EXPECT_EQ(label_rewrites_rpc_json({}, nullptr), json::array());

    // References keep their order and their repeats. A key that the catalogue lacks is shown under
    // its own key as the name instead of being dropped.
    EXPECT_EQ(label_refs_json({"news", "ghost", "news"}, labels), json::parse(R"([
        {"key":"news","name":"News"},{"key":"ghost","name":"ghost"},{"key":"news","name":"News"}])"));
}

// Leaves all other fields at their defaults, so the rows of BaseVersionCurrent differ only in the
// proposal and the active version.
FeedbackContext context_with_version(std::optional<std::string> id) {
    FeedbackContext context;
    context.guidance_version_id = std::move(id);
    return context;
}

// A base that is absent, empty or not a text counts as no base, and no base is current only while
// there is no active version. Otherwise both ids must be equal: "v0" against "v1" is out of date,
// and so is "v1" once no version is active.
TEST(FeedbackPieces, BaseVersionCurrent) {
    const struct {
        const char* what;
        json proposal;
        std::optional<std::string> active;
        bool current;
    } cases[] = {
        {"no base, no version", json::object(), std::nullopt, true},
        {"an empty base counts as none", {{"baseVersionId", ""}}, std::nullopt, true},
        {"an empty base against a version", {{"baseVersionId", ""}}, "v1", false},
        {"the same version", {{"baseVersionId", "v1"}}, "v1", true},
        {"an older version", {{"baseVersionId", "v0"}}, "v1", false},
        {"a base but no version any more", {{"baseVersionId", "v1"}}, std::nullopt, false},
        {"a base that is not a text", {{"baseVersionId", 1}}, std::nullopt, true},
        {"a proposal that is not an object", json::array(), "v1", false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(guidance_base_version_current(row.proposal, context_with_version(row.active)), row.current)
            << row.what;
}

TEST(FeedbackPieces, RewritesUnchanged) {
    // The third value is the original description that the proposal's entry must repeat exactly;
    // the new text plays no part, since no entry below contains a description.
    const std::vector<LabelRewrite> rewrites = {{"bill", "new", "Money owed"}};
    const struct {
        const char* what;
        json proposal;
        bool unchanged;
    } cases[] = {
        {"the same original", json::parse(R"({"rewrites":[{"labelKey":"bill","original":"Money owed"}]})"), true},
        {"by name", json::parse(R"({"rewrites":[{"labelKey":"BILLS","original":"Money owed"}]})"), true},
        {"a null labelKey falls back to label",
         json::parse(R"({"rewrites":[{"labelKey":null,"label":"bill","original":"Money owed"}]})"), true},
        {"a changed original", json::parse(R"({"rewrites":[{"labelKey":"bill","original":"Money"}]})"), false},
        {"an original that is not a text", json::parse(R"({"rewrites":[{"labelKey":"bill","original":1}]})"), false},
        {"the first entry for the label decides",
         json::parse(R"({"rewrites":[{"labelKey":"bill","original":"x"},{"labelKey":"bill","original":"Money owed"}]})"),
         false},
        {"other entries before it are passed over",
         json::parse(R"({"rewrites":[7,{"labelKey":"news","original":""},{"label":"bill","original":"Money owed"}]})"),
         true},
        {"no entry for the label", json::parse(R"({"rewrites":[{"labelKey":"news","original":""}]})"), false},
        {"no rewrites", json::object(), false},
    };
    // The search stops at the first entry that resolves to the label. With [7, news, bill] the 7
    // is no object and "news" is another label, so the third entry decides and matches; with two
    // entries for "bill", a wrong first one is not rescued by a correct second.
    for (const auto& row : cases)
        EXPECT_EQ(label_rewrites_unchanged(row.proposal, rewrites, kLabels), row.unchanged) << row.what;
    // With nothing to rewrite there is nothing that could have changed, so the answer is true even
    // for an empty proposal. The "no rewrites" row above is false because one rewrite is waiting
    // for its entry.
    EXPECT_TRUE(label_rewrites_unchanged(json::object(), {}, kLabels));
}

// Fields of the second object win over equal names in the first, so "keep" goes from 1 to 2, and
// names found only in the first stay.
TEST(FeedbackPieces, MergeObjectFields) {
    const json map = {{"proposal", {{"issue", "label"}}}, {"keep", 1}};
    EXPECT_EQ(merge_object_fields(map, {{"keep", 2}, {"added", true}}),
              json::parse(R"({"proposal":{"issue":"label"},"keep":2,"added":true})"));
    // Only an object can be merged; any other kind of value leaves the first object as it was
    // instead of replacing it or throwing.
    for (const json& dropped : {json(nullptr), json::array({1}), json("text"), json(3)})
        EXPECT_EQ(merge_object_fields(map, dropped), map) << dropped.dump();
}

// Joins mail rows with work links by mail id. The three rows go from complete, through wrong
// types, to an id alone, so that a poor row still yields a candidate in its own position.
TEST(FeedbackPieces, TrialCandidatesFromRows) {
    const std::vector<json> rows = {
        json::parse(R"({"id":"m1","subject":"Bill 1","sender_address":"Ann <ann@Mail.Example.com>",
            "received_at":"2026-03-01T09:00:00.000Z","handling_state":"open","state_actor_type":"ai",
            "ai_labels":[" bill","bill","", 3, "news "],"labels_edited_at":null,"mailbox_gone_at":"2026-03-02"})"),
        json::parse(R"({"id":5,"subject":null,"sender_address":"nobody","labels_edited_at":"x"})"),
        json::parse(R"({"id":"m3"})"),
    };
    // Only "m1" has a link, so the other two candidates must come out without work.
    const std::map<std::string, WorkLink> links = {{"m1", WorkLink{"todo", std::string("bills"), 2, true}}};
    const auto candidates = build_trial_candidates(rows, links);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].id, "m1");
    // The domain is taken from the address inside the angle brackets and lower-cased; "nobody" in
    // the second row has no domain and gives no value.
    EXPECT_EQ(candidates[0].sender_domain, "mail.example.com");
    // Labels are trimmed before repeats are dropped, so " bill" and "bill" become one; the empty
    // text and the 3 disappear.
    EXPECT_EQ(candidates[0].ai_labels, (std::vector<std::string>{"bill", "news"}));
    EXPECT_EQ(candidates[0].state_actor_type, "ai");
    // Only the presence of a value matters: null means not edited, while "x" in the second row
    // counts as edited although it is no time.
    EXPECT_FALSE(candidates[0].labels_edited);
    EXPECT_TRUE(candidates[0].mailbox_gone);
    ASSERT_TRUE(candidates[0].work);
    EXPECT_EQ(candidates[0].work->app_id, "bills");
    EXPECT_EQ(candidates[0].work->email_count, 2);
    EXPECT_TRUE(candidates[0].work->user_touched);
    // A number is not accepted as an id and becomes the empty text, as does a null subject. The
    // domain and the actor type stay unset instead, so for them "unknown" differs from "empty".
    EXPECT_EQ(candidates[1].id, "");
    EXPECT_EQ(candidates[1].subject, "");
    EXPECT_EQ(candidates[1].sender_domain, std::nullopt);
    EXPECT_EQ(candidates[1].state_actor_type, std::nullopt);
    EXPECT_TRUE(candidates[1].labels_edited);
    EXPECT_FALSE(candidates[1].work);
    EXPECT_FALSE(candidates[2].work);
    EXPECT_FALSE(candidates[2].mailbox_gone);
    EXPECT_FALSE(build_trial_candidates(rows, {})[0].work);
}

TEST(FeedbackPieces, RulesNotInKeys) {
    const std::vector<GuidanceRule> rules = {pieces_rule("a.com", "fyi", "one"),
                                             pieces_rule("", "noise", "two"),
                                             pieces_rule("b.com", "fyi", "three")};
    // Keys are built with guidance_rule_key from a whole rule, so the second rule counts as known;
    // "unrelated" belongs to no rule and has no effect.
    const std::vector<std::string> keys = {guidance_rule_key(rules[1]), "unrelated"};
    // The span is the cursor: each call moves it past the rule it returns and past the known ones
    // before it. The first call gives "one", the second skips "two" and gives "three", and the
    // third finds nothing. The span only views the rules, so the vector must outlive the loop.
    std::span<const GuidanceRule> remaining = rules;
    std::vector<std::string> notes;
    while (auto next = next_rule_not_in_keys(remaining, keys)) notes.push_back(next->note);
    EXPECT_EQ(notes, (std::vector<std::string>{"one", "three"}));
    // An unsuccessful search must also use up the span, so that a further call has nothing to look
    // at again.
    EXPECT_TRUE(remaining.empty());
}

// Appends one note per row after those already in the list. A row without a name, or one that is
// not an object, still gets its note, with an empty name between the quotation marks.
TEST(FeedbackPieces, LabelRuleUpdateNotes) {
    const std::vector<json> rows = {{{"name", "Bills"}}, {{"key", "x"}}, json(5)};
    std::vector<std::string> zh = {"earlier"};
    label_rule_update_notes(rows, "zh", zh);
    EXPECT_EQ(zh, (std::vector<std::string>{"earlier", "已更新『Bills』的判断规则，以后的新邮件按新规则分类",
                                            "已更新『』的判断规则，以后的新邮件按新规则分类",
                                            "已更新『』的判断规则，以后的新邮件按新规则分类"}));
    std::vector<std::string> en;
    label_rule_update_notes({rows[0]}, "en", en);
    EXPECT_EQ(en, (std::vector<std::string>{"Updated the rule for \"Bills\". New emails will be categorized with it"}));
    std::vector<std::string> en_us;
    label_rule_update_notes({rows[0]}, "en-US", en_us);
    // Only the exact code "en" selects English; "en-US" gets the Chinese note. The comparison uses
    // zh[1] because zh[0] is the earlier note.
    EXPECT_EQ(en_us[0], zh[1]);
}

// A reference is trimmed and compared without case to keys and names, and the result is always the
// key. "Bills" is the exact key of the third label but also the name of the first, and the first
// wins. Case is ignored letter by letter: "größe" finds "Größe", while "GRÖSSE" does not, as ß is
// not equated with SS.
TEST(FeedbackPlanPieces, ResolveLabelRefAndMaskDigits) {
    const std::vector<FeedbackLabel> labels = {{"bill", "Bills", ""}, {"Straße", "Größe", ""}, {"Bills", "Other", ""}};
    const struct {
        json value;
        std::optional<std::string> key;
    } cases[] = {
        {"bill", "bill"},       {" bill ", "bill"},   {"BILLS", "bill"},  {"Bills", "bill"},
        {"größe", "Straße"},    {"GRÖSSE", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
        {3, std::nullopt},      {nullptr, std::nullopt},  {"ghost", std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(resolve_label_ref(row.value, labels), row.key) << row.value.dump();

    // A run of three or more ASCII digits becomes a single "#", whatever its length, and shorter
    // runs stay. So "2024-05" turns into "#-05", and in "a12b123c" only the 123 is replaced.
    const struct {
        const char* text;
        const char* masked;
    } masks[] = {{"Order 12345678 of 2 and 3", "Order # of 2 and 3"},
                 {"2024-05 report", "#-05 report"},
                 {"a12b123c", "a12b#c"},
                 {"１２３４", "１２３４"},
                 {"", ""}};
    for (const auto& row : masks) EXPECT_EQ(mask_digit_runs(row.text), row.masked) << row.text;
}

}  // namespace
}  // namespace corvane
