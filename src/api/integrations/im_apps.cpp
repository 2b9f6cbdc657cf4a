#include "api/integrations/im_apps.h"

#include <algorithm>
#include <string>
#include <utility>

#include "api/integrations/gates.h"
#include "base/json_fields.h"

namespace corvane {

namespace {

constexpr const char* kChooseProvider = "请选择飞书、钉钉或企业微信";
constexpr const char* kUnsupportedAction = "不支持的操作";

const OrgImApp* first_of(const std::vector<OrgImApp>& rows, std::string_view provider) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const OrgImApp& row) {
        const auto& value = json_member(row, "provider");
        return value.is_string() && value.get_ref<const std::string&>() == provider;
    });
    return it == rows.end() ? nullptr : &*it;
}

std::string im_apps_text_or_empty(const nlohmann::json& row, const char* key) {
    return json_text(json_member(row, key)).value_or("");
}

nlohmann::json im_apps_parse_body(const ApiRequest& request) {
    if (request.body.empty()) return nullptr;
    return nlohmann::json::parse(request.body, nullptr, false);
}

std::optional<std::string> provider_of(const nlohmann::json& body) {
    auto provider = json_text(json_member(body, "provider"));
    if (!provider || !is_im_provider(*provider)) return std::nullopt;
    return provider;
}

GatewayQuery app_query(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", kImAppColumns)
        .query_filter("organization_id", "eq", context.organization_id);
    return query;
}

// A non-negative whole number of the answer, else 0.
std::uint64_t count_or_zero(const nlohmann::json::object_t& answer, const char* key) {
    auto it = answer.find(key);
    if (it == answer.end()) return 0;
    if (it->second.is_number_unsigned()) return it->second.get<std::uint64_t>();
    if (it->second.is_number_integer() && it->second.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->second.get<std::int64_t>());
    return 0;
}

}  // namespace

bool is_im_provider(std::string_view text) {
    return std::find(IM_PROVIDERS.begin(), IM_PROVIDERS.end(), text) != IM_PROVIDERS.end();
}

ApiResult<std::vector<OrgImApp>> list_org_im_apps(const RequestContext& context) {
    GatewayQuery query = app_query(context);
    query.query_param_number("limit", 10);
    return select_or_reply(context, "organization_im_apps", query);
}

nlohmann::json enabled_im_providers(const std::vector<OrgImApp>& rows) {
    nlohmann::json providers = nlohmann::json::object();
    for (auto provider : IM_PROVIDERS) {
        const OrgImApp* row = first_of(rows, provider);
        providers[std::string(provider)] = {
            {"configured", row != nullptr},
            {"enabled", row != nullptr && json_member(*row, "enabled") == true}};
    }
    return providers;
}

nlohmann::json im_app_to_json(std::string_view provider, const OrgImApp* row) {
    const nlohmann::json none;
    const nlohmann::json& r = row ? *row : none;
    return {{"provider", provider},
            {"configured", row != nullptr},
            {"enabled", row != nullptr && json_member(r, "enabled") == true},
            {"appKey", im_apps_text_or_empty(r, "app_key")},
            {"agentId", im_apps_text_or_empty(r, "agent_id")},
            {"secretHint", im_apps_text_or_empty(r, "secret_hint")},
            {"lastTestedAt", json_member(r, "last_tested_at")},
            {"lastTestError", json_member(r, "last_test_error")}};
}

ApiResult<nlohmann::json> reload_im_app(const RequestContext& context, std::string_view provider) {
    GatewayQuery query = app_query(context);
    query.query_filter("provider", "eq", provider);
    auto row = select_one_or_reply(context, "organization_im_apps", query);
    if (!row) return refuse(std::move(row.error()));
    return im_app_to_json(provider, *row ? &**row : nullptr);
}

ApiReply list_im_apps(const AppState& state) {
    auto context = require_account_admin(state);
    if (!context) return std::move(context.error());
    auto rows = list_org_im_apps(*context);
    if (!rows) return std::move(rows.error());
    nlohmann::json apps = nlohmann::json::array();
    for (auto provider : IM_PROVIDERS) apps.push_back(im_app_to_json(provider, first_of(*rows, provider)));
    return ApiReply::json({{"apps", std::move(apps)}});
}

ApiReply save_im_app(const AppState& state, const ApiRequest& request) {
    auto context = require_account_admin(state);
    if (!context) return std::move(context.error());
    auto provider = provider_of(im_apps_parse_body(request));
    if (!provider) return api_error_with_status(400, kChooseProvider);

    auto saved = call_gateway_action(state, kImAppFunction, build_action_input_from(request, "save"));
    if (!saved) return std::move(saved.error());
    // An empty "error" text is still the platform's own word and passes as it is.
    if (saved->status >= 400) return refused_answer_error(*saved, "保存失败，请稍后重试", true);
    auto app = reload_im_app(*context, *provider);
    if (!app) return std::move(app.error());
    return ApiReply::json({{"app", std::move(*app)},
                           {"accountsCleared", count_or_zero(saved->answer, "accountsCleared")}});
}

ApiReply test_im_app(const AppState& state, const ApiRequest& request) {
    auto context = require_account_admin(state);
    if (!context) return std::move(context.error());
    const nlohmann::json body = im_apps_parse_body(request);
    if (json_member(body, "action") != "test") return api_error_with_status(400, kUnsupportedAction);
    auto provider = provider_of(body);
    if (!provider) return api_error_with_status(400, kChooseProvider);

    auto tested = call_gateway_action(state, kImAppFunction, build_action_input_from(request, "test"));
    if (!tested) return std::move(tested.error());
    // The platform records the outcome on the row; the page shows it as read back.
    auto app = reload_im_app(*context, *provider);
    if (!app) return std::move(app.error());
    if (tested->status < 400) return ApiReply::json({{"ok", true}, {"app", std::move(*app)}});
    return ApiReply::json(
        {{"error", answer_error_or(tested->answer, "测试失败，请稍后重试", true)},
         {"app", std::move(*app)}},
        reply_status(tested->status, 200));
}

ApiReply delete_im_app(const AppState& state, const ApiRequest& request) {
    auto context = require_account_admin(state);
    if (!context) return std::move(context.error());
    auto provider = query_param(request, "provider");
    if (!provider || !is_im_provider(*provider)) return api_error_with_status(400, kChooseProvider);
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context->organization_id)
        .query_filter("provider", "eq", *provider);
    auto deleted = delete_or_reply(*context, "organization_im_apps", query);
    if (!deleted) return std::move(deleted.error());
    return ApiReply::json({{"success", true}});
}

}  // namespace corvane
