#include "api/tidy/group.h"

#include <algorithm>
#include <fmt/format.h>

#include "api/screening/analyze.h"
#include "base/database.h"
#include "base/logging.h"
#include "base/utf8_cut.h"
#include "mail/sync_services.h"

namespace corvane {

namespace {

constexpr std::size_t kReanalysisMaxIds = 200;
constexpr std::size_t kErrorChars = 300;
constexpr std::string_view kReanalysisTitle = "邮件整理：补全 AI 摘要和重要性，重新交给 AI 分析";

std::string string_member(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The enqueue's reply as the queue row's id: only a JSON integer that fits i64 counts.
std::optional<std::int64_t> queue_job_id_of(const nlohmann::json& reply) {
    if (reply.is_number_integer() && !reply.is_number_unsigned()) return reply.get<std::int64_t>();
    if (reply.is_number_unsigned() &&
        reply.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(reply.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace

void add_tidy_counter(nlohmann::json& counters, std::string_view key, std::uint64_t amount) {
    if (!counters.is_object()) counters = nlohmann::json::object();
    const std::string name(key);
    std::uint64_t current = 0;
    if (auto it = counters.find(name); it != counters.end()) {
        if (it->is_number_unsigned())
            current = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
            current = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
    counters[name] = current + amount;
}

void record_tidy_failure(TidyJob& job, std::string_view mail_id) {
    add_tidy_counter(job.counters, "failed", 1);
    if (job.failed_ids.size() >= kTidyFailedIdsCap) return;
    if (std::find(job.failed_ids.begin(), job.failed_ids.end(), mail_id) != job.failed_ids.end())
        return;
    job.failed_ids.emplace_back(mail_id);
}

void queue_tidy_reanalysis(const AppState& state, const RequestContext& context, TidyJob& job,
                           const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    for (const nlohmann::json& row : rows) {
        if (ids.size() >= kReanalysisMaxIds) break;
        if (row.is_object() && row.contains("id") && row["id"].is_string())
            ids.push_back(row["id"].get<std::string>());
    }
    if (ids.empty()) return;
    auto queued = rescreen_emails(state, context, ids, kReanalysisTitle, std::nullopt, {});
    if (queued) {
        add_tidy_counter(job.counters, "queuedAnalysis", *queued);
        return;
    }
    log_line(fmt::format("[TIDY] 补分析入队失败：{}", queued.error().message));
    for (const std::string& id : ids) record_tidy_failure(job, id);
}

std::uint64_t enqueue_tidy_group_jobs(const AppState& state, const RequestContext& context,
                                      TidyJob& job, const std::vector<nlohmann::json>& rows,
                                      const TidyClock& now) {
    const std::vector<std::string> usable =
        state.mail_accounts
            ? collect_active_mailbox_configs(state.mail_accounts->snapshot_mail_account_index())
            : std::vector<std::string>();
    std::uint64_t tried = 0;
    for (const nlohmann::json& row : rows) {
        const std::string mail_id = string_member(row, "id");
        const std::string mailbox_id = string_member(row, "mailbox_id");
        if (std::find(usable.begin(), usable.end(), mailbox_id) == usable.end()) {
            add_tidy_counter(job.counters, "unavailable", 1);
            continue;
        }
        const nlohmann::json args = {
            {"p_job_type", "work_claim"},
            {"p_dedupe_key", fmt::format("work-claim:{}", mail_id)},
            {"p_organization_id", context.organization_id},
            {"p_team_id", context.team_id},
            {"p_mailbox_id", row.at("mailbox_id")},
            {"p_email_message_id", mail_id},
            {"p_related_id", nullptr},
            {"p_priority", 5},
            {"p_available_at", format_rfc3339_millis(now())},
            {"p_max_attempts", 5},
            {"p_payload", {{"reason", "tidy_group"}}}};
        auto reply = rpc_or_reply(context, "enqueue_worker_job", args);
        if (reply) {
            save_tidy_group_item(state, job.id, mail_id, queue_job_id_of(*reply), "pending",
                                 std::nullopt, now);
            add_tidy_counter(job.counters, "queuedGroup", 1);
        } else {
            log_line(fmt::format("[TIDY] 邮件 {} 排认领失败：{}", mail_id, reply.error().message));
            save_tidy_group_item(state, job.id, mail_id, std::nullopt, "failed",
                                 reply.error().message, now);
        }
        ++tried;
    }
    return tried;
}

void save_tidy_group_item(const AppState& state, std::string_view job_id, std::string_view mail_id,
                          std::optional<std::int64_t> queue_job_id, std::string_view status,
                          const std::optional<std::string>& error, const TidyClock& now) {
    if (!state.db_path) return;
    auto db = open_database(*state.db_path);
    if (!db) return;
    const std::string at = format_rfc3339_millis(now());
    const std::optional<std::string> cut =
        error ? std::optional<std::string>(first_chars(*error, kErrorChars)) : std::nullopt;
    auto stmt = db->prepare(
        "INSERT INTO mail_tidy_group_items (job_id, email_id, queue_job_id, status, error, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT (job_id, email_id) "
        "DO UPDATE SET queue_job_id = excluded.queue_job_id, status = excluded.status, error = "
        "excluded.error, updated_at = excluded.updated_at");
    Result<> ran = stmt ? stmt->bind_all(job_id, mail_id, queue_job_id, status, cut, at)
                        : Result<>(fail(stmt.error()));
    if (ran) ran = stmt->run();
    if (!ran)
        log_line(fmt::format("[TIDY] 记归到一起的邮件 {} 失败：{}", mail_id, ran.error().full_text()));
}

}  // namespace corvane
