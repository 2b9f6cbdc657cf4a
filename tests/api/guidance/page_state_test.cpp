// The guidance page's state against the gateway stand-in: the reply's key order, the version views
// with their publish blocks and looser flags, member names, what the caller may do, hidden labels,
// and which failed reads fail the page.
#include "api/guidance/page_state.h"

#include <gtest/gtest.h>

#include "guidance_test_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

// Each call of page() runs the handler again on the inherited state, so a test can change rows or
// plan a fault between two calls and compare the replies.
class GuidancePageState : public test_support::GuidanceWorld {
protected:
    json page() { return json_of(get_guidance_page(state)); }
    static std::vector<std::string> keys_of(const json& object, const ApiReply& reply) {
        (void)object;
        std::vector<std::string> keys;
        // The order is taken from the reply's own value, because plain json iterates over its keys
        // sorted and would hide a change of order. std::get throws when the reply is not a
        // JsonReply, which fails the test.
        const auto& value = std::get<JsonReply>(reply.form).value;
        for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
        return keys;
    }
};

// With no version seeded, `active` and `draft` must still be present as null, so the page can rely
// on a fixed set of keys.
TEST_F(GuidancePageState, WithoutVersionsTheReplyHasEveryKeyInOrder) {
    // Clears the recorded requests so that the check at the end sees just those made by the
    // handler.
    forget_requests();
    const ApiReply reply = get_guidance_page(state);
    json body = json_of(reply);
    EXPECT_EQ(keys_of(body, reply),
              (std::vector<std::string>{"team", "canManage", "canAct", "canManageTenant", "labelRules", "active",
                                        "draft", "pendingSuggestions", "rescreenLimit", "testLimit", "limits",
                                        "actionTypes", "importances", "labels", "suggestionKinds"}));
    EXPECT_EQ(body["team"], (json{{"id", team_id}, {"name", "Sales"}, {"teamType", nullptr}}));
    EXPECT_EQ(body["canManage"], true);
    EXPECT_EQ(body["canAct"], true);
    EXPECT_EQ(body["canManageTenant"], false);
    EXPECT_TRUE(body["active"].is_null());
    EXPECT_TRUE(body["draft"].is_null());
    EXPECT_EQ(body["pendingSuggestions"], 0);
    EXPECT_EQ(body["limits"]["exampleSubject"], 200);
    EXPECT_EQ(body["limits"]["injectionTotal"], 3000);
    // Checking by position also pins the order of the choices, not merely their presence.
    EXPECT_EQ(body["actionTypes"][3], (json{{"value", "noise"}, {"label", "营销与自动通知"}}));
    EXPECT_EQ(body["importances"][0], (json{{"value", "urgent"}, {"label", "紧急"}}));
    EXPECT_EQ(body["suggestionKinds"][3], (json{{"value", "finance_amount"}, {"label", "金额读错了"}}));
    // Without a version there is no author or publisher to name, so the profiles must not be read
    // at all.
    EXPECT_TRUE(requests_to("profiles", "GET").empty());
}

// A null block means the draft can be published. The looser flag is separate from it: a looser
// draft has no block and still needs a confirmation.
TEST_F(GuidancePageState, VersionViewsTellWhyTheyCannotBePublished) {
    struct Row {
        const char* what;
        json fields;
        json block;
        bool current;
        bool looser;
    };
    // The stored revision is 4 in each row, so a test at revision 3 is out of date, and so is one
    // stored as 4.0, because the revision must be an integer. Either looser sign suffices: one row
    // has a false summary but a finding seen at revision 4, the next an older finding but a true
    // summary.
    const Row rows[] = {
        {"active", {{"status", "active"}}, "not_draft", false, false},
        {"never tried", {{"status", "draft"}}, "not_tested", false, false},
        {"tested before the last save", {{"status", "draft"}, {"tested_at", "t"}, {"tested_revision", 3}},
         "changed_after_test", false, false},
        {"tested revision as a fraction", {{"status", "draft"}, {"tested_at", "t"}, {"tested_revision", 4.0}},
         "changed_after_test", false, false},
        {"tested, looser seen at this revision",
         {{"status", "draft"}, {"tested_at", "t"}, {"tested_revision", 4}, {"looser_seen_revision", 4},
          {"test_summary", {{"looser", false}}}},
         nullptr, true, true},
        {"tested, looser summary",
         {{"status", "draft"}, {"tested_at", "t"}, {"tested_revision", 4}, {"looser_seen_revision", 2},
          {"test_summary", {{"looser", true}}}},
         nullptr, true, true},
        {"tested, nothing looser", {{"status", "draft"}, {"tested_at", "t"}, {"tested_revision", 4}}, nullptr, true,
         false},
    };
    for (const Row& row : rows) {
        json stored = {{"id", "v"}, {"revision", 4}, {"content", {{"background", "B"}}}, {"created_by", "p"}};
        stored.update(row.fields);
        // The names are handed in as a map from profile id to name, so the view can be built
        // without a read. The ordered view serves the key check, and its plain copy the lookups.
        const auto view = guidance_version_view(stored, {{"p", "Ann"}});
        json shown(view);
        EXPECT_EQ(shown["publishBlock"], row.block) << row.what;
        EXPECT_EQ(shown["testedUpToDate"], row.current) << row.what;
        EXPECT_EQ(shown["looserNeedsConfirm"], row.looser) << row.what;
        EXPECT_EQ(shown["createdBy"], "Ann");
        EXPECT_EQ(shown["content"]["background"], "B");
        EXPECT_EQ(shown["content"]["examples"], json::array()) << "the normalised document";
        if (row.block.is_string()) {
            EXPECT_EQ(shown["publishBlockMessage"], guidance_block_error(row.block.get<std::string>()).message);
        }
        std::vector<std::string> keys;
        for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
        // The full list is checked for each row, so a key stays in the view even when its value is
        // null or the stored row has no such column.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "versionNo", "status", "revision", "content", "notes",
                                                  "sourceVersionId", "createdAt", "createdBy", "updatedAt",
                                                  "publishedAt", "publishedBy", "retiredAt", "testedAt",
                                                  "testedUpToDate", "publishBlock", "publishBlockMessage",
                                                  "looserNeedsConfirm", "test"}));
    }
    // An unknown code falls back to `not_found`, so a caller always gets an error it can show.
    EXPECT_EQ(guidance_block_error("whatever").code, "not_found");
    EXPECT_EQ(guidance_block_error("looser_unconfirmed").message, "有的邮件会判得更松，请先勾选确认，再让新邮件用上");
}

