// Handling state transitions against the gateway stand-in: every row of the action tables, the
// conversation group with its guards and chunks, races, the undo of "no action" with injected
// clocks, the work follow-up and the single-mail request's own checks.
#include "api/emails/handling.h"

#include <gtest/gtest.h>

#include <atomic>

#include "api/works/email_state_follow.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using test_support::EmailWorld;
using test_support::LogCapture;
using S = HandlingScope;

using Handling = EmailWorld;

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time; the calls
// here pass constants.
SysTime at_time(const char* text) { return *parse_rfc3339(text); }
const char* const kT = "2026-03-01T10:00:00.000Z";

// For calls whose result does not depend on a chosen time. The tests that probe the undo limit or
// snooze ends pass fixed_clock instead.
std::function<SysTime()> real_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

// One transition: the fields to seed, the arguments to pass and what must come of it. A null
// action_type, importance or actor_type leaves that field out of the seeded mail. A null code
// demands that the error carries no code, and state is compared only in rows that expect 200.
struct TableRow {
    const char* action;
    const char* current;
    S scope;
    bool group;  // the conversation has another open mail the member may see
    const char* action_type;
    const char* importance;
    const char* actor_type;
    // Lets the transition answer 409 instead of deciding by itself. In the rows below, done then
    // stops while the group has another open mail, and no_action stops on a triaging fyi mail of
    // high importance. The importance stop does not apply with scope email, nor to a mail that is
    // already open.
    bool ask;
    // Expected.
    int status;           // 200 or the error's
    const char* message;  // the notice, or the error text
    const char* code;     // the error's code, or null
    const char* state;    // the state answered
    bool unchanged;
    const char* reason;  // what this mail's own PATCH stores, null when it is not written
    bool group_written;
};

constexpr const char* N = nullptr;

// Scope email acts on this mail and says so in notice and reason, matter takes the group along,
// and unspecified without ask acts on the one mail with plainer texts. A mail already in the
// target state is not "unchanged" if matter still reaches others: done from done with a group
// sends one PATCH, for the other mail. For no_action, a triaging noise mail of medium importance
// stores the reason that confirms the AI's suggestion, while the same mail marked urgent, or one
// already open, stores the plain manual reason.
const TableRow kHandlingTable[] = {
    // done
    {"done", "done", S::email, true, N, N, N, false, 200, "已经是已完成", N, "done", true, N,
     false},
    {"done", "open", S::email, true, N, N, N, false, 200, "这封已标为已完成", N, "done", false,
     "人工标为已完成（只这一封）", false},
    {"done", "done", S::matter, true, N, N, N, false, 200, "已完成，这组往来邮件一起完成了", N,
     "done", false, N, true},
    {"done", "triaging", S::matter, true, N, N, N, false, 200, "已完成，这组往来邮件一起完成了", N,
     "done", false, "人工标为已完成", true},
    {"done", "done", S::unspecified, false, N, N, N, false, 200, "已经是已完成", N, "done", true, N,
     false},
    {"done", "open", S::unspecified, true, N, N, N, false, 200, "已标为已完成", N, "done", false,
     "人工标为已完成", false},
    {"done", "open", S::matter, false, N, N, N, false, 200, "已标为已完成", N, "done", false,
     "人工标为已完成", false},
    {"done", "open", S::unspecified, true, N, N, N, true, 409,
     "这组往来邮件还有别的没处理完，请在详情里选择整组还是只这一封", "conversation_needs_scope", N,
     false, N, false},
    {"done", "done", S::matter, true, N, N, N, true, 409,
     "这组往来邮件还有别的没处理完，请在详情里选择整组还是只这一封", "conversation_needs_scope", N,
     false, N, false},
    // no_action
    {"no_action", "no_action", S::email, true, N, N, N, false, 200, "已经是无需处理", N,
     "no_action", true, N, false},
    {"no_action", "triaging", S::email, false, "fyi", "low", N, false, 200, "这封已标为无需处理", N,
     "no_action", false, "人工标为无需处理（只这一封）", false},
    {"no_action", "triaging", S::email, false, "fyi", "high", N, true, 200, "这封已标为无需处理", N,
     "no_action", false, "人工标为无需处理（只这一封）", false},
    {"no_action", "no_action", S::matter, true, N, N, N, false, 200,
     "已确认无需处理，这组往来邮件一起处理了", N, "no_action", false, N, true},
    {"no_action", "open", S::matter, true, N, N, N, false, 200,
     "已确认无需处理，这组往来邮件一起处理了", N, "no_action", false, "人工标为无需处理", true},
    {"no_action", "no_action", S::unspecified, false, N, N, N, false, 200, "已经是无需处理", N,
     "no_action", true, N, false},
    {"no_action", "triaging", S::unspecified, false, "fyi", "high", N, true, 409,
     "AI 认为重要，需人工判断", "needs_human", N, false, N, false},
    {"no_action", "triaging", S::unspecified, false, "noise", "urgent", N, false, 200,
     "已确认无需处理", N, "no_action", false, "人工标为无需处理", false},
    {"no_action", "open", S::unspecified, false, "fyi", "urgent", N, true, 200, "已确认无需处理", N,
     "no_action", false, "人工标为无需处理", false},
    {"no_action", "triaging", S::unspecified, false, "noise", "medium", N, false, 200,
     "已确认无需处理", N, "no_action", false, "确认 AI 建议：无需处理", false},
    {"no_action", "open", S::unspecified, false, "noise", "medium", N, false, 200, "已确认无需处理",
     N, "no_action", false, "人工标为无需处理", false},
    // reopen
    {"reopen", "open", S::matter, true, N, N, N, false, 200, "已经在待办里", N, "open", true, N,
     false},
    {"reopen", "no_action", S::unspecified, true, N, N, "ai", false, 200,
     "已改为需要处理，放进待办", N, "open", false, "改为需要处理（AI 误判）", false},
    {"reopen", "no_action", S::unspecified, false, N, N, "user", false, 200,
     "已改为需要处理，放进待办", N, "open", false, "改为需要处理", false},
    {"reopen", "triaging", S::unspecified, false, "fyi", "low", N, true, 200,
     "已改为需要处理，放进待办", N, "open", false, "改为需要处理（没采纳 AI 的无需处理建议）",
     false},
    {"reopen", "done", S::email, false, N, N, N, false, 200, "已改为需要处理，放进待办", N, "open",
     false, "改为需要处理", false},
    // triage
    {"triage", "triaging", S::unspecified, false, N, N, N, false, 200, "已经在待判定里", N,
     "triaging", true, N, false},
    {"triage", "snoozed", S::matter, true, N, N, N, true, 200, "已移回待判定", N, "triaging", false,
     "移回待判定", false},
    // not an action of a single mail
    {"assign", "open", S::unspecified, false, N, N, N, false, 400, "不支持的操作", N, N, false, N,
     false},
    {"confirm_sender", "open", S::unspecified, false, N, N, N, false, 400, "不支持的操作", N, N,
     false, N, false},
    {"", "open", S::unspecified, false, N, N, N, false, 400, "不支持的操作", N, N, false, N, false},
};

