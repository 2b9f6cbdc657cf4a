#include "api/mailboxes/team_mailbox.h"

#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

ApiResult<TeamMailbox> find_team_mailbox(const RequestContext& context, std::string_view mailbox_id,
                                         std::string_view not_found) {
    // The canonical form is what the gateway row, the local mirror and the registry all hold, so
    // a braced or upper-case id reaches the same mailbox everywhere.
    std::optional<std::string> id = parse_uuid(mailbox_id);
    if (!id) return refuse(api_error_with_status(404, not_found));
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id,email,settings").query_filter("id", "eq", *id);
    auto row = select_one_or_reply(context, "mailbox_connections", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row || !(*row)->is_object()) return refuse(api_error_with_status(404, not_found));
    const nlohmann::json& found = **row;
    TeamMailbox mailbox{*id, "", nullptr};
    if (auto email = found.find("email"); email != found.end() && email->is_string()) {
        mailbox.email = unicode_lower(trim_unicode_space(email->get_ref<const std::string&>()));
    }
    if (auto settings = found.find("settings"); settings != found.end()) mailbox.settings = *settings;
    return mailbox;
}

}  // namespace corvane
