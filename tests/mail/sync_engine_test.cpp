// The sync engine against a real Dovecot and the gateway stand-in: passes, the round with its
// IDLE wake-up, the gateway's rows, the other folders, a renumbered INBOX, and passes killed at
// random points.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "app/background_services.h"
#include "app/migrations.h"
#include "base/database.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/net_hooks.h"
#include "fixtures/test_certs.h"
#include "mail/idle_watch.h"
#include "mail/imap_commands.h"
#include "mail/other_folders.h"
#include "mail/sync_pass.h"
#include "mail/sync_status.h"
#include "mail/sync_round.h"
#include "mail/sync_supervisor.h"
#include "support/api_world.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "base/utf8_cut.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::DovecotFixture;

constexpr const char* kSyncEngineUser = "sync@corvane.test";
constexpr const char* kSyncEnginePassword = "sync-pw";
constexpr int kSeeded = 250;

std::string sync_engine_note(int n) {
    return fmt::format(
        "From: Sender {0} <sender{0}@corvane.test>\r\nTo: {1}\r\nSubject: Note {0}\r\n"
        "Date: Tue, 2 Jan 2025 03:04:05 +0000\r\nMessage-ID: <note-{0}@corvane.test>\r\n\r\n"
        "Body of note {0}.\r\n",
        n, kSyncEngineUser);
}

class SyncEngine : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("member");
        script_shell(shell_account("member"));
        sign_in_seeded();
        state.shell = &shell;
        inbox_check_times().clear();
        recent_found_folders().clear();

        dovecot = std::make_unique<DovecotFixture>(
            std::vector<testing::DovecotUser>{{kSyncEngineUser, kSyncEnginePassword}});
        std::vector<std::string> mails;
        for (int n = 1; n <= kSeeded; ++n) mails.push_back(sync_engine_note(n));
        dovecot->deliver_to_maildir(kSyncEngineUser, mails, 1'735'787'045);

        mailbox_id = new_uuid_v4();
        local(
            "INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) "
            "VALUES ('" +
            mailbox_id + "', '" + kSyncEngineUser + "', 't', 't', '" + team_id + "')");
        standin->seed({{"rows",
                        {{"mailbox_connections",
                          {{{"id", mailbox_id},
                            {"organization_id", organization_id},
                            {"team_id", team_id},
                            {"email", kSyncEngineUser},
                            {"status", "pending"}}}}}}});
        account = MailAccount{mailbox_id, kSyncEngineUser,
                              ServerSettings{"imap.corvane.test", dovecot->imaps_port(), true,
                                             "smtp.corvane.test", 465, SmtpSecurity::tls},
                              kSyncEnginePassword};
    }


    std::vector<nlohmann::json> gateway_rows(const std::string& table) {
        auto rows = standin->control("GET", "rows/" + table);
        return std::vector<nlohmann::json>(rows.begin(), rows.end());
    }

    // A session with INBOX open read-write, for changing the mailbox behind the sync's back.
    ImapSession writer() {
        auto session = imap_connect(
            imap_connect_params(account.settings, kSyncEngineUser, kSyncEnginePassword));
        EXPECT_TRUE(session) << session.error().full_text();
        EXPECT_TRUE(session->command("SELECT INBOX"));
        return std::move(*session);
    }

    // The command line of the sync pass tool on this test's database and Dovecot.
    std::vector<std::string> pass_tool_argv() const {
        return {test_support::sync_pass_tool(),
                state.db_path->string(),
                std::to_string(dovecot->imaps_port()),
                kSyncEngineUser,
                kSyncEnginePassword,
                mailbox_id,
                testing::test_certs().ca_file.string()};
    }

    // The mailbox as the gateway's refresh hands it to the registry.
    MailAccountRow account_row() const {
        return MailAccountRow{mailbox_id,
                              kSyncEngineUser,
                              "connected",
                              std::string(kSyncEnginePassword),
                              {{"host", "imap.corvane.test"},
                               {"port", dovecot->imaps_port()},
                               {"secure", true},
                               {"smtpHost", "smtp.corvane.test"},
                               {"smtpPort", 465},
                               {"smtpSecurity", "tls"}}};
    }

    SyncPassClock clock_at(std::chrono::steady_clock::time_point* now) {
        return SyncPassClock{[now] { return *now; }};
    }

    testing::ScopedNetHooks hooks;
    test_support::FakeShell shell;
    std::unique_ptr<DovecotFixture> dovecot;
    std::string mailbox_id;
    MailAccount account;
};