TEST_F(Handling, EveryRowOfTheActionTables) {
    const RequestContext ctx = context();
    // One label the member may not see, for a conversation mail that must stay out of the group.
    seed_members_only_label("secret", {new_uuid_v4()});
    for (const TableRow& row : kHandlingTable) {
        const std::string label = fmt::format("{} from {} scope {} group {} ask {}", row.action,
                                              row.current, static_cast<int>(row.scope), row.group,
                                              row.ask);
        nlohmann::json fields = {{"handling_state", row.current}};
        if (row.action_type) fields["action_type"] = row.action_type;
        if (row.importance) fields["importance"] = row.importance;
        if (row.actor_type) fields["state_actor_type"] = row.actor_type;
        const std::string mail = seed_mail(fields);
        const std::string conversation = new_uuid_v4();
        // Ties the mail to the conversation. The mails seeded below get the same conversation id,
        // which makes them candidates for the group.
        seed_facts(mail, conversation);
        // Mails of the conversation that never join the group: finished, tied to an alert, in a
        // mail-workflow run, or carrying a label the member cannot see.
        const std::string finished = seed_mail({{"handling_state", "done"}});
        const std::string alerted = seed_mail({{"handling_state", "open"}});
        const std::string in_run = seed_mail({{"handling_state", "open"}});
        const std::string hidden =
            seed_mail({{"handling_state", "open"}, {"ai_labels", {"secret"}}});
        seed_facts(finished, conversation);
        seed_facts(alerted, conversation, {{"alert_id", new_uuid_v4()}});
        seed_facts(in_run, conversation, {{"mail_workflow_run_id", new_uuid_v4()}});
        seed_facts(hidden, conversation);
        std::string other;
        // The other mail starts as snoozed because the group covers that state and no action in
        // the table writes it, so an untouched mail cannot be mistaken for a written one.
        if (row.group) {
            other = seed_mail({{"handling_state", "snoozed"}});
            seed_facts(other, conversation);
        }
        // Drops the requests recorded so far, so that the PATCH count at the end of the row
        // belongs to this one transition and not to earlier rows.
        forget_requests();

        auto outcome = apply_handling_transition(state, ctx, mail, row.action, "", row.scope,
                                                 row.ask, real_clock());
        if (row.status != 200) {
            ASSERT_FALSE(outcome) << label;
            EXPECT_EQ(outcome.error().status, row.status) << label;
            EXPECT_EQ(outcome.error().message, row.message) << label;
            // A missing code becomes an empty string here, so a row with a null code fails if the
            // error carries a real one.
            EXPECT_EQ(outcome.error().code.value_or(""), row.code ? row.code : "") << label;
        } else {
            ASSERT_TRUE(outcome) << label << ": " << outcome.error().message;
            EXPECT_EQ(outcome->email_id, mail) << label;
            EXPECT_EQ(outcome->state, row.state) << label;
            EXPECT_EQ(outcome->notice, row.message) << label;
            EXPECT_EQ(outcome->unchanged, row.unchanged) << label;
            // Tests whether the optional holds a value, so a stored false would fail too: with no
            // follow-up to report, the field has to be empty.
            EXPECT_FALSE(outcome->work_changed) << label;
        }

        // The mail's own PATCH comes first and the group's after it; next counts the ones
        // accounted for. An open mail finished with matter ends at 2, one that was already done
        // ends at 1. The later comparison with patches.size() catches any write that the row did
        // not announce.
        const auto patches = requests_to("email_messages", "PATCH");
        std::size_t next = 0;
        if (row.reason) {
            ASSERT_GT(patches.size(), next) << label;
            const auto& own = patches[next++];
            EXPECT_EQ(query_value(own, "id.eq"), mail) << label;
            // The write repeats the state that was read as a filter. A mail that changed in
            // between then matches no row, which is what turns a race into a conflict instead of
            // an overwrite.
            EXPECT_EQ(query_value(own, "handling_state.eq"), row.current) << label;
            EXPECT_EQ(own["body"]["handling_state"], row.state) << label;
            EXPECT_EQ(own["body"]["state_reason"], row.reason) << label;
            EXPECT_EQ(own["body"]["state_actor_type"], "user") << label;
            EXPECT_EQ(own["body"]["state_changed_by"], profile_id) << label;
            // The key is sent for other states too, as an explicit null, so that a value left by
            // an earlier done is cleared.
            EXPECT_EQ(own["body"]["done_source"],
                      std::string_view(row.state) == "done" ? nlohmann::json("manual")
                                                            : nlohmann::json())
                << label;
            EXPECT_EQ(state_of(mail), row.state) << label;
        }
        if (row.group_written) {
            ASSERT_GT(patches.size(), next) << label;
            const auto& group = patches[next++];
            // A single id is expected: neither the mail acted on nor the four seeded outsiders may
            // appear in the group's list.
            EXPECT_EQ(query_value(group, "id.in"), other) << label;
            // The filter on unfinished states is applied when the write happens, so a group mail
            // that someone finishes after the read keeps its result.
            EXPECT_EQ(query_value(group, "handling_state.in"), "open,triaging,snoozed") << label;
            EXPECT_EQ(group["body"]["state_reason"],
                      std::string_view(row.state) == "done" ? "整组已完成" : "整组无需处理")
                << label;
            EXPECT_EQ(state_of(other), row.state) << label;
        } else if (row.group) {
            EXPECT_EQ(state_of(other), "snoozed") << label;
        }
        EXPECT_EQ(patches.size(), next) << label;
        // Has to hold under matter as well, where sharing the conversation id would otherwise draw
        // these mails into the group write.
        for (const auto& left : {finished, alerted, in_run, hidden})
            EXPECT_EQ(state_of(left), left == finished ? "done" : "open") << label;
        if (row.status != 200 || row.unchanged) {
            EXPECT_EQ(state_of(mail), row.current) << label;
        }
    }
}

