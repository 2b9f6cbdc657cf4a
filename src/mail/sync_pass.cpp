#include "mail/sync_pass.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <set>
#include <thread>

#include "analytics/track_event.h"
#include "mail/mail_context.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "mail/imap_commands.h"
#include "mail/imap_session.h"
#include "mail/mail_records.h"
#include "mail/other_folders.h"
#include "mail/store_message.h"
#include "mail/sync_status.h"
#include "runtime/named_thread.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr const char* kSyncPassInbox = "INBOX";
constexpr std::size_t kErrorTextChars = 500;
// Reading the mail of a pass is a fraction of the CPU its fetch and store take (2,000 mails
// of the sync benchmark: about a quarter of a second in all), and the fetch, the writer and the
// checkpointer each keep a core busy; more readers only take cores from them.
constexpr std::size_t kMaxParseThreads = 4;
// A pass of this many batches or more fetches on a second connection beside its own: below it
// the second login costs about what it saves.
constexpr std::size_t kSecondConnectionFromBatches = 8;
// The second connection's handshake, greeting and login wait at most this long for the server:
// the pass ends only once its second connection has, and a server that takes the connection and
// then says nothing would otherwise hold the end of the pass for the whole time-out of a read.
constexpr std::chrono::milliseconds kSecondConnectionSetupTimeout{5000};
// Fetched batches waiting to be read and stored, at most, and their raw bytes at most.
constexpr std::size_t kQueuedBatches = 16;
constexpr std::size_t kQueuedBytes = 64u << 20;
// A transaction of the store holds the write lock, and other writers of the program wait for
// it; a first pass of 200 still commits in steps.
constexpr std::size_t kTransactionMails = 100;
// The log is copied into the database file after each commit; at kLogLimitFrames pages of 4 KiB
// the writer waits until all of it is copied, so that the log starts again from its beginning
// (16 MB: about five transactions of the store).
constexpr std::size_t kLogLimitFrames = 4000;
constexpr std::size_t kLogPageBytes = 4096;

constexpr const char* kSelectCursor = "SELECT sync_cursor FROM mailbox_connections WHERE id = ?1";
constexpr const char* kWriteCursor =
    "UPDATE mailbox_connections SET sync_cursor = ?2 WHERE id = ?1";
constexpr const char* kRecordSuccess =
    "UPDATE mailbox_connections SET status = 'connected', last_synced_at = ?2, last_error = "
    "NULL, updated_at = ?2 WHERE id = ?1";
constexpr const char* kRecordFailure =
    "UPDATE mailbox_connections SET status = 'error', last_error = ?2, updated_at = ?3 WHERE id "
    "= ?1";

std::optional<std::uint32_t> read_u32_member(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n <= 0xffffffffull) return static_cast<std::uint32_t>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        if (n >= 0 && n <= 0xffffffffll) return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

// The cursor text of the mirror row; an unreadable text counts as no cursor at all.
Result<FolderCursors> load_cursors(Db& db, std::string_view mailbox_id) {
    auto stmt = db.prepare(kSelectCursor);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(mailbox_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step != Stmt::Step::row) return fail("本机没有这个邮箱的记录");
    auto text = stmt->column_optional_text(0);
    if (!text) return FolderCursors{};
    auto cursors = read_folder_cursors(*text);
    return cursors ? std::move(*cursors) : FolderCursors{};
}

// A file of the store whose dirty pages the kernel is asked to start writing to the disk now,
// without waiting for them: the flushes that make the store durable (each copy's, the close's)
// then find most of those bytes already written instead of all of them still in memory. Only a
// hint, on a read-only descriptor of its own: what is durable when stays SQLite's to decide.
class WritebackFile {
public:
    explicit WritebackFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~WritebackFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    WritebackFile(const WritebackFile&) = delete;
    WritebackFile& operator=(const WritebackFile&) = delete;
    void start_writeback() const {
        if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

private:
    int fd_;
};

// The pass after the fetch, on threads of its own: the fetch (the pass's thread) hands over whole
// batches, each with the cursor that covers it; up to `parse_threads` workers read the messages
// of any queued batch (each message is independent until it is written); one writer stores the
// batches in UID order on the pass's connection, as many whole batches per transaction as are
// read when it comes to them (up to kTransactionMails), each transaction committed together with
// the cursor of its last batch. Rows and cursor so still move together by whole batches, and
// the rows go in in the order the server numbered the mail.
//
// The queue of fetched mail is bounded (kQueuedBatches batches, kQueuedBytes bytes, but always
// one batch), so the fetch waits for the store rather than holding a whole mailbox in memory.
//
// The WAL is copied into the database file on a connection of its own while the writer goes on
// (the writer's connection does not checkpoint). A copy cannot finish while the writer keeps
// adding frames, and a log that is never wholly copied is never started again: it grew to the
// size of the whole pass (70 MB for 2,000 mails), all of it written to the disk beside the
// database and deleted by the close (60 ms). So once the log is long the writer waits for one
// whole copy before its next transaction; the log then starts again, and at the end of a large
// pass only its last frames are left to the checkpoint that closing the pass's connection makes.
// Each commit is copied as soon as it is in, so that when the writer has to wait, all but its
// last transaction is copied already and the wait is for that one alone.
class StorePipeline {
public:
    StorePipeline(Db& db, std::filesystem::path db_path, std::string_view mailbox_id,
                  std::uint32_t uid_validity, FolderCursors& cursors, const InboxPassHooks& hooks)
        : db_(db), db_path_(std::move(db_path)), mailbox_id_(mailbox_id),
          uid_validity_(uid_validity), cursors_(cursors), hooks_(hooks) {}
    StorePipeline(const StorePipeline&) = delete;
    StorePipeline& operator=(const StorePipeline&) = delete;

