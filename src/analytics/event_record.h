// The stored form of a usage event (the body of a queue row, uploaded as it is) and the event
// writer that screens, assembles and queues each event the analytics thread takes off the
// channel.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "analytics/state.h"
#include "analytics/track_event.h"
#include "base/database.h"

namespace corvane {

inline constexpr std::size_t kMaxEventRecordBytes = 65536;  // compact JSON of the record

// The locale of the environment: LC_ALL, or LANG when LC_ALL is unset or empty; the part before
// the first ".", "_" made "-", used when 2 to 10 bytes long and not "POSIX" ("zh_CN.UTF-8" gives
// "zh-CN"; "C" and "POSIX" give none).
std::optional<std::string> analytics_locale();

// The record of `event` with `properties` already screened: `landing_page` lifted out of them
// (kept when `normalize_landing_page` accepts it), a new event id, the install and session ids of
// `state`, `occurred_at` in local time with its offset. Keys in byte order.
nlohmann::json build_event_record(const TrackedEvent& event, nlohmann::json properties,
                                  const AnalyticsState& state);

// The event writer: screens and assembles under the state lock (waiting for it), then inserts the
// row with the signed-in account's owner key and trims the queue to its 5000 newest rows.
// Without a state the event is dropped; a record over 65,536 bytes is dropped with
// "[ANALYTICS] 事件超过 65536 字节，丢弃：<name>"; a failed insert or trim logs
// "[ANALYTICS] 写队列失败：…". Never fails its caller. The analytics thread only.
void enqueue_event(Db& db, const TrackedEvent& event, SharedAnalytics* shared,
                   SessionStore* session);

}  // namespace corvane
