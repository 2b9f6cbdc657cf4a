/*
 * Exchanges a typed address and one-time code for gateway tokens, and drops them again at
 * sign-out. Both sign-in handlers send a reply they cannot use through one error mapper, and
 * verification touches local state only after a token reply has parsed. From there the order
 * matters: the session is stored first, then the cached views are emptied, and a plain sign-in
 * ends by starting the workspace repair on a detached thread that takes the shell lock before the
 * handler answers. Sign-out carries out its local steps whatever the gateway says and looks at the
 * result of the save last.
 */
#include "api/account/auth.h"

#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "analytics/track_event.h"
#include "api/tidy/mail_tidy.h"
#include "api/shell/shell.h"
#include "api/shell/shell_cache.h"
#include "gateway/failures.h"
#include "base/logging.h"
#include "mail/account_registry.h"
#include "mail/idle_watch.h"
#include "session/session_store.h"
#include "gateway/token_refresh.h"
#include "core/tray_status.h"
#include "base/unicode.h"

namespace corvane {

namespace {

constexpr const char* kPlatform = "Linux";

constexpr const char* kNoGateway =
    "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT，"
    "正式包打包时编进去";

bool english(std::string_view lang) { return lang == "en"; }

bool is_2xx(std::uint16_t status) { return status >= 200 && status <= 299; }

// std::getenv returns char*, so its address does not convert to the pointer type that device_label
// takes; this wrapper has the matching signature.
const char* environment_value(const char* name) { return std::getenv(name); }

// The gateway could not be asked at all.
ApiError unreachable(const Error& error, std::string_view lang) {
    // The error's full text goes only to the log; the page gets a fixed sentence.
    log_line("[STONEWICK] " + error.full_text());
    return api_error_with_status(502, english(lang) ? "Can't reach the sign-in service. Check "
                                                      "your network and try again."
                                                    : "连不上登录服务，请检查网络后重试");
}

// The per-account services that a change of account resets.
void clear_mail_accounts(const AppState& state) {
    if (state.mail_accounts) state.mail_accounts->clear_mail_accounts();
}
void reset_tray_unread_count() { set_tray_unread_count(0); }

}  // namespace

const RecordForm<CodeBody>& CodeBody::json_form() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid; C++ makes this initialisation safe between threads.
    static const RecordForm<CodeBody> form("CodeBody", 0,
                                           {
                                               field("email", &CodeBody::email, read_string),
                                               field("code", &CodeBody::code, read_string),
                                           });
    return form;
}

CodeBody read_code_body(std::string_view body) {
    // The handlers do not stop at empty fields: they pass them on, and the gateway's reply decides
    // the answer.
    auto record = read_json_text<CodeBody>(body);
    return record ? std::move(*record) : CodeBody{};
}

std::string device_label(const char* (*getenv)(const char*)) {
    // The order is the priority, and an empty value counts as unset: USER="" with USERNAME="ann"
    // gives the label ending in "ann".
    for (const char* name : {"USER", "USERNAME"}) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0')
            return fmt::format("桌面版 · {} · {}", kPlatform, value);
    }
    return fmt::format("桌面版 · {}", kPlatform);
}

ApiError map_login_error(std::string_view function, const WorkflowReply& reply,
                         std::string_view lang) {
    const nlohmann::json& body = reply.body;
    // The gateway's wording reaches the page only with both texts and a failing status. A 429 with
    // "error" and "code" stays 429, a 1200 becomes 500, and the same body with status 200 falls
    // through to the 503 below. The is_string tests must come first, because get_ref throws on
    // another type.
    if (body.is_object()) {
        auto error = body.find("error");
        auto code = body.find("code");
        if (error != body.end() && error->is_string() &&
            !error->get_ref<const std::string&>().empty() && code != body.end() &&
            code->is_string() && reply.status >= 400)
            return api_error_with_status(reply.status < 1000 ? reply.status : 500,
                                         error->get<std::string>());
    }
    // Also reached by a 2xx reply that the caller could not use, so the status logged in the
    // second branch can be 200.
    if (auto code = error_code_of(body))
        log_line(fmt::format("[LOGIN] {} 被网关拦下：{}", function, gateway_code_text(*code)));
    else
        log_line(fmt::format("[LOGIN] {} 返回 HTTP {}：{}", function, reply.status,
                             reply_error_text(body)));
    return api_error_with_status(503, english(lang) ? "Sign-in is temporarily unavailable. "
                                                      "Please try again later."
                                                    : "登录服务暂时不可用，请稍后再试");
}

