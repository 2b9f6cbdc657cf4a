/*
 * Turns stored chat-account, role and Orvia binding rows into per-member JSON, and answers the
 * routes that bind, auto-match, unbind and search the directory. The view functions do no reads of
 * their own: a caller builds the account map first, then passes it with the role and binding maps
 * into the member entries. The routes check the team-admin gate before they look at the request.
 * Binding, matching and directory search then hand the work to a gateway function, while unbinding
 * confirms the membership and deletes the rows itself.
 */
#include "api/integrations/member_accounts.h"

#include <utility>

#include "api/integrations/gates.h"
#include "api/integrations/im_apps.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "gateway/request_context.h"

namespace corvane {

namespace {

// Shared by a malformed profile id and a well-formed one without an active membership, so the two
// cases answer alike.
constexpr const char* kNotInTeam = "成员不在当前团队";

// Whether the account was found under the organization's current app of its provider.
bool under_current_app(const MemberImAccount& account, const std::vector<nlohmann::json>& apps) {
    if (apps.empty()) return true;
    const nlohmann::json& provider = json_member(account, "provider");
    if (json_is_text(provider, "dingtalk")) return true;
    for (const auto& app : apps) {
        if (!json_equal_strict(json_member(app, "provider"), provider)) continue;
        // The first app row of the provider decides, and later rows of that provider are not
        // looked at. An account found under app_key "a1" is dropped once the app row says "a2".
        return json_equal_strict(json_member(app, "app_key"), json_member(account, "app_key"));
    }
    return true;
}

// The type check has to come first, because get_ref throws on a value that is not a string. The
// prefix must match exactly, at the very start.
bool starts_with_orvia(const nlohmann::json& subject) {
    return subject.is_string() && subject.get_ref<const std::string&>().starts_with("orvia:");
}

// The order matters: a manual binding stays "manual" even if a matched e-mail is stored with it.
// "name" is also the answer for a row that has neither.
nlohmann::json binding_matched_by(const nlohmann::json& binding) {
    if (json_is_text(json_member(binding, "source"), "manual")) return "manual";
    if (json_non_empty_text(json_member(binding, "matched_email"))) return "email";
    return "name";
}

}  // namespace

MemberAccountMap parse_member_im_accounts(const std::vector<MemberImAccount>& accounts,
                                          const std::vector<nlohmann::json>& apps) {
    MemberAccountMap map;
    for (const auto& account : accounts) {
        if (!under_current_app(account, apps)) continue;
        auto profile = json_text(json_member(account, "profile_id"));
        auto provider = json_text(json_member(account, "provider"));
        if (!profile || !provider) continue;
        // A new map slot starts as JSON null and is made an object here; accounts with other
        // providers then join the same object. The skips above run before this lookup, so a
        // dropped row never leaves an empty member entry behind.
        nlohmann::json& entry = map[*profile];
        if (!entry.is_object()) entry = nlohmann::json::object();
        entry[*provider] = {
            {"matchedBy", json_member(account, "matched_by")},
            {"matchedValue", json_member(account, "matched_value")},
            {"source", json_is_text(json_member(account, "source"), "auto") ? "auto" : "manual"}};
    }
    return map;
}

std::optional<nlohmann::json> build_alert_member(const nlohmann::json& profile,
                                                 const MemberRoleMap& roles,
                                                 const MemberBindingMap& bindings,
                                                 const MemberAccountMap& accounts) {
    auto id = json_text(json_member(profile, "id"));
    if (!id) return std::nullopt;
    auto binding = bindings.find(*id);
    const bool identity = starts_with_orvia(json_member(profile, "identity_subject"));

    nlohmann::json matched_by;
    bool linked = false;
    std::string orvia_name;
    bool departed = false;
    // Without a binding row the identity subject alone decides: "orvia:7" gives matchedBy
    // "identity" and linked true, and another subject gives null and false. With a row, matchedBy
    // comes from the row even for an "orvia:" identity, while either source is enough for linked.
    if (binding == bindings.end()) {
        if (identity) matched_by = "identity";
        linked = identity;
    } else {
        const nlohmann::json& row = binding->second;
        matched_by = binding_matched_by(row);
        linked = identity || json_non_empty_text(json_member(row, "orvia_user_id"));
        orvia_name = json_text(json_member(row, "display_name")).value_or("");
        // Compares with the JSON value true, so a missing field, the number 1 or the text "true"
        // leaves the member not departed.
        departed = json_member(row, "is_departed") == true;
    }
    auto role = roles.find(*id);
    auto account = accounts.find(*id);
    // Missing data gets fixed defaults so that an entry has the same keys for every member: role
    // "member" (also for a role that is not a text), an empty orviaName and an empty accounts
    // object.
    return nlohmann::json{
        {"id", *id},
        {"display_name", json_member(profile, "display_name")},
        {"email", json_member(profile, "email")},
        {"role", role != roles.end() && role->second.is_string() ? role->second
                                                                  : nlohmann::json("member")},
        {"orviaName", orvia_name},
        {"orviaLinked", linked},
        {"matchedBy", matched_by},
        {"isDeparted", departed},
        {"accounts", account != accounts.end() ? account->second : nlohmann::json::object()}};
}

nlohmann::json collect_alert_members(const std::vector<nlohmann::json>& profiles,
                                     const MemberRoleMap& roles, const MemberBindingMap& bindings,
                                     const MemberAccountMap& accounts) {
    nlohmann::json members = nlohmann::json::array();
    for (const auto& profile : profiles)
        if (auto member = build_alert_member(profile, roles, bindings, accounts))
            members.push_back(std::move(*member));
    return members;
}

ApiReply bind_member_im_account(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kBindAccountsRefusal);
    if (!context) return std::move(context.error());
    return gateway_action_reply(state, kAlertAccountFunction,
                                build_action_input_from(request, "bind"));
}

