#include "api/feedback/trial.h"

#include "api/guidance/guidance.h"
#include "api/labels/catalogue.h"
#include "base/json_fields.h"

namespace corvane {

TrialMail parse_trial_mail(const nlohmann::json& row, std::optional<WorkLink> work) {
    TrialMail mail;
    mail.id = json_text(json_member(row, "id")).value_or("");
    mail.subject = json_text(json_member(row, "subject")).value_or("");
    mail.sender_address = json_text(json_member(row, "sender_address")).value_or("");
    mail.sender_domain = normalize_domain(mail.sender_address);
    mail.received_at = json_text(json_member(row, "received_at")).value_or("");
    mail.handling_state = json_text(json_member(row, "handling_state")).value_or("");
    mail.ai_labels = unique_trimmed_strings(json_member(row, "ai_labels"));
    mail.state_actor_type = json_text(json_member(row, "state_actor_type"));
    mail.work = std::move(work);
    mail.labels_edited = !json_member(row, "labels_edited_at").is_null();
    mail.mailbox_gone = !json_member(row, "mailbox_gone_at").is_null();
    return mail;
}

}  // namespace corvane