ApiReply request_login_code(const AppState& state, const ApiRequest& request) {
    const CodeBody body = read_code_body(request.body);
    if (!state.access.gateway) return api_error_with_status(503, kNoGateway);
    auto reply = post_workflow(*state.access.gateway, kLoginCodeRequest,
                               {{"email", body.email}, {"lang", request.lang}}, std::nullopt);
    if (!reply) return unreachable(reply.error(), request.lang);
    const nlohmann::json& answer = reply->body;
    // A 2xx status alone is not success: the body may still carry a gateway error code, or lack
    // the text that is handed on to the page. The contains test must precede the indexing, since a
    // const JSON object may not be indexed by a missing key.
    if (is_2xx(reply->status) && answer.is_object() && answer.contains("message") &&
        answer["message"].is_string() && !error_code_of(answer))
        return ApiReply::json({{"success", true}, {"message", answer["message"]}});
    return map_login_error(kLoginCodeRequest, *reply, request.lang);
}

ApiReply verify_login(const AppState& state, const ApiRequest& request) {
    const CodeBody body = read_code_body(request.body);
    const std::string device = device_label(environment_value);
    if (!state.access.gateway) return api_error_with_status(503, kNoGateway);
    auto reply = post_workflow(*state.access.gateway, kLoginVerify,
                               {{"email", body.email},
                                {"code", body.code},
                                {"lang", request.lang},
                                {"device_name", device}},
                               std::nullopt);
    if (!reply) return unreachable(reply.error(), request.lang);
    std::optional<TokenReply> tokens;
    // Three cases leave tokens empty: a status outside 2xx, an error code in the body, and a reply
    // that does not parse as tokens. They share the exit below, before anything local has changed.
    if (is_2xx(reply->status) && !error_code_of(reply->body))
        tokens = parse_token_reply(reply->body);
    if (!tokens) return map_login_error(kLoginVerify, *reply, request.lang);

    SessionStore& session = *state.access.session;
    // The gateway was sent the address as typed; only the stored copy is trimmed and lower-cased.
    std::string email = unicode_lower(trim_unicode_space(body.email));
    store_session(session,
                  tokens_from_reply(std::move(email), *tokens, session.clock.unix_seconds()));
    // The new session is already in place here, so a read that refills these views after the
    // clearing finds it instead of the old one.
    clear_shell_cache(state);
    clear_mail_accounts(state);
    // A new account starts with no unread notifications until its own list is read.
    reset_tray_unread_count();
    if (state.sync_wake) state.sync_wake->notify();

    nlohmann::json answer = {{"success", true}};
    std::optional<std::string> landing;
    // find gives end() on a body that is not an object, and a redirect that is not text leaves
    // landing empty, which counts as a plain sign-in.
    if (auto redirect = reply->body.find("redirect");
        redirect != reply->body.end() && redirect->is_string())
        landing = landing_path(redirect->get_ref<const std::string&>());
    // A recognised landing page is what tells a sign-up from a sign-in: "/inbox" answers with
    // "/dashboard" and records a sign-up, while an unlisted path is dropped and takes the other
    // branch.
    if (landing) {
        answer["redirect"] = *landing;
        send_analytics_event("signup_completed", landing_page_properties());
    } else {
        // Blocks until the thread holds the shell lock, so it has to come before the answer is
        // returned.
        spawn_own_workspace_thread(state);
        send_analytics_event("login_succeeded", nlohmann::json::object());
    }
    return ApiReply::json(answer);
}

