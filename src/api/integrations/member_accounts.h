// Members' chat accounts and the Orvia directory: binding a member by e-mail or mobile number,
// automatic matching and unbinding (alerts/accounts), searching Orvia members and groups
// (alerts/directory), and the per-member views other handlers show (the account map and the
// `AlertMember` entry). Mobile numbers and e-mail addresses of the bodies are forwarded, never
// logged. Blocking (gateway calls): call on the blocking pool.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// One row of `mail_alert_member_accounts` (profile_id, provider, app_key, matched_by,
// matched_value, source), as the gateway sends it.
using MemberImAccount = nlohmann::json;

// Profile id → {provider: {"matchedBy", "matchedValue", "source"}}.
using MemberAccountMap = std::map<std::string, nlohmann::json>;

// The account map of the rows, keeping only accounts found under the organization's current app
// of their provider: every row when there are no app rows; DingTalk rows always; otherwise a row
// whose provider has no app row, or whose "app_key" equals the app's (strict JSON equality, a
// missing key as null). Rows without a text profile_id or provider are dropped; a later row of a
// member and provider replaces the earlier one. "source" is "auto" only for the text "auto".
MemberAccountMap parse_member_im_accounts(const std::vector<MemberImAccount>& accounts,
                                          const std::vector<nlohmann::json>& apps);

// Profile id → the member's Orvia binding row of `mail_alert_member_bindings`.
using MemberBindingMap = std::map<std::string, nlohmann::json>;
// Profile id → the member's team role.
using MemberRoleMap = std::map<std::string, nlohmann::json>;

// One member's entry (id, display_name, email, role, orviaName, orviaLinked, matchedBy,
// isDeparted, accounts) from a `profiles` row (id, display_name, email, identity_subject), or
// none when the row's "id" is not a text.
std::optional<nlohmann::json> build_alert_member(const nlohmann::json& profile,
                                                 const MemberRoleMap& roles,
                                                 const MemberBindingMap& bindings,
                                                 const MemberAccountMap& accounts);

// The entries of the profile rows, in their order, without the rows that give none.
nlohmann::json collect_alert_members(const std::vector<nlohmann::json>& profiles,
                                     const MemberRoleMap& roles, const MemberBindingMap& bindings,
                                     const MemberAccountMap& accounts);

// PUT alerts/accounts: "bind" through "desktop-alert-account"; the platform checks the values.
ApiReply bind_member_im_account(const AppState& state, const ApiRequest& request);
// POST alerts/accounts {"action": "autoMatch", "provider"}: {"bound", "skipped"}.
ApiReply member_im_account_action(const AppState& state, const ApiRequest& request);
// DELETE alerts/accounts?provider=&profileId=: removes the accounts of an active member of the
// current team; {"success": true}, also when there was none.
ApiReply unbind_member_im_account(const AppState& state, const ApiRequest& request);
// GET alerts/directory?type=&q=: the members or the group the platform found.
ApiReply search_orvia_directory(const AppState& state, const ApiRequest& request);

}  // namespace corvane