// A row with deleted_at set is still stored, yet it gets the same 404 as an id that does not
// exist, and neither case sends a PATCH.
TEST_F(Handling, AMissingOrDeletedMailIsNotFoundAndTheCallersReasonIsStored) {
    const RequestContext ctx = context();
    const std::string deleted =
        seed_mail({{"handling_state", "open"}, {"deleted_at", "2026-03-01T08:00:00.000Z"}});
    for (const std::string& id : {deleted, new_uuid_v4()}) {
        auto outcome =
            apply_handling_transition(state, ctx, id, "done", "", S::email, false, real_clock());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().status, 404);
        EXPECT_EQ(outcome.error().message, "邮件不存在");
    }
    EXPECT_TRUE(requests_to("email_messages", "PATCH").empty());

    const std::string mail = seed_mail({{"handling_state", "open"}});
    // The caller's text is stored as given, without the default wording or its suffix for a single
    // mail. done_source is manual either way.
    ASSERT_TRUE(apply_handling_transition(state, ctx, mail, "done", "客户已回复", S::email, false,
                                          real_clock()));
    EXPECT_EQ(mail_row(mail)["state_reason"], "客户已回复");
    EXPECT_EQ(mail_row(mail)["done_source"], "manual");
}

// The fault changes the row once, when the PATCH arrives and the transition has already read open.
// The PATCH still filters on open, matches nothing, and the empty result is answered as 409. Bob's
// state and reason must both survive.
TEST_F(Handling, AChangeBetweenTheReadAndTheWriteAnswersConflictAndWritesNothing) {
    const RequestContext ctx = context();
    const std::string mail = seed_mail({{"handling_state", "open"}});
    // Another member finishes the mail just before our PATCH arrives.
    standin->fault({{"path", "*/email_messages"},
                    {"method", "PATCH"},
                    {"times", 1},
                    {"change",
                     {{"table", "email_messages"},
                      {"where", {{"id.eq", mail}}},
                      {"set", {{"handling_state", "done"}, {"state_reason", "Bob's"}}}}}});
    auto outcome =
        apply_handling_transition(state, ctx, mail, "no_action", "", S::email, false, real_clock());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().status, 409);
    EXPECT_EQ(outcome.error().message, "这封邮件的状态刚刚变过，请刷新后再操作");
    EXPECT_EQ(state_of(mail), "done");
    EXPECT_EQ(mail_row(mail)["state_reason"], "Bob's");
}

