/*
 * Takes a scene to the community or to its own team. The three entry points share
 * publishable_scene, which finds the scene and checks the caller's right to it. The community
 * preview and the community publication also share check_community_scene, so the preview refuses
 * what the publication would refuse; publishing to the team does not run that check. A community
 * publication adds a numbered version row and then points the scene at it, while the preview
 * writes nothing.
 */
#include "api/user_scenes/publish.h"

#include <array>
#include <cmath>
#include <limits>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/refinement.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::string_view kNotPublished = "没能发布到社区";
// Both word lists are searched for in lower-cased text, so an entry with a capital letter would
// never match.
constexpr std::array<std::string_view, 5> kBillWords = {"账单", "还款", "statement", "payment due",
                                                        "payment reminder"};
constexpr std::array<std::string_view, 8> kTripWords = {"航班", "机票", "值机", "行程",
                                                        "flight", "itinerary", "check-in", "checkin"};

bool under_any(std::string_view domain, const std::vector<std::string>& list) {
    for (const std::string& known : list) {
        if (domain == known) return true;
        // A subdomain counts, a mere common ending does not. For "mail.example.com" against
        // "example.com" the character at 16 - 11 - 1 = 4 is a dot; for "myexample.com" the one at
        // 13 - 11 - 1 = 1 is "y". The size test comes first and keeps that index from wrapping
        // below zero.
        if (domain.size() > known.size() && domain.ends_with(known) &&
            domain[domain.size() - known.size() - 1] == '.')
            return true;
    }
    return false;
}

// One domain outside the list makes this false. An empty list gives true, and then the keywords
// alone decide in check_community_scene.
bool all_under(const nlohmann::ordered_json& domains, const std::vector<std::string>& list) {
    for (const auto& domain : domains) {
        if (!domain.is_string() || !under_any(domain.get_ref<const std::string&>(), list)) return false;
    }
    return true;
}

template <std::size_t N>
bool names_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        // A plain substring search that respects case, so the caller has to lower the text
        // beforehand.
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

nlohmann::ordered_json publish_texts_of(const nlohmann::ordered_json& definition,
                                        std::string_view key) {
    // The result is an array of texts in each case, empty when the member is missing or no array,
    // so callers can read its items as strings without testing them.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    auto it = definition.find(key);
    if (it == definition.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (item.is_string()) out.push_back(item);
    }
    return out;
}

nlohmann::ordered_json value_of(const nlohmann::ordered_json& definition, std::string_view key) {
    // Looked up with find because the definition is const: operator[] on a const JSON object
    // requires the key to exist. A missing key gives null.
    auto it = definition.find(key);
    return it == definition.end() ? nlohmann::ordered_json() : *it;
}

// The scene of the current space the caller may publish; `missing_status` answers a missing one.
ApiResult<std::pair<RequestContext, nlohmann::json>> publishable_scene(const AppState& state,
                                                                       std::string_view id,
                                                                       int missing_status) {
    auto context = scene_request_context(state);
    if (!context) return refuse(std::move(context.error()));
    // A malformed id is answered with 404 whatever missing_status says; that parameter applies to
    // a well-formed id with no scene in the space.
    if (!is_uuid(id)) return refuse(api_error_with_status(404, kMissingScene));
    auto row = load_scene_in_space(*context, id);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return refuse(api_error_with_status(missing_status, kMissingScene));
    if (!can_manage_scene(*context, **row))
        return refuse(api_error_with_status(403, "只有创建者或团队管理者可以发布插件"));
    // Context and row are moved out together, so the callers go on with the same context the
    // rights were checked against.
    return std::make_pair(std::move(*context), std::move(**row));
}

