#include "api/attachments/requests.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>

#include "api/attachments/attachment_ai.h"
#include "api/attachment_passwords/password_exchange.h"
#include "api/attachments/processing.h"
#include "api/emails/source.h"
#include "api/emails/event_writers.h"
#include "gateway/request_context.h"
#include "core/app_state.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "docs/extract.h"
#include "gateway/failures.h"
#include "mail/mime_parse.h"

namespace corvane {
namespace {

constexpr std::string_view kServerColumns =
    "id,filename,content_type,size_bytes,content_disposition,content_id,content_hash,"
    "extraction_status,analysis_status,analysis_summary,analysis_labels,analysis_risk_level,"
    "analysis_entities,analysis_reason,password_required,processing_attempts,scan_suspected,"
    "parsed_by,parser_id,parser_status,parser_error,parsed_at,password_memory_id,created_at,"
    "updated_at";
constexpr std::string_view kRequestsMailColumns =
    "id,organization_id,team_id,mailbox_id,subject,sender_address";
constexpr std::size_t kMostServerRows = 100;
constexpr std::size_t kMostPasswordChars = 200;
constexpr std::size_t kMostKeptTextChars = 40'000;

constexpr const char* kNotVisible = "附件不存在或无权访问";
constexpr const char* kBadPassword = "请输入有效的附件密码";
constexpr const char* kWrongPassword = "PDF 密码不正确，请重新输入";
constexpr const char* kBusy = "这个附件正在处理，请稍后再试";

constexpr std::array<std::string_view, 5> kInlineTypes = {"image/png", "image/gif", "image/jpeg",
                                                          "image/webp", "application/pdf"};

std::mutex limits_lock;
docs::ExtractLimits extract_limits;  // guarded by limits_lock

ApiError not_visible() { return api_error_with_status(404, kNotVisible); }

const std::string* text_field(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

nlohmann::json requests_member_or_null(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found == row.end() ? nlohmann::json(nullptr) : *found;
}

ApiResult<Db> requests_open_local(const AppState& state) {
    if (!state.db_path) return refuse(internal_error_reply("没有本地数据库"));
    auto db = open_database(*state.db_path);
    if (!db) return refuse(internal_error_reply(db.error()));
    return std::move(*db);
}

nlohmann::json list_item(const LocalAttachment& a, const nlohmann::json* row, std::string_view lang) {
    nlohmann::json item = {
        {"id", a.id},
        {"filename", a.filename},
        {"content_type", a.content_type},
        {"size_bytes", a.size_bytes},
        {"content_disposition", "attachment"},
        {"content_id", a.content_id ? nlohmann::json(*a.content_id) : nlohmann::json(nullptr)},
        {"created_at", a.created_at},
        {"extraction_status", "pending"},
        {"analysis_status", "pending"},
        {"analysis_summary", nullptr},
        {"analysis_labels", nlohmann::json::array()},
        {"analysis_risk_level", nullptr},
        {"analysis_entities", nlohmann::json::object()},
        {"analysis_reason", nullptr},
        {"password_required", false},
        {"scan_suspected", false},
        {"parsed_by", nullptr},
        {"parser_status", nullptr},
        {"parser_error", nullptr},
        {"parsed_at", nullptr},
        {"password_memory_id", nullptr},
    };
    if (row == nullptr) return item;
    for (const char* key :
         {"id", "extraction_status", "analysis_status", "analysis_summary", "analysis_risk_level",
          "analysis_reason", "password_required", "scan_suspected", "parsed_by", "parser_status",
          "parser_error", "parsed_at", "password_memory_id"})
        item[key] = requests_member_or_null(*row, key);
    for (const char* key : {"analysis_labels", "analysis_entities"}) {
        nlohmann::json value = requests_member_or_null(*row, key);
        if (!value.is_null()) item[key] = std::move(value);
    }
    attachment_row_in_language(item, lang);
    return item;
}

std::string normalized_type(std::string_view content_type) {
    return ascii_lower(trim_unicode_space(
        content_type.substr(0, std::min(content_type.find(';'), content_type.size()))));
}

}  // namespace

docs::ExtractLimits attachment_extract_limits() {
    std::lock_guard lock(limits_lock);
    return extract_limits;
}

namespace attachment_requests_testing {
void set_extract_limits(docs::ExtractLimits limits) {
    std::lock_guard lock(limits_lock);
    extract_limits = std::move(limits);
}
}  // namespace attachment_requests_testing

ApiResult<std::vector<nlohmann::json>> fetch_server_attachments(const RequestContext& context,
                                                                std::string_view mail_id) {
    GatewayQuery query;
    query.query_param("select", kServerColumns)
        .query_filter("email_message_id", "eq", mail_id)
        .query_filter("organization_id", "eq", context.organization_id)
        .query_order("created_at.asc")
        .query_param_number("limit", kMostServerRows);
    return select_or_reply(context, "email_attachments", query);
}

ApiResult<AttachmentTarget> load_attachment_target(const AppState& state,
                                                   const RequestContext& context,
                                                   std::string_view mail_id,
                                                   std::string_view attachment_id) {
    if (!state.access.gateway) {
        ApiError error = api_error_with_status(503, "AI 服务暂时不可用，请稍后再试");
        error.code = "AI_SERVICE_UNAVAILABLE";
        return refuse(std::move(error));
    }
    // An id that is no UUID names no gateway mail; it never goes into a filter.
    if (!is_uuid(mail_id)) return refuse(not_visible());
    GatewayQuery query;
    query.query_param("select", kRequestsMailColumns)
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto mail = select_one_or_reply(context, "email_messages", query);
    if (!mail) return refuse(std::move(mail.error()));
    if (!*mail) return refuse(not_visible());
    if (auto loaded = load_email_source(state, std::string(mail_id)); !loaded)
        return refuse(std::move(loaded.error()));

    auto db = requests_open_local(state);
    if (!db) return refuse(std::move(db.error()));
    auto attachments = list_local_attachments(*db, mail_id);
    if (!attachments) return refuse(internal_error_reply(attachments.error()));
    auto parts = fill_content_hashes(*db, mail_id, *attachments, true);
    if (!parts) return refuse(std::move(parts.error()));
    auto rows = fetch_server_attachments(context, mail_id);
    if (!rows) return refuse(std::move(rows.error()));

    auto found = find_local_attachment(std::move(*attachments), attachment_id, *rows);
    if (!found) return refuse(not_visible());
    std::optional<nlohmann::json> server_row;
    if (const nlohmann::json* row = match_server_attachment(*found, *rows)) {
        server_row = *row;
        if (auto linked = link_server_attachment(*db, *found, *row); !linked)
            return refuse(internal_error_reply(linked.error()));
    }
    if (!found->part_index || *found->part_index >= parts->size())
        return refuse(api_error_with_status(410, "附件内容没有保存在这台电脑上"));
    std::string bytes = std::move((*parts)[*found->part_index]);
    return AttachmentTarget{AttachmentMailContext{email_ref_from_row(**mail), state, context},
                            std::move(*found), std::move(bytes), std::move(server_row)};
}

Result<std::optional<AttachmentSourcePart>> query_attachment_source_part(
    Db& db, std::string_view attachment_id, std::string_view mail_id) {
    auto stmt = db.prepare(
        "SELECT a.part_index, a.filename, a.content_type, m.raw FROM email_attachments a\n"
        "             JOIN email_messages m ON m.id = a.email_message_id\n"
        "             WHERE (a.id = ?1 OR a.server_id = ?1) AND a.email_message_id = ?2");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(attachment_id, mail_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == Stmt::Step::done) return std::optional<AttachmentSourcePart>();
    AttachmentSourcePart part;
    part.part_index = stmt->column_int64(0);
    part.filename = stmt->column_text(1);
    part.content_type = stmt->column_text(2);
    if (!stmt->column_is_null(3)) part.raw = stmt->column_bytes(3);
    part.row = std::move(*stmt);
    return std::optional<AttachmentSourcePart>(std::move(part));
}

ApiReply list_email_attachments(const AppState& state, const std::string& mail_id,
                                std::string_view lang) {
    // An id that is no UUID is answered from this computer alone.
    const bool gateway_mail = is_uuid(mail_id);
    if (gateway_mail) {
        if (auto loaded = load_email_source(state, mail_id, lang); !loaded)
            return std::move(loaded.error());
    }
    auto db = requests_open_local(state);
    if (!db) return std::move(db.error());
    auto attachments = list_local_attachments(*db, mail_id);
    if (!attachments) return internal_error_reply(attachments.error());
    if (auto hashed = fill_content_hashes(*db, mail_id, *attachments, false); !hashed)
        return std::move(hashed.error());

    std::vector<nlohmann::json> rows;
    if (gateway_mail && !attachments->empty()) {
        auto context = gateway_request_context(state);
        auto fetched = context ? fetch_server_attachments(*context, mail_id)
                               : ApiResult<std::vector<nlohmann::json>>(refuse(context.error()));
        if (fetched) {
            rows = std::move(*fetched);
        } else {
            log_line("[附件] 读服务端附件状态失败：" + fetched.error().message);
        }
    }

    nlohmann::json items = nlohmann::json::array();
    for (LocalAttachment& a : *attachments) {
        const nlohmann::json* row = match_server_attachment(a, rows);
        if (row != nullptr) {
            if (auto linked = link_server_attachment(*db, a, *row); !linked)
                return internal_error_reply(linked.error());
        }
        items.push_back(list_item(a, row, lang));
    }
    return ApiReply::json({{"attachments", std::move(items)}});
}

ApiReply submit_attachment_password(const AppState& state, const std::string& mail_id,
                                    std::string_view body) {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    const std::string* given_id = text_field(parsed, "attachmentId");
    const std::string attachment_id(given_id ? trim_unicode_space(*given_id) : std::string_view());
    const std::string* given_password = text_field(parsed, "password");
    const std::string password = given_password ? *given_password : std::string();
    const bool remember = parsed.contains("remember") && parsed["remember"] == true;
    const std::string* given_keyword = text_field(parsed, "rememberKeyword");
    const std::optional<std::string> keyword =
        given_keyword ? std::optional<std::string>(*given_keyword) : std::nullopt;
    const std::string* scope = text_field(parsed, "rememberScope");
    const bool team_wide = scope != nullptr && *scope == "team";
    if (attachment_id.empty() || password.empty() || char_count(password) > kMostPasswordChars)
        return api_error_with_status(400, kBadPassword);

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto target = load_attachment_target(state, *context, mail_id, attachment_id);
    if (!target) return std::move(target.error());
    LocalAttachment& local = target->local_attachment;

    nlohmann::json server_row;
    if (target->server_row) {
        server_row = std::move(*target->server_row);
    } else {
        auto created = create_gateway_attachment(target->mail_context, local);
        if (!created) return std::move(created.error());
        if (!*created) return api_error_with_status(409, kBusy);
        server_row = std::move(**created);
    }
    auto db = requests_open_local(state);
    if (!db) return std::move(db.error());
    if (auto linked = link_server_attachment(*db, local, server_row); !linked)
        return internal_error_reply(linked.error());
    const std::string* row_id_text = text_field(server_row, "id");
    const std::string row_id = row_id_text ? *row_id_text : std::string();

    const docs::ExtractionOutcome outcome = docs::extract_attachment_text(
        local.filename, local.content_type, target->content_bytes, password, attachment_extract_limits());
    if (outcome.kind == docs::ExtractionKind::PasswordRequired) {
        if (auto marked = mark_attachment_password_required(*context, row_id, kWrongPassword); !marked)
            return std::move(marked.error());
        return api_error_with_status(400, kWrongPassword);
    }
    if (outcome.kind == docs::ExtractionKind::Failed) {
        if (auto marked = mark_attachment_failed(*context, row_id, outcome.text); !marked)
            return std::move(marked.error());
        if (auto processed = mark_attachment_processed(*db, local.id); !processed)
            return internal_error_reply(processed.error());
        return api_error_with_status(422, fmt::format("附件打不开：{}", first_chars(outcome.text, 200)));
    }

    bool remembered = false;
    if (remember) {
        auto result = remember_attachment_password(state, row_id, password, team_wide, keyword);
        if (result) {
            remembered = *result != "skipped";
        } else {
            log_line("[附件] 记住附件密码失败：" + result.error().message);
        }
    }
    const nlohmann::json answer = {{"queued", true}, {"remember", remembered}};

    const std::string text =
        outcome.kind == docs::ExtractionKind::Text
            ? docs::normalize_extracted_text(local.filename, local.content_type, outcome.text)
            : std::string();
    if (text.empty()) {
        const bool scan = outcome.kind == docs::ExtractionKind::Text &&
                          docs::is_pdf_attachment(local.filename, local.content_type);
        if (auto marked = mark_attachment_unsupported(*context, row_id, scan); !marked)
            return std::move(marked.error());
        if (auto processed = mark_attachment_processed(*db, local.id); !processed)
            return internal_error_reply(processed.error());
        return ApiReply::json(answer);
    }

    std::string kept = first_chars(text, kMostKeptTextChars);
    if (auto stored = set_extracted_text(*db, local.id, kept); !stored)
        return internal_error_reply(stored.error());
    if (auto written = patch_gateway_attachment(*context, row_id,
                                                {{"extraction_status", "completed"},
                                                 {"extraction_error", nullptr},
                                                 {"password_required", false},
                                                 {"analysis_status", "processing"},
                                                 {"analysis_reason", nullptr},
                                                 {"encrypted_password", nullptr},
                                                 {"processing_attempts", 0},
                                                 {"updated_at", now_rfc3339_millis()}});
        !written)
        return std::move(written.error());
    if (auto reset = reset_attachment_attempts(*db, local.id); !reset)
        return internal_error_reply(reset.error());
    local.extracted_text = kept;
    local.attempts = 0;
    start_attachment_processing(state, AttachmentProcessingJob{mail_id, std::move(local), row_id, {},
                                                               std::nullopt, std::move(kept)});
    return ApiReply::json(answer);
}

ApiReply get_attachment_content(const AppState& state, const std::string& mail_id,
                                const std::string& attachment_id, const ApiRequest& request) {
    // A mail id that is no UUID is looked up on this computer only.
    if (is_uuid(mail_id)) {
        if (auto loaded = load_email_source(state, mail_id, request.lang); !loaded)
            return std::move(loaded.error());
    }
    auto db = requests_open_local(state);
    if (!db) return std::move(db.error());
    auto part = query_attachment_source_part(*db, attachment_id, mail_id);
    if (!part) return internal_error_reply(part.error());
    if (!*part) return api_error_with_status(404, "附件不存在");
    std::optional<std::string> bytes;
    if ((*part)->raw && (*part)->part_index >= 0 && (*part)->part_index <= UINT32_MAX)
        bytes = raw_attachment_part(*(*part)->raw, static_cast<std::uint32_t>((*part)->part_index));
    if (!bytes) return api_error_with_status(410, "附件内容未保存或已超过大小限制");

    const std::string type = normalized_type((*part)->content_type);
    auto wanted = request.query.find("inline");
    const bool asked_inline =
        wanted != request.query.end() && trim_unicode_space(wanted->second) == "1";
    const bool shown_inline =
        asked_inline && std::find(kInlineTypes.begin(), kInlineTypes.end(), type) != kInlineTypes.end();
    return ApiReply::file(FileReply{shown_inline ? type : (*part)->content_type,
                                    std::move((*part)->filename), std::move(*bytes), shown_inline});
}

namespace {

constexpr std::string_view kRequestsSkippedLabel = "AI 识别（已跳过）";
constexpr std::string_view kRequestsCutNotice =
    "只读出一部分：AI 单次输出长度到了上限，后面的内容没有识别";
// A vision run still "queued" this long after its claim died with its program: a retry may take
// it back, as the processing round takes over a reading left "processing".
constexpr auto kStaleQueuedAge = std::chrono::minutes(10);

nlohmann::json first_chars_or_null(const nlohmann::json& value, std::size_t count) {
    return value.is_string() ? nlohmann::json(first_chars(value.get_ref<const std::string&>(), count))
                             : nlohmann::json(nullptr);
}

ApiError conflict(const char* message) { return api_error_with_status(409, message); }

}  // namespace

ApiReply retry_attachment_vision(const AppState& state, const std::string& mail_id,
                                 const std::string& attachment_id) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto target = load_attachment_target(state, *context, mail_id, attachment_id);
    if (!target) return std::move(target.error());
    if (!target->server_row) return not_visible();
    const nlohmann::json& row = *target->server_row;
    const LocalAttachment& local = target->local_attachment;
    const std::string* row_id_text = text_field(row, "id");
    const std::string row_id = row_id_text ? *row_id_text : std::string();

