// Moving between the spaces the user may enter (the personal space and teams), and the periodic
// check that the signed-in user may still work here. A switch remembers the wanted space in the
// "space" file, has the gateway confirm it as active, refreshes "shell.json" and resets the
// space-bound background state: the tray's unread count, running tidy jobs, the mail account
// registry and the sync loop. Blocking (gateway, files, database): call it on the blocking pool.
#pragma once

#include <functional>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// POST context/space {"spaceId": id}: 400 "请选择要进入的空间" without a usable id; otherwise
// `switch_space` with the id trimmed and lower-cased; {"success": true} on success.
ApiReply set_context_space(const AppState& state, const ApiRequest& request);

// POST context/team {"teamId": id}: 400 "请选择要切换到的团队" without a text id; 403
// "你不能进入这个团队" for an id that is no hyphenated UUID, a team the gateway does not make
// active, or one of another organization than the current space's (the previous remembered
// space is then restored and "shell.json" left as it was); {"success": true} on success.
ApiReply set_context_team(const AppState& state, const ApiRequest& request);

// Switches to the space `id` (lower-cased): 403 "你不能进入这个空间" when the account does not list
// it or the gateway does not make it active; a failed shell fetch is answered unchanged (after
// the previous remembered space was restored when the failure came after writing the new one).
// The follow-ups run whenever the effective space changed, a refused switch included. The switch
// holds the shell lock exclusively, so a shell read under way ends before it; the follow-ups run
// after the lock is let go.
ApiResult<> switch_space(const AppState& state, std::string_view id);

// After an invitation was accepted: clears the shell cache, remembers `team_id` when it is a
// hyphenated UUID (else keeps the remembered space), and runs the follow-ups. Never fails.
void apply_space_change(const AppState& state, std::string_view team_id);

// The space-bound resets, in order: tray unread count 0, running tidy jobs paused
// ("切换了空间，回到原空间后点继续"), mail account registry emptied, sync loop woken.
void run_space_follow_ups(const AppState& state);

// POST orvia-sso/refresh: 401 "未登录" when signed out. Under the exclusive shell refresh lock:
// 200 {"extended": true, "refreshed": false} without any gateway call while "shell.json" is at
// most 59 whole seconds old at the time `now` gives once the lock is held; otherwise the shell is
// fetched and saved (200). A fetch refused with 401 or 403 ends the session here (session deleted,
// tray count 0, shell cache removed, registry emptied, IDLE watchers stopped, running tidy jobs
// paused with "登录已失效，登录后点继续") and answers 401 "账号已停用或没有可用的账户"; any other
// failure is logged
// "[SESSION] 续期时校验成员状态失败：{}" and answers 503 "暂时无法续期".
ApiReply check_session_renewal(const AppState& state);
ApiReply check_session_renewal(const AppState& state, const std::function<SysTime()>& now);

}  // namespace corvane
