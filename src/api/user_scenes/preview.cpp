/*
 * Tries a scene definition against recent mail and replies with how many mails match and a few
 * samples. The request passes through in a fixed order: the scene must exist and be open to the
 * caller, the definition must validate, and only then is mail read, stripped of what the caller
 * may not see, and matched. Each step that fails ends the request with its own error reply.
 */
#include "api/user_scenes/preview.h"

#include <chrono>

#include "api/labels/catalogue.h"
#include "api/user_scenes/definition.h"
#include "api/user_scenes/drafting.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// 30 days: 30 × 24 × 3600 = 2,592,000 seconds, taken back from now() for each request.
constexpr std::chrono::seconds kPreviewWindow{2'592'000};

}  // namespace

ApiReply preview_user_scene(const AppState& state, std::string_view id, const ApiRequest& request,
                            SysTime (*now)()) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    if (!is_uuid(id)) return ApiReply::error(api_error_with_status(404, kMissingScene));
    auto row = load_user_scene(*context, id);
    if (!row) return ApiReply::error(std::move(row.error()));
    auto enables = load_space_enables(*context);
    if (!enables) return ApiReply::error(std::move(enables.error()));
    if (!*row) return ApiReply::error(api_error_with_status(404, kMissingScene));
    const nlohmann::json* enable = find_row_for_scene(*enables, id);
    // The comparison holds for the JSON boolean true alone; a null, a number or a text counts as
    // not enabled.
    const bool enabled_here = enable != nullptr && row_member(*enable, "enabled") == true;
    const nlohmann::json& scene = **row;
    // One of three things opens the scene: it is enabled in this space, it belongs to the caller's
    // organization, or it is public. Otherwise the reply is the same as for a scene that does not
    // exist, so it does not reveal that there is one.
    if (!enabled_here && !row_text_is(scene, "organization_id", context->organization_id) &&
        !row_text_is(scene, "status", "public"))
        return ApiReply::error(api_error_with_status(404, kMissingScene));

    const nlohmann::json body = scene_request_body(request.body);
    const nlohmann::json& given = row_member(body, "definition");
    // A null definition in the body falls back to the stored one, and either goes through the same
    // validation.
    auto definition =
        validate_scene_definition(given.is_null() ? row_member(scene, "definition_json") : given, false);
    if (!definition) return ApiReply::error(api_error_with_status(400, definition.error()));

    // The newest mails come first, so when the window holds more than the limit it is the oldest
    // that are left out, and the count covers just the mails read.
    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "id,subject,sender_address,received_at,ai_labels")
        .query_filter("received_at", "gte", format_rfc3339_millis(now() - kPreviewWindow))
        .query_filter("deleted_at", "is", "null")
        .query_order("received_at.desc")
        .query_param_number("limit", kPreviewMailLimit);
    auto mails = select_or_reply(*context, "email_messages", query);
    if (!mails) return ApiReply::error(std::move(mails.error()));
    // Mail under a label hidden from the caller is counted nowhere, as it is listed nowhere.
    auto visible = drop_hidden_samples(*context, std::move(*mails));
    if (!visible) return ApiReply::error(std::move(visible.error()));

    // The result points into `visible`, which must stay alive and unchanged until the samples are
    // built.
    const std::vector<const nlohmann::json*> matching = matching_preview_mails(*visible, *definition);
    const nlohmann::ordered_json& title_template = (*definition)["titleTemplate"];
    // Rendered with no field values, once, and shared by the samples; a template that is not a
    // text counts as empty.
    const std::string title = render_scene_template(
        title_template.is_string() ? title_template.get_ref<const std::string&>() : std::string(),
        nlohmann::json::object());
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    // The count covers every matching mail, not just those that fit among the samples.
    reply["count"] = matching.size();
    reply["samples"] = preview_sample_items(matching, kPreviewSampleCount, title);
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