// With 250 other mails the work takes four PATCH requests: one for the mail itself, then the
// others in id lists of at most 100.
TEST_F(Handling, ALargeConversationGoesInChunksOfAHundred) {
    const RequestContext ctx = context();
    const std::string mail = seed_mail({{"handling_state", "open"}});
    const std::string conversation = new_uuid_v4();
    seed_facts(mail, conversation);
    std::vector<nlohmann::json> mails, facts;
    // Even numbers give triaging and odd ones open, 125 of each, so both states have to be picked
    // up by the group. Each facts row repeats its mail's id to link the two tables.
    for (int i = 0; i < 250; ++i) {
        const std::string id = new_uuid_v4();
        mails.push_back({{"id", id},
                         {"organization_id", organization_id},
                         {"team_id", team_id},
                         {"handling_state", i % 2 ? "open" : "triaging"}});
        facts.push_back({{"email_id", id},
                         {"organization_id", organization_id},
                         {"team_id", team_id},
                         {"conversation_id", conversation},
                         {"conversation_latest_at", "2026-03-01T09:00:00.000Z"}});
    }
    standin->control("POST", "rows/email_messages", mails);
    standin->control("POST", "rows/inbox_feed_rows", facts);
    forget_requests();

    auto outcome =
        apply_handling_transition(state, ctx, mail, "done", "", S::matter, false, real_clock());
    ASSERT_TRUE(outcome) << outcome.error().message;
    const auto patches = requests_to("email_messages", "PATCH");
    ASSERT_EQ(patches.size(), 4u);
    std::vector<std::size_t> sizes;
    // Starts at 1 to skip the mail's own PATCH. The ids are separated by commas, so 99 commas mean
    // 100 ids.
    for (std::size_t i = 1; i < patches.size(); ++i) {
        const std::string ids = query_value(patches[i], "id.in");
        sizes.push_back(std::count(ids.begin(), ids.end(), ',') + 1);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
    // Reads the whole table, so a mail seeded in this test that should stay unfinished would break
    // the check.
    for (const auto& row : standin->control("GET", "rows/email_messages"))
        EXPECT_EQ(row["handling_state"], "done");
}

// Chunks are separate requests without a rollback, so a failure partway leaves the conversation
// mixed: of 150 other mails, 100 are done and 50 still open. The caller gets a 502, and the work
// engine is reached only once the group write has succeeded as a whole.
TEST_F(Handling, AFailingChunkKeepsTheEarlierOnesAndSkipsTheFollowUp) {
    RequestContext ctx = context();
    ctx.is_personal = true;
    std::atomic<int> engine_calls = 0;
    // Counts its calls and reports nothing to change. The lambda captures by reference, so the
    // count can be read after the transition.
    state.work_state_engine = std::make_shared<const WorkStateEngine>(
        [&](const AppState&, const RequestContext&, const EmailStateChange&) {
            ++engine_calls;
            return Result<nlohmann::json>(nullptr);
        });
    const std::string mail = seed_mail({{"handling_state", "done"}});
    const std::string conversation = new_uuid_v4();
    seed_facts(mail, conversation);
    std::vector<std::string> others;
    // 150 mails make one chunk of 100 and one of 50, which lets the first succeed and the second
    // fail.
    for (int i = 0; i < 150; ++i) {
        others.push_back(seed_mail({{"handling_state", "open"}}));
        seed_facts(others.back(), conversation);
    }
    // The mail is already done, so the first PATCH is the first chunk; the second one fails.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"skip", 1}, {"status", 500}});
    auto outcome =
        apply_handling_transition(state, ctx, mail, "done", "", S::matter, false, real_clock());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().status, 502);
    // Counts finished mails rather than naming them, as the test does not depend on which hundred
    // goes first.
    std::size_t done = 0;
    for (const auto& id : others) done += state_of(id) == "done";
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(engine_calls, 0);
}