    // Also when the pass is left by an exception: the threads are stopped before what they use
    // goes away; a transaction in progress rolls back.
    ~StorePipeline() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_all();
        join();
    }

    Result<void> start(std::size_t parse_threads) {
        sqlite3_wal_hook(db_.handle(), &StorePipeline::log_grew, this);
        hooked_ = true;
        for (std::size_t n = 0; n < parse_threads; ++n) {
            auto thread = spawn_named_thread("sync-read", [this] { parse_loop(); });
            if (!thread) return fail(std::move(thread.error()));
            threads_.push_back(std::move(*thread));
        }
        auto writer = spawn_named_thread("sync-store", [this] { write_loop(); });
        if (!writer) return fail(std::move(writer.error()));
        threads_.push_back(std::move(*writer));
        auto checkpointer = spawn_named_thread("sync-checkpoint", [this] { checkpoint_loop(); });
        if (!checkpointer) return fail(std::move(checkpointer.error()));
        threads_.push_back(std::move(*checkpointer));
        return {};
    }

    // Queues a batch; waits while the queue is full. False once the store has failed (the pass
    // then ends with `finish`'s error).
    bool push(std::vector<FetchedMessage> messages, std::uint32_t last_uid) {
        auto batch = std::make_shared<Batch>();
        batch->read.resize(messages.size());
        for (const auto& m : messages) batch->bytes += m.raw.size();
        batch->messages = std::move(messages);
        batch->last_uid = last_uid;
        std::unique_lock guard(lock_);
        room_.wait(guard, [&] {
            return error_ || stopping_ || queue_.empty() ||
                   (queue_.size() < kQueuedBatches && queued_bytes_ + batch->bytes <= kQueuedBytes);
        });
        if (error_ || stopping_) return false;
        queued_bytes_ += batch->bytes;
        queue_.push_back(batch);
        if (batch->messages.empty()) {
            ready_.notify_one();
        } else {
            unparsed_.push_back(batch.get());
            work_.notify_all();
        }
        guard.unlock();
        if (hooks_.queued) hooks_.queued(last_uid);
        return true;
    }

    // Stores everything queued and ends the threads: the number of rows created, or the first
    // failure (the batches committed before it stay).
    Result<std::size_t> finish() {
        {
            std::lock_guard guard(lock_);
            closed_ = true;
        }
        wake_all();
        join();
        if (error_) return fail(std::move(*error_));
        return created_;
    }

    // After `finish`: whether the mirror row holds the cursors as they are now, written by the
    // store's last commit.
    bool cursors_committed() const { return cursors_committed_; }

private:
    struct Batch {
        std::vector<FetchedMessage> messages;
        std::vector<ReadMessage> read;  // element n for message n
        std::uint32_t last_uid = 0;
        std::size_t bytes = 0;
        std::size_t handed_out = 0;  // messages given to a parse worker
        std::size_t read_count = 0;  // messages read
    };

    void wake_all() {
        work_.notify_all();
        ready_.notify_all();
        room_.notify_all();
        committed_.notify_all();
        copied_.notify_all();
    }

    void join() {
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        if (hooked_) {
            sqlite3_wal_hook(db_.handle(), nullptr, nullptr);
            hooked_ = false;
        }
    }

    static int log_grew(void* self, sqlite3*, const char*, int frames) {
        auto* pipeline = static_cast<StorePipeline*>(self);
        std::lock_guard guard(pipeline->lock_);
        pipeline->log_frames_ = static_cast<std::size_t>(frames);
        // The log started again from its beginning: nothing in it is copied yet.
        if (pipeline->log_frames_ < pipeline->copied_frames_) {
            pipeline->copied_frames_ = 0;
            pipeline->tried_at_frames_ = 0;
        }
        pipeline->committed_.notify_all();
        return SQLITE_OK;
    }

    // Under lock_.
    void record_failure(Error error) {
        if (!error_) error_ = std::move(error);
        wake_all();
    }

