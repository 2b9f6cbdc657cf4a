#include "app/background_services.h"
#include "api/mailboxes/connect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analytics/track_event.h"
#include "api/mailbox_access/account_refresh.h"
#include "mail/sync_services.h"
#include "api/shell/shell_cache.h"
#include "base/read_file.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"
#include "fixtures/smtp_fixture.h"
#include "mail/sync_round.h"
#include "support/api_world.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// This is the address in the form that gets saved; form() sends it with capitals and spaces around
// it.
constexpr const char* kConnectUser = "connect@corvane.test";
constexpr const char* kConnectPassword = "connect-Secret-9";

TEST(MailHost, Refusals) {
    // 249 letters and ".com" make 253 characters, the longest name accepted; the row with one more
    // is refused.
    std::string long_ok = std::string(249, 'a') + ".com";
    // Names made only of digits and dots are refused, which covers IP addresses as well as "1234"
    // and "...". Beyond that the check is looser than DNS: "-.-" passes, while an underscore or a
    // non-ASCII letter does not.
    const std::pair<std::string, bool> rows[] = {
        {"imap.example.org", true}, {"", false}, {"localhost", false}, {"192.168.1.10", false},
        {"1234", false}, {"...", false}, {"imap_1.example.org", false}, {long_ok, true},
        {long_ok + "x", false}, {"-.-", true}, {"ímap.example.org", false},
    };
    for (const auto& [host, ok] : rows) {
        auto r = validate_mail_host(host, "IMAP");
        EXPECT_EQ(r.has_value(), ok) << host;
        if (!r) {
            EXPECT_EQ(r.error().message, "请输入有效的 IMAP 域名，不支持直接填写 IP 或 localhost");
        }
    }
}

TEST(MailPort, Values) {
    // Only null takes the default of 993; an empty string is an error. Text may have spaces around
    // it, a plus sign or a leading zero, so " +993 " and "0993" both give 993. A fraction is
    // refused, not cut, and true does not count as 1.
    const std::pair<nlohmann::json, std::optional<std::uint16_t>> rows[] = {
        {nullptr, 993},  {993, 993},      {"993", 993},        {" +993 ", 993},
        {0, std::nullopt}, {-1, std::nullopt}, {993.5, std::nullopt}, {"", std::nullopt},
        {"70000", std::nullopt}, {true, std::nullopt}, {"+", std::nullopt}, {"-5", std::nullopt},
        {nlohmann::json::array(), std::nullopt}, {65535, 65535}, {65536, std::nullopt},
        {"0993", 993},
    };
    for (const auto& [value, want] : rows) {
        EXPECT_EQ(parse_mail_port(value, 993), want) << value.dump();
    }
}

TEST(MailServers, SameWhenHostsAndPortsMatch) {
    ServerSettings settings{"imap.example.org", 993, false, "smtp.example.org", 587,
                            SmtpSecurity::none};
    auto row = [](nlohmann::json s) { return nlohmann::json{{"id", "x"}, {"settings", s}}; };
    // The row says secure is true and the settings say false, yet they match, because only hosts
    // and ports are compared. Capitals in the host make no difference.
    EXPECT_TRUE(same_mail_servers(
        row({{"host", "IMAP.example.org"}, {"port", 993}, {"secure", true}, {"smtpHost", "smtp.example.org"}, {"smtpPort", 587}}),
        settings));
    // A row without a port counts as 993. That is why the same row stops matching once the
    // settings say 994.
    EXPECT_TRUE(same_mail_servers(
        row({{"host", "imap.example.org"}, {"smtpHost", "smtp.example.org"}, {"smtpPort", 587}}), settings));
    settings.port = 994;
    EXPECT_FALSE(same_mail_servers(
        row({{"host", "imap.example.org"}, {"smtpHost", "smtp.example.org"}, {"smtpPort", 587}}), settings));
    // Settings that are not an object count as different servers and must not throw.
    EXPECT_FALSE(same_mail_servers(row("not an object"), settings));
}

