/*
 * Runs the analytics thread's loop, which moves events from the channel into the queue database
 * and uploads them in batches. Each flush cleans the queue, chooses rows by sign-in state, posts
 * them and turns the reply into an outcome. That outcome sets when the next attempt may start.
 * Rows leave the queue once the server has settled them, and stay there after a temporary failure.
 * The server's switch, read from the shared state, stops both queueing and sending.
 */
#include "analytics/uploader.h"

#include <fmt/format.h>

#include <algorithm>

#include "analytics/event_record.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "gateway/workflow.h"
#include "session/session_store.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = SendOutcome::Kind;

std::int64_t uploader_unix_seconds(SysTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The difference is cut to whole seconds: 59.9 s counts as 59 and does not yet reach a period of
// 60.
bool at_least(Clock::time_point now, Clock::time_point since, std::chrono::seconds period) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= period;
}

// `code` as the number 40310 or the text "40310" (an optional leading "+").
bool refuses_for_good(const nlohmann::json& body) {
    auto code = body.find("code");
    if (code == body.end()) return false;
    if (code->is_number_integer()) return code->get<std::int64_t>() == 40310;
    if (code->is_number_float()) return false;
    if (!code->is_string()) return false;
    std::string_view text = code->get_ref<const std::string&>();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // Leading zeros don't count, so "+0040310" matches. For a text of zeros alone
    // `find_first_not_of` gives `npos`; `min` turns that into the full length and leaves an empty
    // text, which doesn't match.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    return text == "40310";
}

// The reply's "error" text, else its "code" as text, else "".
std::string reason_of(const nlohmann::json& body) {
    if (!body.is_object()) return "";
    if (auto error = body.find("error"); error != body.end() && error->is_string())
        return error->get<std::string>();
    if (auto code = body.find("code"); code != body.end()) {
        if (code->is_string()) return code->get<std::string>();
        if (code->is_number()) return code->dump();
    }
    return "";
}

Kind classify(const WorkflowReply& reply, bool& accepted) {
    // Used for replies that settle nothing: the rows stay queued, and the server's own delay is
    // preferred when it sent one.
    const Kind transient = reply.retry_after ? Kind::retry_after : Kind::retry_backoff;
    const nlohmann::json& body = reply.body;
    const bool object = body.is_object();
    switch (reply.status) {
        case 200:
            // A 200 is not a success here; only a 202 whose body has "accepted" is. A plain 200 is
            // retried unless its code refuses for good.
            return object && refuses_for_good(body) ? Kind::drop : transient;
        case 202:
            accepted = object && body.contains("accepted");
            return accepted ? Kind::done : transient;
        case 400: {
            auto error = object ? body.find("error") : body.end();
            return object && error != body.end() && error->is_string() &&
                           *error == "too_many_events"
                       ? Kind::split
                       : Kind::drop;
        }
        case 403:
            return Kind::drop;
        case 413:
            return Kind::split;
        default:
            return transient;
    }
}

// The oldest rows up to 50 and 261,120 bytes of bodies.
std::vector<QueueRow> take_batch(std::vector<QueueRow> rows) {
    std::vector<QueueRow> batch;
    std::size_t bytes = 0;
    for (QueueRow& row : rows) {
        // Stops at the first row that doesn't fit instead of looking for a smaller one, so a batch
        // is an unbroken run of the oldest rows. Bodies of 200,000 and 70,000 bytes make 270,000,
        // so only the first is taken.
        if (batch.size() == kBatchEvents || bytes + row.body.size() > kBatchBodyBytes) break;
        bytes += row.body.size();
        batch.push_back(std::move(row));
    }
    return batch;
}

nlohmann::json build_request(const std::vector<QueueRow>& batch, const std::optional<std::string>& token,
                             const UploaderContext& context) {
    // Runs again for each attempt, so a halved batch goes out with its own new id and time.
    nlohmann::json request = {
        {"batch_id", new_uuid_v4()},
        {"events", parse_batch_events(batch)},
        {"sent_at", format_rfc3339_millis(context.wall())},
    };
    if (token) {
        request["access_token"] = *token;
    } else {
        request["client_key"] = context.client_key;
        // Signed out, the installation id comes from the first event that parsed; it stays empty
        // when that event has no text there.
        const nlohmann::json& events = request["events"];
        std::string install_id;
        if (!events.empty() && events[0].is_object()) {
            auto id = events[0].find("install_id");
            if (id != events[0].end() && id->is_string()) install_id = id->get<std::string>();
        }
        request["install_id"] = install_id;
    }
    return request;
}