TEST_F(Handling, NoActionOnlyOnThisMailLeavesTheConversationAlone) {
    const RequestContext ctx = context();
    // An unspecified scope treats the neighbours as email does: the other mail stays open in both
    // runs, although it shares the conversation and is unfinished.
    for (S scope : {S::email, S::unspecified}) {
        const std::string mail = seed_mail({{"handling_state", "triaging"}});
        const std::string other = seed_mail({{"handling_state", "open"}});
        const std::string conversation = new_uuid_v4();
        seed_facts(mail, conversation);
        seed_facts(other, conversation);
        auto outcome =
            apply_handling_transition(state, ctx, mail, "no_action", "", scope, false, real_clock());
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(state_of(mail), "no_action");
        EXPECT_EQ(state_of(other), "open");
    }
    // A conversation of a mail-workflow run is never handled as a group, even with "matter".
    const std::string mail = seed_mail({{"handling_state", "open"}});
    const std::string other = seed_mail({{"handling_state", "open"}});
    const std::string conversation = new_uuid_v4();
    // The run id on this mail is enough to rule out a group for it. The other mail has no run id
    // of its own and would otherwise have qualified.
    seed_facts(mail, conversation, {{"conversation_run_id", new_uuid_v4()}});
    seed_facts(other, conversation);
    // ask is on and another mail is open, yet no 409 comes back, because without a group there is
    // no choice to put to the member.
    ASSERT_TRUE(
        apply_handling_transition(state, ctx, mail, "done", "", S::matter, true, real_clock()));
    EXPECT_EQ(state_of(other), "open");
}

// The conversation is read even with an unspecified scope and ask off. If that read fails, the
// request ends in a 502 with the mail still open, rather than going on as if the mail stood alone.
TEST_F(Handling, AConversationReadFailureFailsTheRequest) {
    const RequestContext ctx = context();
    const std::string mail = seed_mail({{"handling_state", "open"}});
    standin->fault({{"path", "*/inbox_mail_workflow_feed"}, {"status", 500}});
    auto outcome =
        apply_handling_transition(state, ctx, mail, "done", "", S::unspecified, false, real_clock());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().status, 502);
    EXPECT_EQ(state_of(mail), "open");
}

// Undo: the member's own no-action, at most 600 s after its state event.
TEST_F(Handling, UndoWithinTenMinutesByTheEventsClock) {
    const RequestContext ctx = context();
    // The gateway stamps the event of each no-action, so its clock is pinned before any is made.
    // Otherwise the age seen by undo would depend on when the test runs instead of on
    // after_seconds.
    set_standin_clock(kT);
    struct Row {
        double after_seconds;
        bool passes;
    };
    // The limit is inclusive and finer than whole seconds: 600 passes and 600.5 does not. A
    // present that lies before the event, as with -3600, gives a negative age and passes too.
    for (const Row& row : {Row{600, true}, Row{600.5, false}, Row{-3600, true}, Row{0, true}}) {
        const std::string mail = seed_mail({{"handling_state", "open"}});
        ASSERT_TRUE(apply_handling_transition(state, ctx, mail, "no_action", "", S::email, false,
                                              real_clock()));
        // duration<double> keeps the half second of 600.5. The cast is required because the clock
        // counts whole ticks and does not accept a floating-point duration implicitly.
        const SysTime now =
            at_time(kT) + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::duration<double>(row.after_seconds));
        // The text "ignored" must not reach the row: undo stores a fixed reason of its own, unlike
        // the other actions, which prefer the caller's.
        auto undone = apply_handling_transition(state, ctx, mail, "undo_no_action", "ignored",
                                                S::matter, false, fixed_clock(now));
        if (row.passes) {
            ASSERT_TRUE(undone) << row.after_seconds << ": " << undone.error().message;
            EXPECT_EQ(undone->state, "open");
            EXPECT_EQ(undone->notice, "已撤销，回到“待办”");
            EXPECT_EQ(mail_row(mail)["state_reason"], "撤销刚才的“确认无需处理”");
        } else {
            ASSERT_FALSE(undone);
            EXPECT_EQ(undone.error().status, 400);
            EXPECT_EQ(undone.error().message,
                      "已超过 10 分钟，不能撤销了；需要的话请改为“需要处理”");
            EXPECT_EQ(state_of(mail), "no_action");
        }
    }
    // An event without a readable time counts as just made.
    const std::string mail = seed_mail({{"handling_state", "no_action"}});
    seed_event(mail, {{"from_state", "open"},
                      {"to_state", "no_action"},
                      {"actor_type", "user"},
                      {"actor_profile_id", profile_id},
                      {"created_at", nullptr}});
    auto undone = apply_handling_transition(state, ctx, mail, "undo_no_action", "", S::unspecified,
                                            false, fixed_clock(at_time("2030-01-01T00:00:00Z")));
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(state_of(mail), "open");
}