    // Under lock_: nothing more will be pushed, what is queued fits in one transaction, and
    // storing it keeps the log within half the limit past it (each mail adds about twice its
    // source to the log: the source and its text).
    bool last_transaction_fits() const {
        if (!closed_) return false;
        std::size_t mails = 0;
        for (const auto& batch : queue_) mails += batch->messages.size();
        const std::size_t frames = 2 * queued_bytes_ / kLogPageBytes;
        return mails <= kTransactionMails &&
               log_frames_ + frames <= kLogLimitFrames + kLogLimitFrames / 2;
    }

    bool front_is_read() const {
        return !queue_.empty() && queue_.front()->read_count == queue_.front()->messages.size();
    }

    void parse_loop() {
        for (;;) {
            Batch* batch = nullptr;
            std::size_t n = 0;
            {
                std::unique_lock guard(lock_);
                work_.wait(guard, [&] { return stopping_ || error_ || closed_ || !unparsed_.empty(); });
                if (stopping_ || error_ || unparsed_.empty()) return;
                batch = unparsed_.front();
                n = batch->handed_out++;
                if (batch->handed_out == batch->messages.size()) unparsed_.pop_front();
            }
            // The batch stays queued, and so alive, until all its messages are read.
            try {
                batch->read[n] = read_fetched_message(batch->messages[n]);
            } catch (const std::exception& e) {
                std::lock_guard guard(lock_);
                record_failure(make_error(fmt::format("邮件读不了：{}", e.what())));
                return;
            }
            std::lock_guard guard(lock_);
            if (++batch->read_count == batch->messages.size()) ready_.notify_one();
        }
    }

    void write_loop() {
        // However the writer ends, the checkpointer learns that no more commits will come.
        struct Done {
            StorePipeline& pipeline;
            ~Done() {
                std::lock_guard guard(pipeline.lock_);
                pipeline.writer_done_ = true;
                pipeline.committed_.notify_all();
            }
        } done{*this};
        try {
            for (;;) {
                {
                    std::unique_lock guard(lock_);
                    ready_.wait(guard, [&] {
                        return stopping_ || error_ || front_is_read() || (closed_ && queue_.empty());
                    });
                    if (stopping_ || error_ || queue_.empty()) return;
                }
                if (auto stored = store_one_transaction(); !stored) {
                    std::lock_guard guard(lock_);
                    record_failure(std::move(stored.error()));
                    return;
                }
            }
        } catch (const std::exception& e) {
            std::lock_guard guard(lock_);
            record_failure(make_error(fmt::format("邮件存不了：{}", e.what())));
        }
    }

    // The read batches at the front of the queue in one immediate transaction with their cursor.
    Result<void> store_one_transaction() {
        keep_log_short();
        auto transaction = begin_immediate(db_);
        if (!transaction) return fail(std::move(transaction.error()));
        // Asked once in each transaction, never kept beyond it: see `inbox_rekey_possible`.
        auto rekey_possible = inbox_rekey_possible(db_, mailbox_id_, uid_validity_);
        if (!rekey_possible) return fail(std::move(rekey_possible.error()));
        std::size_t mails = 0, created = 0;
        std::uint32_t covered = 0;
        for (;;) {
            std::shared_ptr<Batch> batch;
            {
                std::lock_guard guard(lock_);
                if (stopping_ || !front_is_read() || (mails > 0 && mails >= kTransactionMails))
                    break;
                batch = std::move(queue_.front());
                queue_.pop_front();
                queued_bytes_ -= batch->bytes;
                room_.notify_one();
            }
            for (std::size_t n = 0; n < batch->messages.size(); ++n) {
                auto stored =
                    store_read_message(db_, mailbox_id_, uid_validity_, batch->messages[n],
                                       batch->read[n], std::nullopt, *rekey_possible);
                if (!stored) return fail(std::move(stored.error()));
                if (*stored) ++created;
            }
            mails += batch->messages.size();
            covered = batch->last_uid;
        }
        {
            std::lock_guard guard(lock_);
            if (stopping_) return {};  // rolled back: the cursor stays below these batches
        }
        // The map is only changed once the commit went through, so a failed transaction leaves
        // the cursor the next one or the final write would carry where it was.
        FolderCursors next = cursors_;
        if (auto written = write_folder_cursor(mailbox_id_, db_, next, uid_validity_, covered);
            !written) {
            return fail(std::move(written.error()));
        }
        if (auto committed = transaction->commit(); !committed)
            return fail(std::move(committed.error()));
        cursors_ = std::move(next);
        cursors_committed_ = true;
        {
            std::lock_guard guard(lock_);
            created_ += created;
            committed_.notify_one();
        }
        if (hooks_.committed) hooks_.committed(covered);
        return {};
    }

