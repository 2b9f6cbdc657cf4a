/*
 * Checks how an IMAP session is opened, from address lookup and TCP connect through TLS or
 * STARTTLS to LOGIN and ID, and what the caller is told when a step fails. One group of tests runs
 * against a real Dovecot shared by the suite, for certificates, trust files and real login errors.
 * The other runs mostly against FakeImapServer, whose script must read and answer commands in the
 * order the client sends them. Resolver, trust and address settings go through functions in net
 * that outlast a single call, so tests scope them with ScopedNetHooks or put them back by hand.
 */
#include "mail/imap_session.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures/dovecot_fixture.h"
#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::DovecotFixture;
using testing::FakeImapConnection;
using testing::FakeImapServer;

// The quote and the backslash have to be escaped inside an IMAP quoted string, so a login with
// this password also checks the escaping.
const std::string kImapSessionPassword = "pa\"ss\\word";
// It holds no character that needs escaping, so it would appear in a log or an echoed line exactly
// as written and a plain find can spot it.
const std::string kWrongPassword = "Wr0ng-Secret-Pw!";

class ImapConnectDovecot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dovecot =
            new DovecotFixture({{"alice@corvane.test", kImapSessionPassword},
                                {"bob@corvane.test", kImapSessionPassword, /*broken_inbox=*/true}});
    }
    static void TearDownTestSuite() {
        delete dovecot;
        dovecot = nullptr;
    }
    ImapConnectParams params(bool secure, std::string user = "alice@corvane.test",
                             std::string password = kImapSessionPassword) const {
        // The flag picks port and mode together: implicit TLS on the imaps port, or STARTTLS on
        // the plain one.
        return ImapConnectParams{"imap.corvane.test", std::move(user), std::move(password),
                                 secure ? dovecot->imaps_port() : dovecot->imap_port(), secure};
    }
    static DovecotFixture* dovecot;
    // gtest builds a new fixture object for each test, so the hooks are set up afresh while the
    // static server stays.
    testing::ScopedNetHooks hooks;
};
DovecotFixture* ImapConnectDovecot::dovecot = nullptr;

TEST_F(ImapConnectDovecot, LogsInWithAnEscapedPasswordInBothSecurityModes) {
    for (bool secure : {true, false}) {
        auto session = imap_connect(params(secure));
        ASSERT_TRUE(session) << secure << ": " << session.error().full_text();
        auto examine = session->command("EXAMINE \"INBOX\"");
        EXPECT_TRUE(examine) << (examine ? "" : examine.error().full_text());
        EXPECT_TRUE(session->command("LOGOUT"));
        EXPECT_TRUE(test_imap_login(params(secure))) << secure;
    }
}

TEST_F(ImapConnectDovecot, TestLoginReportsEachFailureWithoutThePassword) {
    ::testing::internal::CaptureStderr();
    // Binding to port 0 lets the kernel pick a free port, getsockname reads the number back and
    // closing the socket leaves nobody listening there. A connect to it is then refused at once,
    // provided nothing else takes the port in between.
    int closed_port;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), length);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        closed_port = ntohs(a.sin_port);
        ::close(fd);
    }
    // The rows that fail before LOGIN carry the wrong password too, so the search for it at the
    // end covers the connect, resolver and TLS errors as well.
    auto closed = params(true, "alice@corvane.test", kWrongPassword);
    closed.port = static_cast<std::uint16_t>(closed_port);
    auto unknown = params(true, "alice@corvane.test", kWrongPassword);
    unknown.host = "nowhere.invalid";
    auto wrong_ca_host = params(true, "alice@corvane.test", kWrongPassword);
    wrong_ca_host.host = "other.example";  // not a name the certificate carries
    // The name must resolve to the real server, or the row would fail at the lookup and never
    // reach the certificate check.
    hooks.map("other.example", {"127.0.0.1"});

    struct Row {
        ImapConnectParams params;
        std::string message;  // the start of the full text
    };
    // Bob's row is the one with the right password: the login has to succeed before opening his
    // broken inbox can fail.
    const Row rows[] = {
        {params(true, "alice@corvane.test", kWrongPassword), "IMAP 登录失败：服务器拒绝："},
        {params(false, "alice@corvane.test", kWrongPassword), "IMAP 登录失败：服务器拒绝："},
        {closed,
         fmt::format("连不上 IMAP 服务器 imap.corvane.test:{}（Connection refused）", closed_port)},
        {unknown, "解析 IMAP 服务器 nowhere.invalid 失败: Name or service not known"},
        {wrong_ca_host, "和 IMAP 服务器建立加密连接失败：证书验证失败"},
        {params(true, "bob@corvane.test", kImapSessionPassword), "打不开收件箱: 服务器拒绝："},
    };
    std::string all_errors;
    for (const Row& row : rows) {
        auto result = test_imap_login(row.params);
        ASSERT_FALSE(result) << row.message;
        const std::string text = result.error().full_text();
        EXPECT_TRUE(text.starts_with(row.message)) << text;
        all_errors += text + "\n";
    }
    const std::string logs = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(all_errors.find(kWrongPassword), std::string::npos) << all_errors;
    EXPECT_EQ(logs.find(kWrongPassword), std::string::npos) << logs;
    EXPECT_NE(logs.find("[IMAP] 连接 127.0.0.1:" + std::to_string(closed_port) + " 失败（"),
              std::string::npos)
        << logs;
    EXPECT_EQ(dovecot->log().find(kWrongPassword), std::string::npos);
}

