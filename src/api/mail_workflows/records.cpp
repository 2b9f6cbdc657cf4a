/*
 * Reshapes database rows into the JSON items the workflow pages read, and collects ids, keys and
 * texts from them. The functions work only on their arguments and make no queries; callers load
 * the rows first and pass them in. Workflow entries are built on mail_workflow_item and mail
 * entries on matching_email_item, so the list and the preview describe the same thing with the
 * same fields. Related rows are joined here by id, and one that is absent leads to a fallback
 * value, not to a dropped item.
 */
#include "api/mail_workflows/records.h"

#include "api/mail_workflows/workflow_record.h"
#include "base/json_fields.h"

namespace corvane {

// Drops null, false, zero and empty text and keeps the rest in order, empty arrays and objects
// included. For example ["a", "", 0, null, 7, []] becomes ["a", 7, []]. A value that is not an
// array gives an empty list.
std::vector<nlohmann::json> collect_truthy_values(const nlohmann::json& value) {
    std::vector<nlohmann::json> kept;
    if (!value.is_array()) return kept;
    for (const nlohmann::json& element : value) {
        if (element.is_null()) continue;
        if (element.is_boolean() && !element.get<bool>()) continue;
        // Reading the number as a double covers integers and fractions alike, so 0, 0.0 and -0.0
        // are all dropped.
        if (element.is_number() && element.get<double>() == 0) continue;
        if (element.is_string() && element.get_ref<const std::string&>().empty()) continue;
        kept.push_back(element);
    }
    return kept;
}

// Builds one row per channel id in the given order; a repeated id gives a repeated row, and no ids
// give no rows. Organization, team and creator come from the request context, so a caller cannot
// set them through the channel list.
std::vector<nlohmann::json> webhook_target_rows(std::string_view workflow_id,
                                                const std::vector<std::string>& channel_ids,
                                                const RequestContext& context) {
    std::vector<nlohmann::json> rows;
    rows.reserve(channel_ids.size());
    for (const std::string& channel : channel_ids) {
        rows.push_back({{"workflow_id", workflow_id},
                        {"channel_id", channel},
                        {"organization_id", context.organization_id},
                        {"team_id", context.team_id},
                        {"created_by", context.profile_id}});
    }
    return rows;
}

// Stricter than collect_truthy_values: only non-empty texts survive, so ["a", 5, ""] becomes
// ["a"]. Order and duplicates are kept.
std::vector<std::string> collect_json_strings(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& element : value) {
        if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
            out.push_back(element.get<std::string>());
        }
    }
    return out;
}

// Gathers the distinct text keys for membership tests; rows that are not objects or have no text
// key are passed over.
std::unordered_set<std::string> collect_label_row_keys(const std::vector<nlohmann::json>& rows) {
    std::unordered_set<std::string> keys;
    for (const nlohmann::json& row : rows) {
        if (!row.is_object()) continue;
        const auto key = row.find("key");
        if (key != row.end() && key->is_string()) keys.insert(key->get<std::string>());
    }
    return keys;
}

