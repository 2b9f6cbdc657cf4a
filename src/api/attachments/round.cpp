#include "api/attachments/round.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "api/attachment_passwords/password_exchange.h"
#include "api/attachments/requests.h"
#include "gateway/request_context.h"
#include "api/shell/shell.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"
#include "docs/extract.h"

namespace corvane {
namespace {

constexpr std::string_view kRoundMailColumns =
    "id,organization_id,team_id,mailbox_id,subject,sender_address";

void log_unfinished(std::string_view message) {
    log_line(fmt::format("[附件] 这一轮没跑完：{}", message));
}

ApiResult<Db> round_open_local(const AppState& state) {
    if (!state.db_path) return refuse(internal_error_reply("没有本地数据库"));
    auto db = open_database(*state.db_path);
    if (!db) return refuse(internal_error_reply(db.error()));
    return std::move(*db);
}

const std::string* round_text_member(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Missing counts as null: a row the gateway answered without the column never went to vision.
bool member_is_null(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found == row.end() || found->is_null();
}

std::int64_t processing_attempts(const nlohmann::json& row) {
    auto found = row.find("processing_attempts");
    if (found == row.end() || !found->is_number_integer()) return 0;
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return 0;
    return found->get<std::int64_t>();
}

docs::ExtractLimits round_extract_limits(const AttachmentRoundOptions& options) {
    return options.extract.program.empty() ? attachment_extract_limits() : options.extract;
}

Result<std::vector<LocalAttachment>> read_queue(Db& db, const std::vector<std::string>& mailbox_ids,
                                                std::string_view now) {
    std::string places;
    for (std::size_t i = 0; i < mailbox_ids.size(); ++i)
        places += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 1);
    const std::string sql = fmt::format(
        "SELECT {} FROM email_attachments a JOIN email_messages m ON m.id = a.email_message_id "
        "WHERE m.mailbox_id IN ({}) AND m.registered = 1 AND m.deleted_at IS NULL "
        "AND m.raw IS NOT NULL AND a.is_inline = 0 AND a.processed = 0 "
        "AND (a.retry_at IS NULL OR a.retry_at <= ?{}) "
        "ORDER BY m.received_at DESC, a.part_index ASC LIMIT {}",
        kAttachmentColumns, places, mailbox_ids.size() + 1, kAttachmentsPerRound);
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    int index = 0;
    for (const std::string& id : mailbox_ids)
        if (auto bound = stmt->bind(++index, id); !bound) return fail(std::move(bound.error()));
    if (auto bound = stmt->bind(++index, now); !bound) return fail(std::move(bound.error()));
    std::vector<LocalAttachment> rows;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) return rows;
        rows.push_back(read_local_attachment(*stmt));
    }
}

// What one mail's handling lends to the handling of each of its attachments.
struct MailWork {
    const AttachmentMailContext& mail;
    Db& db;
    const AttachmentRoundOptions& options;
    const docs::ExtractLimits& limits;
};

ApiResult<> mark_processed(Db& db, const LocalAttachment& attachment) {
    if (auto marked = mark_attachment_processed(db, attachment.id); !marked)
        return refuse(api_internal_error(marked.error()));
    return {};
}

