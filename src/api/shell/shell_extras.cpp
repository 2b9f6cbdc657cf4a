/*
 * Asks the gateway for the organization's enabled apps, keeps the answer in a file and reads it
 * back without the network. The handler stores the organization id beside the list, and
 * `load_shell_extras` gives the file's list only for that same id, so one left from another
 * organization reads as empty.
 */
#include "api/shell/shell_extras.h"

#include <fstream>
#include <sstream>

#include "api/apps/purchases.h"
#include "api/shell/shell_cache.h"
#include "gateway/request_context.h"
#include "base/file_replace.h"
#include "base/logging.h"
#include "base/read_file.h"

namespace corvane {

const RecordForm<Extras>& Extras::json_form() {
    static const RecordForm<Extras> form(
        "Extras", 2,
        {
            field("organizationId", &Extras::organization_id, read_string, Presence::required),
            field("enabledAppIds", &Extras::enabled_app_ids, read_array_of(read_string),
                  Presence::required),
        });
    return form;
}

ApiReply shell_extras_handler(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto ids = list_enabled_app_ids(*context);
    if (!ids) return std::move(ids.error());

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["organizationId"] = context->organization_id;
    record["enabledAppIds"] = *ids;
    // The answer below is built from `ids`, not from the file, so a failed save costs only the
    // later offline reads.
    if (auto saved =
            replace_file(shell_file(state, "shell-extras.json"),
                         record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        !saved)
        log_line("[SHELL] 保存启用的应用失败：" + saved.error().full_text());
    return ApiReply::json({{"enabledAppIds", *ids}});
}

// The returned `organization_id` equals the one asked for on every path, also when the list is
// empty.
Extras load_shell_extras(const AppState& state, const Account& account,
                         std::string_view organization_id) {
    Extras none{std::string(organization_id), {}};
    // Presence decides, not content: an account carrying [] ends the search here with no apps,
    // while null in the record falls through to the file.
    if (account.enabled_app_ids)
        return Extras{std::string(organization_id), *account.enabled_app_ids};
    auto text = read_whole_file(shell_file(state, "shell-extras.json"));
    if (!text) return none;
    auto extras = read_json_text<Extras>(*text);
    if (!extras || extras->organization_id != organization_id) return none;
    return std::move(*extras);
}

std::vector<std::string> cached_enabled_app_ids(const AppState& state) {
    auto account = load_shell_cache(state);
    if (!account) return {};
    auto active = effective_active_space(*account);
    // Without an active space the id asked for is empty; a list carried by the account itself is
    // still returned.
    return load_shell_extras(state, *account, active ? active->organization_id : std::string())
        .enabled_app_ids;
}

}  // namespace corvane
