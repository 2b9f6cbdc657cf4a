// The older INBOX mail that the regular sync never fetched, for mail tidy: fetched in bounded,
// resumable steps (at most 100 messages a call, stored 20 at a time, each batch in its own
// immediate transaction), and counted with the date of the mailbox's oldest message.
//
// Only INBOX is read, opened read-only; bodies are fetched with BODY.PEEK, so the server's \Seen
// flags never change. Every call blocks on the network and the database: run it on a worker or
// a thread of its own, never on the window thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time_text.h"
#include "mail/account_registry.h"
#include "mail/fetched_message.h"

namespace corvane {

inline constexpr std::size_t kBackfillUidsPerCall = 100;
inline constexpr std::size_t kBackfillBatch = 20;
inline constexpr std::size_t kBackfillDateChunk = 500;

// An open INBOX, read through four operations. The IMAP session is the one production source;
// it sends LOGOUT when it goes, on every way out.
class InboxSource {
public:
    virtual ~InboxSource() = default;
    // The UIDVALIDITY the folder was opened with.
    virtual std::uint32_t uid_validity() const = 0;
    // Without a cutoff every UID; with one, those since the UTC day before it. Ascending.
    virtual Result<std::vector<std::uint32_t>> search_uids(std::optional<SysTime> cutoff) = 0;
    virtual Result<std::vector<std::pair<std::uint32_t, SysTime>>> fetch_internal_dates(
        const std::vector<std::uint32_t>& uids) = 0;
    // Whole messages, in the order the server sent them.
    virtual Result<std::vector<FetchedMessage>> fetch_messages(
        const std::vector<std::uint32_t>& uids) = 0;
};

// Logs in with the account's settings, address and password and opens INBOX read-only.
Result<std::unique_ptr<InboxSource>> open_inbox_source(const MailAccount& account);

// The UIDs of the mailbox's local INBOX rows under `uid_validity`, on a connection of its own.
Result<std::unordered_set<std::uint32_t>> load_stored_inbox_uids(
    const std::filesystem::path& db_path, std::string_view mailbox_id, std::uint32_t uid_validity);

struct BackfillSelection {
    std::vector<std::uint32_t> uids;  // ascending
    std::uint32_t cursor = 0;         // the UID to resume after
    bool exhausted = false;           // no candidate left after the cursor
};

// The candidates above `cursor_uid` that are not stored, at or after the cutoff (checked by
// INTERNALDATE 500 UIDs at a time; a UID without a date is dropped), at most `limit` of them
// (none: no limit). When the limit cuts a chunk short the cursor is the last UID taken, so the
// rest of that chunk is looked at again on the next call.
Result<BackfillSelection> select_backfill_uids(InboxSource& source,
                                               const std::unordered_set<std::uint32_t>& stored,
                                               std::optional<SysTime> cutoff,
                                               std::uint32_t cursor_uid,
                                               std::optional<std::size_t> limit);

// Where a backfill resumes: the last UID handled and the UIDVALIDITY it belongs to, when known.
struct BackfillCursor {
    std::uint32_t uid = 0;
    std::optional<std::uint32_t> uid_validity;
};

struct BackfillOutcome {
    std::vector<std::uint32_t> new_uids;  // in storing order
    std::size_t processed = 0;            // selected UIDs covered by committed batches
    std::size_t inserted = 0;
    std::uint32_t uid_validity = 0;
    std::uint32_t next_cursor = 0;
    bool exhausted = false;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// One step of the backfill: at most 100 selected messages after the cursor (from UID 0 when the
// cursor belongs to another UIDVALIDITY), stored 20 at a time while the time budget lasts (tested
// before every batch). Batches committed before a failure stay; the failing one leaves nothing.
// A fetch failure after a committed batch is logged "[TIDY] 邮箱 {} 补收中断：{}" and answers what
// was stored; before one it fails the call.
Result<BackfillOutcome> store_backfilled_messages(
    const std::filesystem::path& db_path, const MailAccount& account,
    std::optional<SysTime> cutoff, BackfillCursor cursor, std::chrono::milliseconds budget,
    const SteadyClock& clock = std::chrono::steady_clock::now);

// The same step on an open source (the caller closes it).
Result<BackfillOutcome> store_backfilled_messages_from(
    InboxSource& source, const std::filesystem::path& db_path, std::string_view mailbox_id,
    std::optional<SysTime> cutoff, BackfillCursor cursor, std::chrono::milliseconds budget,
    const SteadyClock& clock);

struct UnfetchedCount {
    std::size_t count = 0;
    std::optional<SysTime> oldest;  // INTERNALDATE of the lowest UID, when asked for and known
};

// How many candidates (at or after the cutoff) are not stored locally, and, when asked for, how
// old the mailbox's oldest message is.
Result<UnfetchedCount> count_unfetched_mail(const std::filesystem::path& db_path,
                                            const MailAccount& account,
                                            std::optional<SysTime> cutoff, bool find_oldest);

// The body of one counting thread of the tidy estimate: runs `count_unfetched_mail` and hands the
// result on; when the estimate stopped waiting (the promise's future is gone) the result is
// dropped quietly.
void count_unfetched_mail_thread(std::filesystem::path db_path, MailAccount account,
                                 std::optional<SysTime> cutoff, bool find_oldest,
                                 std::promise<Result<UnfetchedCount>> result);

}  // namespace corvane
