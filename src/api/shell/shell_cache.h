// The cached desktop shell data as the rest of the back end reads it: the account record in
// "shell.json", the enabled apps in "shell-extras.json" and the remembered current space in
// "space", each named like the database file with its extension replaced ("quillnest.shell.json"
// next to "quillnest.db"), and the request's space (`SpaceContext`) derived from the account.
// The shell area fetches and rewrites these files; what is here reads them, clears them at
// sign-in and sign-out, and rewrites the user's name after a profile save.
// Files have no lock: a writer replaces a file whole, a reader that meets a broken file treats
// it as absent. Blocking file access; call from the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/api_result.h"
#include "api/shell/shell_records.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// The user, the active space and the user's standing in it, as the shell data give them.
struct SpaceContext {
    std::string profile_id;
    std::string organization_id;
    // The active space's id: a team, or the personal space.
    std::string team_id;
    // The user record's "name" when a non-empty text, else its "email" when a non-empty text,
    // else "我".
    std::string display_name;
    // The space's team role, "viewer" without one; "team_admin" in the personal space.
    std::string role;
    // "我的" for a personal space, else the name the account's space list gives for `team_id`.
    std::string space_name;
    // "general" when the space gives none.
    std::string team_type;
    // The organization role; in a personal space without one, the personal space's role.
    std::string tenant_role;
    // The user record's "email" when it is a text (an empty one included).
    std::optional<std::string> email;
    bool is_personal = false;
};

// "<database file stem>.<suffix>" beside the database file.
std::filesystem::path shell_file(const std::filesystem::path& db_path, std::string_view suffix);
std::filesystem::path shell_file(const AppState& state, std::string_view suffix);

// The remembered current space: the "space" file's content without surrounding white space when
// that is a hyphenated UUID; none for a missing, unreadable or malformed file. Never fails.
std::optional<std::string> load_current_space(const std::filesystem::path& db_path);
std::optional<std::string> load_current_space(const AppState& state);

// Remembers `id` in "space" (written without a line end), or forgets the remembered space when
// none is given. A failed write is logged "[SHELL] 记当前空间失败：{}"; never fails its caller.
void save_current_space(const AppState& state, const std::optional<std::string>& id);

// Deletes one shell cache file: a missing file is no error and logs nothing; another failure is
// logged "[SHELL] 删除{label}失败：{}".
void remove_shell_file(const std::filesystem::path& path, std::string_view label);

// The account in "shell.json", or none when the file is missing, unreadable or not an account.
std::optional<Account> load_shell_cache(const AppState& state);

// Whole seconds from the last write of "shell.json" to `now`; none when the file is missing, its
// time unreadable, or that time lies after `now` (a clock turned back).
std::optional<std::int64_t> shell_cache_age_seconds(const AppState& state, SysTime now);

// Replaces "shell.json" with the account's record form (a reader never meets half a file) and
// hands its analytics switch on. A failed write is logged "[SHELL] 保存外壳缓存失败：…" with its
// causes; never fails its caller.
void save_shell_cache(const AppState& state, const Account& account);

// Deletes "shell.json", "shell-extras.json" and "space", each on its own: a missing file is no
// error; another failure is logged "[SHELL] 删除{}失败：{}" and the next file is still deleted.
void clear_shell_cache(const AppState& state);

// When "shell.json" holds an account, sets its user record's "name" to `name` and saves the file
// (other members kept as they are); otherwise does nothing. A failed save is logged
// "[SHELL] 保存外壳缓存失败：…".
void set_cached_user_name(const AppState& state, std::string_view name);

// The cached account; when nothing is cached, the account fetched with `request_desktop_shell`
// (api/shell/shell.h) and cached first, that fetch's failures answered unchanged.
ApiResult<Account> cached_or_fetched_account(const AppState& state);

// The request's space from the cached account; when nothing is cached, the account is fetched
// with `request_desktop_shell` (api/shell/shell.h) and cached first, and that fetch's failures are the
// answer unchanged (401 when signed out, 403 for "NO_WORKSPACE", 502 …). An account without any
// space: 403 "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队".
ApiResult<SpaceContext> resolve_active_space(const AppState& state);

// The space of an account (`effective_active_space`) with the user's standing in it; 403
// "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队" when it has neither.
ApiResult<SpaceContext> space_context_from_account(const Account& account);

}  // namespace corvane
