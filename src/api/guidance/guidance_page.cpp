/*
 * Wraps the gateway calls around a team's guidance rows: a role gate that yields the request
 * context, the step that makes sure of a draft, a single-row read by status and a conditional
 * write. The row handed out by the read is also the ticket for the write, since its id and
 * revision go back into the write's filter, so a caller keeps the row unchanged until it saves. A
 * write that matches no row comes back as a success without a value, apart from gateway errors.
 */
#include "api/guidance/guidance_page.h"

#include <limits>
#include <string>

#include "gateway/request_context.h"

namespace corvane {

namespace {

constexpr std::string_view kVersionsTable = "ai_guidance_versions";

}  // namespace

ApiResult<RequestContext> require_guidance_admin(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    if (context->role != "team_admin") {
        return refuse(api_error_with_status(403, "只有管理员可以修改 AI 智能优化"));
    }
    return context;
}

ApiResult<void> ensure_guidance_draft(const RequestContext& context) {
    const nlohmann::json body = {{"p_organization_id", context.organization_id},
                                 {"p_team_id", context.team_id},
                                 {"p_actor_profile_id", context.profile_id}};
    auto answer = rpc_or_reply(context, "ensure_ai_guidance_draft", body);
    if (!answer) return refuse(std::move(answer.error()));
    return {};
}

ApiResult<std::optional<nlohmann::json>> load_guidance_version(const RequestContext& context,
                                                               std::string_view status) {
    GatewayQuery query = scope_filter(context);
    query.query_filter("status", "eq", status)
        .query_param("select", kGuidanceVersionColumns)
        .query_param_number("limit", 1);
    return select_one_or_reply(context, kVersionsTable, query);
}

GatewayQuery guidance_draft_filter(const RequestContext& context, const nlohmann::json& row) {
    std::string id;
    if (row.is_object()) {
        auto it = row.find("id");
        if (it != row.end() && it->is_string()) id = it->get<std::string>();
    }
    GatewayQuery query = scope_filter(context);
    // A draft read at revision 7 is matched only while it is still a draft at revision 7. A row
    // without a text id or an integer revision still gets every condition, with an empty id or
    // revision 0, so the filter never widens.
    query.query_filter_owned("id", "eq", std::move(id))
        .query_filter("status", "eq", "draft")
        .query_filter_int("revision", "eq", guidance_version_revision(row));
    return query;
}

ApiResult<std::optional<nlohmann::json>> save_guidance_draft_content(const RequestContext& context,
                                                                     const nlohmann::json& row,
                                                                     const GuidanceContent& content) {
    const nlohmann::json body = {{"content", guidance_content_to_json(content)}};
    auto written = update_or_reply(context, kVersionsTable, guidance_draft_filter(context, row), body);
    if (!written) return refuse(std::move(written.error()));
    // No row back means the filter matched nothing, so callers must test both the result and the
    // optional inside it.
    if (written->empty()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(std::move(written->front()));
}

std::int64_t guidance_version_revision(const nlohmann::json& row) {
    if (!row.is_object()) return 0;
    auto it = row.find("revision");
    if (it == row.end()) return 0;
    // Unsigned is tested first because is_number_integer is also true for unsigned values:
    // 9223372036854775808 would otherwise be converted to a negative number instead of giving 0.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : 0;
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

}  // namespace corvane
