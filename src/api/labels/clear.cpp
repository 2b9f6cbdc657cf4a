/*
 * Empties a team's label catalogue from the bottom of the tree upwards. The catalogue is read once
 * into a working list; each pass picks the labels that no other one names as parent, has the
 * gateway delete them one by one, then drops them from the list, which turns their parents into
 * the leaves of the next pass. Labels created after that read are not seen.
 */
#include "api/labels/clear.h"

#include <algorithm>
#include <set>

#include "api/emails/event_writers.h"

namespace corvane {

std::vector<std::string> leaf_label_keys(const std::vector<EmailLabel>& labels) {
    // Parents are gathered in a first loop because a child may stand before or after its parent.
    // With A, B under A and C under B, the result is C alone.
    std::set<std::string> parents;
    for (const EmailLabel& label : labels) {
        if (label.parent_key) parents.insert(*label.parent_key);
    }
    std::vector<std::string> leaves;
    for (const EmailLabel& label : labels) {
        if (!parents.contains(label.key)) leaves.push_back(label.key);
    }
    return leaves;
}

bool label_has_children(const std::vector<EmailLabel>& labels, std::string_view key) {
    return std::any_of(labels.begin(), labels.end(), [&](const EmailLabel& label) {
        return label.parent_key && *label.parent_key == key;
    });
}

void remove_labels_by_key(std::vector<EmailLabel>& labels, const std::vector<std::string>& keys) {
    const std::set<std::string, std::less<>> gone(keys.begin(), keys.end());
    std::erase_if(labels, [&](const EmailLabel& label) { return gone.contains(label.key); });
}

namespace {

// Records what went before the clear ended, on every way out.
void audit_cleared(const RequestContext& context, std::int64_t removed) {
    if (removed > 0)
        write_audit_log(context, "email_label.clear", "team", context.team_id,
                        nlohmann::json{{"removed", removed}});
}

}  // namespace

ApiResult<std::int64_t> clear_team_labels(const RequestContext& context) {
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    std::vector<EmailLabel> working = std::move(*catalogue);
    std::int64_t removed = 0;
    while (!working.empty()) {
        std::vector<std::string> leaves = leaf_label_keys(working);
        // Removing nothing would leave the list as it was and the loop would not end. This happens
        // when X names Y as parent and Y names X.
        if (leaves.empty()) {
            audit_cleared(context, removed);
            return refuse(api_error_with_status(500, "分类的上下级关系有环，没法逐个删除"));
        }
        for (const std::string& key : leaves) {
            auto answer = rpc_or_reply(context, "delete_email_label",
                                       {{"p_organization_id", context.organization_id},
                                        {"p_team_id", context.team_id},
                                        {"p_key", key},
                                        {"p_dry_run", false}});
            if (!answer) {
                audit_cleared(context, removed);
                return refuse(std::move(answer.error()));
            }
            nlohmann::json outcome = take_json_field(*answer, "delete_email_label");
            auto ok = outcome.is_object() ? outcome.find("ok") : outcome.end();
            if (outcome.is_object() && ok != outcome.end() && ok->is_boolean() && ok->get<bool>()) {
                ++removed;
            }
        }
        // Refused leaves go too, so each pass shortens the list and the loop ends.
        remove_labels_by_key(working, leaves);
    }
    audit_cleared(context, removed);
    return removed;
}

}  // namespace corvane
