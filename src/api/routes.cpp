/*
 * Maps a request method and a path already split into segments to the handler that answers it. One
 * constant table holds the routes, and each row ties a method and a pattern such as inbox/{id} to
 * a callable that passes a handler just the arguments it takes. match_route scans the table, lets
 * matches find the candidates and more_specific choose between them, then collects the parameter
 * values in pattern order, which the callables read back by position as p[0] and p[1]. route_table
 * and is_literal_route_segment read the same table, so editing one row affects all three lookups.
 */
#include "api/routes.h"

#include <nlohmann/json.hpp>

#include "api/alert_levels/alert_levels.h"
#include "api/attachment_passwords/remembered_passwords.h"
#include "api/attachments/requests.h"
#include "api/account/auth.h"
#include "api/emails/batch_state.h"
#include "api/emails/deletion.h"
#include "api/emails/deletion_bin.h"
#include "api/emails/handling.h"
#include "api/emails/read_marks.h"
#include "api/emails/source.h"
#include "api/feedback/chat.h"
#include "api/feedback/confirm.h"
#include "api/feedback/preview.h"
#include "api/feedback/team_feedback_chat.h"
#include "api/feedback/team_feedback_confirm.h"
#include "api/guidance/items.h"
#include "api/guidance/page_state.h"
#include "api/guidance/rescreen.h"
#include "api/guidance/test_runs.h"
#include "api/apps/purchases.h"
#include "api/billing/billing.h"
#include "api/inbox/detail.h"
#include "api/integrations/alert_channels.h"
#include "api/integrations/alert_config.h"
#include "api/integrations/alert_rules.h"
#include "api/integrations/im_apps.h"
#include "api/integrations/member_accounts.h"
#include "api/inbox/export.h"
#include "api/inbox/list.h"
#include "api/inbox/mail_link.h"
#include "api/label_ai/label_ai.h"
#include "api/label_ai/label_rule_optimize.h"
#include "api/label_ai/label_rule_suggestions.h"
#include "api/labels/corrections.h"
#include "api/labels/routes.h"
#include "api/labels/writes.h"
#include "api/mail_workflows/list.h"
#include "api/mail_workflows/preview.h"
#include "api/mail_workflows/repair.h"
#include "api/mail_workflows/runs.h"
#include "api/mail_workflows/suggest.h"
#include "api/mail_workflows/writes.h"
#include "api/mailboxes/connect.h"
#include "api/mailboxes/mailbox_list.h"
#include "api/mailboxes/signature_requests.h"
#include "api/notifications/notifications.h"
#include "api/onboarding/onboarding.h"
#include "api/account/profile.h"
#include "api/rules/auto_rules.h"
#include "api/send/reply_draft.h"
#include "api/screening/analyze.h"
#include "api/send/forward.h"
#include "api/send/history.h"
#include "api/send/reply.h"
#include "api/shell/shell.h"
#include "api/shell/shell_extras.h"
#include "api/shell/spaces.h"
#include "api/team_assign/rules.h"
#include "api/team_assign/writes.h"
#include "api/teams/teams.h"
#include "api/tidy/control.h"
#include "api/tidy/estimate.h"
#include "api/tidy/group_progress.h"
#include "api/user_scenes/create.h"
#include "api/user_scenes/drafting.h"
#include "api/user_scenes/edit.h"
#include "api/user_scenes/enable.h"
#include "api/user_scenes/listing.h"
#include "api/user_scenes/preview.h"
#include "api/user_scenes/prompt_draft.h"
#include "api/user_scenes/publish.h"
#include "api/user_scenes/redraft.h"
#include "api/user_scenes/samples.h"
#include "api/user_scenes/take_down.h"
#include "api/works/actions.h"
#include "api/works/assignees.h"
#include "api/works/detail.h"
#include "api/works/list.h"
#include "api/works/open_work.h"
#include "api/works/owner.h"
#include "api/works/summary.h"
#include "api/works/work_notify.h"

