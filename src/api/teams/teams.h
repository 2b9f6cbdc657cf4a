// Teams, members and invitations. The platform's named functions "desktop-teams",
// "desktop-team-invite" and "desktop-invitations" decide everything (who may list, create, edit,
// archive, invite or accept); these handlers wrap the page's request into the function's payload,
// pass the reply back with its status, and add only what the desktop needs around the call: the
// page's language for invitations, one repeat when the remembered space has gone stale, the
// space errors as 403, an empty invitation list while the platform is down, the public invite
// link, and the local switch after joining a team or archiving the current one.
// Payloads carry the access token, so no request or reply body is logged here.
// Blocking (gateway, files, database): call on the blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/workflow.h"

namespace corvane {

inline constexpr const char* kInvitationsFunction = "desktop-invitations";
inline constexpr const char* kTeamsFunction = "desktop-teams";
inline constexpr const char* kTeamInviteFunction = "desktop-team-invite";

// Calls the named function with `payload` through `call_workflow` and judges the reply:
// - a first reply with "code" "SPACE_FORBIDDEN" while a space is remembered refreshes the desktop
//   shell (its failure is the answer) and asks once more, once;
// - "code" "NO_WORKSPACE" or "SPACE_FORBIDDEN", whatever the status: 403 with the reply's "error"
//   when it is a text (an empty one included), else "你不能进入这个空间";
// - a status outside 200..499, a body that is no JSON object, or "code" "AUTH_UNAVAILABLE" or
//   "SESSION_INVALID": `map_workflow_error`;
// - anything else (a 4xx object with another code included) is the reply.
ApiResult<WorkflowReply> call_teams_function(const AppState& state, std::string_view name,
                                             const nlohmann::json::object_t& payload);

// GET invitations: {"method": "GET", "lang"}. An error of status 500 or more is logged
// "[INVITATIONS] 查询待接受的邀请失败：…" and answered 200 {"invitations": []}.
ApiReply list_invitations(const AppState& state, const ApiRequest& request);

// POST invitations/accept: {"method": "POST", "body", "lang"}. A 200 reply with "success" true
// loses its "teamId", which becomes the current space (`apply_space_change`), and the
// own-workspace check starts in the background.
ApiReply accept_invitation(const AppState& state, const ApiRequest& request);

// GET, POST, PATCH and DELETE teams: {"method", "body"}; GET sends {} as the body, DELETE
// {"teamId", "profileId"} from the query (empty texts when absent). A DELETE reply with
// "archivedCurrentTeam" true forgets the remembered space, clears the shell cache and resets the
// space-bound background state.
ApiReply handle_teams(const AppState& state, const ApiRequest& request);

// POST team: {"body"}. When the invite base is set (`invite_base_url`) and a successful reply has
// no text "inviteUrl" but an in-app "invitePath" ("/…", not "//", no backslash), the reply gains
// "inviteUrl": the base followed by the path.
ApiReply invite_team_member(const AppState& state, const ApiRequest& request);

}  // namespace corvane
