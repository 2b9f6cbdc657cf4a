/*
 * Checks how API errors are built and turned into a JSON reply. An error starts from a status and
 * a message, may then gain a code and a request id, and error_reply_json writes the text fields
 * but not the status. The internal-error helpers also write the message to standard error, so that
 * output is captured and compared.
 */
#include "base/api_error.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(ApiErrorTest, StatusOutsideHundredToNineHundredNinetyNineBecomes500) {
    const struct {
        int given;
        int used;
    } rows[] = {{99, 500},   {100, 100}, {404, 404}, {999, 999},
                {1000, 500}, {0, 500},   {-1, 500},  {65536 + 200, 500}};
    // The bounds 100 and 999 are both accepted. The last row is 65736, which would pass as 200 if
    // it were cut to 16 bits before the range check.
    for (const auto& row : rows) {
        const ApiError error = api_error_with_status(row.given, "出错了");
        EXPECT_EQ(error.status, row.used) << row.given;
        EXPECT_EQ(error.message, "出错了");
        EXPECT_FALSE(error.code.has_value());
        EXPECT_FALSE(error.request_id.has_value());
    }
}

TEST(ApiErrorTest, BodyListsPresentFieldsInKeyOrder) {
    ApiError plain = api_error_with_status(400, "请求格式不对");
    // Missing optional fields are left out of the body, not written as null.
    EXPECT_EQ(error_reply_json(plain).dump(), R"({"error":"请求格式不对"})");

    ApiError full = with_request_id(api_error_with_status(503, "AI 服务暂时不可用"), "req-1");
    full.code = "AI_SERVICE_UNAVAILABLE";
    EXPECT_EQ(
        error_reply_json(full).dump(),
        R"({"code":"AI_SERVICE_UNAVAILABLE","error":"AI 服务暂时不可用","request_id":"req-1"})");

    // with_request_id replaces only the request id.
    const ApiError again = with_request_id(full, "req-2");
    EXPECT_EQ(again.request_id, "req-2");
    EXPECT_EQ(again.code, "AI_SERVICE_UNAVAILABLE");
    EXPECT_EQ(again.status, 503);
    EXPECT_EQ(again.message, "AI 服务暂时不可用");
}

TEST(ApiErrorTest, BodyEscapesQuotesAndControlsButKeepsChineseRaw) {
    const ApiError error = api_error_with_status(400, "引号\"反斜杠\\换行\n响铃\x01");
    EXPECT_EQ(error_reply_json(error).dump(),
              "{\"error\":\"引号\\\"反斜杠\\\\换行\\n响铃\\u0001\"}");
}

TEST(ApiErrorTest, InternalErrorLogsAndAnswersTheFullText) {
    const Error failure = wrap_error("读取邮件失败", make_error("磁盘已满"));
    ::testing::internal::CaptureStderr();
    // Each call has its own capture, because GoogleTest allows one standard-error capture at a
    // time and the logs are compared separately.
    const ApiError first = internal_error_reply(failure);
    const std::string first_log = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    const ApiError second = api_internal_error(failure);
    const std::string second_log = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    // Plain text is logged and answered as given, with the same status 500.
    const ApiError third = internal_error_reply(std::string_view("已是文字的错误"));
    const std::string third_log = ::testing::internal::GetCapturedStderr();

    for (const ApiError* error : {&first, &second}) {
        EXPECT_EQ(error->status, 500);
        EXPECT_EQ(error->message, "读取邮件失败: 磁盘已满");
        EXPECT_EQ(error_reply_json(*error).dump(), R"({"error":"读取邮件失败: 磁盘已满"})");
    }
    // The standard-error copy of the log line is the message alone.
    EXPECT_EQ(first_log, "[API] 读取邮件失败: 磁盘已满\n");
    EXPECT_EQ(second_log, "[API] 读取邮件失败: 磁盘已满\n");
    EXPECT_EQ(third.message, "已是文字的错误");
    EXPECT_EQ(third.status, 500);
    EXPECT_EQ(third_log, "[API] 已是文字的错误\n");
}

}  // namespace
}  // namespace corvane
