// Catalogue adjustment plans: the chat's cleaner of the AI's raw operations, the apply route's
// whole-plan checks with the two-level tree, the apply order (cases shared with the page), the
// catalogue snapshots and the reclassification request, and a property over random plans.
#include "api/label_ai/label_adjust_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/build_paths.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

// bill (inv, rec), news, hr, misc: as label prompt objects.
json prompts() {
    // Only bill has children. The top-level labels spell their lack of a parent in three ways,
    // null (bill, misc), empty text (news) and no field (hr), and the code under test must read
    // them alike. Many cases below rely on news, hr and misc being free to merge or move.
    return json::array({{{"key", "bill"}, {"parentKey", nullptr}},
                        {{"key", "inv"}, {"parentKey", "bill"}},
                        {{"key", "rec"}, {"parentKey", "bill"}},
                        {{"key", "news"}, {"parentKey", ""}},
                        {{"key", "hr"}},
                        {{"key", "misc"}, {"parentKey", nullptr}}});
}

// Makes a braced field list an explicit json value, for operations that the helpers below cannot
// express, such as a wrong type or an extra field.
json op(json fields) { return fields; }
// The parent is json instead of a string so that a case can pass a number. By default it is null,
// which means the top level.
json create(const std::string& temp_id, const std::string& name, json parent = nullptr) {
    return {{"type", "create"}, {"tempId", temp_id}, {"name", name}, {"parentKey", parent}};
}
// Leaves parentKey out unless the caller gives it. That matters, because an absent parentKey keeps
// the label where it is while null moves it to the top.
json update(const std::string& key, json fields) {
    fields["type"] = "update";
    fields["key"] = key;
    return fields;
}
// Passes both keys on exactly as given, so a case can test a key with blanks.
json merge(const std::string& source, const std::string& target) {
    return {{"type", "merge"}, {"sourceKey", source}, {"targetKey", target}};
}

// Reduces a plan to its ids in plan order, such as create:grp or merge:news:hr. An id names the
// type and keys but none of the other fields, so cases that care about those compare whole
// objects.
std::vector<std::string> label_adjust_plan_ids(const json& plan) {
    std::vector<std::string> out;
    for (const json& o : plan) out.push_back(o["id"]);
    return out;
}

TEST(CleanLabelName, TrimsSplitsCommasAndCuts) {
    const std::pair<std::string, std::string> cases[] = {
        {"  Bills  ", "Bills"},
        {"账单,发票", "账单 发票"},
        {"账单，发票", "账单 发票"},
        {",", ""},
        {" ，, ", ""},
        {"a,", "a"},
        {repeat_text("名", 25), repeat_text("名", 20)},
        // Cut at 20 leaves a blank at the end, which goes.
        {repeat_text("x", 19) + " yz", repeat_text("x", 19)},
        {"\u3000Tab\t", "Tab"},
    };
    for (const auto& [raw, cleaned] : cases) EXPECT_EQ(clean_label_name(raw), cleaned) << raw;
}

TEST(CleanAdjustOperations, UnusableInputGivesAnEmptyPlan) {
    // Covers null, text, a single operation without its array, a number and an empty array. The
    // AI's output can have any shape, so the cleaner answers with an empty plan instead of an
    // error.
    for (const json& operations : {json(), json("ops"), json{{"type", "merge"}}, json(5), json::array()})
        EXPECT_EQ(clean_adjust_operations(operations, prompts()), json::array()) << operations;
    // An empty catalogue drops every merge and update.
    EXPECT_EQ(clean_adjust_operations(json::array({merge("a", "b"), update("a", {{"name", "A"}})}),
                                      json::array()),
              json::array());
}

TEST(CleanAdjustOperations, OnlyTheFirstThirtyObjectsAreRead) {
    json operations = json::array();
    // Each round adds a number, a text and a create, 105 elements in total. If the limit counted
    // elements, the first 30 would hold just ten creates; since it counts objects, t0 to t29
    // survive and t30 to t34 are cut.
    for (int i = 0; i < 35; ++i) {
        operations.push_back(i);
        operations.push_back("text");
        operations.push_back(create("t" + std::to_string(i), "N" + std::to_string(i)));
    }
    const json plan = clean_adjust_operations(operations, prompts());
    ASSERT_EQ(plan.size(), 30u);
    EXPECT_EQ(plan.back()["tempId"], "t29");
}

