// Sign-in by a one-time code sent to the user's e-mail address, and sign-out. The back end only
// forwards the two sign-in steps to the gateway's named functions, stores the tokens it gets
// back and resets every cached view of the previous account; the gateway decides what a valid
// code is. Handlers run on the blocking pool like every local API request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "gateway/workflow.h"
#include "base/json_record.h"

namespace corvane {

// The body of both sign-in routes: "email" and "code", texts, each empty when absent. A body
// that does not read as this record (not JSON, not an object, a repeated key, a value that is
// not a text, null included, anything after the value) counts as no body: both fields empty.
struct CodeBody {
    std::string email;
    std::string code;

    static const RecordForm<CodeBody>& json_form();
};

CodeBody read_code_body(std::string_view body);

// "桌面版 · Linux · <name>", or "桌面版 · Linux" without a name. The name is USER when set and not
// empty, else USERNAME likewise; `getenv` stands for the process environment.
std::string device_label(const char* (*getenv)(const char*));

// POST email-login/request-code: asks the gateway to send a code to the typed address; answers
// {"success": true, "message": <the gateway's text>}.
ApiReply request_login_code(const AppState& state, const ApiRequest& request);

// POST email-login/verify: checks the code at the gateway, stores the new session (its address
// trimmed and lower-cased), clears the previous account's shell cache and mailboxes, resets the
// tray's unread count and wakes the sync loop; answers {"success": true} plus "redirect" when the
// gateway names a landing page of a sign-up, and otherwise makes sure in the background that the
// user's own workspace exists. A failed verification changes nothing locally.
ApiReply verify_login(const AppState& state, const ApiRequest& request);

// POST orvia-sso/logout: revokes the refresh token at the gateway (a failure there is only
// logged), signs out locally and stops the account's background work; answers
// {"success": true, "redirect": "/login"}, or 500 when the sign-out could not be saved.
ApiReply logout(const AppState& state);

// The error answer of a failed sign-in call: the gateway's own error text and status when it
// gave a text "error" and a text "code" with status 400 or more (500 in place of a status of 1000
// or more); otherwise logged ("[LOGIN] …") and answered 503 "登录服务暂时不可用，请稍后再试" (English
// for "en").
ApiError map_login_error(std::string_view function, const WorkflowReply& reply,
                         std::string_view lang);

// Starts a detached thread that runs `ensure_own_workspace` on a copy of the state, holding
// `shell_refresh_lock` exclusively meanwhile; returns once the thread holds it, so the shell
// reads and session checks that follow see the space the call may have made.
void spawn_own_workspace_thread(const AppState& state);

// Calls "desktop-own-workspace" for the signed-in user; only logs ("[SIGNUP] …").
void ensure_own_workspace(const AppState& state);

// The page to open after a sign-up, from the gateway's "redirect" with white space trimmed:
// "/mailboxes?welcome=1" and "/" stay, "/inbox" becomes "/dashboard"; anything else is none.
std::optional<std::string> landing_path(std::string_view redirect);

}  // namespace corvane
