/*
 * Turns a prompt, a few picked mails and some typed sender texts into a scene draft. The request
 * body is read leniently, the sample mails are loaded and cut to what the caller may see, and a
 * rule-made draft is built from them before the AI workflow is asked to improve on it. A bad
 * context, a refused prompt or a failed mail read ends the request with an error; from the
 * drafting step on there is no error path, because a finished draft is already in hand. No state
 * is kept between calls: what a step learns reaches the next one through its arguments.
 */
#include "api/user_scenes/drafting.h"

#include <algorithm>
#include <fmt/format.h>

#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "api/user_scenes/definition.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kDraftSpec{kSceneDraftWorkflow, "custom_scene_draft"};
// ai_labels must stay in this list: drop_hidden_samples decides by it, and rows read without it
// would give it nothing to filter by.
constexpr std::string_view kDraftingSampleColumns =
    "id,subject,sender_address,sender_name,body_text,body_preview,team_id,ai_labels";

// The first `limit` string items of the body's list `key`.
std::vector<std::string> text_items(const nlohmann::json& body, std::string_view key,
                                    std::size_t limit) {
    std::vector<std::string> out;
    if (!body.is_object()) return out;
    auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        // The limit counts accepted strings, not positions: with limit 2, ["a", 7, "b", "c"] gives
        // "a" and "b", since the 7 uses up no place.
        if (out.size() >= limit) break;
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

bool carries_labels(const nlohmann::json& row) {
    const nlohmann::json& labels = row_member(row, "ai_labels");
    return labels.is_array() && !labels.empty();
}

}  // namespace

nlohmann::json scene_request_body(std::string_view body) {
    // With exceptions switched off, parse reports bad text as a discarded value; turning it into
    // null lets the readers treat it like any other body that is not an object.
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

DraftSources read_draft_sources(const nlohmann::json& body) {
    return DraftSources{text_items(body, "emailIds", kSceneSampleLimit),
                        text_items(body, "senderAddresses", kSceneAddressLimit)};
}

std::vector<std::string> read_kept_domains(const nlohmann::json& body) {
    // The cast gives the largest size_t, so the loop never reaches its limit and the list is
    // uncapped.
    return text_items(body, "keepDomains", static_cast<std::size_t>(-1));
}

ApiResult<std::vector<nlohmann::json>> load_sample_mails(const RequestContext& context,
                                                         const std::vector<std::string>& ids) {
    const std::vector<std::string> kept = valid_sample_ids(ids);
    // No usable id is not an error: the draft can still be made from the prompt and the typed
    // addresses.
    if (kept.empty()) return std::vector<nlohmann::json>();
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kDraftingSampleColumns)
        .query_filter("deleted_at", "is", "null")
        .query_param_number("limit", kSceneSampleLimit);
    auto rows = gateway_get_by_ids(context, "email_messages", "id", kept, query);
    if (!rows) return refuse(std::move(rows.error()));
    return drop_hidden_samples(context, std::move(*rows));
}

ApiResult<std::vector<nlohmann::json>> drop_hidden_samples(const RequestContext& context,
                                                           std::vector<nlohmann::json> rows) {
    if (std::none_of(rows.begin(), rows.end(), carries_labels)) return rows;
    // A mail under a members-only label the caller may not see stays out of drafts and senders
    // alike, as it stays out of every list.
    auto catalogue = fetch_team_labels(context);
    // A failed catalogue read refuses the whole sample, since without it there is no telling which
    // rows are hidden.
    if (!catalogue) return refuse(std::move(catalogue.error()));
    std::vector<nlohmann::json> visible;
    for (nlohmann::json& row : rows) {
        if (labels_visible_to(*catalogue, row_member(row, "ai_labels"), context.profile_id))
            visible.push_back(std::move(row));
    }
    return visible;
}

SceneDraftInput build_draft_input(std::string_view prompt, const std::vector<nlohmann::json>& samples,
                                  const std::vector<std::string>& sender_addresses,
                                  const std::vector<std::string>& kept_domains) {
    // Gathered once, so that the domains and the sender addresses of one draft come from the same
    // list.
    const std::vector<std::string> addresses = collect_sample_addresses(samples, sender_addresses);
    SenderDomains found = extract_sender_domains(addresses);

    SceneDraftInput input;
    // The kept domains only stand in when the addresses yield none; the two lists are never
    // joined. With "b.example" found and "a.example" kept, the input holds "b.example" alone.
    input.domains = found.domains.empty() ? kept_domains : std::move(found.domains);
    input.sender_addresses = keep_sender_addresses(addresses);
    input.subjects = sample_subjects(samples);
    input.bodies = sample_bodies(samples);
    input.prompt = prompt;
    input.dropped_public = std::move(found.public_domains);
    return input;
}

DraftOutcome draft_scene_definition(const GatewayAccess& access, const RequestContext& context,
                                    std::string_view prompt,
                                    const std::vector<nlohmann::json>& samples,
                                    const std::vector<std::string>& sender_addresses,
                                    const std::vector<std::string>& kept_domains,
                                    std::string_view resource_id) {
    const SceneDraftInput input = build_draft_input(prompt, samples, sender_addresses, kept_domains);
    nlohmann::ordered_json fallback = build_fallback_draft(input);
    // Complete before the gateway is looked at, so each early return below hands back a usable
    // draft. dropped_public is copied because the merge still needs the whole input.
    DraftOutcome outcome{std::move(fallback), input.dropped_public};
    if (!access.gateway) return outcome;

    // Whatever is added here leaves for the AI service. Domains and sender addresses act on the
    // draft only through `input`.
    nlohmann::json ai_input = {{"prompt", std::string(prompt)},
                               {"subjects", input.subjects},
                               {"bodies", input.bodies}};
    auto data = run_ai_workflow(access, context, kDraftSpec,
                                AiCallFields{context.team_id, "execute", "user_scene",
                                             std::string(resource_id), context.profile_id},
                                std::move(ai_input), std::nullopt);
    if (!data) {
        log_line(fmt::format("[USER_SCENES] 起草没用上模型：{}", data.error().message));
        return outcome;
    }
    // A reply that is not an object counts as no reply: the rule-made draft stays, and nothing is
    // logged.
    if (data->is_object()) outcome.draft = merge_ai_draft(*data, input, outcome.draft);
    return outcome;
}

ApiReply draft_user_scene(const AppState& state, const ApiRequest& request) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    const nlohmann::json body = scene_request_body(request.body);
    // Checked before the mails are loaded, so a refused prompt costs no mail read.
    auto prompt = read_scene_prompt(body);
    if (!prompt) return ApiReply::error(std::move(prompt.error()));
    const DraftSources sources = read_draft_sources(body);
    auto samples = load_sample_mails(*context, sources.email_ids);
    if (!samples) return ApiReply::error(std::move(samples.error()));
    DraftOutcome outcome =
        draft_scene_definition(state.access, *context, *prompt, *samples, sources.sender_addresses,
                               read_kept_domains(body), "draft");
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["draft"] = std::move(outcome.draft);
    reply["droppedPublic"] = outcome.dropped_public;
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