    // Copies the committed frames of the WAL into the database file whenever a commit has added
    // some since the last copy began, until the writer is done, so that neither the writer's wait
    // at the log's limit nor the close finds more than the last transaction left to copy. Starts
    // the disk writing each commit's frames of the WAL, and each copy's pages of the database
    // file, as soon as they are written (WritebackFile). A failed or busy copy is left to the
    // next one or to the close.
    void checkpoint_loop() {
        auto db = open_database(db_path_);
        if (db && db->exec("PRAGMA synchronous = NORMAL")) {
            const WritebackFile log_file(db_path_.string() + "-wal");
            const WritebackFile db_file(db_path_);
            for (;;) {
                {
                    std::unique_lock guard(lock_);
                    committed_.wait(guard, [&] {
                        return stopping_ || error_ || copy_due() || (closed_ && writer_done_);
                    });
                    if (stopping_ || error_ || !copy_due()) break;
                    copying_ = true;
                    copy_asked_ = false;
                    tried_at_frames_ = log_frames_;
                }
                log_file.start_writeback();
                int log = 0, done = 0;
                (void)sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                &log, &done);
                db_file.start_writeback();
                std::lock_guard guard(lock_);
                copying_ = false;
                ++copies_;
                // A log started again meanwhile holds only frames this copy has not seen.
                if (done >= 0 && log_frames_ >= static_cast<std::size_t>(done))
                    copied_frames_ = static_cast<std::size_t>(done);
                copied_.notify_all();
            }
        }
        std::lock_guard guard(lock_);
        copier_gone_ = true;
        copied_.notify_all();
    }

    // Under lock_: a commit added frames since the last copy began, or the writer asks. Also
    // when the frames before a reader's snapshot could not be copied: a new try waits until the
    // log has grown again or the writer asks.
    bool copy_due() const { return copy_asked_ || log_frames_ > tried_at_frames_; }

    // Before the writer's next transaction: once the log holds kLogLimitFrames, the writer waits
    // for one copy of all of it, so that its next commit starts the log again from its
    // beginning. The log file so stays small, and the part of it left to the close with it.
    // Not before the last transaction of a pass whose fetch has ended, when it is small: no later
    // transaction needs the room, so the wait would only hold the writer for a copy that the
    // checkpointer makes beside it anyway.
    void keep_log_short() {
        std::unique_lock guard(lock_);
        if (log_frames_ < kLogLimitFrames || copied_frames_ >= log_frames_ || copier_gone_ ||
            last_transaction_fits())
            return;
        // A copy running since the last commit copies all of it; one that began before that
        // commit does not, and the next one is waited for too.
        const bool covered = copying_ && tried_at_frames_ >= log_frames_;
        const std::size_t wanted = copies_ + (copying_ ? 1 : 0) + (covered ? 0 : 1);
        if (!covered) copy_asked_ = true;
        committed_.notify_all();
        copied_.wait(guard, [&] {
            return stopping_ || error_ || copier_gone_ || copies_ >= wanted;
        });
    }

    Db& db_;
    const std::filesystem::path db_path_;
    const std::string mailbox_id_;
    const std::uint32_t uid_validity_;
    FolderCursors& cursors_;  // the writer's until `finish` has joined it
    bool cursors_committed_ = false;  // the writer's: `cursors_` is what its last commit wrote
    const InboxPassHooks& hooks_;
    std::vector<std::thread> threads_;

    std::mutex lock_;
    std::condition_variable work_, ready_, room_, committed_, copied_;
    bool hooked_ = false;
    // Guarded by lock_:
    std::deque<std::shared_ptr<Batch>> queue_;  // pushed and not yet taken by the writer
    std::deque<Batch*> unparsed_;               // queued batches with messages to hand out
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;    // nothing more will be pushed
    bool stopping_ = false;  // the pass is being left: drop what is queued
    std::optional<Error> error_;
    std::size_t created_ = 0;
    std::size_t log_frames_ = 0;
    std::size_t copied_frames_ = 0;    // of the log, copied into the database file
    std::size_t tried_at_frames_ = 0;  // the log's frames when the last copy began
    std::size_t copies_ = 0;           // copies made
    bool copying_ = false;
    bool copy_asked_ = false;
    bool copier_gone_ = false;
    bool writer_done_ = false;  // the writer has ended: no more commits
};

// The batches of a pass, fetched on the pass's connection and, for a long pass, on a second
// connection beside it: the server reads and sends the mail of two batches at once, which nearly
// halves the fetch of a long pass (the fetch is the server's work more than ours). The pass's
// thread takes the fetched batches in UID order and hands them to the store, which stores them
// in that order as before; either connection takes the next batch not yet taken, at most
// kFetchAhead batches beyond the first one not yet handed over, so that fetched mail waits in
// memory only that far ahead of the store.
//
// The second connection only helps: a server that refuses it, or gives another UIDVALIDITY, or a
// fetch that fails on it, leaves its batch to the pass's own connection, which then fetches
// alone. A failure on the pass's connection ends the pass as before.
class BatchFetch {
public:
    struct Batch {
        std::vector<FetchedMessage> messages;
        std::uint32_t last = 0;  // the batch's last UID
        // The highest UID of the batch up to which every UID came back or is gone from the
        // server (`last` unless one it still holds did not come back).
        std::uint32_t covered = 0;
    };
    // What the pass's thread does next.
    struct Step {
        enum Kind { fetch, push, done } kind = done;
        std::size_t index = 0;  // the batch to fetch, or the one handed over
        Batch batch;            // push: the next batch in UID order
    };

