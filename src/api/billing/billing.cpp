/*
 * Answers the billing requests of the account owner by asking the gateway and reshaping what comes
 * back for the page. Each handler passes `owner_gate` first and returns the error of the first
 * step that fails as its reply. Four of the five then go through `call_billing_function`, which
 * yields either an answer without its flag or a finished error; the profile read queries its table
 * directly, filtered by the organization id the gate returned. Nothing is kept between requests.
 */
#include "api/billing/billing.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "analytics/track_event.h"
#include "api/billing/links.h"
#include "api/shell/shell.h"
#include "base/logging.h"
#include "base/url.h"
#include "gateway/config.h"
#include "gateway/failures.h"
#include "gateway/request_context.h"
#include "gateway/workflow.h"

namespace corvane {

namespace {

using nlohmann::json;

constexpr const char* kOwnersOnly = "仅账号所有者可访问";
constexpr const char* kOwnersEditProfile = "仅账号所有者可修改账单资料";
constexpr const char* kOwnersBuy = "仅账号所有者可购买流量包";
constexpr const char* kNotAnObject = "请求内容必须是 JSON 对象";
constexpr const char* kBillingUnavailable = "corvane 服务暂时不可用，请稍后再试";
constexpr const char* kNoPaymentPage = "暂时无法创建支付，请稍后重试。";
constexpr const char* kCheckout = "desktop-billing-checkout";

// The refusals whose own text the page shows; the code handed on is always ours.
constexpr std::array<const char*, 3> kPassedCodes = {
    "STRIPE_NOT_CONFIGURED", "STRIPE_OPERATION_FAILED", "BILLING_RETURN_URL_MISSING"};

// Keeps three-digit statuses only: 404 stays 404, while 0 or 1000 becomes 200.
std::uint16_t answer_status(std::uint16_t status) {
    return status >= 100 && status <= 999 ? status : 200;
}

// The owner gate: the organization id, or the reply to give.
ApiResult<std::string> owner_gate(const AppState& state, const char* refusal) {
    auto owner = require_account_owner(state);
    // Three outcomes are told apart: the check itself failed (its own error goes on), it succeeded
    // without an organization id (403 with the caller's text), or it gave the id.
    if (!owner) return refuse(std::move(owner.error()));
    if (!*owner) return refuse(api_error_with_status(403, refusal));
    return std::move(**owner);
}

// The pointer refers into `object`, so it holds only while that member is neither changed nor
// removed. Null covers both a missing key and a value that is no text.
const std::string* billing_text_member(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>()
                                                       : nullptr;
}

json billing_text_or_empty(const json& row, const char* column) {
    const std::string* text = billing_text_member(row, column);
    return text ? *text : std::string();
}

// Gives null for a missing column, so the page finds the key either way; a stored value keeps its
// JSON type.
json as_stored(const json& row, const char* column) {
    auto found = row.find(column);
    return found == row.end() ? json() : *found;
}

bool loopback_http(const std::string& address) {
    auto url = parse_url(address);
    if (!url || url->scheme != "http" || !url->host) return false;
    return is_loopback_authority(*url->host + (url->port ? ":" + *url->port : std::string()));
}

}  // namespace

ApiResult<json::object_t> parse_object_body(std::string_view body) {
    // With exceptions turned off, a syntax error yields a discarded value, which is no object
    // either; broken JSON, an array and an empty body therefore all end in the same 400.
    json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object()) return refuse(api_error_with_status(400, kNotAnObject));
    return parsed.get<json::object_t>();
}

ApiResult<BillingAnswer> call_billing_function(const AppState& state, std::string_view function,
                                               json::object_t input) {
    auto reply = call_workflow(state.access, function, std::move(input));
    if (!reply) return refuse(std::move(reply.error()));
    return judge_billing_answer(function, *reply);
}

