#include "api/emails/batch_state.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <chrono>

#include "api/emails/email_state_bodies.h"
#include "api/emails/handling.h"
#include "api/emails/event_writers.h"
#include "api/labels/visibility.h"
#include "gateway/request_context.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 5> kBatchActions{"done", "no_action", "undo_no_action",
                                                        "reopen", "triage"};

bool has_code(const BatchFailure& failure, std::string_view code) {
    return failure.error.code && *failure.error.code == code;
}

// Usable ids: the non-empty texts, each once, in the order of their first appearance.
std::vector<std::string> usable_ids(const std::vector<nlohmann::json>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (!id.is_string() || id.get_ref<const std::string&>().empty()) continue;
        const std::string& text = id.get_ref<const std::string&>();
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
    return out;
}

nlohmann::ordered_json failure_json(const BatchFailure& failure) {
    nlohmann::ordered_json json;
    json["emailId"] = failure.email_id;
    json["error"] = failure.error.message;
    json["status"] = failure.error.status;
    if (failure.error.code) json["code"] = *failure.error.code;
    return json;
}

}  // namespace

std::string batch_notice(std::string_view action, std::size_t succeeded,
                         std::span<const BatchFailure> failures, std::string_view lang) {
    const bool en = lang == "en";
    const auto emails = [](std::size_t n) {
        return fmt::format("{} {}", n, n == 1 ? "email" : "emails");
    };
    std::vector<std::string> parts;
    if (action == "done")
        parts.push_back(en ? "Done: " + emails(succeeded) : fmt::format("已完成 {} 封", succeeded));
    else if (action == "no_action")
        parts.push_back(en ? "Confirmed no action for " + emails(succeeded)
                           : fmt::format("已确认无需处理 {} 封", succeeded));
    else if (action == "undo_no_action")
        parts.push_back(en ? "Undone: " + emails(succeeded) + ", back to their earlier state"
                           : fmt::format("已撤销 {} 封，回到原来的状态", succeeded));
    else if (action == "triage")
        parts.push_back(en ? emails(succeeded) + " moved back to To triage"
                           : fmt::format("{} 封已移回待判定", succeeded));
    else if (action == "reopen")
        parts.push_back(en ? emails(succeeded) + " marked as needing action"
                           : fmt::format("{} 封已改为需要处理", succeeded));
    else
        parts.push_back(en ? "Handled " + emails(succeeded) : fmt::format("已处理 {} 封", succeeded));

    std::size_t needs_human = 0;
    std::size_t needs_scope = 0;
    const BatchFailure* first_other = nullptr;
    std::size_t others = 0;
    for (const auto& failure : failures) {
        if (has_code(failure, "needs_human")) {
            ++needs_human;
        } else if (has_code(failure, "conversation_needs_scope")) {
            ++needs_scope;
        } else {
            if (first_other == nullptr) first_other = &failure;
            ++others;
        }
    }
    if (needs_human > 0)
        parts.push_back(
            en ? fmt::format("{} the AI finds important: a person decides, so open them first",
                             emails(needs_human))
               : fmt::format("{} 封 AI 认为重要，需人工判断，请点开看过再处理", needs_human));
    if (needs_scope > 0)
        parts.push_back(
            en ? fmt::format("{} in conversations with other open emails: choose the whole "
                             "conversation or only the one in its detail",
                             emails(needs_scope))
               : fmt::format("{} 封所在的往来邮件还有别的没处理完，请在详情里选择整组还是只这一封",
                             needs_scope));
    if (others > 0)
        parts.push_back(en ? fmt::format("{} not handled ({})", emails(others),
                                         first_other->error.message)
                           : fmt::format("{} 封没处理（{}）", others, first_other->error.message));
    return fmt::format("{}", fmt::join(parts, en ? ", " : "，"));
}

ApiReply batch_email_action(const AppState& state, const ApiRequest& request,
                            const std::function<SysTime()>& now) {
    const auto body = read_body_or_empty<BatchBody>(request.body);
    const std::string action = body.action.value_or("");
    if (action == "assign") return api_error_with_status(403, "个人空间没有负责人可以改派");
    if (action == "confirm_sender") {
        nlohmann::ordered_json json;
        json["success"] = true;
        json["succeeded"] = 0;
        json["failed"] = 0;
        json["notice"] = "没有可确认的邮件";
        json["results"] = nlohmann::ordered_json::array();
        json["more"] = false;
        return ApiReply::json_record(std::move(json));
    }
    if (!body.ids) return api_error_with_status(400, "没有选中邮件");
    // Counted before anything is skipped, so that a long list of repeats is refused too.
    if (body.ids->size() > kBatchMaxMails)
        return api_error_with_status(400, fmt::format("一次最多处理 {} 封", kBatchMaxMails));
    const std::vector<std::string> ids = usable_ids(*body.ids);
    if (ids.empty()) return api_error_with_status(400, "没有选中邮件");
    if (std::find(kBatchActions.begin(), kBatchActions.end(), action) == kBatchActions.end())
        return api_error_with_status(400, "这个动作不能批量执行");
    const std::string reason = first_chars(body.reason.value_or(""), kHandlingReasonMaxChars);

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());

    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    std::vector<BatchFailure> failures;
    std::vector<std::string> undo_ids;
    auto fail_mail = [&](const std::string& id, ApiError error) {
        BatchFailure failure{id, std::move(error)};
        results.push_back(failure_json(failure));
        failures.push_back(std::move(failure));
    };
    for (const std::string& id : ids) {
        // Ids reach gateway filters only as UUIDs; anything else can name no mail.
        if (!is_uuid(id)) {
            fail_mail(id, api_error_with_status(404, "未找到该邮件"));
            continue;
        }
        auto visible = load_email_labels_for_visibility(*context, *catalogue, id);
        if (!visible) {
            fail_mail(id, std::move(visible.error()));
            continue;
        }
        if (!*visible) {
            fail_mail(id, api_error_with_status(404, "未找到该邮件"));
            continue;
        }
        auto outcome = apply_handling_transition(state, *context, id, action, reason,
                                                 HandlingScope::unspecified, true, now);
        if (!outcome) {
            fail_mail(id, std::move(outcome.error()));
            continue;
        }
        if (action == "no_action" && !outcome->unchanged) undo_ids.push_back(id);
        results.push_back(handling_outcome_json(*outcome, request.lang));
    }

    const std::size_t succeeded = results.size() - failures.size();
    nlohmann::ordered_json json;
    json["success"] = failures.empty();
    json["results"] = std::move(results);
    json["succeeded"] = succeeded;
    json["failed"] = failures.size();
    json["notice"] = batch_notice(action, succeeded, failures, request.lang);
    if (!undo_ids.empty()) {
        json["undoIds"] = undo_ids;
        json["undoUntil"] = format_rfc3339_millis(
            now() + std::chrono::seconds(kHandlingUndoWindowSeconds));
    }
    return ApiReply::json_record(std::move(json));
}

}  // namespace corvane