TEST_F(SyncEngine, FirstPassTakesTheNewest200BehindTheCursorAndRegistersThem) {
    test_support::LogCapture logs;
    auto now = std::chrono::steady_clock::time_point(10h);
    auto outcome = sync_mailbox_once(mail_context(state), account, clock_at(&now));
    ASSERT_FALSE(outcome.error) << outcome.error->full_text();
    EXPECT_EQ(outcome.created, 200u);
    ASSERT_TRUE(outcome.listed);
    EXPECT_EQ(outcome.listed->size(), 250u);
    const std::uint32_t v = outcome.uid_validity;

    EXPECT_EQ(local_text("SELECT sync_cursor FROM mailbox_connections"),
              fmt::format(R"({{"INBOX":{{"uidValidity":{},"lastUid":250}}}})", v));
    EXPECT_EQ(local_text("SELECT MIN(uid) || '-' || MAX(uid) || ' ' || COUNT(*) FROM email_messages"),
              "51-250 200");
    EXPECT_EQ(local_text("SELECT status || ' ' || (last_error IS NULL) || ' ' || (last_synced_at IS NOT "
                   "NULL) FROM mailbox_connections"),
              "connected 1 1");
    EXPECT_TRUE(logs.contains(fmt::format("[SYNC] 邮箱 {} 新收 200 封", mailbox_id)));
    EXPECT_TRUE(logs.contains(fmt::format("[SYNC] 邮箱 {} 登记 200 封到服务端", mailbox_id)));

    // Registered: every local row carries the id of its gateway row, at "V:UID".
    std::map<std::string, std::string> gateway_ids;
    for (const auto& r : gateway_rows("email_messages")) {
        EXPECT_EQ(r["team_id"], team_id);
        EXPECT_EQ(r["processing_status"], "pending");
        gateway_ids[r["provider_message_id"].get<std::string>()] = r["id"].get<std::string>();
    }
    EXPECT_EQ(gateway_ids.size(), 200u);
    auto db = open_database(*state.db_path);
    auto stmt = db->prepare("SELECT id, uid_validity, uid, registered FROM email_messages");
    while (*stmt->step() == Stmt::Step::row) {
        EXPECT_EQ(stmt->column_int64(3), 1);
        EXPECT_EQ(gateway_ids[fmt::format("{}:{}", stmt->column_int64(1), stmt->column_int64(2))],
                  stmt->column_text(0));
    }

    // The status PATCH, confined to the active space.
    auto patches = standin->requests("*/mailbox_connections");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]["method"], "PATCH");
    auto row = gateway_rows("mailbox_connections")[0];
    EXPECT_EQ(row["status"], "connected");
    EXPECT_TRUE(row["last_error"].is_null());
    EXPECT_EQ(row["last_synced_at"], row["updated_at"]);

    // Within the hour the next pass only searches above the cursor; after it, it lists again.
    ASSERT_TRUE(dovecot->deliver(kSyncEngineUser, sync_engine_note(251)));
    now += 3599s;
    auto second = sync_mailbox_once(mail_context(state), account, clock_at(&now));
    EXPECT_FALSE(second.error);
    EXPECT_FALSE(second.listed);
    EXPECT_EQ(second.created, 1u);
    now += 1s;
    auto third = sync_mailbox_once(mail_context(state), account, clock_at(&now));
    EXPECT_TRUE(third.listed);
    EXPECT_EQ(third.created, 0u);
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages"), 201);
    EXPECT_EQ(gateway_rows("email_messages").size(), 201u);
}

TEST_F(SyncEngine, FailedPassIsRecordedEverywhereAndAPatchThatChangedNothingIsNotWritten) {
    test_support::LogCapture logs;
    MailAccount wrong = account;
    wrong.password = "not-the-password";
    auto outcome = sync_mailbox_once(mail_context(state), wrong, real_sync_pass_clock());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(local_text("SELECT status FROM mailbox_connections"), "error");
    EXPECT_EQ(local_text("SELECT last_error FROM mailbox_connections"),
              first_chars(outcome.error->full_text(), 500));
    EXPECT_EQ(local_text("SELECT last_synced_at IS NULL FROM mailbox_connections"), "1");
    auto row = gateway_rows("mailbox_connections")[0];
    EXPECT_EQ(row["status"], "error");
    EXPECT_EQ(row["last_error"], first_chars(outcome.error->full_text(), 500));
    EXPECT_FALSE(row.contains("last_synced_at") && !row["last_synced_at"].is_null());
    EXPECT_EQ(logs.contains("not-the-password"), false);
    // This run's record of failing mailboxes holds it, until a pass of it succeeds.
    EXPECT_TRUE(sync_failures_this_run().failing(account.id));
    EXPECT_FALSE(sync_mailbox_once(mail_context(state), account, real_sync_pass_clock()).error);
    EXPECT_FALSE(sync_failures_this_run().failing(account.id));

    // A mailbox the gateway has no row for: the PATCH matches nothing and is logged as unwritten.
    standin->control("DELETE", "rows/mailbox_connections");
    sync_mailbox_once(mail_context(state), account);
    EXPECT_TRUE(logs.contains(fmt::format(
        "[SYNC] 邮箱 {} 的同步结果没写到服务端：服务端没有这个邮箱的记录", mailbox_id)));
}