ApiResult<BillingAnswer> judge_billing_answer(std::string_view function,
                                              const WorkflowReply& reply) {
    const json& body = reply.body;
    const std::uint16_t status = reply.status;
    // `find` gives the end iterator for a missing key, and a body that is no object gets the same
    // iterator, so the flag is read only when it exists and is a boolean. A text such as "true"
    // does not count as a flag.
    auto success = body.is_object() ? body.find("success") : body.end();
    const bool has_flag = body.is_object() && success != body.end() && success->is_boolean();

    // Flag and status must agree. A 200 with "success" false is treated as a refusal below, and a
    // 500 with "success" true falls through to the 502 at the end.
    if (has_flag && success->get<bool>() && status >= 200 && status <= 299) {
        BillingAnswer accepted{body.get<json::object_t>(), answer_status(status)};
        accepted.answer.erase("success");
        return accepted;
    }
    if (has_flag && !success->get<bool>()) {
        const std::string* error = billing_text_member(body, "error");
        const std::string* code = billing_text_member(body, "code");
        for (const char* known : kPassedCodes) {
            // Both parts are needed: a known code without an error text leaves the loop unmatched
            // and goes to `map_workflow_error` like an unknown code.
            if (code == nullptr || *code != known || error == nullptr || error->empty()) continue;
            log_line(fmt::format("[BILLING] {} 返回 HTTP {}：{}", function, status, known));
            ApiError passed = api_error_with_status(status, *error);
            passed.code = known;
            return refuse(std::move(passed));
        }
        return refuse(map_workflow_error(function, reply));
    }
    // Reached without a boolean flag, or with a true one outside 2xx. The function's own text goes
    // to the log only; the page gets the fixed message.
    log_line(fmt::format("[BILLING] {} 返回 HTTP {}：{}", function, status,
                         body.is_object() ? reply_error_text(body) : std::string()));
    return refuse(api_error_with_status(502, kBillingUnavailable));
}

json billing_profile_to_page(const json& row) {
    // A row that is no object is read as an empty one, so the page still gets all its keys,
    // holding "" or null. The second call receives an object, so this recurses once at most.
    if (!row.is_object()) return billing_profile_to_page(json::object());
    return {
        {"legalName", billing_text_or_empty(row, "legal_name")},
        {"countryCode", billing_text_or_empty(row, "country_code")},
        {"taxIdType", as_stored(row, "tax_id_type")},
        {"taxIdValue", as_stored(row, "tax_id_value")},
        {"addressLine1", billing_text_or_empty(row, "address_line1")},
        {"addressLine2", as_stored(row, "address_line2")},
        {"city", as_stored(row, "city")},
        {"state", as_stored(row, "state")},
        {"postalCode", as_stored(row, "postal_code")},
        {"billingEmail", as_stored(row, "billing_email")},
        {"contactName", as_stored(row, "contact_name")},
    };
}

bool acceptable_payment_address(const json& url, std::string_view gateway_base) {
    if (!url.is_string()) return false;
    const std::string& address = url.get_ref<const std::string&>();
    if (address.starts_with("https://")) return true;
    // Plain http needs both ends on loopback: a local payment page is refused when the gateway is
    // remote, and a remote http page is refused even when the gateway is local.
    return address.starts_with("http://") && loopback_http(address) &&
           loopback_http(std::string(gateway_base));
}

ApiReply get_billing_overview(const AppState& state) {
    if (auto gate = owner_gate(state, kOwnersOnly); !gate) return std::move(gate.error());
    auto called = call_billing_function(state, "desktop-billing-overview", json::object_t{});
    if (!called) return std::move(called.error());
    json answer = std::move(called->answer);
    // `operator[]` adds a missing "orders" as null, so the key is in the answer either way; the
    // loop runs only for an array.
    json& orders = answer["orders"];
    if (orders.is_array()) {
        for (json& order : orders) {
            if (!order.is_object()) continue;
            // Both links are rewritten in place. A missing link or one that is not https becomes
            // null, so the page never receives the raw address.
            for (const char* link : {"hostedInvoiceUrl", "invoicePdfUrl"})
                order[link] = https_link_or_null(as_stored(order, link));
        }
    }
    json& profile = answer["profile"];
    // Null tells the page that there is no profile, unlike a profile whose fields are empty.
    profile = profile.is_object() ? billing_profile_to_page(profile) : json();
    return ApiReply::json(answer);
}

