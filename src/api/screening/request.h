// The one request that asks the AI service to judge a mail: header fields, the body synchronised
// on this computer, attachment texts, the team's catalogue and guidance go to the workflow
// "tessaline-email-screening"; its answer is read into a `ScreeningResult`, and labels the team
// taught by example are put first. Nothing is written here. Blocking (a local read, the AI call).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/screening/context.h"
#include "api/screening/screening_answer.h"
#include "core/app_state.h"
#include "gateway/ai_workflow.h"

namespace corvane {

// The screening's answer is a text holding its object as often as an object.
inline constexpr AiWorkflowSpec kScreeningWorkflow{"tessaline-email-screening", "email_screening",
                                                   true};

// The body is cut to this many characters before it is sent.
inline constexpr std::size_t kScreeningBodyChars = 30'000;

// A mail's body as synchronised on this computer; a mail that is not there reads as both absent.
struct LocalMailBody {
    std::optional<std::string> text;
    std::optional<std::string> preview;
};

// "SELECT body_text, body_preview" of the local row; 500 (logged "[API] …") when the database
// cannot be opened or read.
ApiResult<LocalMailBody> read_local_mail_body(const AppState& state, const std::string& mail_id);

// The body text when it holds a character that is not white space (untrimmed), else the preview,
// else none.
std::optional<std::string> chosen_mail_body(const LocalMailBody& body);

// "发件人：{name} <{address}>\n主题：{subject}\n正文：\n{body}": what the answer reader scans for
// interception notices; `body` is the text that was sent.
std::string screening_source_text(const ScreeningInput& input, std::string_view body);

// `mode` "execute" (with resource id "email:<id>") or "preview" ("email-preview:<id>").
// `attachments` are the mail's attachment texts when the caller has read them already
// (`load_attachment_texts`); otherwise they are read here. Errors: the local read's 500,
// `run_ai_workflow`'s errors unchanged, the reader's 502 "AI 未返回有效 JSON".
ApiResult<ScreeningResult> request_ai_screening(
    const ScreeningContext& context, const AppState& state, const ScreeningInput& input,
    const std::string& guidance_text, const std::string& mode, const std::string& resource_id,
    const std::vector<nlohmann::json>* attachments = nullptr);

}  // namespace corvane