namespace corvane {

namespace {

// The desktop keeps no sender statistics: the suggestion list is always empty.
ApiReply suggested_senders_reply(const AppState&, const ApiRequest&, RouteParams) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object. The
    // empty list needs the explicit array() call, since empty braces would not produce a JSON
    // array and a client that loops over senders would get another type.
    return ApiReply::json(nlohmann::json{{"capped", false},
                                         {"scanned", 0},
                                         {"senderCount", 0},
                                         {"senders", nlohmann::json::array()},
                                         {"total", 0}});
}

// Batch actions finish within their own request, so there is never a batch in progress to report.
ApiReply batch_state_reply(const AppState&, const ApiRequest& request, RouteParams) {
    // ordered_json keeps the order of insertion, whereas plain nlohmann::json sorts its keys, so
    // the sequence of the assignments below is the key order of the body.
    nlohmann::ordered_json body;
    body["count"] = 0;
    // The address from the query is echoed back, and a request without that parameter gets an
    // empty string, so the field is present in either case.
    body["senderAddress"] = query_param(request, "senderAddress").value_or("");
    body["skipped"] = 0;
    body["total"] = 0;
    // The body is moved because it is not used again after this line.
    return ApiReply::json_record(std::move(body));
}

// The clock given to handlers that depend on the current time. The table passes the function
// itself, not its result, so the time is read when a handler calls it and not when the route is
// matched. It has to be declared before the table that names it.
SysTime system_now() { return std::chrono::system_clock::now(); }

// The table is constexpr, so its lambdas cannot capture run-time state: what a handler needs must
// come through the three parameters or a function such as system_now. Row order does not decide
// between a fixed word and a parameter; it matters only for rows with the same method and the same
// shape, where the first one wins. The third column is a name that matching does not read. A
// handler serving several methods needs a row for each, as handle_teams has for GET, POST, PATCH
// and DELETE.
constexpr Route kRoutes[] = {
    // Local API server and gateway access
    {"POST", "context/space", "post_context_space",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return set_context_space(s, r); }},
    {"POST", "context/team", "post_context_team",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return set_context_team(s, r); }},
    {"GET", "desktop/shell", "get_desktop_shell",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return get_desktop_shell(s, r); }},
    {"GET", "desktop/shell/extras", "get_desktop_shell_extras",
     [](const AppState& s, const ApiRequest&, RouteParams) { return shell_extras_handler(s); }},
    {"POST", "email-login/request-code", "request_login_code",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return request_login_code(s, r); }},
    {"POST", "email-login/verify", "verify_login",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return verify_login(s, r); }},
    {"GET", "emails/batch-state", "inline reply", batch_state_reply},
    {"GET", "inbox/suggested-senders", "inline reply", suggested_senders_reply},
    {"GET", "me/profile", "get_profile",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_profile(s); }},
    {"PUT", "me/profile", "put_profile",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return put_profile(s, r); }},
    {"POST", "orvia-sso/logout", "logout",
     [](const AppState& s, const ApiRequest&, RouteParams) { return logout(s); }},
    {"POST", "orvia-sso/refresh", "post_session_refresh",
     [](const AppState& s, const ApiRequest&, RouteParams) { return check_session_renewal(s); }},
    // Mailboxes
    {"GET", "mailboxes", "list_mailboxes",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_mailboxes(s, r); }},
    {"DELETE", "mailboxes", "delete_mailbox",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return delete_mailbox(s, r); }},
    {"GET", "mailboxes/attachment-passwords", "list_attachment_passwords",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // No two-segment mailboxes pattern has a parameter, so this fixed word has no rival. A
         // path such as GET mailboxes/42 fits no row and yields no match.
         return list_attachment_passwords(s, r);
     }},
    {"PATCH", "mailboxes/attachment-passwords", "update_attachment_password",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The three attachment-passwords rows share one path and differ only in method. No id is
         // part of the path, so the handler has just the request to tell it which entry is meant.
         return update_attachment_password(s, r);
     }},
    {"DELETE", "mailboxes/attachment-passwords", "delete_attachment_password",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // DELETE on mailboxes alone reaches delete_mailbox, a different handler. Only the segment
         // count keeps the two apart, so the second segment must not be dropped from this pattern.
         return delete_attachment_password(s, r);
     }},
    {"POST", "mailboxes/imap", "connect_imap_mailbox",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return connect_imap_mailbox(s, r); }},
    {"POST", "mailboxes/sync", "trigger_mailbox_sync",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return trigger_mailbox_sync(s, r); }},
    {"GET", "mailboxes/{id}/signature", "get_mailbox_signature",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // p holds the parameter values only, not the whole path. For GET mailboxes/42/signature
         // the fixed words are skipped and p[0] is "42", although it is the second segment of the
         // path.
         return get_mailbox_signature(s, r, p[0]);
     }},
    {"PUT", "mailboxes/{id}/signature", "save_mailbox_signature",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Same pattern as the GET row above, so p[0] is again the mailbox id; here the request
         // matters as well because it carries what is to be saved.
         return save_mailbox_signature(s, r, p[0]);
     }},
    {"POST", "mailboxes/{id}/signature/images", "upload_signature_image",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The fourth segment is a fixed word and adds nothing to p, so the id stays at p[0] and
         // there is no p[1] to read.
         return upload_signature_image(s, r, p[0]);
     }},
    // Inbox
    {"GET", "inbox", "list_inbox",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_inbox(s, r, system_now); }},
    {"GET", "inbox/export", "export_inbox_csv",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // GET inbox/export also fits inbox/{id}. The fixed word wins through more_specific, not
         // through its place in the table, so moving either row would not change the result.
         return export_inbox_csv(s, r, system_now);
     }},
    {"POST", "inbox/read-all", "mark_inbox_read_handler",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return mark_inbox_read_handler(s, r); }},
    {"GET", "inbox/{id}", "get_inbox_detail",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Takes each two-segment GET under inbox that no fixed row claims. Fixed words count only
         // for their own method: read-all is registered for POST, so GET inbox/read-all arrives
         // here with p[0] equal to "read-all".
         return get_inbox_detail(s, r, p[0], system_now);
     }},
    {"GET", "open/mail/{id}", "open_mail_link",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return open_mail_link(s, p[0]); }},
    // E-mail records and state
    {"PATCH", "emails", "set_email_read",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The pattern is the bare word emails with no id, so the handler can learn which messages
         // to change only from the request.
         return set_email_read(s, r, system_now);
     }},
    {"POST", "emails/batch-state", "batch_email_action",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The GET row for this same path is answered by batch_state_reply with constant zeros,
         // while POST does the work. The method alone separates them.
         return batch_email_action(s, r, system_now);
     }},
    {"GET", "emails/deleted", "list_deleted_emails_handler",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_deleted_emails_handler(s, r.lang); }},
    {"GET", "emails/deleted/{id}", "get_deleted_email",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // This pattern can overlap with emails/{id}/body. GET emails/deleted/body fits both, and
         // the second segment decides: "deleted" is fixed here and a parameter there, so this row
         // wins and p[0] is "body". The handler receives its own std::string copy of the value.
         return get_deleted_email(s, std::string(p[0]), r.lang);
     }},
    {"DELETE", "emails/{id}", "delete_email",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // Only the id and the clock are passed on. The request parameter is left unnamed, so a
         // body or query sent with the DELETE has no effect on the handler.
         return delete_email(s, std::string(p[0]), system_now);
     }},
    {"GET", "emails/{id}/body", "get_email_body",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Passes the language rather than the whole request, so the handler's result can depend
         // on nothing else from the caller except the id.
         return get_email_body(s, std::string(p[0]), r.lang);
     }},
    {"POST", "emails/{id}/body", "get_email_body",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // POST is bound to the same call as GET. Neither the method nor the request body is
         // handed over, so get_email_body cannot tell the two apart and must suit both.
         return get_email_body(s, std::string(p[0]), r.lang);
     }},
    {"POST", "emails/{id}/purge", "purge_deleted_email_handler",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // Three segments with a fixed last word, so this cannot collide with DELETE emails/{id},
         // which has two segments and another method. The request itself is not passed.
         return purge_deleted_email_handler(s, std::string(p[0]), system_now);
     }},
    {"POST", "emails/{id}/restore", "restore_email",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Unlike purge, restore also receives the request, so its outcome may depend on what the
         // caller sends along with the id.
         return restore_email(s, r, std::string(p[0]), system_now);
     }},
    {"POST", "emails/{id}/state", "set_email_state",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The parameter is passed as it stands here, while the restore row above builds a
         // std::string first. Each adapter follows the parameter types of its own handler, so a
         // row copied from a neighbour may need this part changed.
         return set_email_state(s, r, p[0], system_now);
     }},
    {"GET", "notifications", "list_notifications",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_notifications(s, r); }},
    {"POST", "notifications/read", "mark_notifications_read",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return mark_notifications_read(s, r); }},
    // Sending and replies
    {"POST", "emails/{id}/forward", "handle_forward",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The id comes from the path and everything else about the forward from the request. No
         // clock is passed, in contrast to the state-changing rows above.
         return handle_forward(s, r, std::string(p[0]));
     }},
    {"GET", "emails/{id}/reply", "list_reply_history",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // GET and POST on this path go to different handlers: this one lists and needs only the
         // id, the next one receives the full request.
         return list_reply_history(s, std::string(p[0]));
     }},
    {"POST", "emails/{id}/reply", "handle_reply",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Segments are compared as whole words, so emails/{id}/reply does not also catch
         // emails/{id}/reply-draft, although one word begins with the other.
         return handle_reply(s, r, std::string(p[0]));
     }},
    {"POST", "emails/{id}/reply-draft", "generate_reply_draft",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Has its own row because reply-draft is a separate fixed word; the reply handlers are
         // not involved in this request.
         return generate_reply_draft(s, r, std::string(p[0]));
     }},
    // Labels and rules
    {"GET", "alert-levels", "get_alert_levels",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_alert_levels(s); }},
    {"PUT", "alert-levels", "update_alert_levels",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The update takes the clock and the request, while the GET row for the same path passes
         // neither.
         return update_alert_levels(s, r, system_now);
     }},
    {"GET", "alerts/auto-rules", "list_auto_rules",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_auto_rules(s); }},
    {"POST", "alerts/auto-rules", "create_auto_rule",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return create_auto_rule(s, r); }},
    {"PATCH", "alerts/auto-rules", "update_auto_rule",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // Of the four auto-rules handlers this is the one given the clock. Like the delete row,
         // its path has no id, so the rule to change must be named in the request.
         return update_auto_rule(s, r, system_now);
     }},
    {"DELETE", "alerts/auto-rules", "delete_auto_rule",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return delete_auto_rule(s, r); }},
    {"GET", "email-labels", "list_email_labels",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_email_labels(s, r); }},
    {"POST", "email-labels", "create_email_label",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return create_email_label(s, r); }},
    {"PATCH", "email-labels", "update_email_label",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The clock goes to the update but not to the create or delete handler of the same path,
         // so only this one can take the current time from its caller.
         return update_email_label(s, r, system_now);
     }},
    {"DELETE", "email-labels", "delete_email_label_handler",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The label is not named in the path, so it has to be found in the request.
         return delete_email_label_handler(s, r);
     }},
    {"GET", "email-labels/emails", "list_label_emails",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // No two-segment email-labels pattern has a parameter. If a row such as
         // email-labels/{key} were added for GET, the words emails, stats and rule-suggestions
         // would still go to their own handlers and could not be reached as keys.
         return list_label_emails(s, r, system_now);
     }},
    {"POST", "email-labels/merge", "merge_email_labels",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return merge_email_labels(s, r); }},
    {"GET", "email-labels/stats", "email_label_stats",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // Passes the clock as a callable, like the row for label e-mails above, so both read the
         // time only when they run.
         return email_label_stats(s, r, system_now);
     }},
    {"PATCH", "emails/{id}/labels", "set_email_labels",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Sits under emails and not email-labels because the path parameter identifies a message;
         // the labels to set come with the request.
         return set_email_labels(s, r, p[0]);
     }},
    // AI screening
    {"GET", "emails/{id}/analyze", "get_email_analysis",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return get_email_analysis(s, p[0]); }},
    {"POST", "emails/{id}/analyze", "request_email_analysis",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return request_email_analysis(s, p[0]); }},
    // Attachments and document text
    {"GET", "emails/{id}/attachments", "list_email_attachments",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The handler sees the id and the language only. Reading a query parameter there would
         // first need a change to this adapter.
         return list_email_attachments(s, std::string(p[0]), r.lang);
     }},
    {"POST", "emails/{id}/attachments", "submit_attachment_password",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Only the request body is forwarded, so unlike the GET row on this path the handler does
         // not learn the language of the caller.
         return submit_attachment_password(s, std::string(p[0]), r.body);
     }},
    {"GET", "emails/{id}/attachments/{name}", "get_attachment_content",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Two parameters, numbered from left to right. GET emails/42/attachments/a.pdf gives p[0]
         // = "42" and p[1] = "a.pdf". Swapping the indexes would still compile, since both become
         // std::string, but the handler would look up the wrong things.
         return get_attachment_content(s, std::string(p[0]), std::string(p[1]), r);
     }},
    {"POST", "emails/{id}/attachments/{name}/vision", "retry_attachment_vision",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // The fixed word vision at the end makes this a five-segment pattern and leaves the
         // numbering alone: the message id is p[0] and the attachment name is p[1], as in the row
         // above.
         return retry_attachment_vision(s, std::string(p[0]), std::string(p[1]));
     }},
    // AI labelling and the ORL classifier
    {"POST", "email-labels/adjust", "chat_label_catalog_adjust",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return chat_label_catalog_adjust(s, r); }},
    {"POST", "email-labels/adjust/apply", "apply_label_catalog_adjustment",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return apply_label_catalog_adjustment(s, r); }},
    {"GET", "email-labels/rule-suggestions", "list_label_rule_suggestions",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_label_rule_suggestions(s, r); }},
    {"POST", "email-labels/rule-suggestions/{id}", "decide_label_rule_suggestion",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // A POST to email-labels/rule-suggestions/optimize fits this row and also
         // email-labels/{key}/optimize. The second segment is fixed only here, so this row wins
         // and p[0] is "optimize".
         return decide_label_rule_suggestion(s, p[0], r.body);
     }},
    {"POST", "email-labels/test", "test_label_classification",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return test_label_classification(s, r); }},
    {"POST", "email-labels/{key}/optimize", "optimize_label_rule_chat",
     [](const AppState& s, const ApiRequest& r, RouteParams p) { return optimize_label_rule_chat(s, p[0], r); }},
    {"GET", "onboarding/labels", "get_onboarding_labels",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_onboarding_labels(s); }},
    {"POST", "onboarding/labels/relabel", "relabel_onboarding_emails",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return relabel_onboarding_emails(s, r); }},
    {"POST", "onboarding/labels/relabel-untagged", "start_relabel_untagged",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return start_relabel_untagged(s, r); }},
    {"POST", "onboarding/labels/relabel-untagged/status", "get_relabel_untagged_status",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return get_relabel_untagged_status(s, r); }},
    {"POST", "onboarding/labels/suggest", "suggest_onboarding_labels",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return suggest_onboarding_labels(s, r); }},
    // Works
    {"GET", "me/work-notify", "get_work_notify_prefs",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return get_work_notify_prefs(s, r); }},
    {"PATCH", "me/work-notify", "update_work_notify_prefs",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return update_work_notify_prefs(s, r); }},
    {"GET", "open/work/{id}", "open_work",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return open_work(s, p[0]); }},
    {"GET", "works", "list_works",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_works(s, r, system_now); }},
    {"GET", "works/assignees", "list_work_assignees",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_work_assignees(s); }},
    {"GET", "works/summaries", "get_work_summaries",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return get_work_summaries(s, r); }},
    {"GET", "works/summary", "get_works_summary",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // Whole-word comparison keeps works/summary and works/summaries apart. Both also fit
         // works/{id}, but a fixed second segment takes precedence over the parameter.
         return get_works_summary(s, r, system_now);
     }},
    {"GET", "works/{id}", "get_work_detail",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Receives GET requests whose second segment is not assignees, summaries or summary. A
         // new fixed GET word under works takes that word away from the ids that can be looked up
         // here.
         return get_work_detail(s, r, p[0], system_now);
     }},
    {"PATCH", "works/{id}", "apply_work_action",
     [](const AppState& s, const ApiRequest& r, RouteParams p) { return apply_work_action(s, p[0], r); }},
    {"POST", "works/{id}/owner", "set_work_owner",
     [](const AppState& s, const ApiRequest& r, RouteParams p) { return set_work_owner(s, p[0], r); }},
    // Teams
    {"POST", "ai-guidance/feedback-chat", "handle_team_feedback_chat",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_team_feedback_chat(s, r); }},
    {"POST", "ai-guidance/feedback-chat/confirm", "handle_team_feedback_confirm",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_team_feedback_confirm(s, r, system_now); }},
    {"GET", "invitations", "list_invitations",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_invitations(s, r); }},
    {"POST", "invitations/accept", "accept_invitation",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return accept_invitation(s, r); }},
    {"POST", "team", "invite_team_member",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return invite_team_member(s, r); }},
    {"GET", "team-assign-rules", "list_team_assign_rules",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_team_assign_rules(s); }},
    {"POST", "team-assign-rules", "create_team_assign_rule",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return create_team_assign_rule(s, r); }},
    {"PATCH", "team-assign-rules/{id}", "update_team_assign_rule",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The argument order is request, then id, then clock. The delete row on the same pattern
         // needs only the id.
         return update_team_assign_rule(s, r, p[0], system_now);
     }},
    {"DELETE", "team-assign-rules/{id}", "delete_team_assign_rule",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return delete_team_assign_rule(s, p[0]); }},
    {"GET", "teams", "handle_teams",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_teams(s, r); }},
    {"POST", "teams", "handle_teams",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_teams(s, r); }},
    {"PATCH", "teams", "handle_teams",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_teams(s, r); }},
    {"DELETE", "teams", "handle_teams",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_teams(s, r); }},
    // Mail workflows
    {"GET", "mail-workflows", "list_mail_workflows",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_mail_workflows(s, r, system_now); }},
    {"POST", "mail-workflows", "create_mail_workflow",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // Creation is a POST to the one-segment path, so it cannot be confused with the POST rows
         // for preview, suggest and repair-label-references, which have two segments.
         return create_mail_workflow(s, r, system_now);
     }},
    {"POST", "mail-workflows/preview", "preview_mail_workflow",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return preview_mail_workflow(s, r, system_now); }},
    {"POST", "mail-workflows/repair-label-references", "repair_workflow_label_references",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // There is no POST row for mail-workflows/{id}, so a misspelled action word matches
         // nothing here instead of being taken for a workflow id.
         return repair_workflow_label_references(s, r, system_now);
     }},
    {"POST", "mail-workflows/suggest", "handle_workflow_suggest",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_workflow_suggest(s, r, system_now); }},
    {"PATCH", "mail-workflows/{id}", "update_mail_workflow",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // PATCH has no fixed words in this position, so whatever stands in the second segment
         // arrives as the id. For PATCH mail-workflows/preview, p[0] would be "preview".
         return update_mail_workflow(s, r, p[0], system_now);
     }},
    {"DELETE", "mail-workflows/{id}", "delete_mail_workflow",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Shares its pattern with the update row but is given no clock.
         return delete_mail_workflow(s, r, p[0]);
     }},
    {"POST", "mail-workflows/{id}/reassign", "reassign_mail_workflow_run",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The id sits between two fixed words and is still p[0]. Three segments keep this row
         // apart from the two-segment POST actions such as mail-workflows/suggest.
         return reassign_mail_workflow_run(s, r, p[0], system_now);
     }},
    {"GET", "mail-workflows/{id}/runs", "list_mail_workflow_runs",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // The id selects the workflow, and the request is passed as well, so the listing may
         // depend on the query.
         return list_mail_workflow_runs(s, r, p[0]);
     }},
    // User scenes
    {"GET", "user-scenes", "list_user_scenes",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_user_scenes(s); }},
    {"POST", "user-scenes", "create_user_scene",
     [](const AppState& s, const ApiRequest& r, RouteParams) {
         // The clock travels inside a SceneHooks value here, while the other handlers that need it
         // take system_now as an argument of its own.
         return create_user_scene(s, r, SceneHooks{system_now});
     }},
    {"POST", "user-scenes/draft", "draft_user_scene",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return draft_user_scene(s, r); }},
    {"POST", "user-scenes/prompt-draft", "draft_scene_prompt",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return draft_scene_prompt(s, r); }},
    {"GET", "user-scenes/samples", "list_scene_samples",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_scene_samples(s, r, system_now); }},
    {"GET", "user-scenes/{id}", "get_user_scene",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return get_user_scene(s, p[0]); }},
    {"PATCH", "user-scenes/{id}", "update_user_scene",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // In this group the id comes before the request, the reverse of the mail-workflows rows.
         // A row copied from one group to the other needs its arguments reordered.
         return update_user_scene(s, p[0], r, system_now);
     }},
    {"DELETE", "user-scenes/{id}", "delete_user_scene",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return delete_user_scene(s, p[0]); }},
    {"PATCH", "user-scenes/{id}/enable", "set_user_scene_enabled",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Enabling has its own path, so it reaches a different handler from the general PATCH on
         // user-scenes/{id}; the extra segment is what separates them.
         return set_user_scene_enabled(s, p[0], r, system_now);
     }},
    {"POST", "user-scenes/{id}/follow", "follow_user_scene_version",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // Only the scene id and the clock are passed on, so a body sent with this POST never
         // reaches the handler.
         return follow_user_scene_version(s, p[0], system_now);
     }},
    {"POST", "user-scenes/{id}/preview", "preview_user_scene",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Unlike the follow row, the request is passed too, so the preview can depend on what the
         // caller sends.
         return preview_user_scene(s, p[0], r, system_now);
     }},
    {"POST", "user-scenes/{id}/publish", "publish_user_scene",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return publish_user_scene(s, p[0], system_now); }},
    {"GET", "user-scenes/{id}/publish-preview", "get_scene_publish_preview",
     [](const AppState& s, const ApiRequest&, RouteParams p) { return get_scene_publish_preview(s, p[0]); }},
    {"POST", "user-scenes/{id}/publish-tenant", "publish_scene_to_tenant",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // The words publish, publish-preview and publish-tenant are compared whole and lead to
         // three different handlers. A path cut short to publish would therefore start another
         // operation, not fail to match.
         return publish_scene_to_tenant(s, p[0], system_now);
     }},
    {"POST", "user-scenes/{id}/redraft", "redraft_user_scene",
     [](const AppState& s, const ApiRequest& r, RouteParams p) {
         // Receives the request along with the id, in contrast to the publish and take-down rows
         // around it, which act on the id alone.
         return redraft_user_scene(s, p[0], r, system_now);
     }},
    {"POST", "user-scenes/{id}/take-down", "take_down_user_scene",
     [](const AppState& s, const ApiRequest&, RouteParams p) {
         // As with publishing, the id and the clock are the whole input, and the content of the
         // request is not looked at.
         return take_down_user_scene(s, p[0], system_now);
     }},
    // AI guidance
    {"GET", "ai-guidance", "get_guidance_page",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_guidance_page(s); }},
    {"POST", "ai-guidance/items", "change_guidance_items",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return change_guidance_items(s, r, system_now); }},
    {"GET", "ai-guidance/rescreen", "preview_guidance_rescreen",
     [](const AppState& s, const ApiRequest&, RouteParams) { return preview_guidance_rescreen(s); }},
    {"POST", "ai-guidance/rescreen", "rescreen_with_guidance",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return rescreen_with_guidance(s, r); }},
    {"GET", "ai-guidance/test", "list_guidance_test_emails",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return list_guidance_test_emails(s, r); }},
    {"POST", "ai-guidance/test", "run_guidance_test",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return run_guidance_test(s, r, system_now); }},
    // Personal AI feedback
    {"POST", "works/feedback-chat", "handle_feedback_chat",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_feedback_chat(s, r); }},
    {"POST", "works/feedback-chat/confirm", "handle_feedback_confirm",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_feedback_confirm(s, r, system_now); }},
    {"POST", "works/feedback-chat/preview", "handle_feedback_preview",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return handle_feedback_preview(s, r, system_now); }},
    // Mail tidy
    {"POST", "mail-tidy", "start_mail_tidy",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return start_mail_tidy(s, r); }},
    {"POST", "mail-tidy/cancel", "cancel_mail_tidy",
     [](const AppState& s, const ApiRequest&, RouteParams) { return cancel_mail_tidy(s); }},
    {"GET", "mail-tidy/current", "get_current_mail_tidy",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_current_mail_tidy(s); }},
    {"GET", "mail-tidy/estimate", "estimate_mail_tidy",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return estimate_mail_tidy(s, r); }},
    {"POST", "mail-tidy/pause", "pause_mail_tidy",
     [](const AppState& s, const ApiRequest&, RouteParams) { return pause_mail_tidy(s); }},
    {"GET", "mail-tidy/remote-count", "count_tidy_remote_mails",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return count_tidy_remote_mails(s, r); }},
    {"POST", "mail-tidy/resume", "resume_mail_tidy",
     [](const AppState& s, const ApiRequest&, RouteParams) { return resume_mail_tidy(s); }},
    {"POST", "mail-tidy/retry-failed", "retry_failed_tidy_items",
     [](const AppState& s, const ApiRequest&, RouteParams) { return retry_failed_tidy_items(s); }},
    // Integrations, apps, onboarding and billing
    {"POST", "alerts/accounts", "member_im_account_action",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return member_im_account_action(s, r); }},
    {"PUT", "alerts/accounts", "bind_member_im_account",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return bind_member_im_account(s, r); }},
    {"DELETE", "alerts/accounts", "unbind_member_im_account",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return unbind_member_im_account(s, r); }},
    {"GET", "alerts/channels", "list_alert_channels",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_alert_channels(s); }},
    {"POST", "alerts/channels", "alert_channel_action",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return alert_channel_action(s, r); }},
    {"PATCH", "alerts/channels", "update_alert_channel",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return update_alert_channel(s, r); }},
    {"DELETE", "alerts/channels", "delete_alert_channel",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return delete_alert_channel(s, r); }},
    {"GET", "alerts/config", "get_alert_config",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_alert_config(s); }},
    {"POST", "alerts/config", "alert_config_action",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return alert_config_action(s, r); }},
    {"PUT", "alerts/config", "save_alert_config",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return save_alert_config(s, r); }},
    {"GET", "alerts/directory", "search_orvia_directory",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return search_orvia_directory(s, r); }},
    {"GET", "alerts/rules", "list_alert_rules",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_alert_rules(s); }},
    {"GET", "apps/purchases", "list_app_purchases",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_app_purchases(s); }},
    {"PATCH", "apps/purchases", "set_app_enabled",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return set_app_enabled(s, r); }},
    {"POST", "billing/checkout", "start_checkout",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return start_checkout(s, r); }},
    {"GET", "billing/checkout-result", "get_checkout_result",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return get_checkout_result(s, r); }},
    {"GET", "billing/overview", "get_billing_overview",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_billing_overview(s); }},
    {"GET", "billing/profile", "get_billing_profile",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_billing_profile(s); }},
    {"PATCH", "billing/profile", "save_billing_profile",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return save_billing_profile(s, r); }},
    {"GET", "onboarding/status", "get_onboarding_status",
     [](const AppState& s, const ApiRequest&, RouteParams) { return get_onboarding_status(s); }},
    {"GET", "tenant/im-apps", "list_im_apps",
     [](const AppState& s, const ApiRequest&, RouteParams) { return list_im_apps(s); }},
    {"POST", "tenant/im-apps", "test_im_app",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return test_im_app(s, r); }},
    {"PUT", "tenant/im-apps", "save_im_app",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return save_im_app(s, r); }},
    {"DELETE", "tenant/im-apps", "delete_im_app",
     [](const AppState& s, const ApiRequest& r, RouteParams) { return delete_im_app(s, r); }},
};

