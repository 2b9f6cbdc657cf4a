/*
 * Finds mails of the same kind by turning texts into normalised scalar values and then into
 * sorted, distinct pair codes that one merge pass can compare. `next_rule_candidate` drains the
 * walk's span from the front and applies the cheap id and actor tests before the domain or subject
 * test. The walk carries the state between calls: the mails still to see and the hint's codes once
 * they are made. `char_pair_set` stands apart, building pair texts from the text as given.
 */
#include "api/feedback/matching.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/unicode.h"

namespace corvane {

namespace {

constexpr double kLeastHintShare = 0.6;

bool is_ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// A character pair as one number: the first scalar value above the second, or above a mark no
// scalar value has when the text is a single character. Comparing sorted lists of these numbers
// gives the same counts as comparing the pair texts, without a string per pair.
constexpr std::uint64_t kNoSecond = 0x1FFFFF;

// The normalised text as scalar values: lower case, white space dropped, a run of ASCII digits one
// "#". Both the text form and the pair codes are made from it.
std::vector<char32_t> normalized_scalars(std::string_view text) {
    const std::string lower = unicode_lower(text);
    std::vector<char32_t> out;
    out.reserve(lower.size());
    bool after_digit = false;
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const char32_t cp = utf8_next(lower, pos);
        if (is_ascii_digit(cp)) {
            if (!after_digit) out.push_back(U'#');
            after_digit = true;
            continue;
        }
        // Cleared before the white space test, so a dropped blank also ends a run of digits.
        after_digit = false;
        if (!is_unicode_space(cp)) out.push_back(cp);
    }
    return out;
}

// Scalar values end at 0x10FFFF and fit in 21 bits, so different pairs never share a code. The
// result is sorted and without repeats, as `shared_codes` needs: "aaa" gives one code, "abc" two.
std::vector<std::uint64_t> pair_codes(const std::vector<char32_t>& scalars) {
    std::vector<std::uint64_t> codes;
    if (scalars.empty()) return codes;
    if (scalars.size() == 1) {
        codes.push_back(std::uint64_t(scalars[0]) << 21 | kNoSecond);
        return codes;
    }
    codes.reserve(scalars.size() - 1);
    for (std::size_t i = 1; i < scalars.size(); ++i)
        codes.push_back(std::uint64_t(scalars[i - 1]) << 21 | scalars[i]);
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// How many codes the two sorted lists share.
std::size_t shared_codes(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    std::size_t count = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++count;
            ++i;
            ++j;
        }
    }
    return count;
}

// A plan domain decides alone and the hint is not looked at; with neither domain nor hint, any
// mail fits.
bool sender_or_subject_fits(RuleCandidateWalk& walk, const TrialMail& mail) {
    if (!walk.plan_domain.empty())
        return domain_matches(mail.sender_domain.value_or(""), walk.plan_domain);
    if (walk.hint.empty()) return true;
    // Made once per walk and kept, so changing `hint` later in the same walk has no effect.
    if (!walk.hint_pairs) walk.hint_pairs = pair_codes(normalized_scalars(walk.hint));
    // A hint of white space alone ends here, which also keeps the division below from dividing by
    // zero.
    if (walk.hint_pairs->empty()) return false;
    const auto subject = pair_codes(normalized_scalars(mail.subject));
    // The share is of the hint's pairs only, so a long subject costs nothing. Hint "invoice 2024"
    // becomes "invoice#" with 7 pairs; the subject "Your invoice" holds 6 of them, and 6/7 passes
    // 0.6.
    const double share = static_cast<double>(shared_codes(*walk.hint_pairs, subject)) /
                         static_cast<double>(walk.hint_pairs->size());
    return share >= kLeastHintShare;
}

bool handling_would_change(std::string_view handling, const TrialMail& mail) {
    if (handling == "skip") {
        if (mail.handling_state != "open") return false;
        if (!mail.work) return true;
        const WorkLink& work = *mail.work;
        return work.status == "todo" && !work.app_id && !work.user_touched && work.email_count < 2;
    }
    return (mail.handling_state == "triaging" || mail.handling_state == "no_action") && !mail.work;
}

}  // namespace

void push_text_controls_as_spaces(std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size());
    for (char c : text) {
        // Without the cast, a signed `char` would make the bytes of multi-byte characters
        // negative, and they would be blanked as controls.
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 33 || byte == 127 ? ' ' : c;
    }
}

std::string normalize_match_text(std::string_view text) {
    std::string out;
    for (char32_t cp : normalized_scalars(text)) utf8_append(out, cp);
    return out;
}

CharPairSet char_pair_set(std::string_view text) {
    CharPairSet pairs;
    std::size_t first = 0;
    std::size_t pos = 0;
    if (pos < text.size()) utf8_next(text, pos);
    std::size_t second = pos;
    if (second >= text.size()) {
        if (second > 0) pairs.emplace(text.substr(0, second));
        return pairs;
    }
    // `first`, `second` and `end` are byte offsets at character borders, so a window never splits
    // a character: "abc" gives "ab", then "bc".
    while (second < text.size()) {
        std::size_t end = second;
        utf8_next(text, end);
        pairs.emplace(text.substr(first, end - first));
        first = second;
        second = end;
    }
    return pairs;
}

double text_similarity(std::string_view a, std::string_view b) {
    const auto left = pair_codes(normalized_scalars(a));
    const auto right = pair_codes(normalized_scalars(b));
    if (left.empty() || right.empty()) return 0.0;
    // "abc" and "abd" have two pairs each and share one: 2 * 1 / 4 = 0.5.
    return 2.0 * static_cast<double>(shared_codes(left, right)) /
           static_cast<double>(left.size() + right.size());
}

std::optional<TrialMail> next_rule_candidate(RuleCandidateWalk& walk) {
    while (!walk.remaining.empty()) {
        const TrialMail& mail = walk.remaining.front();
        // Advanced before the tests, so a rejected mail is not met again and the next call goes on
        // behind the returned one. `mail` stays valid because only the view moves.
        walk.remaining = walk.remaining.subspan(1);
        if (mail.id == walk.current_id) continue;
        if (mail.state_actor_type != "ai") continue;
        if (!sender_or_subject_fits(walk, mail)) continue;
        if (!handling_would_change(walk.handling, mail)) continue;
        return mail;
    }
    return std::nullopt;
}

}  // namespace corvane
