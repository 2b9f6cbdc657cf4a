// Removing a mailbox's local rows without holding the database for seconds.
//
// A removal first marks the mailbox row (`removal_started_at`): from then on no list of mailboxes
// shows it, the registry refresh and the connect flow pass it by, and the same address may be
// connected again beside it (the space-and-address uniqueness ignores marked rows). The mail,
// attachments, handling events and sent records under it then go in short transactions on a
// background thread, keyed by the marked row's id, so a new mailbox of the same address never
// loses a row. The mark is on disk: a pass cut short by the end of the program is taken up again
// at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/database.h"
#include "base/error.h"

namespace corvane {

// Marks the row `id` and, when `personal`, every unlinked row (server_linked 0) of `email`, on
// the caller's connection. Rows marked already keep their first time. Answers how many rows were
// marked now.
Result<std::int64_t> mark_mailboxes_for_removal(Db& db, std::string_view id, std::string_view email,
                                                bool personal);

// How a pass spaces its work. Each transaction aims at `batch_time` (the number of mails per
// batch follows the time the last one took, starting at `first_batch`), and the pass then leaves
// the database to others for `pause`. A writer waiting for the database tries again every 5 ms
// at most (`Db::set_busy_wait`), so a pause of twice that always meets one of its tries: the
// writer waits for one transaction and its pause at most. With SQLite's own wait, which backs
// off to 100 ms between tries, the pause had to grow with the transaction before it, to 60 ms
// after one of 100 ms.
struct RemovalPacing {
    std::chrono::milliseconds batch_time{100};
    std::chrono::milliseconds pause{10};
    std::int64_t first_batch = 100;
};

struct RemovalFigures {
    std::int64_t mailboxes = 0;  // marked rows removed for good
    std::int64_t mails = 0;
    std::int64_t batches = 0;
    std::chrono::microseconds longest_batch{0};  // the longest time the write lock was held
    std::chrono::microseconds locked{0};         // the write lock held, all transactions
    std::chrono::microseconds copying{0};        // copying the log into the file, no lock held
};

// Removes every marked row with everything under it, oldest mark first, until none is left
// (rows marked while it runs included). Errors: the database's; what was committed stays gone and
// the rest stays marked.
Result<RemovalFigures> remove_marked_mailboxes(const std::filesystem::path& db_path,
                                               const RemovalPacing& pacing = {});

// Runs `remove_marked_mailboxes` on the background thread "mailbox-removal", one pass at a time
// for the whole program: a start while a pass runs makes it look for marked rows once more when
// it ends. A failed pass is logged "[MAILBOX] 删除本机邮件失败：{}"; its rows wait for the next
// start. Called after a removal and once at start-up.
void start_mailbox_removals(const std::filesystem::path& db_path);

// True once no pass runs or waits; false when `timeout` passed first. For tests and shutdown.
bool wait_for_mailbox_removals(std::chrono::milliseconds timeout);

}  // namespace corvane