    explicit BatchFetch(std::size_t batches) : batches_(batches) {}
    BatchFetch(const BatchFetch&) = delete;
    BatchFetch& operator=(const BatchFetch&) = delete;
    ~BatchFetch() { stop(); }

    // The second connection, on a thread of its own; its connection is made there.
    Result<void> start_helper(ImapConnectParams params, std::uint32_t uid_validity,
                              const std::vector<std::uint32_t>& wanted) {
        auto thread = spawn_named_thread(
            "sync-fetch", [this, params = std::move(params), uid_validity, &wanted] {
                helper_loop(params, uid_validity, wanted);
            });
        if (!thread) return fail(std::move(thread.error()));
        helper_thread_ = std::move(*thread);
        return {};
    }

    // For the pass's thread: the next batch in order when it is fetched, else a batch to fetch
    // (one given back by the second connection first), else waits; done once every batch was
    // handed over.
    Step next_step() {
        std::unique_lock guard(lock_);
        for (;;) {
            if (auto ready = fetched_.find(handed_); ready != fetched_.end()) {
                Step step{Step::push, handed_, std::move(ready->second)};
                fetched_.erase(ready);
                ++handed_;
                room_.notify_all();
                return step;
            }
            if (handed_ == batches_) return Step{};
            if (!given_back_.empty()) {
                Step step{Step::fetch, given_back_.front(), {}};
                given_back_.pop_front();
                return step;
            }
            if (next_ < batches_ && next_ < handed_ + kFetchAhead) return Step{Step::fetch, next_++, {}};
            changed_.wait(guard);
        }
    }

    void fetched(std::size_t index, Batch batch) {
        std::lock_guard guard(lock_);
        fetched_.emplace(index, std::move(batch));
        changed_.notify_all();
    }

    // Ends the second connection's work; waits for it (a fetch in flight ends first).
    void stop() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        room_.notify_all();
        changed_.notify_all();
        if (helper_thread_.joinable()) helper_thread_.join();
    }

private:
    void helper_loop(const ImapConnectParams& params, std::uint32_t uid_validity,
                     const std::vector<std::uint32_t>& wanted);

    // For the second connection: the next batch not yet taken, waiting for room; none once all
    // are taken or the pass stops.
    std::optional<std::size_t> claim() {
        std::unique_lock guard(lock_);
        room_.wait(guard, [&] { return stopping_ || next_ >= batches_ || next_ < handed_ + kFetchAhead; });
        if (stopping_ || next_ >= batches_) return std::nullopt;
        return next_++;
    }

    void give_back(std::size_t index) {
        std::lock_guard guard(lock_);
        given_back_.push_back(index);
        changed_.notify_all();
    }

    static constexpr std::size_t kFetchAhead = 4;

    const std::size_t batches_;
    std::thread helper_thread_;
    std::mutex lock_;
    std::condition_variable changed_, room_;
    // Guarded by lock_:
    std::map<std::size_t, Batch> fetched_;  // fetched, not yet handed over
    std::deque<std::size_t> given_back_;     // taken by the second connection, not fetched
    std::size_t next_ = 0;                   // the first batch not yet taken
    std::size_t handed_ = 0;                 // the first batch not yet handed over
    bool stopping_ = false;
};

// One batch's FETCH on `session`, and which of its UIDs the fetch covers: a UID that did not come
// back but that the server still holds keeps the cursor below it.
Result<BatchFetch::Batch> fetch_batch(ImapSession& session, const std::vector<std::uint32_t>& uids) {
    auto tag = imap_send_fetch(session, uids);
    if (!tag) return fail(std::move(tag.error()));
    auto got = imap_finish_fetch(session, *tag);
    if (!got) return fail(std::move(got.error()));
    std::set<std::uint32_t> returned;
    for (const auto& m : *got) returned.insert(m.uid);
    std::vector<std::uint32_t> absent;
    for (std::uint32_t uid : uids) {
        if (!returned.contains(uid)) absent.push_back(uid);
    }
    BatchFetch::Batch batch{std::move(*got), uids.back(), uids.back()};
    if (!absent.empty()) {
        auto still_there = imap_search_uid_set(session, absent);
        if (!still_there) return fail(std::move(still_there.error()));
        if (!still_there->empty()) batch.covered = still_there->front() - 1;
    }
    return batch;
}

// The UIDs of batch `index` of the pass.
std::vector<std::uint32_t> batch_uids(const std::vector<std::uint32_t>& wanted, std::size_t index) {
    const std::size_t at = index * kSyncBatch;
    return std::vector<std::uint32_t>(
        wanted.begin() + static_cast<std::ptrdiff_t>(at),
        wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), at + kSyncBatch)));
}