// Undo returns to the from_state of the no-action event and then restores what that state needs.
// For done, done_source comes from the earlier event into done, or is manual if there is none. For
// snoozed, the end comes from previous_snooze_until on the undone event, and failing that from
// snooze_until on the earlier one; the mail is snoozed again only if that end is still ahead.
TEST_F(Handling, UndoGoesBackWhereTheNoActionCameFrom) {
    const RequestContext ctx = context();
    const SysTime now = at_time(kT);
    // One day after the fixed present, and the next constant one day before it, so a snooze end is
    // plainly pending or expired.
    const std::string tomorrow = "2026-03-02T10:00:00.000Z";
    const std::string yesterday = "2026-02-28T10:00:00.000Z";
    struct Row {
        const char* from;
        nlohmann::json undone_metadata;  // of the no-action event
        nlohmann::json earlier;          // an earlier event (into done or snoozed), or null
        const char* action_type;
        const char* state;
        // An expected column value, like snooze_until below it. JSON null demands a null column
        // and does not mean that the column goes unchecked.
        nlohmann::json done_source;
        nlohmann::json snooze_until;
        const char* reason;
        const char* notice;
    };
    const char* plain = "撤销刚才的“确认无需处理”";
    const char* expired = "撤销刚才的“确认无需处理”（延后已到期）";
    // When the snooze end is past or unknown, the mail goes where the snooze itself came from, if
    // that was open or triaging; only otherwise does action_type decide. So an expired snooze from
    // triaging returns to triaging despite action_required, while one from done with
    // reply_required goes to open, and one with no earlier event and fyi goes to triaging. A
    // from_state that is not a known state, such as weird, also ends in triaging.
    const Row rows[] = {
        {"done", nlohmann::json::object(),
         {{"to_state", "done"}, {"from_state", "open"}, {"metadata", {{"done_source", "ai_auto"}}}},
         N, "done", "ai_auto", nullptr, plain, "已撤销，回到“已完成”"},
        {"done", nlohmann::json::object(), nullptr, N, "done", "manual", nullptr, plain,
         "已撤销，回到“已完成”"},
        {"snoozed", {{"previous_snooze_until", tomorrow}},
         {{"to_state", "snoozed"}, {"from_state", "open"}, {"metadata", {{"snooze_until", yesterday}}}},
         N, "snoozed", nullptr, tomorrow, plain, "已撤销，回到“延后”"},
        {"snoozed", nlohmann::json::object(),
         {{"to_state", "snoozed"}, {"from_state", "open"}, {"metadata", {{"snooze_until", tomorrow}}}},
         N, "snoozed", nullptr, tomorrow, plain, "已撤销，回到“延后”"},
        {"snoozed", {{"previous_snooze_until", yesterday}},
         {{"to_state", "snoozed"}, {"from_state", "open"}}, N, "open", nullptr, nullptr, expired,
         "已撤销，回到“待办”"},
        {"snoozed", {{"previous_snooze_until", yesterday}},
         {{"to_state", "snoozed"}, {"from_state", "triaging"}}, "action_required", "triaging",
         nullptr, nullptr, expired, "已撤销，回到“待判定”"},
        {"snoozed", nlohmann::json::object(), {{"to_state", "snoozed"}, {"from_state", "done"}},
         "reply_required", "open", nullptr, nullptr, expired, "已撤销，回到“待办”"},
        {"snoozed", nlohmann::json::object(), nullptr, "fyi", "triaging", nullptr, nullptr, expired,
         "已撤销，回到“待判定”"},
        {"open", nlohmann::json::object(), nullptr, N, "open", nullptr, nullptr, plain,
         "已撤销，回到“待办”"},
        {"weird", nlohmann::json::object(), nullptr, N, "triaging", nullptr, nullptr, plain,
         "已撤销，回到“待判定”"},
    };
    for (const Row& row : rows) {
        nlohmann::json fields = {{"handling_state", "no_action"}};
        if (row.action_type) fields["action_type"] = row.action_type;
        const std::string mail = seed_mail(fields);
        if (!row.earlier.is_null()) {
            nlohmann::json earlier = row.earlier;
            earlier["actor_type"] = "user";
            earlier["created_at"] = "2026-03-01T08:00:00.000Z";
            seed_event(mail, earlier);
        }
        // 09:55 is five minutes before the fixed present, inside the undo limit, and later than
        // the 08:00 of the earlier event, which keeps the no-action the most recent change.
        seed_event(mail, {{"from_state", row.from},
                          {"to_state", "no_action"},
                          {"actor_type", "user"},
                          {"actor_profile_id", profile_id},
                          {"metadata", row.undone_metadata},
                          {"created_at", "2026-03-01T09:55:00.000Z"}});
        auto undone = apply_handling_transition(state, ctx, mail, "undo_no_action", "", S::email,
                                                false, fixed_clock(now));
        ASSERT_TRUE(undone) << row.from << " " << row.state << ": " << undone.error().message;
        EXPECT_EQ(undone->notice, row.notice) << row.state;
        EXPECT_FALSE(undone->unchanged);
        const auto stored = mail_row(mail);
        EXPECT_EQ(stored["handling_state"], row.state) << row.from << " " << row.state;
        EXPECT_EQ(stored["done_source"], row.done_source) << row.state;
        if (row.snooze_until.is_null()) {
            EXPECT_TRUE(stored["snooze_until"].is_null()) << row.state;
        } else {
            // Both sides are parsed, so another spelling of the same instant still counts as
            // equal.
            EXPECT_EQ(parse_rfc3339(stored["snooze_until"].get<std::string>()),
                      parse_rfc3339(row.snooze_until.get<std::string>()));
        }
        EXPECT_EQ(stored["state_reason"], row.reason) << row.state;
    }
}

