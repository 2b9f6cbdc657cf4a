/*
 * Keeps the signed-in account in small files beside the database and turns it into the space a
 * request works in. Control runs from `resolve_active_space` to `cached_or_fetched_account`, which
 * asks the gateway only when `load_shell_cache` gives nothing, and on to
 * `space_context_from_account`, which touches no file. A failed read comes back as an empty
 * optional and a failed write ends in a log line, so the errors a caller can meet are the fetch's
 * own and the 403 for an account without a space. Paths come from `shell_file`, which keeps
 * readers and writers on the same names.
 */
#include "api/shell/shell_cache.h"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <shared_mutex>
#include <sstream>
#include <system_error>

#include "analytics/track_event.h"
#include "api/shell/shell.h"
#include "base/file_replace.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr const char* kShellCacheNoSpace =
    "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队";

// A user record that is no object gives none as well, so the callers can chain `value_or` without
// looking at its shape first.
std::optional<std::string> shell_cache_non_empty_text(const nlohmann::json& user, const char* key) {
    if (!user.is_object()) return std::nullopt;
    auto it = user.find(key);
    if (it == user.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// The first entry with a matching id decides. The result is empty both when no entry matches and
// when the match has no text "name". Entries are raw JSON, hence the kind checks before each
// comparison.
std::string team_name(const Account& account, std::string_view team_id) {
    for (const nlohmann::json& entry : effective_space_list(account)) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || *id != team_id) continue;
        auto name = entry.find("name");
        return name != entry.end() && name->is_string() ? name->get<std::string>() : "";
    }
    return "";
}


}  // namespace

// `replace_extension` adds the dot itself and drops only the last extension: "my.data.db" with
// "space" becomes "my.data.space".
std::filesystem::path shell_file(const std::filesystem::path& db_path, std::string_view suffix) {
    std::filesystem::path path = db_path;
    path.replace_extension(std::string(suffix));
    return path;
}

std::filesystem::path shell_file(const AppState& state, std::string_view suffix) {
    return shell_file(*state.db_path, suffix);
}

std::optional<std::string> load_current_space(const AppState& state) {
    return load_current_space(*state.db_path);
}

std::optional<std::string> load_current_space(const std::filesystem::path& db_path) {
    auto text = read_whole_file(shell_file(db_path, "space"));
    // Bytes that are no UTF-8 are turned away before the Unicode trim, which works on characters,
    // sees them.
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    const std::string_view id = trim_unicode_space(*text);
    if (!is_uuid(id)) return std::nullopt;
    return std::string(id);
}

std::optional<Account> load_shell_cache(const AppState& state) {
    auto text = read_whole_file(shell_file(state, "shell.json"));
    if (!text) return std::nullopt;
    // The read fails when a required key such as "profileId" is absent, so a valid JSON file of
    // another shape also counts as no cache and leads the callers to a fresh fetch.
    auto account = read_json_text<Account>(*text);
    if (!account) return std::nullopt;
    return std::move(*account);
}

void save_current_space(const AppState& state, const std::optional<std::string>& id) {
    const std::filesystem::path path = shell_file(state, "space");
    if (!id) {
        remove_shell_file(path, "当前空间");
        return;
    }
    if (auto saved = replace_file(path, *id); !saved)
        log_line(fmt::format("[SHELL] 记当前空间失败：{}", saved.error().full_text()));
}

void remove_shell_file(const std::filesystem::path& path, std::string_view label) {
    std::error_code ec;
    // The overload with `ec` reports a failure instead of throwing, which lets `clear_shell_cache`
    // go on to its next file.
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        log_line(fmt::format("[SHELL] 删除{}失败：{}", label, ec.message()));
}

std::optional<std::int64_t> shell_cache_age_seconds(const AppState& state, SysTime now) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(shell_file(state, "shell.json"), ec);
    if (ec) return std::nullopt;
    // File times count from the file clock's own epoch, so the value is moved to system time
    // before it is compared with `now`.
    const SysTime at =
        std::chrono::time_point_cast<SysTime::duration>(std::chrono::file_clock::to_sys(written));
    // Tested before the cast, which cuts toward zero: a write time half a second ahead of `now`
    // would otherwise become age 0 and pass as brand new.
    if (at > now) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(now - at).count();
}

