/*
 * Builds the JSON that describes the signed-in account, its spaces and its rights, and answers
 * related questions such as the screening switch. An Account comes from the desktop-shell workflow
 * through request_desktop_shell or from the shell cache; build_shell then joins it with the local
 * mailboxes and the extras. Fetches that save the cache here hold shell_refresh_lock in shared
 * mode from the request to the save. The status of a failed request steers fetch_desktop_shell:
 * 502 lets it fall back to the cache, 401 clears the cache.
 */
#include "api/shell/shell.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "api/onboarding/onboarding.h"
#include "api/shell/shell_cache.h"
#include "api/shell/shell_extras.h"
#include "gateway/workflow.h"
#include "base/logging.h"
#include "session/session_store.h"
#include "gateway/token_refresh.h"
#include "updater/state.h"
#include "base/timing.h"

namespace corvane {

namespace {

constexpr const char* kNoSpace = "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队";
constexpr const char* kUnreachable = "连不上 corvane 服务，请检查网络后重试";

std::optional<std::string> shell_text_member(const nlohmann::json& body, const char* key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool signed_in(const AppState& state) {
    return state.access.session && is_signed_in(*state.access.session);
}

// One call and its judgement; `retried` is true on the second call after a refused space.
ApiResult<Account> request_once(const AppState& state, bool retried) {
    auto reply = call_workflow(state.access, "desktop-shell", {{"skip_extras", true}});
    if (!reply) return refuse(std::move(reply.error()));
    const nlohmann::json& body = reply->body;
    const std::optional<std::string> code = shell_text_member(body, "code");

    // A retry makes sense only when a saved space can be dropped. The file goes before the second
    // call, which then runs without it, and `retried` limits this to one repeat even if the file
    // couldn't be removed.
    if (code == "SPACE_FORBIDDEN" && !retried && load_current_space(state)) {
        log_line("[SHELL] 进不了上次的空间，回到默认的空间");
        remove_shell_file(shell_file(state, "space"), "当前空间");
        return request_once(state, true);
    }
    const std::string message = shell_text_member(body, "message").value_or("");

    if (body.is_object() && body.value("success", nlohmann::json()) == true) {
        const nlohmann::json data = body.value("data", nlohmann::json());
        auto account = read_json<Account>(data);
        if (!account) {
            log_line("[SHELL] desktop-shell 返回的数据不对：" + account.error().full_text());
            // Data of the wrong shape shares the status of an unreachable service, so
            // fetch_desktop_shell falls back to the cache for it as well.
            return refuse(api_error_with_status(502, "corvane 服务返回的数据不对，请稍后重试"));
        }
        // Remembers the space the service chose, but only while none is saved, so a saved choice
        // isn't overwritten. A personal space isn't saved.
        if (!load_current_space(state) && account->active_space &&
            !account->active_space->id.empty() && account->active_space->space_kind != "personal")
            save_current_space(state, account->active_space->id);
        return std::move(*account);
    }
    // These two are 403 because they're answers about the account, not outages: the cache must not
    // hide them.
    if (code == "SPACE_FORBIDDEN") return refuse(api_error_with_status(403, message));
    if (code == "NO_WORKSPACE") return refuse(api_error_with_status(403, kNoSpace));
    log_line(fmt::format("[SHELL] desktop-shell 返回 {}：{}",
                         code ? fmt::format("Some(\"{}\")", *code) : std::string("None"), message));
    return refuse(api_error_with_status(502, kUnreachable));
}

bool shell_has_text(const std::optional<std::string>& value, std::string_view text) {
    return value && *value == text;
}

// 0 before the first evaluation, 1 off, 2 on; exchanged atomically so each change logs once.
std::atomic<std::uint8_t> g_last_screening_switch{0};

}  // namespace

std::shared_mutex& shell_refresh_lock() {
    // Created on first use and shared by the whole process. Shared holders don't block each other,
    // while an exclusive holder waits until running fetches have saved.
    static std::shared_mutex lock;
    return lock;
}

std::vector<std::string> account_space_ids(const Account& account,
                                           const std::optional<ActiveSpace>& active) {
    // The set removes duplicates and sorts: listed "b" and "a", personal "a" and active "c" give
    // a, b, c. The personal and active spaces are added separately in case the list lacks them.
    std::set<std::string> ids;
    for (const nlohmann::json& entry : effective_space_list(account)) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id != entry.end() && id->is_string()) ids.insert(id->get<std::string>());
    }
    if (account.personal_space) ids.insert(account.personal_space->id);
    if (active) ids.insert(active->id);
    return {ids.begin(), ids.end()};
}

