// GET inbox/{id}: the timeline texts and order, the related rows' cleaning, and the two read
// waves against the stand-in (what is read, what is optional, what a hidden mail answers).
#include "api/inbox/detail.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/inbox/read_blocks.h"
#include "support/inbox_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::InboxWorld;
using test_support::LogCapture;

// The viewer of the timeline tests. An event by profile "me" is shown under the name Ann, while
// another profile gets the general word for a member.
RequestContext ann() {
    RequestContext context;
    context.profile_id = "me";
    context.display_name = "Ann";
    return context;
}

// The arrival is not a stored event: build_inbox_timeline adds it from the item, so one event
// always gives two entries here. The empty sender name makes the arrival text fall back to the
// sender address.
TEST(InboxTimeline, TitlesActorsAndOrder) {
    std::vector<EmailLabel> catalogue(2);
    catalogue[0].key = "bill";
    catalogue[0].name = "账单";
    catalogue[1].key = "ad";
    catalogue[1].name = "广告";
    const json item = {{"receivedAt", "2026-03-01T08:00:00.000Z"},
                       {"senderName", ""},
                       {"senderAddress", "bob@x.com"},
                       {"mailboxEmail", "sales@x.com"}};
    struct Case {
        json event;
        const char* title;
        const char* actor;
        const char* kind;
    };
    // Missing and empty values differ: no from_state shows a dash, an empty one shows nothing; no
    // stage label falls back to the key, an empty one stays empty. The archive wording applies to
    // the target state only, so leaving no_action keeps its normal name. labels_edited builds its
    // title from the label names and ignores a stored title, while other actions prefer a stored
    // title that isn't empty. An actor type that is not a string counts as the system.
    const Case cases[] = {
        {{{"event_kind", "state"}, {"to_state", "open"}}, "— → 待办", "系统", "state"},
        {{{"event_kind", "state"}, {"from_state", "open"}, {"to_state", "no_action"},
          {"metadata", {{"history_archived", true}}}}, "待办 → 历史归档", "系统", "state"},
        {{{"event_kind", "state"}, {"from_state", "no_action"}, {"to_state", "done"},
          {"metadata", {{"history_archived", true}}}}, "无需处理 → 已完成", "系统", "state"},
        {{{"event_kind", "state"}, {"from_state", ""}, {"to_state", "weird"}}, " → weird", "系统", "state"},
        {{{"event_kind", "stage"}, {"stage_key", "k"}, {"metadata", {{"label", ""}}}}, "完成「」", "系统", "node"},
        {{{"event_kind", "stage"}, {"stage_key", "k"}, {"metadata", {{"reset", true}}}}, "节点「k」回退", "系统", "node"},
        {{{"event_kind", "action"}, {"action_key", "labels_edited"},
          {"metadata", {{"title", "ignored"}, {"from", {"bill"}}, {"to", json::array()}}}},
         "修改分类：账单 → 无", "系统", "action"},
        {{{"event_kind", "action"}, {"action_key", "email_replied"}, {"metadata", {{"title", ""}}}},
         "回复邮件", "系统", "action"},
        {{{"event_kind", "action"}, {"action_key", "x"}, {"metadata", {{"title", "Sent on"}}}}, "Sent on", "系统", "action"},
        {{{"event_kind", "action"}, {"action_key", "unknown"}}, "系统动作", "系统", "action"},
        {{{"event_kind", "other"}, {"actor_type", "webhook"}, {"actor_external", "CRM"}}, "事件", "外部系统（CRM）", "event"},
        {{{"actor_type", "webhook"}}, "事件", "外部系统", "event"},
        {{{"actor_type", "ai"}}, "事件", "AI", "event"},
        {{{"actor_type", "rule"}}, "事件", "规则", "event"},
        {{{"actor_type", "user"}, {"actor_profile_id", "me"}}, "事件", "Ann", "event"},
        {{{"actor_type", "user"}, {"actor_profile_id", "you"}}, "事件", "成员", "event"},
        {{{"actor_type", 5}}, "事件", "系统", "event"},
    };
    for (const Case& c : cases) {
        json event = c.event;
        // The id is a number here and must still come out as the text event:7. The time is a day
        // after the arrival, which puts the event first because the newest entry leads.
        event["id"] = 7;
        event["created_at"] = "2026-03-02T08:00:00.000Z";
        auto timeline = build_inbox_timeline(item, {event}, catalogue, ann());
        ASSERT_EQ(timeline.size(), 2u);
        EXPECT_EQ(timeline[0]["title"], c.title) << event.dump();
        EXPECT_EQ(timeline[0]["actor"], c.actor) << event.dump();
        EXPECT_EQ(timeline[0]["kind"], c.kind) << event.dump();
        EXPECT_EQ(timeline[0]["id"], "event:7");
        EXPECT_EQ(timeline[1]["detail"], "bob@x.com → sales@x.com");
    }

    // Same instant as the arrival: the arrival stays first; a missing or unreadable time goes last.
    const std::vector<json> events = {{{"id", "a"}, {"created_at", "2026-03-01T08:00:00.000Z"}},
                                      {{"id", "b"}},
                                      {{"id", "c"}, {"created_at", "yesterday"}},
                                      {{"id", "d"}, {"created_at", "2026-03-01T09:00:00+08:00"}}};
    auto timeline = build_inbox_timeline(item, events, catalogue, ann());
    std::vector<std::string> order;
    for (const auto& e : timeline) order.push_back(e["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"received", "event:a", "event:d", "event:b", "event:c"}));
    // Index 3 is event b, which has neither time nor reason; both come out as null and not as
    // empty text.
    EXPECT_TRUE(timeline[3]["at"].is_null());
    EXPECT_TRUE(timeline[3]["detail"].is_null());

    // The arrival obeys the same rule: with a time that can't be read it loses its place and goes
    // behind an event that has one.
    json unreadable = item;
    unreadable["receivedAt"] = 5;
    auto late = build_inbox_timeline(unreadable, {events[0]}, catalogue, ann());
    EXPECT_EQ(late.back()["id"], "received");
}

// Stored events hold Chinese titles and reasons, so the English page has to map the texts the
// program wrote itself, while anything a person typed must pass through unchanged.
TEST(InboxTimeline, TheEnglishPageReadsItInEnglish) {
    std::vector<EmailLabel> catalogue(2);
    catalogue[0].key = "bill";
    catalogue[0].name = "Bills";
    catalogue[1].key = "news";
    catalogue[1].name = "News";
    const json item = {{"receivedAt", "2026-03-01T08:00:00.000Z"},
                       {"senderName", "Bob"},
                       {"mailboxEmail", "demo@corvane.test"}};
    struct Case {
        json event;
        const char* title;
        const char* actor;
        // Kept as JSON so that a case can expect null, which is what an event without a reason
        // gives.
        json detail;
    };
    // Known reasons are translated, also when they carry a part such as a rule name, but the
    // self-written reason stays in Chinese. The forward title is rebuilt from the to and cc lists
    // in the metadata, so the attachment count in the stored title does not appear. Likewise the
    // attachment's file name is left out. The title under the unknown key x is shown as stored.
    const Case cases[] = {
        {{{"event_kind", "state"}, {"actor_type", "ai"}, {"from_state", "triaging"}, {"to_state", "open"},
          {"reason", "AI 判定：需回信"}},
         "To triage → To-do", "AI", "AI verdict: Reply required"},
        {{{"event_kind", "state"}, {"from_state", "open"}, {"to_state", "no_action"},
          {"metadata", {{"history_archived", true}}}},
         "To-do → Archived as history", "System", nullptr},
        {{{"event_kind", "state"}, {"actor_type", "user"}, {"actor_profile_id", "me"}, {"to_state", "no_action"},
          {"reason", "确认 AI 建议：无需处理"}},
         "— → No action", "Ann", "Confirmed the AI's suggestion: no action"},
        {{{"event_kind", "stage"}, {"stage_key", "k"}, {"metadata", {{"label", "Quote"}, {"reset", true}}}},
         "Step \"Quote\" reset", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "email_replied"}, {"actor_type", "user"},
          {"actor_profile_id", "you"}, {"reason", "我自己写的理由"}},
         "Replied", "Member", "我自己写的理由"},
        // The titles the program stored with its own events, as the send, rule, attachment and
        // re-screen writers store them.
        {{{"event_kind", "action"}, {"action_key", "email_replied"}, {"metadata", {{"title", "回复邮件"}}}},
         "Replied", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "email_replied"}, {"metadata", {{"title", "回复全部"}}}},
         "Replied to all", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "email_forwarded"},
          {"metadata", {{"title", "转发给 a@x.example、b@x.example（带 2 个附件）"}, {"to", {"a@x.example"}}, {"cc", {"b@x.example"}}}}},
         "Forwarded to a@x.example, b@x.example", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "auto_rule_created"}, {"metadata", {{"title", "建了自动无需处理规则"}}}},
         "Made an automatic no-action rule", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "attachment_vision_retry"}, {"metadata", {{"title", "重新识别附件「a.png」"}}}},
         "Read an attachment again", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "ai_rescreen"},
          {"metadata", {{"title", "邮件整理：补全 AI 摘要和重要性，重新交给 AI 分析"}}}},
         "Mail tidy: handed to the AI again for its summary and importance", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "x"}, {"metadata", {{"title", "Sent on"}}}}, "Sent on", "System", nullptr},
        {{{"event_kind", "action"}, {"action_key", "labels_edited"}, {"metadata", {{"from", json::array()}, {"to", {"bill", "news"}}}}},
         "Changed labels: none → Bills, News", "System", nullptr},
        {{{"event_kind", "other"}, {"actor_type", "rule"}, {"reason", "命中自动无需处理规则「Ads」"}},
         "Event", "Rule", "Matched the automatic no-action rule \"Ads\""},
        {{{"actor_type", "webhook"}, {"actor_external", "CRM"}}, "Event", "External system (CRM)", nullptr},
    };
    for (const Case& c : cases) {
        json event = c.event;
        event["id"] = 7;
        event["created_at"] = "2026-03-02T08:00:00.000Z";
        // The last argument picks the language; the test above leaves it out and gets Chinese.
        auto timeline = build_inbox_timeline(item, {event}, catalogue, ann(), "en");
        ASSERT_EQ(timeline.size(), 2u);
        EXPECT_EQ(timeline[0]["title"], c.title) << event.dump();
        EXPECT_EQ(timeline[0]["actor"], c.actor) << event.dump();
        EXPECT_EQ(timeline[0]["detail"], c.detail) << event.dump();
        EXPECT_EQ(timeline[1]["title"], "Received");
        EXPECT_EQ(timeline[1]["actor"], "System");
        EXPECT_EQ(timeline[1]["detail"], "Bob → demo@corvane.test");
    }
}

