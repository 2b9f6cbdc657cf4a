/*
 * Turns stored work rows into the item objects shown on the page and runs the single reads around
 * them. `work_row_to_item` maps a row without any request and leaves placeholders, which three
 * enrichment steps then replace: owner names, scene names and the kit's wording. The steps read
 * ids from the items and write different keys, and a lookup that fails is logged and leaves the
 * placeholders. `load_work_item` chains the row read with these steps, so a failed row read is the
 * failure it passes on.
 */
#include "api/works/work_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "api/user_scenes/listing.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "api/works/kit_entry.h"

namespace corvane {

namespace {

constexpr std::string_view kWorkRecordsMailColumns =
    "id,mailbox_id,sender_name,sender_address,recipients,to_recipients,cc_recipients,"
    "bcc_recipients,reply_to,rfc_message_id,subject,body_preview,received_at,has_attachments,"
    "processing_status,ai_labels,importance,importance_score,ai_summary,ai_reason";
constexpr std::string_view kHandlingEventColumns =
    "id,event_kind,stage_key,action_key,from_state,to_state,actor_type,actor_profile_id,"
    "actor_external,reason,metadata,created_at";

bool overdue(const nlohmann::json& row, std::int64_t now_ms) {
    const auto& status = json_member(row, "status");
    if (!status.is_string() || status.get_ref<const std::string&>() != "todo") return false;
    auto due = json_time_millis(json_member(row, "due_at"));
    return due && *due < now_ms;
}

// A whole number of 0 or more (written as an integer), else 0.
nlohmann::json whole_or_zero(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value;
    if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 ? value : nlohmann::json(0);
    if (value.is_number_float()) {
        // 3.0 gives 3, while 3.5 and -2.0 give 0. The bound lies below the largest signed 64-bit
        // number (about 9.22e18), so the cast can't overflow.
        const double v = value.get<double>();
        if (v >= 0 && v < 9.0e18 && std::floor(v) == v) return std::int64_t(v);
    }
    return 0;
}

// At least one character must follow the prefix: "us:" alone is refused, "us:a" is accepted. The
// string test comes first because `get_ref` throws on other types.
bool is_user_scene_app(const nlohmann::json& app_id) {
    return app_id.is_string() && app_id.get_ref<const std::string&>().size() > 2 &&
           app_id.get_ref<const std::string&>().starts_with("us:");
}

}  // namespace

// Rounding goes down, not toward zero: 1.5 ms before the epoch gives -2, where plain truncation
// would give -1.
std::optional<std::int64_t> json_time_millis(const nlohmann::json& value) {
    auto at = json_timestamp(value);
    if (!at) return std::nullopt;
    return std::chrono::floor<std::chrono::milliseconds>(at->time_since_epoch()).count();
}

// `column` decides the direction of the lookup: "email_id" finds the works of given mails,
// "work_id" finds the mails of given works. The map is keyed by mail id in both cases.
ApiResult<std::map<std::string, std::string>> load_work_ids_for_emails(
    const RequestContext& context, std::string_view column, std::span<const std::string> ids) {
    std::map<std::string, std::string> works;
    // An empty id list is answered here, with an empty map and no request.
    if (ids.empty()) return works;
    GatewayQuery query;
    query.query_param("select", "email_id,work_id")
        .query_filter("team_id", "eq", context.team_id)
        .query_param_number("limit", 1000);
    auto rows = gateway_get_by_ids(context, "work_emails", column, ids, query);
    if (!rows) return refuse(std::move(rows.error()));
    for (const auto& row : *rows) {
        const auto& mail = json_member(row, "email_id");
        const auto& work = json_member(row, "work_id");
        // Assignment through `[]` overwrites, so if a mail appears in two rows, the row read last
        // decides its work.
        if (mail.is_string() && work.is_string())
            works[mail.get<std::string>()] = work.get<std::string>();
    }
    return works;
}

// The query starts from the space's own filter, so the id of a work in another space gives none,
// the same as an unknown id.
ApiResult<std::optional<nlohmann::json>> load_work(const RequestContext& context,
                                                   std::string_view work_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kWorkColumns).query_filter("id", "eq", work_id);
    return select_one_or_reply(context, "works", query);
}

