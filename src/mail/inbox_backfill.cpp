/*
 * Fetches INBOX messages that the local database lacks, in bounded steps that a cursor lets the
 * next call continue. A call opens the mailbox, loads the UIDs stored under its UIDVALIDITY,
 * selects the missing ones above the cursor in ascending order, then fetches and stores them batch
 * by batch until the selection or the time budget runs out. Counting uses the same selection
 * without cursor or limit and fetches no message. Selecting works through the InboxSource
 * interface, so it does not depend on a live session.
 */
#include "mail/inbox_backfill.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/database.h"
#include "base/logging.h"
#include "mail/imap_commands.h"
#include "mail/imap_session.h"
#include "mail/store_message.h"

namespace corvane {

namespace {

// INBOX over an IMAP session; LOGOUT on every way out.
class ImapInboxSource final : public InboxSource {
public:
    ImapInboxSource(ImapSession session, std::uint32_t uid_validity)
        : session_(std::move(session)), uid_validity_(uid_validity) {}
    // Blocks until the server answers or the session's time-out strikes; the result is dropped
    // because a destructor has no way to report it.
    ~ImapInboxSource() override { (void)session_.command("LOGOUT"); }
    ImapInboxSource(const ImapInboxSource&) = delete;
    ImapInboxSource& operator=(const ImapInboxSource&) = delete;

    std::uint32_t uid_validity() const override { return uid_validity_; }

    Result<std::vector<std::uint32_t>> search_uids(std::optional<SysTime> cutoff) override {
        return cutoff ? imap_search_since(session_, *cutoff) : imap_list_all_uids(session_);
    }

    Result<std::vector<std::pair<std::uint32_t, SysTime>>> fetch_internal_dates(
        const std::vector<std::uint32_t>& uids) override {
        return imap_fetch_received_times(session_, uids);
    }

    Result<std::vector<FetchedMessage>> fetch_messages(
        const std::vector<std::uint32_t>& uids) override {
        return imap_fetch_messages(session_, uids);
    }

private:
    ImapSession session_;
    std::uint32_t uid_validity_;
};

// One batch in one immediate transaction: all of it is stored, or none.
Result<std::vector<std::uint32_t>> store_batch(const std::filesystem::path& db_path,
                                               std::string_view mailbox_id,
                                               std::uint32_t uid_validity,
                                               const std::vector<FetchedMessage>& messages) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    auto transaction = begin_immediate(*db);
    if (!transaction) return fail(std::move(transaction.error()));
    std::vector<std::uint32_t> inserted;
    for (const FetchedMessage& message : messages) {
        auto stored = store_fetched_messages(*db, mailbox_id, uid_validity, message, std::nullopt);
        if (!stored) return fail(std::move(stored.error()));
        if (*stored) inserted.push_back(message.uid);
    }
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return inserted;
}

}  // namespace

Result<std::unique_ptr<InboxSource>> open_inbox_source(const MailAccount& account) {
    auto session =
        imap_connect(imap_connect_params(account.settings, account.email, account.password));
    if (!session) return fail(std::move(session.error()));
    auto validity = imap_select_folder(*session, "INBOX");
    if (!validity) {
        (void)session->command("LOGOUT");
        return fail(std::move(validity.error()));
    }
    return std::unique_ptr<InboxSource>(
        std::make_unique<ImapInboxSource>(std::move(*session), *validity));
}

// A UID has a meaning only together with its UIDVALIDITY. Rows kept under another value are left
// out, as their numbers would hide messages that have not been fetched.
Result<std::unordered_set<std::uint32_t>> load_stored_inbox_uids(
    const std::filesystem::path& db_path, std::string_view mailbox_id,
    std::uint32_t uid_validity) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    auto stmt = db->prepare(
        "SELECT uid FROM email_messages WHERE mailbox_id = ?1 AND folder = ?2 AND uid_validity = ?3");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(mailbox_id, "INBOX", static_cast<std::int64_t>(uid_validity));
        !bound)
        return fail(std::move(bound.error()));
    std::unordered_set<std::uint32_t> uids;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) break;
        // NULL and values outside 32 bits are skipped, not truncated: 4294967297 would turn into 1
        // and make message 1 look stored.
        if (auto uid = stmt->column_optional_int64(0); uid && *uid >= 0 && *uid <= UINT32_MAX)
            uids.insert(static_cast<std::uint32_t>(*uid));
    }
    return uids;
}

