// What other areas need of the mail tidy jobs before the tidy area itself is here: pausing the
// running jobs when the space or the session they belong to goes away, the scope of a job and the
// gateway filters and counts over its mails that the estimate runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "core/app_state.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

// Every running job of the local table `mail_tidy_jobs` becomes paused with `note` and the time;
// the user resumes it later. A database that cannot be opened or a failing statement is ignored.
void pause_running_tidy_jobs(const AppState& state, std::string_view note);

// True when the team's active tidy job is "running" in a phase that relabels mail ("relabel",
// "fetch" or "retry") and "relabel" is among its steps: the reclassification round then leaves
// the team alone, so the two never relabel the same mail at once. False without such a job, also
// when the table or the row cannot be read. Blocking (one local query).
bool tidy_relabel_pending(const AppState& state, std::string_view team_id);

// The mails a tidy job works on: the current team's, optionally only from some mailboxes, only
// received since a time, and only those without labels.
struct TidyScope {
    std::vector<std::string> mailbox_ids;  // empty: every mailbox of the team
    std::optional<std::string> since;      // RFC 3339 with milliseconds and "Z"; none: all time
    bool untagged_only = false;
};

// `email_messages` of the context's space that are not in the bin, then "received_at.gte" the
// scope's `since` when it has one and "mailbox_id.in" its mailboxes when it names some.
GatewayQuery build_mail_scope_filter(const RequestContext& context, const TidyScope& scope);

// The mailboxes of this computer that a count over the scope reaches: `active` (the usable ids,
// in their order), kept only when the scope names them too, when it names any.
std::vector<std::string> local_tidy_mailbox_ids(std::span<const std::string> active,
                                                const TidyScope& scope);

// Builds the filter of one count; it holds whatever input it needs.
using MailFilterBuilder = std::function<GatewayQuery()>;

// The exact number of `email_messages` rows the built filter selects, asked in one request for
// one row; 0 without a request when `enabled` is false. A gateway failure answers the mapped
// error, and nothing is retried. Blocking.
ApiResult<std::uint64_t> count_email_messages_if(const RequestContext& context, bool enabled,
                                                 const MailFilterBuilder& build);

// Analysed mails of the base scope query (the scope filter, then "ai_labels" eq "[]" for an
// untagged-only scope) whose labels a person has edited: the relabel step leaves them alone.
GatewayQuery tidy_manual_filter(const GatewayQuery& base);

// Mails both the relabel and the group step would touch: analysed, labels never edited by hand,
// still open and not set by a person, in `local_mailbox_ids` (which takes the place of the
// scope's own mailbox list, so it comes already narrowed by `local_tidy_mailbox_ids`).
GatewayQuery tidy_relabel_group_filter(const RequestContext& context, const TidyScope& scope,
                                       std::span<const std::string> local_mailbox_ids);

// The estimate's hand-labelled count: taken only when the steps hold "relabel".
ApiResult<std::uint64_t> count_tidy_manual(const RequestContext& context,
                                           std::span<const std::string> steps,
                                           const GatewayQuery& base);

// The estimate's relabel-and-group overlap: taken only when the steps hold "relabel" and
// "group" and this computer has mailboxes in the scope.
ApiResult<std::uint64_t> count_tidy_relabel_group(const RequestContext& context,
                                                  std::span<const std::string> steps,
                                                  bool has_local_mailboxes,
                                                  const TidyScope& scope,
                                                  std::span<const std::string> local_mailbox_ids);

}  // namespace corvane