ApiResult<Account> request_desktop_shell(const AppState& state) {
    return request_once(state, false);
}

ApiReply get_desktop_shell(const AppState& state, const ApiRequest& request) {
    if (query_param(request, "cached") != "1") return fetch_desktop_shell(state);
    if (!signed_in(state)) return login_required_error();
    auto cached = load_shell_cache(state);
    if (!cached) return api_error_with_status(404, "本机还没有外壳缓存");
    return build_shell(state, *cached, false);
}

ApiReply fetch_desktop_shell(const AppState& state) {
    if (!signed_in(state)) return login_required_error();
    TimingSpan span("外壳");
    Account account;
    bool fresh = true;
    {
        // Held over request and save together, so an exclusive holder can't get in between and
        // then have its work overwritten by an older answer. It's released before build_shell.
        std::shared_lock lock(shell_refresh_lock());
        auto fetched = request_desktop_shell(state);
        if (fetched) {
            save_shell_cache(state, *fetched);
            account = std::move(*fetched);
        } else if (fetched.error().status == 502) {
            log_line("[SHELL] " + fetched.error().message);
            auto cached = load_shell_cache(state);
            if (!cached) return std::move(fetched.error());
            account = std::move(*cached);
            fresh = false;
        } else {
            // A refused sign-in makes the cached account void; other errors, such as 403, leave
            // the cache in place.
            if (fetched.error().status == 401) clear_shell_cache(state);
            return std::move(fetched.error());
        }
    }
    record_stage_timing(span, "desktop-shell 工作流");
    apply_min_desktop_version(account.min_desktop_version);
    return build_shell(state, account, fresh);
}

Result<std::vector<std::string>> list_local_mailbox_emails(
    Db& db, const std::vector<std::string>& team_ids) {
    // The ids travel as one JSON array, so a single placeholder takes any number of them; an empty
    // list becomes [] and matches no row.
    nlohmann::json ids = nlohmann::json::array();
    for (const std::string& id : team_ids) ids.push_back(id);
    auto stmt = db.prepare(
        "SELECT DISTINCT email FROM mailbox_connections WHERE removal_started_at IS NULL AND "
        "team_id IN (SELECT value FROM json_each(?1)) ORDER BY email");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, ids.dump()); !bound) return fail(std::move(bound.error()));
    std::vector<std::string> emails;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) return emails;
        emails.push_back(stmt->column_text(0));
    }
}

ApiReply build_shell(const AppState& state, const Account& account, bool fresh) {
    auto db = open_database(*state.db_path);
    if (!db) return internal_error_reply(db.error());

    const std::optional<ActiveSpace> active = effective_active_space(account);
    std::vector<std::string> emails = account.account_emails;
    auto local = list_local_mailbox_emails(*db, account_space_ids(account, active));
    if (!local) return api_internal_error(local.error());
    // Local addresses go after the account's own, whose order is kept. The comparison is exact, so
    // a difference in capitals makes a second entry.
    for (std::string& address : *local) {
        if (std::find(emails.begin(), emails.end(), address) == emails.end())
            emails.push_back(std::move(address));
    }
    if (!active) return api_error_with_status(403, kNoSpace);

    const Extras extras = load_shell_extras(state, account, active->organization_id);
    // Null means not checked, which differs from false: a shell built from the cache doesn't ask.
    const nlohmann::json onboarding = fresh ? check_onboarding_completed(state) : nullptr;

    // The range is checked before multiplying: 30 gives 30000, while 0, 61 or no value keeps 5000.
    std::uint64_t push_delay_ms = 5000;
    if (account.inbox_push_delay_seconds && *account.inbox_push_delay_seconds >= 1 &&
        *account.inbox_push_delay_seconds <= 60)
        push_delay_ms = *account.inbox_push_delay_seconds * 1000;

    nlohmann::json spaces = nlohmann::json::array();
    for (const nlohmann::json& entry : effective_space_list(account)) spaces.push_back(entry);

    // Taken from the personal space, not the active one, so the right to create teams stays the
    // same whichever space is open.
    const bool owns_account =
        account.personal_space && shell_has_text(account.personal_space->role, "owner");
    // Whose account the active space belongs to, for texts that name it ("ask its owner"): only
    // when it is someone else's and the gateway named them.
    nlohmann::json owner = nullptr;
    const auto& named = account.account_owner;
    if (!shell_has_text(active->tenant_role, "owner") && named.is_object() &&
        named.contains("name") && named["name"].is_string() &&
        !named["name"].get_ref<const std::string&>().empty()) {
        const auto email = named.find("email");
        owner = {{"name", named["name"]},
                 {"email", email != named.end() && email->is_string() ? *email : nlohmann::json(nullptr)}};
    }
    // Rights come from two roles. tenant_role decides on the tenant and billing: an "admin" may
    // manage the tenant but not billing. chain_role decides on the team, and a personal space lets
    // the user act without any chain_role.
    nlohmann::json shell = {
        {"user", account.user},
        {"accountEmails", emails},
        {"accountOwner", std::move(owner)},
        {"spaces", std::move(spaces)},
        {"activeTenantId", active->organization_id},
        {"activeTeamId", active->id},
        {"activeTeamType", active->team_type},
        {"teamWorkflowEnabled", false},
        {"aiGuidancePending", 0},
        {"aiServiceReady", state.access.gateway != nullptr},
        {"onboarding", onboarding},
        {"canManageTenant", shell_has_text(active->tenant_role, "owner") ||
                                shell_has_text(active->tenant_role, "admin")},
        {"canCreateTeams", owns_account},
        {"canManageBilling", shell_has_text(active->tenant_role, "owner")},
        {"canManageTeam", shell_has_text(active->chain_role, "team_admin")},
        {"canActInSpace", active->space_kind == "personal" ||
                              shell_has_text(active->chain_role, "member") ||
                              shell_has_text(active->chain_role, "team_admin")},
        {"isPlatformAdmin", false},
        {"enabledAppIds", extras.enabled_app_ids},
        {"inboxPushDelayMs", push_delay_ms},
    };
    return ApiReply::json(shell);
}

