// A team's guidance versions against the gateway stand-in: the administrator gate, the draft made
// sure of and loaded, optimistic saves under the revision check, a version published between two
// reads, and failed, garbled or hung gateway answers.
#include "api/guidance/guidance_page.h"

#include <gtest/gtest.h>

#include "gateway/request_context.h"
#include "api/shell/shell_cache.h"
#include "support/api_world.h"

namespace corvane {
namespace {

using test_support::ApiWorld;

class GuidancePage : public ApiWorld {
protected:
    // The role goes into both the seeded membership and the scripted shell account, so the two
    // agree. The tenant role is set before script_shell because that call receives the finished
    // account.
    void as(const std::string& role, const std::string& tenant_role = "member") {
        seed_member(role);
        nlohmann::json account = shell_account(role);
        account["activeSpace"]["tenantRole"] = tenant_role;
        script_shell(account);
        sign_in_seeded();
    }

    // Takes the context from the gate instead of assembling one, so a broken gate shows up in the
    // tests that build on it.
    RequestContext admin() {
        as("team_admin");
        auto context = require_guidance_admin(state);
        EXPECT_TRUE(context) << (context ? "" : context.error().message);
        return *context;
    }

    // A second administrator of the same team, with a token of her own.
    RequestContext second_admin(const RequestContext& first) {
        // One new id joins the user to the membership. Both are seeded before the token is
        // requested, since the request names the user by email alone.
        const std::string bob = new_uuid_v4();
        standin->seed({{"users", {{{"email", "bea@example.com"}, {"profile_id", bob}}}},
                       {"memberships",
                        {{{"profile_id", bob},
                          {"organization_id", organization_id},
                          {"team_id", team_id},
                          {"role", "team_admin"}}}}});
        auto tokens = standin->control("POST", "tokens", {{"email", "bea@example.com"}});
        // Starting from a copy keeps the team and the table client the same; only the token and
        // the profile change, so a difference in behaviour comes from who is asking.
        RequestContext other = first;
        other.access_token = tokens[0]["access_token"];
        other.profile_id = bob;
        return other;
    }

    nlohmann::json stored_versions() { return standin->control("GET", "rows/ai_guidance_versions"); }

    // Writes the row directly, without the procedure that makes drafts. That allows states the
    // procedure isn't asked for here: an active version, a revision of 0, or content that is no
    // object.
    void seed_version(const std::string& status, const nlohmann::json& content, int revision = 1) {
        standin->seed({{"rows",
                        {{"ai_guidance_versions",
                          {{{"organization_id", organization_id},
                            {"team_id", team_id},
                            {"status", status},
                            {"version_no", 1},
                            {"revision", revision},
                            {"content", content}}}}}}});
    }

