/*
 * Marks the caller's inbox as read, and resolves the reference in a mail link to a mail id. A
 * reference is looked up first as a workflow run and then as a mail, and both rows are brought to
 * one shape before the team is compared. If the mail belongs to another team, the active space is
 * switched before the answer goes out, so opening a link can change shared state.
 */
#include "api/inbox/mail_link.h"

#include "api/emails/email_state_bodies.h"
#include "api/labels/catalogue.h"
#include "gateway/request_context.h"
#include "api/shell/spaces.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// An unresolved link is an ordinary answer with a null mail id, not an error reply.
ApiReply mail_link_not_found() {
    return ApiReply::json({{"emailId", nullptr}, {"switched", false}});
}

// Folds only A to Z, which covers the hex digits of a UUID. The length check comes first because
// the loop indexes both texts by the length of the first.
bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

ApiReply mark_inbox_read_handler(const AppState& state, const ApiRequest& request) {
    const auto body = read_body_or_empty<ReadAllBody>(request.body);
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // A missing or empty mailbox id is sent as null, so the procedure never receives an empty
    // text.
    const nlohmann::json mailbox = body.mailbox_id && !body.mailbox_id->empty()
                                       ? nlohmann::json(*body.mailbox_id)
                                       : nlohmann::json(nullptr);
    auto result = rpc_or_reply(*context, "mark_inbox_read",
                               {{"p_organization_id", context->organization_id},
                                {"p_team_id", context->team_id},
                                {"p_profile_id", context->profile_id},
                                {"p_mailbox_id", mailbox}});
    if (!result) return std::move(result.error());
    const nlohmann::json value = take_json_field(*result, "mark_inbox_read");
    nlohmann::json marked = 0;
    // Anything but a whole number from 0 up is reported as 0: 12 stays 12, while -3, 2.5 or a text
    // give 0. Testing for unsigned first avoids converting a very large count to a signed integer.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
        marked = value;
    return ApiReply::json({{"marked", marked}, {"success", true}});
}

// The id is copied before it is cleared: id "m1" becomes "email_id" "m1" with a null "id". A row
// without an id gets a null "email_id", which open_mail_link answers as not found.
nlohmann::json rename_id_to_email_id(nlohmann::json row) {
    if (!row.is_object()) return row;
    row["email_id"] = row.value("id", nlohmann::json());
    row["id"] = nullptr;
    return row;
}

ApiReply open_mail_link(const AppState& state, std::string_view reference) {
    // The reference goes into gateway filters: anything but a UUID names no mail.
    if (reference.size() != 36 || !is_uuid(reference)) return mail_link_not_found();
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());

    GatewayQuery run_query;
    run_query.query_param("select", "email_id,organization_id,team_id")
        .query_filter("id", "eq", reference);
    auto run = select_one_or_reply(*context, "mail_workflow_runs", run_query);
    if (!run) return std::move(run.error());
    nlohmann::json row;
    // A run that is found settles the lookup; if it names no mail, the reference is not tried as a
    // mail id.
    if (*run) {
        row = std::move(**run);
    } else {
        GatewayQuery mail_query;
        mail_query.query_param("select", "id,organization_id,team_id")
            .query_filter("id", "eq", reference)
            .query_filter("deleted_at", "is", "null");
        auto mail = select_one_or_reply(*context, "email_messages", mail_query);
        if (!mail) return std::move(mail.error());
        if (!*mail) return mail_link_not_found();
        row = rename_id_to_email_id(std::move(**mail));
    }
    const nlohmann::json email_id = row.is_object() ? row.value("email_id", nlohmann::json()) : nullptr;
    const nlohmann::json team_id = row.is_object() ? row.value("team_id", nlohmann::json()) : nullptr;
    if (!email_id.is_string() || !team_id.is_string()) return mail_link_not_found();
    const std::string& team = team_id.get_ref<const std::string&>();
    // The caller is already in the mail's team, so no switch is made; a difference in letter case
    // alone does not count as another team.
    if (same_ascii_case_insensitive(team, context->team_id))
        return ApiReply::json({{"emailId", email_id}, {"switched", false}});
    auto switched = switch_space(state, team);
    if (!switched) {
        // A refused switch gets the same answer as an unknown reference; other failures are passed
        // on as they are.
        if (switched.error().status == 403) return mail_link_not_found();
        return std::move(switched.error());
    }
    return ApiReply::json({{"emailId", email_id}, {"switched", true}});
}

}  // namespace corvane