TEST(ConnectFailure, ClassesAndMessages) {
    struct Row {
        std::string stage;
        Error error;
        std::string message;
        std::string code;
    };
    // The order of the classes matters where a text fits two of them: "timeout while checking
    // certificate" is a timeout, not a TLS failure. The wrapped error shows that the inner text is
    // searched too, since its outer text says nothing of a timeout.
    const Row rows[] = {
        {"imap", make_error("LOGIN failed"), "邮箱认证失败，请检查账号和应用专用密码", "auth"},
        {"smtp", make_error("535 Authentication credentials invalid"),
         "邮箱认证失败，请检查账号和应用专用密码", "auth"},
        {"imap", make_error("connection timed out"),
         "连接IMAP 收信服务器超时，请检查主机和端口；填写无误的话，可能是服务器网络暂时不通，请稍后重试",
         "timeout"},
        {"smtp", make_error("failed to lookup address"), "找不到SMTP 发信服务器，请检查主机名", "dns"},
        {"imap", make_error("something odd"), "无法连接 IMAP 服务，请检查主机、端口和 TLS 设置", "other"},
        {"smtp", make_error("something odd"), "无法连接 SMTP 发信服务，请检查主机、端口和加密方式", "other"},
        {"imap", wrap_error("打不开收件箱", make_error("read timed out")),
         "连接IMAP 收信服务器超时，请检查主机和端口；填写无误的话，可能是服务器网络暂时不通，请稍后重试",
         "timeout"},
        {"imap", make_error("timeout while checking certificate"),
         "连接IMAP 收信服务器超时，请检查主机和端口；填写无误的话，可能是服务器网络暂时不通，请稍后重试",
         "timeout"},
        {"imap", make_error("wrong version number"),
         "IMAP 收信服务器的安全连接（TLS）建立失败，请检查端口和加密方式", "tls"},
        {"smtp", make_error("Connection refused"),
         "SMTP 发信服务器拒绝连接或网络不通，请检查主机和端口", "refused"},
    };
    for (const Row& row : rows) {
        // Without this, the events of earlier rows would add up and the count of one below would
        // fail from the second row on.
        clear_tracked_events();
        ApiError reply = connect_failure_reply("example.org", row.stage, row.error);
        EXPECT_EQ(reply.status, 502);
        EXPECT_EQ(reply.message, row.message) << row.error.full_text();
        auto events = tracked_events();
        ASSERT_EQ(events.size(), 1u);
        // The whole object is compared, so an event that also carried the full address or the
        // server's text would fail here.
        EXPECT_EQ(events[0].properties,
                  (nlohmann::json{{"email_domain", "example.org"}, {"error_code", row.code}}));
    }
}

// A team admin of one space, with Dovecot and aiosmtpd reachable as *.corvane.test.
class Connect : public test_support::ApiWorld {
protected:
    // Both servers start once for all Connect tests, so mail delivered or state left in them by
    // one test is still there for the next. The static pointers own them until TearDownTestSuite.
    static void SetUpTestSuite() {
        dovecot = new testing::DovecotFixture(
            std::vector<testing::DovecotUser>{{kConnectUser, kConnectPassword}});
        smtp = new testing::SmtpFixture(kConnectUser, kConnectPassword);
    }
    static void TearDownTestSuite() {
        delete dovecot;
        delete smtp;
    }
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member("team_admin");
        script_shell(shell_account("team_admin"));
        sign_in_seeded();
        save_current_space(state, team_id);  // the refresh checks the space did not change
        state.shell = &shell;
        clear_tracked_events();
    }
    void TearDown() override {
        // A refresh thread of a connect may still run; it holds its own copy of the state.
        std::this_thread::sleep_for(200ms);
    }

    // A valid form with untidy values: spaces and capitals in the address, capitals in the IMAP
    // host, the SMTP port as text and "ssl" as the security. The teamId is a decoy; the answer
    // must name the signed-in team instead. Tests change single keys of this form to get one fault
    // at a time.
    nlohmann::json form(const std::string& progress = "p1") const {
        return {{"email", std::string("  ") + "Connect@Corvane.TEST "},
                {"password", kConnectPassword},
                {"host", "IMAP.corvane.test"},
                {"port", dovecot->imaps_port()},
                {"secure", true},
                {"smtpHost", "smtp.corvane.test"},
                {"smtpPort", std::to_string(smtp->tls_port())},
                {"smtpSecurity", "ssl"},
                {"progressId", progress},
                {"teamId", "ignored"}};
    }

    Answer connect(const nlohmann::json& body) { return call("POST", "mailboxes/imap", body.dump()); }

    // The progress stages emitted since `seen` calls of the shell.
    std::vector<std::string> stages() const {
        // Starts at `seen`, so a test that sends several forms sets it to the current number of
        // calls before each one. Otherwise the stages of earlier forms would be counted again.
        std::vector<std::string> out;
        auto calls = shell.calls();
        for (std::size_t i = seen; i < calls.size(); ++i) {
            const std::string& call = calls[i];
            if (call.starts_with("emit corvane:mailbox-connect-progress ")) {
                // A recorded call is the text "emit", the event name and then the JSON payload, so
                // the payload starts at the first brace.
                out.push_back(nlohmann::json::parse(call.substr(call.find('{')))["stage"]);
            }
        }
        return out;
    }

    static testing::DovecotFixture* dovecot;
    static testing::SmtpFixture* smtp;
    testing::ScopedNetHooks hooks;
    test_support::FakeShell shell;
    std::size_t seen = 0;
};

