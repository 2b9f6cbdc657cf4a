#include "api/tidy/fetch_wait.h"

#include <algorithm>
#include <fmt/format.h>
#include <span>
#include <thread>

#include "api/tidy/estimate.h"
#include "api/tidy/fetch_cursor.h"
#include "api/tidy/group.h"
#include "api/tidy/group_progress.h"
#include "base/database.h"
#include "base/logging.h"
#include "gateway/failures.h"
#include "mail/inbox_backfill.h"
#include "mail/mail_records.h"

namespace corvane {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kIdChunk = 100;
constexpr std::chrono::milliseconds kFetchBudget = 60s;
constexpr std::int64_t kWaitPauseSeconds = 600;
constexpr std::chrono::milliseconds kWaitSleep = 500ms;
constexpr std::string_view kWaitNote =
    "还有 {} 封刚同步到本地的邮件等了 {} 分钟没有分析，请检查邮箱是否暂停、AI 初筛是否开启。处理好后点继续，或取消整理";

bool is_step_phase(std::string_view phase) {
    return phase == "relabel" || phase == "analyze" || phase == "group";
}

// The outcome of a unit after the phase may have moved on: a step phase takes the job's total as
// stale, for the runner to work out again before the next unit.
TidyRunOutcome after_unit(TidyJob& job, std::uint64_t count) {
    if (job.phase == "done") return TidyRunOutcome::finished_job();
    if (is_step_phase(job.phase)) job.counters["totalStale"] = true;
    return TidyRunOutcome::continued_with(count);
}

// The mailbox to fetch from and where, or none when every selected mailbox is done.
struct FetchPlace {
    std::size_t index = 0;
    BackfillCursor cursor;
};

std::optional<FetchPlace> fetch_place(const std::vector<MailAccount>& mailboxes,
                                      const std::optional<std::string>& cursor_text) {
    const auto cursor = cursor_text ? parse_tidy_fetch_cursor(*cursor_text) : std::nullopt;
    if (!cursor) {
        if (mailboxes.empty()) return std::nullopt;
        return FetchPlace{};
    }
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        if (mailboxes[i].id < cursor->mailbox_id) continue;
        if (mailboxes[i].id == cursor->mailbox_id)
            return FetchPlace{i, BackfillCursor{cursor->uid, cursor->uid_validity}};
        return FetchPlace{i, BackfillCursor{}};
    }
    return std::nullopt;
}

// The cursor of the mailbox after `index`, or the end of the phase after the last one.
void move_to_next_mailbox(TidyJob& job, const std::vector<MailAccount>& mailboxes,
                          std::size_t index) {
    if (index + 1 < mailboxes.size()) {
        job.cursor_id = format_tidy_fetch_cursor({mailboxes[index + 1].id, 0, std::nullopt});
        return;
    }
    advance_tidy_phase(job);
}

std::optional<std::string> local_mail_id(Db& db, std::string_view mailbox_id,
                                         std::uint32_t uid_validity, std::uint32_t uid) {
    auto stmt = db.prepare(
        "SELECT id FROM email_messages WHERE mailbox_id = ?1 AND folder = 'INBOX' AND "
        "uid_validity = ?2 AND uid = ?3");
    if (!stmt || !stmt->bind_all(mailbox_id, static_cast<std::int64_t>(uid_validity),
                                 static_cast<std::int64_t>(uid)))
        return std::nullopt;
    auto step = stmt->step();
    if (!step || *step != Stmt::Step::row) return std::nullopt;
    std::string id = stmt->column_text(0);
    if (id.empty()) return std::nullopt;
    return id;
}

// Registers the batch's new mails and keeps their ids (see the fetch step).
void keep_fetched_mails(const AppState& state, TidyJob& job, const MailAccount& mailbox,
                        const BackfillOutcome& batch) {
    forget_team_remote_counts(state, std::nullopt);
    const bool screened = has_tidy_step(job.steps, "analyze") || has_tidy_step(job.steps, "group");
    auto registered = register_pending_emails(mail_context(state), mailbox.id, screened ? "pending" : "ignored",
                                              RegistrationFilter{batch.uid_validity, batch.new_uids});
    if (!registered)
        log_line(fmt::format("[TIDY] 邮箱 {} 补收的邮件登记失败，同步时会再试：{}", mailbox.id,
                             registered.error().message));
    auto db = open_database(*state.db_path);
    if (!db) return;
    nlohmann::json& ids = job.counters["fetchedIds"];
    if (ids.is_null()) ids = nlohmann::json::array();
    if (!ids.is_array()) return;
    for (std::uint32_t uid : batch.new_uids) {
        if (ids.size() >= kTidyFetchedIdsCap) break;
        if (auto id = local_mail_id(*db, mailbox.id, batch.uid_validity, uid)) ids.push_back(*id);
    }
}

std::vector<std::string> fetched_ids(const TidyJob& job) {
    auto it = job.counters.find("fetchedIds");
    return it == job.counters.end() ? std::vector<std::string>() : collect_json_array_strings(*it);
}

// The context's mails among one chunk of ids, with the caller's further conditions.
GatewayQuery chunk_query(const RequestContext& context, std::span<const std::string> chunk) {
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_param("select", "id")
        .query_in_strings("id", chunk);
    return query;
}

