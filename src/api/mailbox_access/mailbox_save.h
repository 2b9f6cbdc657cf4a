// Saving a mailbox on the gateway through "desktop-mailbox-save": the password leaves the machine
// only sealed to the gateway's sealing key, which the mail account registry keeps (fetched once
// through the credentials request). The gateway decides whether the address is a new mailbox of
// the space and answers its id. Blocking: call on the blocking pool or a thread of its own.
#pragma once

#include <string>
#include <string_view>

#include "base/api_result.h"
#include "core/app_state.h"
#include "mail/server_settings.h"

namespace corvane {

inline constexpr const char* kMailboxSave = "desktop-mailbox-save";

// The registry's sealing key, else the key of one credentials request, whose key and rows then
// fill the registry (no space check, no mirror write).
ApiResult<std::string> prefetch_seal_key(const AppState& state);

// The gateway mailbox id of the saved mailbox. 502 "邮箱接入服务暂时不可用，请稍后再试" when the
// password cannot be sealed; `map_workflow_error` for a reply without success or mailbox id.
ApiResult<std::string> save_mailbox(const AppState& state, std::string_view email,
                                    const ServerSettings& settings, std::string_view password);

}  // namespace corvane