void BatchFetch::helper_loop(const ImapConnectParams& params, std::uint32_t uid_validity,
                             const std::vector<std::uint32_t>& wanted) {
    auto session = imap_connect(params);
    if (!session) {
        log_line(fmt::format("[SYNC] 第二条连接没连上，只用一条下载：{}", session.error().full_text()));
        return;
    }
    auto validity = imap_select_folder(*session, kSyncPassInbox);
    if (validity && *validity == uid_validity && session->set_read_timeout(kImapIoTimeout)) {
        while (auto index = claim()) {
            // However its fetch fails, a batch taken here is given back, or the pass's thread
            // would wait for it for ever.
            std::optional<Batch> got;
            std::string why;
            try {
                auto batch = fetch_batch(*session, batch_uids(wanted, *index));
                if (batch) {
                    got = std::move(*batch);
                } else {
                    why = batch.error().full_text();
                }
            } catch (const std::exception& e) {
                why = e.what();
            }
            if (!got) {
                log_line(fmt::format("[SYNC] 第二条连接下载失败，剩下的由第一条下载：{}", why));
                give_back(*index);
                return;  // closed without LOGOUT, as a pass closes its session after a failure
            }
            fetched(*index, std::move(*got));
        }
    }
    (void)session->command("LOGOUT");
}

// Parse workers: the cores this process may run on, less one for the fetch, and no more than
// there are mails or the queue can keep busy.
std::size_t parse_thread_count(std::size_t mails) {
    std::size_t cores = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        cores = static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    return std::clamp<std::size_t>(std::min(cores > 1 ? cores - 1 : 1, mails), 1,
                                   kMaxParseThreads);
}

}  // namespace

std::optional<std::uint32_t> read_u32_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xffffffffull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

Result<FolderCursors> read_folder_cursors(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return fail(std::move(parsed.error()));
    const nlohmann::json& root = parsed->value;
    if (!root.is_object()) return fail("游标不是 JSON 对象");
    FolderCursors cursors;
    for (const auto& [folder, value] : root.items()) {
        if (!value.is_object()) return fail(fmt::format("游标 {} 不是对象", folder));
        if (const auto* repeated = parsed->duplicates.of(value)) {
            for (const auto& name : *repeated) {
                if (name == "uidValidity" || name == "lastUid") {
                    return fail(fmt::format("游标 {} 的 {} 出现了两次", folder, name));
                }
            }
        }
        auto validity = value.find("uidValidity");
        auto last = value.find("lastUid");
        if (validity == value.end() || last == value.end()) {
            return fail(fmt::format("游标 {} 缺少 uidValidity 或 lastUid", folder));
        }
        auto v = read_u32_member(*validity);
        auto l = read_u32_member(*last);
        if (!v || !l) return fail(fmt::format("游标 {} 的数字不对", folder));
        cursors[folder] = FolderCursor{*v, *l};
    }
    return cursors;
}

std::string write_folder_cursors_json(const FolderCursors& cursors) {
    nlohmann::ordered_json map = nlohmann::ordered_json::object();
    for (const auto& [folder, cursor] : cursors) {
        nlohmann::ordered_json one;
        one["uidValidity"] = cursor.uidValidity;
        one["lastUid"] = cursor.lastUid;
        map[folder] = std::move(one);
    }
    return map.dump();
}

Result<void> write_folder_cursor(std::string_view mailbox_id, Db& db, FolderCursors& cursors,
                                 std::uint32_t uid_validity, std::uint32_t last_uid) {
    cursors[kSyncPassInbox] = FolderCursor{uid_validity, last_uid};
    auto stmt = db.prepare(kWriteCursor);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(mailbox_id, write_folder_cursors_json(cursors)); !bound) {
        return fail(std::move(bound.error()));
    }
    return stmt->run();
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_provider_message_id(
    std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto validity = read_u32_text(text.substr(0, colon));
    auto uid = read_u32_text(text.substr(colon + 1));
    if (!validity || !uid) return std::nullopt;
    return std::pair{*validity, *uid};
}

Result<bool> store_found_mail(const std::filesystem::path& db_path, std::string_view mailbox_id,
                              const MissingMailRef& reference, const FetchedMessage& message) {
    auto numbers = parse_provider_message_id(reference.provider_message_id);
    if (!numbers) return false;
    {
        auto db = open_database(db_path);
        if (!db) return fail(std::move(db.error()));
        FetchedMessage renumbered = message;
        renumbered.uid = numbers->second;
        auto stored =
            store_fetched_messages(*db, mailbox_id, numbers->first, renumbered, reference.id);
        if (!stored) return fail(std::move(stored.error()));
    }
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    return db->query_exists("SELECT EXISTS (SELECT 1 FROM email_messages WHERE id = ?1)",
                            reference.id);
}

bool InboxCheckTimes::due(const std::string& mailbox_id, Clock::time_point now) const {
    std::lock_guard guard(lock_);
    auto found = times_.find(mailbox_id);
    return found == times_.end() || now - found->second >= kInboxCheckInterval;
}

void InboxCheckTimes::record(const std::string& mailbox_id, Clock::time_point now) {
    std::lock_guard guard(lock_);
    times_[mailbox_id] = now;
}

