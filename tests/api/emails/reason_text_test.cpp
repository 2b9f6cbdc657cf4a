// The program's own handling reasons as the English page reads them.
#include "api/emails/reason_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using nlohmann::json;

TEST(HandlingReasonText, TheProgramsOwnReasonsInEnglish) {
    const std::pair<const char*, const char*> rows[] = {
        {"AI 判定：需内部动作", "AI verdict: Internal action required"},
        {"AI 判定：营销与自动通知（系统自动发信地址）", "AI verdict: Irrelevant (an automatic sender address)"},
        {"AI 建议无需处理（仅知会），请确认", "The AI suggests no action (For your information): please confirm"},
        {"平台系统通知，不建工作流", "Platform notice, no workflow made"},
        {"已确认无需处理，这组往来邮件一起处理了", "Confirmed no action for the whole conversation"},
        {"人工标为已完成", "Marked done by a member"},
        {"人工标为无需处理（只这一封）", "Marked no action by a member (this email only)"},
        {"改为需要处理（AI 误判）", "Changed to needs action (the AI was wrong)"},
        // Not ours, or not quite: kept as written.
        {"AI 判定：别的", "AI 判定：别的"},
        {"AI 判定：", "AI 判定："},
        {"请下周再看", "请下周再看"},
        {"", ""},
    };
    for (const auto& [zh, en] : rows) {
        EXPECT_EQ(handling_reason_text(zh, "en"), en) << zh;
        EXPECT_EQ(handling_reason_text(zh, "zh"), zh);
    }
    EXPECT_EQ(handling_reason_json(json(nullptr), "en"), json(nullptr));
}

TEST(HandlingNoticeText, TheNoticesAndTheWorkFollowUpsEndInEnglish) {
    const std::pair<const char*, const char*> rows[] = {
        {"已标为已完成", "Marked done"},
        {"已标为已完成，所属工作一起完成了", "Marked done; its work is done too"},
        {"已确认无需处理，所属工作标为不处理了", "Confirmed no action; its work is marked skipped"},
        {"已改为需要处理，放进待办，所属工作重新打开了", "Changed to needs action and moved to To-do; its work is open again"},
        {"已经在待判定里", "It is already in To triage"},
        // A head that is not ours keeps its end as written, so nothing reads half translated.
        {"别的，所属工作一起完成了", "别的，所属工作一起完成了"},
        {"", ""},
    };
    for (const auto& [zh, en] : rows) {
        EXPECT_EQ(handling_notice_text(zh, "en"), en) << zh;
        EXPECT_EQ(handling_notice_text(zh, "zh"), zh);
    }
}

}  // namespace
}  // namespace corvane
