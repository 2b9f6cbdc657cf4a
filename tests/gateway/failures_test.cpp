/*
 * Feeds failed gateway calls, each a body text with an HTTP status, through the functions that
 * turn them into log text, a reply for the page or a duplicate-key verdict. Status 0 takes the
 * "could not connect" wording. One map_gateway_error call has two results: a returned message that
 * follows the page language, and a log line that carries the upstream text and stays Chinese. The
 * last two tests work on parsed JSON bodies instead, reading a numeric code or an error text out
 * of them.
 */
#include "gateway/failures.h"

#include <gtest/gtest.h>

#include "gateway/page_language.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;

TEST(GatewayFailures, LogTextKeepsThreeHundredCharacters) {
    std::string long_text;
    for (int i = 0; i < 400; ++i) long_text += "错";
    // The limit counts characters, not bytes: "错" takes three bytes in UTF-8, so 400 of them are
    // 1200 bytes and the cut falls at byte 900, on a character boundary.
    EXPECT_EQ(format_table_api_error({long_text, 0}),
              "连不上数据表接口：" + long_text.substr(0, 300 * 3));
    EXPECT_EQ(format_table_api_error({"{\"a\":1}", 500}), "数据表接口返回 HTTP 500：{\"a\":1}");

    test_support::LogCapture log;
    ApiError reply = map_gateway_error({long_text, 0});
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.message, "连不上 corvane 服务，请检查网络后重试");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[SERVER] 连不上数据表接口：" +
                                                    long_text.substr(0, 300 * 3)});
}

// An English page's request reads our texts of a gateway failure in English; the log stays ours.
TEST(GatewayFailures, ReplyTextsFollowThePageLanguage) {
    test_support::LogCapture log;
    const std::pair<std::uint16_t, std::string> english[] = {
        {0, "Can't reach the corvane service. Check your network and try again."},
        {403, "You may not see this data. Sign in again and retry."},
        {500, "The corvane service had a problem. Please try again later."},
    };
    {
        const PageLanguageScope language("en");
        for (const auto& [status, text] : english) EXPECT_EQ(map_gateway_error({"x", status}).message, text);
    }
    // The language scope ended with the block above, so the same thread must be back to Chinese
    // here.
    EXPECT_EQ(map_gateway_error({"x", 500}).message, "corvane 服务出错了，请稍后再试");
    EXPECT_EQ(log.lines().front(), "[SERVER] 连不上数据表接口：x");
}

TEST(GatewayFailures, DuplicateKeys) {
    EXPECT_TRUE(is_duplicate_key_error({"anything", 409}));
    EXPECT_TRUE(is_duplicate_key_error({"{\"code\":\"23505\"}", 400}));
    EXPECT_TRUE(is_duplicate_key_error({"duplicate key value violates", 500}));
    // The text match is case-sensitive, and status 500 alone does not make a duplicate.
    EXPECT_FALSE(is_duplicate_key_error({"Duplicate Key value", 500}));
    EXPECT_FALSE(is_duplicate_key_error({"", 0}));
}

TEST(GatewayFailures, ErrorCodeOf) {
    struct Case {
        json body;
        std::optional<GatewayCodeKind> kind;
        std::uint32_t code;
    };
    // A code counts only as an integer from 10000 to 99999 or as a string of exactly such digits.
    // So 9999, 100000, "00123" and 40110.0 give nothing, while "10000" is accepted.
    const Case cases[] = {
        {{{"code", 40110}}, GatewayCodeKind::SessionInvalid, 40110},
        {{{"code", "40111"}}, GatewayCodeKind::SessionInvalid, 40111},
        {{{"code", 50001}}, GatewayCodeKind::Unavailable, 50001},
        {{{"code", "10000"}}, GatewayCodeKind::Unavailable, 10000},
        {{{"code", "5000"}}, std::nullopt, 0},
        {{{"code", "4011a"}}, std::nullopt, 0},
        {{{"code", "00123"}}, std::nullopt, 0},
        {{{"code", " 40110"}}, std::nullopt, 0},
        {{{"code", 9999}}, std::nullopt, 0},
        {{{"code", 100000}}, std::nullopt, 0},
        {{{"code", -40110}}, std::nullopt, 0},
        {{{"code", 40110.0}}, std::nullopt, 0},
        {{{"code", true}}, std::nullopt, 0},
        {{{"code", nullptr}}, std::nullopt, 0},
        {{{"error", "x"}}, std::nullopt, 0},
        {json::array({40110}), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        auto code = error_code_of(c.body);
        ASSERT_EQ(code.has_value(), c.kind.has_value()) << c.body.dump();
        if (code) {
            EXPECT_EQ(code->kind, *c.kind) << c.body.dump();
            EXPECT_EQ(code->code, c.code);
        }
    }
    EXPECT_EQ(gateway_code_text(*error_code_of({{"code", 40110}})), "SessionInvalid");
    EXPECT_EQ(gateway_code_text(*error_code_of({{"code", 40300}})), "Unavailable(40300)");
}

TEST(GatewayFailures, ReplyErrorText) {
    EXPECT_EQ(reply_error_text({{"error", "SESSION_INVALID"}}), "SESSION_INVALID");
    // An "error" that is not a string is passed over for a string "code"; a numeric code is not
    // turned into text, so the next case yields "".
    EXPECT_EQ(reply_error_text({{"error", {{"m", 1}}}, {"code", "E1"}}), "E1");
    EXPECT_EQ(reply_error_text({{"error", 5}, {"code", 40110}}), "");
    EXPECT_EQ(reply_error_text(json::object()), "");
    EXPECT_EQ(reply_error_text("text"), "");
}

}  // namespace
}  // namespace corvane