    const std::string* parsed_by = text_field(row, "parsed_by");
    if (!requests_member_or_null(row, "parser_id").is_null() || parsed_by == nullptr ||
        !parsed_by->starts_with("AI 识别"))
        return conflict("这个附件没有交给过 AI 识别");
    const std::string* status_text = text_field(row, "parser_status");
    const std::string status = status_text ? *status_text : std::string();
    const nlohmann::json parsed_at = requests_member_or_null(row, "parsed_at");
    const std::optional<SysTime> parsed_time = json_timestamp(parsed_at);
    const bool stale_queued =
        status == "queued" &&
        (!parsed_time || std::chrono::system_clock::now() - *parsed_time >= kStaleQueuedAge);
    if (status == "queued" && !stale_queued) return conflict("正在交给 AI 识别，请稍等");
    const bool after_limit = *parsed_by == kRequestsSkippedLabel;
    const nlohmann::json parser_error = requests_member_or_null(row, "parser_error");
    if (!after_limit && status == "completed") {
        if (parser_error.is_null()) return conflict("AI 识别已经读出文字，不用重新识别");
        if (parser_error == kRequestsCutNotice)
            return conflict("AI 识别已经读出了一部分（到了单次输出上限），重新识别也只能读出这么多");
    }

    const nlohmann::json previous = {
        {"parser_id", nullptr},
        {"parsed_by", *parsed_by},
        {"parser_status", requests_member_or_null(row, "parser_status")},
        {"parser_error", parser_error},
        {"parsed_at", parsed_at}};
    GatewayQuery take_back;
    take_back.query_param("select", "id")
        .query_filter("id", "eq", row_id)
        .query_filter("parser_status", "eq", status)
        .query_filter("parser_id", "is", "null");
    // A stale claim is taken back only as it was read: a retry that claimed it again since has a
    // new time.
    if (stale_queued) {
        if (parsed_at.is_string()) {
            take_back.query_filter("parsed_at", "eq", parsed_at.get_ref<const std::string&>());
        } else {
            take_back.query_filter("parsed_at", "is", "null");
        }
    }
    auto taken = update_or_reply(*context, "email_attachments", take_back,
                                 {{"parser_id", nullptr},
                                  {"parsed_by", nullptr},
                                  {"parser_status", nullptr},
                                  {"parser_error", nullptr},
                                  {"parsed_at", nullptr},
                                  {"updated_at", now_rfc3339_millis()}});
    if (!taken) return std::move(taken.error());
    if (taken->empty()) return conflict(kBusy);