bool desktop_screening_enabled(const AppState& state) {
    return desktop_screening_enabled(state, std::chrono::system_clock::now());
}

bool desktop_screening_enabled(const AppState& state, SysTime now) {
    if (!signed_in(state)) return false;
    std::optional<bool> value;
    // A cache of 299 seconds is still used; at 300 the switch is fetched again.
    if (auto age = shell_cache_age_seconds(state, now); age && *age <= 299) {
        if (auto cached = load_shell_cache(state)) value = cached->desktop_screening;
    }
    if (!value) {
        std::shared_lock lock(shell_refresh_lock());
        auto fetched = request_desktop_shell(state);
        if (fetched) {
            save_shell_cache(state, *fetched);
            value = fetched->desktop_screening;
        } else {
            // Any failure falls back to the cache whatever its age, and the switch counts as off
            // without one. Unlike in fetch_desktop_shell, a 401 here doesn't clear the cache.
            log_line("[SHELL] 取初筛开关失败，用上次的：" + fetched.error().message);
            auto cached = load_shell_cache(state);
            value = cached && cached->desktop_screening;
        }
    }
    const std::uint8_t mark = *value ? 2 : 1;
    // The exchange returns the previous mark, so of several threads that see the same change only
    // one logs it.
    if (g_last_screening_switch.exchange(mark) != mark)
        log_line(std::string("[AI] 服务端的桌面端初筛开关：") + (*value ? "开" : "关"));
    return *value;
}

bool desktop_screening_on(const AppState& state) {
    if (!state.access.gateway) return false;
    if (state.access.gateway->desktop_screening) return *state.access.gateway->desktop_screening;
    return desktop_screening_enabled(state);
}

// A user who isn't the owner isn't refused here: that case is a success with an empty optional,
// which the caller has to test. An owner whose organization id is empty is treated the same way.
ApiResult<std::optional<std::string>> require_account_owner(const AppState& state) {
    auto account = cached_or_fetched_account(state);
    if (!account) return refuse(std::move(account.error()));
    // The space the user works in decides, not the personal one: the owner of their own
    // account who works in someone else's team does not pay for that team's account.
    const std::optional<ActiveSpace> active = effective_active_space(*account);
    if (active && shell_has_text(active->tenant_role, "owner") && !active->organization_id.empty())
        return std::optional<std::string>(active->organization_id);
    return std::optional<std::string>();
}

std::optional<std::string> cached_active_space_id(const AppState& state) {
    // Reads the cache alone and starts no fetch; the answer may be old, and nothing means no cache
    // or no active space.
    auto account = load_shell_cache(state);
    if (!account) return std::nullopt;
    auto active = effective_active_space(*account);
    if (!active) return std::nullopt;
    return active->id;
}

}  // namespace corvane
