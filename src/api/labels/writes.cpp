/*
 * Creates, updates, deletes and merges the labels of a team's catalogue. A handler parses the
 * body, builds the gateway context, reads the catalogue, checks the request against it and then
 * writes. Create and update write the table row directly, while delete and merge call a procedure
 * that also reports how many records are affected. Errors return early, so the audit entry and the
 * reclassify job come only after a successful write. A dry run of delete or merge goes through the
 * same checks and the procedure call but skips both.
 */
#include "api/labels/writes.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/emails/event_writers.h"
#include "api/labels/clear.h"
#include "api/labels/field_rules.h"
#include "api/label_ai/orl_reclassify.h"
#include "gateway/request_context.h"
#include "base/unicode.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr const char* kMissingLabel = "这个分类不存在，可能已被删除，请刷新页面";
constexpr const char* kMergeMissing = "分类不存在，可能已被删除，请刷新页面";
constexpr const char* kMergeChildren = "有子分类的分类不能合并，先把子分类移走或删除";
constexpr const char* kDeleteChildren = "先把下面的子分类移走或删除，才能删除这个分类";

nlohmann::json body_object(const std::string& body) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object. Malformed
    // text, an array or an empty body therefore all act as {}, and the handlers answer with their
    // usual errors for missing fields.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

bool is_ai_adjust(const nlohmann::json& body, const char* member) {
    auto it = body.find(member);
    // Comparing the JSON value directly makes a non-string member simply unequal instead of
    // throwing.
    return it != body.end() && *it == "ai_adjust";
}

// The pointer refers into the catalogue, and handlers still read names through it after the write,
// so the vector must stay alive and unchanged until then. With duplicate keys the first entry is
// returned.
const EmailLabel* find_key(const std::vector<EmailLabel>& catalogue, std::string_view key) {
    auto it = std::find_if(catalogue.begin(), catalogue.end(),
                           [&](const EmailLabel& label) { return label.key == key; });
    return it == catalogue.end() ? nullptr : &*it;
}

// The trimmed text of a string member, or empty.
std::string writes_trimmed_member(const nlohmann::json& body, const char* member) {
    auto it = body.find(member);
    // A number or null is treated like an absent member, so the caller's test for empty text
    // covers all these cases.
    if (it == body.end() || !it->is_string()) return {};
    return std::string(trim_unicode_space(it->get_ref<const std::string&>()));
}

// A procedure answer unwrapped, and whether it reports success.
struct ProcedureAnswer {
    nlohmann::json value;
    bool ok = false;
    std::string error;
};

// Anything but an object leaves ok false and error empty, which callers turn into their fallback
// 404.
ProcedureAnswer unwrap(const nlohmann::json& reply, std::string_view procedure) {
    ProcedureAnswer answer;
    answer.value = take_json_field(reply, procedure);
    if (answer.value.is_object()) {
        // Only the JSON boolean true is success; a missing "ok", 1 or "true" is a failure.
        answer.ok = answer.value.value("ok", nlohmann::json()) == true;
        auto error = answer.value.find("error");
        if (error != answer.value.end() && error->is_string()) answer.error = *error;
    }
    return answer;
}

nlohmann::ordered_json affected_counts(const nlohmann::json& answer, bool with_workflows) {
    // The ordered type keeps the counts in the order they are inserted here. A count missing from
    // the answer is reported as 0.
    nlohmann::ordered_json affected;
    for (const char* name : {"emails", "alerts", "rules", "suggestions"})
        affected[name] = json_i64_field(answer, name);
    if (with_workflows) affected["workflows"] = json_i64_field(answer, "workflows");
    return affected;
}

}  // namespace

ApiResult<> require_catalogue_admin(std::string_view role) {
    // The role must match exactly; any other text, including an empty one, gets the 403.
    if (role == "team_admin") return {};
    return refuse(api_error_with_status(403, "只有本团队管理者或账户管理员能修改分类"));
}