TEST(InboxDetailRules, StatesConversationsAndRelatedRows) {
    // A missing state is a dash. The archive wording needs both a true third argument and a JSON
    // true in the metadata: with false, or with the text "true", no_action keeps its ordinary
    // name.
    EXPECT_EQ(handling_state_text(std::nullopt, json::object(), true), "—");
    EXPECT_EQ(handling_state_text(std::string("snoozed"), json::object(), true), "延后");
    EXPECT_EQ(handling_state_text(std::string("no_action"), {{"history_archived", true}}, false), "无需处理");
    EXPECT_EQ(handling_state_text(std::string("no_action"), {{"history_archived", "true"}}, true), "无需处理");

    // A mail counts as part of a conversation only while it has no run of its own there. A null
    // run id is the same as none, a set one gives no conversation, and neither does an id that is
    // not a string.
    EXPECT_EQ(detail_conversation_id({{"conversation_id", "c"}}), "c");
    EXPECT_EQ(detail_conversation_id({{"conversation_id", "c"}, {"conversation_run_id", nullptr}}), "c");
    EXPECT_EQ(detail_conversation_id({{"conversation_id", "c"}, {"conversation_run_id", "r"}}), std::nullopt);
    EXPECT_EQ(detail_conversation_id({{"conversation_id", 4}}), std::nullopt);

    // The viewed mail is dropped and the first row of each id is kept. Rows without a string id
    // share one place: {"n":1} takes it, so {"n":2} and the row with id 5 are dropped, as is the
    // second "a".
    const std::vector<json> rows = {{{"email_id", "self"}}, {{"n", 1}}, {{"email_id", "a"}},
                                    {{"n", 2}}, {{"email_id", "a"}, {"n", 3}}, {{"email_id", 5}}};
    auto kept = related_rows_without_self(rows, "self");
    EXPECT_EQ(json(kept), json::parse(R"([{"n":1},{"email_id":"a"}])"));
}