ApiReply get_billing_profile(const AppState& state) {
    auto organization = owner_gate(state, kOwnersOnly);
    if (!organization) return std::move(organization.error());
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery query;
    // The filter ties the read to the organization the gate returned; nothing from the request
    // enters the query.
    query.query_param("select", "*").query_filter("organization_id", "eq", *organization);
    auto row = select_one_or_reply(*context, "organization_billing_profiles", query);
    if (!row) return std::move(row.error());
    return ApiReply::json({{"profile", *row ? billing_profile_to_page(**row) : json()}});
}

ApiReply save_billing_profile(const AppState& state, const ApiRequest& request) {
    // The gate comes before the body is parsed, so someone who is not the owner gets 403 even for
    // a malformed body.
    if (auto gate = owner_gate(state, kOwnersEditProfile); !gate) return std::move(gate.error());
    auto body = parse_object_body(request.body);
    if (!body) return std::move(body.error());
    auto called = call_billing_function(state, "desktop-billing-profile-save", std::move(*body));
    if (!called) return std::move(called.error());
    auto profile = called->answer.find("profile");
    // A successful save whose answer lacks "profile" still succeeds, with null in its place.
    return ApiReply::json({{"profile", profile == called->answer.end() ? json() : profile->second}},
                          called->status);
}

ApiReply start_checkout(const AppState& state, const ApiRequest& request) {
    if (auto gate = owner_gate(state, kOwnersBuy); !gate) return std::move(gate.error());
    auto body = parse_object_body(request.body);
    if (!body) return std::move(body.error());
    auto price = body->find("priceId");
    // A missing price or one that is no text is sent on as "", which leaves the refusal to the
    // function.
    const std::string price_id =
        price != body->end() && price->second.is_string() ? price->second.get<std::string>() : "";
    auto called = call_billing_function(state, kCheckout, {{"price_id", price_id}});
    if (!called) return std::move(called.error());

    json answer = std::move(called->answer);
    const json url = as_stored(answer, "url");
    const std::string gateway_base = state.access.gateway ? state.access.gateway->table_base : "";
    // The address is checked before anything is returned or tracked, so a refused one gives a 502
    // and no "checkout_started" event.
    if (!acceptable_payment_address(url, gateway_base)) {
        log_line(fmt::format("[BILLING] {} 没有回 https 付款页地址", kCheckout));
        ApiError refused = api_error_with_status(502, kNoPaymentPage);
        refused.code = "STRIPE_OPERATION_FAILED";
        return refused;
    }
    // The page gets the payment address under "clientSecret" as well as under "url".
    answer["clientSecret"] = url;
    // Taken after the last change to `answer`, since the pointer refers into it.
    const std::string* order_id = billing_text_member(answer, "orderId");
    track_event("checkout_started",
                {{"price_id", price_id}, {"order_id", order_id ? json(*order_id) : json()}});
    return ApiReply::json(answer, called->status);
}

ApiReply get_checkout_result(const AppState& state, const ApiRequest& request) {
    if (auto gate = owner_gate(state, kOwnersOnly); !gate) return std::move(gate.error());
    // An absent session id is passed on as "", and the function judges it.
    const std::string session_id = query_param(request, "session_id").value_or("");
    auto called = call_billing_function(state, "desktop-billing-checkout-result",
                                        {{"session_id", session_id}});
    if (!called) return std::move(called.error());
    return ApiReply::json(json(std::move(called->answer)), called->status);
}

}  // namespace corvane
