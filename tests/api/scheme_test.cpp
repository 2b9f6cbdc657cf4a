/*
 * Sends raw requests straight to the scheme handler and checks the reply that its callback
 * delivers. answer() turns that callback into a return value through a promise, and
 * scheme_header() keeps an absent header distinct from an empty one. The fixture gives the state a
 * pool of two workers and drops the timing override after each test, so a forced value cannot leak
 * into the next one.
 */
#include "api/scheme.h"

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/timing.h"

namespace corvane {
namespace {

std::optional<std::string> scheme_header(const HttpResponse& response, std::string_view name) {
    auto value = first_header(response.headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// The wait has no timeout, so a handler that never calls back hangs the test here.
HttpResponse answer(const AppState* state, RawHttpRequest request) {
    std::promise<HttpResponse> answered;
    handle_scheme_request(state, request,
                          [&](HttpResponse response) { answered.set_value(std::move(response)); });
    return answered.get_future().get();
}

class SchemeHandler : public ::testing::Test {
protected:
    void SetUp() override { state_.blocking_pool = std::make_shared<WorkerPool>("test", 2); }
    void TearDown() override { force_timing_for_tests(std::nullopt); }
    AppState state_;
};

TEST_F(SchemeHandler, AnswersWithoutTheRouter) {
    struct Row {
        bool started;
        std::string method, uri;
        int status;
        std::string body;
        bool starting_header;
    };
    // OPTIONS gets 204 with or without a state. A GET under /api with a null state gets 503 and
    // the starting header, and a path outside /api gets 404.
    const Row rows[] = {
        {false, "OPTIONS", "/api/whatever", 204, "", false},
        {true, "OPTIONS", "/api/unknown/route", 204, "", false},
        {false, "GET", "/api/works", 503, R"({"code":"starting","error":"正在启动，请稍候"})", true},
        {true, "GET", "/index.html", 404, R"({"error":"接口不存在"})", false},
    };
    for (const Row& row : rows) {
        HttpResponse response =
            answer(row.started ? &state_ : nullptr, RawHttpRequest{row.method, row.uri, {}, ""});
        EXPECT_EQ(response.status, row.status) << row.uri;
        EXPECT_EQ(response.body, row.body) << row.uri;
        EXPECT_EQ(scheme_header(response, "Access-Control-Allow-Origin"), "*") << row.uri;
        EXPECT_EQ(scheme_header(response, "x-corvane-starting").has_value(), row.starting_header);
        EXPECT_FALSE(scheme_header(response, "x-corvane-owner")) << row.uri;
    }
}

TEST_F(SchemeHandler, RoutedRepliesCarryOwnerAndTookOnlyWithTiming) {
    for (bool timing : {false, true}) {
        force_timing_for_tests(timing);
        HttpResponse response =
            answer(&state_, RawHttpRequest{"GET", "/api/no/such/route", {{"x-ui-lang", "en"}}, ""});
        EXPECT_EQ(response.status, 501);
        EXPECT_EQ(nlohmann::json::parse(response.body)["error"], "桌面版暂不支持这个功能");
        // The owner header must be present though empty: an absent one would be nullopt, which
        // does not equal "".
        EXPECT_EQ(scheme_header(response, "x-corvane-owner"), "");
        EXPECT_EQ(scheme_header(response, "x-corvane-took").has_value(), timing);
    }
}

}  // namespace
}  // namespace corvane
