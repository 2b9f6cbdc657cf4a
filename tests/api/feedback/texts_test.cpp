// The language and error rules the feedback routes share.
#include "api/feedback/texts.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvane {
namespace {

// Runs tables of inputs through three lookups: choosing one half of a bilingual text, turning an
// ApiError into a reply, and mapping an action type to a handling. A failure names the row's input
// or description, and the loop goes on, so one wrong row doesn't hide the rest. The fallback pair
// below is both argument and expectation in the error test: feedback_error_reply receives it, and
// its halves are the messages expected back.
const LocalizedText kTextsFallback{"聊天没有成功，请稍后重试",
                                   "The chat didn't go through. Please try again later."};

// The match is exact and case-sensitive. A region tag isn't cut down to its language, so "en-US"
// gets Chinese just as an empty string does.
TEST(FeedbackTexts, PicksEnglishOnlyForExactlyEn) {
    const LocalizedText text{"中文", "English"};
    const struct {
        const char* language;
        const char* picked;
    } cases[] = {{"en", "English"}, {"en-US", "中文"}, {"EN", "中文"}, {"zh", "中文"}, {"", "中文"}};
    for (const auto& row : cases)
        EXPECT_EQ(pick_localized_text(row.language, text), row.picked) << row.language;
}

// The code decides before the status does. A known AI code swaps only the message, and the other
// codes pass untouched even at 500. Without a code, 404 passes while 500 and 503 become the
// fallback with status 502. That last path also drops the request id: "req-2" is gone from the
// answer.
TEST(FeedbackTexts, ErrorReplies) {
    struct Case {
        const char* what;
        ApiError error;
        const char* language;
        ApiError answer;
        bool logged;
    };
    const Case cases[] = {
        {"a known AI code gets its text and keeps the rest",
         ApiError{"slow down", std::string("req-1"), std::string("AI_RATE_LIMITED"), 429}, "zh",
         ApiError{"模型这次太忙，请稍后再试", std::string("req-1"), std::string("AI_RATE_LIMITED"),
                  429},
         false},
        {"a known AI code in English",
         ApiError{"x", std::nullopt, std::string("AI_RATE_LIMITED"), 429}, "en",
         ApiError{"The model is busy right now. Try again in a moment", std::nullopt,
                  std::string("AI_RATE_LIMITED"), 429},
         false},
        {"rules_changed passes",
         ApiError{"规则刚变过", std::nullopt, std::string("rules_changed"), 409}, "en",
         ApiError{"规则刚变过", std::nullopt, std::string("rules_changed"), 409}, false},
        {"a coded 500 keeps its message",
         ApiError{"gone", std::nullopt, std::string("mailbox_gone"), 500}, "zh",
         ApiError{"gone", std::nullopt, std::string("mailbox_gone"), 500}, false},
        {"404 without code passes", ApiError{"未找到该邮件", std::nullopt, std::nullopt, 404}, "zh",
         ApiError{"未找到该邮件", std::nullopt, std::nullopt, 404}, false},
        {"500 without code becomes the fallback",
         ApiError{"gateway said no", std::string("req-2"), std::nullopt, 500}, "zh",
         ApiError{kTextsFallback.zh, std::nullopt, std::nullopt, 502}, true},
        {"503 without code, English", ApiError{"down", std::nullopt, std::nullopt, 503}, "en",
         ApiError{kTextsFallback.en, std::nullopt, std::nullopt, 502}, true},
    };
    for (const auto& row : cases) {
        // A new capture for each row keeps a line logged by one row out of the next row's count.
        test_support::LogCapture log;
        const ApiError answer = feedback_error_reply(row.error, row.language, kTextsFallback);
        EXPECT_EQ(answer.status, row.answer.status) << row.what;
        EXPECT_EQ(answer.message, row.answer.message) << row.what;
        EXPECT_EQ(answer.code, row.answer.code) << row.what;
        EXPECT_EQ(answer.request_id, row.answer.request_id) << row.what;
        std::size_t feedback_lines = 0;
        for (const auto& line : log.lines())
            if (line.starts_with("[FEEDBACK] ")) ++feedback_lines;
        EXPECT_EQ(feedback_lines, row.logged ? 1u : 0u) << row.what;
        if (row.logged) {
            // The log line opens with the Chinese fallback even when the reply is English, and
            // ends with the original message, which the reply no longer carries.
            EXPECT_TRUE(log.contains("[FEEDBACK] 聊天没有成功，请稍后重试：" + row.error.message)) << row.what;
        }
    }
}

// Case and spaces count, so "FYI" and " fyi" are unknown. Unknown, empty and absent types alike
// give no handling rather than a default.
TEST(FeedbackTexts, HandlingOfActionType) {
    const struct {
        std::optional<std::string_view> action_type;
        std::optional<std::string_view> handling;
    } cases[] = {{"fyi", "skip"},
                 {"noise", "skip"},
                 {"reply_required", "handle"},
                 {"action_required", "handle"},
                 {"FYI", std::nullopt},
                 {"", std::nullopt},
                 {" fyi", std::nullopt},
                 {std::nullopt, std::nullopt}};
    for (const auto& row : cases)
        EXPECT_EQ(handling_of_action_type(row.action_type), row.handling)
            << row.action_type.value_or("<none>");
}

}  // namespace
}  // namespace corvane