    bool encrypted = !requests_member_or_null(row, "password_memory_id").is_null();
    const docs::ExtractLimits limits = attachment_extract_limits();
    if (!encrypted && docs::is_pdf_attachment(local.filename, local.content_type)) {
        encrypted = docs::extract_attachment_text(local.filename, local.content_type,
                                                  target->content_bytes, std::nullopt, limits)
                        .kind == docs::ExtractionKind::PasswordRequired;
    }
    VisionOptions options;
    options.extract = limits;
    auto decision = decide_vision_handoff(target->mail_context, local, row_id,
                                          target->content_bytes, encrypted, true, options);
    std::string word = "error";
    if (!decision) {
        log_line("[附件] 重新识别入队失败：" + decision.error().message);
    } else if (decision->kind == VisionDecision::Kind::Queued) {
        word = "ok";
    } else if (decision->kind == VisionDecision::Kind::Limit) {
        word = "limit";
    } else {
        word = decision->value;
    }

    if (word != "ok" && word != "limit") {
        GatewayQuery restore;
        restore.query_param("select", "id")
            .query_filter("id", "eq", row_id)
            .query_filter("parser_status", "is", "null");
        if (auto put_back = update_or_reply(*context, "email_attachments", restore, previous); !put_back)
            log_line("[附件] 放回上一次的识别记录失败：" + put_back.error().message);
    }

