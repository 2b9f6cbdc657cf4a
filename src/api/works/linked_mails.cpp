/*
 * Carries a work's close or reopen over to its linked mails in three steps: read the link rows,
 * pick the state change for the new status, then PATCH the mails in chunks. The mail's current
 * state, and on a reopen its recorded reason, are conditions of the PATCH itself, so no mail is
 * read first. The first failing request ends the run and its error is returned.
 */
#include "api/works/linked_mails.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_fields.h"

namespace corvane {

namespace {

using nlohmann::json;

constexpr std::size_t kMailChunk = 100;
constexpr std::uint64_t kMaxLinks = 1000;

struct MailMove {
    std::vector<std::string_view> from;
    const char* to;
    const char* reason;
    // One PATCH per entry, filtered on that `state_reason`; none means one unfiltered PATCH.
    std::vector<const char*> only_reasons;
};

// Every status other than the two closing ones lands in the reopen move. In each move the target
// state is absent from `from`, so a mail already moved no longer matches a later PATCH.
MailMove move_for(std::string_view new_status) {
    if (new_status == "done")
        return {{"triaging", "open", "snoozed"}, "done", kWorkDoneMailReason, {}};
    if (new_status == "dismissed")
        return {{"triaging", "open", "snoozed"}, "no_action", kWorkDismissedMailReason, {}};
    return {{"done", "no_action"},
            "open",
            kWorkReopenedMailReason,
            {kWorkDoneMailReason, kWorkDismissedMailReason}};
}

}  // namespace

ApiResult<std::size_t> sync_work_emails(const RequestContext& context, std::string_view work_id,
                                        std::string_view new_status) {
    GatewayQuery links_query;
    links_query.query_param("select", "email_id")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("work_id", "eq", work_id)
        .query_param_number("limit", kMaxLinks);
    auto links = select_or_reply(context, "work_emails", links_query);
    if (!links) return refuse(std::move(links.error()));
    std::vector<std::string> ids;
    for (const json& link : *links)
        if (auto id = json_text(json_member(link, "email_id"))) ids.push_back(std::move(*id));

    const MailMove move = move_for(new_status);
    // The nulls are sent explicitly so that old values are overwritten: `snooze_until` is cleared
    // by every move, and `done_source` is "manual" only when the target is "done".
    const json body = {{"handling_state", move.to},
                       {"done_source", std::string_view(move.to) == "done" ? json("manual") : json()},
                       {"snooze_until", nullptr},
                       {"state_actor_type", "user"},
                       {"state_changed_by", context.profile_id},
                       {"state_reason", move.reason}};
    std::vector<const char*> passes = move.only_reasons;
    // The null entry stands for one pass without a reason filter, so a close still runs the inner
    // loop once per chunk. With 250 ids a close sends 3 PATCHes and a reopen 6.
    if (passes.empty()) passes.push_back(nullptr);

    std::size_t changed = 0;
    for (std::size_t start = 0; start < ids.size(); start += kMailChunk) {
        const std::span<const std::string> chunk(ids.data() + start,
                                                 std::min(kMailChunk, ids.size() - start));
        for (const char* reason : passes) {
            GatewayQuery query = scope_filter(context);
            query.query_in_strings("id", chunk)
                .query_in_string_refs("handling_state", move.from)
                .query_filter("deleted_at", "is", "null");
            if (reason != nullptr) query.query_filter("state_reason", "eq", reason);
            auto rows = update_or_reply(context, "email_messages", query, body);
            if (!rows) return refuse(std::move(rows.error()));
            // A mail linked twice, or tried under both reasons, counts once, because its first
            // PATCH takes it out of the source states.
            changed += rows->size();
        }
    }
    return changed;
}

}  // namespace corvane