void save_shell_cache(const AppState& state, const Account& account) {
    // Only tried, never waited for: saving the shell must not wait on analytics.
    if (account.analytics_enabled) apply_analytics_switch(*account.analytics_enabled);
    // With `replace`, a text holding broken UTF-8 is written with substitute characters; the
    // default handler would throw out of a function that promises not to fail its caller.
    const std::string text =
        account_json(account).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (auto saved = replace_file(shell_file(state, "shell.json"), text); !saved)
        log_line("[SHELL] 保存外壳缓存失败：" + saved.error().full_text());
}

void clear_shell_cache(const AppState& state) {
    // "space" holds a bare id with no mark of its account, so a file left behind would be taken as
    // the remembered space of whoever signs in next.
    const std::pair<const char*, const char*> files[] = {
        {"shell.json", "外壳缓存"}, {"shell-extras.json", "启用的应用"}, {"space", "当前空间"}};
    for (const auto& [suffix, label] : files) remove_shell_file(shell_file(state, suffix), label);
}

void set_cached_user_name(const AppState& state, std::string_view name) {
    // The typed read is only a gate and its result is dropped. The edit below works on the raw
    // text, because writing an `Account` back would lose members its form does not know.
    if (!load_shell_cache(state)) return;
    const std::filesystem::path path = shell_file(state, "shell.json");
    auto text = read_whole_file(path);
    if (!text) return;
    // Edited as text in its own member order, so nothing else of the record changes.
    auto record = nlohmann::ordered_json::parse(*text, nullptr, false);
    // The file was read a second time after the gate and may have been replaced in between, so the
    // text is parsed without exceptions and its shape tested again.
    if (!record.is_object()) return;
    nlohmann::ordered_json& user = record["user"];
    // A null user becomes an object holding the name; a user of another kind is no record of
    // ours to change.
    if (user.is_null()) user = nlohmann::ordered_json::object();
    if (!user.is_object()) return;
    user["name"] = std::string(name);
    if (auto saved = replace_file(
            path, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        !saved)
        log_line("[SHELL] 保存外壳缓存失败：" + saved.error().full_text());
}

// A cached copy is answered without the lock and whatever its age. On the other path the lock
// lives until the return, covering both the request and the save. `std::shared_mutex` is not
// recursive, so a caller must not hold `shell_refresh_lock` already.
ApiResult<Account> cached_or_fetched_account(const AppState& state) {
    if (std::optional<Account> cached = load_shell_cache(state)) return std::move(*cached);
    // Shared with other shell reads; a space switch waits for it, or it for the switch.
    std::shared_lock lock(shell_refresh_lock());
    auto fetched = request_desktop_shell(state);
    if (!fetched) return refuse(std::move(fetched.error()));
    save_shell_cache(state, *fetched);
    return std::move(*fetched);
}

ApiResult<SpaceContext> resolve_active_space(const AppState& state) {
    auto account = cached_or_fetched_account(state);
    if (!account) return refuse(std::move(account.error()));
    return space_context_from_account(*account);
}

// For an account with only a personal space whose role is "owner", `effective_active_space`
// supplies the kind "personal" and the chain role "team_admin"; the result then has role
// "team_admin", space name "我的" and tenant role "owner".
ApiResult<SpaceContext> space_context_from_account(const Account& account) {
    const std::optional<ActiveSpace> active = effective_active_space(account);
    if (!active) return refuse(api_error_with_status(403, kShellCacheNoSpace));

    SpaceContext space;
    space.profile_id = account.profile_id;
    space.organization_id = active->organization_id;
    space.team_id = active->id;
    space.display_name =
        shell_cache_non_empty_text(account.user, "name")
            .value_or(shell_cache_non_empty_text(account.user, "email").value_or("我"));
    space.role = active->chain_role.value_or("viewer");
    space.is_personal = active->space_kind == "personal";
    space.space_name = space.is_personal ? "我的" : team_name(account, active->id);
    // The record form does not require "teamType" of an active space, so an empty text here can
    // also mean that the key was absent.
    space.team_type = active->team_type.empty() ? "general" : active->team_type;
    space.tenant_role = active->tenant_role.value_or("");
    if (account.user.is_object()) {
        auto email = account.user.find("email");
        if (email != account.user.end() && email->is_string())
            space.email = email->get<std::string>();
    }
    return space;
}

}  // namespace corvane
