/*
 * Turns one request into a stored scene through a chain of steps, each of which ends the call with
 * its own error reply when it fails. The insert comes after every check of the input, and the
 * refinement job starts only once a row has come back. The same sample mails and address texts
 * feed the rule draft, the senders attached to the definition and the job. Name, description and
 * icon come from the body when usable and from the draft otherwise, and a flag for each tells the
 * job which it was.
 */
#include "api/user_scenes/create.h"

#include <fmt/format.h>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/drafting.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/timing.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kNoSenderDomain =
    "要勾选样例邮件或填写发件地址（公共邮箱不算），插件靠发件域名认邮件";

// A missing key and a value that is not text both give none, so a wrongly typed field falls back
// to the draft instead of refusing the request.
std::optional<std::string> body_text(const nlohmann::json& body, std::string_view key) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A missing key gives JSON null, which normalize_scene_header reads as empty text, or as the
// "Tags" icon.
nlohmann::json draft_value(const nlohmann::ordered_json& draft, std::string_view key) {
    auto it = draft.find(key);
    return it == draft.end() ? nlohmann::json() : nlohmann::json(*it);
}

// The chosen header value and whether the body supplied it.
struct Chosen {
    nlohmann::json value;
    bool supplied = false;
};

// The length is counted after trimming: " A " has one character, so the draft's name is used and
// counts as not supplied, while a name of 50 characters is cut to 40 and counts as supplied.
Chosen choose_name(const nlohmann::json& body, const nlohmann::ordered_json& draft) {
    if (auto name = body_text(body, "name")) {
        const std::string trimmed = trimmed_text(*name);
        if (char_count(trimmed) >= 2) return {first_chars(trimmed, 40), true};
    }
    return {draft_value(draft, "name"), false};
}

Chosen choose_description(const nlohmann::json& body, const nlohmann::ordered_json& draft) {
    if (auto description = body_text(body, "description")) {
        const std::string trimmed = trimmed_text(*description);
        if (!trimmed.empty()) return {first_chars(trimmed, 200), true};
    }
    return {draft_value(draft, "description"), false};
}

// Any text counts as supplied, even an unknown icon name: scene_icon later stores "Tags" for it,
// and the flag stays true.
Chosen choose_icon(const nlohmann::json& body, const nlohmann::ordered_json& draft) {
    if (auto icon = body_text(body, "icon")) return {*icon, true};
    return {draft_value(draft, "icon"), false};
}

}  // namespace

ApiReply create_user_scene(const AppState& state, const ApiRequest& request, const SceneHooks& hooks) {
    TimingSpan span("新建自定义插件");
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    record_stage_timing(span, "连接与权限");

    nlohmann::json body = scene_request_body(request.body);
    // A body that is not an object becomes an empty one, which read_scene_prompt refuses because
    // its prompt has length 0.
    if (!body.is_object()) body = nlohmann::json::object();
    auto prompt = read_scene_prompt(body);
    if (!prompt) return ApiReply::error(std::move(prompt.error()));

    auto scenes = load_space_scenes(*context);
    if (!scenes) return ApiReply::error(std::move(scenes.error()));
    // With 19 scenes loaded the twentieth may still be made; with 20 the request is refused.
    if (scenes->size() >= kSpaceSceneCap) {
        return ApiReply::error(api_error_with_status(
            400, fmt::format("每个{}最多 {} 个自定义插件", context->is_personal ? "账户" : "团队",
                             kSpaceSceneCap)));
    }
    const DraftSources sources = read_draft_sources(body);
    auto samples = load_sample_mails(*context, sources.email_ids);
    if (!samples) return ApiReply::error(std::move(samples.error()));
    record_stage_timing(span, "校验与样例");

    const SceneDraftInput input = build_draft_input(*prompt, *samples, sources.sender_addresses, {});
    // Scenes recognise mail by the definition's domains alone (matches_sender), so one without a
    // domain would never match.
    if (input.domains.empty()) return ApiReply::error(api_error_with_status(400, kNoSenderDomain));
    const nlohmann::ordered_json draft = build_fallback_draft(input);
    record_stage_timing(span, "规则草稿");

    const Chosen name = choose_name(body, draft);
    const Chosen description = choose_description(body, draft);
    const Chosen icon = choose_icon(body, draft);
    auto header = normalize_scene_header(name.value, description.value, icon.value, *prompt);
    if (!header) return ApiReply::error(api_error_with_status(400, header.error()));
    auto definition = validate_scene_definition(
        attach_scene_senders(draft.value("definition", nlohmann::ordered_json()), *samples,
                             sources.sender_addresses),
        false);
    if (!definition) return ApiReply::error(api_error_with_status(400, definition.error()));

    const std::string now = format_rfc3339_millis(hooks.now());
    const std::string id = hooks.new_id != nullptr ? hooks.new_id() : new_uuid_v4();
    // A null team_id marks a scene of the personal space. Both times share one text, so a new row
    // has equal created_at and updated_at.
    const nlohmann::json row = {
        {"id", id},
        {"organization_id", context->organization_id},
        {"created_by", context->profile_id},
        {"team_id", context->is_personal ? nlohmann::json() : nlohmann::json(context->team_id)},
        {"name", header->name},
        {"description", header->description},
        {"icon", header->icon},
        {"prompt", header->prompt},
        {"status", "draft"},
        {"definition_json", std::move(*definition)},
        {"created_at", now},
        {"updated_at", now}};
    auto stored = insert_returning(*context, kUserScenesTable, row);
    if (!stored) return ApiReply::error(map_gateway_error(std::move(stored.error())));
    if (stored->empty()) return ApiReply::error(api_error_with_status(400, "没能保存自定义插件"));
    record_stage_timing(span, "写入");

    const nlohmann::json& saved = stored->front();
    // The id and time are read from the returned row, with the values sent as fallback when it
    // lacks them as text.
    const std::string* saved_id = row_text(saved, "id");
    const std::string* saved_at = row_text(saved, "created_at");
    SceneRefineJob job;
    job.id = saved_id != nullptr ? *saved_id : id;
    job.organization_id = context->organization_id;
    job.created_at = saved_at != nullptr ? *saved_at : now;
    // This is the prompt as read, only trimmed; the row holds header->prompt, where clean_line has
    // also collapsed inner white space.
    job.prompt = *prompt;
    job.samples = *samples;
    job.sender_texts = sources.sender_addresses;
    job.name_supplied = name.supplied;
    job.description_supplied = description.supplied;
    job.icon_supplied = icon.supplied;
    job.now = hooks.now;
    start_scene_refinement(state, std::move(job), hooks.start_thread);
    record_stage_timing(span, "后台完善已排队");

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = user_scene_item(*context, with_normal_definition(saved), nullptr, nullptr);
    reply["droppedPublic"] = input.dropped_public;
    reply["aiPending"] = true;
    return ApiReply::json_record(std::move(reply), 201);
}

}  // namespace corvane