void InboxCheckTimes::clear() {
    std::lock_guard guard(lock_);
    times_.clear();
}

InboxCheckTimes& inbox_check_times() {
    static InboxCheckTimes times;
    return times;
}

SyncPassClock real_sync_pass_clock() {
    return SyncPassClock{[] { return std::chrono::steady_clock::now(); }};
}

SyncPassOutcome run_inbox_pass(const std::filesystem::path& db_path, const MailAccount& account,
                               bool full_listing, const InboxPassHooks& hooks) {
    SyncPassOutcome outcome;
    auto failed = [&](Error error) {
        outcome.error = std::move(error);
        return outcome;
    };

    // One connection for the whole pass. A connection that closes as the last one on the file
    // checkpoints the whole log into it with several fsyncs, which a connection per batch paid
    // once per batch. Commits only write the log (synchronous=NORMAL): a killed process loses
    // nothing that was committed, and a power cut can only undo the last batches together with
    // the cursor that covers them, so they are fetched again. This connection does not
    // checkpoint: the store's checkpointer copies the log on a connection of its own meanwhile.
    // Its page cache holds a whole transaction of the store (the default 2 MB would spill).
    auto db = open_database(db_path);
    if (!db) return failed(std::move(db.error()));
    if (auto normal = db->exec("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
                               "PRAGMA cache_size = -16384");
        !normal) {
        return failed(std::move(normal.error()));
    }
    auto loaded = load_cursors(*db, account.id);
    if (!loaded) return failed(std::move(loaded.error()));
    FolderCursors cursors = std::move(*loaded);

    auto session =
        imap_connect(imap_connect_params(account.settings, account.email, account.password));
    if (!session) return failed(std::move(session.error()));
    auto validity = imap_select_folder(*session, kSyncPassInbox);
    if (!validity) return failed(std::move(validity.error()));
    const std::uint32_t v = *validity;
    outcome.uid_validity = v;

    std::uint32_t last = 0;
    if (auto inbox = cursors.find(kSyncPassInbox);
        inbox != cursors.end() && inbox->second.uidValidity == v) {
        last = inbox->second.lastUid;
    }

    std::vector<std::uint32_t> wanted;
    if (full_listing) {
        auto listed = imap_list_all_uids(*session);
        if (!listed) return failed(std::move(listed.error()));
        if (last > 0) {
            for (std::uint32_t uid : *listed) {
                if (uid > last) wanted.push_back(uid);
            }
        } else {
            auto from = listed->size() > kFirstPassLimit ? listed->size() - kFirstPassLimit : 0;
            wanted.assign(listed->begin() + static_cast<std::ptrdiff_t>(from), listed->end());
        }
        outcome.listed = std::move(*listed);
    } else {
        auto found = imap_search_new_uids(*session, last, kFirstPassLimit);
        if (!found) return failed(std::move(found.error()));
        wanted = std::move(*found);
    }

    // Once a UID the server still holds did not come back, the cursor stays below it for the
    // rest of the pass: later batches are stored, and the next pass asks for that UID again
    // (its rows already stored are not inserted twice).
    //
    // Each batch is handed to the store's threads in UID order as soon as it and those before it
    // are in, and the fetch goes on while they read and store it (BatchFetch). The store commits whole batches with the cursor that covers them, in UID order, so a pass
    // killed at any point has stored exactly the batches its cursor covers; batches that were
    // only fetched or queued are fetched again by the next pass.
    bool held = false;
    // Declared after the connection and the cursors it uses, so that its threads have ended
    // before they go, also when the pass is left by an exception.
    StorePipeline store(*db, db_path, account.id, v, cursors, hooks);
    if (!wanted.empty()) {
        if (auto started = store.start(parse_thread_count(wanted.size())); !started)
            return failed(std::move(started.error()));
    }
    // Ends the store (what was handed over is stored) and the pass with `error`.
    auto stored_then_failed = [&](Error error) {
        if (auto stored = store.finish()) outcome.created += *stored;
        return failed(std::move(error));
    };
    const std::size_t batches = (wanted.size() + kSyncBatch - 1) / kSyncBatch;
    // Declared after the session and the list of UIDs its second connection uses, so that the
    // second connection has ended before they go.
    BatchFetch fetch(batches);
    if (batches >= kSecondConnectionFromBatches) {
        ImapConnectParams second = imap_connect_params(account.settings, account.email, account.password);
        second.io_timeout = kSecondConnectionSetupTimeout;
        if (auto helping = fetch.start_helper(std::move(second), v, wanted); !helping) {
            log_line(fmt::format("[SYNC] 第二条连接开不了，只用一条下载：{}",
                                 helping.error().full_text()));
        }
    }
    for (;;) {
        BatchFetch::Step step = fetch.next_step();
        if (step.kind == BatchFetch::Step::done) break;
        if (step.kind == BatchFetch::Step::fetch) {
            auto batch = fetch_batch(*session, batch_uids(wanted, step.index));
            if (!batch) {
                fetch.stop();
                return stored_then_failed(std::move(batch.error()));
            }
            fetch.fetched(step.index, std::move(*batch));
            continue;
        }
        std::uint32_t next_last = last;
        if (!held) next_last = std::max(last, step.batch.covered);
        if (step.batch.covered < step.batch.last) held = true;
        last = next_last;
        if (!store.push(std::move(step.batch.messages), next_last)) break;
    }
    fetch.stop();
    {
        auto stored = store.finish();
        if (!stored) return failed(std::move(stored.error()));
        outcome.created += *stored;
    }

    // Not when the store's last commit wrote this very cursor: the same text again would be one
    // more commit, and the close, which otherwise finds the whole log copied already, would then
    // copy it with a flush of the log and one of the database.
    const auto inbox = cursors.find(kSyncPassInbox);
    const bool written_already = store.cursors_committed() && inbox != cursors.end() &&
                                 inbox->second == FolderCursor{v, last};
    if (!written_already) {
        if (auto written = write_folder_cursor(account.id, *db, cursors, v, last); !written) {
            return failed(std::move(written.error()));
        }
    }
    (void)session->command("LOGOUT");
    return outcome;
}

