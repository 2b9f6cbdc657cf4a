// The team feedback chat's issue words and sentence cuts: every word of every table matches in any
// ASCII case and anywhere in a text, the separators cut where they stand and nowhere else, and the
// guess of the issue type from the user's messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/feedback/team_feedback_reply.h"
#include "api/feedback/team_feedback_patterns.h"
#include "base/unicode.h"

namespace corvane {
namespace {

using nlohmann::json;

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

TEST(TeamFeedbackPatterns, EveryWordMatchesAnywhereInAnyAsciiCase) {
    const IssuePattern* patterns[] = {&classification_issue_pattern, &importance_issue_pattern,
                                      &workflow_issue_pattern,       &mixed_issue_pattern,
                                      &classification_sentence_pattern, &workflow_sentence_pattern};
    for (const IssuePattern* pattern : patterns) {
        ASSERT_FALSE(pattern->words.empty()) << pattern->name;
        for (std::string_view word : pattern->words) {
            const std::string w(word);
            for (const std::string& text : {w, "前面" + w + "后面", "x " + upper_ascii(w) + " y", "ab" + w})
                EXPECT_TRUE(issue_pattern_matches(*pattern, text)) << pattern->name << ": " << text;
            // Half a word is no match: the last byte cut off.
            EXPECT_FALSE(issue_pattern_matches(*pattern, "zz" + w.substr(0, w.size() - 1))) << pattern->name << ": " << w;
        }
        EXPECT_FALSE(issue_pattern_matches(*pattern, "")) << pattern->name;
        EXPECT_FALSE(issue_pattern_matches(*pattern, "今天天气很好")) << pattern->name;
    }
}

TEST(TeamFeedbackPatterns, TheTablesHoldTheWordsOfEachKind) {
    const struct {
        const IssuePattern* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {&classification_issue_pattern, "Wrong CATEGORY", true},
        {&classification_issue_pattern, "归类错了", false},  // only the sentence table has 归类
        {&classification_sentence_pattern, "归类错了", true},
        {&workflow_issue_pattern, "分配给别人", false},      // only the sentence table has 分配
        {&workflow_sentence_pattern, "分配给别人", true},
        {&importance_issue_pattern, "不用回复", true},
        {&importance_issue_pattern, "Please Reply", true},
        {&mixed_issue_pattern, "MULTIPLE things", true},
        {&workflow_issue_pattern, "the Owner", true},
        // A fullwidth letter is no ASCII letter.
        {&classification_issue_pattern, "ｌａｂｅｌ", false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(issue_pattern_matches(*row.pattern, row.text), row.matches) << row.pattern->name << ": " << row.text;
}

TEST(TeamFeedbackPatterns, SentencesAreCutAtEveryMarkAndJoiningWord) {
    for (std::string_view mark : kSentenceMarks) {
        const std::string text = "甲" + std::string(mark) + "乙";
        EXPECT_EQ(split_feedback_sentences(text), (std::vector<std::string>{"甲", "乙"})) << mark;
    }
    for (std::string_view word : kSentenceJoiningWords) {
        const std::string text = "甲" + std::string(word) + "乙";
        EXPECT_EQ(split_feedback_sentences(text), (std::vector<std::string>{"甲", "乙"})) << word;
    }
    const struct {
        const char* text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", {}},
        {"  ", {}},
        {"一句话", {"一句话"}},
        {"甲。！？；，,\n\n乙", {"甲", "乙"}},
        {"。甲。", {"甲"}},
        {" 甲 ， 乙 ", {"甲", "乙"}},
        {"甲而且而且乙", {"甲", "乙"}},
        {"标签不对；无需回复", {"标签不对", "无需回复"}},
        {"a, b,c", {"a", "b", "c"}},
        {"a;b.c", {"a;b.c"}},  // ASCII semicolon and full stop are no separators
        {"\xEF\xBB\xBF甲\xEF\xBB\xBF，乙", {"甲", "乙"}},
    };
    for (const auto& row : cases) EXPECT_EQ(split_feedback_sentences(row.text), row.pieces) << row.text;
}

TEST(TeamFeedbackPatterns, PiecesNeverSplitACharacter) {
    // Marks and joining words share lead bytes with other CJK characters; the cut never lands
    // inside one.
    const std::string text = "以后同时，一起而后并列。同样？";
    for (const std::string& piece : split_feedback_sentences(text)) EXPECT_TRUE(is_valid_utf8(piece)) << piece;
    EXPECT_EQ(split_feedback_sentences(text), (std::vector<std::string>{"以后", "一起而后并列", "同样"}));
}

json users(std::initializer_list<const char*> said) {
    json messages = json::array({{{"role", "assistant"}, {"content", "这封分类是『账单』，负责人是 Bo"}}});
    for (const char* text : said) messages.push_back({{"role", "user"}, {"content", text}});
    return messages;
}

TEST(TeamFeedbackPatterns, TheIssueTypeIsGuessedFromTheUserMessagesAlone) {
    const struct {
        const char* what;
        json messages;
        const char* type;
    } cases[] = {
        {"labels and the owner", users({"分类错了，负责人也不对"}), "mixed"},
        {"urgent only", users({"这封应该标成紧急"}), "importance_action"},
        {"the label only", users({"标签打错了"}), "classification"},
        {"the assignee only", users({"不该派单给他"}), "workflow"},
        {"English owner", users({"wrong Owner"}), "workflow"},
        {"several things", users({"several things are off"}), "mixed"},
        {"many places", users({"多处"}), "mixed"},
        {"needs no reply", users({"这封不用回复"}), "importance_action"},
        {"no pattern word", users({"不对"}), "classification"},
        {"words across two messages", users({"标签错了", "而且要紧急"}), "mixed"},
        // The assistant's words (分类, 负责人) are not the user's.
        {"only the assistant names kinds", users({"嗯"}), "classification"},
        {"no messages", json::array(), "classification"},
    };
    for (const auto& row : cases) EXPECT_EQ(guess_feedback_issue_type(row.messages), row.type) << row.what;
}

}  // namespace
}  // namespace corvane