// Ownership is judged by the event, not by the mail row. An event must exist, its actor type must
// be user and its profile must be the caller's; each of the first three mails fails one of these.
TEST_F(Handling, UndoIsRefusedForOthersChangesAndASecondTime) {
    const RequestContext ctx = context();
    // A failed ASSERT_FALSE returns from this lambda only, so the remaining cases still run.
    const auto refused = [&](const std::string& mail, const char* message) {
        auto undone = apply_handling_transition(state, ctx, mail, "undo_no_action", "", S::email,
                                                false, real_clock());
        ASSERT_FALSE(undone);
        EXPECT_EQ(undone.error().status, 400);
        EXPECT_EQ(undone.error().message, message);
    };
    const char* not_own = "只能撤销自己刚刚做的“确认无需处理”";
    const std::string others = seed_mail({{"handling_state", "no_action"}});
    seed_event(others, {{"from_state", "open"},
                        {"to_state", "no_action"},
                        {"actor_type", "user"},
                        {"actor_profile_id", new_uuid_v4()}});
    refused(others, not_own);
    const std::string by_ai = seed_mail({{"handling_state", "no_action"}});
    // The profile is the caller's own here, so the actor type ai is the sole ground for the
    // refusal.
    seed_event(by_ai, {{"from_state", "triaging"},
                       {"to_state", "no_action"},
                       {"actor_type", "ai"},
                       {"actor_profile_id", profile_id}});
    refused(by_ai, not_own);
    refused(seed_mail({{"handling_state", "no_action"}}), not_own);  // no event at all

    const std::string mine = seed_mail({{"handling_state", "open"}});
    ASSERT_TRUE(
        apply_handling_transition(state, ctx, mine, "no_action", "", S::email, false, real_clock()));
    ASSERT_TRUE(apply_handling_transition(state, ctx, mine, "undo_no_action", "", S::email, false,
                                          real_clock()));
    // The first undo put the mail back to open, so the second is refused for its state and gets a
    // different message from not_own.
    refused(mine, "这封邮件已经不是“无需处理”了，不用撤销");
    // The gateway recorded both changes with the member as actor.
    std::size_t events = 0;
    // The table also holds the events seeded above, hence the filter by mail. The no-action and
    // its undo give two events; the refused second undo adds none.
    for (const auto& event : standin->control("GET", "rows/email_handling_events"))
        if (event["email_message_id"] == mine) {
            ++events;
            EXPECT_EQ(event["actor_profile_id"], profile_id);
        }
    EXPECT_EQ(events, 2u);
}