TEST_F(SyncEngine, MailMovedToAnArchiveIsFoundThereAndMailGoneForGoodIsMarkedGone) {
    test_support::LogCapture logs;
    auto now = std::chrono::steady_clock::time_point(10h);
    auto first = sync_mailbox_once(mail_context(state), account, clock_at(&now));
    ASSERT_FALSE(first.error);
    const std::string v = std::to_string(first.uid_validity);
    const std::string moved_id = local_text("SELECT id FROM email_messages WHERE uid = 240");

    ASSERT_TRUE(dovecot->create_mailbox(kSyncEngineUser, "Archive"));
    {
        ImapSession session = writer();
        ASSERT_TRUE(session.command("UID MOVE 240 Archive"));
        ASSERT_TRUE(session.command("UID STORE 5 +FLAGS (\\Deleted)"));
        ASSERT_TRUE(session.command("UID EXPUNGE 5"));
    }
    // Another device registered UID 5 before it went; this device never stored it. And this
    // device has lost its copy of the moved mail.
    standin->seed({{"rows",
                    {{"email_messages",
                      {{{"id", "gw-five"},
                        {"organization_id", organization_id},
                        {"team_id", team_id},
                        {"mailbox_id", mailbox_id},
                        {"provider_message_id", v + ":5"},
                        {"rfc_message_id", "<note-5@corvane.test>"},
                        {"subject", "Note 5"},
                        {"sender_address", "sender5@corvane.test"}}}}}}});
    local("DELETE FROM email_messages WHERE uid = 240");

    now += 3600s;
    auto second = sync_mailbox_once(mail_context(state), account, clock_at(&now));
    ASSERT_FALSE(second.error) << second.error->full_text();
    EXPECT_TRUE(logs.contains(
        fmt::format("[SYNC] 邮箱 {} 收件箱里已经没有的新记 2 封，又出现的 0 封", mailbox_id)));
    EXPECT_TRUE(logs.contains(
        fmt::format("[SYNC] 邮箱 {} 收件箱里没有了的：在别的文件夹找到 1 封存本机，都找不到的 1 封",
                    mailbox_id)));
    EXPECT_EQ(local_text("SELECT folder || ' ' || uid_validity || ':' || uid FROM email_messages WHERE "
                   "id = '" +
                   moved_id + "'"),
              "INBOX " + v + ":240");
    // Stored whole, under the gateway's id, so every feature that reads it finds its body here.
    EXPECT_NE(local_text("SELECT body_text FROM email_messages WHERE id = '" + moved_id + "'")
                  .find("Body of note 240."),
              std::string::npos);
    EXPECT_EQ(recent_found_folders().of(mailbox_id), std::vector<std::string>{"Archive"});
    for (const auto& r : gateway_rows("email_messages")) {
        if (r["id"] == "gw-five") {
            EXPECT_FALSE(r["mailbox_gone_at"].is_null());
        } else if (r["id"] == moved_id) {
            EXPECT_FALSE(r["mailbox_missing_at"].is_null());
            EXPECT_TRUE(!r.contains("mailbox_gone_at") || r["mailbox_gone_at"].is_null());
        }
    }

    // Fetching one mail: through INBOX at its UID, or through the folder search once missing.
    MissingMailRef inbox_ref{"gw-200", v + ":200", "<note-200@corvane.test>", "", "", "", false};
    local("DELETE FROM email_messages WHERE uid = 200");
    using Where = MailFetchOutcome::Where;
    auto fetched = fetch_message_from_mailbox(*state.db_path, account, inbox_ref);
    ASSERT_TRUE(fetched) << fetched.error().full_text();
    EXPECT_EQ(fetched->where, Where::inbox);
    EXPECT_NE(local_text("SELECT body_text FROM email_messages WHERE id = 'gw-200'").find("note 200"),
              std::string::npos);
    EXPECT_EQ(local_text("SELECT uid FROM email_messages WHERE id = 'gw-200'"), "200");
    MissingMailRef archived{"gw-240",   v + ":240", "<note-240@corvane.test>", "",
                            "Note 240", "sender240@corvane.test", true};
    local("DELETE FROM email_messages WHERE uid = 240");
    auto in_archive = fetch_message_from_mailbox(*state.db_path, account, archived);
    ASSERT_TRUE(in_archive);
    EXPECT_EQ(in_archive->where, Where::folder);
    EXPECT_EQ(in_archive->folder, "Archive");
    MissingMailRef nowhere{
        "gw-x", v + ":5", "<note-5@corvane.test>", "", "Note 5", "sender5@corvane.test", true};
    auto none = fetch_message_from_mailbox(*state.db_path, account, nowhere);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->where, Where::not_found);
    MissingMailRef unreadable = nowhere;
    unreadable.provider_message_id = "5";
    EXPECT_EQ(fetch_message_from_mailbox(*state.db_path, account, unreadable)->where,
              Where::not_found);
}

TEST_F(SyncEngine, MailboxMovedToANewServerKeepsOneCopyOfEachMail) {
    auto first = sync_mailbox_once(mail_context(state), account, real_sync_pass_clock());
    ASSERT_FALSE(first.error) << first.error->full_text();
    ASSERT_EQ(first.created, 200u);
    const std::string ids_before =
        local_text("SELECT group_concat(id) FROM (SELECT id FROM email_messages ORDER BY id)");

    // The same messages on another server, copied there by a program that stamps each with the
    // moment it arrived (new Date, new INTERNALDATE), under another UIDVALIDITY.
    auto moved = std::make_unique<DovecotFixture>(
        std::vector<testing::DovecotUser>{{kSyncEngineUser, kSyncEnginePassword}});
    std::vector<std::string> mails;
    for (int n = 1; n <= kSeeded; ++n) {
        std::string mail = sync_engine_note(n);
        const std::string date = "Tue, 2 Jan 2025 03:04:05 +0000";
        mail.replace(mail.find(date), date.size(), "Sat, 19 Dec 2026 09:00:00 +0000");
        mails.push_back(mail);
    }
    moved->deliver_to_maildir(kSyncEngineUser, mails, 1'797'670'800);
    ASSERT_TRUE(moved->set_uid_validity(kSyncEngineUser, "INBOX", first.uid_validity + 77))
        << moved->log();
    dovecot = std::move(moved);
    account.settings.port = dovecot->imaps_port();

    auto second = sync_mailbox_once(mail_context(state), account, real_sync_pass_clock());
    ASSERT_FALSE(second.error) << second.error->full_text();
    EXPECT_EQ(second.uid_validity, first.uid_validity + 77);
    EXPECT_EQ(second.created, 0u);
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages"), 200);
    EXPECT_EQ(local_text("SELECT group_concat(id) FROM (SELECT id FROM email_messages ORDER BY id)"),
              ids_before);
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages WHERE uid_validity = " +
                           std::to_string(second.uid_validity) + " AND registered = 1"),
              200);
    const auto rows = gateway_rows("email_messages");
    EXPECT_EQ(rows.size(), 200u);
    for (const auto& r : rows) {
        EXPECT_TRUE(r["provider_message_id"].get<std::string>().starts_with(
            std::to_string(second.uid_validity) + ":"));
    }
}

