// Label rule suggestions: the converters into the page's form, the reads of evidence mails and of
// the pending suggestion, and the review routes (listing, accept and reject) through the real
// router against the stand-in's tables and procedures.
#include "api/label_ai/label_rule_suggestions.h"

#include <gtest/gtest.h>

#include "api/label_ai/label_rules_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LabelRulesWorld;

// The count is of pieces, not bytes: "规" takes three bytes in UTF-8, so 500 repeats give 500
// characters in 1500 bytes. The limit tests below depend on that difference. Zero or fewer times
// gives an empty string.
std::string label_rule_suggestions_repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Keeps the order of the array, so comparing the result with an expected vector checks the sorting
// as well as which rows came back. An id that is not text makes the conversion throw and the test
// fail.
std::vector<std::string> label_rule_suggestions_ids_of(const json& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item["id"]);
    return ids;
}

// --- Converters ---

TEST(RuleSuggestionJson, CopiesTheRowAndCleansEveryKeyList) {
    struct Case {
        json keys;
        json expected;
    };
    // In the first row " a " is trimmed to "a", the second "a" is then a duplicate, and the empty
    // text and the number are dropped, which leaves a and b. Null, an object and bare text are not
    // lists, so they give an empty list rather than an error.
    const Case cases[] = {
        {json{" a ", "a", "", 3, "b"}, json{"a", "b"}},
        {nullptr, json::array()},
        {json{{"a", 1}}, json::array()},
        {"a", json::array()},
    };
    for (const Case& c : cases) {
        const json row = {{"id", "s1"}, {"source_label_keys", c.keys}, {"target_label_keys", c.keys},
                          {"revision", 3}, {"status", "pending"}};
        // The same raw keys go in as source and target, so the two lists are held to the same
        // cleaning.
        const json item = rule_suggestion_to_json(row, 3, nlohmann::ordered_json::array());
        EXPECT_EQ(item["sourceLabelKeys"], c.expected) << c.keys;
        EXPECT_EQ(item["targetLabelKeys"], c.expected) << c.keys;
    }
    // Every key is there; what the row lacks is null, and the count stands beside an empty list.
    const json item = rule_suggestion_to_json(json{{"id", "s1"}, {"revision", 3}}, 3, nlohmann::ordered_json::array());
    // The whole object is compared, so a key added to the converter, or one left out when its
    // column is absent, fails here. The count of 3 comes from the argument and not from the size
    // of the evidence list, which is empty.
    EXPECT_EQ(item, (json{{"id", "s1"}, {"emailId", nullptr}, {"labelKey", nullptr},
                          {"sourceLabelKeys", json::array()}, {"targetLabelKeys", json::array()},
                          {"currentDescription", nullptr}, {"proposedDescription", nullptr},
                          {"currentExamples", nullptr}, {"proposedExamples", nullptr}, {"reason", nullptr},
                          {"status", nullptr}, {"generationStatus", nullptr}, {"revision", 3},
                          {"generatedAt", nullptr}, {"evidenceUpdatedAt", nullptr}, {"evidenceCount", 3},
                          {"evidence", json::array()}, {"createdBy", nullptr}, {"reviewedBy", nullptr},
                          {"createdAt", nullptr}, {"reviewedAt", nullptr}}));
}

