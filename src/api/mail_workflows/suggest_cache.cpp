#include "api/mail_workflows/suggest_cache.h"

#include <algorithm>
#include <fmt/format.h>

#include "api/mail_workflows/records.h"
#include "api/mail_workflows/workflow_record.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

constexpr std::size_t kLoggedErrorChars = 200;

using ordered = nlohmann::ordered_json;

template <class T, class Key>
void sort_by_utf16(std::vector<T>& items, Key key) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return utf16_less(key(a), key(b)); });
}

std::string_view suggest_cache_text_or_empty(const nlohmann::json& value) {
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

ordered workflow_fingerprint_entry(const nlohmann::json& entry) {
    std::vector<std::string> keys = collect_json_strings(json_member(entry, "labelKeys"));
    sort_by_utf16(keys, [](const std::string& key) -> std::string_view { return key; });
    return ordered::array({ordered(json_member(entry, "id")), ordered(json_member(entry, "name")), ordered(keys),
                           ordered(json_member(entry, "assigneeProfileId")), ordered(json_member(entry, "enabled")),
                           ordered(json_member(entry, "priority"))});
}

void log_cache_failure(std::string_view what, const GatewayError& error) {
    log_line(fmt::format("[SUGGEST_CACHE] {}：{}", what, first_chars(format_table_api_error(error), kLoggedErrorChars)));
}

GatewayQuery row_filter(const RequestContext& context, std::string_view label_key) {
    GatewayQuery query;
    query.query_filter("team_id", "eq", context.team_id).query_filter_owned("label_key", "eq", std::string(label_key));
    return query;
}

}  // namespace

std::string suggestion_canonical_text(const SuggestionFingerprintInputs& inputs) {
    const EmailLabel& focus = *inputs.focus;
    std::vector<std::string> child_names;
    std::vector<const EmailLabel*> enabled;
    for (const EmailLabel& label : *inputs.catalog) {
        if (label.parent_key == focus.key) child_names.push_back(label.name);
        if (label.enabled) enabled.push_back(&label);
    }
    sort_by_utf16(child_names, [](const std::string& name) -> std::string_view { return name; });
    sort_by_utf16(enabled, [](const EmailLabel* label) -> std::string_view { return label->key; });

    ordered focus_json;
    focus_json["key"] = focus.key;
    focus_json["name"] = focus.name;
    focus_json["description"] = focus.description;
    focus_json["examples"] = focus.examples;
    focus_json["parentName"] = inputs.parent_name ? ordered(*inputs.parent_name) : ordered();
    focus_json["childNames"] = child_names;

    ordered labels = ordered::array();
    for (const EmailLabel* label : enabled)
        labels.push_back({label->key, label->name, label->parent_key ? ordered(*label->parent_key) : ordered()});

    std::vector<const nlohmann::json*> entries;
    for (const nlohmann::json& entry : *inputs.workflows) entries.push_back(&entry);
    sort_by_utf16(entries, [](const nlohmann::json* entry) {
        return suggest_cache_text_or_empty(json_member(*entry, "id"));
    });
    ordered workflows = ordered::array();
    for (const nlohmann::json* entry : entries) workflows.push_back(workflow_fingerprint_entry(*entry));

    std::vector<std::pair<std::string, std::vector<std::string>>> groups(inputs.candidates.begin(), inputs.candidates.end());
    auto candidate_entries = group_fingerprint_entries(groups);
    sort_by_utf16(candidate_entries, [](const auto& entry) -> std::string_view { return entry.first; });
    ordered candidates = ordered::array();
    for (const auto& [id, entry] : candidate_entries) candidates.push_back(ordered(entry));

    ordered canonical;
    canonical["focus"] = std::move(focus_json);
    canonical["labels"] = std::move(labels);
    canonical["workflows"] = std::move(workflows);
    canonical["candidates"] = std::move(candidates);
    canonical["language"] = inputs.language;
    // A gateway text that is not valid UTF-8 must not make the dump throw.
    return canonical.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string compute_suggestion_fingerprint(const SuggestionFingerprintInputs& inputs) {
    return sha256_hex(suggestion_canonical_text(inputs));
}

bool is_suggestion_fresh(const nlohmann::json& updated_at, SysTime now) {
    if (!updated_at.is_string()) return false;
    const auto at = parse_rfc3339(updated_at.get_ref<const std::string&>());
    return at && now - *at <= std::chrono::seconds(kSuggestionFreshSeconds);
}

std::optional<nlohmann::json> read_suggestion_cache(const RequestContext& context, std::string_view label_key) {
    GatewayQuery query;
    query.query_param("select", "id,fingerprint,suggestion,reply,replies,updated_at")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter_owned("label_key", "eq", std::string(label_key))
        .query_param_number("limit", 1);
    auto rows = gateway_select(*context.tables, context.access_token, kSuggestionTable, query);
    if (!rows) {
        log_cache_failure("读取失败", rows.error());
        return std::nullopt;
    }
    if (rows->empty()) return std::nullopt;
    return std::move(rows->front());
}

void write_suggestion_cache(const RequestContext& context, std::string_view label_key, std::string_view fingerprint,
                            const nlohmann::ordered_json& suggestion, std::string_view reply,
                            const std::vector<std::string>& replies, SysTime now) {
    const std::string at = format_rfc3339_millis(now);
    nlohmann::json body = {{"fingerprint", fingerprint},
                           {"suggestion", nlohmann::json(suggestion)},
                           {"reply", reply},
                           {"replies", replies},
                           {"created_by", context.profile_id},
                           {"updated_at", at}};
    auto update = [&] {
        return gateway_write(*context.tables, context.access_token, "PATCH", kSuggestionTable,
                             row_filter(context, label_key), body);
    };
    auto updated = update();
    if (!updated) return log_cache_failure("写入失败", updated.error());
    if (!updated->empty()) return;

    nlohmann::json row = body;
    row["organization_id"] = context.organization_id;
    row["team_id"] = context.team_id;
    row["label_key"] = label_key;
    row["created_at"] = at;
    auto inserted = gateway_insert(*context.tables, context.access_token, kSuggestionTable, row);
    if (inserted) return;
    if (!is_duplicate_key_error(inserted.error())) return log_cache_failure("写入失败", inserted.error());
    // Another writer inserted the row first: this write's values go over theirs.
    auto again = update();
    if (!again) log_cache_failure("写入失败", again.error());
}

}  // namespace corvane