ApiReply logout(const AppState& state) {
    if (state.access.session) {
        // Read before the session is cleared below, since revoking needs the token. Without a
        // token or a gateway the call is skipped.
        const std::optional<std::string> refresh = session_refresh_token(*state.access.session);
        if (state.access.gateway && refresh) {
            auto reply = post_workflow(*state.access.gateway, kSessionClose,
                                       {{"refresh_token", *refresh}}, std::nullopt);
            if (!reply)
                log_line("[LOGIN] 吊销续期令牌失败：" + reply.error().full_text());
            else if (!is_2xx(reply->status) || error_code_of(reply->body))
                log_line(fmt::format("[LOGIN] {} 返回 HTTP {}：{}", kSessionClose, reply->status,
                                     reply_error_text(reply->body)));
        }
    }
    // Storing nullopt clears the session; with no session store there is nothing to save, which
    // counts as saved. The result is only kept here, so that the clean-up below also runs after a
    // failed save.
    const bool saved = !state.access.session || store_session(*state.access.session, std::nullopt);
    reset_tray_unread_count();
    clear_shell_cache(state);
    clear_mail_accounts(state);
    stop_idle_watchers();
    pause_running_tidy_jobs(state, "已退出登录，登录后点继续");
    // The keyring still holding the old session would sign the user in again at the next start;
    // the page must not be told the sign-out is done.
    if (!saved) return internal_error_reply("退出登录没有存到本机，请再试一次");
    return ApiReply::json({{"success", true}, {"redirect", "/login"}});
}

void spawn_own_workspace_thread(const AppState& state) {
    // The page reads the shell and checks the session as soon as the sign-in is answered. Before
    // the repair has made an account's missing space, the gateway refuses that account, and the
    // check would sign the user out again; so the thread holds the shell lock for its call, and
    // the caller goes on only once it does.
    std::promise<void> holding;
    // Must be taken before the promise is moved into the thread's closure.
    std::future<void> held = holding.get_future();
    try {
        // The thread is detached and can outlive the caller's reference, hence the copy of the
        // state. The lambda is mutable because set_value changes the captured promise.
        std::thread([copy = state, holding = std::move(holding)]() mutable {
            std::unique_lock lock(shell_refresh_lock());
            holding.set_value();
            ensure_own_workspace(copy);
        }).detach();
    } catch (const std::system_error&) {
        throw Panic("failed to spawn thread");
    }
    // Waits only for the lock to be taken, not for the gateway call; the thread releases the lock
    // when ensure_own_workspace has returned.
    held.wait();
}

void ensure_own_workspace(const AppState& state) {
    auto reply = call_workflow(state.access, kOwnWorkspace, {});
    if (!reply) {
        log_line("[SIGNUP] 登录后建自己的账户失败：" + reply.error().message);
        return;
    }
    const nlohmann::json& body = reply->body;
    // Only the JSON boolean true passes: a missing member reads as null, and 1 or "true" do not
    // compare equal. The is_object test comes first because value() throws on other types.
    if (body.is_object() && body.value("success", nlohmann::json()) == true) {
        if (body.value("created", nlohmann::json()) == true) log_line("[SIGNUP] 已补建自己的账户");
        return;
    }
    // "code" is preferred to "error"; when neither is text the reason stays empty and the line is
    // logged all the same.
    std::string why;
    if (body.is_object()) {
        if (auto code = body.find("code"); code != body.end() && code->is_string())
            why = code->get<std::string>();
        else if (auto error = body.find("error"); error != body.end() && error->is_string())
            why = error->get<std::string>();
    }
    log_line(fmt::format("[SIGNUP] {} 没有成功：{}", kOwnWorkspace, why));
}

std::optional<std::string> landing_path(std::string_view redirect) {
    const std::string_view path = trim_unicode_space(redirect);
    // Whole-string matches only, so the page can be sent to nothing but three fixed local paths; a
    // full address or an extra query parameter yields none.
    if (path == "/mailboxes?welcome=1" || path == "/") return std::string(path);
    if (path == "/inbox") return std::string("/dashboard");
    return std::nullopt;
}

}  // namespace corvane
