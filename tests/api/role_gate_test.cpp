/*
 * Checks the two halves of the write permission rules as plain functions, with no server behind
 * them. route_gate() maps a method and the path's segments to no gate, members or managers only,
 * and require_role() decides whether a role passes a gate of the last two kinds. Both tests are
 * tables, in which the rows that differ by one segment, method or letter mark the edge of a rule.
 */
#include "api/role_gate.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using G = RouteGate;

// Empty segments are dropped, so "a//b" gives two segments and an empty path gives none.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        // The last segment has no slash after it and ends with the path.
        if (end == std::string_view::npos) end = path.size();
        if (end > start) segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

TEST(RouteGate, DecidesFromMethodAndFirstSegmentsInRuleOrder) {
    struct Row {
        std::string_view method, path;
        RouteGate gate;
    };
    // A rule depends on the number of segments as well as their text: DELETE on "emails/x" is for
    // managers, while one segment more, "emails/x/labels", needs only a member. HEAD is not
    // treated as GET, so HEAD on "alerts" is gated. The first segment has to match exactly, which
    // leaves "Inbox/x" and "team" without a gate.
    const Row rows[] = {
        // GET and the empty path are never gated.
        {"GET", "alerts/config", G::none},
        {"GET", "emails/x/purge", G::none},
        {"DELETE", "", G::none},
        // The named exceptions, only for POST with exactly those two segments.
        {"POST", "inbox/read-all", G::none},
        {"POST", "mailboxes/sync", G::none},
        {"POST", "email-labels/test", G::none},
        {"PUT", "inbox/read-all", G::members},
        {"POST", "inbox/read-all/x", G::members},
        {"POST", "mailboxes/sync/now", G::members},
        {"PATCH", "emails", G::none},
        {"POST", "emails", G::members},
        // A body is read by POST too; the other writes on a mail stay gated.
        {"POST", "emails/x/body", G::none},
        {"PUT", "emails/x/body", G::members},
        {"POST", "emails/x/body/y", G::members},
        {"POST", "emails/x/state", G::members},
        // Destructive mail operations are for managers, whatever the method.
        {"POST", "emails/x/purge", G::managers_only},
        {"PUT", "emails/x/restore", G::managers_only},
        {"POST", "emails/x/restore/y", G::members},
        {"DELETE", "emails/x", G::managers_only},
        {"DELETE", "emails/x/labels", G::members},
        {"DELETE", "email-labels", G::managers_only},
        {"POST", "email-labels", G::members},
        {"PATCH", "email-labels", G::members},
        {"POST", "email-labels/merge", G::members},
        {"DELETE", "email-labels/x", G::members},
        // The guidance feedback chat is open; the rest of guidance, alerts and tidy are not.
        {"POST", "ai-guidance/feedback-chat", G::none},
        {"POST", "ai-guidance/feedback-chat/confirm", G::none},
        {"POST", "ai-guidance", G::managers_only},
        {"POST", "ai-guidance/items", G::managers_only},
        {"HEAD", "alerts", G::managers_only},
        // These handlers gate managers themselves, with their own reasons.
        {"DELETE", "alerts/accounts", G::none},
        {"POST", "alerts/channels", G::none},
        {"PUT", "alerts/config", G::none},
        {"POST", "alerts/auto-rules", G::managers_only},
        {"POST", "mail-tidy/pause", G::managers_only},
        {"POST", "mailboxes/imap", G::members},
        {"PUT", "mailboxes/x/signature", G::members},
        {"POST", "inbox/export", G::members},
        {"HEAD", "works", G::none},
        {"POST", "works/x/owner", G::none},
        {"POST", "Inbox/x", G::none},
        {"POST", "team", G::none},
    };
    // The path is split first, because the gate works on segments and not on the raw text.
    for (const Row& row : rows)
        EXPECT_EQ(route_gate(row.method, split(row.path)), row.gate)
            << row.method << " " << row.path;
}

TEST(RequireRole, AdminsPassAlwaysMembersOnlyForMemberOperations) {
    struct Row {
        std::string_view role;
        bool managers_only;
        std::string_view refusal;  // empty: passes
    };
    // The first text says that only team managers may do this, the second that read-only access
    // may not.
    const std::string_view managers = "只有团队管理者可以执行这个操作";
    const std::string_view read_only = "只读权限不能执行这个操作";
    // The managers check comes first: a viewer at a managers-only operation gets the managers
    // text, not the read-only one. Roles are compared exactly, so "Team_Admin", "member " with its
    // trailing space and the empty role have no more rights than a viewer.
    const Row rows[] = {
        {"team_admin", true, ""},     {"team_admin", false, ""},
        {"member", false, ""},        {"member", true, managers},
        {"viewer", false, read_only}, {"viewer", true, managers},
        {"Team_Admin", false, read_only}, {"member ", false, read_only},
        {"", false, read_only},
    };
    for (const Row& row : rows) {
        auto result = require_role(row.role, row.managers_only);
        if (row.refusal.empty()) {
            EXPECT_TRUE(result) << row.role;
            continue;
        }
        ASSERT_FALSE(result) << row.role;
        EXPECT_EQ(result.error().status, 403);
        EXPECT_EQ(result.error().message, row.refusal);
        // The refusal is made locally and carries just a status and a message, with neither an
        // error code nor a request id.
        EXPECT_FALSE(result.error().code);
        EXPECT_FALSE(result.error().request_id);
    }
}

}  // namespace
}  // namespace corvane
