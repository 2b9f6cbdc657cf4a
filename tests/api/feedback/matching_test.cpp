// The coarse subject comparison of the feedback trials and the test of whether a handling rule
// would change a recent mail.
#include "api/feedback/matching.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

// Letters are lower-cased, blanks of all the listed kinds are dropped, and each run of ASCII
// digits becomes one "#", so subjects that differ only in their numbers compare equal. Runs are
// formed before blanks go: "12 34" gives "##" but "1234" gives "#".
TEST(FeedbackMatching, NormalizesForComparison) {
    const struct {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"Invoice 2024-001 Due", "invoice#-#due"},
        {"INVOICE 2025-117 due", "invoice#-#due"},
        {"12 34", "##"},
        {"1234", "#"},
        {"a1b22c", "a#b#c"},
        // Full lower-casing makes two characters of one here.
        {"\u0130X", "i\u0307x"},
        {"A\u3000B\u0085C\u00a0D\tE", "abcde"},
        {"１２３", "１２３"},  // full-width digits are not ASCII digits
        {"", ""},
    };
    for (const auto& row : cases) EXPECT_EQ(normalize_match_text(row.text), row.normalized) << row.text;
}

TEST(FeedbackMatching, PairSetsAndSimilarity) {
    EXPECT_EQ(char_pair_set("ab"), (CharPairSet{"ab"}));
    // A single character has no neighbour and stands for itself; otherwise two equal one-letter
    // texts would share nothing and score 0.
    EXPECT_EQ(char_pair_set("a"), (CharPairSet{"a"}));
    // It is a set, so the repeated pair counts once.
    EXPECT_EQ(char_pair_set("aaa"), (CharPairSet{"aa"}));
    EXPECT_EQ(char_pair_set(""), CharPairSet{});
    // Pairs are cut by code point, not by byte, so Chinese text and emoji are never split inside a
    // character.
    EXPECT_EQ(char_pair_set("发票单"), (CharPairSet{"发票", "票单"}));
    EXPECT_EQ(char_pair_set("\U0001F600x"), (CharPairSet{"\U0001F600x"}));

    // The score is twice the shared pairs divided by the sizes of both sets: for "abc" and "abd"
    // that is 2 * 1 / (2 + 2) = 0.5. A side that is empty after normalizing scores 0, which also
    // avoids dividing by zero.
    const struct {
        const char* a;
        const char* b;
        double similarity;
    } cases[] = {
        {"", "anything", 0.0},
        {"   ", "anything", 0.0},
        {"same text", "same text", 1.0},
        {"a", "a", 1.0},
        {"Invoice 2024-001 Due", "INVOICE 2025-117 due", 1.0},
        {"ab", "cd", 0.0},
        // {ab, bc} and {ab, bd}: one shared pair of four.
        {"abc", "abd", 0.5},
    };
    for (const auto& row : cases) {
        EXPECT_DOUBLE_EQ(text_similarity(row.a, row.b), row.similarity) << row.a << " / " << row.b;
        // Swapping the two texts must not change the score.
        EXPECT_DOUBLE_EQ(text_similarity(row.b, row.a), row.similarity) << row.b << " / " << row.a;
    }
}

// Each control character becomes one blank, so "\r\n" gives two and the length in characters is
// kept. Wide spaces and other non-ASCII text pass unchanged.
TEST(FeedbackMatching, ControlsBecomeBlanks) {
    const struct {
        std::string text;
        std::string appended;
    } cases[] = {
        {"a\tb\r\nc", "a b  c"},
        {"\t\t\t", "   "},
        {"x\x7Fy", "x y"},
        {"a b", "a b"},
        {"\u00e9\u3000\U0001F600", "\u00e9\u3000\U0001F600"},
    };
    for (const auto& row : cases) {
        // The marker in front shows that the function appends and does not overwrite what the
        // caller already has.
        std::string out = ">";
        push_text_controls_as_spaces(row.text, out);
        EXPECT_EQ(out, ">" + row.appended) << row.text;
    }
}

// The defaults describe a mail that passes the sender, work and actor tests for an open mail, so
// each case needs to state only what it changes.
TrialMail matching_mail(std::string id, std::string state,
                        std::optional<std::string> domain = "example.com",
                        std::string subject = "Weekly report 3",
                        std::optional<WorkLink> work = std::nullopt,
                        std::optional<std::string> actor = "ai") {
    TrialMail m;
    m.id = std::move(id);
    m.handling_state = std::move(state);
    m.sender_domain = std::move(domain);
    m.subject = std::move(subject);
    m.work = std::move(work);
    m.state_actor_type = std::move(actor);
    return m;
}