TEST_F(SyncEngine, RenumberedInboxReKeysTheStoredRowsInsteadOfCopyingThem) {
    auto first = sync_mailbox_once(mail_context(state), account, real_sync_pass_clock());
    ASSERT_FALSE(first.error);
    const std::string ids_before =
        local_text("SELECT group_concat(id) FROM (SELECT id FROM email_messages ORDER BY id)");
    // The local rows, the cursor and the gateway's rows as an older numbering of the same INBOX
    // left them.
    const std::uint32_t old_v = first.uid_validity + 1000;
    local(
        fmt::format("UPDATE email_messages SET uid_validity = {0}; UPDATE mailbox_connections "
                    "SET sync_cursor = '{{\"INBOX\":{{\"uidValidity\":{0},\"lastUid\":250}},"
                    "\"Sent\":{{\"uidValidity\":3,\"lastUid\":9}}}}'",
                    old_v));
    auto registered = standin->control("GET", "rows/email_messages");
    for (auto& r : registered) {
        const std::string pid = r["provider_message_id"];
        r["provider_message_id"] = std::to_string(old_v) + pid.substr(pid.find(':'));
    }
    standin->control("DELETE", "rows/email_messages");
    standin->control("POST", "rows/email_messages", registered);
    test_support::LogCapture logs;
    auto second = sync_mailbox_once(mail_context(state), account, real_sync_pass_clock());
    ASSERT_FALSE(second.error) << second.error->full_text();
    EXPECT_EQ(second.created, 0u);
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages WHERE uid_validity = " +
                     std::to_string(first.uid_validity) + " AND registered = 1"),
              200);
    EXPECT_EQ(local_text("SELECT group_concat(id) FROM (SELECT id FROM email_messages ORDER BY id)"),
              ids_before);
    EXPECT_EQ(
        local_text("SELECT sync_cursor FROM mailbox_connections"),
        fmt::format(
            R"({{"INBOX":{{"uidValidity":{},"lastUid":250}},"Sent":{{"uidValidity":3,"lastUid":9}}}})",
            first.uid_validity));
    // The gateway rows moved to the new numbers too, none registered twice.
    const auto rows = gateway_rows("email_messages");
    EXPECT_EQ(rows.size(), 200u);
    for (const auto& r : rows) {
        EXPECT_TRUE(r["provider_message_id"].get<std::string>().starts_with(
            std::to_string(first.uid_validity) + ":"));
    }
    EXPECT_TRUE(logs.contains(fmt::format("[SYNC] 邮箱 {} 重建过索引：{}:250 → {}:250", mailbox_id,
                                          old_v, first.uid_validity)));
}

TEST_F(SyncEngine, TwoDataFoldersOfOneMailboxShareOneGatewayRowPerMail) {
    // A second desktop of the same member: its own data folder and database, one gateway.
    test_support::TempDir other_dir;
    auto migrated = run_migrations(other_dir.path() / "quillnest.db");
    ASSERT_TRUE(migrated);
    AppState other = state;
    other.db_path = std::make_shared<const std::filesystem::path>(*migrated);
    other.access = open_gateway_access(standin->gateway(), keyring);
    other.access.current_space = [db = other.db_path] { return load_current_space(*db); };
    {
        auto db = open_database(*other.db_path);
        ASSERT_TRUE(
            db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                     "team_id) VALUES ('" +
                     mailbox_id + "', '" + kSyncEngineUser + "', 't', 't', '" + team_id + "')"));
    }
    // Both pass at once, then each once more to pick up what the other registered meanwhile.
    auto first = std::async(std::launch::async,
                            [&] { return sync_mailbox_once(mail_context(state), account, real_sync_pass_clock()); });
    auto second = sync_mailbox_once(mail_context(other), account, real_sync_pass_clock());
    ASSERT_FALSE(first.get().error);
    ASSERT_FALSE(second.error) << second.error->full_text();
    sync_mailbox_once(mail_context(state), account, real_sync_pass_clock());
    sync_mailbox_once(mail_context(other), account, real_sync_pass_clock());

    std::set<std::string> gateway_ids, provider_ids;
    for (const auto& row : gateway_rows("email_messages")) {
        gateway_ids.insert(row["id"]);
        provider_ids.insert(row["provider_message_id"]);
    }
    EXPECT_EQ(gateway_ids.size(), 200u);
    EXPECT_EQ(provider_ids.size(), 200u);
    for (const auto& path : {*state.db_path, *other.db_path}) {
        auto db = open_database(path);
        auto rows = db->prepare("SELECT id, registered FROM email_messages");
        std::size_t count = 0;
        while (*rows->step() == Stmt::Step::row) {
            ++count;
            EXPECT_TRUE(gateway_ids.contains(rows->column_text(0))) << rows->column_text(0);
            EXPECT_EQ(rows->column_int64(1), 1);
        }
        EXPECT_EQ(count, 200u);
    }
}

TEST_F(SyncEngine, RoundsOfTheSupervisorPickUpMailDeliveredWhileWatching) {
    std::vector<MailAccountRow> rows{account_row()};
    SyncRoundHooks hooks = mail_sync_hooks(state);
    std::atomic<int> rounds{0};
    hooks.refresh = [&](const MailContext& s) -> ApiResult<std::vector<MailAccountRow>> {
        ++rounds;
        s.mail_accounts->set_mail_accounts("key", rows);
        return rows;
    };
    std::atomic<bool> stop{false};
    SupervisorWait wait;
    wait.wait = [&](WakeSignal& signal, std::chrono::milliseconds period) {
        signal.wait_for(period);
        return !stop.load();
    };
    std::thread loop([&] { run_sync_supervisor(mail_context(state), wait, hooks); });
    auto until = [&](auto done) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             !done() && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(50ms);
        }
        return done();
    };
    EXPECT_TRUE(until([&] { return local_number("SELECT COUNT(*) FROM email_messages") == 200; }));
    EXPECT_TRUE(until([&] { return !shell.calls().empty(); }));
    // Every connect of the watcher wakes the loop once; let those rounds pass first.
    EXPECT_TRUE(until([&] { return idle_watcher_registry().entries().size() == 1; }));
    std::this_thread::sleep_for(1s);

    const auto delivered = std::chrono::steady_clock::now();
    ASSERT_TRUE(dovecot->deliver(kSyncEngineUser, sync_engine_note(300)));
    EXPECT_TRUE(until([&] {
        return local_number("SELECT COUNT(*) FROM email_messages WHERE subject = 'Note 300'") == 1;
    }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - delivered);
    EXPECT_LT(took, 20s);  // well below the 180-second period: the IDLE wake-up brought it
    std::printf("mail delivered while watching stored %lld ms later\n",
                static_cast<long long>(took.count()));

    stop = true;
    state.sync_wake->notify();
    loop.join();
    stop_idle_watchers();
    EXPECT_GE(rounds.load(), 2);
    EXPECT_EQ(shell.calls().front(), R"(emit corvane:mailboxes-changed {"source":"sync"})");
    EXPECT_TRUE(state.process_wake->wait_for(0ms));
}