    // Ensuring comes first because loading doesn't create a row. The result has two layers: the
    // outer one fails when the gateway does, the inner one is empty when no row has that status.
    // On either, an empty JSON value is returned after the failure is recorded.
    nlohmann::json draft(const RequestContext& context) {
        EXPECT_TRUE(ensure_guidance_draft(context));
        auto row = load_guidance_version(context, "draft");
        EXPECT_TRUE(row && *row);
        return row && *row ? **row : nlohmann::json();
    }
};

GuidanceContent with_background(const std::string& text) {
    GuidanceContent content;
    content.background = text;
    return content;
}

// Only the role in the team counts. The last row is an owner of the tenant but a plain member of
// the team, and is refused.
TEST_F(GuidancePage, GatePassesOnlyTeamAdmins) {
    struct Row {
        const char* role;
        const char* tenant_role;
        bool passes;
    };
    for (const Row& row : {Row{"team_admin", "member", true}, Row{"member", "member", false},
                           Row{"viewer", "member", false}, Row{"member", "owner", false}}) {
        standin->reset();
        // The shell data of the previous row would otherwise answer for the space.
        std::filesystem::remove(shell_file(state, "shell.json"));
        std::filesystem::remove(shell_file(state, "space"));
        as(row.role, row.tenant_role);
        // Clears the requests made while signing in, so the checks at the end of the loop see only
        // what the gate itself sent.
        standin->control("DELETE", "requests");
        auto context = require_guidance_admin(state);
        EXPECT_EQ(context.has_value(), row.passes) << row.role << "/" << row.tenant_role;
        if (!context) {
            EXPECT_EQ(context.error().status, 403);
            EXPECT_EQ(context.error().message, "只有管理员可以修改 AI 智能优化");
            EXPECT_FALSE(context.error().code);
        }
        // Checked for the passing row as well: the gate decides without reading versions or
        // creating a draft.
        EXPECT_TRUE(standin->requests("*/ai_guidance_versions").empty());
        EXPECT_TRUE(standin->requests("*/rpc/ensure_ai_guidance_draft").empty());
    }
}

// Both saves carry the row read at revision 1. The first matches and moves the stored revision to
// 2, so the second, still asking for 1, matches nothing and leaves "first" in place.
TEST_F(GuidancePage, TwoSavesFromOneReadKeepTheFirst) {
    const RequestContext context = admin();
    const nlohmann::json row = draft(context);
    EXPECT_EQ(guidance_version_revision(row), 1);
    // Making sure again keeps the one draft.
    EXPECT_EQ(draft(context)["id"], row["id"]);

    auto first = save_guidance_draft_content(context, row, with_background("first"));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(guidance_version_revision(**first), 2);
    auto second = save_guidance_draft_content(context, row, with_background("second"));
    // A lost race is a successful call with an empty result, not an error. Callers have to check
    // both layers, or a conflict looks like a save.
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    const auto rows = stored_versions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(parse_guidance_content(rows[0]["content"]).background, "first");
}

TEST_F(GuidancePage, ASaveByAnotherAdminInBetweenWins) {
    const RequestContext context = admin();
    const RequestContext other = second_admin(context);
    const nlohmann::json row = draft(context);
    // The second administrator loads the team's one draft, so she edits the same row. It was read
    // above at revision 1 for the first administrator, whose later save is therefore out of date.
    auto theirs = save_guidance_draft_content(other, draft(other), with_background("bea"));
    ASSERT_TRUE(theirs && *theirs);
    auto mine = save_guidance_draft_content(context, row, with_background("ann"));
    ASSERT_TRUE(mine);
    EXPECT_FALSE(*mine);
    EXPECT_EQ(parse_guidance_content(stored_versions()[0]["content"]).background, "bea");
}

TEST_F(GuidancePage, ASaveAfterPublishingMatchesNothing) {
    const RequestContext context = admin();
    const nlohmann::json row = draft(context);
    // Publishes by changing only the status. The row keeps its id and its empty content, so any
    // text found afterwards could only come from the late save.
    auto published = update_or_reply(context, "ai_guidance_versions",
                                     GatewayQuery{}.query_filter("id", "eq", row["id"].get<std::string>()),
                                     {{"status", "active"}});
    ASSERT_TRUE(published && published->size() == 1);
    auto saved = save_guidance_draft_content(context, row, with_background("late"));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(*saved);
    EXPECT_EQ(parse_guidance_content(stored_versions()[0]["content"]).background, "");
}

TEST_F(GuidancePage, RevisionsThatAreNoIntegerAreZero) {
    struct Row {
        nlohmann::json revision;
        std::int64_t expected;
    };
    // Negative integers are kept, while text, fractions and a missing value read as 0. The last
    // number is the largest unsigned 64-bit value; a plain cast to int64 would turn it into -1
    // instead of 0.
    for (const Row& row : {Row{7, 7}, Row{nullptr, 0}, Row{"3", 0}, Row{3.5, 0}, Row{-2, -2},
                           Row{nlohmann::json(18446744073709551615ull), 0}}) {
        nlohmann::json version = {{"id", "x"}};
        // A null in the table means that the key is left out of the version altogether.
        if (!row.revision.is_null()) version["revision"] = row.revision;
        EXPECT_EQ(guidance_version_revision(version), row.expected) << row.revision.dump();
    }
    EXPECT_EQ(guidance_version_revision(nlohmann::json::array()), 0);

    // Such a row is addressed with revision 0 and so matches a stored revision of 0 only.
    const RequestContext context = admin();
    // Stored with revision 0 so that the textual "0" set below, which also reads as 0, still finds
    // the row. The save then raises it to 1.
    seed_version("draft", {{"background", "old"}}, 0);
    auto row = load_guidance_version(context, "draft");
    ASSERT_TRUE(row && *row);
    nlohmann::json texty = **row;
    texty["revision"] = "0";
    const GatewayQuery filter = guidance_draft_filter(context, texty);
    // Looks at the last parameter, so the revision condition has to stay at the end of the filter.
    EXPECT_EQ(filter.params.back(), (std::pair<std::string, std::string>{"revision.eq", "0"}));
    auto saved = save_guidance_draft_content(context, texty, with_background("new"));
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(guidance_version_revision(**saved), 1);
}

// Having no active version is a normal answer: the call succeeds and the inner value is empty.
TEST_F(GuidancePage, LoadingAStatusWithoutRowIsNone) {
    const RequestContext context = admin();
    auto active = load_guidance_version(context, "active");
    ASSERT_TRUE(active);
    EXPECT_FALSE(*active);
}

TEST_F(GuidancePage, EnsureSucceedsWhateverTheProcedureAnswers) {
    const RequestContext context = admin();
    // The reply is a string where a caller might expect a row. Ensuring ignores the body, so the
    // draft has to be loaded separately.
    standin->script({{"target", "rpc"}, {"name", "ensure_ai_guidance_draft"},
                     {"reply", {{"body", "not what you expect"}}}});
    EXPECT_TRUE(ensure_guidance_draft(context));
}

// A refused token becomes 403; a failed, garbled or hung answer becomes 502. Both the procedure
// and the save are tried with each fault.
TEST_F(GuidancePage, GatewayFailuresAreMappedAndWriteNothing) {
    const RequestContext context = admin();
    const nlohmann::json row = draft(context);
    RequestContext quick = context;
    // The 500 ms limit keeps the hung rows from holding up the test. The draft was already loaded
    // through the ordinary client, so each save starts from a valid row.
    quick.tables = new_table_client(standin->table_base(),
                                    {std::chrono::milliseconds(500), std::chrono::seconds(50), 8, 10});
    struct Row {
        const char* name;
        nlohmann::json fault;
        int status;
    };
    const std::vector<Row> rows = {
        {"failed", {{"status", 500}}, 502},
        {"refused", {{"status", 401}}, 403},
        {"garbled", {{"malformed", true}}, 502},
        {"hung", {{"hang", true}}, 502},
    };
    for (const Row& c : rows) {
        for (const char* glob : {"*/ai_guidance_versions", "*/rpc/ensure_ai_guidance_draft"}) {
            nlohmann::json fault = c.fault;
            fault["path"] = glob;
            // The fault strikes once. If a call were quietly repeated, the second attempt would
            // meet a working gateway and the expected failure wouldn't appear.
            fault["times"] = 1;
            standin->fault(fault);
            ApiError error;
            if (std::string_view(glob).ends_with("draft")) {
                auto made = ensure_guidance_draft(quick);
                ASSERT_FALSE(made) << c.name;
                error = made.error();
            } else {
                auto saved = save_guidance_draft_content(quick, row, with_background(c.name));
                ASSERT_FALSE(saved) << c.name;
                error = saved.error();
            }
            EXPECT_EQ(error.status, c.status) << c.name << " " << glob;
            // Removes what is left of the fault, so it can't strike in the next round.
            standin->control("DELETE", "faults");
        }
    }
    // One row at revision 1 with an empty background shows that none of the failed saves got
    // through, including those whose answer was garbled or never came.
    const auto stored = stored_versions();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["revision"], 1);
    EXPECT_EQ(parse_guidance_content(stored[0]["content"]).background, "");
}

// The same context is used before and after the version appears, so text remembered from the first
// call would fail here. With no active version the call still succeeds, with empty text and no
// version id.
TEST_F(GuidancePage, APublishedVersionCountsAtTheNextCall) {
    const RequestContext context = admin();
    auto before = load_team_guidance_prompt(context, team_id, "a@x.com", GuidancePurpose::Screening);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->text, "");
    EXPECT_FALSE(before->version_id);