// Makes no request and can't fail on odd column types, since containers, counts and flags are
// checked before use. Other columns are passed on as stored.
nlohmann::json work_row_to_item(const nlohmann::json& row, std::int64_t now_ms) {
    const auto& fields = json_member(row, "fields");
    const auto& changes = json_member(row, "field_changes");
    nlohmann::json item = nlohmann::json::object();
    item["id"] = json_member(row, "id");
    item["appId"] = json_member(row, "app_id");
    // The app id stands in as the name until `fill_app_names` finds a better one; for other apps,
    // and after a failed lookup, it stays.
    item["appName"] = json_member(row, "app_id");
    item["title"] = json_member(row, "title");
    item["nextStep"] = json_member(row, "next_step");
    item["status"] = json_member(row, "status");
    item["dueAt"] = json_member(row, "due_at");
    item["overdue"] = overdue(row, now_ms);
    // A stored value of the wrong type becomes an empty object or array here, so readers of the
    // item can rely on its shape.
    item["fields"] = fields.is_object() ? fields : nlohmann::json::object();
    item["fieldChanges"] = changes.is_array() ? changes : nlohmann::json::array();
    item["highlight"] = nlohmann::json::array();
    // Only a JSON true suggests closing; null and the text "true" count as no.
    item["suggestClose"] = json_member(row, "suggest_close") == true;
    item["suggestCloseReason"] = json_member(row, "suggest_close_reason");
    item["emailCount"] = whole_or_zero(json_member(row, "email_count"));
    item["lastEmailAt"] = json_member(row, "last_email_at");
    item["createdAt"] = json_member(row, "created_at");
    item["updatedAt"] = json_member(row, "updated_at");
    item["closedAt"] = json_member(row, "closed_at");
    item["closeNote"] = json_member(row, "close_note");
    item["ownerId"] = json_member(row, "owner_profile_id");
    // This and the later null or empty entries have no column in the row. They keep the key set
    // fixed for items that no enrichment step touches.
    item["ownerName"] = nullptr;
    item["level"] = json_member(row, "level");
    item["enforcement"] = json_member(row, "enforcement");
    item["doneLabel"] = nullptr;
    item["facts"] = nlohmann::json::array();
    item["summary"] = nullptr;
    return item;
}