// The cleaner drops an entry it cannot use and keeps the rest of the plan, unlike the apply checks
// further down, which refuse the plan as a whole.
TEST(CleanAdjustOperations, KeepsOrDropsEachEntry) {
    struct Case {
        const char* what;
        json operations;
        std::vector<std::string> kept;
    };
    // Some outcomes depend on the other entries. In the chain news to hr, hr to misc, misc to
    // news, the third merge would close a cycle and goes alone. A create with an empty tempId is
    // dropped, yet naming hr as its parent still blocks merging into hr. An update with a bad
    // parent loses its rename too, instead of being applied in part. A child create may come
    // before its parent, and the plan keeps that order, because sorting is a separate step.
    const Case cases[] = {
        {"type in other case or with a blank", {op({{"type", "Merge"}, {"sourceKey", "news"}, {"targetKey", "hr"}}),
                                                op({{"type", " merge"}, {"sourceKey", "news"}, {"targetKey", "hr"}})}, {}},
        {"plain merge", {merge("news", "hr")}, {"merge:news:hr"}},
        {"merge of a source with children", {merge("bill", "hr")}, {}},
        {"merge into a target with children", {merge("news", "bill")}, {}},
        {"merge of a child label", {merge("inv", "rec")}, {"merge:inv:rec"}},
        {"merge onto itself", {merge("news", "news")}, {}},
        {"merge of an unknown key", {merge("news", "nope")}, {}},
        {"merge keys are not trimmed", {merge(" news", "hr")}, {}},
        {"merge target named as parent by a dropped create",
         {merge("news", "hr"), create("", "Empty tempId", "hr")}, {}},
        {"two identical merges", {merge("news", "hr"), merge("news", "hr")}, {"merge:news:hr", "merge:news:hr"}},
        {"a merge chain", {merge("news", "hr"), merge("hr", "misc")}, {"merge:news:hr", "merge:hr:misc"}},
        {"a merge closing a cycle", {merge("news", "hr"), merge("hr", "misc"), merge("misc", "news")},
         {"merge:news:hr", "merge:hr:misc"}},
        {"a label merged into a second target", {merge("news", "hr"), merge("news", "misc")}, {"merge:news:hr"}},
        {"update moving to its own key only", {update("news", {{"parentKey", "news"}})}, {}},
        {"update naming a child as parent, with a rename", {update("news", {{"name", "N"}, {"parentKey", "inv"}})}, {}},
        {"update naming an unknown parent", {update("news", {{"parentKey", "nope"}})}, {}},
        {"update with a number as parent", {update("news", {{"name", "N"}, {"parentKey", 5}})}, {}},
        {"update moving a label with children under another", {update("bill", {{"parentKey", "news"}})}, {}},
        {"update moving a label with children to the top", {update("bill", {{"parentKey", nullptr}})}, {"update:bill"}},
        {"update moving under a new top-level label", {create("grp", "Group"), update("news", {{"parentKey", "grp"}})},
         {"create:grp", "update:news"}},
        {"update moving a label that the plan uses as a parent",
         {update("news", {{"parentKey", "hr"}}), create("kid", "Kid", "news")}, {"create:kid"}},
        {"update with nothing to change", {update("news", {{"name", " , "}, {"color", "rose"}})}, {}},
        {"unknown update key", {update("nope", {{"name", "X"}})}, {}},
        {"create under a child create", {create("top", "Top"), create("kid", "Kid", "top"), create("deep", "Deep", "kid")},
         {"create:top", "create:kid"}},
        {"create under a child label", {create("kid", "Kid", "inv")}, {}},
        {"create under an existing top-level label", {create("kid", "Kid", "news")}, {"create:kid"}},
        {"create under a parent create that was dropped",
         {create("top", " , "), create("kid", "Kid", "top")}, {}},
        {"create under a parent create given later", {create("kid", "Kid", "top"), create("top", "Top")},
         {"create:kid", "create:top"}},
        {"create with a non-text parent", {create("kid", "Kid", 7)}, {}},
        {"create with a blank-only name", {create("kid", "  ")}, {}},
        {"create whose tempId is only blanks", {create("  ", "X")}, {}},
        {"create whose tempId holds Chinese or a dot", {create("新", "X"), create("a.b", "Y")}, {}},
        {"create whose tempId is 41 characters", {create(repeat_text("t", 41), "X")}, {}},
        {"create whose tempId is 40 characters", {create(repeat_text("t", 40), "X")}, {"create:" + repeat_text("t", 40)}},
        {"create whose tempId names a label", {create("news", "X")}, {}},
        {"repeated tempId: the first stands", {create("t", "One"), create("t", "Two")}, {"create:t"}},
        {"a top-level create claims its tempId before a child create",
         {create("t", "Kid", "news"), create("t", "Top")}, {"create:t"}},
    };
    // Only ids and their order are compared here; the fields of kept entries are checked in the
    // next test.
    for (const Case& c : cases)
        EXPECT_EQ(label_adjust_plan_ids(clean_adjust_operations(c.operations, prompts())), c.kept)
            << c.what;
}

