/*
 * Sends method and segment pairs through api_dispatch and build_response on an AppState left at
 * its defaults, and pins both the status and the exact body of each answer.
 */
#include "api/router.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr std::string_view kNoGateway =
    R"({"error":"没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT"})";

// Fills only the two fields given here, so every other field of the request keeps its default.
ApiRequest request(std::string method, std::vector<std::string> segments) {
    ApiRequest r;
    r.method = std::move(method);
    r.segments = std::move(segments);
    return r;
}

// Without a gateway: gated and mail paths answer the context's failure before any route is
// looked at, everything else reaches the table.
TEST(ApiDispatchWithoutGateway, AnswersGateContextRouteOrNotSupported) {
    struct Row {
        std::string method;
        std::vector<std::string> segments;
        int status;
        std::string_view body;
    };
    const std::string_view not_supported = R"({"error":"桌面版暂不支持这个功能"})";
    // The HEAD rows show the order of the checks: HEAD alerts already stops at 503, while HEAD
    // works gets as far as the table, finds no route for that method and answers 501. GET emails
    // has a single segment, too short for a mail path, so it also ends at 501.
    const Row rows[] = {
        {"GET", {"no", "such", "route"}, 501, not_supported},
        {"GET", {"mailboxes"}, 503, kNoGateway},
        {"HEAD", {"works"}, 501, not_supported},
        {"GET", {"emails"}, 501, not_supported},
        {"GET", {"inbox", "suggested-senders"}, 200,
         R"({"capped":false,"scanned":0,"senderCount":0,"senders":[],"total":0})"},
        {"POST", {"inbox", "anything"}, 503, kNoGateway},
        {"HEAD", {"alerts"}, 503, kNoGateway},
        {"GET", {"emails", "batch-state"}, 503, kNoGateway},
        {"GET", {"emails", "not-a-mail-id", "body"}, 503, kNoGateway},
        {"POST", {"inbox", "read-all"}, 503, kNoGateway},
    };
    AppState state;
    for (const Row& row : rows) {
        HttpResponse response = build_response(api_dispatch(state, request(row.method, row.segments)));
        EXPECT_EQ(response.status, row.status) << row.method << " " << row.segments.size();
        EXPECT_EQ(response.body, row.body) << row.method << " " << row.segments.size();
    }
}

}  // namespace
}  // namespace corvane