// The text of an attachment whose gateway row this client holds, and what follows from it: the
// analysis of a text, or the row's final state and the vision hand-off.
ApiResult<> read_and_analyse(const MailWork& work, const LocalAttachment& attachment,
                             const std::string& row_id, const std::string& bytes,
                             bool never_through_vision) {
    const RequestContext& request = work.mail.request;
    std::optional<std::string> text;
    bool encrypted = false;
    if (attachment.extracted_text) {
        text = first_chars(*attachment.extracted_text, kAttachmentTextChars);
    } else {
        docs::ExtractionOutcome outcome = docs::extract_attachment_text(
            attachment.filename, attachment.content_type, bytes, std::nullopt, work.limits);
        if (outcome.kind == docs::ExtractionKind::PasswordRequired &&
            docs::is_pdf_attachment(attachment.filename, attachment.content_type)) {
            encrypted = true;
            auto candidates = fetch_attachment_password_candidates(work.mail.state, row_id);
            if (!candidates)
                log_line(fmt::format("[附件] {} 取记住的密码失败：{}", row_id, candidates.error().message));
            for (const Candidate& candidate : candidates ? *candidates : std::vector<Candidate>()) {
                docs::ExtractionOutcome opened =
                    docs::extract_attachment_text(attachment.filename, attachment.content_type, bytes,
                                                  candidate.password, work.limits);
                if (opened.kind == docs::ExtractionKind::PasswordRequired) continue;
                outcome = std::move(opened);
                if (outcome.kind == docs::ExtractionKind::Text ||
                    outcome.kind == docs::ExtractionKind::Unsupported)
                    record_attachment_password_use(work.mail.state, row_id, candidate.id);
                break;
            }
        }

        bool to_vision = false;
        switch (outcome.kind) {
        case docs::ExtractionKind::PasswordRequired:
            if (auto marked = mark_attachment_password_required(request, row_id, kEncryptedPdfReason);
                !marked)
                return marked;
            return mark_processed(work.db, attachment);
        case docs::ExtractionKind::Failed:
            if (auto marked = mark_attachment_failed(request, row_id, outcome.text); !marked) return marked;
            to_vision = true;
            break;
        case docs::ExtractionKind::Unsupported:
            if (auto marked = mark_attachment_unsupported(request, row_id, false); !marked) return marked;
            to_vision = true;
            break;
        case docs::ExtractionKind::Text: {
            std::string cleaned =
                docs::normalize_extracted_text(attachment.filename, attachment.content_type, outcome.text);
            if (!cleaned.empty()) {
                text = first_chars(cleaned, kAttachmentTextChars);
                break;
            }
            const bool scan = docs::is_pdf_attachment(attachment.filename, attachment.content_type);
            if (auto marked = mark_attachment_unsupported(request, row_id, scan); !marked) return marked;
            to_vision = true;
            break;
        }
        }
        if (to_vision) {
            if (auto marked = mark_processed(work.db, attachment); !marked) return marked;
            if (!never_through_vision) return {};
            VisionOptions vision;
            vision.clock = work.options.clock;
            vision.extract = work.limits;
            return hand_off_to_vision(work.mail, attachment, row_id, bytes, encrypted, vision);
        }
    }

    if (auto stored = set_extracted_text(work.db, attachment.id, *text); !stored)
        return refuse(api_internal_error(stored.error()));
    if (auto written = patch_gateway_attachment(
            request, row_id,
            {{"extraction_status", "completed"},
             {"extraction_error", nullptr},
             {"password_required", false},
             {"updated_at", format_rfc3339_millis(work.options.clock())}});
        !written)
        return written;
    return analyze_attachment(work.mail, attachment, row_id, *text);
}

// How this client may take the gateway row of an attachment it found.
enum class Take { Claim, Wait, Done };

struct ClaimPlan {
    Take take = Take::Done;
    GatewayQuery filters;  // the status filters of a claim
};

ClaimPlan plan_claim(const nlohmann::json& row, const LocalAttachment& attachment, SysTime now) {
    ClaimPlan plan;
    const std::string* status = round_text_member(row, "analysis_status");
    if (status == nullptr) return plan;
    if (*status == "pending" || (*status == "failed" && (attachment.attempts == 1 || attachment.attempts == 2))) {
        plan.take = Take::Claim;
        plan.filters.query_filter("analysis_status", "eq", *status);
        return plan;
    }
    if (*status != "processing") return plan;
    const SysTime cutoff = now - kAttachmentTakeover;
    auto updated = row.find("updated_at");
    if (updated == row.end() || updated->is_null()) {
        // A null never compares as older than anything: ask for the null the row holds.
        plan.take = Take::Claim;
        plan.filters.query_filter("analysis_status", "eq", "processing").query_filter("updated_at", "is", "null");
        return plan;
    }
    const std::optional<SysTime> seen = json_timestamp(*updated);
    if (seen && *seen >= cutoff) {
        plan.take = Take::Wait;
        return plan;
    }
    plan.take = Take::Claim;
    plan.filters.query_filter("analysis_status", "eq", "processing");
    if (seen)
        plan.filters.query_filter_owned("updated_at", "lt", format_rfc3339_millis(cutoff));
    else if (updated->is_string())
        plan.filters.query_filter("updated_at", "eq", updated->get_ref<const std::string&>());
    else
        plan.filters.query_filter_owned("updated_at", "eq", updated->dump());
    return plan;
}

}  // namespace