// The walk keeps its own position between calls, so calling until nothing comes back gives all
// candidates in the order of the mails. The mail whose id is passed as current is left out.
std::vector<std::string> taken(const std::vector<TrialMail>& mails, std::string handling,
                               std::string plan_domain, std::string hint,
                               std::string current = "current") {
    RuleCandidateWalk walk{mails, std::move(current), std::move(plan_domain), std::move(handling),
                           std::move(hint), std::nullopt};
    std::vector<std::string> ids;
    while (auto next = next_rule_candidate(walk)) ids.push_back(next->id);
    return ids;
}

TEST(FeedbackMatching, RuleCandidatesByStateAndWork) {
    // Each of the other links differs from this one in a single field, so a rejected mail points
    // to the one condition that stopped it.
    const WorkLink plain{"todo", std::nullopt, 1, false};
    const WorkLink app{"todo", std::string("bills"), 1, false};
    const WorkLink touched{"todo", std::nullopt, 1, true};
    const WorkLink shared{"todo", std::nullopt, 2, false};
    const WorkLink done{"done", std::nullopt, 1, false};
    const std::vector<TrialMail> mails = {
        matching_mail("current", "open"),
        matching_mail("open-free", "open"),
        matching_mail("open-plain", "open", "example.com", "x", plain),
        matching_mail("open-app", "open", "example.com", "x", app),
        matching_mail("open-touched", "open", "example.com", "x", touched),
        matching_mail("open-shared", "open", "example.com", "x", shared),
        matching_mail("open-done", "open", "example.com", "x", done),
        matching_mail("open-user", "open", "example.com", "x", std::nullopt, "user"),
        matching_mail("open-rule", "open", "example.com", "x", std::nullopt, "rule"),
        matching_mail("open-no-actor", "open", "example.com", "x", std::nullopt, std::nullopt),
        matching_mail("triaging-free", "triaging"),
        matching_mail("triaging-work", "triaging", "example.com", "x", plain),
        matching_mail("no-action-free", "no_action"),
        matching_mail("done-free", "done"),
        matching_mail("snoozed-free", "snoozed"),
    };
    EXPECT_EQ(taken(mails, "skip", "", ""), (std::vector<std::string>{"open-free", "open-plain"}));
    // "handle" works the other way and takes mails in triaging or no_action that have no work yet.
    // Mails that are done or snoozed are candidates for neither.
    EXPECT_EQ(taken(mails, "handle", "", ""), (std::vector<std::string>{"triaging-free", "no-action-free"}));
}

// A domain matches itself and its subdomains, cut at a dot: "mail.example.com" passes,
// "badexample.com" does not, although it ends in the same letters. A mail without a domain fails
// even if its subject fits.
TEST(FeedbackMatching, RuleCandidatesBySenderAndSubject) {
    const std::vector<TrialMail> by_domain = {
        matching_mail("same", "open", "example.com", "anything"),
        matching_mail("sub", "open", "mail.example.com", "anything"),
        matching_mail("lookalike", "open", "badexample.com", "Weekly report 3"),
        matching_mail("none", "open", std::nullopt, "Weekly report 3"),
    };
    // With a domain the subject is not looked at.
    EXPECT_EQ(taken(by_domain, "skip", "example.com", "Weekly report"),
              (std::vector<std::string>{"same", "sub"}));

    const std::vector<TrialMail> by_subject = {
        matching_mail("holds-all", "open", "a.com", "Re: weekly report 13 attached"),
        matching_mail("other", "open", "a.com", "Lunch on Friday"),
        matching_mail("empty", "open", "a.com", ""),
    };
    // Normalizing turns both 12 and 13 into "#", so every pair of the hint is found in the longer
    // subject.
    EXPECT_EQ(taken(by_subject, "skip", "", "Weekly report 12"), (std::vector<std::string>{"holds-all"}));
    // Blanks only: the hint is not empty, but has no pairs, so nothing passes.
    EXPECT_EQ(taken(by_subject, "skip", "", " \u3000 "), std::vector<std::string>{});
    // No domain and no hint: no test at all.
    EXPECT_EQ(taken(by_subject, "skip", "", ""), (std::vector<std::string>{"holds-all", "other", "empty"}));

    // Hint "abcdef": pairs ab bc cd de ef. Three of five (0.6) pass, two of five do not.
    const std::vector<TrialMail> shares = {
        matching_mail("three", "open", "a.com", "abcd-zz"),
        matching_mail("two", "open", "a.com", "abc-zz"),
        matching_mail("five", "open", "a.com", "xxabcdefxx"),
    };
    // What counts is the share of the hint's pairs found in the subject, so extra text around
    // them, as in "xxabcdefxx", costs nothing. The limit lies above 0.4 and lets 0.6 pass.
    EXPECT_EQ(taken(shares, "skip", "", "abcdef"), (std::vector<std::string>{"three", "five"}));
}

}  // namespace
}  // namespace corvane