TEST_F(ImapConnectDovecot, UntrustedCertificateIsRefused) {
    // The server's certificate was not issued by this other CA, so the check fails in the implicit
    // TLS connect and again after the STARTTLS upgrade.
    net::set_trust_hook(testing::test_certs().other_ca_file);
    auto result = imap_connect(params(true));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("和 IMAP 服务器建立加密连接失败：证书验证失败"))
        << result.error().full_text();
    auto starttls = imap_connect(params(false));
    ASSERT_FALSE(starttls);
    EXPECT_TRUE(starttls.error().message.starts_with("和 IMAP 服务器建立加密连接失败"));
}

// Connections share the trust read from a file until the file changes: a CA file rewritten in
// place (the system's bundle updated while the program runs) is read again by the next one.
TEST_F(ImapConnectDovecot, ATrustFileRewrittenInPlaceIsReadAgain) {
    test_support::TempDir folder;
    const std::filesystem::path trust = folder.path() / "roots.pem";
    const auto write_trust = [&](const std::filesystem::path& from, std::chrono::seconds later) {
        std::filesystem::copy_file(from, trust, std::filesystem::copy_options::overwrite_existing);
        // The three writes are stamped now, now plus 5 s and now plus 10 s. Without that, two
        // copies made within one tick of the file clock could carry the same time and a rewrite
        // would not show in it.
        std::filesystem::last_write_time(trust, std::filesystem::file_time_type::clock::now() + later);
    };
    net::set_trust_hook(trust);
    write_trust(testing::test_certs().other_ca_file, std::chrono::seconds(0));
    for (int connection = 0; connection < 2; ++connection)
        EXPECT_FALSE(imap_connect(params(true))) << connection;
    write_trust(testing::test_certs().ca_file, std::chrono::seconds(5));
    auto trusted = imap_connect(params(true));
    EXPECT_TRUE(trusted) << trusted.error().full_text();
    // Going back to the other CA checks the opposite direction: trust gained from the earlier
    // contents must be dropped.
    write_trust(testing::test_certs().other_ca_file, std::chrono::seconds(10));
    EXPECT_FALSE(imap_connect(params(true)));
}

// The demo mailbox's certificate is trusted through one extra CA file beside the system's roots:
// with it the server's certificate passes, with an unrelated CA or none it is refused.
TEST_F(ImapConnectDovecot, AnExtraCaIsTrustedBesideTheSystemRoots) {
    net::set_trust_hook({});  // the system's roots, as the program runs
    auto on_loopback = params(true);
    on_loopback.host = "127.0.0.1";
    const struct {
        std::filesystem::path extra;
        bool trusted;
    } cases[] = {
        {{}, false},
        {testing::test_certs().other_ca_file, false},
        {testing::test_certs().ca_file, true},
    };
    for (const auto& c : cases) {
        net::set_extra_trust(c.extra);
        auto session = imap_connect(on_loopback);
        EXPECT_EQ(static_cast<bool>(session), c.trusted)
            << c.extra << ": " << (session ? "" : session.error().full_text());
    }
    net::set_extra_trust({});
    // A file that cannot be read fails the connection with its reason, never quietly.
    net::set_extra_trust("/nonexistent/ca.pem");
    auto unreadable = imap_connect(on_loopback);
    // Cleared before the assertions, since a failing ASSERT returns from the test at once and
    // would skip a reset placed after it.
    net::set_extra_trust({});
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().full_text().find("TLS 证书库加载失败"), std::string::npos)
        << unreadable.error().full_text();
}