// One more than the latest number, or 1 when there is no earlier version or its number cannot be
// used: 4 gives 5, 4.0 gives 5, 4.5 gives 1.
std::int64_t next_version_no(const std::optional<nlohmann::json>& latest) {
    if (!latest) return 1;
    const nlohmann::json& number = row_member(*latest, "version_no");
    if (number.is_number_integer()) {
        const std::int64_t value = number.get<std::int64_t>();
        // An unsigned number above INT64_MAX does not fit the signed value read above, so it is
        // caught before that value is used.
        if (number.is_number_unsigned() && number.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return 1;
        // Adding 1 to INT64_MAX would overflow, which is undefined for signed integers.
        return value == INT64_MAX ? 1 : value + 1;
    }
    if (number.is_number_float()) {
        const double value = number.get<double>();
        // Accepts whole numbers only. The bounds lie inside the int64 range, whose end is about
        // 9.223e18, so both the cast and the added 1 fit; NaN fails the first comparison and
        // infinity the bounds.
        if (std::trunc(value) == value && value >= -9.2e18 && value < 9.2e18)
            return static_cast<std::int64_t>(value) + 1;
    }
    return 1;
}

}  // namespace

ApiResult<CommunityScene> check_community_scene(const nlohmann::json& row) {
    auto checked = validate_scene_definition(row_member(row, "definition_json"), true);
    if (!checked) return refuse(api_error_with_status(400, checked.error()));
    const nlohmann::ordered_json& domains = (*checked)["domains"];
    // The keywords are joined with spaces so that a phrase can be met across two of them:
    // "Payment" followed by "due" becomes "payment due" once lowered, which is in kBillWords.
    std::string keywords;
    for (const auto& keyword : publish_texts_of(*checked, "keywords")) {
        if (!keywords.empty()) keywords += ' ';
        keywords += keyword.get<std::string>();
    }
    keywords = unicode_lower(keywords);
    // Both conditions are needed: a bank's domains with other keywords may be published, and so
    // may bill words as long as one domain lies outside the list. The travel rule below works the
    // same way.
    if (all_under(domains, bank_domains()) && names_any(keywords, kBillWords))
        return refuse(api_error_with_status(400, "这类邮件请启用官方账单管家，不能发到社区"));
    if (all_under(domains, carrier_domains()) && names_any(keywords, kTripWords))
        return refuse(api_error_with_status(400, "这类邮件请启用官方行程管家，不能发到社区"));

    CommunityScene scene;
    // `domains` refers into *checked, so the move has to come after its last use.
    scene.definition = std::move(*checked);
    // The sample mail ids belong to the scene's own space and are taken out before the copy is
    // filled, so neither the definition nor the copy carries them.
    scene.definition.erase("sampleEmailIds");
    scene.copy = {{"name", row_member(row, "name")},
                  {"description", row_member(row, "description")},
                  {"icon", row_member(row, "icon")},
                  {"definition_json", scene.definition}};
    return scene;
}

ApiReply get_scene_publish_preview(const AppState& state, std::string_view id) {
    auto found = publishable_scene(state, id, 400);
    if (!found) return ApiReply::error(std::move(found.error()));
    // These names refer into `found`, which has to live until the reply is built.
    const auto& [context, row] = *found;
    auto community = check_community_scene(row);
    if (!community) return ApiReply::error(std::move(community.error()));
    const nlohmann::ordered_json& definition = community->definition;

    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    // The summary is built from the checked definition, the same one publish_user_scene stores,
    // and not from the raw row. The list members are empty arrays when missing, the single values
    // null.
    summary["domains"] = publish_texts_of(definition, "domains");
    summary["senderAddresses"] = publish_texts_of(definition, "senderAddresses");
    summary["keywords"] = publish_texts_of(definition, "keywords");
    summary["senders"] = publish_preview_senders(value_of(definition, "senders"));
    summary["fields"] = publish_preview_fields(value_of(definition, "fields"));
    summary["titleTemplate"] = value_of(definition, "titleTemplate");
    summary["nextStepTemplate"] = value_of(definition, "nextStepTemplate");
    summary["doneLabel"] = value_of(definition, "doneLabel");
    summary["reminders"] = value_of(definition, "reminders");

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["name"] = row_member(row, "name");
    reply["description"] = row_member(row, "description");
    reply["teamScene"] = !context.is_personal;
    // True once the row holds the text id of a published version, which publish_user_scene sets.
    reply["republish"] = row_text(row, "public_version_id") != nullptr;
    reply["status"] = row_member(row, "status");
    reply["summary"] = std::move(summary);
    return ApiReply::json_record(std::move(reply));
}

