/*
 * Turns a screening result into a handling state by going through fixed checks in order and
 * returning at the first that applies. decide_screening normalises the mail once into MailTerms
 * and tests the context's rules against it with matches_terms, which rule_matches also uses for a
 * single rule. No-reply senders are found by a small hand-written matcher: is_no_reply_sender
 * picks the starting positions, and its helpers each check one word and hand on the position after
 * it. Nothing is kept between calls.
 */
#include "api/screening/decision.h"

#include <algorithm>

#include "api/guidance/guidance.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// The mail's side of rule matching, normalised once per decision instead of once per rule.
struct MailTerms {
    std::string sender;
    std::string domain;
    std::string subject;
    std::vector<std::string> labels;
};

MailTerms mail_terms(std::string_view sender_address, std::string_view subject,
                     const std::vector<std::string>& label_keys) {
    MailTerms terms;
    terms.sender = unicode_lower(trim_unicode_space(sender_address));
    const auto at = terms.sender.rfind('@');
    terms.domain = at == std::string::npos ? terms.sender : terms.sender.substr(at + 1);
    terms.subject = unicode_lower(trim_unicode_space(subject));
    terms.labels.reserve(label_keys.size());
    for (const auto& key : label_keys) terms.labels.push_back(unicode_lower(trim_unicode_space(key)));
    return terms;
}

bool any_equal(const std::vector<std::string>& entries, std::string_view value) {
    return std::find(entries.begin(), entries.end(), value) != entries.end();
}

// Lists are joined by "and", entries within a list by "or": domains {a.com, b.com} with keyword
// {invoice} need a sender at either domain and a subject holding "invoice". An empty list sets no
// demand, which is why a rule with all lists empty has to be turned away first, or it would match
// every mail.
bool matches_terms(const RuleConditions& conditions, const MailTerms& mail) {
    if (conditions.empty()) return false;
    if (!conditions.sender_addresses.empty() && !any_equal(conditions.sender_addresses, mail.sender))
        return false;
    if (!conditions.sender_domains.empty() && !any_equal(conditions.sender_domains, mail.domain))
        return false;
    if (!conditions.labels.empty() &&
        std::none_of(mail.labels.begin(), mail.labels.end(),
                     [&](const std::string& key) { return any_equal(conditions.labels, key); })) {
        return false;
    }
    // Keywords match anywhere in the subject, inside words too: "art" is found in "start". The
    // other lists need the whole text to be equal.
    if (!conditions.subject_keywords.empty() &&
        std::none_of(conditions.subject_keywords.begin(), conditions.subject_keywords.end(),
                     [&](const std::string& word) {
                         return mail.subject.find(word) != std::string::npos;
                     })) {
        return false;
    }
    return true;
}

// The wider set, with "+" and "@", marks where a pattern may start or end; the narrower one below
// is what may stand between its words.
bool is_boundary(char c) { return c == '+' || c == '-' || c == '.' || c == '@' || c == '_'; }
bool decision_is_separator(char c) { return c == '-' || c == '.' || c == '_'; }

// "reply" at `pos`, ending where the pattern may: at the end, before a boundary or a digit.
bool reply_ends_here(std::string_view text, std::size_t pos) {
    // substr throws when the position lies past the end, so callers pass at most the text's
    // length; at exactly the length it gives an empty text and the comparison fails.
    if (text.substr(pos, 5) != "reply") return false;
    pos += 5;
    return pos == text.size() || is_boundary(text[pos]) || (text[pos] >= '0' && text[pos] <= '9');
}

// One optional separator may stand between the words: try "reply" right after the word and, when
// a separator follows it, after that too.
bool word_then_reply(std::string_view text, std::size_t pos, std::string_view word) {
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    if (reply_ends_here(text, pos)) return true;
    // The length check comes first, so text[pos] is a real character and pos + 1 is at most the
    // length. Only one separator is skipped: "no-reply" passes, "no--reply" does not.
    return pos < text.size() && decision_is_separator(text[pos]) && reply_ends_here(text, pos + 1);
}