// The demo mailbox's host names reach this computer through the loopback names, ahead of the
// resolver and in any ASCII case; other names still go to the resolver.
TEST_F(ImapConnectDovecot, LoopbackNamesResolveAheadOfTheResolver) {
    net::set_resolver_hook({});  // the system's resolver, which knows no ".test" name
    // This first refusal shows that a later success comes from the loopback names and not from the
    // resolver.
    EXPECT_FALSE(net::resolve("imap.corvane.test", 993));
    net::set_loopback_names({"smtp.corvane.test", "IMAP.Corvane.test"});
    auto resolved = net::resolve("imap.corvane.TEST", 993);
    ASSERT_TRUE(resolved);
    ASSERT_EQ(resolved->size(), 1u);
    EXPECT_EQ((*resolved)[0], *net::SocketAddress::from_ip("127.0.0.1", 993));
    auto session = imap_connect(params(true));
    EXPECT_TRUE(session) << (session ? "" : session.error().full_text());
    EXPECT_FALSE(net::resolve("pop.corvane.test", 993));
    net::set_loopback_names({});
    EXPECT_FALSE(net::resolve("imap.corvane.test", 993));
}

// ---- against the scripted server ----

ImapConnectParams fake_params(const FakeImapServer& server, bool secure,
                              std::string password = "pw") {
    return ImapConnectParams{"imap.corvane.test", "user@corvane.test", std::move(password),
                             server.port(), secure};
}

TEST(ImapConnectFake, StartTlsGreetingAndReplyRules) {
    testing::ScopedNetHooks hooks;
    struct Row {
        std::string greeting;
        std::vector<std::string> replies;  // to "s0 STARTTLS"; empty entry: close instead
        std::string error;                 // empty: the upgrade and login succeed
    };
    // A greeting or tagged OK counts in lower case too, and untagged lines before the tagged one
    // are passed over. PREAUTH and BYE stop the client before it sends STARTTLS, so those rows
    // need no replies.
    const Row rows[] = {
        {"* ok hello\r\n", {"s0 OK go\r\n"}, ""},
        {"* OK hi\r\n", {"* CAPABILITY IMAP4rev1\r\n", "* OK noise\r\n", "s0 ok begin\r\n"}, ""},
        {"* PREAUTH welcome\r\n", {}, "IMAP 服务器没有正常应答"},
        {"* BYE go away\r\n", {}, "IMAP 服务器没有正常应答"},
        {"* OK hi\r\n", {"s0 NO not here\r\n"}, "IMAP 服务器不支持 STARTTLS 加密"},
        {"* OK hi\r\n", {"* OK wait\r\n", ""}, "IMAP 服务器断开了连接"},
    };
    for (const Row& row : rows) {
        FakeImapServer server(false, [&](FakeImapConnection& c) {
            c.send(row.greeting);
            if (row.replies.empty()) return;
            auto line = c.read_line();
            if (!line || *line != "s0 STARTTLS\r\n") return;
            for (const auto& reply : row.replies) {
                if (reply.empty()) return c.close();
                c.send(reply);
            }
            if (!c.start_tls()) return;
            // These answers follow the client's order after the upgrade: LOGIN, then ID, both
            // inside imap_connect, then the test's own NOOP.
            c.answer("OK LOGIN done");
            c.answer("OK ID done");
            c.answer("OK NOOP done");
        });
        auto session = imap_connect(fake_params(server, false));
        if (row.error.empty()) {
            ASSERT_TRUE(session) << row.greeting << session.error().full_text();
            EXPECT_TRUE(session->command("NOOP"));
        } else {
            ASSERT_FALSE(session) << row.greeting;
            EXPECT_EQ(session.error().full_text(), row.error) << row.greeting;
        }
    }
}