// Static members that are not inline need this definition outside the class, or the linker finds
// no storage for them.
testing::DovecotFixture* Connect::dovecot = nullptr;
testing::SmtpFixture* Connect::smtp = nullptr;

TEST_F(Connect, ConnectsSavesMirrorsAndRefreshes) {
    test_support::LogCapture log;
    auto answer = connect(form());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    std::string id = answer.body["mailboxId"];
    EXPECT_EQ(answer.body, (nlohmann::json{{"connected", true},
                                           {"email", kConnectUser},
                                           {"mailboxId", id},
                                           {"team", {{"id", team_id}, {"name", "Sales"}}}}));
    EXPECT_EQ(stages(), (std::vector<std::string>{"imap", "smtp", "save"}));

    auto rows = standin->control("GET", "rows/mailbox_connections");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["id"], id);
    EXPECT_EQ(rows[0]["email"], kConnectUser);
    EXPECT_EQ(rows[0]["settings"]["host"], "imap.corvane.test");
    // The form said "ssl"; the saved value is "tls".
    EXPECT_EQ(rows[0]["settings"]["smtpSecurity"], "tls");

    // The refresh thread fills the registry and wakes the sync.
    EXPECT_TRUE(state.sync_wake->wait_for(10s));
    // Looks up to 100 times, 50 ms apart, so for about 5 seconds at most. The answer does not wait
    // for the refresh thread, and a single look could come too early.
    for (int i = 0; i < 100 && !state.mail_accounts->find_mail_account(id); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    auto account = state.mail_accounts->find_mail_account(id);
    ASSERT_TRUE(account);
    // The account in memory holds the plain password, which the sync needs to log in. The checks
    // further down are about what leaves memory.
    EXPECT_EQ(account->password, kConnectPassword);

    auto db = open_database(*state.db_path);
    // The mailbox is also kept in the local database, under the gateway's id and marked as linked
    // to the server.
    auto mirror = db->prepare("SELECT id, email, server_linked, team_id FROM mailbox_connections");
    ASSERT_TRUE(mirror && mirror->step() && mirror->column_text(0) == id);
    EXPECT_EQ(mirror->column_text(1), kConnectUser);
    EXPECT_EQ(mirror->column_int64(2), 1);
    EXPECT_EQ(mirror->column_text(3), team_id);

    std::vector<std::string> names;
    for (const auto& e : tracked_events()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"mailbox_connect_started", "mailbox_connected"}));

    // The password travelled only sealed and is written nowhere.
    for (const auto& request : standin->requests()) {
        // Each request is dumped whole, so the password would be found in the path, the headers or
        // the body alike.
        EXPECT_EQ(request.dump().find(kConnectPassword), std::string::npos) << request["path"];
    }
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find(kConnectPassword), std::string::npos) << line;
    auto file = read_whole_file(*state.db_path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->find(kConnectPassword), std::string::npos);

    // A re-test with an empty password and the same servers reuses the stored one; a changed
    // SMTP port does not.
    nlohmann::json again = form();
    again["password"] = "";
    again["secure"] = true;
    again["smtpSecurity"] = "tls";
    auto retest = connect(again);
    EXPECT_EQ(retest.status, 200) << retest.raw.body;
    // The same id comes back, so testing again updates the mailbox and does not add a second one.
    EXPECT_EQ(retest.body["mailboxId"], id);
    // Only the port changes here, and the stored password may no longer be used. The 400 tells
    // this refusal from a failed login, which would be a 502.
    again["smtpPort"] = smtp->starttls_port();
    auto changed = connect(again);
    EXPECT_EQ(changed.status, 400);
    EXPECT_EQ(changed.body["error"], "改了服务器地址或端口，需要重新输入邮箱密码或应用专用密码");
}

