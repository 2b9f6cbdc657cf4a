/*
 * Looks up through the gateway what a workflow input points at and stops at the first reference
 * that does not hold: the assignee, then the label keys, then the channels. Each helper keeps two
 * outcomes apart. Its error side carries a failed read, which is passed on as it came, while false
 * or an empty optional means the read worked and the reference was turned down, which becomes a
 * refusal in the caller's language.
 */
#include "api/mail_workflows/validation.h"

#include <algorithm>
#include <unordered_set>

#include "api/integrations/alert_channels.h"
#include "api/mail_workflows/records.h"
#include "api/mail_workflows/workflow_record.h"
#include "api/team_assign/webhook_targets.h"
#include "api/works/owner.h"

// The gateway half of the workflow checks (declared in validation.h): kept apart from the body
// checks, which need no gateway and are fuzzed on their own.

namespace corvane {

namespace {

const LocalizedText kLabelMissing{"所选分类不存在或已被删除",
                                  "A selected category does not exist or has been deleted"};

}  // namespace

ApiResult<> check_workflow_references(const RequestContext& context, std::string_view lang,
                                      const MailWorkflowInput& input,
                                      const std::optional<std::string>& workflow_id) {
    if (input.assignee_profile_id) {
        auto active = find_active_team_member(context, *input.assignee_profile_id);
        if (!active) return refuse(std::move(active.error()));
        if (!*active) return refuse(localized_error(lang, 400, kAssigneeNotActive));
    }
    if (input.label_keys) {
        auto exist = load_existing_label_keys(context, *input.label_keys);
        if (!exist) return refuse(std::move(exist.error()));
        if (!*exist) return refuse(localized_error(lang, 400, kLabelMissing));
    }
    // A new workflow (no workflow_id) goes through the channel check even without a list, kNone
    // taking its place; an update that leaves the list out skips it. An empty list passes once the
    // reads inside have succeeded.
    if (input.webhook_channel_ids || !workflow_id) {
        static const std::vector<std::string> kNone;
        auto accepted = check_webhook_channels(
            context, workflow_id, input.webhook_channel_ids ? *input.webhook_channel_ids : kNone);
        if (!accepted) return refuse(std::move(accepted.error()));
        if (!*accepted) return refuse(workflow_channels_refused(lang));
    }
    return {};
}

ApiResult<bool> find_active_team_member(const RequestContext& context, std::string_view profile_id) {
    // The same membership test the works' owner change makes.
    return is_active_team_member(context, profile_id);
}

ApiResult<bool> load_existing_label_keys(const RequestContext& context,
                                         const std::vector<std::string>& keys) {
    // Needed because all_of is true for no elements: a given but empty label_keys is thus answered
    // with kLabelMissing.
    if (keys.empty()) return false;
    GatewayQuery query;
    query.query_param("select", "key")
        .query_filter("team_id", "eq", context.team_id)
        .query_in_strings("key", keys)
        .query_param_number("limit", 200);
    auto rows = select_or_reply(context, "email_labels", query);
    if (!rows) return refuse(std::move(rows.error()));
    const std::unordered_set<std::string> found = collect_label_row_keys(*rows);
    return std::all_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return found.contains(key); });
}

// Success carries the list linked now, not the requested one. It can be empty, which differs from
// the empty optional that means refusal.
ApiResult<std::optional<std::vector<std::string>>> check_webhook_channels(
    const RequestContext& context, const std::optional<std::string>& workflow_id,
    const std::vector<std::string>& channel_ids) {
    std::vector<std::string> current;
    if (workflow_id) {
        auto linked = load_workflow_channel_ids(context, *workflow_id);
        if (!linked) return refuse(std::move(linked.error()));
        current = std::move(*linked);
    }
    auto channels = list_team_alert_channels(context);
    if (!channels) return refuse(std::move(channels.error()));
    keep_generic_unowned_channels(*channels);
    for (const std::string& id : channel_ids) {
        // A linked channel still among `channels` may stay after it was disabled, but a disabled
        // one cannot be newly added: with c1 linked and both c1 and c2 disabled, [c1] passes and
        // [c1, c2] is refused.
        const bool linked = std::find(current.begin(), current.end(), id) != current.end();
        const bool allowed = std::any_of(channels->begin(), channels->end(), [&](const auto& row) {
            return row.value("id", nlohmann::json()) == id &&
                   (linked || row.value("enabled", nlohmann::json()) == true);
        });
        if (!allowed) return std::optional<std::vector<std::string>>();
    }
    return std::optional<std::vector<std::string>>(std::move(current));
}

}  // namespace corvane
