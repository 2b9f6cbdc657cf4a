// The pieces the feedback chat turn is assembled from: the mail id every feedback request starts
// with, the description of the mail the AI gets, the texts and quick replies of the opening
// question, the quick replies taken from the AI's answer, and the order in which a trial looks at
// similar mails. Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/feedback/records.h"
#include "base/api_result.h"

namespace corvane {

// The body's "emailId" trimmed, when it is a hyphenated UUID of 36 characters; else 400 "缺少邮件"
// | "Email is missing" in the page language, no code.
ApiResult<std::string> read_feedback_email_id(const nlohmann::json& body, std::string_view language);

// What the chat's AI gets to know of the mail: {"handling","labelNames","labels","preview",
// "reason","rules","senderAddress","senderDomain","subject","summary","workTitle"}. "handling" is
// "handle" for a mail with a work, else "skip" for one in "no_action", else what its action type
// stands for (null when nothing).
nlohmann::json feedback_mail_json(const FeedbackContext& context);

// The display names of the mail's labels joined by "、", or "没有分类" | "No category".
std::string current_category_text(const FeedbackContext& context);

// The first answer, the sender-domain answer when the mail has a sender domain, then "我来说明" |
// "Let me explain".
std::vector<std::string> opening_quick_replies(const FeedbackContext& context, std::string first,
                                               std::string for_domain);

// The names of the first `limit` context labels the mail does not carry, in catalogue order.
std::vector<std::string> other_label_names(const FeedbackContext& context, std::size_t limit);

// Of an array, the first 4 texts that are not blank, trimmed and cut to 16 characters each;
// nothing for any other value.
std::vector<std::string> ai_quick_replies(const nlohmann::json& value);

// The keys a trial ranks a similar mail by.
struct SimilarMailKey {
    bool same_domain = false;
    double similarity = 0.0;
    std::int64_t received_ms = 0;  // 0 for a time that does not parse
};

// Whether `a` goes before `b`: a matching domain first, then the higher similarity, then the
// later time. Equal keys are equal (a stable sort keeps their order).
bool similar_mail_order(const SimilarMailKey& a, const SimilarMailKey& b);

}  // namespace corvane