class InboxDetail : public InboxWorld {
protected:
    // The feed requests that read a conversation.
    std::size_t conversation_reads() {
        std::size_t n = 0;
        for (const auto& r : requests_to("inbox_mail_workflow_feed", "GET"))
            n += !query_value(r, "conversation_id.eq").empty();
        return n;
    }
};

// Related mails come from two sources, the conversation and the work, and have to be merged
// without repeats or rows the viewer may not see.
TEST_F(InboxDetail, TheMailWithItsConversationWorkAndTimeline) {
    mirror(mailbox_id, "sales@example.com", "connected", team_id);
    const json in_c1 = {{"conversation_id", "c1"}, {"conversation_latest_at", "2026-03-01T12:00:00.000Z"}};
    const std::string viewed = inbox_mail("2026-03-01T10:00:00.000Z", {{"sender_name", "Bob"}}, in_c1);
    const std::string older = inbox_mail("2026-03-01T09:00:00.000Z", {}, in_c1);
    const std::string newer = inbox_mail("2026-03-01T12:00:00.000Z", {}, in_c1);
    // This row shares the conversation but carries an alert id, and the list below expects it to
    // be left out.
    json alert = in_c1;
    alert["alert_id"] = "a1";
    inbox_mail("2026-03-01T11:00:00.000Z", {}, alert);
    // The viewer is not among this label's members, so the mail at 11:30 must not show up in the
    // conversation either.
    seed_members_only_label("secret", {"someone-else"});
    inbox_mail("2026-03-01T11:30:00.000Z", {{"ai_labels", {"secret"}}}, in_c1);
    // fields is deliberately text instead of an object; the answer has to give an empty object for
    // it.
    const std::string work = seed_work({{"status", "todo"}, {"email_count", 3}, {"fields", "x"}});
    const std::string work_only = inbox_mail("2026-03-01T07:00:00.000Z");
    // older is reachable through both the conversation and the work, while work_only is reachable
    // through the work alone.
    for (const auto& mail : {viewed, older, work_only}) link(work, mail);
    seed_event(viewed, {{"from_state", "triaging"}, {"to_state", "open"},
                        {"created_at", "2026-03-01T10:05:00.000Z"}, {"actor_type", "user"},
                        {"actor_profile_id", profile_id}});
    standin->control("POST", "rows/email_read_states", {{"organization_id", organization_id},
                                                        {"email_message_id", viewed},
                                                        {"profile_id", profile_id},
                                                        {"is_read", true}});

    auto answer = call("GET", "inbox/" + viewed);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    const json& body = answer.body;
    EXPECT_EQ(body["item"]["id"], viewed);
    EXPECT_EQ(body["item"]["isRead"], true);
    EXPECT_EQ(body["email"]["id"], viewed);
    std::vector<std::string> related;
    for (const auto& r : body["relatedEmails"]) related.push_back(r["id"]);
    // older appears once despite its two routes, and the alert mail, the secret mail and the
    // viewed mail are absent.
    EXPECT_EQ(related, (std::vector<std::string>{newer, older, work_only}));
    ASSERT_EQ(body["timeline"].size(), 2u);
    EXPECT_EQ(body["timeline"][0]["title"], "待判定 → 待办");
    // The event was stored with the viewer's own profile id, so it shows the viewer's name.
    EXPECT_EQ(body["timeline"][0]["actor"], "Ann");
    EXPECT_EQ(body["timeline"][1]["detail"], "Bob → sales@example.com");
    ASSERT_TRUE(body["work"].is_object());
    // Fixes the size of the work object, so a field added to or taken from the answer has to be
    // changed here too.
    EXPECT_EQ(body["work"].size(), 26u);
    EXPECT_EQ(body["work"]["id"], work);
    EXPECT_EQ(body["work"]["emailCount"], 3);
    EXPECT_EQ(body["work"]["fields"], json::object());
    EXPECT_EQ(body["work"]["appName"], nullptr);
    EXPECT_EQ(body["permissions"], json({{"canAct", true}, {"canManageTeam", false}, {"isOwner", false}}));
    EXPECT_TRUE(body["run"].is_null());
    EXPECT_EQ(body["finance"], json::array());
    // Only the work's mail outside the conversation is read again.
    EXPECT_EQ(ids_asked("inbox_mail_workflow_feed", "email_id"), std::vector<std::string>{work_only});
}