TEST_F(Connect, RefusalsBeforeAnyServerIsTried) {
    struct Row {
        std::string body;
        int status;
        std::string error;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json body = form();
        if (value.is_null()) {
            body.erase(key);
        } else {
            body[key] = value;
        }
        return body.dump();
    };
    // An empty or unreadable body gets the same answer as a bad address. Every other row spoils
    // one field of a valid form, so the error can only come from that field. A password of one
    // space counts as none, and a new mailbox has no stored one to fall back on.
    const Row rows[] = {
        {"", 400, "请输入有效的邮箱地址"},
        {"not json", 400, "请输入有效的邮箱地址"},
        {with("email", 5), 400, "请输入有效的邮箱地址"},
        {with("email", "@corvane.test"), 400, "请输入有效的邮箱地址"},
        {with("email", "a@corvane"), 400, "请输入有效的邮箱地址"},
        {with("email", "a b@corvane.test"), 400, "请输入有效的邮箱地址"},
        {with("host", "localhost"), 400, "请输入有效的 IMAP 域名，不支持直接填写 IP 或 localhost"},
        {with("port", 0), 400, "IMAP 端口无效"},
        {with("port", ""), 400, "IMAP 端口无效"},
        {with("smtpHost", "127.0.0.1"), 400, "请输入有效的 SMTP 域名，不支持直接填写 IP 或 localhost"},
        {with("smtpPort", "abc"), 400, "SMTP 端口无效"},
        {with("password", " "), 400, "新邮箱需要输入邮箱密码或应用专用密码"},
    };
    for (const Row& row : rows) {
        auto answer = call("POST", "mailboxes/imap", row.body);
        EXPECT_EQ(answer.status, row.status) << row.body;
        EXPECT_EQ(answer.body["error"], row.error) << row.body;
    }
    // A stage is reported when a server is tried, so an empty list shows that these bodies were
    // refused earlier.
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(standin->control("GET", "rows/mailbox_connections").empty());
}

TEST_F(Connect, OnlyTeamAdminsConnect) {
    // SetUp signed in a team admin. The shell's account and a membership row are both given the
    // member role before the form is sent.
    script_shell(shell_account("member"));
    standin->control("POST", "memberships", {{"profile_id", profile_id},
                                             {"organization_id", organization_id},
                                             {"team_id", team_id},
                                             {"role", "member"}});
    auto answer = connect(form());
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body["error"], "只有团队管理者可以接入邮箱");
}

TEST_F(Connect, ServerFailuresNameTheServerAndWriteNothing) {
    struct Row {
        std::string key;
        nlohmann::json value;
        std::vector<std::string> stages;
        std::string message;
        std::string code;
    };
    // The stages show how far each attempt got: a fault on the IMAP side stops it before SMTP,
    // while SMTP port 1 fails only after IMAP has passed. The third row sends a TLS handshake to
    // Dovecot's plain port, which is why it falls in the tls class.
    const Row rows[] = {
        {"password", "wrong-password", {"imap"}, "邮箱认证失败，请检查账号和应用专用密码", "auth"},
        {"host", "nowhere.invalid", {"imap"}, "找不到IMAP 收信服务器，请检查主机名", "dns"},
        {"port", dovecot->imap_port(), {"imap"},
         "IMAP 收信服务器的安全连接（TLS）建立失败，请检查端口和加密方式", "tls"},
        {"smtpPort", 1, {"imap", "smtp"},
         "SMTP 发信服务器拒绝连接或网络不通，请检查主机和端口", "refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        test_support::LogCapture log;
        // The shell's calls pile up over the loop, so the mark moves to their end before each row.
        seen = shell.calls().size();
        clear_tracked_events();
        nlohmann::json body = form();
        body[row.key] = row.value;
        auto answer = connect(body);
        EXPECT_EQ(answer.status, 502);
        EXPECT_EQ(answer.body["error"], row.message);
        EXPECT_EQ(stages(), row.stages);
        bool logged = false;
        for (const auto& line : log.lines()) {
            // The log line must name the stage that failed, which is the last one reported: smtp
            // for the port 1 row, imap for the others.
            if (line.starts_with("[IMAP] 邮箱连接失败（" + row.stages.back() + "）：")) logged = true;
            EXPECT_EQ(line.find(kConnectPassword), std::string::npos);
        }
        EXPECT_TRUE(logged);
        auto events = tracked_events();
        ASSERT_FALSE(events.empty());
        // A connect records that it started before it records how it ended, so the failure is read
        // from the last event.
        EXPECT_EQ(events.back().properties["error_code"], row.code);
    }
    // Checked once after the loop: none of the four failures may have left a row behind.
    EXPECT_TRUE(standin->control("GET", "rows/mailbox_connections").empty());
}

// A server that answers garbage is no "unknown host": the parser's own text says nothing of
// resolving.
TEST_F(Connect, AGarbageSpeakingServerFallsInTheOtherClass) {
    testing::FakeImapServer server(false, [](testing::FakeImapConnection& c) {
        c.send("this is not imap at all\r\n");
    });
    nlohmann::json body = form();
    body["port"] = server.port();
    // The garbage has to reach the IMAP parser. With TLS on, the handshake would fail first and
    // the error would be of the tls class.
    body["secure"] = false;
    auto answer = connect(body);
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body["error"], "无法连接 IMAP 服务，请检查主机、端口和 TLS 设置");
    EXPECT_EQ(tracked_events().back().properties["error_code"], "other");
}

