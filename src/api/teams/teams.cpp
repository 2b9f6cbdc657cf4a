#include "api/teams/teams.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "api/account/auth.h"
#include "api/shell/shell.h"
#include "api/shell/shell_cache.h"
#include "api/shell/spaces.h"
#include "base/logging.h"
#include "gateway/config.h"

namespace corvane {

namespace {

constexpr const char* kTeamsSpaceRefused = "你不能进入这个空间";

// The reply's "code" when the body is an object holding it as a text.
std::optional<std::string> reply_code(const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    auto code = body.find("code");
    if (code == body.end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

bool teams_is_true(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return false;
    auto value = body.find(key);
    return value != body.end() && *value == true;
}

// The request body when it is a JSON object, unchanged; {} for anything else.
nlohmann::json teams_body_object(const ApiRequest& request) {
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
    return parsed;
}

// The refresh's own failure is the answer; a shell that came back (fresh, or the local copy when
// the platform is down) lets the call go once more.
ApiResult<> refresh_shell(const AppState& state) {
    ApiReply refreshed = fetch_desktop_shell(state);
    if (auto* error = std::get_if<ApiError>(&refreshed.form)) return refuse(std::move(*error));
    if (auto* json = std::get_if<JsonReply>(&refreshed.form); json && (json->status < 200 || json->status > 299)) {
        std::string message;
        if (auto it = json->value.find("error"); it != json->value.end() && it->is_string())
            message = it->get<std::string>();
        return refuse(api_error_with_status(json->status, message));
    }
    return {};
}

ApiReply answer(WorkflowReply reply) { return ApiReply::json(reply.body, reply.status); }

ApiReply answer(ApiResult<WorkflowReply> reply) {
    if (!reply) return std::move(reply.error());
    return answer(std::move(*reply));
}

// A path of the product's web site: one leading "/", not "//", no backslash or control character.
bool is_site_path(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const std::string& path = value.get_ref<const std::string&>();
    if (!path.starts_with('/') || path.starts_with("//")) return false;
    for (unsigned char c : path)
        if (c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

// The accept and the archive change the space under the shell lock, so a shell read under way
// cannot write the old space back.
void forget_current_team(const AppState& state) {
    {
        std::unique_lock lock(shell_refresh_lock());
        save_current_space(state, std::nullopt);
        clear_shell_cache(state);
    }
    run_space_follow_ups(state);
}

}  // namespace

ApiResult<WorkflowReply> call_teams_function(const AppState& state, std::string_view name,
                                             const nlohmann::json::object_t& payload) {
    auto reply = call_workflow(state.access, name, payload);
    if (!reply) return refuse(std::move(reply.error()));

    if (reply_code(reply->body) == "SPACE_FORBIDDEN" && load_current_space(state)) {
        if (auto refreshed = refresh_shell(state); !refreshed) return refuse(std::move(refreshed.error()));
        reply = call_workflow(state.access, name, payload);
        if (!reply) return refuse(std::move(reply.error()));
    }

    const std::optional<std::string> code = reply_code(reply->body);
    if (code == "NO_WORKSPACE" || code == "SPACE_FORBIDDEN") {
        auto error = reply->body.find("error");
        const bool has_text = error != reply->body.end() && error->is_string();
        return refuse(
            api_error_with_status(403, has_text ? error->get<std::string>() : kTeamsSpaceRefused));
    }
    if (reply->status < 200 || reply->status > 499 || !reply->body.is_object() ||
        code == "AUTH_UNAVAILABLE" || code == "SESSION_INVALID")
        return refuse(map_workflow_error(name, *reply));
    return std::move(*reply);
}

ApiReply list_invitations(const AppState& state, const ApiRequest& request) {
    nlohmann::json::object_t payload{{"method", "GET"}, {"lang", request.lang == "en" ? "en" : "zh"}};
    auto reply = call_teams_function(state, kInvitationsFunction, payload);
    if (!reply && reply.error().status >= 500) {
        // A platform outage shows as no invitations, never as an error in every page's banner.
        log_line("[INVITATIONS] 查询待接受的邀请失败：" + reply.error().message);
        return ApiReply::json({{"invitations", nlohmann::json::array()}});
    }
    return answer(std::move(reply));
}

ApiReply accept_invitation(const AppState& state, const ApiRequest& request) {
    nlohmann::json::object_t payload{{"method", "POST"},
                                     {"body", teams_body_object(request)},
                                     {"lang", request.lang == "en" ? "en" : "zh"}};
    auto reply = call_teams_function(state, kInvitationsFunction, payload);
    if (!reply) return std::move(reply.error());
    if (reply->status == 200 && teams_is_true(reply->body, "success")) {
        std::string team_id;
        if (auto it = reply->body.find("teamId"); it != reply->body.end()) {
            if (it->is_string()) team_id = it->get<std::string>();
            reply->body.erase(it);
        }
        apply_space_change(state, team_id);
        spawn_own_workspace_thread(state);
    }
    return answer(std::move(*reply));
}

ApiReply handle_teams(const AppState& state, const ApiRequest& request) {
    std::string method = request.method;
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    nlohmann::json body = nlohmann::json::object();
    if (method == "DELETE") {
        auto given = [&](const char* key) {
            auto it = request.query.find(key);
            return it == request.query.end() ? std::string() : it->second;
        };
        body = {{"teamId", given("teamId")}, {"profileId", given("profileId")}};
    } else if (method != "GET") {
        body = teams_body_object(request);
    }
    nlohmann::json::object_t payload{{"method", method}, {"body", std::move(body)}};
    auto reply = call_teams_function(state, kTeamsFunction, payload);
    if (!reply) return std::move(reply.error());
    if (method == "DELETE" && teams_is_true(reply->body, "archivedCurrentTeam"))
        forget_current_team(state);
    return answer(std::move(*reply));
}

ApiReply invite_team_member(const AppState& state, const ApiRequest& request) {
    nlohmann::json::object_t payload{{"body", teams_body_object(request)}};
    auto reply = call_teams_function(state, kTeamInviteFunction, payload);
    if (!reply) return std::move(reply.error());
    nlohmann::json& body = reply->body;
    const bool succeeded =
        reply->status >= 200 && reply->status <= 299 && teams_is_true(body, "success");
    if (succeeded && !(body.contains("inviteUrl") && body["inviteUrl"].is_string()) &&
        body.contains("invitePath") && is_site_path(body["invitePath"])) {
        const std::string base = invite_base_url();
        if (!base.empty()) body["inviteUrl"] = base + body["invitePath"].get<std::string>();
    }
    return answer(std::move(*reply));
}

}  // namespace corvane
