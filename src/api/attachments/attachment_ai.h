// What the AI service does with an attachment once this computer has its text or, for scanned
// PDFs and pictures, only its bytes: the analysis (summary, labels, risk, entities, reasoning)
// written to the team's shared row, the rescreen of the mail that follows it, and the hand-off to
// the vision workflow within the organization's switch, limits and quotas.
//
// Everything here blocks its thread on the gateway and the AI service and holds no lock of its
// own: the round's worker or a request's background thread calls it. The shared state is the
// gateway row; every write that starts a vision run or records a limit is conditional on the row
// never having been through the vision step, so of several clients deciding at once only one
// runs the workflow.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/attachments/attachments.h"
#include "base/time_text.h"
#include "docs/extract_process.h"

namespace corvane {

// The summary stored when the AI's answer has none.
inline constexpr const char* kAnalysedWithoutSummary = "附件分析完成";

// The attachment list's row in the page's language: the texts this program itself stores in a
// row (the summary without an AI answer, the encrypted PDF's reason) in English when `lang` is
// "en"; what the AI wrote is left as it is.
void attachment_row_in_language(nlohmann::json& item, std::string_view lang);

// The five analysis columns of the gateway row read from the workflow's data: "analysis_summary",
// "analysis_labels", "analysis_risk_level", "analysis_entities", "analysis_reason". Lenient:
// every key that is missing or of the wrong kind takes its default.
nlohmann::json read_attachment_analysis(const nlohmann::json& data);

// Has the AI service analyse `text` and writes the result to the gateway row `row_id`, then marks
// the local row processed and, with the smart-inbox app on, hands the mail back to screening when
// this text arrived after its judgement. A rate-limited service puts the row back to "pending"
// and returns its error (the caller stops its round); any other failure counts an attempt, and
// the third one gives up on the attachment. Errors otherwise only for the local database and for
// gateway writes.
ApiResult<> analyze_attachment(const AttachmentMailContext& context,
                               const LocalAttachment& attachment, std::string_view row_id,
                               std::string_view text);

// The organization's vision settings, already in range.
struct VisionSettings {
    bool enabled = true;
    std::int64_t max_pages = 10;
    std::int64_t max_bytes = 5'242'880;
    std::int64_t daily_limit = 300;
};

// The `ai_configurations` row (or null when there is none) read leniently: only false switches
// vision off; a number setting that is not a whole number takes its default, others are clamped.
VisionSettings read_vision_settings(const nlohmann::json& row);

// "application/pdf", "image/jpeg", "image/png", "image/gif" or "image/webp" for a file the vision
// workflow reads: by its declared type, else by its file name's extension; none otherwise.
std::optional<std::string_view> vision_content_type(std::string_view content_type,
                                                    std::string_view filename);

struct VisionDecision {
    enum class Kind { Queued, Skipped, Limit };
    Kind kind = Kind::Skipped;
    // Queued: the canonical content type; Skipped: the reason word; Limit: the user message.
    std::string value;
};

// What the vision step takes from its surroundings; tests replace both.
struct VisionOptions {
    std::function<SysTime()> clock = [] { return std::chrono::system_clock::now(); };
    docs::ExtractLimits extract;  // for the page count of a PDF
};

// Whether the attachment may go to the vision workflow, recorded on the gateway row: the row is
// claimed ("queued") when it may, a limit is written when one stops it, a skip writes nothing.
// `encrypted` is the caller's finding that the file is a locked PDF; `retry` lifts the per-mail
// quota. The rules apply in a fixed order: type, lock, image size, switch, size, pages, the mail's
// quota, the day's quota.
ApiResult<VisionDecision> decide_vision_handoff(const AttachmentMailContext& context,
                                                const LocalAttachment& attachment,
                                                std::string_view row_id, std::string_view bytes,
                                                bool encrypted, bool retry,
                                                const VisionOptions& options = {});

// Runs the vision workflow on a claimed row and records its outcome there: the cleaned text (also
// stored locally), none when the workflow read nothing or failed. Only a rate limit, the local
// store and the gateway writes give an error.
ApiResult<std::optional<std::string>> run_attachment_vision(const AttachmentMailContext& context,
                                                            const LocalAttachment& attachment,
                                                            std::string_view row_id,
                                                            std::string_view content_type,
                                                            std::string_view bytes,
                                                            const VisionOptions& options = {});

// The vision run of a claimed row, then the analysis of the text it read.
ApiResult<> process_attachment_ai(const AttachmentMailContext& context,
                                  const LocalAttachment& attachment, std::string_view row_id,
                                  std::string_view content_type, std::string_view bytes,
                                  const VisionOptions& options = {});

// The processing round's step for an attachment without text on this computer.
ApiResult<> hand_off_to_vision(const AttachmentMailContext& context,
                               const LocalAttachment& attachment, std::string_view row_id,
                               std::string_view bytes, bool encrypted,
                               const VisionOptions& options = {});

// Vision uses counted against the quotas: rows the workflow took (never those a limit kept from
// it) and the handling events of hand-offs (and, for the day, of retries).
ApiResult<std::uint64_t> count_vision_runs_for_mail(const AttachmentMailContext& context,
                                                    std::string_view mail_id);
ApiResult<std::uint64_t> count_vision_runs_today(const AttachmentMailContext& context,
                                                 std::string_view organization_id, SysTime now);

// The instant the quota day holding `utc` began: the day runs midnight to midnight at UTC+08:00,
// whatever this computer's zone.
SysTime vision_day_start(SysTime utc);
// Whether `time` lies in the quota day of `now`, or later.
bool is_since_vision_day_start(SysTime time, SysTime now);

// "1KB" … "1023KB" (rounded, at least 1), then "5MB" for whole mebibytes and "7.2MB" (one decimal,
// rounded down) otherwise.
std::string format_file_size(std::uint64_t bytes);

// The user text of a reason word of the vision step.
std::string_view attachment_reason_text(std::string_view word);

// The workflow's text as it is stored: LF line ends only, no control characters but tab and LF,
// trimmed, the "no text" answer as empty, at most 40,000 characters; `cut` when it had more.
struct VisionText {
    std::string text;
    bool cut = false;
};
VisionText clean_vision_text(std::string_view answer);

// The vision workflow's input with the bytes as standard base64. The base64 text is written once,
// straight into the string the JSON value owns.
nlohmann::json build_vision_input(std::string_view filename, std::string_view content_type,
                                  std::string_view bytes);

}  // namespace corvane
