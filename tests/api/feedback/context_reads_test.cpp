// The two reads of a feedback request's context against the gateway stand-in: the space's active
// personal guidance and the mail's last manual label edit, their queries, their empty answers,
// team scoping and the gateway's failures.
#include <gtest/gtest.h>

#include "api/feedback/pieces.h"
#include "base/uuid.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

class FeedbackContextReads : public test_support::EmailWorld {
protected:
    // The defaults leave out id, status and content, so each caller states the fields that decide
    // whether the row can be found.
    void seed_version(const std::string& team, json fields) {
        json row = {{"organization_id", organization_id}, {"team_id", team}, {"version_no", 1},
                    {"revision", 1}};
        // update() overwrites equal keys, so a test may replace a default as well as add fields.
        row.update(fields);
        standin->control("POST", "rows/ai_guidance_versions", row);
    }

    // The query pairs of the latest read of `table`.
    json last_query(const std::string& table) {
        // The last recorded request is the latest one. The empty check matters because back() on
        // an empty array is undefined.
        const json sent = standin->requests("*/" + table);
        return sent.empty() ? json::array() : sent.back()["query"];
    }
    // Keeps the pairs in the order they were sent, which lets a test compare the order of the
    // parameters and not just their presence.
    std::vector<std::string> query_keys(const std::string& table) {
        std::vector<std::string> keys;
        for (const auto& pair : last_query(table)) keys.push_back(pair[0]);
        return keys;
    }
    // Returns the first match. A missing key gives JSON null, which fails a comparison with the
    // expected string instead of throwing.
    json query_value(const std::string& table, const std::string& key) {
        for (const auto& pair : last_query(table))
            if (pair[0] == key) return pair[1];
        return nullptr;
    }
};

const json kContent = json::parse(R"({"examples":[
    {"sender_domain":"example.com","subject":"Bill","expected":{"action_type":"fyi","note":"paid"}}]})");

// Goes from an empty table, to rows that must not match, to one that must, so the final hit cannot
// come from a loosened filter.
TEST_F(FeedbackContextReads, ActiveGuidance) {
    const RequestContext ctx = context();
    // Two layers are checked: the outer result says whether the read worked, the inner optional
    // whether an active version exists. Having none is a success.
    auto none = load_active_guidance_version(ctx);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);
    const auto keys = query_keys("ai_guidance_versions");
    // Has to stop the test, because begin() + 4 below would run past a shorter vector. More
    // parameters may follow the first four.
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"select", "team_id.eq", "status.eq", "limit"}));
    EXPECT_EQ(query_value("ai_guidance_versions", "select"), "id,content");
    EXPECT_EQ(query_value("ai_guidance_versions", "status.eq"), "active");

    // Another team's active row never comes back, nor this team's draft.
    const std::string other_team = new_uuid_v4();
    standin->seed({{"rows", {{"teams", {{{"id", other_team}, {"organization_id", organization_id}, {"name", "Ops"}}}}}}});
    seed_version(other_team, {{"id", new_uuid_v4()}, {"status", "active"}, {"content", kContent}});
    // Differs from the row that is found later just in id and status, so the status filter alone
    // keeps it out.
    seed_version(team_id, {{"id", new_uuid_v4()}, {"status", "draft"}, {"content", kContent}});
    auto still_none = load_active_guidance_version(ctx);
    ASSERT_TRUE(still_none);
    EXPECT_FALSE(*still_none);

    const std::string active = new_uuid_v4();
    seed_version(team_id, {{"id", active}, {"status", "active"}, {"content", kContent}});
    auto found = load_active_guidance_version(ctx);
    ASSERT_TRUE(found);
    // The inner optional needs its own assertion before it is dereferenced below.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->id, active);
    ASSERT_EQ((*found)->content.examples.size(), 1u);
    EXPECT_EQ((*found)->content.examples[0].sender_domain, "example.com");
    // In the stored JSON action_type sits under "expected"; on the parsed example it is a direct
    // field.
    EXPECT_EQ((*found)->content.examples[0].action_type, "fyi");
}

TEST_F(FeedbackContextReads, ActiveRowWithoutTextIdIsNone) {
    // The gateway's ids are UUIDs, so only an answer of its own can carry a number.
    standin->fault({{"path", "*/ai_guidance_versions"},
                    {"status", 200},
                    {"body", json::array({{{"id", 42}, {"status", "active"}, {"content", kContent}}})},
                    {"times", 1}});
    // The row is active and its content is well formed, but its id is the number 42. The read
    // reports no version rather than an error.
    auto none = load_active_guidance_version(context());
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(*none);
}

