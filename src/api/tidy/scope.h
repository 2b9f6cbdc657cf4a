// What a tidy job works on and how its mails are picked: the steps and the scope as a request
// gives them (a JSON body, or a query string read into the same JSON form), the scope's stored
// form, the gateway filters over `email_messages` for each step, the scope's earliest or latest
// delivery time, and the mailboxes of this computer a job contacts.
//
// The readers and filter builders are pure and may run on any thread; `read_scope_edge_time`
// blocks on one gateway request; `select_tidy_mail_accounts` only copies the registry.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/tidy/mail_tidy.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/query.h"
#include "gateway/request_context.h"
#include "mail/account_registry.h"

namespace corvane {

// The current time; tests hand in a fixed one.
using TidyClock = std::function<SysTime()>;
TidyClock system_tidy_clock();

// The three steps in the one order they run in.
inline constexpr std::string_view kTidyStepOrder[] = {"relabel", "analyze", "group"};

// True when `name` is among `steps`.
bool has_tidy_step(std::span<const std::string> steps, std::string_view name);

// The known step names among the string elements of an array, each once, in the fixed order
// (exact case, no trimming). None of them: 400 "请至少勾选一项整理内容".
ApiResult<std::vector<std::string>> parse_tidy_steps(const nlohmann::json& value);

// The scope of an object holding "mailboxIds", "days" and "untaggedOnly", checked in that order:
// ids are trimmed, must be hyphenated UUIDs (400 "邮箱编号不对"), keep their case and are listed
// once; "days" is missing, null, "all", or the integer 30 or 90, which puts `since` that many
// days before `now` (else 400 "时间范围只能选最近 30 天、最近 90 天或全部"); "untaggedOnly" is
// only JSON true. A value that is not an object reads as the empty object.
ApiResult<TidyScope> parse_tidy_scope(const nlohmann::json& input, const TidyClock& now);

// The query-string form of the same inputs as the JSON object the two readers take: "days"
// ("all" when missing, else a signed 64-bit number, 0 for any other text), "mailboxIds" and
// "steps" (comma-separated, pieces trimmed, empty pieces dropped; left out when missing) and
// "untaggedOnly" ("true" or "1"). Values are trimmed and an empty value counts as missing.
nlohmann::json tidy_query_object(const std::map<std::string, std::string>& query);

// The stored form {"mailboxIds", "since" (text or null), "untaggedOnly"}.
nlohmann::json tidy_scope_to_json(const TidyScope& scope);
// A stored form read back; anything damaged reads as its default (all mailboxes, all time, not
// untagged-only).
TidyScope tidy_scope_from_json(const nlohmann::json& value);

// The scope filter with "ai_labels" eq "[]" after it for an untagged-only scope.
GatewayQuery tidy_untagged_scope_filter(const RequestContext& context, const TidyScope& scope);
// Mails the relabel step labels again: analysed, labels never edited by a person.
GatewayQuery build_tidy_relabel_filter(const RequestContext& context, const TidyScope& scope);
// Mails the analyse step sends to AI: never analysed and not completed.
GatewayQuery build_tidy_analysis_filter(const RequestContext& context, const TidyScope& scope);
// Mails the group step hands to the work engine: still open and not set by a person.
GatewayQuery build_tidy_group_filter(const RequestContext& context, const TidyScope& scope);
// Mails still waiting for their first AI pass.
GatewayQuery tidy_waiting_filter(const RequestContext& context, const TidyScope& scope);
// Group candidates in `local_mailbox_ids` (which replaces the scope's own mailbox list).
GatewayQuery tidy_local_group_filter(const RequestContext& context, const TidyScope& scope,
                                     std::span<const std::string> local_mailbox_ids);
// Mails both the analyse and the group step touch, in `local_mailbox_ids`.
GatewayQuery tidy_analysis_group_filter(const RequestContext& context, const TidyScope& scope,
                                        std::span<const std::string> local_mailbox_ids);

// The "received_at" of the first row of `filter` in `order` ("received_at.asc" for the earliest,
// "received_at.desc" for the latest), as the gateway gave it; null without a row. A gateway
// failure is the reply of `map_gateway_error`. Blocking.
ApiResult<nlohmann::json> read_scope_edge_time(const RequestContext& context,
                                               const GatewayQuery& filter, std::string_view order);

// The usable accounts the scope names (every usable one when it names none): paused entries
// and entries that make no account are left out silently; sorted by id in byte order.
std::vector<MailAccount> select_tidy_mail_accounts(const AppState& state, const TidyScope& scope);

}  // namespace corvane