TEST_F(GuidancePageState, NamesComeFromProfilesAndTheirFailureOnlyLogs) {
    // The publisher's id is freshly made and has no profile row, whereas the creator's has one.
    // One version thus shows both a resolved and an unresolved name.
    seed_version("active", json::array(), {{"created_by", profile_id}, {"published_by", new_uuid_v4()}});
    seed_version("draft", json::array(), {{"created_by", profile_id}});
    json body = page();
    EXPECT_EQ(body["active"]["createdBy"], "Ann");
    EXPECT_TRUE(body["active"]["publishedBy"].is_null()) << "a vanished profile";
    EXPECT_EQ(body["draft"]["publishBlock"], "not_tested");

    // Changes the profile that the draft's author points to. The next page shows the new outcome,
    // so names are read again for each request.
    standin->control("PATCH", "rows/profiles?id.eq=" + profile_id, {{"display_name", ""}, {"email", ""}});
    EXPECT_EQ(page()["draft"]["createdBy"], "未知成员");

    // The capture has to exist before the page is read, or the log line would be missed. The fault
    // applies once, so later reads of the profiles work again.
    test_support::LogCapture log;
    standin->fault({{"path", "*/profiles"}, {"times", 1}, {"status", 500}});
    body = page();
    EXPECT_TRUE(body["draft"]["createdBy"].is_null());
    EXPECT_TRUE(log.contains("[AI-GUIDANCE] 读取成员名字失败："));

    standin->control("POST", "rows/ai_guidance_suggestions",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"kind", "other"}});
    EXPECT_EQ(page()["pendingSuggestions"], 1);
    // Unlike the names, the number of pending suggestions is not optional: a failed read turns the
    // whole reply into a 502 instead of showing a wrong count.
    standin->fault({{"path", "*/ai_guidance_suggestions"}, {"times", 1}, {"status", 500}});
    EXPECT_EQ(page()["status"], 502) << "the count failing fails the page";
}

// The caller can manage the guidance and still must not learn of a label limited to others. A
// disabled label is not hidden and appears in both lists.
TEST_F(GuidancePageState, HiddenLabelsAreInNeitherList) {
    // The label's sole member is a fresh id, so the caller is not among those who may see it.
    seed_members_only_label("secret", {new_uuid_v4()});
    add_label("billing", {{"description", "Bills"}, {"enabled", false}, {"color", "teal"}});
    json body = page();
    // Asserting the size first keeps the index below valid, and a size of one also proves that
    // `secret` is absent.
    ASSERT_EQ(body["labelRules"].size(), 1u);
    EXPECT_EQ(body["labelRules"][0], (json{{"key", "billing"}, {"name", "billing"}, {"description", "Bills"},
                                           {"enabled", false}, {"color", "teal"}}));
    ASSERT_EQ(body["labels"].size(), 1u);
    EXPECT_EQ(body["labels"][0]["key"], "billing");
}

// Overriding the role is the one difference from the parent fixture, so differences in the flags
// come from the role.
class GuidancePageReadOnly : public GuidancePageState {
protected:
    std::string role() const override { return "viewer"; }
};

// A viewer gets the page itself rather than a refusal. `canManage` and `canAct` turn false
// compared with the default role, while `canManageTenant` is false for both.
TEST_F(GuidancePageReadOnly, AReadOnlyMemberMayLookButNotAct) {
    json body = page();
    EXPECT_EQ(body["canManage"], false);
    EXPECT_EQ(body["canAct"], false);
    EXPECT_EQ(body["canManageTenant"], false);
}

}  // namespace
}  // namespace corvane
