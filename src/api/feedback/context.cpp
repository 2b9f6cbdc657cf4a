/*
 * Gathers what the chat and its confirmation know about one mail. The mail row is read first, then
 * the label catalogue, and only when the mail proves visible to the profile are its work, the
 * active guidance and the last label edit read side by side. A malformed id, an absent row and a
 * hidden mail all give the same 404, so the answer does not reveal which it was. Failed reads go
 * through the shared error mapping with the caller's fallback text.
 */
#include "api/feedback/context.h"

#include <fmt/format.h>

#include "api/feedback/guidance_rules.h"
#include "api/feedback/pieces.h"
#include "api/feedback/trial.h"
#include "api/labels/visibility.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "base/utf8_cut.h"
#include "api/works/kit_entry.h"

namespace corvane {

namespace {

constexpr std::size_t kPreviewChars = 500;
// A column used from the row further down has to be listed here, or it is absent from the answer
// and reads as empty or null.
constexpr std::string_view kContextMailColumns =
    "id,subject,sender_address,received_at,ai_labels,ai_summary,ai_reason,body_preview,"
    "handling_state,action_type";

ApiError mail_not_found(std::string_view language) {
    return api_error_with_status(404, pick_localized_text(language, {"未找到该邮件", "Email not found"}));
}

std::string context_text_or_empty(const nlohmann::json& row, const char* key) {
    return json_text(json_member(row, key)).value_or("");
}

}  // namespace

ApiError context_read_failed(std::string_view language) {
    return api_error_with_status(
        500, pick_localized_text(language, {"读取中途出错了",
                                            "Something went wrong while loading. Please try again."}));
}

std::vector<FeedbackLabel> visible_enabled_labels(const std::vector<EmailLabel>& catalogue,
                                                  std::string_view profile_id) {
    std::vector<FeedbackLabel> labels;
    for (const EmailLabel& label : catalogue) {
        if (!label.enabled) continue;
        // Anything but "everyone" counts as restricted, so a label with some other visibility and
        // an empty profile list is shown to nobody.
        const bool visible =
            label.visibility == "everyone" ||
            std::find(label.visible_profile_ids.begin(), label.visible_profile_ids.end(), profile_id) !=
                label.visible_profile_ids.end();
        if (visible) labels.push_back(FeedbackLabel{label.key, label.name, label.description});
    }
    return labels;
}

std::vector<MatchingRule> applicable_guidance_rules(const std::vector<GuidanceRule>& examples,
                                                    std::string_view sender_domain) {
    std::vector<MatchingRule> rules;
    // The position passed on is the one in the full list, not among the matches: if the second of
    // three examples does not apply, the others keep 0 and 2. Positions counted after filtering
    // would point at the wrong rules.
    for (std::size_t i = 0; i < examples.size(); ++i)
        if (auto rule = matching_rule_for_mail(examples[i], i, sender_domain))
            rules.push_back(std::move(*rule));
    return rules;
}

std::string feedback_work_title(const AppState& state, const RequestContext& context,
                                std::string_view language, const nlohmann::json& work,
                                std::string_view kit) {
    std::string stored = context_text_or_empty(work, "title");
    const auto app_id = json_text(json_member(work, "app_id"));
    // Without an app id, or with one starting with "us:", the stored title is final and no title
    // is composed.
    if (!app_id || app_id->empty() || app_id->starts_with("us:")) return stored;
    auto composed = kit_work_title(state, context, work, language, kit);
    // A title that cannot be composed is logged and replaced by the stored one, so it does not
    // fail the whole load. A result that is not a string falls back the same way.
    if (!composed) {
        log_line(fmt::format("[FEEDBACK] 拼工作标题没跑起来，用存的标题：{}", composed.error()));
        return stored;
    }
    return composed->is_string() ? composed->get<std::string>() : stored;
}

ApiResult<FeedbackContext> load_feedback_context(const AppState& state, const RequestContext& context,
                                                 std::string_view mail_id, std::string_view language,
                                                 const LocalizedText& fallback, std::string_view kit) {
    auto failed = [&](ApiError error) { return refuse(feedback_error_reply(std::move(error), language, fallback)); };
    // The id goes into gateway filters; one that is no UUID names no mail of ours.
    if (!is_uuid(mail_id)) return refuse(mail_not_found(language));

    GatewayQuery mail_query = scope_filter(context);
    // Added to the scope filter, so a mail outside the caller's scope or one marked as deleted
    // comes back as no row.
    mail_query.query_param("select", kContextMailColumns)
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto mail = select_one_or_reply(context, "email_messages", mail_query);
    // Two different outcomes: an error in the result means the read failed, while an empty
    // optional inside it means there is no such mail.
    if (!mail) return failed(std::move(mail.error()));
    if (!*mail) return refuse(mail_not_found(language));
    // A reference into `mail`, read until the end of the function, so `mail` must not be moved
    // from or reassigned before then.
    const nlohmann::json& row = **mail;

    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return failed(std::move(catalogue.error()));
    // Decided with the full catalogue, disabled labels included, and not with the filtered list
    // built later. It comes before the remaining reads, so a hidden mail costs none of them.
    if (!labels_visible_to(*catalogue, json_member(row, "ai_labels"), context.profile_id))
        return refuse(mail_not_found(language));

    FeedbackContext loaded;
    loaded.id = context_text_or_empty(row, "id");
    loaded.subject = context_text_or_empty(row, "subject");
    loaded.sender_address = context_text_or_empty(row, "sender_address");
    loaded.sender_domain = normalize_domain(loaded.sender_address);

    // The work and the guidance are read on threads of their own while this thread reads the last
    // label edit; the threads only borrow the context and the id, and both end before any result
    // is looked at.
    const std::string id(mail_id);
    // `id` is declared before both futures and so is destroyed after them. The destructor of a
    // std::async future waits for its thread, so even an exception from the read in between cannot
    // leave a thread with a dangling reference.
    auto work_read = std::async(std::launch::async, [&context, &id] { return load_work_of_mail(context, id); });
    auto guidance_read = std::async(std::launch::async, [&context] { return load_active_guidance_version(context); });
    auto edit = load_last_label_edit_metadata(context, id);
    auto work = join_context_read(work_read, language);
    auto guidance = join_context_read(guidance_read, language);
    // When several reads fail, this order decides which error is answered: the work's, then the
    // guidance's, then the label edit's.
    if (!work) return failed(std::move(work.error()));
    if (!guidance) return failed(std::move(guidance.error()));
    if (!edit) return failed(std::move(edit.error()));

    loaded.labels = visible_enabled_labels(*catalogue, context.profile_id);
    loaded.label_keys = unique_trimmed_strings(json_member(row, "ai_labels"));
    // Depends on the two lines above: the edit is compared with the labels the mail carries now
    // and with the keys the profile can see.
    loaded.labels_before = labels_removed_by_last_edit(*edit, loaded.label_keys, entry_keys(loaded.labels));

    loaded.received_at = json_member(row, "received_at");
    loaded.ai_summary = context_text_or_empty(row, "ai_summary");
    loaded.ai_reason = context_text_or_empty(row, "ai_reason");
    loaded.preview = first_chars(context_text_or_empty(row, "body_preview"), kPreviewChars);
    loaded.handling_state = context_text_or_empty(row, "handling_state");
    // Kept optional, unlike the texts around it, so that a mail without an action type stays
    // distinct from one with an empty text.
    loaded.action_type = json_text(json_member(row, "action_type"));

    // Without an active version the context keeps its initial guidance and version id.
    if (*guidance) {
        loaded.guidance_version_id = std::move((*guidance)->id);
        loaded.guidance = std::move((*guidance)->content);
    }
    loaded.rules = applicable_guidance_rules(loaded.guidance.examples, loaded.sender_domain.value_or(""));
    if (*work) {
        // The title is made before the next line moves the work out; in the other order it would
        // be built from a moved-from object.
        loaded.work_title = feedback_work_title(state, context, language, **work, kit);
        loaded.work = std::move(**work);
    }
    loaded.lang = std::string(language);
    return loaded;
}

}  // namespace corvane