namespace {

// The selection from the UIDs the search found.
Result<BackfillSelection> select_from_found(InboxSource& source,
                                            const std::vector<std::uint32_t>& found,
                                            const std::unordered_set<std::uint32_t>& stored,
                                            std::optional<SysTime> cutoff,
                                            std::uint32_t cursor_uid,
                                            std::optional<std::size_t> limit) {
    std::vector<std::uint32_t> kept;
    for (std::uint32_t uid : found)
        if (uid > cursor_uid && !stored.contains(uid)) kept.push_back(uid);
    // Ascending order is what gives the cursor its meaning, that all below it has been dealt with;
    // it also brings duplicates together for unique.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

    BackfillSelection selection{{}, cursor_uid, false};
    for (std::size_t at = 0; at < kept.size(); at += kBackfillDateChunk) {
        std::vector<std::uint32_t> chunk(
            kept.begin() + static_cast<std::ptrdiff_t>(at),
            kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), at + kBackfillDateChunk)));
        std::vector<std::uint32_t> taken;
        // A date search in IMAP compares whole days, so found may include messages from the
        // cutoff's day but before its time. The exact test is made here, against the dates fetched
        // for this chunk.
        if (cutoff) {
            auto dates = source.fetch_internal_dates(chunk);
            if (!dates) return fail(std::move(dates.error()));
            std::unordered_map<std::uint32_t, SysTime> by_uid(dates->begin(), dates->end());
            for (std::uint32_t uid : chunk) {
                auto date = by_uid.find(uid);
                if (date != by_uid.end() && date->second >= *cutoff) taken.push_back(uid);
            }
        } else {
            taken = chunk;
        }
        if (limit) {
            // Cannot wrap around: the selection is still below the limit here, because reaching it
            // returns below, and a limit of 0 gives 0 - 0 on the first pass.
            const std::size_t room = *limit - selection.uids.size();
            if (taken.size() >= room) {
                // With a limit of 5, 3 selected and 4 taken from this chunk, room is 2: two are
                // added and the cursor stops at the second, so the next call sees the other two
                // again. exhausted stays false even when the limit is met exactly, as later UIDs
                // may remain.
                selection.uids.insert(selection.uids.end(), taken.begin(),
                                      taken.begin() + static_cast<std::ptrdiff_t>(room));
                if (!selection.uids.empty()) selection.cursor = selection.uids.back();
                return selection;
            }
        }
        selection.uids.insert(selection.uids.end(), taken.begin(), taken.end());
        // Moves past the whole chunk, rejected UIDs included. If of 10, 11 and 12 only 10 is
        // recent enough, the cursor becomes 12, and the next call does not ask for the dates of 11
        // and 12 again.
        selection.cursor = chunk.back();
    }
    selection.exhausted = true;
    return selection;
}

}  // namespace

Result<BackfillSelection> select_backfill_uids(InboxSource& source,
                                               const std::unordered_set<std::uint32_t>& stored,
                                               std::optional<SysTime> cutoff,
                                               std::uint32_t cursor_uid,
                                               std::optional<std::size_t> limit) {
    auto found = source.search_uids(cutoff);
    if (!found) return fail(std::move(found.error()));
    return select_from_found(source, *found, stored, cutoff, cursor_uid, limit);
}