// Literal beats parameter at the first position where the two patterns differ in kind.
bool more_specific(const Route& a, const Route& b) {
    // Both patterns must have the same number of segments, because a's count also bounds the reads
    // from b. match_route meets this by comparing only routes that matches has accepted for the
    // same request.
    for (std::size_t i = 0; i < a.segment_count; ++i) {
        const bool a_literal = !Route::is_parameter(a.segments[i]);
        const bool b_literal = !Route::is_parameter(b.segments[i]);
        // The first difference settles it, from left to right. For inbox/export against
        // inbox/{id}, position 0 is literal in both, and at position 1 only the first is literal,
        // so the answer is true; with the arguments swapped it is false.
        if (a_literal != b_literal) return a_literal;
    }
    // Reached when both patterns have literals and parameters in the same places. Neither is then
    // more specific, and returning false leaves the earlier candidate in place.
    return false;
}

// Tells whether a route accepts a request, without ranking it; several rows may accept the same
// one. Comparison is exact and case-sensitive for the method and for fixed words.
bool matches(const Route& route, std::string_view method,
             const std::vector<std::string>& segments) {
    // The count check comes first because the loop indexes both sequences with the same i. It also
    // means that a pattern never matches just the beginning of a longer path.
    if (route.method != method || route.segment_count != segments.size()) return false;
    for (std::size_t i = 0; i < route.segment_count; ++i) {
        // A parameter position accepts whatever text the request has there, so the value reaches
        // the handler without having been checked here.
        if (!Route::is_parameter(route.segments[i]) && route.segments[i] != segments[i])
            return false;
    }
    return true;
}

}  // namespace

