#include "mail/sync_pass.h"

#include <algorithm>
#include <set>

#include "app/app_state.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "mail/imap_commands.h"
#include "mail/imap_session.h"
#include "mail/mail_records.h"
#include "mail/other_folders.h"
#include "mail/store_message.h"
#include "mail/sync_status.h"
#include "base/time_text.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr const char* kInbox = "INBOX";
constexpr std::size_t kErrorTextChars = 500;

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
Result<FolderCursors> load_cursors(const std::filesystem::path& db_path,
                                   std::string_view mailbox_id) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    auto stmt = db->prepare(kSelectCursor);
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

// One batch stored with its cursor in one immediate transaction. Earlier batches stay.
Result<std::size_t> store_batch(const std::filesystem::path& db_path, std::string_view mailbox_id,
                                std::uint32_t uid_validity,
                                const std::vector<FetchedMessage>& messages, FolderCursors& cursors,
                                std::uint32_t last_uid) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    auto transaction = begin_immediate(*db);
    if (!transaction) return fail(std::move(transaction.error()));
    std::size_t created = 0;
    for (const FetchedMessage& message : messages) {
        auto stored = store_fetched_messages(*db, mailbox_id, uid_validity, message, std::nullopt);
        if (!stored) return fail(std::move(stored.error()));
        if (*stored) ++created;
    }
    // The map is only changed once the commit went through, so a failed batch leaves the cursor
    // the next batch or the final write would carry where it was.
    FolderCursors next = cursors;
    if (auto written = write_folder_cursor(mailbox_id, *db, next, uid_validity, last_uid);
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
    cursors[kInbox] = FolderCursor{uid_validity, last_uid};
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

    auto loaded = load_cursors(db_path, account.id);
    if (!loaded) return failed(std::move(loaded.error()));
    FolderCursors cursors = std::move(*loaded);

    auto session =
        imap_connect(imap_connect_params(account.settings, account.email, account.password));
    if (!session) return failed(std::move(session.error()));
    auto validity = imap_select_folder(*session, kInbox);
    if (!validity) return failed(std::move(validity.error()));
    const std::uint32_t v = *validity;
    outcome.uid_validity = v;

    std::uint32_t last = 0;
    if (auto inbox = cursors.find(kInbox);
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
    bool held = false;
    for (std::size_t at = 0; at < wanted.size(); at += kSyncBatch) {
        std::vector<std::uint32_t> batch(
            wanted.begin() + static_cast<std::ptrdiff_t>(at),
            wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), at + kSyncBatch)));
        auto fetched = imap_fetch_messages(*session, batch);
        if (!fetched) return failed(std::move(fetched.error()));

        std::set<std::uint32_t> returned;
        for (const auto& m : *fetched) returned.insert(m.uid);
        std::vector<std::uint32_t> absent;
        for (std::uint32_t uid : batch) {
            if (!returned.contains(uid)) absent.push_back(uid);
        }
        std::uint32_t covered = batch.back();
        if (!absent.empty()) {
            auto still_there = imap_search_uid_set(*session, absent);
            if (!still_there) return failed(std::move(still_there.error()));
            if (!still_there->empty()) covered = still_there->front() - 1;
        }
        std::uint32_t next_last = last;
        if (!held) next_last = std::max(last, covered);
        if (covered < batch.back()) held = true;

        auto stored = store_batch(db_path, account.id, v, *fetched, cursors, next_last);
        if (!stored) return failed(std::move(stored.error()));
        outcome.created += *stored;
        last = next_last;
    }

    {
        auto db = open_database(db_path);
        if (!db) return failed(std::move(db.error()));
        if (auto written = write_folder_cursor(account.id, *db, cursors, v, last); !written) {
            return failed(std::move(written.error()));
        }
    }
    (void)session->command("LOGOUT");
    return outcome;
}

void sync_mailbox_once(const AppState& state, const MailAccount& account) {
    (void)sync_mailbox_once(state, account, real_sync_pass_clock());
}

SyncPassOutcome sync_mailbox_once(const AppState& state, const MailAccount& account,
                                  const SyncPassClock& clock) {
    const auto started = clock.now();
    const bool full_listing = inbox_check_times().due(account.id, started);
    const std::filesystem::path db_path = state.db_path ? *state.db_path : std::filesystem::path();

    SyncPassOutcome outcome = run_inbox_pass(db_path, account, full_listing);

    std::optional<std::string> error_text;
    if (outcome.error) error_text = first_chars(outcome.error->full_text(), kErrorTextChars);
    report_mailbox_sync_status(state, account.id, error_text);

    if (auto registered = register_pending_emails(state, account.id, "pending"); !registered) {
        log_line(
            fmt::format("[SYNC] 邮箱 {} 登记邮件失败：{}", account.id, registered.error().message));
    } else if (*registered > 0) {
        log_line(fmt::format("[SYNC] 邮箱 {} 登记 {} 封到服务端", account.id, *registered));
    }

    if (!outcome.error && outcome.listed) {
        auto marked = mark_inbox_missing(state, account.id, outcome.uid_validity, *outcome.listed);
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
        auto resolved = resolve_missing_emails(state, account);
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
        // The first-pass usage event belongs to usage analytics, which is not set up in this
        // program yet; the pass then sends nothing, as it does whenever analytics is off.
        auto stmt = db->prepare(kRecordSuccess);
        recorded = stmt ? stmt->bind_all(account.id, now).and_then([&] { return stmt->run(); })
                        : Result<>(fail(std::move(stmt.error())));
    }
    if (!recorded) log_line(fmt::format("[SYNC] 记同步结果失败：{}", recorded.error().full_text()));
    return outcome;
}

}  // namespace corvane