// Builds the audit difference of two labels. A changed color alone gives {"color": {"from": old,
// "to": new}}, and an empty object means that none of the listed members changed.
nlohmann::json label_changes(const nlohmann::json& before, const nlohmann::json& after) {
    nlohmann::json changes = nlohmann::json::object();
    for (const char* member : {"name", "description", "examples", "color", "enabled", "allowOverlap",
                               "visibility", "visibleProfileIds", "parentKey"}) {
        // An absent member and a null one compare as equal, so a member missing on one side and
        // null on the other is no change.
        const nlohmann::json from = before.is_object() ? before.value(member, nlohmann::json()) : nullptr;
        const nlohmann::json to = after.is_object() ? after.value(member, nlohmann::json()) : nullptr;
        if (from != to) changes[member] = {{"from", from}, {"to", to}};
    }
    return changes;
}

std::int64_t json_i64_field(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return 0;
    auto it = object.find(name);
    if (it == object.end()) return 0;
    // is_number_integer is also true for unsigned values, so these must be handled first, or one
    // above INT64_MAX would turn negative. 9223372036854775808 gives 0, and so does a fraction
    // such as 3.5.
    if (it->is_number_unsigned())
        return it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)
                   ? static_cast<std::int64_t>(it->get<std::uint64_t>())
                   : 0;
    return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

