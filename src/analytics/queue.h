// The queue database "analytics.db": the usage events waiting to be uploaded, apart from the mail
// database so that a damaged queue never touches mail. One connection, owned by the analytics
// thread; every statement here runs on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/database.h"
#include "base/error.h"

namespace corvane {

// An event name that may stand between single quotes in SQL: a compile-time constant, checked
// while compiling to hold no quote.
struct QuotableName {
    consteval QuotableName(const char* name) : text(name) {  // NOLINT: implicit on purpose
        for (const char* c = name; *c != '\0'; ++c)
            if (*c == '\'') throw "an event name in SQL may hold no quote";
    }
    const char* text;
};

// The names, each between single quotes, joined by "," (an SQL IN list).
std::string quote_event_names(std::initializer_list<QuotableName> names);

// The only events kept by the owner migration and the only ones sent while nobody is signed in.
inline constexpr const char* kAppFirstLaunch = "app_first_launch";
inline constexpr const char* kAppSessionStarted = "app_session_started";
// `quote_event_names` of those two, in that order.
const std::string& anonymous_event_list();
bool is_anonymous_event(std::string_view name);

inline constexpr std::int64_t kQueueRowLimit = 5000;

// Opens (creating when missing) analytics.db, sets WAL and creates the table, then adds the
// `owner` column when it is missing. Adding the column and keeping only the anonymous events
// (rows queued before owners existed may belong to any account) happen in one transaction, so a
// failure between them leaves the file as it was and the next start tries again.
Result<Db> open_analytics_queue(const std::filesystem::path& file);

// One row: ignored when its event id is already queued.
Result<> insert_queue_row(Db& db, std::string_view event_id, std::string_view event_name,
                          std::string_view body, std::int64_t created_at, std::string_view owner);
// Keeps the `keep` newest rows.
Result<> trim_queue(Db& db, std::int64_t keep);
Result<std::int64_t> count_queue(Db& db);
// Deletes every row written before `before` (Unix seconds).
Result<> expire_queue(Db& db, std::int64_t before);
// Deletes the rows of every account but `owner` (all accounts' rows when it is empty).
Result<> delete_other_accounts(Db& db, std::string_view owner);
Result<> clear_queue(Db& db);
Result<> remove_queue_row(Db& db, std::int64_t seq);

struct QueueRow {
    std::int64_t seq = 0;
    std::string body;
};
// Reads columns 0 and 1 of a batch select.
QueueRow read_queue_row(const Stmt& stmt);
// The oldest rows without owner or of `owner`, at most `limit`.
Result<std::vector<QueueRow>> batch_signed_in(Db& db, std::string_view owner, std::int64_t limit);
// The oldest ownerless anonymous-event rows, at most `limit`.
Result<std::vector<QueueRow>> batch_signed_out(Db& db, std::int64_t limit);

}  // namespace corvane
