// The records the personal feedback routes pass between their steps: the disputed mail's context,
// the labels and rules it offers, the plan read from a proposal, and the recent mails a trial
// may try. Plain values with owned texts; any thread may hold them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/guidance/guidance.h"

namespace corvane {

// A label the user may choose: an enabled catalogue label visible to them.
struct FeedbackLabel {
    std::string key;
    std::string name;
    std::string description;
};

// A rule of the space's active personal guidance that applies to the disputed mail.
struct MatchingRule {
    std::string sender_domain;  // empty: any sender
    std::string subject;
    std::string note;
    std::string handling;  // "handle" or "skip"
    // The rule's position in the version's "examples", counted over every rule, matching or not;
    // plans name the rules they contradict by it.
    std::uint64_t index = 0;
};
// The context's name for the same rule.
using FeedbackRule = MatchingRule;

// A new description for one catalogue label.
struct LabelRewrite {
    std::string label_key;
    std::string description;
    // The label's description when the plan was read: a later preview or confirm refuses the
    // plan once the catalogue no longer says this.
    std::string original;
};

struct HandlingPlan {
    std::string handling;       // "handle" or "skip"
    std::string rule;           // cleaned, 1 to 300 characters
    std::string scope;          // "domain" or "any"
    std::string sender_domain;  // the mail's domain for "domain", else empty
    std::string subject_hint;   // cleaned, at most 200 characters, digit runs masked
    std::vector<std::uint64_t> conflicts;
    std::optional<std::string> base_version_id;
};

struct LabelPlan {
    std::vector<std::string> labels;  // at most 5 distinct keys
    std::vector<LabelRewrite> rewrites;  // at most 2
    bool no_fit = false;
};

// Nothing usable (monostate), a handling plan or a label plan.
using FeedbackPlan = std::variant<std::monostate, HandlingPlan, LabelPlan>;

// What a trial needs to know of the work a recent mail belongs to.
struct WorkLink {
    std::string status;
    std::optional<std::string> app_id;
    std::int64_t email_count = 0;
    bool user_touched = false;
};

// One recent mail a trial may try, read from an email_messages row.
struct TrialMail {
    std::string id;
    std::string subject;
    std::string sender_address;
    std::optional<std::string> sender_domain;
    std::string received_at;
    std::string handling_state;
    std::vector<std::string> ai_labels;
    std::optional<std::string> state_actor_type;
    std::optional<WorkLink> work;
    bool labels_edited = false;
    bool mailbox_gone = false;
};
using TrialCandidate = TrialMail;

// Everything a feedback request knows of the disputed mail, loaded afresh by every request.
struct FeedbackContext {
    std::string id;
    std::string subject;
    std::string sender_address;
    std::optional<std::string> sender_domain;
    nlohmann::json received_at;  // as stored
    std::string ai_summary;
    std::string ai_reason;
    std::string preview;  // at most 500 characters
    std::string handling_state;
    std::optional<std::string> action_type;
    std::vector<std::string> label_keys;
    std::vector<std::string> labels_before;
    std::vector<FeedbackLabel> labels;
    std::vector<MatchingRule> rules;
    std::optional<nlohmann::json> work;
    std::optional<std::string> work_title;
    std::optional<std::string> guidance_version_id;
    GuidanceContent guidance;
    std::string lang;
};

}  // namespace corvane