// The mail has a conversation id and also a run id, which by the rule in detail_conversation_id
// means no conversation. The second mail shares c1 to show that it is not picked up.
TEST_F(InboxDetail, WithoutConversationOrWorkOnlyTheMarkOfTheMailIsRead) {
    const std::string mail = inbox_mail("2026-03-01T10:00:00.000Z", {},
                                        {{"conversation_id", "c1"}, {"conversation_run_id", "run"},
                                         {"conversation_latest_at", "2026-03-01T10:00:00.000Z"}});
    inbox_mail("2026-03-01T09:00:00.000Z", {}, {{"conversation_id", "c1"}});
    // Seeding is done; from here the log holds just what the detail call asks for.
    forget_requests();
    auto answer = call("GET", "inbox/" + mail);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["relatedEmails"], json::array());
    EXPECT_TRUE(answer.body["work"].is_null());
    EXPECT_EQ(conversation_reads(), 0u);
    EXPECT_TRUE(ids_asked("inbox_mail_workflow_feed", "email_id").empty());
    // With no related mails the read marks are asked for the viewed mail alone, and without a link
    // no work is looked up.
    EXPECT_EQ(ids_asked("email_read_states", "email_message_id"), std::vector<std::string>{mail});
    EXPECT_TRUE(requests_to("works", "GET").empty());
}