TEST(CleanAdjustOperations, CanonicalForms) {
    // Longer than the 200 characters that a reason may keep.
    const std::string long_reason = repeat_text("r", 300);
    // Each entry exercises a field rule. The colour Rose is not accepted in that case and becomes
    // violet, while emerald stays. The description is trimmed before it is cut, so 500 letters
    // remain out of two blanks and 600. An update with a blank name loses that field but survives
    // through its description.
    const json plan = clean_adjust_operations(
        json::array({create("  t1  ", "Bills,Invoices", nullptr),
                     op({{"type", "create"}, {"tempId", "t2"}, {"name", "X"}, {"color", "Rose"},
                         {"description", "  " + repeat_text("d", 600)}, {"reason", long_reason},
                         {"extra", 1}}),
                     op({{"type", "create"}, {"tempId", "t3"}, {"name", "Y"}, {"color", "emerald"}, {"parentKey", "t1"}}),
                     update("news", {{"name", "  "}, {"description", "Fresh"}, {"color", "rose"}}),
                     update("hr", {{"description", ""}}),
                     update("misc", {{"name", "Misc,ellaneous"}, {"parentKey", "t1"}, {"reason", " why "}}),
                     merge("inv", "rec")}),
        prompts());
    // Creates carry the full set of fields with defaults, while updates carry just what changes,
    // plus a reason. An empty description stays in the update of hr because clearing the text is a
    // change, but a colour is left out of updates.
    const json expected = json::array(
        {{{"id", "create:t1"}, {"type", "create"}, {"tempId", "t1"}, {"name", "Bills Invoices"},
          {"description", ""}, {"color", "violet"}, {"parentKey", nullptr}, {"reason", ""}},
         {{"id", "create:t2"}, {"type", "create"}, {"tempId", "t2"}, {"name", "X"},
          {"description", repeat_text("d", 500)}, {"color", "violet"}, {"parentKey", nullptr},
          {"reason", repeat_text("r", 200)}},
         {{"id", "create:t3"}, {"type", "create"}, {"tempId", "t3"}, {"name", "Y"},
          {"description", ""}, {"color", "emerald"}, {"parentKey", "t1"}, {"reason", ""}},
         {{"id", "update:news"}, {"type", "update"}, {"key", "news"}, {"description", "Fresh"}, {"reason", ""}},
         {{"id", "update:hr"}, {"type", "update"}, {"key", "hr"}, {"description", ""}, {"reason", ""}},
         {{"id", "update:misc"}, {"type", "update"}, {"key", "misc"}, {"name", "Misc ellaneous"},
          {"parentKey", "t1"}, {"reason", "why"}},
         {{"id", "merge:inv:rec"}, {"type", "merge"}, {"sourceKey", "inv"}, {"targetKey", "rec"}, {"reason", ""}}});
    EXPECT_EQ(plan, expected);
    // What the cleaner keeps the checks accept as it stands.
    auto checked = normalize_adjust_operations(plan, adjust_catalogue_from_prompts(prompts()));
    ASSERT_TRUE(checked);
    // Running the stricter checks over a cleaned plan must change nothing, or the plan shown in
    // the chat would differ from the one applied.
    EXPECT_EQ(json(*checked), plan);
}

TEST(CleanAdjustOperations, TheSameMergeStandsOnceTheChildIsGone) {
    json catalogue = prompts();
    // Refused at first, because bill still has inv and rec beneath it.
    EXPECT_TRUE(clean_adjust_operations(json::array({merge("bill", "hr")}), catalogue).empty());
    // Erasing index 1 twice removes both children: once inv is gone, rec moves into its place.
    // bill is then a plain top-level label and the same merge is kept.
    catalogue.erase(1);
    catalogue.erase(1);
    EXPECT_EQ(label_adjust_plan_ids(
                  clean_adjust_operations(json::array({merge("bill", "hr")}), catalogue)),
              std::vector<std::string>{"merge:bill:hr"});
}

