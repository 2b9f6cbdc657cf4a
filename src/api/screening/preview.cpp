/*
 * Runs a mail through the AI and the decision step and hands back what they produced, without
 * storing it. load_trial_input gathers the row, the source check and the team context into one
 * TrialInput; screen_in_preview turns that plus a guidance document into an answer and a decision.
 * preview_screening shapes the pair as JSON, while screen_for_trial reduces it to a TrialRun. The
 * trial pair runs that second path twice over the same TrialInput, possibly at once, so nothing
 * below the load may change it.
 */
#include "api/screening/preview.h"

#include <exception>
#include <thread>

#include "api/emails/source.h"
#include "api/screening/decision.h"
#include "api/screening/request.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

struct PreviewScreening {
    ScreeningResult result;
    ScreeningDecision decision;
};

// An absent value becomes JSON null, so the key stays in the reply instead of disappearing.
nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

ApiResult<PreviewScreening> screen_in_preview(const TrialInput& trial,
                                              const std::optional<GuidanceContent>& guidance) {
    // An absent guidance is replaced by a default-constructed document, so the prompt builder
    // receives a document in either case.
    const std::optional<GuidanceContent> content = guidance ? guidance : GuidanceContent{};
    const std::string text =
        build_guidance_prompt(content, trial.input.sender_address, GuidancePurpose::Screening);
    // No attachment list is handed over, so request_ai_screening reads the attachment texts
    // itself; a trial pair therefore reads them once per side.
    auto result = request_ai_screening(trial.context, *trial.state, trial.input, text, "preview",
                                       "email-preview:" + trial.input.id);
    if (!result) return refuse(std::move(result.error()));
    // Labels a person set outweigh the AI's own in the decision.
    const std::vector<std::string>& labels =
        trial.input.edited_labels ? *trial.input.edited_labels : result->labels;
    // Must come before the return below moves out of *result, because `labels` may refer into it.
    // The chosen labels steer the decision alone: with A set by a person and B from the AI, the
    // decision sees A while result.labels still holds B.
    ScreeningDecision decision = decide_screening(trial.context, trial.input, *result, labels);
    return PreviewScreening{std::move(*result), std::move(decision)};
}

}  // namespace

std::string trial_state_label(std::string_view state) {
    if (state == "open") return "待办";
    if (state == "done") return "已完成";
    if (state == "snoozed") return "延后";
    if (state == "no_action") return "无需处理";
    return "待判定";
}

ApiResult<TrialInput> load_trial_input(const AppState& state, const RequestContext& request,
                                       const std::string& mail_id) {
    // Checked first because the context load further down takes the raw gateway pointer.
    if (!state.access.gateway) return refuse(map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));
    // Ids reach gateway filters only as UUIDs; anything else names no gateway mail.
    if (!is_uuid(mail_id)) return refuse(api_error_with_status(404, "未找到该邮件"));
    GatewayQuery query = scope_filter(request);
    query.query_param("select", kScreeningInputColumns)
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto row = select_one_or_reply(request, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    // A failed read was returned above. No row, or a row that is not an object, gets the same 404
    // as a malformed id.
    if (!*row || !(*row)->is_object()) return refuse(api_error_with_status(404, "未找到该邮件"));
    TrialInput trial;
    trial.state = &state;
    trial.input = screening_input_from_row(**row);
    // Only success matters here: the loaded source is dropped, and a failure ends the load before
    // the team context is read.
    if (auto source = load_email_source(state, mail_id); !source) return refuse(std::move(source.error()));
    auto context = load_screening_context(state.access.gateway.get(), request);
    if (!context) return refuse(std::move(context.error()));
    trial.context = std::move(*context);
    return trial;
}

ApiResult<nlohmann::json> preview_screening(const AppState& state, const RequestContext& request,
                                            const std::string& mail_id,
                                            const std::optional<GuidanceContent>& guidance) {
    auto trial = load_trial_input(state, request, mail_id);
    if (!trial) return refuse(std::move(trial.error()));
    auto screened = screen_in_preview(*trial, guidance);
    if (!screened) return refuse(std::move(screened.error()));
    const ScreeningResult& result = screened->result;
    const nlohmann::json action = optional_text(result.action_type);
    // The labels under `analysis` and `outcome` are the AI's own, even when labels set by a person
    // led to the decision.
    return nlohmann::json{
        {"analysis",
         {{"labels", result.labels},
          {"importance", result.importance},
          {"importanceScore", result.importance_score},
          {"summary", result.summary},
          {"reason", result.reason},
          {"actionType", action},
          {"enforcement", optional_text(result.enforcement)},
          {"enforceDeadline", optional_text(result.enforce_deadline)},
          {"work", result.work ? *result.work : nlohmann::json(nullptr)}}},
        {"decision",
         {{"state", screened->decision.state},
          {"actorType", screened->decision.actor},
          {"reason", screened->decision.reason}}},
        {"outcome", {{"actionType", action}, {"importance", result.importance}, {"labels", result.labels}}}};
}

ApiResult<TrialRun> screen_for_trial(const TrialInput& trial,
                                     const std::optional<GuidanceContent>& guidance) {
    auto screened = screen_in_preview(trial, guidance);
    if (!screened) return refuse(std::move(screened.error()));
    // Taken as a non-const reference so its strings can be moved into the run. The decided state
    // is copied, since it is needed again for its label.
    ScreeningResult& result = screened->result;
    TrialRun run{std::move(result.labels), std::move(result.summary), std::move(result.importance),
                 std::move(result.action_type), screened->decision.state,
                 trial_state_label(screened->decision.state)};
    return run;
}

TrialPair run_trial_screenings(const TrialInput& trial,
                               const std::optional<GuidanceContent>& current,
                               const GuidanceContent& draft) {
    // Built before the thread starts and only copied afterwards, so both catch branches can share
    // it by reference.
    const ApiError crashed = api_error_with_status(500, "试一试中途出错了");
    // Stays empty until run_before has ended. The worker writes it and this thread reads it after
    // the join, so it needs no lock.
    std::optional<ApiResult<TrialRun>> before;
    auto run_before = [&] {
        // An exception leaving a thread's function would terminate the process, hence the
        // catch-all as well. The same handling applies when run_before is called directly on this
        // thread.
        try {
            before = screen_for_trial(trial, current);
        } catch (const std::exception& error) {
            log_line(std::string("[AI] 试一试的原规则一侧中途出错：") + error.what());
            before = refuse(crashed);
        } catch (...) {
            log_line("[AI] 试一试的原规则一侧中途出错");
            before = refuse(crashed);
        }
    };
    auto worker = spawn_named_thread("guidance-trial", run_before);
    // Without a thread of its own "before" runs after "after", on this thread.
    if (!worker) log_line("[AI] 试一试开不了新线程，两次判断依次进行");
    ApiResult<TrialRun> after = screen_for_trial(trial, draft);
    // The join makes the worker's write to `before` visible here and ends its use of the locals
    // captured by reference.
    if (worker) worker->join();
    else run_before();
    return {before ? std::move(*before) : refuse(crashed), std::move(after)};
}

ApiResult<TrialPair> load_trial_email(const AppState& state, const RequestContext& request,
                                      const std::string& mail_id,
                                      const std::optional<GuidanceContent>& current,
                                      const GuidanceContent& draft) {
    auto trial = load_trial_input(state, request, mail_id);
    if (!trial) return refuse(std::move(trial.error()));
    // `trial` is a local that both runs borrow; that works because the call returns after the
    // worker has been joined.
    return run_trial_screenings(*trial, current, draft);
}

}  // namespace corvane