TEST(ImapConnectFake, ImplicitTlsTakesAnyGreetingButNeedsOne) {
    testing::ScopedNetHooks hooks;
    {
        FakeImapServer server(true, [](FakeImapConnection& c) {
            // Over implicit TLS the greeting only has to be there; its content is not judged,
            // unlike the STARTTLS rows above, where PREAUTH is refused.
            c.send("garbage that is no IMAP at all\r\n");
            c.answer("OK LOGIN done");
            c.answer("OK ID done");
        });
        EXPECT_TRUE(imap_connect(fake_params(server, true)));
    }
    {
        FakeImapServer server(true, [](FakeImapConnection& c) { c.close(); });
        auto session = imap_connect(fake_params(server, true));
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().message, "IMAP 服务器没有正常应答");
        ASSERT_TRUE(session.error().cause);
    }
}

TEST(ImapConnectFake, LoginQuotesEscapesAndRefusesLineBreaks) {
    testing::ScopedNetHooks hooks;
    struct Row {
        std::string password;
        std::string wire;  // the LOGIN line(s) the server should see; empty: no LOGIN at all
    };
    // The first password is escaped in a quoted string. The second holds the two bytes C3 A4,
    // which are not ASCII, so it goes as a literal of 5 bytes: p, C3, A4, s, s. CR and LF are
    // refused before any LOGIN is sent, since they would end the command line early.
    const Row rows[] = {
        {"a\"b\\c", "LOGIN \"user@corvane.test\" \"a\\\"b\\\\c\"\r\n"},
        {"p\xC3\xA4ss", "LOGIN \"user@corvane.test\" {5}\r\n|p\xC3\xA4ss\r\n"},
        {"line\nbreak", ""},
        {"carriage\rreturn", ""},
    };
    for (const Row& row : rows) {
        FakeImapServer server(true, [](FakeImapConnection& c) {
            c.send("* OK ready\r\n");
            auto line = c.read_line();
            if (!line) return;
            // The tag is taken before the next read, because the line that carries the literal has
            // none and the final OK must repeat it.
            const std::string tag = FakeImapConnection::tag_of(*line);
            if (line->ends_with("}\r\n")) {
                c.send("+ go on\r\n");
                line = c.read_line();
            }
            c.send(tag + " OK done\r\n");
            c.answer("OK ID done");
        });
        auto session = imap_connect(fake_params(server, true, row.password));
        std::string seen;
        for (const auto& line : server.received()) {
            // Lines before LOGIN are skipped. The first one taken loses its tag, and a line ending
            // in } means a literal follows, so the next line is added after a bar. The second
            // row's two lines thus become one string with {5}, CR, LF, | and the password.
            if (!seen.empty() || line.find("LOGIN") != std::string::npos) {
                seen += (seen.empty() ? "" : "|") + line.substr(seen.empty() ? line.find(' ') + 1 : 0);
                if (line.ends_with("}\r\n")) continue;
                break;
            }
        }
        if (row.wire.empty()) {
            ASSERT_FALSE(session);
            EXPECT_TRUE(session.error().message.starts_with("IMAP 登录失败：")) << row.password;
            EXPECT_EQ(session.error().full_text().find(row.password), std::string::npos);
            EXPECT_EQ(seen, "");
        } else {
            ASSERT_TRUE(session) << session.error().full_text();
            EXPECT_EQ(seen, row.wire);
        }
    }
}

TEST(ImapConnectFake, EchoedPasswordNeverReachesTheError) {
    testing::ScopedNetHooks hooks;
    FakeImapServer server(true, [](FakeImapConnection& c) {
        c.send("* OK ready\r\n");
        auto line = c.read_line();
        // The line still ends in CRLF, so appending it completes the reply, and the server's text
        // now contains the whole LOGIN command with the password.
        if (line) c.send(FakeImapConnection::tag_of(*line) + " NO bad login: " + *line);
    });
    auto session = imap_connect(fake_params(server, true, kWrongPassword));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().full_text().find(kWrongPassword), std::string::npos)
        << session.error().full_text();
    EXPECT_TRUE(session.error().message.starts_with("IMAP 登录失败：")) << session.error().message;
}