TEST_F(SyncEngine, PassesKilledAtRandomPointsStoreEveryMessageExactlyOnce) {
    const std::vector<std::string> argv = pass_tool_argv();
    // How long a whole pass takes here, to spread the kills over it.
    test_support::TempDir scratch;
    std::filesystem::copy_file(*state.db_path, scratch.path() / "probe.db");
    std::vector<std::string> probe = argv;
    probe[1] = (scratch.path() / "probe.db").string();
    const auto started = std::chrono::steady_clock::now();
    {
        test_support::ChildProcess tool(probe, {});
        ASSERT_EQ(tool.read_line(60s), "created 200");
        EXPECT_FALSE(tool.read_line(10s));  // the end of its output: it is exiting
        EXPECT_EQ(tool.stop(SIGTERM), 0);
    }
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(20261217);
    std::uniform_int_distribution<long> delay(0, whole.count());
    std::set<std::int64_t> cursors_seen;
    // Chains of three killed passes, each restarting where the last one stopped; every chain but
    // the last starts again from an empty mailbox mirror, so the kills fall all over a pass.
    for (int kill = 0; kill < 18; ++kill) {
        if (kill % 3 == 0 && kill > 0) {
            local("DELETE FROM email_messages; UPDATE mailbox_connections SET sync_cursor = NULL");
        }
        {
            test_support::ChildProcess tool(argv, {});
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
            tool.stop(SIGKILL);
        }
        // The rows are exactly those the cursor covers: the newest UIDs from 51 up to it, whole
        // batches of 20 only.
        auto cursor = read_folder_cursors(
            local_text("SELECT coalesce(sync_cursor, '{}') FROM mailbox_connections"));
        ASSERT_TRUE(cursor);
        const std::int64_t last = cursor->contains("INBOX") ? cursor->at("INBOX").lastUid : 0;
        cursors_seen.insert(last);
        const std::int64_t rows = local_number("SELECT COUNT(*) FROM email_messages");
        if (last == 0) {
            EXPECT_EQ(rows, 0) << "kill " << kill;
        } else {
            EXPECT_EQ((last - 50) % 20, 0) << last;
            EXPECT_EQ(rows, last - 50) << "kill " << kill;
            EXPECT_EQ(
                local_number("SELECT COUNT(*) FROM email_messages WHERE uid > " + std::to_string(last)),
                0);
        }
    }
    test_support::ChildProcess finish(argv, {});
    auto line = finish.read_line(60s);
    ASSERT_TRUE(line);
    EXPECT_FALSE(finish.read_line(10s));
    EXPECT_EQ(finish.stop(SIGTERM), 0);
    EXPECT_EQ(local_text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) || ' ' || COUNT(DISTINCT "
                   "rfc_message_id) || ' ' || MIN(uid) || ' ' || MAX(uid) FROM email_messages"),
              "200 200 200 51 250");
    std::string seen;
    for (auto last : cursors_seen) seen += " " + std::to_string(last);
    std::printf("a whole pass took %lld ms; kills left the cursor at%s\n",
                static_cast<long long>(whole.count()), seen.c_str());
}