// --- The apply route's checks ---

std::vector<EmailLabel> labels() {
    // Builds the same six labels in the form the apply route reads, in the same order, so index 3
    // is news; the snapshot test relies on that.
    std::vector<EmailLabel> out;
    for (const json& p : prompts()) {
        EmailLabel label;
        label.key = p["key"];
        label.name = "Name " + label.key;
        // Null, empty and absent parents all leave parent_key unset, so the top level has a single
        // form here.
        if (p.contains("parentKey") && p["parentKey"].is_string() && p["parentKey"] != "")
            label.parent_key = p["parentKey"].get<std::string>();
        out.push_back(label);
    }
    return out;
}

// Runs the apply checks against the labels above; an empty optional means that the plan was
// refused.
std::optional<std::vector<json>> check(const json& plan) {
    return normalize_adjust_operations(plan, adjust_catalogue_from_labels(labels()));
}

// A single bad element refuses the plan, so a valid merge next to a 5 is not applied either.
// Nothing is silently dropped at this stage.
TEST(NormalizeAdjustOperations, AcceptsOrRejectsTheWholePlan) {
    // The limit is tested on both sides: 30 creates pass and one more fails, where the cleaner
    // would have cut the list instead.
    json thirty = json::array();
    for (int i = 0; i < 30; ++i) thirty.push_back(create("t" + std::to_string(i), "N" + std::to_string(i)));
    json thirty_one = thirty;
    thirty_one.push_back(create("t30", "N30"));
    struct Case {
        const char* what;
        json plan;
        bool accepted;
    };
    // Over-long or comma-holding names are refused, not repaired as in the cleaner. A tempId is
    // still cleaned first, so "a b" and "ab" collide and one of Chinese characters alone ends up
    // empty. A label's key is compared as given, so " news" is unknown. The merge chain lists hr
    // to misc before news to hr and still passes, because the order of the list is not the order
    // of application.
    const Case cases[] = {
        {"empty", json::array(), false},
        {"not an array", json{{"operations", thirty}}, false},
        {"30 operations", thirty, true},
        {"31 operations", thirty_one, false},
        {"a non-object element", json::array({merge("news", "hr"), 5}), false},
        {"tempId of only Chinese", json::array({create("新建", "X")}), false},
        {"tempIds equal once cleaned", json::array({create("a b", "X"), create("ab", "Y")}), false},
        {"tempId naming a label", json::array({create("news", "X")}), false},
        {"name of 20 characters", json::array({create("t", repeat_text("名", 20))}), true},
        {"name of 21 characters", json::array({create("t", repeat_text("名", 21))}), false},
        {"name with a comma", json::array({create("t", "a,b")}), false},
        {"name with a full-width comma", json::array({update("news", {{"name", "a，b"}})}), false},
        {"name of only blanks", json::array({create("t", "   ")}), false},
        {"description of 500", json::array({update("news", {{"description", repeat_text("d", 500)}})}), true},
        {"description of 501", json::array({update("news", {{"description", repeat_text("d", 501)}})}), false},
        {"update carrying only a colour", json::array({update("news", {{"color", "rose"}})}), false},
        {"update moving to the top", json::array({update("inv", {{"parentKey", nullptr}})}), true},
        {"update with an empty parent", json::array({update("news", {{"parentKey", ""}})}), false},
        {"update key with blanks", json::array({update(" news", {{"name", "N"}})}), false},
        {"type in other case", json::array({op({{"type", "Create"}, {"tempId", "t"}, {"name", "X"}})}), false},
        {"merge into itself", json::array({merge("news", "news")}), false},
        {"merge of an unknown key", json::array({merge("news", "nope")}), false},
        {"create under another create", json::array({create("t", "T"), create("k", "K", "t")}), true},
        {"create under an unknown key", json::array({create("k", "K", "nope")}), false},
        // The two-level tree.
        {"update naming itself as parent", json::array({update("news", {{"parentKey", "news"}})}), false},
        {"update naming a child label as parent", json::array({update("news", {{"parentKey", "inv"}})}), false},
        {"update moving a label with children", json::array({update("bill", {{"parentKey", "news"}})}), false},
        {"update moving a label the plan uses as parent",
         json::array({update("news", {{"parentKey", "hr"}}), create("k", "K", "news")}), false},
        {"update moving under a child create",
         json::array({create("t", "T"), create("k", "K", "t"), update("news", {{"parentKey", "k"}})}), false},
        {"create under a child label", json::array({create("k", "K", "inv")}), false},
        {"create under a child create", json::array({create("t", "T"), create("k", "K", "t"), create("d", "D", "k")}), false},
        {"merge of a label with children", json::array({merge("bill", "news")}), false},
        {"merge into a label the plan uses as parent",
         json::array({merge("news", "hr"), update("misc", {{"parentKey", "hr"}})}), false},
        {"merge of child labels", json::array({merge("inv", "rec")}), true},
        {"the same merge twice", json::array({merge("news", "hr"), merge("news", "hr")}), true},
        {"a merge chain", json::array({merge("hr", "misc"), merge("news", "hr")}), true},
        {"a merge cycle", json::array({merge("news", "hr"), merge("hr", "news")}), false},
        {"a label merged into two targets", json::array({merge("news", "hr"), merge("news", "misc")}), false},
        {"two labels moved under one parent",
         json::array({update("news", {{"parentKey", "misc"}}), update("hr", {{"parentKey", "misc"}})}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(check(c.plan).has_value(), c.accepted) << c.what;
}

TEST(NormalizeAdjustOperations, NormalizedForms) {
    // Unwanted characters are removed from a tempId, so " new-1 (x) " becomes new-1x, and the
    // second create finds that parent after its own value is trimmed. Values of the wrong type are
    // tolerated: a numeric parent becomes null in a create, while in an update the field is
    // dropped and the label stays put. The last update remains valid because it also has a
    // description.
    auto checked = check(json::array(
        {op({{"type", "create"}, {"tempId", " new-1 (x) "}, {"name", " Fresh "}, {"color", " emerald "},
             {"parentKey", "   "}, {"examples", "e"}, {"reason", 5}}),
         op({{"type", "create"}, {"tempId", "k"}, {"name", "K"}, {"color", "Rose"}, {"parentKey", " new-1x "}}),
         op({{"type", "create"}, {"tempId", "m"}, {"name", "M"}, {"parentKey", 5}}),
         update("news", {{"name", " N "}, {"description", " "}, {"color", "rose"}, {"enabled", false},
                         {"parentKey", " misc "}}),
         update("inv", {{"parentKey", nullptr}, {"name", 5}}),
         update("hr", {{"description", "d"}, {"parentKey", 3}})}));
    ASSERT_TRUE(checked);
    // A blank parent in a create stays as empty text while an unusable one becomes null, and both
    // stand for the top level. Fields outside the known set, such as examples and enabled, are
    // gone, and a numeric reason reads as empty.
    const json expected = json::array(
        {{{"id", "create:new-1x"}, {"type", "create"}, {"tempId", "new-1x"}, {"name", "Fresh"},
          {"description", ""}, {"color", "emerald"}, {"parentKey", ""}, {"reason", ""}},
         {{"id", "create:k"}, {"type", "create"}, {"tempId", "k"}, {"name", "K"}, {"description", ""},
          {"color", "violet"}, {"parentKey", "new-1x"}, {"reason", ""}},
         {{"id", "create:m"}, {"type", "create"}, {"tempId", "m"}, {"name", "M"}, {"description", ""},
          {"color", "violet"}, {"parentKey", nullptr}, {"reason", ""}},
         {{"id", "update:news"}, {"type", "update"}, {"key", "news"}, {"name", "N"}, {"description", ""},
          {"parentKey", "misc"}, {"reason", ""}},
         {{"id", "update:inv"}, {"type", "update"}, {"key", "inv"}, {"parentKey", nullptr}, {"reason", ""}},
         {{"id", "update:hr"}, {"type", "update"}, {"key", "hr"}, {"description", "d"}, {"reason", ""}}});
    // The optional holds a vector, so it is wrapped in json to be compared with the array.
    EXPECT_EQ(json(*checked), expected);
    // Creates with an empty parent go with the top-level ones.
    EXPECT_EQ(order_adjust_operations(*checked)[0]["id"], "create:new-1x");
    // m is third in the plan but second in the order: k has a parent and has to wait until the
    // top-level creates are done.
    EXPECT_EQ(order_adjust_operations(*checked)[1]["id"], "create:m");
}

TEST(OrderAdjustOperations, SharedCasesWithThePage) {
    // The fixture holds named cases, each with a list of operations and the expected order as
    // positions in that list.
    const json fixture = test_support::read_json_fixture(
        std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures" / "labels" /
        "adjust_plan_order.json");
    // Without this check an empty fixture would let the loop pass without testing anything.
    ASSERT_FALSE(fixture["cases"].empty());
    for (const json& c : fixture["cases"]) {
        const std::vector<json> operations = c["operations"];
        std::vector<json> expected;
        // Turns positions into operations: an order of 2, 0, 1 would expect the third operation
        // first.
        for (const json& index : c["order"]) expected.push_back(operations[index.get<std::size_t>()]);
        // Two operations may share an id, so the whole objects are compared (the fixture's
        // duplicates differ in their reason).
        EXPECT_EQ(json(order_adjust_operations(operations)), json(expected)) << c["name"];
    }
}

TEST(CatalogSnapshots, LiveAndBaselineCompare) {
    std::vector<EmailLabel> live = labels();
    // Gives news a description, so that the comparison covers a text that is not empty.
    live[3].description = "Daily";
    const std::vector<json> snapshot = catalog_snapshot_entries(live);
    // Entries are sorted by key: bill, hr, inv, misc, news, rec. That puts hr at index 1 and inv,
    // a child of bill, at index 2, although the labels were given in another order.
    ASSERT_EQ(snapshot.size(), 6u);
    EXPECT_EQ(snapshot[0], (json{{"key", "bill"}, {"name", "Name bill"}, {"description", ""}, {"parentKey", nullptr}}));
    EXPECT_EQ(snapshot[1]["key"], "hr");
    EXPECT_EQ(snapshot[2]["parentKey"], "bill");

    // Built back to front, so the positions used below are 0 for misc, 1 for hr, 2 for news, 3 for
    // rec, 4 for inv and 5 for bill.
    json baseline = json::array();
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        json item = {{"key", it->key}, {"name", it->name}, {"description", it->description},
                     {"color", "sky"}, {"enabled", true}};
        // Top-level items get no parentKey at all, which the comparison must treat like the null
        // in the live snapshot.
        if (it->parent_key) item["parentKey"] = *it->parent_key;
        baseline.push_back(item);
    }
    // Another order and extra fields still match; a missing parentKey reads as null.
    EXPECT_TRUE(snapshots_match(baseline_snapshot_entries(baseline), snapshot));

    // Each change works on a fresh copy of a baseline that matches, so a false result can only
    // come from that one change.
    const auto changed = [&](auto change) {
        json copy = baseline;
        change(copy);
        return snapshots_match(baseline_snapshot_entries(copy), snapshot);
    };
    EXPECT_FALSE(changed([](json& b) { b.erase(0); }));
    EXPECT_FALSE(changed([](json& b) { b[0]["name"] = "Renamed"; }));
    EXPECT_FALSE(changed([](json& b) { b[0].erase("description"); }));  // skipped, so one short
    EXPECT_FALSE(changed([](json& b) { b[0]["description"] = nullptr; }));
    EXPECT_FALSE(changed([](json& b) { b[5]["parentKey"] = ""; }));  // "" is not null
    EXPECT_FALSE(changed([](json& b) { b[0]["parentKey"] = "news"; }));
    // The number is ignored, but the repeated misc is a seventh entry against six, so a duplicate
    // breaks the match.
    EXPECT_FALSE(changed([](json& b) { b.push_back(5); b.push_back(b[0]); }));
    // Elements that are not objects are passed over and leave the six entries equal.
    EXPECT_TRUE(changed([](json& b) { b.push_back(5); b.push_back("x"); }));
    // A single object in place of an array yields no entries, not one.
    EXPECT_TRUE(baseline_snapshot_entries(json{{"key", "bill"}}).empty());

    // Equal keys keep their order.
    const auto two = baseline_snapshot_entries(json::array(
        {{{"key", "k"}, {"name", "2"}, {"description", ""}}, {{"key", "k"}, {"name", "1"}, {"description", ""}}}));
    // Sorting looks at the key alone and must be stable; a sort that also compared names would put
    // "1" first.
    EXPECT_EQ(two[0]["name"], "2");
}

// The request names the labels whose mail needs another look and says whether untagged mail should
// be included.
TEST(ReclassifyRequestFromPlan, KeysAndUntaggedMail) {
    struct Case {
        const char* what;
        json plan;
        std::vector<std::string> keys;
        bool untagged;
    };
    // A merge contributes its target, since the source no longer exists afterwards. In the second
    // mixed case z appears twice and before a, yet the keys come out sorted and once each. A
    // create has no key to name, but it does bring in untagged mail. Changing enabled counts as a
    // change while a colour does not. An empty key is left out: the update then has no effect,
    // whereas the merge still asks for untagged mail.
    const Case cases[] = {
        {"nothing", json::array(), {}, false},
        {"one create", json::array({create("t", "T")}), {}, true},
        {"a merge and a rename of its target", json::array({merge("a", "b"), update("b", {{"name", "B"}})}), {"b"}, true},
        {"updates in any order, once each",
         json::array({update("z", {{"description", ""}}), update("a", {{"enabled", false}}), update("z", {{"parentKey", nullptr}})}),
         {"a", "z"}, true},
        {"an update that changes nothing", json::array({update("a", {{"color", "rose"}})}), {}, false},
        {"an update with an empty key", json::array({update("", {{"name", "N"}})}), {}, false},
        {"a merge with an empty target", json::array({merge("a", "")}), {}, true},
    };
    for (const Case& c : cases) {
        // The function takes a vector of operations, so the json array is converted first.
        const ReclassifyRequest request = reclassify_request_from_plan(c.plan.get<std::vector<json>>());
        EXPECT_EQ(request.label_keys, c.keys) << c.what;
        EXPECT_TRUE(request.subjects.empty()) << c.what;
        EXPECT_EQ(request.include_untagged, c.untagged) << c.what;
    }
    // Only creates define temporary ids, so the stray tempId x on the update is not collected. The
    // child create c counts like a top-level one.
    EXPECT_EQ(create_temp_ids({create("a", "A"), update("b", {{"tempId", "x"}}), create("c", "C", "a")}),
              (std::unordered_set<std::string>{"a", "c"}));
}

// --- Random plans ---

// The catalogue after the ordered plan, as key -> parent key ("" for the top level); false when
// an operation names a label that is not there at its turn.
bool apply_plan(std::map<std::string, std::string>& tree, const std::vector<json>& ordered) {
    // Remembers which source went into which target, because the source is erased from the tree
    // and a repeated merge could not be recognized otherwise.
    std::map<std::string, std::string> merged;
    for (const json& o : ordered) {
        if (o["type"] == "create") {
            const std::string parent = o["parentKey"].is_string() ? o["parentKey"].get<std::string>() : "";
            // The parent must already be in the tree, so a child create placed before its parent
            // create makes the whole run fail. This is how a wrong order shows up.
            if (!parent.empty() && tree.count(parent) == 0) return false;
            tree[o["tempId"]] = parent;
        } else if (o["type"] == "update") {
            if (tree.count(o["key"]) == 0) return false;
            // An update without parentKey leaves the position alone. With a null parent the label
            // goes to the top level, stored as an empty text.
            if (o.contains("parentKey")) {
                const std::string parent = o["parentKey"].is_string() ? o["parentKey"].get<std::string>() : "";
                if (!parent.empty() && tree.count(parent) == 0) return false;
                tree[o["key"]] = parent;
            }
        } else {
            const std::string source = o["sourceKey"], target = o["targetKey"];
            // Has to come before the lookup below. With news to hr given twice, news is gone at
            // the second turn and the lookup would report a failure for a plan that the checks
            // accept.
            if (merged.count(source) != 0 && merged[source] == target) continue;  // done already
            if (tree.count(source) == 0 || tree.count(target) == 0) return false;
            // Children of the source are not moved elsewhere. If a label with children were
            // merged, they would point to a key that is gone, and two_levels would return false.
            tree.erase(source);
            merged[source] = target;
        }
    }
    return true;
}

// Holds when each parent that is named exists and is itself at the top level. With inv under bill
// it is true; a label under inv makes it false, because inv has a parent of its own.
bool two_levels(const std::map<std::string, std::string>& tree) {
    for (const auto& [key, parent] : tree) {
        if (parent.empty()) continue;
        auto up = tree.find(parent);
        if (up == tree.end() || !up->second.empty() || parent == key) return false;
    }
    return true;
}

TEST(AdjustPlanProperty, CleanedPlansAreAcceptedAndKeepTwoLevels) {
    // A fixed seed gives the same plans on each run, so a failure can be repeated. Numbers are
    // reduced with % because the standard fixes the engine's output but not that of its
    // distributions.
    std::mt19937 random(20260317);
    // The small vocabulary makes collisions frequent: a to e serve as label keys and as tempIds,
    // t1 to t3 can be created and referred to, and the rest are blank-led, empty or not allowed as
    // a tempId.
    const std::vector<std::string> words = {"a", "b", "c", "d", "e", "t1", "t2", "t3", " a", "", "新", "a.b"};
    // Merge and delete are types that the cleaner must drop.
    const std::vector<std::string> types = {"create", "update", "merge", "Merge", "delete"};
    const auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    // Gives null in one case out of five, a number in one and a word in the other three. The
    // stated return type is needed because the branches return different types.
    const auto maybe_text = [&]() -> json {
        switch (random() % 5) {
            case 0: return nullptr;
            case 1: return 3;
            default: return pick(words);
        }
    };
    // Counts the rounds that reach the checks, for the final guard.
    std::size_t non_empty = 0;
    for (int round = 0; round < 3000; ++round) {
        // A catalogue of up to five of a..e, each top-level or under an earlier one (sometimes
        // already three levels deep, as a gateway may hold).
        json catalogue = json::array();
        std::map<std::string, std::string> tree;
        for (const std::string key : {"a", "b", "c", "d", "e"}) {
            // Leaves out about a quarter of the labels, so some operations refer to a key that
            // does not exist.
            if (random() % 4 == 0) continue;
            std::string parent;
            // Choosing among labels already in the tree rules out parent cycles, but the chosen
            // one may itself have a parent, which is how a third level can arise.
            if (!tree.empty() && random() % 3 == 0) parent = std::next(tree.begin(), random() % tree.size())->first;
            tree[key] = parent;
            catalogue.push_back({{"key", key}, {"parentKey", parent.empty() ? json() : json(parent)}});
        }
        json raw = json::array();
        // From 0 to 39 elements, so some inputs go beyond the limit on operations and others are
        // empty.
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            // About one element in ten is a bare number, which the cleaner has to skip.
            if (random() % 10 == 0) {
                raw.push_back(i);
                continue;
            }
            json entry = {{"type", pick(types)}};
            // Each field is present about half of the time, so required fields are often absent
            // and fields of another operation type appear.
            for (const char* field : {"key", "sourceKey", "targetKey", "tempId", "name", "description", "color"})
                if (random() % 2 == 0) entry[field] = maybe_text();
            if (random() % 2 == 0) entry["parentKey"] = maybe_text();
            raw.push_back(entry);
        }
        const json plan = clean_adjust_operations(raw, catalogue);
        ASSERT_LE(plan.size(), kAdjustMaxOperations);
        // The apply checks refuse an empty plan, so there is nothing to compare in such a round.
        if (plan.empty()) continue;
        ++non_empty;
        auto checked = normalize_adjust_operations(plan, adjust_catalogue_from_prompts(catalogue));
        // The message carries the catalogue, the raw input and the plan, enough to turn a failing
        // round into a case of its own.
        ASSERT_TRUE(checked) << "catalogue " << catalogue << "\nraw " << raw << "\nplan " << plan;
        // The second pass must leave the plan as it is, the same rule as in CanonicalForms but for
        // arbitrary input.
        EXPECT_EQ(json(*checked), plan);
        // Works on a copy, so the starting tree stays available as it was.
        std::map<std::string, std::string> after = tree;
        // A catalogue that begins with three levels may keep them, because the plan need not touch
        // those labels. The two-level rule is therefore asked of the result only when it held at
        // the start.
        const bool was_two_levels = two_levels(tree);
        // Shows that the ordering puts each operation after those it relies on, for instance a
        // move after the create of its new parent.
        ASSERT_TRUE(apply_plan(after, order_adjust_operations(*checked))) << plan;
        if (was_two_levels) {
            ASSERT_TRUE(two_levels(after)) << "catalogue " << catalogue << "\nplan " << plan;
        }
    }
    // Guards against a test that proves nothing: if the cleaner dropped almost everything, the
    // rounds would pass by being skipped. More than a tenth of the 3000 have to yield a real plan.
    EXPECT_GT(non_empty, 300u);
}

}  // namespace
}  // namespace corvane