// The follow-up runs once the mail's own part is settled and can only add to the answer. Its
// notice is appended to the mail's notice, and its failure changes that notice without failing the
// request.
TEST_F(Handling, TheWorkFollowUpRunsAfterEveryOutcomeInEverySpace) {
    LogCapture log;
    RequestContext ctx = context();
    std::vector<EmailStateChange> seen;
    // The notice begins with a comma because it is joined directly to the mail's: 已经是已完成 followed
    // by ，工作也完成了.
    Result<nlohmann::json> answer = nlohmann::json{{"notice", "，工作也完成了"}, {"changed", true}};
    // Records each change and returns whatever answer holds at that moment. As answer is captured
    // by reference, assigning to it later switches the same engine from a notice to no change and
    // then to an error.
    state.work_state_engine = std::make_shared<const WorkStateEngine>(
        [&](const AppState&, const RequestContext&, const EmailStateChange& change) {
            seen.push_back(change);
            return answer;
        });
    const std::string done = seed_mail({{"handling_state", "done"}});

    // A team's work follows its mail as a personal one does.
    ASSERT_FALSE(ctx.is_personal);
    auto team = apply_handling_transition(state, ctx, done, "done", "r", S::email, false, real_clock());
    ASSERT_TRUE(team);
    EXPECT_EQ(team->work_changed, true);
    ASSERT_EQ(seen.size(), 1u);
    // Lets the personal call be read as seen[0]. The list is not cleared again, so the sizes
    // checked further down are running totals.
    seen.clear();

    ctx.is_personal = true;
    // The mail is already done, yet the engine is still called. That is why unchanged and
    // work_changed can both be true in one outcome.
    auto unchanged =
        apply_handling_transition(state, ctx, done, "done", "我的理由", S::email, false, real_clock());
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->notice, "已经是已完成，工作也完成了");
    EXPECT_EQ(unchanged->work_changed, true);
    EXPECT_TRUE(unchanged->unchanged);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].mail_id, done);
    EXPECT_EQ(seen[0].action, "done");
    EXPECT_EQ(seen[0].new_state, "done");
    EXPECT_EQ(seen[0].reason, "我的理由");
    // The scope reaches the engine as text. For S::unspecified the field stays empty, as the
    // reopen call below shows.
    EXPECT_EQ(seen[0].scope, "email");
    // Both sides are dumped to text from ordered JSON, so the order of the keys is checked along
    // with their values.
    EXPECT_EQ(handling_outcome_json(*unchanged, "zh").dump(),
              nlohmann::ordered_json({{"emailId", done},
                                      {"state", "done"},
                                      {"alertId", nullptr},
                                      {"notice", "已经是已完成，工作也完成了"},
                                      {"unchanged", true},
                                      {"workChanged", true}})
                  .dump());

    const std::string open = seed_mail({{"handling_state", "open"}});
    // JSON null from the engine means there is nothing to report: the mail's notice stays as it is
    // and work_changed holds no value.
    answer = nlohmann::json(nullptr);
    auto none = apply_handling_transition(state, ctx, open, "triage", "", S::unspecified, false,
                                          real_clock());
    ASSERT_TRUE(none);
    EXPECT_EQ(seen.size(), 1u);  // "triage" is not followed
    none = apply_handling_transition(state, ctx, open, "reopen", "", S::unspecified, false,
                                     real_clock());
    ASSERT_TRUE(none);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].scope);
    EXPECT_EQ(none->notice, "已改为需要处理，放进待办");
    EXPECT_FALSE(none->work_changed);

    answer = tl::unexpected(make_error("engine down"));
    auto failed = apply_handling_transition(state, ctx, open, "done", "", S::email, false,
                                            real_clock());
    // The mail's own change stands and the request succeeds. work_changed now holds false instead
    // of being empty, which tells a failed follow-up from one that had nothing to report.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->notice, "这封已标为已完成，所属工作没跟着变，请到工作台处理");
    EXPECT_EQ(failed->work_changed, false);
    // The engine's own message goes to the log, while the member reads a fixed sentence in the
    // notice.
    EXPECT_TRUE(log.contains("[WORKS] "));
    EXPECT_TRUE(log.contains("engine down"));
}

TEST_F(Handling, TheSingleMailRequestChecksItsScopeAndIdFirst) {
    // The scope is refused before any context: this state has no gateway at all.
    const AppState bare;
    ApiRequest bad_scope;
    bad_scope.body = R"({"action":"done","scope":"team"})";
    // The id is a well-formed UUID, so the scope is the only thing this request can be refused
    // for.
    auto refused = build_response(set_email_state(bare, bad_scope, new_uuid_v4(), real_clock()));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"处理范围只能是整件事或只这一封"})");

    forget_requests();
    ApiRequest request;
    request.body = R"({"action":"done"})";
    // An id that is not a UUID is answered like a missing mail without asking the gateway. The
    // request list checked below is not narrowed to a method, so it rules out a read as well as a
    // write.
    auto not_uuid = build_response(set_email_state(state, request, "local-17", real_clock()));
    EXPECT_EQ(not_uuid.status, 404);
    EXPECT_EQ(not_uuid.body, R"({"error":"邮件不存在"})");
    EXPECT_TRUE(standin->requests("*/email_messages").empty());
}

TEST_F(Handling, ThroughTheRouterTheStateRequestChangesTheRow) {
    const std::string mail = seed_mail({{"handling_state", "triaging"}});
    // Longer than the 2000 characters that are stored. The excess is dropped silently and the
    // request still succeeds.
    const std::string reason(2500, 'x');
    // An empty scope string passes the check that refuses an unknown name such as team.
    auto answer = call("POST", "emails/" + mail + "/state",
                       nlohmann::json{{"action", "reopen"}, {"reason", reason}, {"scope", ""}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // unchanged and workChanged are left out when there is nothing to report, whereas alertId is
    // present even as null. success is not part of handling_outcome_json's result and is added
    // outside it.
    EXPECT_EQ(answer.body, (nlohmann::json{{"emailId", mail},
                                           {"state", "open"},
                                           {"alertId", nullptr},
                                           {"notice", "已改为需要处理，放进待办"},
                                           {"success", true}}));
    EXPECT_EQ(mail_row(mail)["state_reason"], std::string(2000, 'x'));
    // An unreadable body is an empty one: no action.
    auto empty = call("POST", "emails/" + mail + "/state", R"({"action":"done","action":"done"})");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body["error"], "不支持的操作");
}

}  // namespace
}  // namespace corvane