// The kills above are spread over the time of a whole run of the tool, and most of that time
// lies before the first commit of the store or after the last one. Here the tool reports each
// commit, and the kills are placed by those reports. A transaction of the store takes every batch
// that is read when the writer comes to it, so a pass may commit only a few times; the passes
// therefore start from several cursors inside the INBOX (the state a pass killed there leaves:
// the rows up to the cursor), each killed right after its k-th commit for every k up to its last,
// and restarted from what that kill left and killed after its first commit. Other passes from an
// empty mirror are killed at random points between their first and last commit as a probe run
// measured them. After every kill the rows are exactly the batches the cursor covers; the kills
// must have left at least three cursors inside the pass, and a last run stores every mail once.
TEST_F(SyncEngine, PassesKilledRightAfterCommitsOfTheirStoreStoreEveryMessageExactlyOnce) {
    std::vector<std::string> argv = pass_tool_argv();
    argv.push_back("--report-commits");
    // Reads the tool's lines up to its `commits`-th commit report or the end of its output; the
    // cursors of the commits read.
    auto read_commits = [](test_support::ChildProcess& tool, std::size_t commits) {
        std::vector<std::uint32_t> cursors;
        while (cursors.size() < commits) {
            auto line = tool.read_line(60s);
            if (!line || !line->starts_with("committed ")) break;
            cursors.push_back(static_cast<std::uint32_t>(std::stoul(line->substr(10))));
        }
        return cursors;
    };
    auto read_cursor = [&] {
        auto cursors = read_folder_cursors(
            local_text("SELECT coalesce(sync_cursor, '{}') FROM mailbox_connections"));
        EXPECT_TRUE(cursors);
        return cursors ? *cursors : FolderCursors{};
    };

    // The commits of a whole pass from an empty mirror, and the time from the first to the last.
    std::vector<std::uint32_t> probe_commits;
    std::chrono::milliseconds storing{0};
    {
        test_support::TempDir scratch;
        std::filesystem::copy_file(*state.db_path, scratch.path() / "probe.db");
        std::vector<std::string> probe = argv;
        probe[1] = (scratch.path() / "probe.db").string();
        test_support::ChildProcess tool(probe, {});
        probe_commits = read_commits(tool, 1);
        ASSERT_EQ(probe_commits.size(), 1u);
        const auto first = std::chrono::steady_clock::now();
        auto line = tool.read_line(60s);
        for (; line && line->starts_with("committed "); line = tool.read_line(60s)) {
            probe_commits.push_back(static_cast<std::uint32_t>(std::stoul(line->substr(10))));
            storing = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - first);
        }
        EXPECT_EQ(line, "created 200");
        EXPECT_FALSE(tool.read_line(10s));  // the end of its output: it is exiting
        EXPECT_EQ(tool.wait_exit(60s), 0);
    }
    ASSERT_EQ(probe_commits.back(), 250u);
    ASSERT_TRUE(std::is_sorted(probe_commits.begin(), probe_commits.end()));

    // A whole pass on the test's own mirror: the rows every shorter state keeps.
    {
        test_support::ChildProcess tool(argv, {});
        (void)read_commits(tool, probe_commits.size() + kSeeded);
        EXPECT_EQ(tool.wait_exit(60s), 0);
    }
    const FolderCursors whole = read_cursor();
    ASSERT_EQ(whole.at("INBOX").lastUid, 250u);
    // What a pass killed right after storing up to `last` leaves; the mirror holds at least that.
    auto cut_to = [&](std::uint32_t last) {
        FolderCursors cursors = whole;
        cursors["INBOX"].lastUid = last;
        local("DELETE FROM email_messages WHERE uid > " + std::to_string(last) +
              "; UPDATE mailbox_connections SET sync_cursor = '" +
              write_folder_cursors_json(cursors) + "'");
    };
    auto empty_mirror = [&] {
        local("DELETE FROM email_messages; UPDATE mailbox_connections SET sync_cursor = NULL");
    };

    std::set<std::int64_t> cursors_seen;
    // The rows after a kill are exactly those the cursor covers: the newest UIDs from 51 up to
    // it, whole batches of 20 only, each once.
    auto check_rows = [&](const std::string& kill) {
        const FolderCursors cursor = read_cursor();
        const std::int64_t last = cursor.contains("INBOX") ? cursor.at("INBOX").lastUid : 0;
        cursors_seen.insert(last);
        const std::int64_t rows = local_number("SELECT COUNT(*) FROM email_messages");
        if (last == 0) {
            EXPECT_EQ(rows, 0) << kill;
            return last;
        }
        EXPECT_EQ((last - 50) % 20, 0) << kill << ": cursor " << last;
        EXPECT_EQ(rows, last - 50) << kill;
        EXPECT_EQ(local_number("SELECT COUNT(DISTINCT uid) FROM email_messages"), rows) << kill;
        EXPECT_EQ(
            local_number("SELECT COUNT(*) FROM email_messages WHERE uid > " + std::to_string(last)),
            0)
            << kill;
        return last;
    };
    // Starts the tool and kills it once it has reported `commits` commits (or ended).
    auto kill_after = [&](std::size_t commits) {
        test_support::ChildProcess tool(argv, {});
        auto cursors = read_commits(tool, commits);
        tool.stop(SIGKILL);
        return cursors;
    };

    // A start at every batch, from the highest down, so that each start's rows are still stored.
    for (std::uint32_t start = 230; start >= 50; start -= 20) {
        for (std::size_t k = 1;; ++k) {
            if (start == 50) {
                empty_mirror();
            } else {
                cut_to(start);
            }
            const auto committed = kill_after(k);
            const std::string kill =
                "from " + std::to_string(start) + " after commit " + std::to_string(k);
            const std::int64_t left = check_rows(kill);
            if (committed.size() < k || committed.back() == 250) break;
            EXPECT_GE(left, committed.back()) << kill;
            if (left < 250) {
                (void)kill_after(1);
                check_rows(kill + ", restarted");
            }
        }
    }

    // At random points while a pass from an empty mirror stores.
    std::mt19937 random(20261229);
    std::uniform_int_distribution<long> delay(0, storing.count());
    for (int kill = 0; kill < 6; ++kill) {
        empty_mirror();
        {
            test_support::ChildProcess tool(argv, {});
            (void)read_commits(tool, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
            tool.stop(SIGKILL);
        }
        check_rows("random kill " + std::to_string(kill));
    }

    std::string seen;
    std::size_t inside = 0;
    for (auto last : cursors_seen) {
        seen += " " + std::to_string(last);
        if (last > 0 && last < 250) ++inside;
    }
    EXPECT_GE(inside, 3u) << "kills left the cursor at" << seen;

    test_support::ChildProcess finish(argv, {});
    auto line = finish.read_line(60s);
    while (line && line->starts_with("committed ")) line = finish.read_line(60s);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("created ")) << *line;
    EXPECT_FALSE(finish.read_line(10s));  // the end of its output: it is exiting
    EXPECT_EQ(finish.wait_exit(60s), 0);
    EXPECT_EQ(local_text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) || ' ' || "
                         "COUNT(DISTINCT rfc_message_id) || ' ' || MIN(uid) || ' ' || MAX(uid) "
                         "FROM email_messages"),
              "200 200 200 51 250");
    std::string probe_text;
    for (auto last : probe_commits) probe_text += " " + std::to_string(last);
    std::printf("a pass from an empty mirror committed at%s, %lld ms from the first commit to the "
                "last; kills left the cursor at%s\n",
                probe_text.c_str(), static_cast<long long>(storing.count()), seen.c_str());
}

