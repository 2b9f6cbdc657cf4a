// The words that tell what a member says the AI got wrong about a team mail, and the cut of a rule
// text into sentences. Each pattern is one table of literal words matched anywhere in a text:
// ASCII letters without regard to case, every other byte exactly. Matching works on bytes, so a
// CJK word can only match at a character boundary of valid UTF-8 and a piece of the splitter is
// never half a character. Static tables, pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct IssuePattern {
    std::string_view name;
    std::span<const std::string_view> words;
};

// The guess of the issue type from the user's words.
extern const IssuePattern classification_issue_pattern;
extern const IssuePattern importance_issue_pattern;
extern const IssuePattern workflow_issue_pattern;
extern const IssuePattern mixed_issue_pattern;
// The sort of the pieces of a mixed rule text (with `importance_issue_pattern`).
extern const IssuePattern classification_sentence_pattern;
extern const IssuePattern workflow_sentence_pattern;

// True when one of the pattern's words stands somewhere in `text`.
bool issue_pattern_matches(const IssuePattern& pattern, std::string_view text);

// A run of these marks (in any mix) separates two sentences, as does one joining word.
extern const std::span<const std::string_view> kSentenceMarks;
extern const std::span<const std::string_view> kSentenceJoiningWords;

// The pieces between the separators, each trimmed of Unicode white space and U+FEFF, empty ones
// left out, in order.
std::vector<std::string> split_feedback_sentences(std::string_view text);

}  // namespace corvane
