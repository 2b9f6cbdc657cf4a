// The example lines of the guidance text: how one example reads and which come first.
#include "api/screening/screening.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

// Checks guidance examples at two levels: the text made from one example, and the order in which a
// cursor hands out several. The table test compares format_guidance_example with exact strings,
// where an empty optional means that the example gives no line. The ordering tests go through
// all_lines, which keeps calling next_matching_example with the same cursor until it yields
// nothing or the limit is reached.
GuidanceRule screening_rule(std::string domain, std::string subject,
                            std::optional<std::string> action,
                            std::optional<std::string> importance, std::string note) {
    GuidanceRule r;
    r.sender_domain = std::move(domain);
    r.subject = std::move(subject);
    r.action_type = std::move(action);
    r.importance = std::move(importance);
    r.note = std::move(note);
    return r;
}

TEST(GuidanceExample, FormatRows) {
    struct Row {
        const char* name;
        GuidanceRule example;
        bool note_only;
        std::optional<std::string> line;
    };
    // A head alone makes no line: d.com with subject "s" but no action, importance or note gives
    // an empty optional. Note-only mode ignores the codes, so a rule with "fyi" and "low" but an
    // empty note gives none either. An unknown code is still printed, with nothing between the
    // brackets.
    const std::vector<Row> rows = {
        {"domain head without subject", screening_rule("d.com", "", "reply_required", "high", "n"),
         false,
         "发件域 d.com：要不要处理应为 reply_required（需回信）；重要性应为 high（重要）；说明：n"},
        {"head with subject", screening_rule("d.com", "s", "reply_required", "high", "n"), false,
         "发件域 d.com，主题像“s”：要不要处理应为 reply_required（需回信）；重要性应为 "
         "high（重要）；说明：n"},
        {"note-only form", screening_rule("d.com", "", "reply_required", "high", "n"), true,
         "发件域 d.com：说明：n"},
        {"any sender", screening_rule("", "", std::nullopt, "low", ""), false,
         "任意发件域：重要性应为 low（低）"},
        {"note-only without note", screening_rule("d.com", "s", "fyi", "low", ""), true,
         std::nullopt},
        {"unknown code gets an empty label", screening_rule("", "", "weird", std::nullopt, ""),
         false, "任意发件域：要不要处理应为 weird（）"},
        {"nothing at all", screening_rule("d.com", "s", std::nullopt, std::nullopt, ""), false,
         std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(format_guidance_example(row.example, row.note_only), row.line) << row.name;
    }
}

std::vector<std::string> all_lines(const std::vector<GuidanceRule>& examples, std::string_view domain,
                                   bool note_only, std::size_t max = 5) {
    // The cursor lives outside the loop because it carries the position from one call to the next;
    // a fresh one per call would start over at the first example.
    ExampleCursor cursor;
    std::vector<std::string> lines;
    while (lines.size() < max) {
        auto line = next_matching_example(examples, domain, note_only, cursor);
        if (!line) break;
        lines.push_back(*line);
    }
    return lines;
}

TEST(GuidanceExample, DomainBoundBeforeGeneral) {
    const std::vector<GuidanceRule> examples = {
        screening_rule("", "", std::nullopt, std::nullopt, "g1"),
        screening_rule("ex.com", "", std::nullopt, std::nullopt, "d1"),
        screening_rule("xex.com", "", "fyi", std::nullopt, "no"),
        screening_rule("", "", "fyi", std::nullopt, ""),
        screening_rule("sub.ex.com", "", std::nullopt, std::nullopt, "d2")};
    // The domain matches itself and its parent at a dot, so ex.com and sub.ex.com fit but xex.com
    // does not. Bound examples keep their list order, d1 before the closer match d2, and g1
    // follows although it is listed first.
    EXPECT_EQ(all_lines(examples, "sub.ex.com", false),
              (std::vector<std::string>{"发件域 ex.com：说明：d1", "发件域 sub.ex.com：说明：d2",
                                        "任意发件域：说明：g1", "任意发件域：要不要处理应为 fyi（仅知会）"}));
    // Note-only passes over the general example without a note; no domain, no bound examples.
    EXPECT_EQ(all_lines(examples, "", true), (std::vector<std::string>{"任意发件域：说明：g1"}));
}

TEST(GuidanceExample, FiveDomainExamplesLeaveNoRoomForGeneral) {
    // The general example is first in the list, so it would take a place if list order alone
    // decided.
    std::vector<GuidanceRule> examples = {
        screening_rule("", "", std::nullopt, std::nullopt, "general")};
    for (int i = 0; i < 5; ++i)
        examples.push_back(
            screening_rule("ex.com", "", std::nullopt, std::nullopt, std::to_string(i)));
    const auto lines = all_lines(examples, "ex.com", false);
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_EQ(line.find("任意发件域"), std::string::npos);
}

}  // namespace
}  // namespace corvane