// The pass stores a batch on a thread of its own while the server already sends the next one.
// Here every store waits on a write lock the test holds, and the kill falls once the first two
// batches were handed to the store, so while they wait to be stored and the third one is being
// fetched: nothing may be stored, the cursor stays, and the next pass stores every message once.
TEST_F(SyncEngine, PassKilledWhileTheNextBatchIsFetchedStoresNothingAndLosesNothing) {
    std::vector<std::string> argv = pass_tool_argv();
    std::string validity;
    {
        auto session = imap_connect(
            imap_connect_params(account.settings, kSyncEngineUser, kSyncEnginePassword));
        ASSERT_TRUE(session) << session.error().full_text();
        auto v = imap_select_folder(*session, "INBOX");
        ASSERT_TRUE(v);
        validity = std::to_string(*v);
    }
    const std::string cursor = R"({"INBOX":{"uidValidity":)" + validity + R"(,"lastUid":100}})";
    local("UPDATE mailbox_connections SET sync_cursor = '" + cursor + "'");
    {
        auto blocker = open_database(*state.db_path);
        ASSERT_TRUE(blocker);
        auto lock = begin_immediate(*blocker);
        ASSERT_TRUE(lock);
        argv.push_back("--report-queued");
        test_support::ChildProcess tool(argv, {});
        EXPECT_EQ(tool.read_line(60s), "queued 120");
        EXPECT_EQ(tool.read_line(60s), "queued 140");
        tool.stop(SIGKILL);
        argv.pop_back();
    }
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages"), 0);
    EXPECT_EQ(local_text("SELECT sync_cursor FROM mailbox_connections"), cursor);

    test_support::ChildProcess finish(argv, {});
    EXPECT_EQ(finish.read_line(60s), "created 150");
    EXPECT_FALSE(finish.read_line(10s));
    EXPECT_EQ(finish.stop(SIGTERM), 0);
    EXPECT_EQ(local_text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) || ' ' || MIN(uid) || ' ' || "
                   "MAX(uid) FROM email_messages"),
              "150 150 101 250");
}

// More new mail than the store's queue holds at once (16 batches of 20): the fetch waits for the
// store, every mail is stored once, and the rows go in in the order of their UIDs, as the inbox
// lists mail of one delivery time.
TEST_F(SyncEngine, APassOfMoreMailThanTheQueueHoldsStoresEachOnceInUidOrder) {
    ASSERT_FALSE(run_inbox_pass(*state.db_path, account, true).error);
    std::vector<std::string> more;
    for (int n = kSeeded + 1; n <= kSeeded + 400; ++n) more.push_back(sync_engine_note(n));
    dovecot->deliver_to_maildir(kSyncEngineUser, more, 1'735'787'045);

    auto outcome = run_inbox_pass(*state.db_path, account, true);
    ASSERT_FALSE(outcome.error) << outcome.error->full_text();
    EXPECT_EQ(outcome.created, 400u);
    EXPECT_EQ(local_text("SELECT sync_cursor FROM mailbox_connections"),
              fmt::format(R"({{"INBOX":{{"uidValidity":{},"lastUid":650}}}})", outcome.uid_validity));
    EXPECT_EQ(local_text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) || ' ' || MIN(uid) || ' ' || "
                         "MAX(uid) FROM email_messages"),
              "600 600 51 650");
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages a JOIN email_messages b ON "
                           "a.rowid < b.rowid WHERE a.uid > b.uid"),
              0);
}

// A long pass fetches on a second connection beside its own. A server that lets a user in only
// once refuses that login, and the pass's own connection then fetches every batch; either way
// each mail is stored once, in the order of its UID, and fetched once (the server logs each
// session's login and, at its logout, how many messages' bodies it sent).
TEST_F(SyncEngine, ALongPassStoresEachMailOnceInUidOrderWithOrWithoutASecondConnection) {
    struct Case {
        int sessions_per_user;
        int logins;
    };
    for (const Case c : {Case{0, 2}, Case{1, 1}}) {
        const std::string label = fmt::format("{} session(s) per user", c.sessions_per_user);
        dovecot = std::make_unique<DovecotFixture>(
            std::vector<testing::DovecotUser>{{kSyncEngineUser, kSyncEnginePassword}},
            std::chrono::seconds(900), 0, c.sessions_per_user);
        std::vector<std::string> mails;
        for (int n = 1; n <= kSeeded; ++n) mails.push_back(sync_engine_note(n));
        dovecot->deliver_to_maildir(kSyncEngineUser, mails, 1'735'787'045);
        account.settings.port = dovecot->imaps_port();
        local("DELETE FROM email_messages; UPDATE mailbox_connections SET sync_cursor = NULL");

        auto outcome = run_inbox_pass(*state.db_path, account, true);
        ASSERT_FALSE(outcome.error) << label << ": " << outcome.error->full_text();
        EXPECT_EQ(outcome.created, 200u) << label;
        EXPECT_EQ(local_text("SELECT sync_cursor FROM mailbox_connections"),
                  fmt::format(R"({{"INBOX":{{"uidValidity":{},"lastUid":250}}}})",
                              outcome.uid_validity))
            << label;
        EXPECT_EQ(local_text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) || ' ' || MIN(uid) || "
                             "' ' || MAX(uid) FROM email_messages"),
                  "200 200 51 250")
            << label;
        EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages a JOIN email_messages b ON "
                               "a.rowid < b.rowid WHERE a.uid > b.uid"),
                  0)
            << label;

        // The server writes a session's lines through its log process, after its answers: the
        // log is read once every session that logged in has logged its logout.
        std::string log = dovecot->log();
        const std::regex logout("Disconnected: Logged out");
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::distance(std::sregex_iterator(log.begin(), log.end(), logout),
                           std::sregex_iterator()) < c.logins &&
             std::chrono::steady_clock::now() < deadline;
             log = dovecot->log()) {
            std::this_thread::sleep_for(10ms);
        }
        auto count = [&](const std::regex& pattern, bool sum) {
            long long n = 0;
            for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern);
                 it != std::sregex_iterator(); ++it) {
                n += sum ? std::stoll((*it)[1]) : 1;
            }
            return n;
        };
        EXPECT_EQ(count(std::regex("Login: user=<"), false), c.logins) << label << "\n" << log;
        EXPECT_EQ(count(std::regex(R"(body_count=(\d+))"), true), 200) << label << "\n" << log;
    }
}

