// The apps the organization switched on in the app centre: read from the gateway by
// GET desktop/shell/extras, kept in "shell-extras.json" for the organization they belong to, and
// read back from the local caches for the page's shell object and other handlers.
// Blocking (gateway, files): call it on the blocking pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/shell/shell_records.h"
#include "core/app_state.h"
#include "base/json_record.h"

namespace corvane {

// "shell-extras.json": {"organizationId": text, "enabledAppIds": [text…]}, both keys required.
struct Extras {
    std::string organization_id;
    std::vector<std::string> enabled_app_ids;

    static const RecordForm<Extras>& json_form();
};

// GET desktop/shell/extras: {"enabledAppIds": [...]} read from the gateway and written to
// "shell-extras.json" for the context's organization (a failed write is logged
// "[SHELL] 保存启用的应用失败：…" and does not change the answer).
ApiReply shell_extras_handler(const AppState& state);

// The cached record's own list when it carries one; else the file's list when the file belongs
// to `organization_id` (exact comparison); else an empty list. Never fails, logs nothing.
Extras load_shell_extras(const AppState& state, const Account& account,
                         std::string_view organization_id);

// The enabled apps of the cached active space's organization, from the local caches only.
std::vector<std::string> cached_enabled_app_ids(const AppState& state);

}  // namespace corvane
