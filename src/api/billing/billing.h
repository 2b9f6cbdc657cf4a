// The billing requests of the account owner: the overview, the billing profile, a hosted card
// checkout and its result. The desktop keeps no billing data: each request is checked against the
// owner gate, passed to a named back-end function (the profile read to a gateway table) and its
// answer adapted for the page. Blocking (gateway): call it on the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "api/http.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "gateway/workflow.h"

namespace corvane {

// The body as a JSON object; 400 "请求内容必须是 JSON 对象" for anything else (an empty body
// included).
ApiResult<nlohmann::json::object_t> parse_object_body(std::string_view body);

struct BillingAnswer {
    nlohmann::json::object_t answer;  // without its "success"
    std::uint16_t status = 200;       // the function's status when it lies in 100..999, else 200
};

// Calls the function with `call_workflow` and judges its answer: "success" true with a 2xx
// status is the answer; "success" false with one of the payment codes and an "error" text passes
// that text, status and code on ("[BILLING] " logged); any other refusal goes through
// `map_workflow_error`; everything else is 502 "corvane 服务暂时不可用，请稍后再试" after a
// "[BILLING] " line.
ApiResult<BillingAnswer> call_billing_function(const AppState& state, std::string_view function,
                                               nlohmann::json::object_t input);

// The judgement of `call_billing_function` on its own.
ApiResult<BillingAnswer> judge_billing_answer(std::string_view function,
                                              const WorkflowReply& reply);

// The page's form of a row of "organization_billing_profiles": eleven camelCase keys; legalName,
// countryCode and addressLine1 are texts ("" when missing or no text), the others as stored
// (null when missing).
nlohmann::json billing_profile_to_page(const nlohmann::json& row);

// Whether the checkout's payment page may be opened: an "https://" address, or a plain
// "http://" one when both it and the gateway live on this machine's loopback interface (a local
// gateway serves its payment page itself).
bool acceptable_payment_address(const nlohmann::json& url, std::string_view gateway_base);

// GET billing/overview, GET and PATCH billing/profile, POST billing/checkout,
// GET billing/checkout-result; anyone but the account owner gets 403 with the route's text.
ApiReply get_billing_overview(const AppState& state);
ApiReply get_billing_profile(const AppState& state);
ApiReply save_billing_profile(const AppState& state, const ApiRequest& request);
ApiReply start_checkout(const AppState& state, const ApiRequest& request);
ApiReply get_checkout_result(const AppState& state, const ApiRequest& request);

}  // namespace corvane
