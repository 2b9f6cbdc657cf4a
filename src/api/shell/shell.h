// The desktop shell data the page loads first (GET desktop/shell): the account record the named
// function "desktop-shell" gives, its copy in "shell.json", and the page's shell object built
// from it. Also the small reads other areas make of the cached record: the server's desktop
// screening switch, the organization the user owns, the cached active space.
// Everything here blocks (gateway, files, database): call it on the blocking pool.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/shell/shell_records.h"
#include "core/app_state.h"
#include "base/database.h"
#include "base/time_text.h"

namespace corvane {

// Fresh shell reads hold it shared around their gateway call and the save (or read back) of
// "shell.json"; the session renewal check holds it exclusively, so neither overlaps the other.
std::shared_mutex& shell_refresh_lock();

// One "desktop-shell" call ({"skip_extras": true}, the remembered space added by the call) with
// the checks of its reply; writes no "shell.json". A "SPACE_FORBIDDEN" while a space is remembered
// forgets it (logged "[SHELL] 进不了上次的空间，回到默认的空间") and asks once more. On success,
// when no space is remembered and a team space is active, that space is remembered. Failures: those
// of `call_workflow` unchanged (401 "请先登录", 502, 503); 502 "corvane
// 服务返回的数据不对，请稍后重试" for data that is no account; 403 with the reply's message for
// "SPACE_FORBIDDEN"; 403 "这个账号还没有能进的空间：…" for "NO_WORKSPACE"; 502 "连不上 corvane
// 服务，请检查网络后重试" for any other refusal (logged "[SHELL] desktop-shell 返回 …").
ApiResult<Account> request_desktop_shell(const AppState& state);

// GET desktop/shell: with "cached" "1" the page's shell object from "shell.json" (401 signed
// out, 404 "本机还没有外壳缓存" without a copy), otherwise `fetch_desktop_shell`.
ApiReply get_desktop_shell(const AppState& state, const ApiRequest& request);

// The fresh answer: 401 signed out; the record fetched and saved, or on a 502 the local copy
// when there is one; a 401 from the gateway clears the shell cache files; other failures pass.
ApiReply fetch_desktop_shell(const AppState& state);

// The page's shell object (keys in byte order) from a record; `fresh` tells whether the record
// came from the gateway in this request (only then is the onboarding progress asked).
ApiReply build_shell(const AppState& state, const Account& account, bool fresh);

// The distinct addresses of the local mailbox mirror whose space is one of `team_ids`, in byte
// order. Mailboxes of spaces the signed-in account cannot enter (another account on this
// machine) are never listed.
// The ids of every space the account may enter (its list, its personal space, `active`), in
// byte order, each once: the spaces whose local mailboxes the account may see.
std::vector<std::string> account_space_ids(const Account& account,
                                           const std::optional<ActiveSpace>& active);

Result<std::vector<std::string>> list_local_mailbox_emails(
    Db& db, const std::vector<std::string>& team_ids);

// The server's switch for AI screening on the desktop: false when signed out; the cached
// record's switch while "shell.json" is at most 299 whole seconds old at `now`; otherwise the
// fetched record's (saved), or on failure the cached one, else false. Each change of the
// reported value is logged once: "[AI] 服务端的桌面端初筛开关：开" or "…关". Never fails.
bool desktop_screening_enabled(const AppState& state);
bool desktop_screening_enabled(const AppState& state, SysTime now);

// Whether this desktop screens mail: false without a gateway client; the client's local override
// when it has one; otherwise the server's switch (`desktop_screening_enabled`). Never fails.
bool desktop_screening_on(const AppState& state);

// The active space's organization when the user's tenant role there is exactly "owner" and the
// organization id is not empty; none otherwise (an "admin" is not the owner). From the cached
// record, fetched (and saved) when nothing is cached; the fetch's failure unchanged.
ApiResult<std::optional<std::string>> require_account_owner(const AppState& state);

// The id of the cached record's effective active space; never asks the gateway.
std::optional<std::string> cached_active_space_id(const AppState& state);

}  // namespace corvane