TEST_F(Connect, TheKeyPrefetchRunsBesideTheLoginTests) {
    // Holds back the first credentials request by 1.5 seconds and changes nothing else, so the
    // connect still succeeds.
    standin->fault({{"path", "*/desktop-mailbox-credentials"}, {"times", 1}, {"delayMs", 1500}});
    auto started = std::chrono::steady_clock::now();
    auto answer = connect(form());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // The answer cannot come before the delayed credentials reply, so the save waits for it. The
    // 100 ms below the delay are slack for the timer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    EXPECT_EQ(stages(), (std::vector<std::string>{"imap", "smtp", "save"}));
    auto requests = standin->requests("*/desktop-mailbox-*");
    ASSERT_GE(requests.size(), 2u);
    // The credentials request must come before the save, which depends on its reply.
    EXPECT_EQ(requests[0]["path"].get<std::string>().ends_with("desktop-mailbox-credentials"), true);
    EXPECT_EQ(requests[1]["path"].get<std::string>().ends_with("desktop-mailbox-save"), true);
}

// The sync round's seam is filled: a round with the program's own refresh finds the connected
// mailbox and stores its mail.
TEST_F(Connect, TheSyncRoundNowSyncsTheConnectedMailbox) {
    test_support::LogCapture log;
    // Delivered before the round runs, so that there is a message for it to find.
    ASSERT_TRUE(dovecot->deliver(kConnectUser,
                                 "From: a@corvane.test\r\nTo: connect@corvane.test\r\n"
                                 "Subject: Hello\r\nMessage-ID: <hello@corvane.test>\r\n"
                                 "\r\nHi.\r\n"));
    auto answer = connect(form());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // This local variable hides the fixture's net hooks of the same name, which stay in force for
    // the whole test.
    SyncRoundHooks hooks = mail_sync_hooks(state);
    // The two watcher hooks are replaced by empty ones, so the round fetches mail but starts and
    // stops no watchers. The refresh hook stays the program's own, as it is the part under test.
    hooks.reconcile_watchers = [](const std::shared_ptr<WakeSignal>&, const std::vector<MailAccount>&) {};
    hooks.stop_watchers = [] {};
    run_sync_round(mail_context(state), hooks);
    EXPECT_FALSE(log.contains("[SYNC] 取服务端邮箱失败"));
    auto db = open_database(*state.db_path);
    auto stored = db->prepare("SELECT subject FROM email_messages WHERE mailbox_id = ?1");
    ASSERT_TRUE(stored && stored->bind(1, answer.body["mailboxId"].get<std::string>()));
    auto step = stored->step();
    // The step has to return a row before its column is read; if no mail was stored, the test ends
    // here.
    ASSERT_TRUE(step && *step == Stmt::Step::row);
    EXPECT_EQ(stored->column_text(0), "Hello");

    // Called directly this time, not through the thread, so the result is there at once and its
    // error can be shown.
    auto rows = refresh_mail_accounts(state);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(collect_active_mailbox_configs(*rows), std::vector<std::string>{answer.body["mailboxId"]});
    auto account = get_mail_account(state, answer.body["mailboxId"]);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->settings.port, dovecot->imaps_port());
    auto unknown = get_mail_account(state, "00000000-0000-4000-8000-000000000000");
    ASSERT_FALSE(unknown);
    // An id that no account has is answered with 409 and a message that the mailbox is not
    // available, not with 404.
    EXPECT_EQ(unknown.error().status, 409);
    EXPECT_EQ(unknown.error().message, "该收件邮箱连接不可用");
}

}  // namespace
}  // namespace corvane
