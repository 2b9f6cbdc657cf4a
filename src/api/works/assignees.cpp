/*
 * Joins the team's active membership rows with profile names and returns them sorted. Two gateway
 * reads run one after the other, because the second asks for the profiles of the ids the first
 * gave; a failure of either is the reply. A missing profile does not remove a member from the
 * list.
 */
#include "api/works/assignees.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"

namespace corvane {
namespace {

// The limit of both reads, so the profile read never asks for fewer rows than the members read can
// give ids.
constexpr std::uint64_t kMaxMembers = 1000;

}  // namespace

bool compare_members_by_name(const nlohmann::json& a, const nlohmann::json& b) {
    const auto& left = json_member(a, "name");
    const auto& right = json_member(b, "name");
    // The right side is tested first so that two nameless members compare as equal. Answering true
    // in both directions would break the strict weak ordering `std::stable_sort` requires.
    if (!right.is_string()) return false;
    if (!left.is_string()) return true;
    // std::string compares as unsigned bytes through char_traits, which is code point order
    // for UTF-8.
    return left.get_ref<const std::string&>() < right.get_ref<const std::string&>();
}

ApiReply list_work_assignees(const AppState& state) {
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    if (context.is_personal) return ApiReply::json({{"members", nlohmann::json::array()}});

    GatewayQuery members_query;
    members_query.query_param("select", "profile_id,role")
        .query_filter_text("team_id", "eq", context.team_id)
        .query_filter_text("status", "eq", "active")
        .query_param_number("limit", kMaxMembers);
    auto members = select_or_reply(context, "team_members", members_query);
    if (!members) return std::move(members.error());

    std::vector<std::string> ids;
    // A row without a text id is skipped here and again in the listing loop below.
    for (const auto& row : *members)
        if (const auto& id = json_member(row, "profile_id"); id.is_string())
            ids.push_back(id.get<std::string>());

    GatewayQuery profiles_query;
    profiles_query.query_param("select", "id,display_name,email").query_param_number("limit", kMaxMembers);
    auto profiles = gateway_get_by_ids(context, "profiles", "id", ids, profiles_query);
    if (!profiles) return std::move(profiles.error());
    std::map<std::string, std::string> names;
    for (const auto& profile : *profiles)
        if (const auto& id = json_member(profile, "id"); id.is_string())
            names.emplace(id.get<std::string>(), profile_display_name(profile));

    std::vector<nlohmann::json> listed;
    for (const auto& row : *members) {
        const auto& id = json_member(row, "profile_id");
        if (!id.is_string()) continue;
        const auto& profile_id = id.get_ref<const std::string&>();
        const auto name = names.find(profile_id);
        const auto& role = json_member(row, "role");
        // A member whose profile did not come back stays selectable with an empty name, which
        // sorts ahead of the other names.
        listed.push_back({{"id", profile_id},
                          {"name", name == names.end() ? std::string() : name->second},
                          {"role", role},
                          {"me", profile_id == context.profile_id}});
    }
    std::stable_sort(listed.begin(), listed.end(), compare_members_by_name);
    return ApiReply::json({{"members", std::move(listed)}});
}

}  // namespace corvane