    seed_version("active", {{"background", "卖水果"},
                            {"examples", {{{"subject", "s"}, {"expected", {{"note", "keep"}}}},
                                          {{"subject", "t"}, {"expected", {{"note", "drop"}}}}}}});
    auto after = load_team_guidance_prompt(context, team_id, "a@x.com", GuidancePurpose::Screening);
    ASSERT_TRUE(after);
    EXPECT_NE(after->text.find("业务背景：卖水果"), std::string::npos);
    EXPECT_NE(after->text.find("drop"), std::string::npos);
    ASSERT_TRUE(after->version_id);
    EXPECT_EQ(*after->version_id, stored_versions()[0]["id"]);

    // The key is computed from a rule with the same subject and note as the first stored example.
    // Passing it limits the prompt to that example and loses "drop"; the earlier call without a
    // list included "drop".
    GuidanceRule kept;
    kept.subject = "s";
    kept.note = "keep";
    auto chosen = load_team_guidance_prompt(context, team_id, "a@x.com", GuidancePurpose::Screening,
                                            std::vector<std::string>{guidance_rule_key(kept)});
    ASSERT_TRUE(chosen);
    EXPECT_NE(chosen->text.find("keep"), std::string::npos);
    EXPECT_EQ(chosen->text.find("drop"), std::string::npos);

    // A gateway failure is reported as an error and not as empty guidance, so a caller can tell an
    // outage from a team without guidance.
    standin->fault({{"path", "*/ai_guidance_versions"}, {"times", 1}, {"status", 503}});
    auto failed = load_team_guidance_prompt(context, team_id, "a@x.com", GuidancePurpose::Screening);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
}

// The text is empty as it is without an active version, but the version id is set, and that is how
// the two cases differ.
TEST_F(GuidancePage, AnActiveVersionThatIsNoObjectGivesEmptyText) {
    const RequestContext context = admin();
    seed_version("active", "garbage");
    auto prompt = load_team_guidance_prompt(context, team_id, "a@x.com", GuidancePurpose::Attachment);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->text, "");
    EXPECT_TRUE(prompt->version_id);
}

}  // namespace
}  // namespace corvane