    if (!after_limit && parsed_time && (word == "ok" || word == "limit") &&
        is_since_vision_day_start(*parsed_time, std::chrono::system_clock::now())) {
        const std::optional<std::string> reason =
            parser_error.is_string()
                ? std::optional<std::string>(first_chars(parser_error.get_ref<const std::string&>(), 500))
                : std::nullopt;
        if (auto written = write_handling_event(
                *context, mail_id, "attachment_vision_retry", reason,
                {{"title", fmt::format("重新识别附件「{}」", first_chars(local.filename, 80))},
                 {"attachment_id", row_id},
                 {"vision_label", *parsed_by}});
            !written)
            log_line("[附件] 记录重新识别失败：" + written.error().message);
    }

    nlohmann::json audit = {
        {"filename", first_chars(local.filename, 200)},
        {"email_message_id", mail_id},
        {"previous",
         {{"parsed_by", *parsed_by},
          {"parser_status", previous["parser_status"]},
          {"parser_error", first_chars_or_null(parser_error, 300)}}},
        {"result", word},
    };
    if (word == "limit") audit["detail"] = first_chars(decision->value, 300);
    write_audit_log(*context, "ai_vision.retry", "email_attachment", row_id, audit);

    if (word == "ok") {
        start_attachment_processing(
            state, AttachmentProcessingJob{mail_id, local, row_id, decision->value,
                                           std::move(target->content_bytes), std::nullopt});
        return ApiReply::json({{"success", true},
                               {"queued", true},
                               {"message", "已重新交给 AI 识别，稍等一会儿刷新就能看到结果"}});
    }
    if (word == "limit")
        return ApiReply::json({{"success", true},
                               {"queued", false},
                               {"message", "没有交给 AI 识别：" + decision->value}});
    return api_error_with_status(400, attachment_reason_text(word));
}

}  // namespace corvane