TEST(ImapConnectFake, IdRefusedOrAnsweredWithUntaggedIdKeepsTheSession) {
    testing::ScopedNetHooks hooks;
    for (bool refuse : {true, false}) {
        FakeImapServer server(true, [refuse](FakeImapConnection& c) {
            c.send("* OK ready\r\n");
            c.answer("OK LOGIN done");
            auto id = c.read_line();
            if (!id) return;
            if (refuse) {
                c.send(FakeImapConnection::tag_of(*id) + " NO no ID here\r\n");
            } else {
                c.send("* ID (\"name\" \"Fake\" \"version\" \"1\")\r\n" +
                       FakeImapConnection::tag_of(*id) + " OK ID done\r\n");
            }
            // This goes out after the ID reply and before the server reads the NOOP, so the
            // session has to keep it for the next command. Finding exactly one untagged response
            // there also shows that the ID answer did not leak into the NOOP result.
            c.send("* 3 EXISTS\r\n");
            c.answer("OK NOOP done");
        });
        ::testing::internal::CaptureStderr();
        auto session = imap_connect(fake_params(server, true));
        ASSERT_TRUE(session) << session.error().full_text();
        auto noop = session->command("NOOP");
        const std::string logs = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(noop) << noop.error().full_text();
        ASSERT_EQ(noop->untagged.size(), 1u);
        EXPECT_EQ(noop->untagged[0].name, "EXISTS");
        // A refused ID costs a log line and nothing else; when it is accepted the line must be
        // missing.
        const bool logged = logs.find("[IMAP] imap.corvane.test 不认 ID 命令：服务器拒绝：no ID here") !=
                            std::string::npos;
        EXPECT_EQ(logged, refuse) << logs;
        auto id_line = server.received().at(1);
        EXPECT_EQ(id_line.substr(id_line.find(' ') + 1),
                  "ID (\"name\" \"corvane-desktop\" \"version\" \"0.1.0\" \"vendor\" \"corvane\")\r\n");
    }
}

TEST(ImapStreamFilters, DropIdLinesAndTrimCapabilityBlanksOnlyWhileOn) {
    const std::string script =
        "* ID (\"name\" \"x\")\r\n* id NIL\r\n* CAPABILITY IMAP4rev1 IDLE \r\na2 OK done\r\n";
    struct Row {
        bool id;
        bool capability;
        std::string expected;
    };
    // With both filters off the bytes pass unchanged. The ID filter removes the two ID lines
    // whatever their case, and in that row the CAPABILITY line is expected without its trailing
    // blank too. The capability flag alone trims the blank and leaves the ID lines.
    const Row rows[] = {
        {false, false, script},
        {true, false, "* CAPABILITY IMAP4rev1 IDLE\r\na2 OK done\r\n"},
        {false, true,
         "* ID (\"name\" \"x\")\r\n* id NIL\r\n* CAPABILITY IMAP4rev1 IDLE\r\na2 OK done\r\n"},
    };
    for (const Row& row : rows) {
        FakeImapServer server(false, [&](FakeImapConnection& c) {
            c.send(script);
            c.read_line();  // hold the connection open until the client is done
        });
        auto address = net::SocketAddress::from_ip("127.0.0.1", server.port());
        auto connection = net::Connection::connect(*address, std::chrono::seconds(3));
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5)));
        ImapStream stream(std::move(*connection));
        stream.set_id_in_flight(row.id);
        // This switch is a free function and not part of the stream, so it is turned off again
        // after the loop to keep it from reaching later rows or tests.
        set_capability_in_flight(row.capability);
        std::string got;
        // The server keeps the connection open, so one read too many would wait for the 5 s
        // time-out. The loop therefore stops at the expected size, and the comparison below
        // catches a wrong line.
        while (got.size() < row.expected.size()) {
            // Seven bytes is shorter than every line of the script, so each line has to come out
            // over several reads.
            char buffer[7];
            auto n = stream.read(buffer, sizeof buffer);
            ASSERT_TRUE(n) << n.error().message;
            ASSERT_GT(*n, 0u);
            got.append(buffer, *n);
        }
        set_capability_in_flight(false);
        EXPECT_EQ(got, row.expected);
        (void)stream.write("done\r\n");
    }
}

TEST(ImapStreamFilters, NormalizeCapabilityLine) {
    // Only a line that starts with the untagged CAPABILITY response is changed: blanks and stray
    // CRs before the LF shrink to one CRLF. The same word inside an OK response code leaves the
    // line as it is.
    const std::pair<std::string, std::string> rows[] = {
        {"* CAPABILITY IMAP4rev1 IDLE \r\n", "* CAPABILITY IMAP4rev1 IDLE\r\n"},
        {"* capability IDLE \r \n", "* capability IDLE\r\n"},
        {"* CAPABILITY IMAP4rev1 IDLE\r\n", "* CAPABILITY IMAP4rev1 IDLE\r\n"},
        {"* OK [CAPABILITY IDLE] x \r\n", "* OK [CAPABILITY IDLE] x \r\n"},
        {"* CAPABILITY\r\n", "* CAPABILITY\r\n"},
    };
    for (const auto& [line, expected] : rows) EXPECT_EQ(normalize_capability_line(line), expected);
}

