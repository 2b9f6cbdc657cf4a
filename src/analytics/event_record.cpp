/*
 * Turns one usage event into the JSON text that waits in the queue, and writes it there. The
 * properties are screened first, then joined with build, installation and session data, then the
 * record is dumped, measured and inserted. The state lock covers only the screening and assembly,
 * so no database wait happens under it. An oversized record or a failed write ends in a log line,
 * not in an error for the caller.
 */
#include "analytics/event_record.h"

#include <cstdlib>

#include "analytics/property_screen.h"
#include "analytics/queue.h"
#include "base/build_info.h"
#include "base/logging.h"
#include "base/uuid.h"
#include "program/build_settings.h"

namespace corvane {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty value means unset, as POSIX reads LC_ALL.
    if (value == nullptr || *value == '\0') return std::nullopt;
    // Copied at once, because the storage getenv points to may change when the environment does.
    return std::string(value);
}

}  // namespace

std::optional<std::string> analytics_locale() {
    std::optional<std::string> value = environment("LC_ALL");
    // LANG is asked only when LC_ALL is unset or empty: LC_ALL=C ends with no locale, whatever
    // LANG says.
    if (!value) value = environment("LANG");
    if (!value) return std::nullopt;
    std::string locale = value->substr(0, value->find('.'));
    for (char& c : locale)
        if (c == '_') c = '-';
    // The length is in bytes and taken after the cut at the dot: "sr_RS@latin" has no dot, stays
    // 11 bytes long and gives none.
    if (locale.size() < 2 || locale.size() > 10 || locale == "POSIX") return std::nullopt;
    return locale;
}

nlohmann::json build_event_record(const TrackedEvent& event, nlohmann::json properties,
                                  const AnalyticsState& state) {
    std::optional<std::string> landing;
    if (auto found = properties.find("landing_page"); found != properties.end()) {
        if (found->is_string()) landing = normalize_landing_page(found->get_ref<const std::string&>());
        // Erased only after the text was read, since the erase destroys it. A landing page that is
        // no string or is refused leaves the properties too, and the record then has no such key.
        properties.erase(found);
    }
    nlohmann::json record = {
        {"app_version", running_version()},
        {"arch", kBuildArch},
        {"event_id", new_uuid_v4()},
        {"event_name", event.name},
        {"install_id", state.persisted.install_id},
        {"occurred_at", to_rfc3339_with_offset(event.at, local_utc_offset_seconds(event.at), 3,
                                               false)},
        {"os", kBuildOs},
        {"properties", std::move(properties)},
        {"session_id", state.session_id},
        {"source", "desktop"},
    };
    if (auto locale = analytics_locale()) record["locale"] = *locale;
    if (landing) record["landing_page"] = *landing;
    return record;
}

void enqueue_event(Db& db, const TrackedEvent& event, SharedAnalytics* shared,
                   SessionStore* session) {
    if (shared == nullptr) return;
    nlohmann::json record;
    {
        std::lock_guard guard(shared->lock);
        record = build_event_record(event, screen_event_properties(event.properties), shared->state);
    }
    // The replace handler matters: with the default one, dump throws on text that is not valid
    // UTF-8.
    const std::string body = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (body.size() > kMaxEventRecordBytes) {
        log_line("[ANALYTICS] 事件超过 65536 字节，丢弃：" + event.name);
        return;
    }
    // The empty owner marks a row as written while signed out; the queue's batch queries rely on
    // it.
    const std::string owner = analytics_owner_key(session).value_or("");
    const std::int64_t created_at = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
    // The row and the trim it calls for are one write: one commit waits for the disk, not two,
    // and the queue is never seen over its limit.
    auto written = begin_immediate(db).and_then([&](Transaction transaction) {
        // Each step runs only if the one before it succeeded, so the commit is reached only after
        // both insert and trim. The column gets the same event id as the body.
        return insert_queue_row(db, record["event_id"].get<std::string>(), event.name, body,
                                created_at, owner)
            .and_then([&] { return trim_queue(db, kQueueRowLimit); })
            .and_then([&] { return transaction.commit(); });
    });
    if (!written) log_line("[ANALYTICS] 写队列失败：" + written.error().full_text());
}

}  // namespace corvane