// A work may link more mails than one answer should read, so the ids are cut to 200.
TEST_F(InboxDetail, AWorkOfManyMailsReadsTheFirstTwoHundred) {
    const std::string viewed = inbox_mail("2026-03-01T10:00:00.000Z");
    const std::string work = seed_work();
    link(work, viewed);
    std::vector<std::string> others;
    for (int i = 0; i < 250; ++i) {
        // These ids have links but no stored mails. That is enough, because the test looks at
        // which ids are asked for and not at what comes back.
        others.push_back(new_uuid_v4());
        link(work, others.back());
    }
    // The first 200 means the lowest ids in text order, not the first ones linked. Sorting before
    // the cut gives the same set, and 50 of the 250 fall away.
    std::sort(others.begin(), others.end());
    others.resize(200);
    forget_requests();
    auto answer = call("GET", "inbox/" + viewed);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    auto asked = ids_asked("inbox_mail_workflow_feed", "email_id");
    // The order within the requests doesn't matter here, so the asked ids are sorted before the
    // comparison.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, others);
    // The 200 related ids and the viewed mail itself.
    EXPECT_EQ(ids_asked("email_read_states", "email_message_id").size(), 201u);
}

// The related mails and the work are extras: when their reads fail the mail is still answered with
// 200, and the failure shows in the log only.
TEST_F(InboxDetail, OptionalReadsAreLoggedAndLeftOut) {
    const std::string viewed = inbox_mail("2026-03-01T10:00:00.000Z");
    const std::string work = seed_work();
    link(work, viewed);
    link(work, inbox_mail("2026-03-01T09:00:00.000Z"));
    // The first wave's link read passes; the second wave's read of the work's mails fails.
    standin->fault({{"path", "*/work_emails"}, {"status", 500}, {"skip", 1}});
    standin->fault({{"path", "*/works"}, {"status", 500}});
    // Must exist before the call, since it is the messages of that call that are looked for.
    LogCapture log;
    auto answer = call("GET", "inbox/" + viewed);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The linked mail from 09:00 would have been listed here had the read of the work's mails
    // succeeded.
    EXPECT_EQ(answer.body["relatedEmails"], json::array());
    EXPECT_TRUE(answer.body["work"].is_null());
    EXPECT_TRUE(log.contains("[INBOX] 读邮件所属工作失败："));
    EXPECT_TRUE(log.contains("[INBOX] 详情读所属工作失败："));
}

// A mail the viewer may not see must answer exactly like one that doesn't exist. Body and number
// of headers are compared, because any difference would tell the viewer that the mail is there.
TEST_F(InboxDetail, AHiddenMailLooksMissingAndBadIdsReadNothing) {
    seed_members_only_label("secret", {"someone-else"});
    const std::string hidden = inbox_mail("2026-03-01T10:00:00.000Z", {{"ai_labels", {"secret"}}});
    auto hidden_answer = call("GET", "inbox/" + hidden);
    auto missing_answer = call("GET", "inbox/" + new_uuid_v4());
    EXPECT_EQ(hidden_answer.status, 404);
    EXPECT_EQ(hidden_answer.raw.body, R"({"error":"邮件不存在"})");
    EXPECT_EQ(hidden_answer.raw.body, missing_answer.raw.body);
    EXPECT_EQ(hidden_answer.raw.headers.size(), missing_answer.raw.headers.size());

    forget_requests();
    // A local id, an id one digit short, and text with percent escapes. The id's form is checked
    // before any read, so not even the label catalogue is asked for.
    for (const char* id : {"local-9", "00000000-0000-0000-0000-00000000000", "x%27%20or%201=1"}) {
        auto answer = call("GET", std::string("inbox/") + id);
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_EQ(answer.raw.body, R"({"error":"邮件不存在"})") << id;
    }
    EXPECT_TRUE(standin->requests("*").empty());
}