// A display name of blanks alone counts as empty, so the e-mail is tried next.
std::string profile_display_name(const nlohmann::json& profile) {
    for (const char* column : {"display_name", "email"}) {
        const auto& value = json_member(profile, column);
        if (!value.is_string()) continue;
        // The trimmed view points into the profile's own string, so it is copied before it is
        // returned.
        std::string_view trimmed = trim_unicode_space(value.get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return "";
}

// Collects the ids, asks for them together and then writes the names back, so a list of works
// doesn't cost one lookup for each item.
void fill_owner_names(const RequestContext& context, std::span<nlohmann::json> items) {
    if (context.is_personal) return;
    // The set removes repeats: 30 works of two owners ask for two ids.
    std::set<std::string> owners;
    for (const auto& item : items)
        if (const auto& owner = json_member(item, "ownerId"); owner.is_string())
            owners.insert(owner.get<std::string>());
    if (owners.empty()) return;
    const std::vector<std::string> ids(owners.begin(), owners.end());
    GatewayQuery query;
    query.query_param("select", "id,display_name,email").query_param_number("limit", 1000);
    auto profiles = gateway_get_by_ids(context, "profiles", "id", ids, query);
    if (!profiles) {
        log_line(fmt::format("[WORKS] 读负责人名字失败：{}", profiles.error().message));
        return;
    }
    std::map<std::string, std::string> names;
    for (const auto& profile : *profiles)
        if (const auto& id = json_member(profile, "id"); id.is_string())
            names[id.get<std::string>()] = profile_display_name(profile);
    for (auto& item : items) {
        const auto& owner = json_member(item, "ownerId");
        if (!owner.is_string()) continue;
        // An owner whose profile was not returned keeps the null name. One whose profile has no
        // usable text gets "", so the two cases stay distinct.
        if (auto it = names.find(owner.get_ref<const std::string&>()); it != names.end())
            item["ownerName"] = it->second;
    }
}

// Works in the same two passes as the owner names, but makes no request unless an item belongs to
// a user scene.
void fill_app_names(const RequestContext& context, std::span<nlohmann::json> items) {
    std::vector<std::string> app_ids;
    for (const auto& item : items)
        if (const auto& app = json_member(item, "appId"); is_user_scene_app(app))
            app_ids.push_back(app.get<std::string>());
    if (app_ids.empty()) return;
    auto names = load_scene_names(context, app_ids);
    if (!names) {
        log_line(fmt::format("[WORKS] 读自定义插件名失败：{}", names.error().message));
        return;
    }
    for (auto& item : items) {
        const auto& app = json_member(item, "appId");
        if (!app.is_string()) continue;
        // The second pass needs no scene test: an id that was not looked up is normally not among
        // the names, and the item keeps its app id as its name.
        if (auto it = names->find(app.get_ref<const std::string&>()); it != names->end())
            item["appName"] = it->second;
    }
}

// `rows` and `items` must be parallel, with entry i of both describing the same work. The kit gets
// the rows, not the items, and its answer is matched by position alone.
void present_scene_works(const AppState& state, const RequestContext& context,
                         std::span<const nlohmann::json> rows, std::span<nlohmann::json> items,
                         std::string_view lang, std::int64_t now_ms, std::string_view script) {
    // Remembers where each sent row came from. With app ids "x", "us:a", "us:b" it holds 1 and 2,
    // so the answer's entry 1 belongs to item 2.
    std::vector<std::size_t> picked;
    nlohmann::json scene_rows = nlohmann::json::array();
    for (std::size_t i = 0; i < rows.size() && i < items.size(); ++i) {
        if (!is_user_scene_app(json_member(rows[i], "app_id"))) continue;
        picked.push_back(i);
        scene_rows.push_back(rows[i]);
    }
    if (picked.empty()) return;
    auto answer = kit_present_user_scene_works(state, context, scene_rows, lang, now_ms, script);
    if (!answer) {
        log_line(fmt::format("[WORKS] 拼自定义插件工作的显示文字失败：{}", answer.error()));
        return;
    }
    // An answer that is not an array can't be matched to items, so it is logged and the items keep
    // the wording from their rows.
    if (!answer->is_array()) {
        log_line(fmt::format("[WORKS] 拼自定义插件工作的显示文字回了 {}", answer->dump()));
        return;
    }
    // Taking the shorter length keeps both indexes in range when the answer has fewer or more
    // entries than were sent; items without an entry stay unchanged.
    const std::size_t pairs = std::min(picked.size(), answer->size());
    for (std::size_t k = 0; k < pairs; ++k) {
        const nlohmann::json& shown = (*answer)[k];
        if (!shown.is_object()) continue;
        nlohmann::json& item = items[picked[k]];
        // The five keys are replaced together, so an item doesn't mix the row's title with the
        // kit's next step.
        for (const char* key : {"title", "nextStep", "doneLabel", "facts", "highlight"})
            item[key] = json_member(shown, key);
    }
}

nlohmann::json build_work_reply(const AppState& state, const RequestContext& context,
                                const nlohmann::json& row, std::string_view lang,
                                std::int64_t now_ms) {
    // Arrays of one element let a single work pass through the same span-based steps as a list.
    nlohmann::json items[] = {work_row_to_item(row, now_ms)};
    fill_owner_names(context, items);
    fill_app_names(context, items);
    const nlohmann::json rows[] = {row};
    present_scene_works(state, context, rows, items, lang, now_ms);
    return std::move(items[0]);
}

// Three outcomes stay apart: an error when the row read fails, an empty optional without an id or
// a row, and otherwise the item. A failing enrichment step still gives an item.
ApiResult<std::optional<nlohmann::json>> load_work_item(const AppState& state,
                                                        const RequestContext& context,
                                                        const std::optional<std::string>& work_id,
                                                        std::string_view lang, std::int64_t now_ms) {
    // Callers may pass an absent id directly; it costs no request.
    if (!work_id) return std::optional<nlohmann::json>();
    auto row = load_work(context, *work_id);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(build_work_reply(state, context, **row, lang, now_ms));
}

// Restricted to the space like `load_work`, so a mail outside it is answered with none, not with
// an error.
ApiResult<std::optional<nlohmann::json>> load_mail_row(const RequestContext& context,
                                                       std::string_view mail_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kWorkRecordsMailColumns).query_filter("id", "eq", mail_id);
    return select_one_or_reply(context, "email_messages", query);
}

// The descending order decides what the limit cuts: a mail with 250 events loses its 50 oldest. A
// mail without events gives an empty list.
ApiResult<std::vector<nlohmann::json>> load_mail_handling_events(const RequestContext& context,
                                                                 std::string_view mail_id) {
    GatewayQuery query;
    query.query_param("select", kHandlingEventColumns)
        .query_filter("email_message_id", "eq", mail_id)
        .query_order("created_at.desc")
        .query_param_number("limit", 200);
    return select_or_reply(context, "email_handling_events", query);
}

}  // namespace corvane