// Needs a batch with at least one row, which `flush_queue` ensures. It loops only to halve a batch
// the server found too large; any other reply ends it.
SendOutcome send_batch(Db& db, std::vector<QueueRow> batch, const std::optional<std::string>& token,
                       const UploaderContext& context) {
    for (;;) {
        const nlohmann::json request = build_request(batch, token, context);
        auto reply = post_workflow(*context.gateway, "analytics-collect", request,
                                   token ? std::optional<std::string_view>(*token) : std::nullopt);
        if (!reply) {
            log_line("[ANALYTICS] 发送失败：" + reply.error().full_text());
            return {Kind::retry_backoff};
        }
        bool accepted = false;
        const Kind kind = classify(*reply, accepted);
        switch (kind) {
            case Kind::split:
                if (batch.size() > 1) {
                    // Keeps the older half, so 50 rows shrink to 25, 12, 6, 3 and 1. The rows cut
                    // off were never removed from the database and wait for a later flush. A
                    // single row can't be split further, so it is deleted below to let the queue
                    // move on.
                    batch.resize(batch.size() / 2);
                    continue;
                }
                (void)remove_queue_row(db, batch.front().seq);
                return {Kind::done};
            case Kind::drop:
                log_line(fmt::format("[ANALYTICS] 这批不会被接收，丢弃：HTTP {} {}", reply->status,
                                     reason_of(reply->body)));
                for (const QueueRow& row : batch)
                    if (!remove_queue_row(db, row.seq)) break;
                return {Kind::done};
            case Kind::done: {
                // `classify` gives `done` only for an object body, so the lookup is valid.
                // Rejected events are counted for the log, then deleted along with the accepted
                // ones.
                const auto rejected = reply->body.find("rejected");
                if (rejected != reply->body.end() && rejected->is_array() && !rejected->empty())
                    log_line(fmt::format("[ANALYTICS] 有 {} 条被服务端拒绝，不重发", rejected->size()));
                for (const QueueRow& row : batch) {
                    if (auto removed = remove_queue_row(db, row.seq); !removed) {
                        log_line("[ANALYTICS] 删队列失败：" + removed.error().full_text());
                        break;
                    }
                }
                return {Kind::done};
            }
            default: {
                log_line(fmt::format("[ANALYTICS] 暂时发不出去：HTTP {} {}", reply->status,
                                     reason_of(reply->body)));
                if (kind == Kind::retry_after)
                    return {Kind::retry_after,
                            std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                *reply->retry_after, kLongestDelay.count())))};
                return {Kind::retry_backoff};
            }
        }
    }
}

// The loop's own memory, local to `run_analytics_uploader` and so used without a lock. `enabled`
// starts as true, so a stored "off" counts as a change at the first check and clears the queue.
struct Loop {
    Clock::time_point last_flush;
    Clock::time_point last_state_check;
    bool enabled = true;
    UploadSchedule schedule;
};

void check_state(Db& db, SharedAnalytics* shared, Loop& loop) {
    bool on = true;
    if (shared != nullptr) {
        // Waits for the lock, unlike the tracking side. The guard ends before the queue is
        // touched, so slow database work doesn't make other callers skip their analytics.
        std::lock_guard guard(shared->lock);
        AnalyticsState& state = shared->state;
        if (state.dirty) {
            state.dirty = false;
            save_analytics_state(state.state_file, state.persisted);
        }
        // Until the server's switch has been seen, analytics counts as on.
        on = state.persisted.enabled_account.value_or(true);
    }
    if (on == loop.enabled) return;
    if (!on) {
        log_line("[ANALYTICS] 服务端的埋点开关：关，清空队列、停止上报");
        if (auto cleared = clear_queue(db); !cleared)
            log_line("[ANALYTICS] 清队列失败：" + cleared.error().full_text());
    } else {
        log_line("[ANALYTICS] 服务端的埋点开关：开");
    }
    loop.enabled = on;
}

}  // namespace

// Doubles from one second: failures 1 to 6 give 1, 2, 4, 8, 16 and 32 s, and 7 to 9 give 60 s.
// From the 10th on it is `kLongestDelay`, which also keeps the shift small however long the
// failures go on.
std::chrono::seconds backoff_delay(unsigned failures) {
    if (failures == 0) return std::chrono::seconds(0);
    if (failures >= 10) return kLongestDelay;
    return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{1} << (failures - 1), 60));
}

