/*
 * Finds who belongs to the team in one round of parallel reads and describes those people in a
 * second. The membership rows settle the set of ids and each person's role; the profiles, chat-app
 * accounts and bindings are then fetched for these ids alone. team_member_item finally joins the
 * maps into one item per profile row, so an id without a profile row yields no member.
 */
#include "api/mail_workflows/members.h"

#include "api/mail_workflows/records.h"
#include "base/json_fields.h"
#include "api/remote/parallel_reads.h"

namespace corvane {

namespace {

constexpr std::string_view kReadFailed = "读取成员出错";

bool members_non_empty_text(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

std::optional<nlohmann::json> team_member_item(const nlohmann::json& profile, const MemberRoleMap& roles,
                                               const std::unordered_set<std::string>& bound,
                                               const MemberAccountMap& accounts) {
    const nlohmann::json id = json_member(profile, "id");
    if (!id.is_string()) return std::nullopt;
    // key refers into the local id, which therefore has to live as long as the lookups use it.
    const std::string& key = id.get_ref<const std::string&>();
    const nlohmann::json display = json_member(profile, "display_name");
    const nlohmann::json email = json_member(profile, "email");
    const auto role = roles.find(key);
    const auto account = accounts.find(key);
    // An empty display_name with a filled email gives the email as the name. The email member
    // itself is passed on as stored, and a person without accounts gets an empty object, not null.
    return nlohmann::json{
        {"id", id},
        {"name", members_non_empty_text(display) ? display
                 : members_non_empty_text(email) ? email
                                                 : nlohmann::json("成员")},
        {"email", email},
        {"role",
         role == roles.end() || role->second.is_null() ? nlohmann::json("member") : role->second},
        {"orviaBound", bound.contains(key)},
        {"accounts", account == accounts.end() ? nlohmann::json::object() : account->second}};
}

ApiResult<std::vector<nlohmann::json>> load_team_members_with_accounts(const RequestContext& context,
                                                                       const std::vector<OrgImApp>& apps) {
    // The order of the two jobs matters: their rows are merged in this order and the last role
    // written stays. Someone with team role "member" and organization role "admin" ends up as
    // "admin".
    std::vector<ParallelJob<JsonRows>> memberships;
    memberships.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        query.query_param("select", "profile_id,role")
            .query_filter("team_id", "eq", context.team_id)
            .query_filter("status", "eq", "active")
            .query_param_number("limit", 1000);
        return select_or_reply(context, "team_members", query);
    });
    // Only owners and admins come in through the organization; an ordinary organization member is
    // listed only with an active row in the team.
    memberships.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        query.query_param("select", "profile_id,role")
            .query_filter("organization_id", "eq", context.organization_id)
            .query_filter("status", "eq", "active")
            .query_in("role", {"owner", "admin"})
            .query_param_number("limit", 1000);
        return select_or_reply(context, "organization_members", query);
    });
    auto members = join_all_boxed(std::move(memberships));
    if (!members) return refuse(std::move(members.error()));
    // Guards the fixed two-job layout; the merge below relies on the team rows coming first.
    if (members->size() != 2) return refuse(api_error_with_status(500, kReadFailed));

    std::vector<std::string> ids;
    MemberRoleMap roles;
    for (const JsonRows& rows : *members) {
        for (const nlohmann::json& row : rows) {
            const nlohmann::json profile = json_member(row, "profile_id");
            if (!profile.is_string()) continue;
            const std::string& id = profile.get_ref<const std::string&>();
            // This test has to run before the role is written, because roles[id] creates the
            // entry. The other way round every id would look known and ids would stay empty. It
            // also keeps ids free of duplicates for the second round.
            if (!roles.contains(id)) ids.push_back(id);
            // An organization owner or admin who is also a team member carries the organization role.
            roles[id] = json_member(row, "role");
        }
    }
    // Nobody found is a success with an empty list, and it spares the second round a query by no
    // ids.
    if (ids.empty()) return std::vector<nlohmann::json>{};

    // The results are read back by position: 0 profiles, 1 accounts, 2 bindings.
    std::vector<ParallelJob<JsonRows>> people;
    people.emplace_back([&]() -> ApiResult<JsonRows> {
        GatewayQuery query;
        // identity_subject does not appear in a member item; collect_orvia_linked_profiles needs
        // it to recognise people linked through their sign-in identity.
        query.query_param("select", "id,display_name,email,identity_subject").query_param_number("limit", 1000);
        return gateway_get_by_ids(context, "profiles", "id", ids, query);
    });
    // The organization's rows of one table for the people, by profile id.
    auto organization_rows = [&](const char* table, const char* select, std::uint64_t limit) {
        // The job runs after this helper has returned, so its parameters are captured by value.
        // context and ids are captured by reference and must stay unchanged until the join.
        return [&context, &ids, table, select, limit]() -> ApiResult<JsonRows> {
            GatewayQuery query;
            query.query_param("select", select)
                .query_filter("organization_id", "eq", context.organization_id)
                .query_param_number("limit", limit);
            return gateway_get_by_ids(context, table, "profile_id", ids, query);
        };
    };
    people.emplace_back(organization_rows("mail_alert_member_accounts",
                                          "profile_id,provider,app_key,matched_by,matched_value,source", 5000));
    people.emplace_back(organization_rows("mail_alert_member_bindings", "profile_id,orvia_user_id", 1000));
    auto read = join_all_boxed(std::move(people));
    if (!read) return refuse(std::move(read.error()));
    if (read->size() != 3) return refuse(api_error_with_status(500, kReadFailed));
    const JsonRows& profiles = (*read)[0];
    const auto accounts = parse_member_im_accounts((*read)[1], apps);
    const auto bound = collect_orvia_linked_profiles((*read)[2], profiles);

    std::vector<nlohmann::json> items;
    for (const nlohmann::json& profile : profiles)
        if (auto item = team_member_item(profile, roles, bound, accounts)) items.push_back(std::move(*item));
    return items;
}

}  // namespace corvane
