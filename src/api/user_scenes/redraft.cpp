/*
 * Takes a stored scene through the permission checks, drafts a new definition and writes it over
 * the row within the same request. Context, id, ownership and the right to manage are settled
 * before sample mails are read or a draft is asked for. The draft is then merged with the stored
 * definition, which fills in domains and sender addresses the new material does not give.
 * `save_scene_edit` validates and writes the result, and claims are queued only once that write
 * has succeeded.
 */
#include "api/user_scenes/redraft.h"

#include "api/user_scenes/backfill.h"
#include "api/user_scenes/definition.h"
#include "api/user_scenes/drafting.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/refinement.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/senders.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// A text prompt in the body wins over the stored one and is trimmed; the stored one is used as it
// is, and with neither the draft gets an empty prompt.
std::string redraft_prompt(const nlohmann::json& body, const nlohmann::json& row) {
    if (const std::string* given = row_text(body, "prompt")) return trimmed_text(*given);
    if (const std::string* stored = row_text(row, "prompt")) return *stored;
    return {};
}

// One text among other values is enough: [null, "a"] counts, while [], [1] and a value that is no
// array do not.
bool holds_text(const nlohmann::ordered_json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value) {
        if (item.is_string()) return true;
    }
    return false;
}

}  // namespace

ApiReply redraft_user_scene(const AppState& state, std::string_view id, const ApiRequest& request,
                            SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    nlohmann::json body = scene_request_body(request.body);
    // A body of another shape counts as an empty one, so the redraft goes on with the stored
    // prompt.
    if (!body.is_object()) body = nlohmann::json::object();

    auto found = load_scene_in_space(*context, id);
    if (!found) return ApiReply::error(std::move(found.error()));
    if (!*found) return ApiReply::error(api_error_with_status(404, kMissingScene));
    const nlohmann::json& row = **found;
    if (!can_manage_scene(*context, row))
        return ApiReply::error(api_error_with_status(403, "只有创建者或团队管理者可以修改插件"));

    const std::string prompt = redraft_prompt(body, row);
    const DraftSources sources = read_draft_sources(body);
    auto samples = load_sample_mails(*context, sources.email_ids);
    if (!samples) return ApiReply::error(std::move(samples.error()));
    const SenderDomains found_domains =
        extract_sender_domains(collect_sample_addresses(*samples, sources.sender_addresses));

    const nlohmann::json& stored = row_member(row, "definition_json");
    const std::vector<std::string> stored_domains = json_array_texts(row_member(stored, "domains"));
    DraftOutcome outcome = draft_scene_definition(state.access, *context, prompt, *samples,
                                                  sources.sender_addresses, stored_domains, id);

    nlohmann::ordered_json definition = outcome.draft.value("definition", nlohmann::ordered_json::object());
    // Setting a member by key throws on a JSON text, number or array, so such a definition is
    // replaced before the merge below.
    if (!definition.is_object()) definition = nlohmann::ordered_json::object();
    // Public mailbox domains never become scene domains: without a company domain among the new
    // senders the scene keeps the domains it has (or none, which the save then refuses).
    if (!found_domains.domains.empty())
        definition["domains"] = found_domains.domains;
    else
        definition["domains"] = nlohmann::ordered_json(row_member(stored, "domains"));
    // The draft's addresses stand if at least one is text; otherwise the stored list returns, or
    // an empty array when the row has none.
    if (!holds_text(definition.value("senderAddresses", nlohmann::ordered_json()))) {
        const nlohmann::json& kept = row_member(stored, "senderAddresses");
        definition["senderAddresses"] = kept.is_array() ? nlohmann::ordered_json(kept) : nlohmann::ordered_json::array();
    }
    definition = attach_scene_senders(std::move(definition), *samples, sources.sender_addresses);

    // Only prompt and definition are set, so name, description, icon and status come from the row
    // even when the draft proposes others.
    SceneEdit edit;
    edit.prompt = prompt;
    edit.definition = nlohmann::json(std::move(definition));
    auto saved = save_scene_edit(*context, row, edit, now);
    if (!saved) return ApiReply::error(std::move(saved.error()));
    queue_claims_after_save(*context, id, now());

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = user_scene_item(*context, *saved, nullptr, nullptr);
    reply["droppedPublic"] = outcome.dropped_public;
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