TEST_F(FeedbackContextReads, LastManualLabelEdit) {
    // Rows that tie on the sort order may come back in any order, so a query sorted by created_at
    // alone could answer with n=2 instead of n=3 below.
    standin->control("PATCH", "settings", {{"shuffleOrderTies", true}});
    const RequestContext ctx = context();
    const std::string mail = seed_mail();
    auto none = load_last_label_edit_metadata(ctx, mail);
    ASSERT_TRUE(none) << none.error().message;
    // No edit yet is a successful read holding JSON null, not an error.
    EXPECT_TRUE(none->is_null());
    const auto keys = query_keys("email_handling_events");
    ASSERT_GE(keys.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
              (std::vector<std::string>{"select", "organization_id.eq", "team_id.eq",
                                        "email_message_id.eq", "action_key.eq", "actor_type.eq",
                                        "order", "limit"}));
    EXPECT_EQ(query_value("email_handling_events", "select"), "id,metadata,created_at");
    // id is the second sort key and settles edits made at the same moment.
    EXPECT_EQ(query_value("email_handling_events", "order"), "created_at.desc,id.desc");
    EXPECT_EQ(query_value("email_handling_events", "limit"), "1");

    const std::string at = "2026-03-01T09:00:00.000Z";
    // The defaults describe an event the read should find. Each call overrides what it needs, so a
    // row that must be skipped differs from a matching one in a known way.
    auto edit = [&](const std::string& mail_id, json fields) {
        json row = {{"action_key", "labels_edited"}, {"actor_type", "user"}, {"event_kind", "labels"},
                    {"created_at", at}};
        row.update(fields);
        seed_event(mail_id, row);
    };
    edit(mail, {{"metadata", {{"n", 1}}}, {"created_at", "2026-02-01T09:00:00.000Z"}});
    edit(mail, {{"metadata", {{"n", 2}}}});
    edit(mail, {{"metadata", {{"n", 3}}}});  // same time, higher id: the newest
    // This row and the next two are dated a month after n=3, so each would win if its filter were
    // lost: actor_type here, then action_key, then the mail id.
    edit(mail, {{"metadata", {{"n", 4}}}, {"actor_type", "rule"}, {"created_at", "2026-04-01T09:00:00.000Z"}});
    edit(mail, {{"metadata", {{"n", 5}}}, {"action_key", "state_changed"}, {"created_at", "2026-04-01T09:00:00.000Z"}});
    edit(seed_mail(), {{"metadata", {{"n", 6}}}, {"created_at", "2026-04-01T09:00:00.000Z"}});
    // One read could put the tied rows in the right order by chance; six rounds make a missing
    // tie-break likely to show.
    for (int round = 0; round < 6; ++round) {
        auto newest = load_last_label_edit_metadata(ctx, mail);
        ASSERT_TRUE(newest) << newest.error().message;
        EXPECT_EQ(*newest, json({{"n", 3}})) << "round " << round;
    }

    const std::string text_mail = seed_mail();
    // Metadata is handed back as stored, so callers may get a plain string and not an object.
    edit(text_mail, {{"metadata", "just text"}});
    EXPECT_EQ(*load_last_label_edit_metadata(ctx, text_mail), "just text");
    const std::string bare_mail = seed_mail();
    // An edit without metadata gives the same null as no edit at all; the caller cannot tell them
    // apart.
    edit(bare_mail, json::object());
    EXPECT_TRUE(load_last_label_edit_metadata(ctx, bare_mail)->is_null());
}

TEST_F(FeedbackContextReads, GatewayFailures) {
    const RequestContext ctx = context();
    const std::string mail = seed_mail();
    // Each row pairs a gateway fault with the status and message the reads must answer: 500 and a
    // dropped connection become 502, while 401 becomes 403.
    const struct {
        const char* what;
        json fault;
        int status;
        std::string message;
    } cases[] = {
        {"500", {{"status", 500}}, 502, "corvane 服务出错了，请稍后再试"},
        {"401", {{"status", 401}}, 403, "没有权限访问这些数据，请重新登录后再试"},
        {"dropped", {{"drop", true}}, 502, "连不上 corvane 服务，请检查网络后重试"},
    };
    for (const auto& row : cases) {
        for (const char* table : {"ai_guidance_versions", "email_handling_events"}) {
            // A fresh capture on each pass keeps a line logged by an earlier case from satisfying
            // the check.
            test_support::LogCapture log;
            // Copied because the case is const and the path changes with the table.
            json fault = row.fault;
            fault["path"] = std::string("*/") + table;
            // A dropped read is sent again once on a fresh connection, so that fault stays.
            if (!fault.contains("drop")) fault["times"] = 1;
            standin->fault(fault);
            std::optional<ApiError> failed;
            // The two reads return different result types, so just the error is carried out of the
            // branches.
            if (std::string(table) == "ai_guidance_versions") {
                if (auto read = load_active_guidance_version(ctx); !read) failed = read.error();
            } else if (auto read = load_last_label_edit_metadata(ctx, mail); !read) {
                failed = read.error();
            }
            // Cleared before the assertions: a failing ASSERT leaves the test at once, and the
            // drop fault has no count that would end it.
            standin->control("DELETE", "faults");
            // An empty value here means the read succeeded in spite of the fault.
            ASSERT_TRUE(failed) << row.what << " " << table;
            const ApiError& error = *failed;
            EXPECT_EQ(error.status, row.status) << row.what << " " << table;
            EXPECT_EQ(error.message, row.message) << row.what << " " << table;
            EXPECT_TRUE(log.contains("[SERVER] ")) << row.what << " " << table;
        }
    }
}

}  // namespace
}  // namespace corvane
