#include "api/shell/spaces.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "api/tidy/mail_tidy.h"
#include "api/shell/shell.h"
#include "api/shell/shell_cache.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "mail/account_registry.h"
#include "mail/idle_watch.h"
#include "session/session_store.h"
#include "base/timing.h"
#include "core/tray_status.h"
#include "base/unicode.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr const char* kSpacesNoSpace = "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队";
constexpr const char* kSpaceRefused = "你不能进入这个空间";
constexpr const char* kTeamRefused = "你不能进入这个团队";

// The member `key` of a JSON object body when it is a text; none for a missing or broken body.
std::optional<std::string> spaces_body_text(std::string_view body, const char* key) {
    auto parsed = parse_json_text(body);
    if (!parsed || !parsed->value.is_object()) return std::nullopt;
    auto it = parsed->value.find(key);
    if (it == parsed->value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The personal space is the gateway's default: choosing it forgets the remembered space.
void remember_space(const AppState& state, const Account& account, const std::string& target) {
    if (account.personal_space && account.personal_space->id == target)
        save_current_space(state, std::nullopt);
    else
        save_current_space(state, target);
}

std::optional<std::string> effective_id(const Account& account) {
    auto active = effective_active_space(account);
    if (!active) return std::nullopt;
    return active->id;
}

void clear_registry(const AppState& state) {
    if (state.mail_accounts) state.mail_accounts->clear_mail_accounts();
}

// The switch itself, under the exclusive shell lock: a shell read asked for the old space and
// answered after the switch would otherwise put that space back into "shell.json" and "space".
// The follow-ups run after the lock is let go, since they take locks of their own.
ApiResult<> switch_space_locked(const AppState& state, std::string_view id, bool& space_changed) {
    std::unique_lock lock(shell_refresh_lock());
    const std::string target = unicode_lower(id);
    std::optional<Account> account = load_shell_cache(state);
    if (!account || !account_lists_space(target, *account)) {
        auto fetched = request_desktop_shell(state);
        if (!fetched) return refuse(std::move(fetched.error()));
        account = std::move(*fetched);
    }
    if (!account_lists_space(target, *account))
        return refuse(api_error_with_status(403, kSpaceRefused));

    const std::optional<std::string> space_before = effective_id(*account);
    const std::optional<std::string> remembered_before = load_current_space(state);
    remember_space(state, *account, target);

    auto fresh = request_desktop_shell(state);
    if (!fresh) {
        // Named functions and table queries must never address two different spaces: the
        // remembered space goes back to what the shell cache was fetched for.
        save_current_space(state, remembered_before);
        return refuse(std::move(fresh.error()));
    }
    save_shell_cache(state, *fresh);
    const std::optional<std::string> space_after = effective_id(*fresh);
    // A gateway that fell back to another space has changed the active space all the same, so
    // the previous space's background state is reset either way.
    space_changed = space_after != space_before || space_after == target;
    if (space_after != target) return refuse(api_error_with_status(403, kSpaceRefused));
    return {};
}

// Entering a team within the current organization, under the exclusive shell lock as above.
ApiResult<> enter_team_locked(const AppState& state, const std::string& target) {
    std::unique_lock lock(shell_refresh_lock());
    auto current = request_desktop_shell(state);
    if (!current) return refuse(std::move(current.error()));
    const std::optional<ActiveSpace> active_before = effective_active_space(*current);
    if (!active_before) return refuse(api_error_with_status(403, kSpacesNoSpace));

    const std::optional<std::string> remembered_before = load_current_space(state);
    remember_space(state, *current, target);

    auto fresh = request_desktop_shell(state);
    if (!fresh) {
        save_current_space(state, remembered_before);
        if (fresh.error().status == 403) return refuse(api_error_with_status(403, kTeamRefused));
        return refuse(std::move(fresh.error()));
    }
    const std::optional<ActiveSpace> active_after = effective_active_space(*fresh);
    // A team is entered this way only within the organization the user is working in.
    if (!active_after || active_after->id != target ||
        active_after->organization_id != active_before->organization_id) {
        save_current_space(state, remembered_before);
        return refuse(api_error_with_status(403, kTeamRefused));
    }
    save_shell_cache(state, *fresh);
    return {};
}

}  // namespace

void run_space_follow_ups(const AppState& state) {
    set_tray_unread_count(0);
    pause_running_tidy_jobs(state, "切换了空间，回到原空间后点继续");
    clear_registry(state);
    if (state.sync_wake) state.sync_wake->notify();
}

ApiReply set_context_space(const AppState& state, const ApiRequest& request) {
    const std::string id =
        unicode_lower(trim_unicode_space(spaces_body_text(request.body, "spaceId").value_or("")));
    if (id.empty()) return api_error_with_status(400, "请选择要进入的空间");
    if (auto switched = switch_space(state, id); !switched) return std::move(switched.error());
    return ApiReply::json({{"success", true}});
}

ApiResult<> switch_space(const AppState& state, std::string_view id) {
    bool space_changed = false;
    ApiResult<> switched = switch_space_locked(state, id, space_changed);
    if (space_changed) run_space_follow_ups(state);
    return switched;
}

ApiReply set_context_team(const AppState& state, const ApiRequest& request) {
    const std::optional<std::string> given = spaces_body_text(request.body, "teamId");
    if (!given || given->empty()) return api_error_with_status(400, "请选择要切换到的团队");
    if (given->size() != 36 || !is_uuid(*given)) return api_error_with_status(403, kTeamRefused);
    const std::string target = unicode_lower(*given);

    if (auto entered = enter_team_locked(state, target); !entered)
        return std::move(entered.error());
    run_space_follow_ups(state);
    return ApiReply::json({{"success", true}});
}

void apply_space_change(const AppState& state, std::string_view team_id) {
    {
        std::unique_lock lock(shell_refresh_lock());
        const std::optional<std::string> remembered_before = load_current_space(state);
        clear_shell_cache(state);
        if (team_id.size() == 36 && is_uuid(team_id))
            save_current_space(state, unicode_lower(team_id));
        else
            save_current_space(state, remembered_before);
    }
    run_space_follow_ups(state);
}

ApiReply check_session_renewal(const AppState& state) {
    return check_session_renewal(state, [] { return std::chrono::system_clock::now(); });
}

ApiReply check_session_renewal(const AppState& state, const std::function<SysTime()>& now) {
    if (!state.access.session || !is_signed_in(*state.access.session))
        return api_error_with_status(401, "未登录");
    const nlohmann::json extended = {{"extended", true}, {"refreshed", false}};
    std::unique_lock lock(shell_refresh_lock());

    // The time is read only now: a shell read that held the lock before us has just written the
    // file, and that write must count as recent.
    if (auto age = shell_cache_age_seconds(state, now()); age && *age <= 59)
        return ApiReply::json(extended);

    TimingSpan span("续期校验");
    auto fetched = request_desktop_shell(state);
    if (fetched) {
        save_shell_cache(state, *fetched);
        return ApiReply::json(extended);
    }
    const std::uint16_t status = fetched.error().status;
    if (status == 401 || status == 403) {
        // All of it under the lock, so no fresh shell read rebuilds "shell.json" in between.
        store_session(*state.access.session, std::nullopt);
        set_tray_unread_count(0);
        clear_shell_cache(state);
        clear_registry(state);
        stop_idle_watchers();
        pause_running_tidy_jobs(state, "登录已失效，登录后点继续");
        return api_error_with_status(401, "账号已停用或没有可用的账户");
    }
    log_line(fmt::format("[SESSION] 续期时校验成员状态失败：{}", fetched.error().message));
    return api_error_with_status(503, "暂时无法续期");
}

}  // namespace corvane