Result<BackfillOutcome> store_backfilled_messages_from(
    InboxSource& source, const std::filesystem::path& db_path, std::string_view mailbox_id,
    std::optional<SysTime> cutoff, BackfillCursor cursor, std::chrono::milliseconds budget,
    const SteadyClock& clock) {
    // The budget covers loading and searching as well, but not the connecting done by
    // store_backfilled_messages before this call.
    const auto started = clock();
    BackfillOutcome outcome;
    outcome.uid_validity = source.uid_validity();
    auto stored = load_stored_inbox_uids(db_path, mailbox_id, outcome.uid_validity);
    if (!stored) return fail(std::move(stored.error()));
    // A cursor of another UIDVALIDITY names messages that no longer exist under these numbers.
    const std::uint32_t resolved =
        cursor.uid_validity && *cursor.uid_validity != outcome.uid_validity ? 0 : cursor.uid;
    auto selection =
        select_backfill_uids(source, *stored, cutoff, resolved, kBackfillUidsPerCall);
    if (!selection) return fail(std::move(selection.error()));

    std::uint32_t resume = resolved;
    std::size_t at = 0;
    while (at < selection->uids.size()) {
        // Looked at only between batches, so one already begun is finished and may overrun the
        // budget. With a budget of 0 no batch is fetched.
        if (clock() - started >= budget) break;
        const std::size_t end = std::min(selection->uids.size(), at + kBackfillBatch);
        const std::vector<std::uint32_t> batch(
            selection->uids.begin() + static_cast<std::ptrdiff_t>(at),
            selection->uids.begin() + static_cast<std::ptrdiff_t>(end));
        auto fetched = source.fetch_messages(batch);
        if (!fetched) {
            // Before the first stored batch a fetch failure is the caller's error. After it the
            // call succeeds with what it has, and resume points at the end of the last stored
            // batch, so the next call retries the failed one.
            if (outcome.processed == 0) return fail(std::move(fetched.error()));
            log_line(fmt::format("[TIDY] 邮箱 {} 补收中断：{}", mailbox_id,
                                 fetched.error().full_text()));
            break;
        }
        auto inserted = store_batch(db_path, mailbox_id, outcome.uid_validity, *fetched);
        // Batches committed earlier stay in the database; a repeat from the old cursor leaves them
        // out through the stored UIDs.
        if (!inserted) return fail(std::move(inserted.error()));
        outcome.new_uids.insert(outcome.new_uids.end(), inserted->begin(), inserted->end());
        outcome.processed += batch.size();
        resume = batch.back();
        at = end;
    }
    outcome.inserted = outcome.new_uids.size();
    // Also true for an empty selection. Only when all of it is done may the cursor jump to
    // selection->cursor, which can lie beyond the last selected UID; after a break that would skip
    // messages never fetched. With 10, 20, 30 and 40 selected and a stop after 20, the next call
    // starts above 20.
    if (at == selection->uids.size()) {
        outcome.next_cursor = selection->cursor;
        outcome.exhausted = selection->exhausted;
    } else {
        outcome.next_cursor = resume;
        outcome.exhausted = false;
    }
    return outcome;
}

Result<BackfillOutcome> store_backfilled_messages(const std::filesystem::path& db_path,
                                                  const MailAccount& account,
                                                  std::optional<SysTime> cutoff,
                                                  BackfillCursor cursor,
                                                  std::chrono::milliseconds budget,
                                                  const SteadyClock& clock) {
    auto source = open_inbox_source(account);
    if (!source) return fail(std::move(source.error()));
    return store_backfilled_messages_from(**source, db_path, account.id, cutoff, cursor, budget,
                                          clock);
}

Result<UnfetchedCount> count_unfetched_mail(const std::filesystem::path& db_path,
                                            const MailAccount& account,
                                            std::optional<SysTime> cutoff, bool find_oldest) {
    auto source = open_inbox_source(account);
    if (!source) return fail(std::move(source.error()));
    auto stored = load_stored_inbox_uids(db_path, account.id, (*source)->uid_validity());
    if (!stored) return fail(std::move(stored.error()));
    auto found = (*source)->search_uids(cutoff);
    if (!found) return fail(std::move(found.error()));
    // Every UID is above cursor 0, since IMAP numbers start at 1, and without a limit the
    // selection covers the whole search result.
    auto selection = select_from_found(**source, *found, *stored, cutoff, 0, std::nullopt);
    if (!selection) return fail(std::move(selection.error()));
    UnfetchedCount count{selection->uids.size(), std::nullopt};
    if (find_oldest) {
        // Without a cutoff the search above was already the whole INBOX: a second one of a large
        // mailbox would only repeat it.
        auto all = cutoff ? (*source)->search_uids(std::nullopt)
                          : Result<std::vector<std::uint32_t>>(std::move(*found));
        if (!all) return fail(std::move(all.error()));
        if (!all->empty()) {
            // UIDs rise in order of arrival, so the lowest stands for the oldest message and one
            // date is enough. Stored messages count too. For an empty INBOX or a missing date
            // oldest stays unset.
            const std::uint32_t lowest = *std::min_element(all->begin(), all->end());
            auto dates = (*source)->fetch_internal_dates({lowest});
            if (!dates) return fail(std::move(dates.error()));
            for (const auto& [uid, date] : *dates)
                if (uid == lowest) count.oldest = date;
        }
    }
    return count;
}

// Thread entry point: takes its arguments by value, so it depends on nothing the starting thread
// may destroy.
void count_unfetched_mail_thread(std::filesystem::path db_path, MailAccount account,
                                 std::optional<SysTime> cutoff, bool find_oldest,
                                 std::promise<Result<UnfetchedCount>> result) {
    // A promise whose future is gone takes the value without complaint: a late count is dropped.
    result.set_value(count_unfetched_mail(db_path, account, cutoff, find_oldest));
}

}  // namespace corvane
