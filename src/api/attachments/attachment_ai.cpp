/*
 * Turns an attachment into text and a verdict through two AI workflow calls: a vision call that
 * reads a PDF or picture, then an analysis call that fills the summary, labels, risk level,
 * entities and reason. hand_off_to_vision checks the limits, claims the gateway row, runs vision
 * and passes the text to analyze_attachment, which also takes text that is already at hand. The
 * gateway row carries the statuses, while the local SQLite row carries the text, the attempt count
 * and the processed mark. A workflow failure that has been recorded counts as handled and returns
 * success, but a rate limit is returned as an error. A finished analysis may send the mail back to
 * screening.
 */
#include "api/attachments/attachment_ai.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "api/attachments/attachment_rescreen.h"
#include "api/attachments/round.h"
#include "api/guidance/guidance.h"
#include "api/screening/queue.h"
#include "api/screening/smart_inbox.h"
#include "core/app_state.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "docs/extract.h"
#include "gateway/ai_workflow.h"
#include "gateway/failures.h"

namespace corvane {
namespace {

constexpr std::string_view kAttachmentTable = "email_attachments";
constexpr AiWorkflowSpec kAnalysisWorkflow{"tessaline-attachment-analysis", "attachment_analysis"};
constexpr AiWorkflowSpec kVisionWorkflow{"tessaline-attachment-vision", "attachment_vision"};

// Counted in characters, not bytes, and applied to the summary and to the reason of an answer.
constexpr std::size_t kMostAnswerChars = 3000;
// Caps the failure and limit texts written to analysis_reason and parser_error; the reason inside
// a successful answer is cut at kMostAnswerChars instead.
constexpr std::size_t kMostReasonChars = 2000;
constexpr std::size_t kMostLabels = 5;
constexpr std::int64_t kMostAttempts = 2;  // a third failed attempt gives the attachment up
constexpr auto kRetryDelay = std::chrono::seconds(600);

// Compared exactly and case-sensitively, so an answer of "High" matches none of these and leaves
// the risk level null.
const char* const kRiskLevels[] = {"low", "medium", "high", "critical"};

std::string now_text() { return now_rfc3339_millis(); }

// Opens a new connection for the calling function, which closes with the returned Db. A state
// without a database path is an error here, not an empty result.
ApiResult<Db> open_local(const AppState& state) {
    if (!state.db_path) return refuse(internal_error_reply("没有本地数据库"));
    auto db = open_database(*state.db_path);
    if (!db) return refuse(internal_error_reply(db.error()));
    return std::move(*db);
}

// A missing team row, a missing field and a value that is not a string all read as "general", so
// an incomplete team row does not stop the analysis.
std::string team_type_of(const std::optional<nlohmann::json>& row) {
    if (!row || !row->is_object()) return "general";
    auto found = row->find("team_type");
    if (found == row->end() || !found->is_string()) return "general";
    return found->get<std::string>();
}

// The analysis request, from the team row to the workflow's answer; every failure here counts as
// a failed attempt (or, rate-limited, as no attempt at all).
ApiResult<nlohmann::json> request_analysis(const AttachmentMailContext& context,
                                           const LocalAttachment& attachment,
                                           std::string_view row_id, std::string_view text) {
    const EmailRef& mail = context.mail;
    // Only a failed read ends the request here. A team that is not found passes on as an empty
    // optional, which team_type_of turns into "general".
    GatewayQuery team_query;
    team_query.query_param("select", "team_type").query_filter("id", "eq", mail.team_id);
    auto team = select_one_or_reply(context.request, "teams", team_query);
    if (!team) return refuse(std::move(team.error()));

    auto guidance = load_team_guidance_prompt(context.request, mail.team_id, mail.sender_address,
                                              GuidancePurpose::Attachment);
    if (!guidance) return refuse(std::move(guidance.error()));

    nlohmann::json input = {
        {"attachment", {{"filename", attachment.filename}, {"extracted_text", std::string(text)}}},
        {"email", {{"subject", mail.subject}, {"sender_address", mail.sender_address}}},
        {"team_type", team_type_of(*team)},
        {"guidanceText", std::string(trim_unicode_space(guidance->text))},
    };
    // The last argument leaves the request id to run_ai_workflow, which derives it from the whole
    // input. That is affordable for text, unlike the file content that the vision call sends.
    return run_ai_workflow(context.state.access, context.request, kAnalysisWorkflow,
                           AiCallFields{mail.team_id, "execute", "email_attachment",
                                        std::string(row_id), std::nullopt},
                           std::move(input), std::nullopt);
}

// Success from this function means that the failure was recorded, so analyze_attachment then
// reports success although no analysis was written. An error means a rate limit or a write that
// failed.
ApiResult<> record_analysis_failure(const AttachmentMailContext& context, Db& db,
                                    const LocalAttachment& attachment, std::string_view row_id,
                                    const ApiError& error) {
    // A rate limit says nothing about the attachment, so the row goes back to "pending" and
    // attempts, retry_at and processed stay as they are. The error is still returned so that the
    // caller learns of the limit. If the put-back itself fails, that error is returned in its
    // place.
    if (error.code == "AI_RATE_LIMITED") {
        if (auto put_back = patch_gateway_attachment(
                context.request, row_id, {{"analysis_status", "pending"}, {"updated_at", now_text()}});
            !put_back)
            return put_back;
        return refuse(error);
    }
    // Counts from the value in the row the caller passed in, not from a fresh read, so that row
    // must be current. A stale struct would write the same attempt number twice.
    const std::int64_t attempt = attachment.attempts + 1;
    log_line(fmt::format("[附件] {} 分析失败（第 {} 次）：{}", row_id, attempt, error.message));
    // The gateway goes first: if this write fails, the function returns before the local update
    // and the attempt is not counted.
    if (auto marked = patch_gateway_attachment(
            context.request, row_id,
            {{"analysis_status", "failed"},
             {"analysis_reason", first_chars(error.message, kMostReasonChars)},
             {"updated_at", now_text()}});
        !marked)
        return marked;
    auto stmt = db.prepare(
        "UPDATE email_attachments SET attempts = ?2, retry_at = ?3, processed = ?4 WHERE id = ?1");
    if (!stmt) return refuse(api_internal_error(stmt.error()));
    const std::string retry_at =
        format_rfc3339_millis(std::chrono::system_clock::now() + kRetryDelay);
    // With kMostAttempts at 2, stored attempts of 0 and 1 become 1 and 2 with processed 0, while a
    // stored 2 becomes 3 and sets processed to 1. retry_at is written in all three cases, ten
    // minutes ahead.
    if (auto bound = stmt->bind_all(attachment.id, attempt, retry_at,
                                    std::int64_t{attempt > kMostAttempts ? 1 : 0});
        !bound)
        return refuse(api_internal_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return refuse(api_internal_error(ran.error()));
    return {};
}

// Hands the mail back to screening when this analysis completed text its judgement had not
// seen. Never fails the analysis: a failure is only logged.
void rescreen_when_due(const AttachmentMailContext& context) {
    const RequestContext& request = context.request;
    const std::string& mail_id = context.mail.id;
    auto report = [](const ApiError& error) {
        log_line("[附件] 附件读完后重排初筛失败：" + error.message);
    };
    // The checks run in order and the first that says no ends the function silently; only failed
    // calls are logged. With the smart inbox off, the rescreen state is not even loaded.
    auto enabled = smart_inbox_enabled(request);
    if (!enabled) return report(enabled.error());
    if (!*enabled) return;
    auto loaded = load_rescreen_state(request, mail_id);
    if (!loaded) return report(loaded.error());
    if (!*loaded) return;
    if (attachment_rescreen_verdict(build_rescreen_state(**loaded)) != "ok") return;
    // The claim is given the rescreen count as it was just read, and whether it was unset. It has
    // to succeed before the requeue, and a false answer ends here, so a caller that did not get
    // the claim does not queue the mail.
    auto claimed = claim_attachment_rescreen(request, mail_id, rescreen_count((*loaded)->mail),
                                             rescreen_count_unset((*loaded)->mail));
    if (!claimed) return report(claimed.error());
    if (!*claimed) return;
    if (auto requeued = requeue_screening(context.state, request, mail_id); !requeued)
        return report(requeued.error());
    log_line(fmt::format("[附件] 邮件 {} 的附件读完了，重新初筛", mail_id));
}

}  // namespace

// Translates in place by exact match with the two fixed texts this program writes itself. Text
// that came from the AI, or any other language code than "en", stays unchanged.
void attachment_row_in_language(nlohmann::json& item, std::string_view lang) {
    if (lang != "en" || !item.is_object()) return;
    if (item.value("analysis_summary", nlohmann::json()) == kAnalysedWithoutSummary)
        item["analysis_summary"] = "Attachment analysed";
    if (item.value("analysis_reason", nlohmann::json()) == kEncryptedPdfReason)
        item["analysis_reason"] = "The PDF is encrypted: enter its password to analyse it";
}

// Cannot refuse an answer: each field is checked on its own and gets a default when it is missing
// or of the wrong type. Data that is not an object gives the fixed summary text, no labels, a null
// risk level, empty entities and a null reason.
nlohmann::json read_attachment_analysis(const nlohmann::json& data) {
    auto member = [&](const char* key) -> const nlohmann::json* {
        if (!data.is_object()) return nullptr;
        auto found = data.find(key);
        return found == data.end() ? nullptr : &*found;
    };
    nlohmann::json out = nlohmann::json::object();

    const nlohmann::json* summary = member("summary");
    out["analysis_summary"] = summary != nullptr && summary->is_string()
                                  ? first_chars(summary->get_ref<const std::string&>(), kMostAnswerChars)
                                  : std::string(kAnalysedWithoutSummary);

    nlohmann::json labels = nlohmann::json::array();
    if (const nlohmann::json* given = member("labels"); given != nullptr && given->is_array()) {
        for (const nlohmann::json& item : *given) {
            // The limit counts accepted labels, not items looked at. ["a", 3, "b"] gives "a" and
            // "b", and the number takes none of the five places.
            if (labels.size() == kMostLabels) break;
            if (item.is_string()) labels.push_back(item);
        }
    }
    out["analysis_labels"] = std::move(labels);

    // Null is set first so that the key is present even for an unknown level, which makes the
    // later patch overwrite a level left from an earlier analysis.
    out["analysis_risk_level"] = nullptr;
    if (const nlohmann::json* risk = member("risk_level"); risk != nullptr && risk->is_string()) {
        for (const char* level : kRiskLevels)
            if (risk->get_ref<const std::string&>() == level) out["analysis_risk_level"] = level;
    }

    const nlohmann::json* entities = member("entities");
    out["analysis_entities"] =
        entities != nullptr && entities->is_object() ? *entities : nlohmann::json::object();

    const nlohmann::json* reason = member("reason");
    out["analysis_reason"] =
        reason != nullptr && reason->is_string()
            ? nlohmann::json(first_chars(reason->get_ref<const std::string&>(), kMostAnswerChars))
            : nlohmann::json(nullptr);
    return out;
}

ApiResult<> analyze_attachment(const AttachmentMailContext& context,
                               const LocalAttachment& attachment, std::string_view row_id,
                               std::string_view text) {
    // Opened before the AI call although it is needed only afterwards: without a local database
    // neither an attempt nor the processed mark could be stored, so the call is not spent.
    auto db = open_local(context.state);
    if (!db) return refuse(std::move(db.error()));

    auto data = request_analysis(context, attachment, row_id, text);
    if (!data) return record_analysis_failure(context, *db, attachment, row_id, data.error());

    nlohmann::json fields = read_attachment_analysis(*data);
    const std::string now = now_text();
    // Finishing the analysis also settles the extraction: the old error, the stored password and
    // the password request are cleared in the same patch as the result, so the row does not show a
    // result beside a demand for a password.
    fields["extraction_status"] = "completed";
    fields["extraction_error"] = nullptr;
    fields["analysis_status"] = "completed";
    fields["encrypted_password"] = nullptr;
    fields["password_required"] = false;
    fields["processed_at"] = now;
    fields["updated_at"] = now;
    // The gateway write comes before the local processed mark. In the other order, a failed patch
    // would leave an attachment marked as done locally with no result on the gateway.
    if (auto written = patch_gateway_attachment(context.request, row_id, fields); !written)
        return written;
    if (auto marked = mark_attachment_processed(*db, attachment.id); !marked)
        return refuse(api_internal_error(marked.error()));

    // Runs last because it loads the rescreen state from the gateway, which has to include the
    // result just written. Its failures are logged inside and do not change the success returned
    // here.
    rescreen_when_due(context);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Vision

namespace {

constexpr std::string_view kVisionLabel = "AI 识别（Stonewick）";
constexpr std::string_view kSkippedLabel = "AI 识别（已跳过）";
// A LIKE prefix that matches both labels above, which is why vision_rows_query has to exclude the
// skipped one. A new label starting with the same characters would count against the limits too.
constexpr std::string_view kVisionLabelPattern = "AI 识别（%";
// In bytes and for pictures only: 8191 bytes are skipped and 8192 go on. PDFs of any size pass
// this test.
constexpr std::size_t kSmallestImage = 8192;
constexpr std::uint64_t kMostVisionRunsPerMail = 3;
constexpr std::size_t kMostVisionChars = 40'000;
// Leaves room for kCutMarker, which is 23 characters long with its newline: 39,977 + 23 = 40,000,
// exactly kMostVisionChars. Changing the marker's wording means changing this number.
constexpr std::size_t kCutVisionChars = 39'977;
constexpr std::string_view kCutMarker = "\n〔以下未识别完：AI 单次输出长度到了上限〕";
constexpr std::string_view kCutNotice = "只读出一部分：AI 单次输出长度到了上限，后面的内容没有识别";
constexpr std::string_view kNoTextNotice = "AI 识别没有读出文字";
// Eight hours, so the day used for the daily limit runs from 16:00 UTC to 16:00 UTC.
constexpr auto kQuotaDayOffset = std::chrono::seconds(28'800);

struct TypeEntry {
    std::string_view from;
    std::string_view canonical;
};

// The keys must be lower case, because vision_content_type lowers the declared type before it
// compares. Aliases map to one canonical name, the form that is later sent to the workflow.
constexpr std::array<TypeEntry, 8> kDeclaredTypes{{
    {"application/pdf", "application/pdf"},
    {"image/jpeg", "image/jpeg"},
    {"image/jpg", "image/jpeg"},
    {"image/pjpeg", "image/jpeg"},
    {"image/png", "image/png"},
    {"image/x-png", "image/png"},
    {"image/gif", "image/gif"},
    {"image/webp", "image/webp"},
}};

// Lower case and without the dot, as vision_content_type cuts them from the file name.
constexpr std::array<TypeEntry, 7> kExtensions{{
    {"pdf", "application/pdf"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jfif", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
}};

// A whole JSON number within the signed 64-bit range, clamped; anything else the default.
std::int64_t clamped_setting(const nlohmann::json& row, const char* key, std::int64_t low,
                             std::int64_t high, std::int64_t fallback) {
    if (!row.is_object()) return fallback;
    auto found = row.find(key);
    if (found == row.end()) return fallback;
    std::int64_t value = 0;
    // nlohmann::json reports unsigned numbers as integers too, so they are kept out of this branch
    // and range-checked in the next one. Reading a value above the signed maximum as int64 would
    // turn it negative, and the clamp would then yield the low bound instead of the default.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        value = found->get<std::int64_t>();
    } else if (found->is_number_unsigned()) {
        const auto raw = found->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fallback;
        value = static_cast<std::int64_t>(raw);
    } else if (found->is_number_float()) {
        const double raw = found->get<double>();
        // 2^63 is the first double outside the range; every double below it is exact in int64.
        if (!std::isfinite(raw) || std::trunc(raw) != raw || raw < -9.2233720368547758e18 ||
            raw >= 9.2233720368547758e18)
            return fallback;
        value = static_cast<std::int64_t>(raw);
    } else {
        // A number stored as a string, such as "20", also ends here and gives the default. The
        // default itself is returned without clamping.
        return fallback;
    }
    return std::clamp(value, low, high);
}

// Skipped carries a reason word that attachment_reason_text can turn into a message, and nothing
// is written to the row.
VisionDecision skipped(std::string_view word) {
    return {VisionDecision::Kind::Skipped, std::string(word)};
}

ApiResult<std::uint64_t> total_of(const AttachmentMailContext& context, std::string_view table,
                                  const GatewayQuery& query) {
    auto total = gateway_select_with_total(*context.request.tables, context.request.access_token,
                                           table, query);
    if (!total) return refuse(map_gateway_error(std::move(total.error())));
    return *total;
}

// Selects rows whose label shows a vision run, whatever its outcome, since a failed run keeps the
// label set by the claim. Rows stopped by a limit carry the skipped label and do not use up the
// quota. Callers add the mail or the organization and day.
GatewayQuery vision_rows_query() {
    GatewayQuery query;
    query.query_param("select", "id")
        .query_filter("parsed_by", "like", kVisionLabelPattern)
        .query_filter("parsed_by", "neq", kSkippedLabel);
    return query;
}

// A request id of its own for the vision call: the one `run_ai_workflow` derives hashes the whole
// input, which would copy the file's base64 text twice more. This one names the same things and
// takes the file by its digest, so equal calls still share an id.
std::string vision_request_id(const AttachmentMailContext& context, std::string_view row_id,
                              std::string_view content_type, std::string_view filename,
                              std::string_view bytes) {
    // nlohmann::json keeps object keys sorted, so equal values dump to the same text and hash
    // whatever the order written here. Adding or renaming a member changes the id of every call.
    const nlohmann::json content = {
        {"tenant_id", context.request.organization_id},
        {"feature", kVisionWorkflow.feature},
        {"workflow", kVisionWorkflow.workflow},
        {"team_id", context.mail.team_id},
        {"mode", "execute"},
        {"resource", {{"type", "email_attachment"}, {"id", row_id}}},
        {"input", {{"filename", filename}, {"content_type", content_type},
                   {"content_sha256", sha256_hex(bytes)}}},
    };
    // The replace handler matters for file names taken from mails: with the default handler, dump
    // throws on invalid UTF-8.
    return fmt::format("{}:{}", kVisionWorkflow.feature,
                       sha256_hex(content.dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace)));
}

// Accepts the boolean and the string "true". For data that is not an object, find returns end, so
// the answer is false.
bool answer_says_truncated(const nlohmann::json& data) {
    auto found = data.find("truncated");
    return found != data.end() && (*found == true || *found == "true");
}

}  // namespace

// In a row that is an object, vision is off only for a literal false; a missing or null field
// means on. Limits outside their range are clamped, not refused: 80 pages become 50 and 0 pages
// become 1. A daily limit of 0 is kept and lets no attachment through, since the count is compared
// with >=.
VisionSettings read_vision_settings(const nlohmann::json& row) {
    VisionSettings settings;
    if (row.is_object()) {
        auto enabled = row.find("vision_enabled");
        settings.enabled = !(enabled != row.end() && *enabled == false);
    }
    settings.max_pages = clamped_setting(row, "vision_max_pages", 1, 50, settings.max_pages);
    settings.max_bytes = clamped_setting(row, "vision_max_bytes", 1, 8'388'608, settings.max_bytes);
    settings.daily_limit =
        clamped_setting(row, "vision_daily_limit", 0, 100'000, settings.daily_limit);
    return settings;
}

// A known declared type wins over the file name. An unknown picture type such as image/tiff is
// refused at once, so a name ending in .png cannot bring it back. Other types, such as
// application/octet-stream, and an empty one fall through to the extension.
std::optional<std::string_view> vision_content_type(std::string_view content_type,
                                                    std::string_view filename) {
    // Drops parameters after the semicolon: "Image/JPG; name=x" becomes "image/jpg" and maps to
    // image/jpeg. Without a semicolon find gives npos, and std::min keeps the whole text.
    const std::string declared = ascii_lower(trim_unicode_space(content_type.substr(
        0, std::min(content_type.find(';'), content_type.size()))));
    if (!declared.empty()) {
        for (const TypeEntry& entry : kDeclaredTypes)
            if (entry.from == declared) return entry.canonical;
        if (declared.starts_with("image/")) return std::nullopt;
    }
    const std::string name = unicode_lower(filename);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    for (const TypeEntry& entry : kExtensions)
        if (entry.from == extension) return entry.canonical;
    return std::nullopt;
}

// Shifts forward, floors to the day and shifts back. 17:30 UTC becomes 01:30 of the next day,
// floors to 00:00 and returns 16:00 UTC of the same day; 15:59 UTC returns 16:00 UTC of the day
// before.
SysTime vision_day_start(SysTime utc) {
    const auto shifted = utc + kQuotaDayOffset;
    return std::chrono::floor<std::chrono::days>(shifted) - kQuotaDayOffset;
}

bool is_since_vision_day_start(SysTime time, SysTime now) { return time >= vision_day_start(now); }

std::string format_file_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // Rounds to the nearest KB but shows at least 1, so 0 and 300 bytes both give 1KB. One byte
    // under a megabyte gives 1024KB.
    if (bytes < kMiB) return fmt::format("{}KB", std::max<std::uint64_t>(1, (bytes + kKiB / 2) / kKiB));
    const std::uint64_t whole = bytes / kMiB;
    const std::uint64_t rest = bytes % kMiB;
    if (rest == 0) return fmt::format("{}MB", whole);
    // The decimal is cut off, not rounded: 1,572,864 bytes give 1.5MB and 8,388,609 give 8.0MB,
    // which still differs from the 8MB shown for exactly 8,388,608.
    return fmt::format("{}.{}MB", whole, rest * 10 / kMiB);
}

// The words must match those passed to skipped() in decide_vision_handoff. A word that is not
// listed gets the general message at the end.
std::string_view attachment_reason_text(std::string_view word) {
    if (word == "not_pdf_or_image") return "AI 识别只读 PDF 和 jpg、png、gif、webp 图片";
    if (word == "encrypted") return "加了密码的 PDF 交不给 AI 识别";
    if (word == "small_image") return "图片太小（多半是签名或图标），不识别";
    if (word == "vision_disabled") return "已关闭“AI 识别扫描件和图片”，请联系平台管理员处理";
    if (word == "pdf_unreadable") return "PDF 打不开（可能已损坏），没法交给 AI 识别";
    if (word == "raced") return "这个附件正在处理，请稍后再试";
    return "重新识别失败，请稍后再试";
}

VisionText clean_vision_text(std::string_view answer) {
    const std::string lf = docs::normalize_line_breaks(answer);
    std::string kept;
    kept.reserve(lf.size());
    std::size_t pos = 0;
    while (pos < lf.size()) {
        const char32_t cp = utf8_next(lf, pos);
        // Turns a carriage return that is still there into a newline. The control filter below
        // would drop it and join the two lines.
        if (cp == U'\r') {
            kept += '\n';
            continue;
        }
        // Drops control characters except tab and newline, and the range from 127 to 159.
        if ((cp < 32 && cp != U'\t' && cp != U'\n') || (cp >= 127 && cp <= 159)) continue;
        utf8_append(kept, cp);
    }
    std::string_view trimmed = trim_unicode_space(kept);
    // The answer counts as empty only when this marker is all of it after trimming; a marker
    // within longer text stays. run_attachment_vision then records the no-text notice.
    if (trimmed == "〔没有文字〕" || trimmed == "〔没有文字〕." || trimmed == "〔没有文字〕。")
        trimmed = {};
    VisionText out;
    // Exactly 40,000 characters are not a cut; 40,001 are. The flag is what tells the caller to
    // add the marker, since the shortened text no longer shows that anything is missing.
    out.cut = char_count(trimmed) > kMostVisionChars;
    out.text = out.cut ? first_chars(trimmed, kMostVisionChars) : std::string(trimmed);
    return out;
}

nlohmann::json build_vision_input(std::string_view filename, std::string_view content_type,
                                  std::string_view bytes) {
    std::string encoded;
    // EVP_EncodeBlock writes a terminating NUL one past the text; a string's own terminator
    // slot takes it.
    encoded.resize((bytes.size() + 2) / 3 * 4);
    if (!bytes.empty()) {
        // The length is passed as an int, so the content has to stay below 2^31 bytes.
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    }
    nlohmann::json attachment = nlohmann::json::object();
    attachment["filename"] = std::string(filename);
    attachment["content_type"] = std::string(content_type);
    attachment["content_base64"] = std::move(encoded);
    nlohmann::json input = nlohmann::json::object();
    input["attachment"] = std::move(attachment);
    return input;
}

// Adds the rows that now carry a vision label to the recorded handoff events of the mail. Retry
// events are left out here, though they count towards the day. If either count fails the whole
// result fails, so a partial sum is not taken for a low one.
ApiResult<std::uint64_t> count_vision_runs_for_mail(const AttachmentMailContext& context,
                                                    std::string_view mail_id) {
    GatewayQuery rows = vision_rows_query();
    rows.query_filter("email_message_id", "eq", mail_id);
    auto taken = total_of(context, kAttachmentTable, rows);
    if (!taken) return taken;
    GatewayQuery events;
    events.query_param("select", "id")
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("action_key", "eq", "attachment_vision_handoff");
    auto handed = total_of(context, "email_handling_events", events);
    if (!handed) return handed;
    return *taken + *handed;
}

// Takes the day from the time passed in and counts by parsed_at for rows and created_at for
// events, both from the day's start inclusive. Retries count here, as they cost a call like any
// other.
ApiResult<std::uint64_t> count_vision_runs_today(const AttachmentMailContext& context,
                                                 std::string_view organization_id, SysTime now) {
    const std::string day_start = format_rfc3339_millis(vision_day_start(now));
    GatewayQuery rows = vision_rows_query();
    rows.query_filter("organization_id", "eq", organization_id)
        .query_filter("parsed_at", "gte", day_start);
    auto taken = total_of(context, kAttachmentTable, rows);
    if (!taken) return taken;
    GatewayQuery events;
    events.query_param("select", "id")
        .query_filter("organization_id", "eq", organization_id)
        .query_in("action_key", {"attachment_vision_handoff", "attachment_vision_retry"})
        .query_filter("created_at", "gte", day_start);
    auto used = total_of(context, "email_handling_events", events);
    if (!used) return used;
    return *taken + *used;
}

// Goes from cheap to costly: type, encryption and picture size need no request, then come the
// settings, the page count and the counts on the gateway. Skipped leaves the row untouched, Limit
// has written the reason to it, and Queued has claimed it and carries the canonical type.
ApiResult<VisionDecision> decide_vision_handoff(const AttachmentMailContext& context,
                                                const LocalAttachment& attachment,
                                                std::string_view row_id, std::string_view bytes,
                                                bool encrypted, bool retry,
                                                const VisionOptions& options) {
    const auto canonical = vision_content_type(attachment.content_type, attachment.filename);
    if (!canonical) return skipped("not_pdf_or_image");
    if (encrypted) return skipped("encrypted");
    const bool is_pdf = *canonical == "application/pdf";
    if (!is_pdf && bytes.size() < kSmallestImage) return skipped("small_image");

    GatewayQuery settings_query;
    settings_query
        .query_param("select", "vision_enabled,vision_max_pages,vision_max_bytes,vision_daily_limit")
        .query_filter("organization_id", "eq", context.mail.organization_id);
    auto row = select_one_or_reply(context.request, "ai_configurations", settings_query);
    if (!row) return refuse(std::move(row.error()));
    // An organization without a configuration row gets the defaults of VisionSettings.
    const VisionSettings settings = read_vision_settings(row->value_or(nlohmann::json()));
    if (!settings.enabled) return skipped("vision_disabled");

    std::optional<std::string> limit;
    // Size is tested before the pages, so a PDF that is too large is not opened for counting. A
    // value equal to the limit passes in both tests.
    if (bytes.size() > static_cast<std::uint64_t>(settings.max_bytes)) {
        limit = fmt::format("附件太大（{}），AI 识别只看 {} 以内的", format_file_size(bytes.size()),
                            format_file_size(static_cast<std::uint64_t>(settings.max_bytes)));
    } else if (is_pdf) {
        const std::optional<int> pages = docs::pdf_page_count(bytes, options.extract);
        if (!pages) return skipped("pdf_unreadable");
        if (*pages > settings.max_pages)
            limit = fmt::format("页数太多（{} 页），AI 识别只看 {} 页以内", *pages, settings.max_pages);
    }
    // A retry is exempt from the limit per mail but not from the daily one. Both counts are
    // skipped once a limit is set, so the first limit found is the one reported.
    if (!limit && !retry) {
        auto used = count_vision_runs_for_mail(context, context.mail.id);
        if (!used) return refuse(std::move(used.error()));
        if (*used >= kMostVisionRunsPerMail)
            limit = fmt::format("这封邮件已经识别了 {} 个附件，AI 识别每封最多 {} 个", *used,
                                kMostVisionRunsPerMail);
    }
    if (!limit) {
        auto today = count_vision_runs_today(context, context.mail.organization_id, options.clock());
        if (!today) return refuse(std::move(today.error()));
        if (*today >= static_cast<std::uint64_t>(settings.daily_limit))
            limit = fmt::format("今天已识别 {} 个附件，达到每天 {} 个的上限，这个附件不再识别", *today,
                                settings.daily_limit);
    }

    // Both writes hold only while the row has never been through the vision step.
    GatewayQuery claim;
    claim.query_param("select", "id")
        .query_filter("id", "eq", row_id)
        .query_filter("parser_status", "is", "null");
    const std::string now = format_rfc3339_millis(options.clock());
    if (limit) {
        auto written = update_or_reply(context.request, kAttachmentTable, claim,
                                       {{"parser_id", nullptr},
                                        {"parsed_by", kSkippedLabel},
                                        {"parser_status", "failed"},
                                        {"parser_error", first_chars(*limit, kMostReasonChars)},
                                        {"parsed_at", now},
                                        {"updated_at", now}});
        if (!written) return refuse(std::move(written.error()));
        return VisionDecision{VisionDecision::Kind::Limit, std::move(*limit)};
    }
    // Setting parser_status to "queued" under the filter that it is null makes this the claim: of
    // two concurrent calls, the second matches no row, gets an empty result and returns "raced". A
    // retry therefore also needs the status back at null by this point.
    auto claimed = update_or_reply(context.request, kAttachmentTable, claim,
                                   {{"parser_id", nullptr},
                                    {"parsed_by", kVisionLabel},
                                    {"parser_status", "queued"},
                                    {"parser_error", nullptr},
                                    {"parsed_at", now}});
    if (!claimed) return refuse(std::move(claimed.error()));
    if (claimed->empty()) return skipped("raced");
    return VisionDecision{VisionDecision::Kind::Queued, std::string(*canonical)};
}

// Gives the text when there is some to analyse, and an empty optional when the outcome is already
// recorded and nothing is left to do. Errors are a rate limit or a failed write.
ApiResult<std::optional<std::string>> run_attachment_vision(const AttachmentMailContext& context,
                                                            const LocalAttachment& attachment,
                                                            std::string_view row_id,
                                                            std::string_view content_type,
                                                            std::string_view bytes,
                                                            const VisionOptions& options) {
    using NoText = std::optional<std::string>;
    std::string request_id =
        vision_request_id(context, row_id, content_type, attachment.filename, bytes);
    nlohmann::json input = build_vision_input(attachment.filename, content_type, bytes);
    // Taken before the call and written as parsed_at on each outcome, so the run counts for the
    // day it began: started at 15:59 UTC and answered at 16:01, it belongs to the earlier quota
    // day.
    const std::string started = format_rfc3339_millis(options.clock());

    auto data = run_ai_workflow(context.state.access, context.request, kVisionWorkflow,
                                AiCallFields{context.mail.team_id, "execute", "email_attachment",
                                             std::string(row_id), std::nullopt},
                                std::move(input), std::move(request_id));
    if (!data) {
        const ApiError& error = data.error();
        log_line(fmt::format("[附件] {} AI 识别失败：{}", row_id, error.message));
        // parsed_by is left out of this patch, so the label from the claim stays and the failed
        // run still counts towards the limits.
        if (auto recorded = patch_gateway_attachment(
                context.request, row_id,
                {{"parser_status", "failed"},
                 {"parser_error", first_chars(error.message, kMostReasonChars)},
                 {"parsed_at", started},
                 {"updated_at", started}});
            !recorded)
            return refuse(std::move(recorded.error()));
        // Checked after the patch, so the row shows the failure in both cases. Only the rate limit
        // reaches the caller; other failures return no text, which skips the analysis.
        if (error.code == "AI_RATE_LIMITED") return refuse(error);
        return NoText();
    }

    auto text_member = data->find("text");
    VisionText read = clean_vision_text(
        text_member != data->end() && text_member->is_string()
            ? std::string_view(text_member->get_ref<const std::string&>())
            : std::string_view());
    // Reading nothing is a completed run with a notice, not a failure. The extraction and analysis
    // fields are left alone.
    if (read.text.empty()) {
        if (auto recorded = patch_gateway_attachment(context.request, row_id,
                                                     {{"parsed_by", kVisionLabel},
                                                      {"parser_status", "completed"},
                                                      {"parser_error", kNoTextNotice},
                                                      {"parsed_at", started},
                                                      {"updated_at", started}});
            !recorded)
            return refuse(std::move(recorded.error()));
        return NoText();
    }
    // Either the length limit here or the workflow's own flag makes the text incomplete. An answer
    // of 50,000 characters ends as 39,977 plus the marker, and a flagged answer of 500 ends as
    // 523.
    const bool incomplete = read.cut || answer_says_truncated(*data);
    std::string text = incomplete
                           ? first_chars(read.text, kCutVisionChars) + std::string(kCutMarker)
                           : std::move(read.text);

    // The text is stored locally before the gateway row says "completed", so a failed local write
    // cannot leave a completed row without its text.
    auto db = open_local(context.state);
    if (!db) return refuse(std::move(db.error()));
    if (auto stored = set_extracted_text(*db, attachment.id, text); !stored)
        return refuse(api_internal_error(stored.error()));

    // Sets analysis_status to "processing" because process_attachment_ai starts the analysis right
    // after this returns. A caller that uses this function alone has to move the status on itself.
    if (auto recorded = patch_gateway_attachment(
            context.request, row_id,
            {{"parsed_by", kVisionLabel},
             {"parser_status", "completed"},
             {"parser_error", incomplete ? nlohmann::json(kCutNotice) : nlohmann::json(nullptr)},
             {"parsed_at", started},
             {"updated_at", started},
             {"extraction_status", "completed"},
             {"extraction_error", nullptr},
             {"analysis_status", "processing"},
             {"analysis_reason", nullptr},
             {"password_required", false}});
        !recorded)
        return refuse(std::move(recorded.error()));
    return std::optional<std::string>(std::move(text));
}

ApiResult<> process_attachment_ai(const AttachmentMailContext& context,
                                  const LocalAttachment& attachment, std::string_view row_id,
                                  std::string_view content_type, std::string_view bytes,
                                  const VisionOptions& options) {
    auto text = run_attachment_vision(context, attachment, row_id, content_type, bytes, options);
    if (!text) return refuse(std::move(text.error()));
    // No text means that run_attachment_vision has already recorded the outcome, so this is a
    // success and no analysis call is made.
    if (!*text) return {};
    return analyze_attachment(context, attachment, row_id, **text);
}

ApiResult<> hand_off_to_vision(const AttachmentMailContext& context,
                               const LocalAttachment& attachment, std::string_view row_id,
                               std::string_view bytes, bool encrypted,
                               const VisionOptions& options) {
    auto decision =
        decide_vision_handoff(context, attachment, row_id, bytes, encrypted, false, options);
    if (!decision) return refuse(std::move(decision.error()));
    // Skipped and Limit both end as success; a Limit is already on the row, while the reason word
    // of a Skipped is dropped here. The value is a content type only for Queued, so this test has
    // to come before it is passed on.
    if (decision->kind != VisionDecision::Kind::Queued) return {};
    return process_attachment_ai(context, attachment, row_id, decision->value, bytes, options);
}

}  // namespace corvane