TEST(ImapConnectFake, RemembersTheAddressThatWorked) {
    testing::ScopedNetHooks hooks;
    FakeImapServer server(
        true,
        testing::serve_greeting_login_id, 2);
    const std::string port = std::to_string(server.port());
    // The address without a listener comes first, so the first connect has to fail there before it
    // goes on to 127.0.0.1.
    hooks.map("multi.corvane.test", {"127.0.0.2", "127.0.0.1"});
    auto params = fake_params(server, true);
    params.host = "multi.corvane.test";

    ::testing::internal::CaptureStderr();
    auto first = imap_connect(params);
    const std::string first_log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_NE(first_log.find("[IMAP] 连接 127.0.0.2:" + port + " 失败（"), std::string::npos)
        << first_log;

    ::testing::internal::CaptureStderr();
    auto second = imap_connect(params);
    const std::string second_log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << second.error().full_text();
    EXPECT_EQ(second_log.find("127.0.0.2"), std::string::npos) << second_log;

    // The remembered address is gone from the resolver's answer: only the answer is tried, in order.
    hooks.map("multi.corvane.test", {"127.0.0.4", "127.0.0.3"});
    ::testing::internal::CaptureStderr();
    auto third = imap_connect(params);
    const std::string third_log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message,
              "连不上 IMAP 服务器 multi.corvane.test:" + port + "（Connection refused）");
    const auto four = third_log.find("127.0.0.4:" + port);
    const auto three = third_log.find("127.0.0.3:" + port);
    ASSERT_NE(four, std::string::npos) << third_log;
    ASSERT_NE(three, std::string::npos) << third_log;
    EXPECT_LT(four, three);
    EXPECT_EQ(third_log.find("127.0.0.1"), std::string::npos);

    hooks.map("empty.corvane.test", {});
    params.host = "empty.corvane.test";
    auto none = imap_connect(params);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "IMAP 服务器 empty.corvane.test:" + port + " 没有可用地址");
}

TEST(ImapConnectFake, DeadAddressCostsThreeSeconds) {
    testing::ScopedNetHooks hooks;
    // A listener whose accept queue is full drops further SYNs: a connect to it hangs.
    const int blackhole = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000005);  // 127.0.0.5
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(blackhole, reinterpret_cast<sockaddr*>(&a), length), 0);
    // Linux still queues one connection with a backlog of 0, so the loop below opens two.
    ASSERT_EQ(::listen(blackhole, 0), 0);
    ::getsockname(blackhole, reinterpret_cast<sockaddr*>(&a), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a filler that finds the queue full would otherwise hang in its own
        // connect.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), length);
        fillers.push_back(fd);
    }
    ::usleep(100000);

    FakeImapServer server(true, testing::serve_greeting_login_id);
    // Both names share the fake server's port; only 127.0.0.5 listens on the blackhole's.
    const std::uint16_t blackhole_port = ntohs(a.sin_port);
    ASSERT_NE(blackhole_port, server.port());
    // The hook ignores the name and port it is asked for, since the two addresses need different
    // ports, which a plain list of addresses for one port could not express.
    net::set_resolver_hook([&](const std::string&, std::uint16_t)
                               -> Result<std::vector<net::SocketAddress>> {
        return std::vector<net::SocketAddress>{
            *net::SocketAddress::from_ip("127.0.0.5", blackhole_port),
            *net::SocketAddress::from_ip("127.0.0.1", server.port())};
    });
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    auto params = fake_params(server, true);
    params.host = "dead.corvane.test";  // a name no earlier connect put in the address cache
    auto session = imap_connect(params);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string logs = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(session) << session.error().full_text();
    // The lower bound shows the first address really hung, as a refusal would return at once; it
    // sits 100 ms under three seconds for timer slack. The upper one leaves room for the handshake
    // and login.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(8000));
    EXPECT_NE(logs.find("[IMAP] 连接 127.0.0.5:" + std::to_string(blackhole_port) + " 失败（"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("ms）：连接超时"), std::string::npos) << logs;
    for (int fd : fillers) ::close(fd);
    ::close(blackhole);
}

}  // namespace
}  // namespace corvane