namespace {

bool records_non_empty_text(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// The first row whose "id" equals `id` (JSON equality), or null.
const nlohmann::json* first_with_id(const std::vector<nlohmann::json>& rows, const nlohmann::json& id) {
    // The result points into rows, so it is valid only while the caller leaves that vector
    // unchanged.
    for (const nlohmann::json& row : rows)
        if (json_member(row, "id") == id) return &row;
    return nullptr;
}

// Order, duplicates and empty texts are kept: two runs on the same mail give its id twice.
std::vector<std::string> collect_run_texts(const std::vector<nlohmann::json>& runs, const char* key) {
    std::vector<std::string> texts;
    for (const nlohmann::json& run : runs) {
        const nlohmann::json value = json_member(run, key);
        if (value.is_string()) texts.push_back(value.get<std::string>());
    }
    return texts;
}

}  // namespace

// Cuts the full workflow item down to the fields matching needs. Going through mail_workflow_item
// instead of the raw row keeps its field names and values the same as in the list.
nlohmann::json workflow_match_entry(const nlohmann::json& row) {
    const nlohmann::json item = mail_workflow_item(row);
    nlohmann::json entry;
    // item is const, and operator[] on a const object requires the key to exist, so each name here
    // must be one that mail_workflow_item sets.
    for (const char* key : {"id", "name", "enabled", "priority", "labelKeys", "assigneeProfileId", "notifyVia"})
        entry[key] = item[key];
    return entry;
}

// Adds to each full workflow item the channel ids found for it in targets, which is keyed by
// workflow id. The entries keep the order of the rows.
std::vector<nlohmann::json> workflow_list_entry(
    const std::vector<nlohmann::json>& rows,
    const std::unordered_map<std::string, std::vector<std::string>>& targets) {
    std::vector<nlohmann::json> entries;
    entries.reserve(rows.size());
    for (const nlohmann::json& row : rows) {
        const nlohmann::json id = json_member(row, "id");
        const auto found = targets.find(id.is_string() ? id.get<std::string>() : std::string());
        nlohmann::json entry = mail_workflow_item(row);
        // A workflow without linked channels gets an empty array, not null, so the reader finds a
        // list in either case.
        entry["webhookChannelIds"] =
            found == targets.end() ? nlohmann::json::array() : nlohmann::json(found->second);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Takes label_keys from the raw row without mail_workflow_item, since this view needs just the id
// and the usable keys.
std::vector<nlohmann::json> label_view_entry(const std::vector<nlohmann::json>& rows) {
    std::vector<nlohmann::json> entries;
    entries.reserve(rows.size());
    for (const nlohmann::json& row : rows)
        entries.push_back({{"id", json_member(row, "id")}, {"labelKeys", collect_truthy_values(json_member(row, "label_keys"))}});
    return entries;
}

std::vector<nlohmann::json> channel_option_from_row(const std::vector<nlohmann::json>& rows) {
    std::vector<nlohmann::json> options;
    options.reserve(rows.size());
    for (const nlohmann::json& row : rows) {
        const nlohmann::json hint = json_member(row, "webhook_hint");
        // Only the hint is normalised, to empty text when it is not a text; id, name and enabled
        // pass through as stored.
        options.push_back({{"id", json_member(row, "id")},
                           {"name", json_member(row, "name")},
                           {"hint", hint.is_string() ? hint : nlohmann::json("")},
                           {"enabled", json_member(row, "enabled")}});
    }
    return options;
}

// Joins each run with its mail and its assignee in memory. Every run gives one item in the same
// order, even when neither is among the rows passed in, so the history stays complete after a mail
// or profile is gone.
std::vector<nlohmann::json> run_item_from_row(const std::vector<nlohmann::json>& runs,
                                              const std::vector<nlohmann::json>& mails,
                                              const std::vector<nlohmann::json>& profiles) {
    std::vector<nlohmann::json> items;
    items.reserve(runs.size());
    for (const nlohmann::json& run : runs) {
        // Both pointers may be null, and each use of them below has to allow for that.
        const nlohmann::json* mail = first_with_id(mails, json_member(run, "email_id"));
        const nlohmann::json* profile = first_with_id(profiles, json_member(run, "assignee_profile_id"));
        nlohmann::json item;
        item["id"] = json_member(run, "id");
        item["emailId"] = json_member(run, "email_id");
        item["status"] = json_member(run, "status");
        item["assigneeProfileId"] = json_member(run, "assignee_profile_id");
        // The name falls back from display_name to email to this default, the same order as in
        // team_member_item.
        std::string name = "成员";
        if (profile != nullptr) {
            if (records_non_empty_text(json_member(*profile, "display_name")))
                name = json_member(*profile, "display_name");
            else if (records_non_empty_text(json_member(*profile, "email")))
                name = json_member(*profile, "email");
        }
        item["assigneeName"] = name;
        item["notifiedAt"] = json_member(run, "notified_at");
        item["notifyChannel"] = json_member(run, "notify_channel");
        item["completedAt"] = json_member(run, "completed_at");
        item["createdAt"] = json_member(run, "created_at");
        const nlohmann::json subject = mail ? json_member(*mail, "subject") : nlohmann::json();
        // A missing mail and a subject that is not text both end as empty text, so subject is a
        // string in every item.
        item["subject"] = subject.is_string() ? subject : nlohmann::json("");
        item["sender"] = mail ? sender_display_name(*mail) : std::string();
        const nlohmann::json received = mail ? json_member(*mail, "received_at") : nlohmann::json();
        // Without a mail, or with a null received_at, the run's own creation time stands in, which
        // still lets the item be dated.
        item["receivedAt"] = received.is_null() ? json_member(run, "created_at") : received;
        item["summary"] = mail ? json_member(*mail, "ai_summary") : nlohmann::json();
        items.push_back(std::move(item));
    }
    return items;
}

// Gives the ids of the mails that run_item_from_row looks up; a run whose email_id is not text
// adds none.
std::vector<std::string> collect_run_email_ids(const std::vector<nlohmann::json>& runs) {
    return collect_run_texts(runs, "email_id");
}

std::vector<std::string> collect_run_assignee_ids(const std::vector<nlohmann::json>& runs) {
    return collect_run_texts(runs, "assignee_profile_id");
}

// Describes a mail by what the matching compares. pending is true for every status other than the
// text "completed", a null one included, and label elements that are not non-empty texts are left
// out.
nlohmann::json matching_email_item(const nlohmann::json& row) {
    return {{"id", json_member(row, "id")},
            {"labels", collect_json_strings(json_member(row, "ai_labels"))},
            {"actionType", json_member(row, "action_type")},
            {"importance", json_member(row, "importance")},
            {"pending", json_member(row, "processing_status") != "completed"}};
}

std::vector<nlohmann::json> preview_mail_entry(const std::vector<nlohmann::json>& rows) {
    std::vector<nlohmann::json> entries;
    entries.reserve(rows.size());
    for (const nlohmann::json& row : rows) {
        // Starts from the matching item and only adds display fields, so a change to the matching
        // fields reaches the preview as well.
        nlohmann::json entry = matching_email_item(row);
        entry["subject"] = json_member(row, "subject");
        entry["sender"] = sender_display_name(row);
        entry["receivedAt"] = json_member(row, "received_at");
        entry["summary"] = json_member(row, "ai_summary");
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Turns workflow entries with camelCase members into the snake_case form, replacing the assignee's
// id by a name. Only the first 50 entries are taken, so the order given by the caller decides
// which ones are left out.
std::vector<nlohmann::json> workflow_ai_form(const std::vector<nlohmann::json>& entries,
                                             const std::vector<nlohmann::json>& members) {
    constexpr std::size_t kMaxForms = 50;
    std::vector<nlohmann::json> forms;
    for (std::size_t i = 0; i < entries.size() && i < kMaxForms; ++i) {
        const nlohmann::json& entry = entries[i];
        const nlohmann::json assignee = json_member(entry, "assigneeProfileId");
        std::string assignee_name;
        if (assignee.is_string()) {
            // The id serves as the name until a member with a text name is found; an assignee who
            // is no longer among the members therefore still shows as an id. Without an assignee
            // the name stays empty.
            assignee_name = assignee.get<std::string>();
            for (const nlohmann::json& member : members) {
                if (json_member(member, "id") != assignee) continue;
                const nlohmann::json name = json_member(member, "name");
                if (name.is_string()) assignee_name = name.get<std::string>();
                // Ends at the first member with this id even if its name is not text, in which
                // case the id remains.
                break;
            }
        }
        forms.push_back({{"name", json_member(entry, "name")},
                         {"label_keys", json_member(entry, "labelKeys")},
                         {"assignee_name", assignee_name},
                         {"enabled", json_member(entry, "enabled")},
                         {"priority", json_member(entry, "priority")}});
    }
    return forms;
}

// Lets a run through only when it belongs to both the given workflow and the given team. No run, a
// foreign workflow and a foreign team all give the same empty result, so the caller cannot tell
// them apart.
std::optional<nlohmann::json> run_in_workflow_scope(const std::optional<nlohmann::json>& run,
                                                    std::string_view workflow_id, std::string_view team_id) {
    if (!run) return std::nullopt;
    const nlohmann::json workflow = json_member(*run, "workflow_id");
    const nlohmann::json team = json_member(*run, "team_id");
    // The type test has to come first, because get_ref throws on a value that is not a string.
    if (!workflow.is_string() || workflow.get_ref<const std::string&>() != workflow_id) return std::nullopt;
    if (!team.is_string() || team.get_ref<const std::string&>() != team_id) return std::nullopt;
    return run;
}

// A person counts as linked through either of two sources: a binding row with a non-empty
// orvia_user_id, or a profile whose identity_subject starts with "orvia:". The set holds someone
// found in both just once.
std::unordered_set<std::string> collect_orvia_linked_profiles(const std::vector<nlohmann::json>& bindings,
                                                              const std::vector<nlohmann::json>& profiles) {
    std::unordered_set<std::string> linked;
    for (const nlohmann::json& binding : bindings) {
        const nlohmann::json profile = json_member(binding, "profile_id");
        if (records_non_empty_text(json_member(binding, "orvia_user_id")) && profile.is_string())
            linked.insert(profile.get<std::string>());
    }
    for (const nlohmann::json& profile : profiles) {
        const nlohmann::json subject = json_member(profile, "identity_subject");
        const nlohmann::json id = json_member(profile, "id");
        // The prefix alone decides; what follows it is not examined.
        if (subject.is_string() && subject.get_ref<const std::string&>().starts_with("orvia:") && id.is_string())
            linked.insert(id.get<std::string>());
    }
    return linked;
}

}  // namespace corvane