// In "do-not-reply@x" the "do" ends at 2, where "not" fails on the "-"; from 3 "not" ends at 6,
// the "-" there is skipped, and "reply" at 7 ends at 12 before the "@".
bool do_not_reply_at(std::string_view text, std::size_t pos) {
    if (text.substr(pos, 2) != "do") return false;
    pos += 2;
    if (word_then_reply(text, pos, "not")) return true;
    return pos < text.size() && decision_is_separator(text[pos]) &&
           word_then_reply(text, pos + 1, "not");
}

}  // namespace

bool is_no_reply_sender(std::string_view sender_address) {
    // Every character of the patterns is ASCII, so a byte walk over the lowered text gives the
    // same answers as a walk over characters: no byte of a multi-byte character is a boundary.
    const std::string text = unicode_lower(trim_unicode_space(sender_address));
    if (text.find('@') == std::string::npos) return false;
    // The walk covers the whole address, domain included: "info@no-reply.x.com" matches at 5,
    // right after the "@". In "casino-reply@x" the "no" at 4 follows an "i", so it is not tried.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (pos > 0 && !is_boundary(text[pos - 1])) continue;
        if (word_then_reply(text, pos, "no") || do_not_reply_at(text, pos)) return true;
    }
    return false;
}

bool is_platform_notice(const ScreeningContext& context, std::string_view sender_address,
                        std::string_view subject) {
    const std::string sender = unicode_lower(trim_unicode_space(sender_address));
    // The setting is compared as it stands, so it has to be lower-case to match. The subject is
    // searched unchanged, which makes "Assigned to you" case-sensitive.
    if (!context.no_reply_address.empty() && sender == context.no_reply_address &&
        (subject.find("新建工作流") != std::string_view::npos ||
         subject.find("Assigned to you") != std::string_view::npos)) {
        return true;
    }
    return context.platform_sender && *context.platform_sender == sender;
}

bool rule_matches(const RuleConditions& conditions, std::string_view sender_address,
                  std::string_view subject, const std::vector<std::string>& label_keys) {
    return matches_terms(conditions, mail_terms(sender_address, subject, label_keys));
}

// The order of the checks is the policy: moving one changes who wins when two apply. A mail leaves
// here as "no_action" only as a platform notice, by a rule, or as an "fyi" or "noise" mail from a
// no-reply sender.
ScreeningDecision decide_screening(const ScreeningContext& context, const ScreeningInput& input,
                                   const ScreeningResult& result,
                                   const std::vector<std::string>& label_keys) {
    if (is_platform_notice(context, input.sender_address, input.subject))
        return {"平台系统通知，不建工作流", "no_action", "system", std::nullopt};
    // Stands before the rules so that no auto no-action rule can close a mail with an enforced
    // consequence. An absent value and "none" both pass on.
    if (result.enforcement && *result.enforcement != "none")
        return {"强制保护：有强制后果", "open", "ai", "enforcement"};
    // A matching rule wins over the AI's action type, even "reply_required". The first match ends
    // the search and gives its name to the reason.
    if (!context.rules.empty()) {
        const MailTerms mail = mail_terms(input.sender_address, input.subject, label_keys);
        for (const ScreeningRule& rule : context.rules) {
            if (matches_terms(rule.conditions, mail))
                return {"命中自动无需处理规则「" + rule.name + "」", "no_action", "rule", std::nullopt};
        }
    }
    const std::string action = result.action_type.value_or("");
    const std::string label = vocabulary_label(Vocabulary::ActionType, action);
    if (action == "reply_required" || action == "action_required")
        return {"AI 判定：" + label, "open", "ai", std::nullopt};
    if (action == "fyi" || action == "noise") {
        if (result.importance == "high" || result.importance == "urgent")
            return {"AI 认为重要但无需动作，请人工判断", "triaging", "ai", std::nullopt};
        if (context.ai_auto_archive && is_no_reply_sender(input.sender_address))
            return {"AI 判定：" + label + "（系统自动发信地址）", "no_action", "ai", std::nullopt};
        return {"AI 建议无需处理（" + label + "），请确认", "triaging", "ai", std::nullopt};
    }
    // Reached when the action type is absent or none of the four handled above; the mail then
    // waits for a person.
    return {"AI 没有给出是否需要处理", "triaging", "ai", std::nullopt};
}

}  // namespace corvane