// The span refers to the static table and owns nothing, so it can be kept for as long as the
// program runs.
std::span<const Route> route_table() { return kRoutes; }

// Returns the chosen route and its parameter values. An empty result covers an unknown path as
// well as a known path used with another method; the caller cannot tell which from this value
// alone.
std::optional<RouteMatch> match_route(std::string_view method,
                                      const std::vector<std::string>& segments) {
    // Points into the static table, so the pointer stored in the result stays valid after the
    // function returns.
    const Route* best = nullptr;
    for (const Route& route : kRoutes) {
        // The scan cannot stop at the first hit, since a later row may be more specific. The null
        // test must come before more_specific, which would otherwise be given a dereferenced null.
        // An equally specific later row does not replace the current one, so of two identical rows
        // the first is used.
        if (matches(route, method, segments) && (best == nullptr || more_specific(route, *best)))
            best = &route;
    }
    // An empty segment list also ends here, because the table has no pattern without segments.
    if (best == nullptr) return std::nullopt;
    // The parameter list starts empty and is filled only for the winner, so values from rejected
    // candidates never get into it.
    RouteMatch match{best, {}};
    for (std::size_t i = 0; i < best->segment_count; ++i) {
        // Pattern and request are walked in step, which works because matches has confirmed equal
        // lengths. With emails/{id}/attachments/{name} and the request
        // emails/42/attachments/a.pdf, positions 1 and 3 are parameters, giving "42" and then
        // "a.pdf".
        if (Route::is_parameter(best->segments[i])) match.params.push_back(segments[i]);
    }
    return match;
}

// Asks whether a word is reserved as a fixed segment at the given zero-based position in routes
// that begin with area. ("inbox", 1, "export") is true and ("inbox", 1, "42") is false. The method
// is not considered, so a word fixed only for POST counts for every method.
bool is_literal_route_segment(std::string_view area, std::size_t index, std::string_view segment) {
    for (const Route& route : kRoutes) {
        // The length test must stay first, as it guards the indexed reads that follow, including
        // segments[0]. Earlier positions other than the first are not compared: ("works", 2,
        // "owner") is true because of works/{id}/owner. The last test rejects placeholder text, so
        // passing "{id}" itself gives false although a pattern contains it.
        if (route.segment_count > index && route.segments[0] == area &&
            route.segments[index] == segment && !Route::is_parameter(segment))
            return true;
    }
    // Also the answer for an unknown area or a position beyond the end of its longest pattern.
    return false;
}

}  // namespace corvane