void sync_mailbox_once(const MailContext& mail, const MailAccount& account) {
    (void)sync_mailbox_once(mail, account, real_sync_pass_clock());
}

SyncPassOutcome sync_mailbox_once(const MailContext& mail, const MailAccount& account,
                                  const SyncPassClock& clock) {
    const auto started = clock.now();
    const bool full_listing = inbox_check_times().due(account.id, started);
    const std::filesystem::path db_path = mail.db_path ? *mail.db_path : std::filesystem::path();

    SyncPassOutcome outcome = run_inbox_pass(db_path, account, full_listing);

    std::optional<std::string> error_text;
    if (outcome.error) error_text = first_chars(outcome.error->full_text(), kErrorTextChars);
    report_mailbox_sync_status(mail, account.id, error_text);
    sync_failures_this_run().record(account.id, outcome.error.has_value());

    if (auto registered = register_pending_emails(mail, account.id, "pending"); !registered) {
        log_line(
            fmt::format("[SYNC] 邮箱 {} 登记邮件失败：{}", account.id, registered.error().message));
    } else if (*registered > 0) {
        log_line(fmt::format("[SYNC] 邮箱 {} 登记 {} 封到服务端", account.id, *registered));
    }

    if (!outcome.error && outcome.listed) {
        auto marked = mark_inbox_missing(mail, account.id, outcome.uid_validity, *outcome.listed);
        if (!marked) {
            log_line(fmt::format("[SYNC] 邮箱 {} 比收件箱里还有哪些失败：{}", account.id,
                                 marked.error().message));
        } else {
            inbox_check_times().record(account.id, clock.now());
            if (marked->first > 0 || marked->second > 0) {
                log_line(fmt::format("[SYNC] 邮箱 {} 收件箱里已经没有的新记 {} 封，又出现的 {} 封",
                                     account.id, marked->first, marked->second));
            }
        }
        auto resolved = resolve_missing_emails(mail, account);
        if (!resolved) {
            log_line(fmt::format("[SYNC] 邮箱 {} 去别的文件夹找邮件失败：{}", account.id,
                                 resolved.error().message));
        } else if (resolved->first > 0 || resolved->second > 0) {
            log_line(fmt::format(
                "[SYNC] 邮箱 {} 收件箱里没有了的：在别的文件夹找到 {} 封存本机，都找不到的 {} 封",
                account.id, resolved->first, resolved->second));
        }
    }

    const std::string now = now_rfc3339_millis();
    auto db = open_database(db_path);
    if (!db) {
        log_line(fmt::format("[SYNC] 记同步结果失败：{}", db.error().full_text()));
        return outcome;
    }
    Result<> recorded;
    if (outcome.error) {
        log_line(
            fmt::format("[SYNC] 邮箱 {} 同步失败：{}", account.id, outcome.error->full_text()));
        auto stmt = db->prepare(kRecordFailure);
        recorded =
            stmt
                ? stmt->bind_all(account.id, *error_text, now).and_then([&] { return stmt->run(); })
                : Result<>(fail(std::move(stmt.error())));
    } else {
        if (outcome.created > 0) {
            log_line(fmt::format("[SYNC] 邮箱 {} 新收 {} 封", account.id, outcome.created));
        }
        auto stmt = db->prepare(kRecordSuccess);
        recorded = stmt ? stmt->bind_all(account.id, now).and_then([&] { return stmt->run(); })
                        : Result<>(fail(std::move(stmt.error())));
        // Once per mailbox on this installation, even when the pass stored nothing.
        report_first_sync(account.id, static_cast<std::int64_t>(outcome.created),
                          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started)
                              .count());
    }
    if (!recorded) log_line(fmt::format("[SYNC] 记同步结果失败：{}", recorded.error().full_text()));
    return outcome;
}

}  // namespace corvane
