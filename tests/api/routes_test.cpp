/*
 * Checks the route table against a hand-kept copy of it. The first test turns each expected
 * pattern into a concrete request with sample_request and sends that through match_route and
 * route_gate, so lookup, captured parameters and gates are tested along with the plain listing.
 * The second test uses requests that fit several patterns, or none, to fix which route wins. The
 * third asks is_literal_route_segment which words are taken in a given place of a path. A change
 * to the routes has to be made in the expected rows too, and in the fixed totals of the first test
 * when they move.
 */
#include "api/routes.h"

#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "api/role_gate.h"

namespace corvane {
namespace {

using G = RouteGate;

// One row of the copy. method and path together are looked up among the real routes as text, so
// path has to repeat the pattern letter for letter, parameter names included: {key} and {id} are
// not the same. handler is compared as a name and never called.
struct ExpectedRoute {
    std::string_view method;
    std::string_view path;
    std::string_view handler;
    RouteGate gate;
    bool mail_check;
};

// The whole vocabulary of the local API. A route that disappears from the table, changes its
// handler or its gate shows up here.
constexpr ExpectedRoute kExpected[] = {
        {"POST", "context/space", "post_context_space", G::none, false},
        {"POST", "context/team", "post_context_team", G::none, false},
        {"GET", "desktop/shell", "get_desktop_shell", G::none, false},
        {"GET", "desktop/shell/extras", "get_desktop_shell_extras", G::none, false},
        {"POST", "email-login/request-code", "request_login_code", G::none, false},
        {"POST", "email-login/verify", "verify_login", G::none, false},
        {"GET", "emails/batch-state", "inline reply", G::none, true},
        {"GET", "inbox/suggested-senders", "inline reply", G::none, false},
        {"GET", "me/profile", "get_profile", G::none, false},
        {"PUT", "me/profile", "put_profile", G::none, false},
        {"POST", "orvia-sso/logout", "logout", G::none, false},
        {"POST", "orvia-sso/refresh", "post_session_refresh", G::none, false},
        {"GET", "mailboxes", "list_mailboxes", G::none, false},
        {"DELETE", "mailboxes", "delete_mailbox", G::members, false},
        {"GET", "mailboxes/attachment-passwords", "list_attachment_passwords", G::none, false},
        {"PATCH", "mailboxes/attachment-passwords", "update_attachment_password", G::members, false},
        {"DELETE", "mailboxes/attachment-passwords", "delete_attachment_password", G::members, false},
        {"POST", "mailboxes/imap", "connect_imap_mailbox", G::members, false},
        {"POST", "mailboxes/sync", "trigger_mailbox_sync", G::none, false},
        {"GET", "mailboxes/{id}/signature", "get_mailbox_signature", G::none, false},
        {"PUT", "mailboxes/{id}/signature", "save_mailbox_signature", G::members, false},
        {"POST", "mailboxes/{id}/signature/images", "upload_signature_image", G::members, false},
        {"GET", "inbox", "list_inbox", G::none, false},
        {"GET", "inbox/export", "export_inbox_csv", G::none, false},
        {"POST", "inbox/read-all", "mark_inbox_read_handler", G::none, false},
        {"GET", "inbox/{id}", "get_inbox_detail", G::none, false},
        {"GET", "open/mail/{id}", "open_mail_link", G::none, false},
        {"PATCH", "emails", "set_email_read", G::none, false},
        {"POST", "emails/batch-state", "batch_email_action", G::members, true},
        {"GET", "emails/deleted", "list_deleted_emails_handler", G::none, true},
        {"GET", "emails/deleted/{id}", "get_deleted_email", G::none, true},
        {"DELETE", "emails/{id}", "delete_email", G::managers_only, true},
        {"GET", "emails/{id}/body", "get_email_body", G::none, true},
        {"POST", "emails/{id}/body", "get_email_body", G::none, true},
        {"POST", "emails/{id}/purge", "purge_deleted_email_handler", G::managers_only, true},
        {"POST", "emails/{id}/restore", "restore_email", G::managers_only, true},
        {"POST", "emails/{id}/state", "set_email_state", G::members, true},
        {"GET", "notifications", "list_notifications", G::none, false},
        {"POST", "notifications/read", "mark_notifications_read", G::none, false},
        {"POST", "emails/{id}/forward", "handle_forward", G::members, true},
        {"GET", "emails/{id}/reply", "list_reply_history", G::none, true},
        {"POST", "emails/{id}/reply", "handle_reply", G::members, true},
        {"POST", "emails/{id}/reply-draft", "generate_reply_draft", G::members, true},
        {"GET", "alert-levels", "get_alert_levels", G::none, false},
        {"PUT", "alert-levels", "update_alert_levels", G::none, false},
        {"GET", "alerts/auto-rules", "list_auto_rules", G::none, false},
        {"POST", "alerts/auto-rules", "create_auto_rule", G::managers_only, false},
        {"PATCH", "alerts/auto-rules", "update_auto_rule", G::managers_only, false},
        {"DELETE", "alerts/auto-rules", "delete_auto_rule", G::managers_only, false},
        {"GET", "email-labels", "list_email_labels", G::none, false},
        {"POST", "email-labels", "create_email_label", G::members, false},
        {"PATCH", "email-labels", "update_email_label", G::members, false},
        {"DELETE", "email-labels", "delete_email_label_handler", G::managers_only, false},
        {"GET", "email-labels/emails", "list_label_emails", G::none, false},
        {"POST", "email-labels/merge", "merge_email_labels", G::members, false},
        {"GET", "email-labels/stats", "email_label_stats", G::none, false},
        {"PATCH", "emails/{id}/labels", "set_email_labels", G::members, true},
        {"GET", "emails/{id}/analyze", "get_email_analysis", G::none, true},
        {"POST", "emails/{id}/analyze", "request_email_analysis", G::members, true},
        {"GET", "emails/{id}/attachments", "list_email_attachments", G::none, true},
        {"POST", "emails/{id}/attachments", "submit_attachment_password", G::members, true},
        {"GET", "emails/{id}/attachments/{name}", "get_attachment_content", G::none, true},
        {"POST", "emails/{id}/attachments/{name}/vision", "retry_attachment_vision", G::members, true},
        {"POST", "email-labels/adjust", "chat_label_catalog_adjust", G::members, false},
        {"POST", "email-labels/adjust/apply", "apply_label_catalog_adjustment", G::members, false},
        {"GET", "email-labels/rule-suggestions", "list_label_rule_suggestions", G::none, false},
        {"POST", "email-labels/rule-suggestions/{id}", "decide_label_rule_suggestion", G::members, false},
        {"POST", "email-labels/test", "test_label_classification", G::none, false},
        {"POST", "email-labels/{key}/optimize", "optimize_label_rule_chat", G::members, false},
        {"GET", "onboarding/labels", "get_onboarding_labels", G::none, false},
        {"POST", "onboarding/labels/relabel", "relabel_onboarding_emails", G::none, false},
        {"POST", "onboarding/labels/relabel-untagged", "start_relabel_untagged", G::none, false},
        {"POST", "onboarding/labels/relabel-untagged/status", "get_relabel_untagged_status", G::none, false},
        {"POST", "onboarding/labels/suggest", "suggest_onboarding_labels", G::none, false},
        {"GET", "me/work-notify", "get_work_notify_prefs", G::none, false},
        {"PATCH", "me/work-notify", "update_work_notify_prefs", G::none, false},
        {"GET", "open/work/{id}", "open_work", G::none, false},
        {"GET", "works", "list_works", G::none, false},
        {"GET", "works/assignees", "list_work_assignees", G::none, false},
        {"GET", "works/summaries", "get_work_summaries", G::none, false},
        {"GET", "works/summary", "get_works_summary", G::none, false},
        {"GET", "works/{id}", "get_work_detail", G::none, false},
        {"PATCH", "works/{id}", "apply_work_action", G::none, false},
        {"POST", "works/{id}/owner", "set_work_owner", G::none, false},
        {"POST", "ai-guidance/feedback-chat", "handle_team_feedback_chat", G::none, false},
        {"POST", "ai-guidance/feedback-chat/confirm", "handle_team_feedback_confirm", G::none, false},
        {"GET", "invitations", "list_invitations", G::none, false},
        {"POST", "invitations/accept", "accept_invitation", G::none, false},
        {"POST", "team", "invite_team_member", G::none, false},
        {"GET", "team-assign-rules", "list_team_assign_rules", G::none, false},
        {"POST", "team-assign-rules", "create_team_assign_rule", G::none, false},
        {"PATCH", "team-assign-rules/{id}", "update_team_assign_rule", G::none, false},
        {"DELETE", "team-assign-rules/{id}", "delete_team_assign_rule", G::none, false},
        {"GET", "teams", "handle_teams", G::none, false},
        {"POST", "teams", "handle_teams", G::none, false},
        {"PATCH", "teams", "handle_teams", G::none, false},
        {"DELETE", "teams", "handle_teams", G::none, false},
        {"GET", "mail-workflows", "list_mail_workflows", G::none, false},
        {"POST", "mail-workflows", "create_mail_workflow", G::none, false},
        {"POST", "mail-workflows/preview", "preview_mail_workflow", G::none, false},
        {"POST", "mail-workflows/repair-label-references", "repair_workflow_label_references", G::none, false},
        {"POST", "mail-workflows/suggest", "handle_workflow_suggest", G::none, false},
        {"PATCH", "mail-workflows/{id}", "update_mail_workflow", G::none, false},
        {"DELETE", "mail-workflows/{id}", "delete_mail_workflow", G::none, false},
        {"POST", "mail-workflows/{id}/reassign", "reassign_mail_workflow_run", G::none, false},
        {"GET", "mail-workflows/{id}/runs", "list_mail_workflow_runs", G::none, false},
        {"GET", "user-scenes", "list_user_scenes", G::none, false},
        {"POST", "user-scenes", "create_user_scene", G::none, false},
        {"POST", "user-scenes/draft", "draft_user_scene", G::none, false},
        {"POST", "user-scenes/prompt-draft", "draft_scene_prompt", G::none, false},
        {"GET", "user-scenes/samples", "list_scene_samples", G::none, false},
        {"GET", "user-scenes/{id}", "get_user_scene", G::none, false},
        {"PATCH", "user-scenes/{id}", "update_user_scene", G::none, false},
        {"DELETE", "user-scenes/{id}", "delete_user_scene", G::none, false},
        {"PATCH", "user-scenes/{id}/enable", "set_user_scene_enabled", G::none, false},
        {"POST", "user-scenes/{id}/follow", "follow_user_scene_version", G::none, false},
        {"POST", "user-scenes/{id}/preview", "preview_user_scene", G::none, false},
        {"POST", "user-scenes/{id}/publish", "publish_user_scene", G::none, false},
        {"GET", "user-scenes/{id}/publish-preview", "get_scene_publish_preview", G::none, false},
        {"POST", "user-scenes/{id}/publish-tenant", "publish_scene_to_tenant", G::none, false},
        {"POST", "user-scenes/{id}/redraft", "redraft_user_scene", G::none, false},
        {"POST", "user-scenes/{id}/take-down", "take_down_user_scene", G::none, false},
        {"GET", "ai-guidance", "get_guidance_page", G::none, false},
        {"POST", "ai-guidance/items", "change_guidance_items", G::managers_only, false},
        {"GET", "ai-guidance/rescreen", "preview_guidance_rescreen", G::none, false},
        {"POST", "ai-guidance/rescreen", "rescreen_with_guidance", G::managers_only, false},
        {"GET", "ai-guidance/test", "list_guidance_test_emails", G::none, false},
        {"POST", "ai-guidance/test", "run_guidance_test", G::managers_only, false},
        {"POST", "works/feedback-chat", "handle_feedback_chat", G::none, false},
        {"POST", "works/feedback-chat/confirm", "handle_feedback_confirm", G::none, false},
        {"POST", "works/feedback-chat/preview", "handle_feedback_preview", G::none, false},
        {"POST", "mail-tidy", "start_mail_tidy", G::managers_only, false},
        {"POST", "mail-tidy/cancel", "cancel_mail_tidy", G::managers_only, false},
        {"GET", "mail-tidy/current", "get_current_mail_tidy", G::none, false},
        {"GET", "mail-tidy/estimate", "estimate_mail_tidy", G::none, false},
        {"POST", "mail-tidy/pause", "pause_mail_tidy", G::managers_only, false},
        {"GET", "mail-tidy/remote-count", "count_tidy_remote_mails", G::none, false},
        {"POST", "mail-tidy/resume", "resume_mail_tidy", G::managers_only, false},
        {"POST", "mail-tidy/retry-failed", "retry_failed_tidy_items", G::managers_only, false},
        {"POST", "alerts/accounts", "member_im_account_action", G::none, false},
        {"PUT", "alerts/accounts", "bind_member_im_account", G::none, false},
        {"DELETE", "alerts/accounts", "unbind_member_im_account", G::none, false},
        {"GET", "alerts/channels", "list_alert_channels", G::none, false},
        {"POST", "alerts/channels", "alert_channel_action", G::none, false},
        {"PATCH", "alerts/channels", "update_alert_channel", G::none, false},
        {"DELETE", "alerts/channels", "delete_alert_channel", G::none, false},
        {"GET", "alerts/config", "get_alert_config", G::none, false},
        {"POST", "alerts/config", "alert_config_action", G::none, false},
        {"PUT", "alerts/config", "save_alert_config", G::none, false},
        {"GET", "alerts/directory", "search_orvia_directory", G::none, false},
        {"GET", "alerts/rules", "list_alert_rules", G::none, false},
        {"GET", "apps/purchases", "list_app_purchases", G::none, false},
        {"PATCH", "apps/purchases", "set_app_enabled", G::none, false},
        {"POST", "billing/checkout", "start_checkout", G::none, false},
        {"GET", "billing/checkout-result", "get_checkout_result", G::none, false},
        {"GET", "billing/overview", "get_billing_overview", G::none, false},
        {"GET", "billing/profile", "get_billing_profile", G::none, false},
        {"PATCH", "billing/profile", "save_billing_profile", G::none, false},
        {"GET", "onboarding/status", "get_onboarding_status", G::none, false},
        {"GET", "tenant/im-apps", "list_im_apps", G::none, false},
        {"POST", "tenant/im-apps", "test_im_app", G::none, false},
        {"PUT", "tenant/im-apps", "save_im_app", G::none, false},
        {"DELETE", "tenant/im-apps", "delete_im_app", G::none, false},
};

// The pattern with each parameter replaced by "p0", "p1" …, and those values in order.
std::pair<std::vector<std::string>, std::vector<std::string>> sample_request(std::string_view path) {
    // For example "emails/{id}/attachments/{name}/vision" gives the segments emails, p0,
    // attachments, p1, vision and the parameters p0, p1.
    std::vector<std::string> segments, params;
    std::size_t start = 0;
    // The last segment has no slash after it, so end becomes path.size() and start moves to one
    // past that, which ends the loop. For "works/{id}", of size 10, start goes 0, 6, 11.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string segment(path.substr(start, end - start));
        // front() needs at least one character, so a path must not be empty or hold an empty
        // segment, as a doubled or trailing slash would give.
        if (segment.front() == '{') {
            // The number is read before the push, so the first parameter is p0. Distinct values
            // let the test notice parameters that come back in the wrong order.
            segment = "p" + std::to_string(params.size());
            params.push_back(segment);
        }
        segments.push_back(segment);
        start = end + 1;
    }
    return {segments, params};
}

// Equality of the two tables is shown in steps: the same size, no pair of method and pattern twice
// in the real table, and each expected row present in it. As the expected rows are distinct,
// nothing extra can hide in the real one. Each row is then also matched as a request, because a
// route can be listed and still be unreachable behind another pattern.
TEST(RouteTable, HoldsEveryRouteOnceWithItsHandlerGateAndMailCheck) {
    // The literal total guards the copy itself: dropping the same route from both tables would
    // keep their sizes equal, but not at 163.
    ASSERT_EQ(std::size(kExpected), 163u);
    ASSERT_EQ(route_table().size(), std::size(kExpected));

    std::set<std::pair<std::string_view, std::string_view>> seen;
    // emplace reports false in second when the pair is already there. The key needs the method as
    // well, since one pattern often serves several methods: teams has four.
    for (const Route& route : route_table())
        EXPECT_TRUE(seen.emplace(route.method, route.pattern).second)
            << "twice: " << route.method << " " << route.pattern;

    std::set<std::string_view> handlers;
    for (const ExpectedRoute& row : kExpected) {
        SCOPED_TRACE(std::string(row.method) + " " + std::string(row.path));
        // Finds the pattern as written in the table. The match below works on the sample values
        // instead.
        EXPECT_TRUE(seen.count({row.method, row.path}));
        // No literal in the table is called p0 or p1, so a sample value can only be taken by a
        // parameter. "email-labels/{key}/optimize" becomes email-labels, p0, optimize, which
        // cannot be mistaken for email-labels/rule-suggestions/{id}.
        const auto [segments, params] = sample_request(row.path);
        auto match = match_route(row.method, segments);
        // ASSERT rather than EXPECT, because the lines below dereference match.
        ASSERT_TRUE(match);
        // GET works/summary fits works/{id} as well, so a successful match is not enough:
        // comparing the pattern proves that the literal route was picked and not the one with the
        // parameter.
        EXPECT_EQ(match->route->pattern, row.path);
        EXPECT_EQ(match->route->handler, row.handler);
        // The sizes have to agree before the loop may index both lists with the same i.
        ASSERT_EQ(match->params.size(), params.size());
        for (std::size_t i = 0; i < params.size(); ++i) EXPECT_EQ(match->params[i], params[i]);
        // route_gate is given the method and the concrete segments, not the route just found. Its
        // answer is reached separately, and this check keeps it in step with the row: DELETE
        // emails/p0 must give managers_only although the pattern says {id}.
        EXPECT_EQ(route_gate(row.method, segments), row.gate);
        // Ties the column to the shape of the path: the first segment is exactly emails and at
        // least one more follows. PATCH emails is too short and gives false, GET emails/p0/body
        // gives true, and email-labels/stats gives false because whole segments are compared.
        EXPECT_EQ(segments.size() >= 2 && segments[0] == "emails", row.mail_check);
        handlers.insert(row.handler);
    }
    // 157 handlers and the router's own inline replies.
    EXPECT_EQ(handlers.size(), 158u);
}

// Where two patterns of the same length fit, they are compared from the left, and at the first
// place where they differ the literal beats the parameter. Only routes for the request's own
// method compete, and the number and case of the segments must agree exactly.
TEST(RouteTable, PrefersLiteralsAtTheFirstDifferenceAndMatchesExactly) {
    struct Row {
        std::string_view method;
        std::vector<std::string> segments;
        std::string_view handler;  // empty: no route
        std::vector<std::string_view> params;
    };
    // GET emails/deleted/body fits both emails/deleted/{id} and emails/{id}/body; they differ
    // first at the second segment, so deleted wins and body becomes the id. With attachments/x
    // after deleted there are four segments, the three-segment pattern drops out, and deleted is
    // taken as a plain id. GET inbox/read-all reaches inbox/{id} because the literal read-all
    // exists for POST alone. The rows with an empty handler fail on an extra segment, a missing
    // one, letter case or the method.
    const Row rows[] = {
        {"GET", {"works", "summary"}, "get_works_summary", {}},
        {"GET", {"works", "assignees"}, "list_work_assignees", {}},
        {"GET", {"works", "abc"}, "get_work_detail", {"abc"}},
        {"GET", {"inbox", "read-all"}, "get_inbox_detail", {"read-all"}},
        {"PATCH", {"works", "summary"}, "apply_work_action", {"summary"}},
        {"GET", {"emails", "deleted", "attachments", "x"}, "get_attachment_content", {"deleted", "x"}},
        {"GET", {"emails", "deleted", "body"}, "get_deleted_email", {"body"}},
        {"POST", {"email-labels", "adjust", "optimize"}, "optimize_label_rule_chat", {"adjust"}},
        {"POST", {"email-labels", "rule-suggestions", "optimize"}, "decide_label_rule_suggestion",
         {"optimize"}},
        {"POST", {"email-labels", "adjust", "apply"}, "apply_label_catalog_adjustment", {}},
        {"POST", {"onboarding", "labels", "relabel-untagged", "status"},
         "get_relabel_untagged_status", {}},
        {"POST", {"onboarding", "labels", "relabel-untagged", "status", "x"}, "", {}},
        {"GET", {"emails"}, "", {}},
        {"GET", {"Works"}, "", {}},
        {"HEAD", {"works"}, "", {}},
        {"get", {"works"}, "", {}},
        {"GET", {"me", "profile", "x"}, "", {}},
        {"GET", {"me"}, "", {}},
        {"GET", {}, "", {}},
        {"POST", {"me", "profile"}, "", {}},
    };
    for (const Row& row : rows) {
        auto match = match_route(row.method, row.segments);
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.segments.size()));
        if (row.handler.empty()) {
            // The streamed text is evaluated only when the check fails, which means that match
            // holds a route, so match is not dereferenced while empty.
            EXPECT_FALSE(match) << match->route->pattern;
            continue;
        }
        ASSERT_TRUE(match);
        EXPECT_EQ(match->route->handler, row.handler);
        // Compares the whole list, so the number and order of the parameters count too. A literal
        // route must capture nothing: for works/summary the list is empty.
        EXPECT_EQ(match->params, row.params);
    }
}

// The index counts from zero, so 1 is the place where emails/{id} has its id. A word that is
// literal there cannot serve as an id for routes that have the literal form.
TEST(RouteTable, KnowsTheLiteralSecondSegmentsOfTheMailArea) {
    EXPECT_TRUE(is_literal_route_segment("emails", 1, "deleted"));
    EXPECT_TRUE(is_literal_route_segment("emails", 1, "batch-state"));
    // body is a literal of the mail area, but in third place (index 2), so it does not count at
    // index 1. Likewise the text "{id}" is a placeholder in the pattern and not a literal, and
    // deleted belongs to emails and not to works.
    EXPECT_FALSE(is_literal_route_segment("emails", 1, "body"));
    EXPECT_FALSE(is_literal_route_segment("emails", 1, "{id}"));
    EXPECT_FALSE(is_literal_route_segment("works", 1, "deleted"));
}

}  // namespace
}  // namespace corvane