ApiResult<std::size_t> process_mail_attachments(const AppState& state,
                                                const RequestContext& context,
                                                std::string_view mail_id,
                                                std::vector<LocalAttachment> attachments,
                                                const AttachmentRoundOptions& options) {
    auto db = round_open_local(state);
    if (!db) return refuse(std::move(db.error()));

    GatewayQuery query;
    query.query_param("select", kRoundMailColumns).query_filter("id", "eq", mail_id);
    auto mail_row = select_one_or_reply(context, "email_messages", query);
    if (!mail_row) return refuse(std::move(mail_row.error()));
    if (!*mail_row) {
        // The gateway no longer knows the mail: its attachments are never read.
        for (const LocalAttachment& attachment : attachments)
            if (auto marked = mark_processed(*db, attachment); !marked) return refuse(marked.error());
        return std::size_t(0);
    }
    const AttachmentMailContext mail{email_ref_from_row(**mail_row), state, context};

    auto parts = fill_content_hashes(*db, mail_id, attachments, true);
    if (!parts) return refuse(std::move(parts.error()));
    auto rows = fetch_server_attachments(context, mail_id);
    if (!rows) return refuse(std::move(rows.error()));

    const docs::ExtractLimits limits = round_extract_limits(options);
    const MailWork work{mail, *db, options, limits};
    std::size_t outcomes = 0;
    for (LocalAttachment& attachment : attachments) {
        if (!attachment.part_index || *attachment.part_index >= parts->size()) {
            if (auto marked = mark_processed(*db, attachment); !marked) return refuse(marked.error());
            continue;
        }
        nlohmann::json row;
        if (const nlohmann::json* found = match_server_attachment(attachment, *rows)) {
            row = *found;
            auto link_and = [&](bool processed) -> ApiResult<> {
                if (auto linked = link_server_attachment(*db, attachment, row); !linked)
                    return refuse(api_internal_error(linked.error()));
                return processed ? mark_processed(*db, attachment) : ApiResult<>();
            };
            auto password = row.find("password_required");
            if (password != row.end() && *password == true) {
                if (auto done = link_and(true); !done) return refuse(done.error());
                continue;
            }
            const SysTime now = options.clock();
            ClaimPlan plan = plan_claim(row, attachment, now);
            if (plan.take != Take::Claim) {
                if (auto done = link_and(plan.take == Take::Done); !done) return refuse(done.error());
                continue;
            }
            const std::string* id = round_text_member(row, "id");
            plan.filters.query_param("select", "id").query_filter("id", "eq", id ? *id : std::string());
            const std::int64_t seen_attempts = processing_attempts(row);
            const std::int64_t next_attempts =
                seen_attempts == std::numeric_limits<std::int64_t>::max() ? seen_attempts : seen_attempts + 1;
            auto claimed = update_or_reply(context, "email_attachments", plan.filters,
                                           {{"analysis_status", "processing"},
                                            {"processing_attempts", next_attempts},
                                            {"updated_at", format_rfc3339_millis(now)}});
            if (!claimed) return refuse(std::move(claimed.error()));
            if (claimed->empty()) {
                // Another writer moved the row first; the next round sees what it did.
                if (auto done = link_and(false); !done) return refuse(done.error());
                continue;
            }
        } else {
            auto created = create_gateway_attachment(mail, attachment);
            if (!created) return refuse(std::move(created.error()));
            if (!*created) continue;  // another client's row; found next round
            row = std::move(**created);
        }

        if (auto linked = link_server_attachment(*db, attachment, row); !linked)
            return refuse(api_internal_error(linked.error()));
        const std::string* id = round_text_member(row, "id");
        const std::string row_id = id ? *id : std::string();
        if (auto done = read_and_analyse(work, attachment, row_id, (*parts)[*attachment.part_index],
                                         member_is_null(row, "parser_status"));
            !done)
            return refuse(std::move(done.error()));
        ++outcomes;
    }
    return outcomes;
}

void run_attachment_round(const AppState& state, const std::vector<std::string>& mailbox_ids,
                          const AttachmentRoundOptions& options) {
    if (!state.access.gateway || mailbox_ids.empty() || !desktop_screening_on(state)) return;
    auto context = gateway_request_context(state);
    if (!context) return log_unfinished(context.error().message);
    auto db = round_open_local(state);
    if (!db) return log_unfinished(db.error().message);
    auto queue = read_queue(*db, mailbox_ids, format_rfc3339_millis(options.clock()));
    if (!queue) return log_unfinished(api_internal_error(queue.error()).message);

    std::vector<std::string> mail_ids;
    for (const LocalAttachment& row : *queue)
        if (std::find(mail_ids.begin(), mail_ids.end(), row.email_message_id) == mail_ids.end())
            mail_ids.push_back(row.email_message_id);

    std::size_t total = 0;
    for (const std::string& mail_id : mail_ids) {
        // The budget is looked at between mails only: a mail is never left half read by it.
        if (total >= kAttachmentOutcomesPerRound) break;
        std::vector<LocalAttachment> rows;
        for (const LocalAttachment& row : *queue)
            if (row.email_message_id == mail_id) rows.push_back(row);
        auto done = process_mail_attachments(state, *context, mail_id, std::move(rows), options);
        if (!done) return log_unfinished(done.error().message);
        total += *done;
    }
    if (total != 0) log_line(fmt::format("[附件] 读完 {} 个附件", total));
}

}  // namespace corvane