template <class Each>
ApiResult<std::uint64_t> sum_over_chunks(const std::vector<std::string>& ids, Each each) {
    std::uint64_t sum = 0;
    for (std::size_t at = 0; at < ids.size(); at += kIdChunk) {
        const std::span<const std::string> chunk(ids.data() + at, std::min(kIdChunk, ids.size() - at));
        auto part = each(chunk);
        if (!part) return refuse(std::move(part.error()));
        sum += *part;
    }
    return sum;
}

}  // namespace

TidyWaitClock system_tidy_wait_clock() {
    return TidyWaitClock{
        [] {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

ApiResult<TidyRunOutcome> run_tidy_fetch_step(const AppState& state, const RequestContext& context,
                                              TidyJob& job) {
    (void)context;
    if (!state.db_path) return refuse(api_error_with_status(500, "读本机库失败：没有本机库"));
    const std::vector<MailAccount> mailboxes = select_tidy_mail_accounts(state, job.scope);
    const auto place = fetch_place(mailboxes, job.cursor_id);
    if (!place) {
        advance_tidy_phase(job);
        return after_unit(job, 0);
    }
    const MailAccount& mailbox = mailboxes[place->index];
    const std::optional<SysTime> since =
        job.scope.since ? parse_rfc3339(*job.scope.since) : std::nullopt;
    auto batch =
        store_backfilled_messages(*state.db_path, mailbox, since, place->cursor, kFetchBudget);
    if (!batch) {
        log_line(fmt::format("[TIDY] 邮箱 {} 补收失败，跳过：{}", mailbox.id, batch.error().full_text()));
        add_tidy_counter(job.counters, "fetchFailed", 1);
        move_to_next_mailbox(job, mailboxes, place->index);
        return after_unit(job, 0);
    }

    add_tidy_counter(job.counters, "fetched", batch->inserted);
    add_tidy_counter(job.counters, "fetchTaken", batch->processed);
    const std::int64_t taken = tidy_counter_value(job.counters, "fetchTaken");
    const auto planned = job.counters.find("fetchPlanned");
    const bool planned_readable =
        planned != job.counters.end() && planned->is_number_integer() &&
        (planned->is_number_unsigned() || planned->get<std::int64_t>() >= 0);
    if ((planned_readable && tidy_counter_value(job.counters, "fetchPlanned") < taken) ||
        (!planned_readable && taken > 0))
        job.counters["fetchPlanned"] = taken;

    if (!batch->new_uids.empty()) keep_fetched_mails(state, job, mailbox, *batch);
    if (!batch->exhausted)
        job.cursor_id =
            format_tidy_fetch_cursor({mailbox.id, batch->next_cursor, batch->uid_validity});
    else
        move_to_next_mailbox(job, mailboxes, place->index);
    return after_unit(job, batch->processed);
}

ApiResult<TidyRunOutcome> run_tidy_wait_step(const RequestContext& context, TidyJob& job,
                                             const TidyWaitClock& clock) {
    auto waiting = sum_over_chunks(fetched_ids(job), [&](std::span<const std::string> chunk)
                                                         -> ApiResult<std::uint64_t> {
        GatewayQuery query = chunk_query(context, chunk);
        query.query_in("processing_status", {"pending", "processing"})
            .query_param_number("limit", 200);
        auto rows = select_or_reply(context, "email_messages", query);
        if (!rows) return refuse(std::move(rows.error()));
        return rows->size();
    });
    if (!waiting) return refuse(std::move(waiting.error()));
    job.counters["analyzeWaiting"] = *waiting;
    if (*waiting == 0) {
        job.counters.erase("waitAt");
        advance_tidy_phase(job);
        return after_unit(job, 0);
    }

    const std::int64_t now = clock.epoch_seconds();
    const bool unchanged = job.counters.contains("waitAt") &&
                           tidy_counter_value(job.counters, "waitLast") ==
                               static_cast<std::int64_t>(*waiting);
    if (unchanged && now - tidy_counter_value(job.counters, "waitAt") >= kWaitPauseSeconds) {
        job.counters.erase("waitAt");
        return TidyRunOutcome::paused_with(fmt::format(fmt::runtime(kWaitNote), *waiting, 10));
    }
    if (!unchanged) {
        job.counters["waitLast"] = *waiting;
        job.counters["waitAt"] = now;
    }
    clock.sleep(kWaitSleep);
    return TidyRunOutcome::continued_with(0);
}

ApiResult<std::uint64_t> count_unreached_fetched_mails(const RequestContext& context,
                                                       const TidyJob& job) {
    return sum_over_chunks(fetched_ids(job), [&](std::span<const std::string> chunk)
                                                 -> ApiResult<std::uint64_t> {
        GatewayQuery query = chunk_query(context, chunk);
        query.query_filter("deleted_at", "is", "null")
            .query_filter("labels_edited_at", "is", "null")
            .query_filter("processing_status", "neq", "completed");
        if (job.scope.untagged_only) query.query_filter("ai_labels", "eq", "[]");
        auto total = gateway_select_with_total(*context.tables, context.access_token,
                                               "email_messages", query);
        if (!total) return refuse(map_gateway_error(std::move(total.error())));
        return *total;
    });
}

}  // namespace corvane
