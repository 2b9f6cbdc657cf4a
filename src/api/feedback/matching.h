// The coarse text comparison the feedback trials use to find recent mails of the same kind as the
// disputed one (case, white space and the exact numbers of a subject do not count; subjects are
// compared by the character pairs they share), and the test of whether a handling rule would
// change a recent mail. Characters are Unicode scalar values. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/feedback/records.h"

namespace corvane {

// Appends `text` with every character below 33 (controls and the blank) and DEL made one blank
// each; runs are kept (three tabs give three blanks), everything else is copied.
void push_text_controls_as_spaces(std::string_view text, std::string& out);

// Full Unicode lower case, white space (Unicode White_Space) dropped, each run of ASCII digits
// one "#". A dropped blank ends a run: "12 34" gives "##".
std::string normalize_match_text(std::string_view text);

// The distinct one- or two-character texts of a text: every window of two characters, or the one
// character of a one-character text, or nothing.
using CharPairSet = std::unordered_set<std::string>;
CharPairSet char_pair_set(std::string_view text);

// The Dice coefficient of the pair sets of the two normalised texts, 0 when either is empty.
// Symmetric, in [0, 1].
double text_similarity(std::string_view a, std::string_view b);

// Walks recent mails for those a handling plan's rule would change.
struct RuleCandidateWalk {
    std::span<const TrialMail> remaining;
    std::string current_id;
    std::string plan_domain;  // the plan's sender domain; empty for any sender
    std::string handling;     // the plan's handling, "handle" or "skip"
    std::string hint;         // the subject text to look for when the plan has no domain
    // The hint's character pairs, made on the first subject test.
    std::optional<std::vector<std::uint64_t>> hint_pairs;
};

// The next remaining mail that is not the current one, whose state the AI set ("ai"), that the
// plan's domain covers (subdomains count) or, without a domain, whose subject holds at least 60%
// of the hint's pairs (a hint without pairs takes none), and whose state the rule would change:
// "skip" takes "open" mails without a work or with a plain todo work (no app, untouched, fewer
// than two mails); "handle" takes "triaging" and "no_action" mails without a work. None at the end.
std::optional<TrialMail> next_rule_candidate(RuleCandidateWalk& walk);

}  // namespace corvane