ApiReply create_email_label(const AppState& state, const ApiRequest& request) {
    const nlohmann::json body = body_object(request.body);
    const bool ai_adjust = is_ai_adjust(body, "source");
    // The body is validated before the context is built or the catalogue read, so a bad request
    // ends here without that work.
    auto fields = validate_label_fields(body);
    if (!fields) return std::move(fields.error());
    LabelFieldPatch patch = ai_adjust ? restrict_ai_adjust_fields(std::move(*fields), true) : std::move(*fields);
    // Tested after the AI restriction, so what counts is the name that will really be written.
    if (!patch.name) return api_error_with_status(400, "请填写分类名");

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // Comes before the catalogue read, so a refused role does not cost one.
    if (auto allowed = require_catalogue_admin(context->role); !allowed) return std::move(allowed.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    if (catalogue->size() >= kTeamLabelsMax)
        return api_error_with_status(400, fmt::format("分类最多 {} 个，先删掉不用的再建", kTeamLabelsMax));
    if (label_name_taken(*catalogue, *patch.name, std::nullopt))
        return duplicate_label_name_error(*patch.name);
    // A new label has no stored visibility to fall back on, so "everyone" and an empty id list
    // stand in for the current values that update passes.
    auto visibility = resolve_label_visibility(patch, "everyone", {}, context->profile_id);
    if (!visibility) return std::move(visibility.error());
    // An absent "parentKey" is handed over as null, the same as an explicit null. A result holding
    // no parent is not an error: the label goes to the top level.
    auto parent = resolve_label_parent(*catalogue, body.value("parentKey", nlohmann::json()), std::nullopt);
    if (!parent) return std::move(parent.error());

    // The parent is needed in two forms: the row refers to it by id, while label_from_row and the
    // audit entry take its key.
    const std::optional<std::string> parent_key =
        *parent ? std::optional<std::string>((*parent)->key) : std::nullopt;
    const nlohmann::json row = {
        {"organization_id", context->organization_id},
        {"team_id", context->team_id},
        {"key", new_label_key()},
        {"parent_id", *parent ? nlohmann::json((*parent)->id) : nlohmann::json()},
        {"name", *patch.name},
        {"description", patch.description.value_or("")},
        {"examples", patch.examples.value_or("")},
        {"color", patch.color.value_or(std::string(default_label_color))},
        {"enabled", patch.enabled.value_or(true)},
        {"allow_overlap", patch.allow_overlap.value_or(true)},
        {"visibility", visibility->first},
        {"visible_profile_ids", visibility->second},
        {"sort_order", next_label_sort_order(*catalogue)},
        {"created_by", context->profile_id},
        {"updated_by", context->profile_id}};
    auto written = insert_returning(*context, "email_labels", row);
    if (!written) return map_label_write_error(std::move(written.error()), patch.name);
    // If the insert returns no row, the label is built from the row that was sent, so the audit
    // entry and the reply still have their data.
    const EmailLabel label =
        label_from_row(written->empty() ? row : written->front(), parent_key);

    write_audit_log(*context, "email_label.create", "email_label", label.key,
                    {{"name", label.name},
                     {"color", label.color},
                     {"enabled", label.enabled},
                     {"allow_overlap", label.allow_overlap},
                     {"visibility", label.visibility},
                     {"visible_profile_ids", label.visible_profile_ids},
                     {"examples", label.examples},
                     {"parent_key", parent_key ? nlohmann::json(*parent_key) : nlohmann::json()},
                     {"source", ai_adjust ? "ai_adjust" : "manual"}});
    // Queued after the insert, so a failed insert leaves no job behind.
    record_reclassify_job(state, *context, ReclassifyRequest{{}, {}, true});
    return ApiReply::json(
        {{"success", true}, {"label", label_detail_json_for_viewer(label, context->profile_id)}});
}

ApiReply update_email_label(const AppState& state, const ApiRequest& request,
                            const std::function<SysTime()>& now) {
    const nlohmann::json body = body_object(request.body);
    const std::string key = writes_trimmed_member(body, "key");
    if (key.empty()) return api_error_with_status(400, "缺少要修改的分类");
    const bool ai_adjust = is_ai_adjust(body, "source");
    auto fields = validate_label_fields(body);
    if (!fields) return std::move(fields.error());
    const LabelFieldPatch patch =
        ai_adjust ? restrict_ai_adjust_fields(std::move(*fields), false) : std::move(*fields);

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (auto allowed = require_catalogue_admin(context->role); !allowed) return std::move(allowed.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    const EmailLabel* stored = find_key(*catalogue, key);
    if (stored == nullptr) return api_error_with_status(404, kMissingLabel);
    if (patch.name && label_name_taken(*catalogue, *patch.name, key))
        return duplicate_label_name_error(*patch.name);
    // The stored visibility and ids are passed as the current values, to be combined with whatever
    // the patch holds.
    auto visibility = resolve_label_visibility(patch, stored->visibility, stored->visible_profile_ids,
                                               context->profile_id);
    if (!visibility) return std::move(visibility.error());
    // Presence of the member, and not its value, marks a move. A body without "parentKey" leaves
    // the parent alone, while a null is passed on to be resolved. The test also guards
    // body["parentKey"] below, since indexing a const object with a missing key is undefined
    // behaviour.
    const bool moves = body.contains("parentKey");
    std::optional<EmailLabel> parent;
    if (moves) {
        auto found = resolve_label_parent(*catalogue, body["parentKey"], key);
        if (!found) return std::move(found.error());
        parent = std::move(*found);
    }

    // Members the patch does not hold are left out, so the PATCH keeps their stored values. A move
    // that resolves to no parent writes null, which detaches the label.
    nlohmann::json fields_out = nlohmann::json::object();
    if (moves) fields_out["parent_id"] = parent ? nlohmann::json(parent->id) : nlohmann::json();
    if (patch.name) fields_out["name"] = *patch.name;
    if (patch.description) fields_out["description"] = *patch.description;
    if (patch.examples) fields_out["examples"] = *patch.examples;
    if (patch.color) fields_out["color"] = *patch.color;
    if (patch.enabled) fields_out["enabled"] = *patch.enabled;
    if (patch.allow_overlap) fields_out["allow_overlap"] = *patch.allow_overlap;
    // Visibility, its ids and the two update stamps are sent each time, whether or not the request
    // mentions visibility.
    fields_out["visibility"] = visibility->first;
    fields_out["visible_profile_ids"] = visibility->second;
    fields_out["updated_by"] = context->profile_id;
    fields_out["updated_at"] = format_rfc3339_millis(now());

    // The team scope is combined with the id, so the PATCH is limited to the caller's own team
    // even though the id came from the catalogue.
    GatewayQuery target = scope_filter(*context);
    target.query_filter("id", "eq", stored->id);
    auto written = gateway_write(*context->tables, context->access_token, "PATCH", "email_labels",
                                 target, fields_out);
    if (!written) return map_label_write_error(std::move(written.error()), patch.name);
    // The label went away after the catalogue read: nothing was changed, so nothing is audited.
    if (written->empty()) return api_error_with_status(404, kMissingLabel);

    // Rebuilds the label as it stands after the write by laying the sent fields over the stored
    // ones. Visibility and its ids are missing from this base because fields_out supplies both. A
    // member that update may leave out has to be listed here, or it would be lost from the reply
    // and look like a change.
    nlohmann::json merged = {{"id", stored->id},
                             {"key", stored->key},
                             {"name", stored->name},
                             {"description", stored->description},
                             {"examples", stored->examples},
                             {"color", stored->color},
                             {"enabled", stored->enabled},
                             {"allow_overlap", stored->allow_overlap},
                             {"sort_order", stored->sort_order}};
    merged.update(fields_out);
    // Three cases: moved under a parent takes that parent's key, moved to the top level has none,
    // and not moved keeps the stored key.
    const std::optional<std::string> parent_key =
        moves ? (parent ? std::optional<std::string>(parent->key) : std::nullopt) : stored->parent_key;
    const EmailLabel changed = label_from_row(merged, parent_key);
    // Both sides are rendered for the same viewer, so a difference comes from the label and not
    // from who is looking. The rendered form is used because label_changes looks up names such as
    // "allowOverlap", while the row says "allow_overlap".
    const nlohmann::json changes = label_changes(label_detail_json_for_viewer(*stored, context->profile_id),
                                                 label_detail_json_for_viewer(changed, context->profile_id));
    // A request that changes none of the compared members still succeeds but leaves no audit
    // entry.
    if (!changes.empty())
        write_audit_log(*context, "email_label.update", "email_label", key,
                        {{"name", changed.name}, {"changes", changes}, {"source", ai_adjust ? "ai_adjust" : "manual"}});
    // Only a change to one of these members queues a job; a new color or visibility alone does
    // not. The break keeps it to one job when several changed, for example name and examples
    // together.
    for (const char* member : {"name", "description", "examples", "enabled", "parentKey"}) {
        if (changes.contains(member)) {
            record_reclassify_job(state, *context, ReclassifyRequest{{key}, {}, true});
            break;
        }
    }
    return ApiReply::json(
        {{"success", true}, {"label", label_detail_json_for_viewer(changed, context->profile_id)}});
}

ApiReply delete_email_label_handler(const AppState& state, const ApiRequest& request) {
    const nlohmann::json body = body_object(request.body);
    const std::string key = writes_trimmed_member(body, "key");
    if (key.empty()) return api_error_with_status(400, "缺少要删除的分类");
    // Only the JSON boolean true asks for a dry run; an absent member, "true" or 1 counts as a
    // real deletion.
    const bool dry_run = body.value("dryRun", nlohmann::json()) == true;

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    const EmailLabel* label = find_key(*catalogue, key);
    if (label == nullptr) return api_error_with_status(404, kMissingLabel);
    // Deleting a parent is refused up front, which spares the procedure call.
    if (label_has_children(*catalogue, key)) return api_error_with_status(400, kDeleteChildren);

    auto reply = rpc_or_reply(*context, "delete_email_label",
                              {{"p_organization_id", context->organization_id},
                               {"p_team_id", context->team_id},
                               {"p_key", key},
                               {"p_dry_run", dry_run}});
    if (!reply) return std::move(reply.error());
    const ProcedureAnswer answer = unwrap(*reply, "delete_email_label");
    // The procedure reports children itself too, which covers a child added after the catalogue
    // was read. Any other failure is answered as a missing label.
    if (!answer.ok)
        return answer.error == "has_children" ? api_error_with_status(400, kDeleteChildren)
                                              : api_error_with_status(404, kMissingLabel);
    const nlohmann::ordered_json affected = affected_counts(answer.value, false);
    if (!dry_run) {
        // The audit entry holds the counts plus the name, taken from the catalogue read before the
        // deletion, when the label still existed.
        nlohmann::json changes(affected);
        changes["name"] = label->name;
        write_audit_log(*context, "email_label.delete", "email_label", key, changes);
        record_reclassify_job(state, *context, ReclassifyRequest{{}, {}, true});
    }
    // Members in byte order; the counts keep their own order.
    nlohmann::ordered_json answer_json;
    answer_json["affected"] = affected;
    answer_json["dryRun"] = dry_run;
    answer_json["success"] = true;
    return ApiReply::json_record(std::move(answer_json));
}

ApiReply merge_email_labels(const AppState& state, const ApiRequest& request) {
    const nlohmann::json body = body_object(request.body);
    const std::string source = writes_trimmed_member(body, "source");
    // Both keys are trimmed before they are compared below, so " a" and "a" count as the same
    // label.
    const std::string target = writes_trimmed_member(body, "target");
    if (source.empty() || target.empty())
        return api_error_with_status(400, "请选择要合并的分类和目标分类");
    const bool dry_run = body.value("dryRun", nlohmann::json()) == true;
    // In a merge body "source" is the label to merge away, so the marker for an AI adjustment has
    // its own member, "operationSource".
    const bool ai_adjust = is_ai_adjust(body, "operationSource");
    if (source == target) return api_error_with_status(400, "不能合并到自己");

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (auto allowed = require_catalogue_admin(context->role); !allowed) return std::move(allowed.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    const EmailLabel* from = find_key(*catalogue, source);
    const EmailLabel* into = find_key(*catalogue, target);
    if (from == nullptr || into == nullptr) return api_error_with_status(404, kMergeMissing);
    // Neither side may have children, so a parent cannot be merged away and cannot receive another
    // label either.
    if (label_has_children(*catalogue, source) || label_has_children(*catalogue, target))
        return api_error_with_status(400, kMergeChildren);
    // Mails limited by the source label may become visible to everyone after the merge. Both
    // values are compared exactly, so members into members gives no warning.
    const bool warn = from->visibility == "members" && into->visibility == "everyone";

    auto reply = rpc_or_reply(*context, "merge_email_labels_with_rule_evidence",
                              {{"p_organization_id", context->organization_id},
                               {"p_team_id", context->team_id},
                               {"p_source_key", source},
                               {"p_target_key", target},
                               {"p_dry_run", dry_run}});
    if (!reply) return std::move(reply.error());
    const ProcedureAnswer answer = unwrap(*reply, "merge_email_labels_with_rule_evidence");
    // Known error codes get their own message, even those already tested above, since the
    // catalogue may have changed since it was read. An unknown or empty code falls through to the
    // general 404.
    if (!answer.ok) {
        if (answer.error == "same") return api_error_with_status(400, "不能合并到自己");
        if (answer.error == "has_children") return api_error_with_status(400, kMergeChildren);
        if (answer.error == "missing_target") return api_error_with_status(404, "目标分类不存在");
        return api_error_with_status(404, kMergeMissing);
    }
    const nlohmann::ordered_json affected = affected_counts(answer.value, true);
    if (!dry_run) {
        // The copy turns the counts into plain JSON so the merge details can sit beside them.
        // "source" here is the merged label's key, so the origin of the request is stored as
        // "sourceType".
        nlohmann::json changes(affected);
        changes["source"] = source;
        changes["sourceName"] = from->name;
        changes["target"] = target;
        changes["targetName"] = into->name;
        changes["sourceType"] = ai_adjust ? "ai_adjust" : "manual";
        changes["visibilityWarning"] = warn ? nlohmann::json("source_restricted_to_everyone") : nlohmann::json();
        // The entry is filed under the target, the label that receives the merge; the source is
        // recorded in the details.
        write_audit_log(*context, "email_label.merge", "email_label", target, changes);
        // The job names the target key, where create and delete pass an empty key list.
        record_reclassify_job(state, *context, ReclassifyRequest{{target}, {}, true});
    }
    nlohmann::ordered_json answer_json;
    answer_json["affected"] = affected;
    answer_json["dryRun"] = dry_run;
    answer_json["success"] = true;
    // Set on a dry run as well, so the warning can be shown before the merge is carried out.
    // Without a warning the member is present as null.
    answer_json["visibilityWarning"] =
        warn ? nlohmann::ordered_json("源分类只给指定成员看，合并到所有人可见的目标后，这些邮件会对所有人可见")
             : nlohmann::ordered_json();
    return ApiReply::json_record(std::move(answer_json));
}

}  // namespace corvane
