/*
 * Finds literal words in a member's text and cuts rule text at separators, both by plain byte
 * search over fixed tables. The public patterns and spans are views of those tables, so matching
 * and splitting copy no word lists. The splitter tries the marks first, as a run, and a joining
 * word only where no mark stands.
 */
#include "api/feedback/team_feedback_patterns.h"

#include <array>

#include "base/unicode.h"

namespace corvane {

namespace {

// Entries in these tables must be lower case, since the text is folded before the search. A stem
// such as "categor" covers "category", "categories" and "categorize" at once.
constexpr std::array<std::string_view, 4> kClassificationIssueWords = {"分类", "标签", "categor", "label"};
constexpr std::array<std::string_view, 9> kImportanceIssueWords = {
    "重要", "紧急", "处理", "回复", "无需", "important", "urgent", "handle", "reply"};
constexpr std::array<std::string_view, 8> kWorkflowIssueWords = {"规则", "工作流", "负责人", "派单",
                                                                 "rule", "workflow", "assignee", "owner"};
constexpr std::array<std::string_view, 4> kMixedIssueWords = {"多处", "都不对", "several", "multiple"};
// The sentence tables repeat the issue words and add one each: "归类" here and "分配" for workflow.
constexpr std::array<std::string_view, 5> kClassificationSentenceWords = {"分类", "标签", "归类", "categor",
                                                                          "label"};
constexpr std::array<std::string_view, 9> kWorkflowSentenceWords = {
    "规则", "工作流", "负责人", "派单", "分配", "rule", "workflow", "assignee", "owner"};

// The ASCII full stop is not a mark, so "v1.2" stays in one piece.
constexpr std::array<std::string_view, 7> kMarks = {"。", "！", "？", "；", "，", ",", "\n"};
constexpr std::array<std::string_view, 4> kJoiningWords = {"而且", "并且", "同时", "以及"};

// The length of the table entry that stands at `at`, 0 for none.
std::size_t team_feedback_patterns_entry_at(std::string_view text, std::size_t at,
                                            std::span<const std::string_view> entries) {
    // `at` must not lie past the end, or `compare` throws. An entry longer than the remaining text
    // simply differs. Entries must not be empty, because the length 0 stands for no match.
    for (std::string_view entry : entries)
        if (text.compare(at, entry.size(), entry) == 0) return entry.size();
    return 0;
}

void push_piece(std::string_view piece, std::vector<std::string>& out) {
    const std::string_view trimmed = trim_space_and_bom(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
}

}  // namespace

const IssuePattern classification_issue_pattern{"classification_issue_pattern", kClassificationIssueWords};
const IssuePattern importance_issue_pattern{"importance_issue_pattern", kImportanceIssueWords};
const IssuePattern workflow_issue_pattern{"workflow_issue_pattern", kWorkflowIssueWords};
const IssuePattern mixed_issue_pattern{"mixed_issue_pattern", kMixedIssueWords};
const IssuePattern classification_sentence_pattern{"classification_sentence_pattern",
                                                   kClassificationSentenceWords};
const IssuePattern workflow_sentence_pattern{"workflow_sentence_pattern", kWorkflowSentenceWords};

const std::span<const std::string_view> kSentenceMarks = kMarks;
const std::span<const std::string_view> kSentenceJoiningWords = kJoiningWords;

// Words match inside longer ones too: "Labels" meets "label", and "unimportant" meets "important".
bool issue_pattern_matches(const IssuePattern& pattern, std::string_view text) {
    // The words are written in lower case; folding only A-Z keeps every other byte as it is.
    const std::string folded = ascii_lower(text);
    for (std::string_view word : pattern.words)
        if (folded.find(word) != std::string::npos) return true;
    return false;
}

// `start` is where the current piece begins and `at` is the byte under test. For "A。，B同时C" the
// marks at byte 1 run to byte 7 and give "A", the joining word at byte 8 runs to 14 and gives "B",
// and the tail gives "C".
std::vector<std::string> split_feedback_sentences(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size()) {
            const std::size_t mark = team_feedback_patterns_entry_at(text, end, kMarks);
            if (mark == 0) break;
            end += mark;
        }
        if (end == at) end = at + team_feedback_patterns_entry_at(text, at, kJoiningWords);
        if (end == at) {
            // Stepping by one byte may land inside a character, but in valid UTF-8 no table entry
            // begins with a continuation byte.
            ++at;
            continue;
        }
        push_piece(text.substr(start, at - start), pieces);
        start = at = end;
    }
    // The last piece has no separator after it; a text without separators comes out whole here.
    push_piece(text.substr(start), pieces);
    return pieces;
}

}  // namespace corvane