// A pass that writes several times more log than the store lets the log hold: the log is copied
// into the database file and starts again from its beginning while the pass goes on, so the log
// file stays near that limit (16 MB) rather than growing to the whole pass (here about 50 MB),
// and every mail is still stored once, in UID order.
TEST_F(SyncEngine, ALargePassKeepsItsLogShortAndStoresEachMailOnce) {
    ASSERT_FALSE(run_inbox_pass(*state.db_path, account, true).error);
    std::vector<std::string> large;
    for (int n = kSeeded + 1; n <= kSeeded + 400; ++n) {
        std::string mail = sync_engine_note(n);
        for (int line = 0; line < 800; ++line) {
            mail += fmt::format("Line {} of note {}: the quick brown fox jumps over the dog.\r\n",
                                line, n);
        }
        large.push_back(std::move(mail));
    }
    dovecot->deliver_to_maildir(kSyncEngineUser, large, 1'735'787'045);

    const std::filesystem::path log = state.db_path->string() + "-wal";
    std::uintmax_t longest = 0;
    InboxPassHooks watch;
    watch.committed = [&](std::uint32_t) {
        std::error_code error;
        const auto size = std::filesystem::file_size(log, error);
        if (!error) longest = std::max(longest, size);
    };
    auto outcome = run_inbox_pass(*state.db_path, account, true, watch);
    ASSERT_FALSE(outcome.error) << outcome.error->full_text();
    EXPECT_EQ(outcome.created, 400u);
    // The log may pass the limit by the one transaction that began below it (100 mails of
    // about 120 KB with their text).
    EXPECT_GT(longest, 0u);
    EXPECT_LT(longest, 32u << 20) << "the log grew with the pass";
    EXPECT_GT(local_number("SELECT SUM(LENGTH(raw)) + SUM(LENGTH(body_text)) FROM email_messages"),
              35'000'000);
    EXPECT_EQ(local_text("SELECT COUNT(*) || ' ' || COUNT(DISTINCT uid) || ' ' || MIN(uid) || ' ' || "
                         "MAX(uid) FROM email_messages"),
              "600 600 51 650");
    EXPECT_EQ(local_number("SELECT COUNT(*) FROM email_messages a JOIN email_messages b ON "
                           "a.rowid < b.rowid WHERE a.uid > b.uid"),
              0);
}

// The processing round's screening step: mail delivered into Dovecot is synced and registered,
// then screened by the next round, here by a second desktop of the team that holds none of the
// mail yet and fetches each one from the mailbox first.
TEST_F(SyncEngine, TheProcessingRoundScreensRegisteredMail) {
    auto now = std::chrono::steady_clock::time_point(10h);
    ASSERT_FALSE(sync_mailbox_once(mail_context(state), account, clock_at(&now)).error);
    ASSERT_TRUE(dovecot->deliver(kSyncEngineUser, sync_engine_note(300)));
    now += 1s;
    ASSERT_FALSE(sync_mailbox_once(mail_context(state), account, clock_at(&now)).error);

    state.mail_accounts->set_mail_accounts("key", {account_row()});
    standin->control("POST", "rows/organization_app_purchases",
                     {{"organization_id", organization_id}, {"app_id", "smart-inbox"}, {"enabled", true}});
    standin->script({{"name", "tessaline-email-screening"},
                     {"reply",
                      {{"body",
                        {{"success", true},
                         {"data",
                          "```json\n{\"importance\": \"high\", \"action_type\": \"reply_required\", "
                          "\"summary\": \"Answer the note\"}\n```"}}}}},
                     {"sticky", true}});

    // The switch off: the round reads nothing.
    standin->control("DELETE", "requests");
    EXPECT_FALSE(run_processing_round(mail_context(state), mail_processing_steps(state)));
    EXPECT_TRUE(standin->requests("*/email_messages").empty());

    test_support::TempDir other_dir;
    AppState other = state;
    auto migrated = run_migrations(other_dir.path() / "quillnest.db");
    ASSERT_TRUE(migrated);
    other.db_path = std::make_shared<const std::filesystem::path>(*migrated);
    GatewayClient client = *state.access.gateway;
    client.desktop_screening = true;
    other.access.gateway = std::make_shared<const GatewayClient>(client);
    {
        auto db = open_database(*other.db_path);
        ASSERT_TRUE(
            db->exec("INSERT INTO mailbox_connections (id, email, created_at, updated_at, "
                     "team_id) VALUES ('" +
                     mailbox_id + "', '" + kSyncEngineUser + "', 't', 't', '" + team_id + "')"));
    }

    test_support::LogCapture logs;
    EXPECT_TRUE(run_processing_round(mail_context(other), mail_processing_steps(other)));  // 201 due: a backlog
    EXPECT_TRUE(logs.contains("[AI] 初筛完成 20 封，还有积压，马上接着跑"));
    std::size_t screened = 0;
    for (const auto& row : gateway_rows("email_messages")) {
        if (row["processing_status"] != "completed") continue;
        ++screened;
        EXPECT_EQ(row["importance"], "high");
        EXPECT_EQ(row["action_type"], "reply_required");
        EXPECT_EQ(row["ai_summary"], "Answer the note");
        EXPECT_EQ(row["handling_state"], "open");
        EXPECT_EQ(row["state_actor_type"], "ai");
        EXPECT_TRUE(row["ai_processed_at"].is_string());
    }
    EXPECT_EQ(screened, 20u);
    bool newest = false;
    for (const auto& row : gateway_rows("email_messages"))
        newest |= row["subject"] == "Note 300" && row["processing_status"] == "completed";
    EXPECT_TRUE(newest);
    // The second desktop fetched each mail it screened.
    auto db = open_database(*other.db_path);
    auto count = db->prepare("SELECT COUNT(*) FROM email_messages WHERE raw IS NOT NULL");
    ASSERT_TRUE(count && count->step());
    EXPECT_EQ(count->column_int64(0), 20);
}

}  // namespace
}  // namespace corvane
