// Connecting a mailbox to the active space (POST "mailboxes/imap"): the form is checked, the IMAP
// and SMTP logins are tried while the gateway's sealing key is fetched beside them, the mailbox is
// saved on the gateway (its password sealed), mirrored locally, and a background refresh fills
// the account registry and wakes the sync. The page hears each stage as the event
// "corvane:mailbox-connect-progress" {"id", "stage"}. Nothing is written before both logins
// succeed. Runs on the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "base/error.h"
#include "mail/server_settings.h"

namespace corvane {

inline constexpr const char* kConnectProgressEvent = "corvane:mailbox-connect-progress";

ApiReply connect_imap_mailbox(const AppState& state, const ApiRequest& request);

// A lower-cased host: refused when empty, "localhost", longer than 253 bytes, only digits and
// dots, or holding anything but ASCII letters, digits, "-" and ".". The refusal text names the
// label ("IMAP" or "SMTP").
Result<void> validate_mail_host(std::string_view host, std::string_view label);

// A port of 1..65535 from the raw JSON value: absent or null gives the default; a number must be
// a whole number in range; a text is trimmed, may carry one leading "+", and must be decimal
// digits in range. Nothing for anything else.
std::optional<std::uint16_t> parse_mail_port(const nlohmann::json& value,
                                             std::uint16_t default_port);

// Whether a stored gateway row (its "settings") has the same hosts (ASCII case ignored) and ports
// as `settings`; a missing host counts as empty, a missing port as 993 / 465. Encryption is not
// compared: changing only it keeps the stored password usable.
bool same_mail_servers(const nlohmann::json& row, const ServerSettings& settings);

// The password the gateway keeps for one mailbox of the space; none when it keeps none.
ApiResult<std::optional<std::string>> stored_mailbox_password(const AppState& state,
                                                              const std::string& mailbox_id);

// One progress event; nothing for an absent id or without a shell. Never fails the caller.
void emit_mailbox_connect_progress(const AppState& state,
                                   const std::optional<std::string>& progress_id,
                                   std::string_view stage);

// The reply for a failed IMAP ("imap") or SMTP ("smtp") login test: one sentence per class of
// failure (auth, timeout, dns, tls, refused, other) naming the server, status 502; logs
// "[IMAP] 邮箱连接失败（stage）：…" and tracks "mailbox_connect_failed".
ApiError connect_failure_reply(std::string_view email_domain, std::string_view stage,
                               const Error& error);
// A failed save: tracked as "save", the save's own reply unchanged.
ApiError save_failure_reply(std::string_view email_domain, ApiError error);

}  // namespace corvane
