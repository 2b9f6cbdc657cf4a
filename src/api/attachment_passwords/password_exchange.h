// What the attachment processing asks of the remembered passwords: the candidates for one
// attachment (sealed to a key pair made for that one call), a record of the one that opened it,
// and remembering a password the user typed (sealed to the gateway's key). Passwords exist in
// the clear only in the returned values: never in a log, an error text or a row. These take the
// application state, not a request context, and run on the caller's thread (blocking).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/attachment_passwords/password_candidates.h"
#include "core/app_state.h"

namespace corvane {

inline constexpr const char* kAttachmentPasswordCandidates = "desktop-attachment-password-candidates";
inline constexpr const char* kAttachmentPasswordUsed = "desktop-attachment-password-used";
inline constexpr const char* kAttachmentPasswordRemember = "desktop-attachment-password-remember";
inline constexpr std::size_t kMaxRememberKeywordChars = 100;

// The candidates in the order the gateway chose; none when its accepted reply holds no "sealed".
// Errors: the call's own failure, `map_workflow_error` for a reply not accepted, 502
// "附件密码服务暂时不可用" when the sealed reply does not open or read (logged).
ApiResult<std::vector<Candidate>> fetch_attachment_password_candidates(const AppState& state,
                                                                       std::string_view attachment_id);

// Tells the gateway which remembered password opened the attachment. A failure is only logged.
void record_attachment_password_use(const AppState& state, std::string_view attachment_id,
                                    std::string_view memory_id);

// Asks the gateway to remember `password` for the attachment's sender (this mailbox only unless
// `team_wide`), narrowed to file names holding the keyword (trimmed, its first 100 characters)
// when one is given. The gateway's "result" ("created", "skipped", …), "created" when it sends
// none. Errors: the seal key's, 502 "附件密码服务暂时不可用" when sealing fails, the call's own
// failure, `map_workflow_error` for a reply not accepted.
ApiResult<std::string> remember_attachment_password(const AppState& state,
                                                    std::string_view attachment_id,
                                                    std::string_view password, bool team_wide,
                                                    const std::optional<std::string>& keyword);

}  // namespace corvane