TEST(RuleEvidenceJson, FindsTheMailByTextIdOnly) {
    // The map is keyed by mail id. The first mail holds explicit nulls and the second lacks
    // columns altogether, so both ways for a value to be absent are covered.
    const std::map<std::string, json> mails = {
        {"m1", {{"id", "m1"}, {"subject", nullptr}, {"sender_name", nullptr},
                {"sender_address", "bob@x.test"}, {"ai_labels", {" bills ", "bills", 7}}}},
        {"m2", {{"id", "m2"}, {"subject", "Invoice"}, {"sender_name", "Bob"}}},
    };
    struct Case {
        json mail_id;
        json email;
    };
    // A null subject becomes empty text, while a null or absent sender stays null. For the number
    // 7 and for null no lookup succeeds, yet emailId still passes the value on unchanged.
    const Case cases[] = {
        {"m1", {{"id", "m1"}, {"subject", ""}, {"senderName", nullptr}, {"senderAddress", "bob@x.test"},
                {"labelKeys", {"bills"}}}},
        {"m2", {{"id", "m2"}, {"subject", "Invoice"}, {"senderName", "Bob"}, {"senderAddress", nullptr},
                {"labelKeys", json::array()}}},
        {"gone", nullptr},  // deleted, outside the team or hidden: the page shows a deleted mail
        {7, nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Both source keys trim to "a" and so count once. The target keys and the creation time
        // are left out on purpose, and must come back as an empty list and as null.
        const json row = {{"id", "e1"}, {"email_message_id", c.mail_id}, {"effect", "exclude"},
                          {"source_label_keys", {"a", " a"}}, {"instruction", "not a bill"}};
        const json item = rule_evidence_to_json(row, mails);
        EXPECT_EQ(item, (json{{"id", "e1"}, {"emailId", c.mail_id}, {"effect", "exclude"},
                              {"sourceLabelKeys", {"a"}}, {"targetLabelKeys", json::array()},
                              {"instruction", "not a bill"}, {"createdAt", nullptr}, {"email", c.email}}))
            << c.mail_id;
    }
}

// --- Reads ---

class RuleSuggestionReads : public LabelRulesWorld {};

TEST_F(RuleSuggestionReads, FetchesEachDistinctMailOnceAndNothingWithoutIds) {
    const std::string a = seed_mail({{"subject", "A"}});
    const std::string b = seed_mail({{"subject", "B"}});
    const RequestContext ctx = context();
    // Drops the requests recorded so far, so that the assertions below speak of the fetch alone.
    forget_requests();
    // Null, a number and an absent column are three ways to have no usable mail id. The fetch must
    // then succeed with an empty map and send nothing, since a filter with no ids has nothing to
    // ask for.
    const std::vector<json> none = {json{{"email_message_id", nullptr}}, json{{"email_message_id", 5}}, json::object()};
    auto empty = fetch_evidence_emails(ctx, none, "id,subject");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(standin->requests().empty());

    // Four rows shrink to two ids. The repeated one is asked for once, and "m,x" is left out
    // because its comma would read as a separator inside the id.in list.
    const std::vector<json> evidence = {json{{"email_message_id", a}}, json{{"email_message_id", b}},
                                        json{{"email_message_id", a}}, json{{"email_message_id", "m,x"}}};
    auto fetched = fetch_evidence_emails(ctx, evidence, "id,subject");
    ASSERT_TRUE(fetched) << fetched.error().message;
    EXPECT_EQ(fetched->size(), 2u);
    const auto sent = requests_to("email_messages", "GET");
    ASSERT_EQ(sent.size(), 1u);
    // The ids go out in the order in which they first appear in the evidence. They are not sorted,
    // which matters here because the two seeded ids have no known order between them.
    EXPECT_EQ(query_value(sent[0], "id.in"), a + "," + b);
    EXPECT_EQ(query_value(sent[0], "select"), "id,subject");
    // The read carries a row limit and the team filter even though it already names the ids, so an
    // id from another team finds nothing.
    EXPECT_EQ(query_value(sent[0], "limit"), "100");
    EXPECT_EQ(query_value(sent[0], "team_id.eq"), team_id);
}

TEST_F(RuleSuggestionReads, ThePendingSuggestionIsTheNewestPendingOneOfTheKey) {
    seed_label("bills");
    // The numbers give the order of creation. The accepted row at 5 and the travel row at 7 are
    // both newer than the expected row at 3, so losing the status filter or the key filter would
    // pick the wrong one.
    seed_suggestion("bills", 1);
    const std::string newest = seed_suggestion("bills", 3);
    seed_suggestion("bills", 5, {{"status", "accepted"}});
    seed_suggestion("travel", 7);
    const RequestContext ctx = context();
    auto found = find_pending_rule_suggestion(ctx, "bills");
    ASSERT_TRUE(found);
    ASSERT_TRUE(found->has_value());
    // The result has two layers: the outer one tells whether the read worked, the inner one
    // whether a suggestion was found.
    EXPECT_EQ((**found)["id"], newest);
    // Having no pending suggestion is a successful read with an empty optional, so callers must
    // test both layers before they use the value.
    auto none = find_pending_rule_suggestion(ctx, "other");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

// --- Listing ---

class RuleSuggestionList : public LabelRulesWorld {
protected:
    void SetUp() override {
        // The base set-up comes first because the seeding calls below need the world it builds.
        LabelRulesWorld::SetUp();
        seed_label("bills", {{"name", "Bills"}});
        seed_label("travel", {{"name", "Travel"}});
        // The one member of this label is a freshly made id, which matches nobody signed in, so
        // the label stays hidden from the caller.
        seed_members_only_label("secret", {new_uuid_v4()});
        pending_bills = seed_suggestion("bills", 10);
        accepted_bills = seed_suggestion("bills", 11, {{"status", "accepted"}});
        rejected_travel = seed_suggestion("travel", 12, {{"status", "rejected"}});
        pending_travel = seed_suggestion("travel", 13);
        // These two rows are the newest of the six. A listing that forgot to check the labels
        // would show them at the top, and every expected order below would fail.
        seed_suggestion("gone", 14);    // its label was deleted
        seed_suggestion("secret", 15);  // its label is hidden from Ann
    }

    // The query must bring its own question mark and be percent-encoded already, since it is
    // appended to the path unchanged.
    Answer list(const std::string& query = "") {
        return call("GET", "email-labels/rule-suggestions" + query);
    }

    std::string pending_bills, accepted_bills, rejected_travel, pending_travel;
};

TEST_F(RuleSuggestionList, ReadsOneStatusNewestFirstAndOnlyOfVisibleLabels) {
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // The creation numbers 10 to 13 give the order travel pending, travel rejected, bills
    // accepted, bills pending. "ALL" falls back to pending because the status is matched by exact
    // case. The label key is trimmed first, and one that is blank after trimming counts as no
    // filter.
    const Case cases[] = {
        {"", {pending_travel, pending_bills}},
        {"?status=pending", {pending_travel, pending_bills}},
        {"?status=ALL", {pending_travel, pending_bills}},
        {"?status=all", {pending_travel, rejected_travel, accepted_bills, pending_bills}},
        {"?status=accepted", {accepted_bills}},
        {"?status=rejected", {rejected_travel}},
        {"?labelKey=bills&status=all", {accepted_bills, pending_bills}},
        {"?labelKey=%20bills%20", {pending_bills}},
        {"?labelKey=%20%20", {pending_travel, pending_bills}},
    };
    for (const Case& c : cases) {
        const auto answer = list(c.query);
        ASSERT_EQ(answer.status, 200) << c.query << " " << answer.raw.body;
        EXPECT_EQ(label_rule_suggestions_ids_of(answer.body["suggestions"]), c.ids) << c.query;
    }
    forget_requests();
    ASSERT_EQ(list("?status=all").status, 200);
    const auto read = requests_to("email_label_rule_suggestions", "GET");
    // One read serves the whole listing; the labels that may not be shown do not cause reads of
    // their own on this table.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(query_value(read[0], "order"), "created_at.desc");
    EXPECT_EQ(query_value(read[0], "limit"), "100");
    // An empty value here means that the filter was not sent: the status "all" is expressed by
    // leaving it out.
    EXPECT_EQ(query_value(read[0], "status.eq"), "");
    EXPECT_EQ(query_value(read[0], "select"), kRuleSuggestionColumns);
}

TEST_F(RuleSuggestionList, APlainListingCountsEvidenceWithoutReadingIt) {
    for (int i = 0; i < 3; ++i) seed_evidence(pending_bills, seed_mail(), 20 + i);
    forget_requests();
    // A key of two spaces is blank after trimming, so this is still the plain listing and not the
    // listing of one label.
    const auto answer = list("?labelKey=%20%20");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The bills suggestion stands second because the pending travel one was created later, at 13
    // against 10.
    const json& bills = answer.body["suggestions"][1];
    EXPECT_EQ(bills["id"], pending_bills);
    EXPECT_EQ(bills["evidenceCount"], 3);
    EXPECT_EQ(bills["evidence"], json::array());
    // A suggestion without evidence reports 0, not null.
    EXPECT_EQ(answer.body["suggestions"][0]["evidenceCount"], 0);
    const auto evidence = requests_to("email_label_rule_suggestion_evidence", "GET");
    // One request covers the evidence of the whole page. It fetches just the suggestion ids, and
    // the count is the number of rows for each id, so the row limit also bounds what can be
    // counted.
    ASSERT_EQ(evidence.size(), 1u);
    EXPECT_EQ(query_value(evidence[0], "select"), "suggestion_id");
    EXPECT_EQ(query_value(evidence[0], "limit"), "5000");
    EXPECT_TRUE(requests_to("email_messages", "GET").empty());
}

TEST_F(RuleSuggestionList, OneLabelsListingShowsItsEvidenceAndHidesMailTheCallerMayNotSee) {
    // This mail is used by two evidence rows, at 20 and 23, to show that it is still fetched in a
    // single read and can be attached twice.
    const std::string seen = seed_mail({{"subject", "Invoice 7"}, {"sender_name", "Bob"}, {"ai_labels", {"bills"}}});
    const std::string hidden = seed_mail({{"subject", "Secret deal"}, {"ai_labels", {"secret"}}});
    // No mail is stored under this id, which is how evidence looks once its mail has been deleted.
    const std::string deleted = new_uuid_v4();
    seed_evidence(pending_bills, seen, 20, {{"instruction", "always a bill"}});
    seed_evidence(pending_bills, hidden, 21);
    seed_evidence(pending_bills, deleted, 22);
    seed_evidence(pending_bills, seen, 23, {{"effect", "exclude"}});
    // The client hides the members-only mail itself, and so does a gateway that hides it.
    for (const bool gateway_hides : {false, true}) {
        // With false the hidden mail reaches the client, which has to drop it by its labels; with
        // true the gateway withholds it. The answer must be the same either way.
        hide_members_only_mail(gateway_hides);
        forget_requests();
        const auto answer = list("?labelKey=bills");
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        ASSERT_EQ(answer.body["suggestions"].size(), 1u);
        const json& item = answer.body["suggestions"][0];
        // Hidden and deleted mails still count, and their evidence rows stay in the list. Only the
        // email part becomes null, so the count and the list agree at 4.
        EXPECT_EQ(item["evidenceCount"], 4);
        ASSERT_EQ(item["evidence"].size(), 4u);
        EXPECT_EQ(item["evidence"][0]["email"],
                  (json{{"id", seen}, {"subject", "Invoice 7"}, {"senderName", "Bob"},
                        {"senderAddress", nullptr}, {"labelKeys", {"bills"}}}));
        EXPECT_EQ(item["evidence"][0]["instruction"], "always a bill");
        EXPECT_EQ(item["evidence"][1]["email"], nullptr) << gateway_hides;
        // The mail's id is still given when its content is withheld, just as for a deleted mail.
        EXPECT_EQ(item["evidence"][1]["emailId"], hidden);
        EXPECT_EQ(item["evidence"][2]["email"], nullptr);
        EXPECT_EQ(item["evidence"][3]["effect"], "exclude");
        const auto mails = requests_to("email_messages", "GET");
        ASSERT_EQ(mails.size(), 1u);
        // The ai_labels column has to be part of this read: it supplies labelKeys and is what
        // marks a mail as belonging to a hidden label.
        EXPECT_EQ(query_value(mails[0], "select"), "id,sender_name,sender_address,subject,ai_labels");
        EXPECT_EQ(query_value(requests_to("email_label_rule_suggestion_evidence", "GET")[0], "select"),
                  kRuleEvidenceColumns);
    }
}

TEST_F(RuleSuggestionList, AnUnknownOrHiddenLabelIsMissingAndOnlyAdministratorsList) {
    // "Bills" is the display name while the key is "bills", so the lookup goes by key and exact
    // case. A hidden label gets the same status and text as one that does not exist, so the answer
    // does not give its existence away.
    for (const std::string key : {"gone", "secret", "Bills"}) {
        const auto answer = list("?labelKey=" + key);
        EXPECT_EQ(answer.status, 404) << key;
        EXPECT_EQ(answer.body, (json{{"error", "这个分类不存在或你看不到"}})) << key;
    }
    // With every label gone the suggestions are still stored, but none has a visible label.
    // Without a named key that is an empty list with 200, not the 404 above.
    standin->control("DELETE", "rows/email_labels");
    const auto empty = list("?status=all");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, (json{{"suggestions", json::array()}}));
}

// The two routes word their refusals separately: a viewer reads a different text when deciding
// than a member does, although both get the same text when listing.
struct RoleCase {
    std::string role;
    int status;
    std::string list_error, decide_error;
};

class RuleSuggestionRoles : public LabelRulesWorld, public ::testing::WithParamInterface<RoleCase> {
protected:
    // The test parameter supplies the role, so one test body runs once for every row in the
    // instantiation below.
    std::string role() const override { return GetParam().role; }
};

TEST_P(RuleSuggestionRoles, AreRefusedBeforeAnyReadOrCall) {
    const RoleCase& c = GetParam();
    seed_label("bills");
    const std::string id = seed_suggestion("bills", 1);
    forget_requests();
    const auto listed = call("GET", "email-labels/rule-suggestions?labelKey=bills");
    EXPECT_EQ(listed.status, 403);
    EXPECT_EQ(listed.body, (json{{"error", c.list_error}}));
    const auto decided = call("POST", "email-labels/rule-suggestions/" + id, R"({"action":"reject"})");
    EXPECT_EQ(decided.status, 403);
    EXPECT_EQ(decided.body, (json{{"error", c.decide_error}}));
    // No label, suggestion or procedure request may go out, which shows that the role is checked
    // before anything is looked up. Moving the label lookup ahead of the role check would break
    // this.
    EXPECT_TRUE(requests_to("email_labels", "GET").empty());
    EXPECT_TRUE(requests_to("email_label_rule_suggestions", "GET").empty());
    EXPECT_TRUE(standin->requests("*/rpc/*").empty());
    EXPECT_EQ(suggestion_row(id)["status"], "pending");
}

// The last argument names each run after its role. GoogleTest needs these names to be unique and
// made of letters, digits or underscores, so a new role must fit that.
INSTANTIATE_TEST_SUITE_P(
    Roles, RuleSuggestionRoles,
    ::testing::Values(RoleCase{"member", 403, "只读成员不能查看分类规则建议", "只读成员不能处理分类规则建议"},
                      RoleCase{"viewer", 403, "只读成员不能查看分类规则建议", "只读权限不能执行这个操作"}),
    [](const auto& info) { return info.param.role; });

// --- Deciding ---

class RuleSuggestionDecision : public LabelRulesWorld {
protected:
    void SetUp() override {
        LabelRulesWorld::SetUp();
        seed_label("bills", {{"name", "Bills"}});
        id = seed_suggestion("bills", 10);
    }

    // An empty second argument stands for the suggestion seeded in the set-up, so an empty id
    // cannot be sent through these helpers.
    Answer decide(const json& body, const std::string& which = "") {
        return decide_raw(body.dump(), which);
    }
    // Takes the body as plain text, so that a test can also send something that is not JSON.
    Answer decide_raw(const std::string& body, const std::string& which = "") {
        return call("POST", "email-labels/rule-suggestions/" + (which.empty() ? id : which), body);
    }

    std::string id;
};

TEST_F(RuleSuggestionDecision, ChecksTheIdBeforeTheBodyAndTheActionExactly) {
    const std::string uuid = new_uuid_v4();
    // The four ids are one character short, one too long, one with a letter that is not
    // hexadecimal, and one with its first hyphen replaced. The body is bad as well and would earn
    // a different message, so seeing the id message proves the order of the checks.
    for (const std::string& bad : {uuid.substr(0, 35), uuid + "a", "z" + uuid.substr(1), uuid.substr(0, 8) + "x" + uuid.substr(9)}) {
        const auto answer = decide_raw("not json", bad);
        EXPECT_EQ(answer.status, 400) << bad;
        EXPECT_EQ(answer.body, (json{{"error", "分类规则建议编号不正确"}})) << bad;
    }
    // Unreadable JSON, an empty body, an array, a wrong case, a number and an absent action share
    // one message. Edits without an action do not count as an accept.
    for (const std::string body : {"not json", "", "[]", R"({"action":"Accept"})", R"({"action":"REJECT"})",
                                   R"({"action":5})", R"({"proposedDescription":"x"})"}) {
        const auto answer = decide_raw(body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body, (json{{"error", "请选择采纳或拒绝"}})) << body;
    }
    EXPECT_TRUE(standin->requests("*/rpc/*").empty());
}

TEST_F(RuleSuggestionDecision, ChecksTheEditsOfAnAcceptOnly) {
    struct Case {
        json body;
        int status;
        std::string error;  // empty: passes the checks
    };
    // 500 characters but 1500 bytes, so the last case below passes only if the limit counts
    // characters.
    const std::string d500 = label_rule_suggestions_repeat("规", 500);
    // 1999 letters and a newline make exactly 2000 before trimming and 1999 after it.
    const std::string e2000 = label_rule_suggestions_repeat("x", 1999) + "\n";
    // An explicit null is refused like a number, though leaving the field out is allowed. The
    // third row holds 501 characters once its outer spaces are gone, and the fifth 2001 counted
    // untrimmed. The accepted row must stay last, because a suggestion can be accepted just once.
    const Case cases[] = {
        {{{"action", "accept"}, {"proposedDescription", 5}}, 400, "分类判断规则格式不正确"},
        {{{"action", "accept"}, {"proposedDescription", nullptr}}, 400, "分类判断规则格式不正确"},
        {{{"action", "accept"}, {"proposedDescription", " " + d500 + "规 "}}, 400, "分类判断规则最多 500 字"},
        {{{"action", "accept"}, {"proposedDescription", "ok"}, {"proposedExamples", json::array()}}, 400,
         "正例邮件格式不正确"},
        {{{"action", "accept"}, {"proposedExamples", e2000 + "y"}}, 400, "正例邮件最多 2000 字"},
        // The description's limit is counted after trimming, the examples' before.
        {{{"action", "accept"}, {"proposedDescription", "\n " + d500 + "\t"}, {"proposedExamples", e2000}}, 200, ""},
    };
    for (const Case& c : cases) {
        const auto answer = decide(c.body);
        EXPECT_EQ(answer.status, c.status) << c.body << answer.raw.body;
        if (!c.error.empty()) {
            EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.body;
        }
    }
    const auto calls = rpc_calls("accept_email_label_rule_suggestion_with_edits");
    // Of the six requests just the last reached the procedure, so the refused ones were stopped
    // before the gateway was asked.
    ASSERT_EQ(calls.size(), 1u);
    // The procedure gets the trimmed texts: the spaces, tab and newlines around the description
    // are gone, and so is the final newline of the examples.
    EXPECT_EQ(calls[0]["p_proposed_description"], d500);
    EXPECT_EQ(calls[0]["p_proposed_examples"], label_rule_suggestions_repeat("x", 1999));
}

TEST_F(RuleSuggestionDecision, AnAcceptSavesTheRuleAndQueuesItsLabel) {
    // Fifteen lines, each padded with spaces and followed by a blank line. The accept must trim
    // the lines, drop the blank ones and keep the first ten, which is the text built in "ten"
    // below.
    std::string fifteen;
    for (int i = 1; i <= 15; ++i) fifteen += " line " + std::to_string(i) + " \n\n";
    const auto answer = decide({{"action", "accept"}, {"proposedDescription", "  Bills to pay "},
                                {"proposedExamples", fifteen}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
    EXPECT_EQ(answer.body, (json{{"success", true}, {"labelKey", "bills"}, {"description", "Bills to pay"},
                                 {"examples", ten}}));
    const auto calls = rpc_calls("accept_email_label_rule_suggestion_with_edits");
    ASSERT_EQ(calls.size(), 1u);
    // The procedure receives the same cleaned texts as the answer shows, along with the
    // organization, the team and the acting profile.
    EXPECT_EQ(calls[0], (json{{"p_organization_id", organization_id}, {"p_team_id", team_id},
                              {"p_suggestion_id", id}, {"p_actor_profile_id", profile_id},
                              {"p_proposed_description", "Bills to pay"}, {"p_proposed_examples", ten}}));
    EXPECT_EQ(label_row("bills")["description"], "Bills to pay");
    EXPECT_EQ(suggestion_row(id)["status"], "accepted");
    EXPECT_EQ(queued_label_keys(), R"(["bills"]|1)");

    // Without edits both parameters go as null and the gateway keeps the proposal.
    local("DELETE FROM orl_reclassify_jobs");
    // The first accept changed the label's description, and an accept is refused when the label no
    // longer matches the text the suggestion was made from. The label is therefore put back to
    // empty before the next suggestion is accepted.
    standin->control("PATCH", "rows/email_labels?key.eq=bills", {{"description", ""}, {"examples", ""}});
    const std::string plain = seed_suggestion("bills", 20);
    const auto unedited = decide({{"action", "accept"}}, plain);
    ASSERT_EQ(unedited.status, 200) << unedited.raw.body;
    EXPECT_EQ(unedited.body["description"], "Bills and invoices");
    // The first accept is still in the record, so the newest call is taken from the end.
    const auto second = rpc_calls("accept_email_label_rule_suggestion_with_edits").back();
    EXPECT_EQ(second["p_proposed_description"], nullptr);
    EXPECT_EQ(second["p_proposed_examples"], nullptr);
    EXPECT_EQ(queued_label_keys(), R"(["bills"]|1)");
}

TEST_F(RuleSuggestionDecision, ARejectChangesNoLabelAndQueuesNothing) {
    // The description is a number, which an accept would refuse with 400. A reject ignores the
    // edits, so it succeeds.
    const auto answer = decide({{"action", "reject"}, {"proposedDescription", 5}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body, (json{{"success", true}, {"labelKey", "bills"}, {"description", nullptr},
                                 {"examples", nullptr}}));
    // The reject procedure takes four parameters and no proposed texts.
    EXPECT_EQ(rpc_calls("reject_email_label_rule_suggestion")[0],
              (json{{"p_organization_id", organization_id}, {"p_team_id", team_id},
                    {"p_suggestion_id", id}, {"p_actor_profile_id", profile_id}}));
    EXPECT_EQ(suggestion_row(id)["status"], "rejected");
    EXPECT_EQ(label_row("bills")["description"], "");
    EXPECT_EQ(queued_label_keys(), "<none>");
    // Deciding it again is answered by the gateway's own code.
    const auto again = decide({{"action", "accept"}});
    // The reject has already settled this suggestion, so a later accept is a conflict and cannot
    // overturn it.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, (json{{"error", "这条分类规则建议已经处理过了"}}));
}

TEST_F(RuleSuggestionDecision, TheGatewaysCodesBecomeTheirMessages) {
    seed_label("travel");
    // Each suggestion here trips one rule of the accept procedure: a draft still being generated,
    // a key with no label, a starting text that differs from the label's empty description, and a
    // stored proposal one character over the limit of 500.
    const std::string drafting = seed_suggestion("bills", 11, {{"generation_status", "generating"}});
    const std::string orphan = seed_suggestion("nolabel", 12);
    const std::string outdated = seed_suggestion("travel", 13, {{"current_description", "older rule"}});
    const std::string too_long = seed_suggestion(
        "bills", 14, {{"proposed_description", label_rule_suggestions_repeat("长", 501)}});
    struct Case {
        std::string id;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {new_uuid_v4(), 404, "这条分类规则建议不存在"},
        {drafting, 409, "AI 还没有生成可采用的规则草稿"},
        {orphan, 404, "对应的分类已经不存在"},
        {outdated, 409, "分类规则在建议生成后已被修改，请重新生成建议"},
        {too_long, 400, "修改后的分类规则或正例超出限制"},
    };
    // The accepts carry no edits, so the request checks have nothing to refuse and the overlong
    // stored proposal is caught by the gateway.
    for (const Case& c : cases) {
        const auto answer = decide({{"action", "accept"}}, c.id);
        EXPECT_EQ(answer.status, c.status) << c.error << answer.raw.body;
        EXPECT_EQ(answer.body, (json{{"error", c.error}}));
    }
    // Codes match exactly; anything else is the plain failure.
    for (const json& refusal : {json{{"ok", false}, {"error", "Handled"}}, json{{"ok", false}},
                                json{{"ok", false}, {"error", 409}}, json{{"ok", "true"}, {"error", "handled"}},
                                json{{"ok", 1}}}) {
        script_rpc("accept_email_label_rule_suggestion_with_edits", refusal);
        const auto answer = decide({{"action", "accept"}});
        // Of the five answers only the one with the exact code "handled" gives 409. There "ok" is
        // the text "true", which does not count as success, so the code is still read. The number
        // 409 as an error is not taken for a status, and an "ok" of 1 is no success either.
        EXPECT_EQ(answer.status, refusal.value("error", json()) == "handled" ? 409 : 400) << refusal;
        if (refusal.value("error", json()) != "handled") {
            EXPECT_EQ(answer.body, (json{{"error", "处理分类规则建议失败"}})) << refusal;
        }
    }
    EXPECT_EQ(queued_label_keys(), "<none>");
}

TEST_F(RuleSuggestionDecision, TheOutcomeIsFoundInEachWrappingTheProceduresUse) {
    const json outcome = {{"ok", true}, {"label_key", "bills"}, {"description", "d"}, {"examples", "e"}};
    const std::string accept = "accept_email_label_rule_suggestion_with_edits";
    struct Case {
        json body;
        int status;
    };
    // The outcome may come bare, as the single element of an array, or under the name of a
    // procedure. An array of two is refused because nothing tells which element is meant, and
    // "data" is not among the names looked for.
    const Case cases[] = {
        {outcome, 200},
        {json::array({outcome}), 200},
        {{{accept, outcome}}, 200},
        {{{"accept_email_label_rule_suggestion", outcome}}, 200},
        {{{"reject_email_label_rule_suggestion", outcome}}, 200},
        // Each fallback name is looked at once, in its order: a later name does not lead back.
        {{{"reject_email_label_rule_suggestion", {{"accept_email_label_rule_suggestion", outcome}}}}, 502},
        {{{"data", outcome}}, 502},
        {json::array({outcome, outcome}), 502},
        {"ok", 502},
        {json::array(), 502},
    };
    for (const Case& c : cases) {
        // Clears the job left by the previous case, so that the queue checked below was filled by
        // this request alone.
        local("DELETE FROM orl_reclassify_jobs");
        script_rpc(accept, c.body);
        const auto answer = decide({{"action", "accept"}});
        EXPECT_EQ(answer.status, c.status) << c.body << answer.raw.body;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, (json{{"success", true}, {"labelKey", "bills"}, {"description", "d"},
                                         {"examples", "e"}}));
            EXPECT_EQ(queued_label_keys(), R"(["bills"]|1)") << c.body;
        } else {
            EXPECT_EQ(answer.body, (json{{"error", "分类规则建议返回了无法识别的结果"}}));
            EXPECT_EQ(queued_label_keys(), "<none>") << c.body;
        }
    }
    // A success without a usable key still answers, and queues nothing.
    for (const json& key : {json(""), json(nullptr), json(5)}) {
        // The queue is not cleared here. It is empty because the table above ends with refused
        // cases, so a successful row added at its end would break these checks.
        script_rpc(accept, {{"ok", true}, {"label_key", key}});
        const auto answer = decide({{"action", "accept"}});
        ASSERT_EQ(answer.status, 200) << key;
        // The key is passed on as it came, even as null or a number, while the queue takes only a
        // key that is non-empty text.
        EXPECT_EQ(answer.body["labelKey"], key);
        EXPECT_EQ(queued_label_keys(), "<none>") << key;
    }
}

TEST_F(RuleSuggestionDecision, AGatewayFailureIsMapped) {
    // The fault hits a single call, and the gateway's 500 reaches the caller as 502. The
    // suggestion stays pending, so it can still be decided later.
    standin->fault({{"path", "*/rpc/reject_email_label_rule_suggestion"}, {"status", 500}, {"times", 1}});
    const auto answer = decide({{"action", "reject"}});
    EXPECT_EQ(answer.status, 502) << answer.raw.body;
    EXPECT_EQ(suggestion_row(id)["status"], "pending");
}

}  // namespace
}  // namespace corvane