void apply_outcome(UploadSchedule& schedule, const SendOutcome& outcome, Clock::time_point now) {
    switch (outcome.kind) {
        case Kind::done:
            schedule.next_attempt = now;
            schedule.failures = 0;
            break;
        case Kind::retry_after:
            // A delay named by the server counts as a failure too, so a later reply without one
            // continues further up the backoff steps.
            ++schedule.failures;
            schedule.next_attempt = now + std::min(outcome.delay, kLongestDelay);
            break;
        case Kind::retry_backoff:
            // Counted before the delay is computed, so the first failure waits 1 s, not 0.
            ++schedule.failures;
            schedule.next_attempt = now + backoff_delay(schedule.failures);
            break;
        // `nothing` leaves both the failure count and the next attempt as they were.
        default:
            break;
    }
}

nlohmann::json parse_batch_events(const std::vector<QueueRow>& rows) {
    nlohmann::json events = nlohmann::json::array();
    for (const QueueRow& row : rows) {
        // With exceptions off, a body that isn't valid JSON comes back as discarded and is left
        // out. The result can thus be shorter than `rows`, yet the skipped row stays in the batch
        // and is deleted with it.
        nlohmann::json parsed = nlohmann::json::parse(row.body, nullptr, false);
        if (!parsed.is_discarded()) events.push_back(std::move(parsed));
    }
    return events;
}

// Old rows expire even when there is no gateway; that case then returns no outcome, and the
// schedule is left alone. Rows of other accounts are deleted before a batch is read, and an empty
// owner stands for being signed out.
std::optional<SendOutcome> flush_queue(Db& db, const UploaderContext& context) {
    (void)expire_queue(db, uploader_unix_seconds(context.wall()) - kRetentionSeconds);
    if (!context.gateway) return std::nullopt;
    const std::string owner = analytics_owner_key(context.session.get()).value_or("");
    if (auto deleted = delete_other_accounts(db, owner); !deleted)
        log_line("[ANALYTICS] 清理其他账号的事件失败：" + deleted.error().full_text());
    const std::optional<std::string> token =
        context.session ? peek_access_token(*context.session) : std::nullopt;
    // A request needs either a token or the client key; with neither, the rows stay queued.
    if (!token && context.client_key.empty()) return SendOutcome{Kind::nothing};
    auto rows = token ? batch_signed_in(db, owner, kBatchRowsRead)
                      : batch_signed_out(db, kBatchRowsRead);
    if (!rows) {
        log_line("[ANALYTICS] 读队列失败：" + rows.error().full_text());
        return SendOutcome{Kind::nothing};
    }
    std::vector<QueueRow> batch = take_batch(std::move(*rows));
    if (batch.empty()) return SendOutcome{Kind::done};
    return send_batch(db, std::move(batch), token, context);
}

void run_analytics_uploader(ChannelReceiver<TrackedEvent> receiver, Db db,
                            std::shared_ptr<SharedAnalytics> shared, UploaderContext context) {
    const Clock::time_point start = context.monotonic();
    Loop loop;
    loop.last_flush = start;
    // Set one full period back so that the first pass reads the switch before any event is queued.
    loop.last_state_check = start - context.state_check_period;
    loop.schedule.next_attempt = start;
    for (;;) {
        // Returns after `receive_wait` even without an event, so the periodic work below also runs
        // when nothing is tracked.
        auto received = receiver.receive_for(context.receive_wait);
        Clock::time_point now = context.monotonic();
        if (at_least(now, loop.last_state_check, context.state_check_period)) {
            loop.last_state_check = now;
            check_state(db, shared.get(), loop);
        }
        // Ends without a last flush; rows already queued stay in the database.
        if (received.kind == Received<TrackedEvent>::Kind::closed) return;
        // The event waited for, then whatever else is already there; dropped while switched off.
        while (received.kind == Received<TrackedEvent>::Kind::value) {
            // Events are still received while switched off, which keeps the channel from filling
            // up.
            if (loop.enabled) enqueue_event(db, *received.value, shared.get(), context.session.get());
            received = receiver.try_receive();
        }
        if (!loop.enabled) continue;
        now = context.monotonic();
        // A flush is due after the period, or earlier once enough rows are waiting. If the count
        // fails, the period decides.
        if (!at_least(now, loop.last_flush, context.flush_period)) {
            auto count = count_queue(db);
            if (!count || *count < kEarlyFlushRows) continue;
        }
        // Tested before `last_flush` moves, so a flush held back by the schedule stays due and
        // runs on the first pass after the wait ends.
        if (now < loop.schedule.next_attempt) continue;
        loop.last_flush = now;
        // The clock is read again because sending takes time; the retry delay counts from the end
        // of the attempt.
        if (auto outcome = flush_queue(db, context)) apply_outcome(loop.schedule, *outcome, context.monotonic());
    }
}

}  // namespace corvane