// One read of the first wave is made to throw. The answer must name that stage in a 500, and the
// other reads must have finished first, as they may not outlive the request that started them.
TEST_F(InboxDetail, AThrowingReadIsItsStageAndTheOthersAreJoined) {
    const std::string viewed = inbox_mail("2026-03-01T10:00:00.000Z");
    forget_requests();
    fail_inbox_read_for_tests("读分类目录");
    auto answer = call("GET", "inbox/" + viewed);
    // The switch outlives the call, so it is reset before the checks; otherwise later tests would
    // fail on the same read.
    fail_inbox_read_for_tests(std::nullopt);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.raw.body, R"({"error":"读分类目录崩溃了"})");
    // The other four reads ran to the end before the answer.
    EXPECT_EQ(requests_to("email_messages", "GET").size(), 1u);
    EXPECT_EQ(requests_to("email_handling_events", "GET").size(), 1u);
    EXPECT_EQ(requests_to("work_emails", "GET").size(), 1u);
    EXPECT_EQ(requests_to("inbox_mail_workflow_feed", "GET").size(), 1u);
}

// A mail moved from a members-only label to a visible one: only a viewer the hidden label lists
// reads its name in the timeline; everyone else reads the placeholder.
struct LabelNamesCase {
    std::string role;
    bool listed;  // the viewer is one of the hidden label's members
    const char* title;
};

class InboxDetailLabelNames : public InboxWorld, public ::testing::WithParamInterface<LabelNamesCase> {
protected:
    // The base fixture asks this for the viewer's role, which is how each case gets its own.
    std::string role() const override { return GetParam().role; }
};

// The role does not matter, only the label's member list: a team admin who is not on it gets the
// placeholder like a plain member.
TEST_P(InboxDetailLabelNames, AHiddenLabelIsNamedOnlyToItsMembers) {
    std::vector<std::string> viewers = {"someone-else"};
    // The list always has another member, so in the unlisted cases the label is restricted to
    // somebody and not to an empty list.
    if (GetParam().listed) viewers.push_back(profile_id);
    standin->control("POST", "rows/email_labels",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "pay"},
                      {"name", "薪资"}, {"visibility", "members"}, {"visible_profile_ids", viewers}});
    standin->control("POST", "rows/email_labels",
                     {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "bill"},
                      {"name", "账单"}, {"visibility", "everyone"}});
    const std::string mail = inbox_mail("2026-03-01T10:00:00.000Z", {{"ai_labels", {"bill"}}});
    // The event moves the mail from pay and gone to bill. No label with the key gone is stored, so
    // it is shown by its key, which is different from a label that exists but is hidden.
    seed_event(mail, {{"event_kind", "action"}, {"action_key", "labels_edited"},
                      {"metadata", {{"from", {"pay", "gone"}}, {"to", {"bill"}}}},
                      {"created_at", "2026-03-01T10:05:00.000Z"}});
    auto answer = call("GET", "inbox/" + mail);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    ASSERT_EQ(answer.body["timeline"].size(), 2u);
    EXPECT_EQ(answer.body["timeline"][0]["title"], GetParam().title);
    // Looks through the whole body and not just the title: the hidden name must be absent
    // everywhere for an unlisted viewer and present for a listed one.
    EXPECT_EQ(answer.raw.body.find("薪资") == std::string::npos, !GetParam().listed);
}

// The last argument names each run after its role and list state, such as team_admin_listed. The
// names must be unique and made of letters, digits and underscores, so two cases may not share
// both values.
INSTANTIATE_TEST_SUITE_P(
    Viewers, InboxDetailLabelNames,
    ::testing::Values(LabelNamesCase{"member", false, "修改分类：（你看不到的分类）、gone → 账单"},
                      LabelNamesCase{"team_admin", false, "修改分类：（你看不到的分类）、gone → 账单"},
                      LabelNamesCase{"team_admin", true, "修改分类：薪资、gone → 账单"}),
    [](const auto& info) { return info.param.role + (info.param.listed ? "_listed" : "_unlisted"); });

}  // namespace
}  // namespace corvane