ApiReply member_im_account_action(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kBindAccountsRefusal);
    if (!context) return std::move(context.error());
    // An empty body becomes null and malformed text a discarded value instead of an exception.
    // Neither can hold an action, so both end in the 400 below.
    const nlohmann::json body =
        request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body, nullptr, false);
    if (!json_is_text(json_member(body, "action"), "autoMatch"))
        return api_error_with_status(400, "不支持的操作");
    return gateway_action_reply(state, kAlertAccountFunction,
                                build_action_input_from(request, "autoMatch"));
}

ApiReply unbind_member_im_account(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kUnbindAccountsRefusal);
    if (!context) return std::move(context.error());
    auto provider = query_param(request, "provider");
    if (!provider || !is_im_provider(*provider))
        return api_error_with_status(400, "请选择飞书、钉钉或企业微信");
    // An absent parameter becomes "" and fails the UUID check, which answers 400 before the
    // gateway is asked. Lower-casing lets an id typed in capitals match in the filters below.
    const std::string profile_id =
        ascii_lower(trim_unicode_space(query_param(request, "profileId").value_or("")));
    if (!is_uuid(profile_id)) return api_error_with_status(400, kNotInTeam);

    // The delete below filters by organization and not by team, so this read is what keeps a team
    // admin to active members of their own team.
    GatewayQuery member;
    member.query_param("select", "profile_id")
        .query_filter("team_id", "eq", context->team_id)
        .query_filter("profile_id", "eq", profile_id)
        .query_filter("status", "eq", "active");
    auto found = select_one_or_reply(*context, "team_members", member);
    if (!found) return std::move(found.error());
    if (!*found) return api_error_with_status(400, kNotInTeam);

    GatewayQuery accounts;
    // The app_key is not part of the filter, so accounts found under an earlier app of the
    // provider go as well, including those the account map leaves out.
    accounts.query_filter("organization_id", "eq", context->organization_id)
        .query_filter("profile_id", "eq", profile_id)
        .query_filter("provider", "eq", *provider);
    auto deleted = delete_or_reply(*context, "mail_alert_member_accounts", accounts);
    if (!deleted) return std::move(deleted.error());
    return ApiReply::json({{"success", true}});
}

ApiReply search_orvia_directory(const AppState& state, const ApiRequest& request) {
    auto context = require_team_admin(state, kDirectoryRefusal);
    if (!context) return std::move(context.error());
    // Absent parameters are sent as "" and not left out; neither value is checked here.
    nlohmann::json::object_t input{
        {"action", "directory"},
        {"type", query_param(request, "type").value_or("")},
        {"q", query_param(request, "q").value_or("")}};
    return gateway_action_reply(state, kOrviaFunction, std::move(input));
}

}  // namespace corvane
