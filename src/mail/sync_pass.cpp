#include "mail/sync_pass.h"

#include "analytics/track_event.h"

#include <algorithm>
#include <future>
#include <set>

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
// Reading a message is CPU work of its own; a few threads keep up with a fast server.
constexpr std::size_t kReadThreads = 4;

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

// The messages of a batch read (parsed, mail ids, previews) on up to `kReadThreads` threads,
// element n for message n.
std::vector<ReadMessage> read_batch(const std::vector<FetchedMessage>& messages) {
    std::vector<ReadMessage> read(messages.size());
    const std::size_t threads = std::min(kReadThreads, messages.size());
    auto read_every = [&](std::size_t first) {
        for (std::size_t n = first; n < messages.size(); n += threads) {
            read[n] = read_fetched_message(messages[n]);
        }
    };
    std::vector<std::future<void>> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        helpers.push_back(std::async(std::launch::async, [&, t] {
            set_current_thread_name("sync-read");
            read_every(t);
        }));
    }
    read_every(0);
    // get() hands on a helper's exception only after every helper has finished with `read`.
    for (auto& helper : helpers) helper.wait();
    for (auto& helper : helpers) helper.get();
    return read;
}

// One batch stored with its cursor in one immediate transaction. Earlier batches stay.
Result<std::size_t> sync_pass_store_batch(Db& db, std::string_view mailbox_id,
                                          std::uint32_t uid_validity,
                                          const std::vector<FetchedMessage>& messages,
                                          FolderCursors& cursors, std::uint32_t last_uid) {
    // Parsing needs no database, so it is done before the write lock is taken.
    const std::vector<ReadMessage> read = read_batch(messages);
    auto transaction = begin_immediate(db);
    if (!transaction) return fail(std::move(transaction.error()));
    std::size_t created = 0;
    for (std::size_t n = 0; n < messages.size(); ++n) {
        auto stored =
            store_read_message(db, mailbox_id, uid_validity, messages[n], read[n], std::nullopt);
        if (!stored) return fail(std::move(stored.error()));
        if (*stored) ++created;
    }
    // The map is only changed once the commit went through, so a failed batch leaves the cursor
    // the next batch or the final write would carry where it was.
    FolderCursors next = cursors;
    if (auto written = write_folder_cursor(mailbox_id, db, next, uid_validity, last_uid);
        !written) {
        return fail(std::move(written.error()));
    }
    if (auto committed = transaction->commit(); !committed)
        return fail(std::move(committed.error()));
    cursors = std::move(next);
    return created;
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
                               bool full_listing) {
    SyncPassOutcome outcome;
    auto failed = [&](Error error) {
        outcome.error = std::move(error);
        return outcome;
    };

    // One connection for the whole pass. A connection that closes as the last one on the file
    // checkpoints the whole log into it with several fsyncs, which a connection per batch paid
    // once per batch. Commits only write the log (synchronous=NORMAL): a killed process loses
    // nothing that was committed, and a power cut can only undo the last batches together with
    // the cursor that covers them, so they are fetched again.
    auto db = open_database(db_path);
    if (!db) return failed(std::move(db.error()));
    if (auto normal = db->exec("PRAGMA synchronous = NORMAL"); !normal) {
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
    // Two batches are in the air at once: the server sends batch k+1 while batch k is parsed and
    // stored on a thread of its own. Stores still run one after another in UID order, each batch
    // committed with the cursor that covers it, so a pass killed at any point has stored exactly
    // the batches its cursor covers; a batch that was only being fetched is fetched again by the
    // next pass.
    bool held = false;
    // Declared before the store that reads it, so that it outlives the store's thread also when
    // the pass is left by an exception.
    std::vector<FetchedMessage> fetched;
    std::optional<std::future<Result<std::size_t>>> storing;
    // Waits for the batch being stored; its failure ends the pass.
    auto settle = [&]() -> Result<void> {
        if (!storing) return {};
        Result<std::size_t> stored = storing->get();
        storing.reset();
        if (!stored) return fail(std::move(stored.error()));
        outcome.created += *stored;
        return {};
    };
    auto settled_failure = [&](Error error) {
        (void)settle();
        return failed(std::move(error));
    };
    auto batch_at = [&](std::size_t at) {
        return std::vector<std::uint32_t>(
            wanted.begin() + static_cast<std::ptrdiff_t>(at),
            wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), at + kSyncBatch)));
    };
    std::optional<std::string> in_flight;  // the tag of the FETCH of the batch at `at`
    if (!wanted.empty()) {
        auto tag = imap_send_fetch(*session, batch_at(0));
        if (!tag) return failed(std::move(tag.error()));
        in_flight = std::move(*tag);
    }
    for (std::size_t at = 0; at < wanted.size(); at += kSyncBatch) {
        const std::vector<std::uint32_t> batch = batch_at(at);
        auto got = imap_finish_fetch(*session, *in_flight);
        in_flight.reset();
        if (!got) return settled_failure(std::move(got.error()));

        std::set<std::uint32_t> returned;
        for (const auto& m : *got) returned.insert(m.uid);
        std::vector<std::uint32_t> absent;
        for (std::uint32_t uid : batch) {
            if (!returned.contains(uid)) absent.push_back(uid);
        }
        std::uint32_t covered = batch.back();
        if (!absent.empty()) {
            auto still_there = imap_search_uid_set(*session, absent);
            if (!still_there) return settled_failure(std::move(still_there.error()));
            if (!still_there->empty()) covered = still_there->front() - 1;
        }
        std::uint32_t next_last = last;
        if (!held) next_last = std::max(last, covered);
        if (covered < batch.back()) held = true;
        last = next_last;

        if (at + kSyncBatch < wanted.size()) {
            auto tag = imap_send_fetch(*session, batch_at(at + kSyncBatch));
            if (!tag) return settled_failure(std::move(tag.error()));
            in_flight = std::move(*tag);
        }
        if (auto ok = settle(); !ok) return failed(std::move(ok.error()));
        fetched = std::move(*got);
        // The connection is the store's alone until `settle` has waited for it.
        storing = std::async(std::launch::async, [&db, &account, &cursors, &fetched, v, next_last] {
            set_current_thread_name("sync-store");
            return sync_pass_store_batch(*db, account.id, v, fetched, cursors, next_last);
        });
    }
    if (auto ok = settle(); !ok) return failed(std::move(ok.error()));

    if (auto written = write_folder_cursor(account.id, *db, cursors, v, last); !written) {
        return failed(std::move(written.error()));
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
