// One sync pass of one mailbox: read its folder cursor, open INBOX, fetch the UIDs above the
// cursor in batches of 20 (a long pass on two connections) and store them while the next ones
// are fetched (read on a bounded pool of threads, written by one writer in UID order), whole
// batches at a time in immediate transactions together with the cursor that covers them; then
// report the outcome to the gateway, register the new mail, and about once an hour compare the
// whole INBOX with the gateway's rows.
//
// The cursor only ever moves past UIDs whose rows are committed, or that the server shows are
// gone, so a pass killed at any point loses no mail and a restarted pass adds no second row.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/database.h"
#include "base/error.h"
#include "mail/account_registry.h"
#include "mail/fetched_message.h"

namespace corvane {

struct MailContext;
struct MissingMailRef;

// How far a folder has been synced: its UIDVALIDITY when the cursor was written and the highest
// UID whose mail is stored (or known to be gone); 0 when none.
struct FolderCursor {
    std::uint32_t uidValidity = 0;
    std::uint32_t lastUid = 0;
    friend bool operator==(const FolderCursor&, const FolderCursor&) = default;
};

// Folder name to cursor, as the column `sync_cursor` of `mailbox_connections` holds it.
using FolderCursors = std::map<std::string, FolderCursor>;

// The whole map or a failure, never a part: white space may surround the object; a cursor
// missing "uidValidity" or "lastUid" or holding one twice, or a value that is not an integer in
// 0..4294967295, fails. Other members of a cursor are ignored.
Result<FolderCursors> read_folder_cursors(std::string_view text);

// The map as compact JSON, each cursor's members in the order uidValidity, lastUid.
std::string write_folder_cursors_json(const FolderCursors& cursors);

// Sets "INBOX" in `cursors` (in place, so later writes carry the same members) and stores the
// whole map in the mailbox's mirror row. A row that is missing is not an error.
Result<void> write_folder_cursor(std::string_view mailbox_id, Db& db, FolderCursors& cursors,
                                 std::uint32_t uid_validity, std::uint32_t last_uid);

// An unsigned 32-bit decimal (one leading "+" allowed), or none.
std::optional<std::uint32_t> read_u32_text(std::string_view text);

// "UIDVALIDITY:UID", two unsigned 32-bit decimals (one leading "+" allowed on each).
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_provider_message_id(
    std::string_view text);

// Stores a mail found in some folder as the INBOX row of the reference's gateway id at its
// registered numbers. True when a row with that id exists afterwards; false when the reference's
// numbers do not read (no database is opened then).
Result<bool> store_found_mail(const std::filesystem::path& db_path, std::string_view mailbox_id,
                              const MissingMailRef& reference, const FetchedMessage& message);

// When each mailbox's full INBOX comparison last succeeded (monotonic), process-wide. The
// listing is due when there is no entry or the entry is 3600 s old or older.
class InboxCheckTimes {
public:
    using Clock = std::chrono::steady_clock;
    bool due(const std::string& mailbox_id, Clock::time_point now) const;
    void record(const std::string& mailbox_id, Clock::time_point now);
    void clear();

private:
    mutable std::mutex lock_;
    std::map<std::string, Clock::time_point> times_;  // guarded by lock_
};

InboxCheckTimes& inbox_check_times();

inline constexpr std::chrono::seconds kInboxCheckInterval{3600};
inline constexpr std::size_t kSyncBatch = 20;
inline constexpr std::size_t kFirstPassLimit = 200;

// The clock of a pass; tests move it to make the hourly listing due or not.
struct SyncPassClock {
    std::function<std::chrono::steady_clock::time_point()> now;
};
SyncPassClock real_sync_pass_clock();

// What a pass did, for the caller's tests and tools; the pass records it itself.
struct SyncPassOutcome {
    std::optional<Error> error;
    std::uint32_t uid_validity = 0;
    std::optional<std::vector<std::uint32_t>> listed;  // when the full listing was made
    std::size_t created = 0;
};

// The pass for one account. Never fails toward its caller: every outcome is logged, reported
// to the gateway and written to the mirror row.
void sync_mailbox_once(const MailContext& mail, const MailAccount& account);
SyncPassOutcome sync_mailbox_once(const MailContext& mail, const MailAccount& account,
                                  const SyncPassClock& clock);

// Told of each transaction of the store once it is committed, with the INBOX cursor committed
// with it; called on the store's writer thread, which waits for it. For test tools that stop a
// pass at a known point of its storing.
struct InboxPassHooks {
    std::function<void(std::uint32_t last_uid)> committed;
    // A fetched batch was handed to the store, with the cursor that covers it; called on the
    // pass's own thread, in UID order, while the fetch of later batches goes on.
    std::function<void(std::uint32_t last_uid)> queued;
};

// Only the pass proper (cursor, session, batches), without reports and follow-ups: what the
// pass records and what a test tool runs alone.
SyncPassOutcome run_inbox_pass(const std::filesystem::path& db_path, const MailAccount& account,
                               bool full_listing, const InboxPassHooks& hooks = {});

}  // namespace corvane