ApiReply publish_user_scene(const AppState& state, std::string_view id, SysTime (*now)()) {
    auto found = publishable_scene(state, id, 400);
    if (!found) return ApiReply::error(std::move(found.error()));
    const auto& [context, row] = *found;
    auto community = check_community_scene(row);
    if (!community) return ApiReply::error(std::move(community.error()));

    // Descending order puts the highest version number first, and that row alone is taken. The
    // scene id is filter enough, as publishable_scene has already found the scene in this space.
    GatewayQuery latest_query;
    latest_query.query_param("select", "version_no")
        .query_filter("scene_id", "eq", id)
        .query_order("version_no.desc");
    auto latest = select_one_or_reply(context, kSceneVersionsTable, latest_query);
    if (!latest) return ApiReply::error(std::move(latest.error()));

    // One time for both writes, so the version's published_at equals the scene's updated_at.
    const std::string published_at = format_rfc3339_millis(now());
    const nlohmann::json version = {{"scene_id", std::string(id)},
                                    {"version_no", next_version_no(*latest)},
                                    {"name", community->copy["name"]},
                                    {"description", community->copy["description"]},
                                    {"icon", community->copy["icon"]},
                                    {"definition_json", community->definition},
                                    {"published_at", published_at}};
    // The stored row has to come back, because its id goes into the scene below.
    auto inserted = insert_returning(context, kSceneVersionsTable, version);
    if (!inserted) return ApiReply::error(map_gateway_error(std::move(inserted.error())));
    if (inserted->empty()) return ApiReply::error(api_error_with_status(400, kNotPublished));

    // Runs after the insert because it needs the version's id. If this update fails, the scene
    // keeps its former status and public_version_id. The organization filter limits the write to
    // the caller's own scene.
    GatewayQuery scene_query;
    scene_query.query_filter("id", "eq", id).query_filter("organization_id", "eq", context.organization_id);
    auto updated = update_or_reply(context, kUserScenesTable, scene_query,
                                   {{"status", "public"},
                                    {"public_version_id", row_member(inserted->front(), "id")},
                                    {"updated_at", published_at}});
    if (!updated) return ApiReply::error(std::move(updated.error()));
    // No row back means that no scene matched at the time of the write, so success must not be
    // reported.
    if (updated->empty()) return ApiReply::error(api_error_with_status(400, kNotPublished));

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = user_scene_item(context, with_normal_definition(updated->front()), nullptr, nullptr);
    return ApiReply::json_record(std::move(reply));
}

ApiReply publish_scene_to_tenant(const AppState& state, std::string_view id, SysTime (*now)()) {
    auto found = publishable_scene(state, id, 404);
    if (!found) return ApiReply::error(std::move(found.error()));
    // Bound without const because the row is replaced after a save.
    auto& [context, row] = *found;
    // Only these two states change to "tenant". In another state, such as "public", nothing is
    // written and the scene is returned as it stands, so a repeated call does no harm to its
    // status.
    if (row_text_is(row, "status", "draft") || row_text_is(row, "status", "rejected")) {
        SceneEdit edit;
        edit.status = "tenant";
        auto saved = save_scene_edit(context, row, edit, now);
        if (!saved) return ApiReply::error(std::move(saved.error()));
        // The reply is built from `row`, so the saved version has to take its place or the old
        // status would be shown.
        row = std::move(*saved);
    }
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["item"] = user_scene_item(context, row, nullptr, nullptr);
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
