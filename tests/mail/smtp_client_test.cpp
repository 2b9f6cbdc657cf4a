/*
 * Checks the SMTP client from two sides: whole sends through an aiosmtpd server, and exact
 * exchanges with a fake server that plays back a fixed list of replies. The tests of the first
 * group share one server whose captured messages pile up, so a test that sends takes the message
 * count first and then waits for one more. The second group turns a greeting and replies into a
 * script, points a transport with a short timeout at it, and compares the error text and the lines
 * the server received. Some tests also search errors and logs for the password.
 */
#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/fake_imap_server.h"
#include "fixtures/net_hooks.h"
#include "fixtures/smtp_fixture.h"
#include "fixtures/test_certs.h"
#include "support/mime_tree.h"
#include "base/unicode.h"

namespace corvane {
namespace {

using testing::FakeImapConnection;
using testing::FakeImapServer;
using testing::SmtpFixture;

const std::string kSmtpClientUser = "me@corvane.test";
const std::string kSmtpClientPassword = "Sm7p-Secret\"pw\\";
// Shares no full text with the right password, so a search of errors or logs for one cannot hit
// the other.
const std::string kSmtpClientWrongPassword = "Wr0ng-Smtp-Secret!";

// The hidden recipient must show up in the envelope but nowhere in the message. The text holds a
// lone dot and a line that starts with two dots, because SMTP ends a message at a lone dot and the
// client has to escape such lines.
OutgoingMail simple_mail() {
    OutgoingMail mail;
    mail.from = kSmtpClientUser;
    mail.to = {{"Bob", "bob@corvane.test"}};
    mail.bcc = {{"Hidden Person", "hidden@corvane.test"}};
    mail.subject = "Status";
    mail.text = "All good.\n.\n..two dots\nend\n";
    return mail;
}

// Looks at the header block alone, so a body line such as "Bcc: x" does not count. Names compare
// without regard to ASCII case.
bool has_header(const std::string& raw, std::string_view name) {
    // Without a blank line find() gives npos, and substr() then takes the whole text as headers.
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string_view line(head.data() + at, end - at);
        // The size check comes first because it makes the index valid. The colon must follow the
        // name directly, so "Bcc" does not match "Bcc-Note: x".
        if (line.size() > name.size() && line[name.size()] == ':' &&
            ascii_iequals(line.substr(0, name.size()), name)) {
            return true;
        }
        // Steps over the CRLF. After a last line without one, this lands two past the end of head,
        // which ends the loop.
        at = end + 2;
    }
    return false;
}

// ---- against aiosmtpd ----

class SmtpAiosmtpd : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests pay for one server start between
    // them. The pointer is owned here and freed in TearDownTestSuite().
    static void SetUpTestSuite() { server = new SmtpFixture(kSmtpClientUser, kSmtpClientPassword); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // Host and password come last with defaults, so a row that needs another password has to spell
    // out the host as well.
    static SmtpConnectParams params(SmtpSecurity security, std::uint16_t port,
                                    std::string host = "smtp.corvane.test",
                                    std::string password = kSmtpClientPassword) {
        return SmtpConnectParams{std::move(host), kSmtpClientUser, std::move(password), port,
                                 security};
    }
    static SmtpFixture* server;
    // An ordinary member, unlike the server: googletest builds a new fixture object for each test,
    // so name mappings are set up again in each test that needs them.
    testing::ScopedNetHooks hooks;
};
SmtpFixture* SmtpAiosmtpd::server = nullptr;

TEST_F(SmtpAiosmtpd, SendsInEverySecurityMode) {
    hooks.map("localhost", {"127.0.0.1"});
    struct Row {
        std::string what;
        SmtpConnectParams params;
        // What the server should see, not what was asked for: the mode "none" still ends up
        // encrypted when the server offers STARTTLS.
        bool encrypted;
    };
    const Row rows[] = {
        {"implicit TLS on its own port", params(SmtpSecurity::tls, server->tls_port()), true},
        {"STARTTLS", params(SmtpSecurity::starttls, server->starttls_port()), true},
        {"none, server offers STARTTLS", params(SmtpSecurity::none, server->starttls_port()), true},
        {"none to 127.0.0.1 without STARTTLS",
         params(SmtpSecurity::none, server->plain_port(), "127.0.0.1"), false},
        {"none to localhost without STARTTLS",
         params(SmtpSecurity::none, server->plain_port(), "localhost"), false},
    };
    for (const Row& row : rows) {
        const std::size_t before = server->messages().size();
        OutgoingMail mail = simple_mail();
        mail.subject = row.what;
        auto sent =
            smtp_send_message(row.params, mail, "<m-" + std::to_string(before) + "@c.test>");
        // The streamed part runs only when the assertion fails, so error() is not touched on a
        // successful send.
        ASSERT_TRUE(sent) << row.what << ": " << sent.error().full_text();
        auto captured = server->wait_for(before + 1);
        ASSERT_TRUE(captured) << row.what;
        EXPECT_EQ(captured->tls, row.encrypted) << row.what;
        EXPECT_EQ(captured->login, kSmtpClientUser) << row.what;
        EXPECT_EQ(captured->mail_from, kSmtpClientUser);
        // Envelope recipients arrive in the order To, then Bcc. This is the one place where the
        // hidden address may appear.
        EXPECT_EQ(captured->rcpt_tos,
                  (std::vector<std::string>{"bob@corvane.test", "hidden@corvane.test"}));
        EXPECT_FALSE(has_header(captured->raw, "Bcc")) << row.what;
        // Searches headers and body together, so the address would also be caught under a header
        // other than Bcc.
        EXPECT_EQ(captured->raw.find("hidden@corvane.test"), std::string::npos) << row.what;
        const auto parsed = testing::parse_mime(captured->raw);
        // A mail with neither HTML nor attachments is still wrapped in multipart/mixed.
        EXPECT_EQ(parsed.body.tree(), "multipart/mixed(text/plain)") << row.what;
        // Dot-stuffing: lines made of dots arrive as written.
        EXPECT_EQ(parsed.body.find("text/plain")->content,
                  "All good.\r\n.\r\n..two dots\r\nend\r\n");
    }
}

// Sends one mail that uses text, HTML, an inline image and ordinary attachments together, then
// reads the captured bytes twice: with the test's MIME parser for the part tree, and with
// parse_message() for the header fields.
TEST_F(SmtpAiosmtpd, CapturedMessageHasTheFullPartTree) {
    OutgoingMail mail = simple_mail();
    // A display name made of blanks counts as no name: the parsed To list below has an empty name
    // for Bob's address.
    mail.to = {{"   ", "bob@corvane.test"}, {"Ann", "ann@corvane.test"}};
    mail.cc = {{"Carl", "carl@corvane.test"}};
    mail.html = "<p>Look: <img src=\"cid:chart@corvane\"></p>";
    // The fields are file name, type, bytes and content id. "no type at all" is no valid MIME type
    // and must go out as application/octet-stream. The explicit length 4 is needed because the
    // data starts with a NUL byte, at which a plain literal would end. The image's content id
    // matches the cid in the HTML, which moves it into multipart/related.
    mail.attachments = {
        {"notes.bin", "no type at all", std::string("\0\1\2\3", 4), {}},
        {"chart.png", "image/png", "\x89PNG-bytes", "chart@corvane"},
        {"计划.pdf", "application/pdf", "%PDF", {}},
    };
    mail.in_reply_to = "<parent@corvane.test>";
    // One list element that already holds two ids; the header must keep both, in this order,
    // separated by one space.
    mail.references = {"<root@corvane.test> <parent@corvane.test>"};
    const std::size_t before = server->messages().size();
    auto sent = smtp_send_message(params(SmtpSecurity::tls, server->tls_port()), mail,
                                  "<tree@corvane.test>");
    ASSERT_TRUE(sent) << sent.error().full_text();
    auto captured = server->wait_for(before + 1);
    ASSERT_TRUE(captured);
    // To, Cc and Bcc are joined in that order, four recipients in all.
    EXPECT_EQ(captured->rcpt_tos,
              (std::vector<std::string>{"bob@corvane.test", "ann@corvane.test", "carl@corvane.test",
                                        "hidden@corvane.test"}));
    EXPECT_FALSE(has_header(captured->raw, "Bcc"));

    const auto parsed = testing::parse_mime(captured->raw);
    EXPECT_EQ(parsed.body.tree(),
              "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),"
              "image/png),application/octet-stream,application/pdf)");
    // find() hands back a pointer that is checked before use, with ASSERT so that a missing part
    // ends the test instead of being dereferenced.
    const auto* image = parsed.body.find("image/png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->content_id, "chart@corvane");
    EXPECT_EQ(image->disposition, "inline");
    // The image was given the name "chart.png", but an inline part that is reached by its content
    // id goes out without a file name.
    EXPECT_TRUE(image->filename.empty());
    const auto* bin = parsed.body.find("application/octet-stream");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->content, std::string("\0\1\2\3", 4));
    EXPECT_EQ(bin->filename, "notes.bin");
    const auto* pdf = parsed.body.find("application/pdf");
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->filename, "计划.pdf");

    const auto read = parse_message(captured->raw);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->message_id, "<tree@corvane.test>");
    EXPECT_EQ(read->in_reply_to, "<parent@corvane.test>");
    EXPECT_EQ(read->references, "<root@corvane.test> <parent@corvane.test>");
    ASSERT_TRUE(read->sender);
    EXPECT_EQ(*read->sender, (MailAddress{"", kSmtpClientUser}));
    ASSERT_EQ(read->to.size(), 2u);
    EXPECT_EQ(read->to[0], (MailAddress{"", "bob@corvane.test"}));
    EXPECT_EQ(read->to[1], (MailAddress{"Ann", "ann@corvane.test"}));
    EXPECT_TRUE(read->date.has_value());
}

TEST_F(SmtpAiosmtpd, ConnectionTestPassesAndFailsWithoutThePassword) {
    ::testing::internal::CaptureStderr();
    // The element type is deduced from the first entry, which is why that one alone spells out
    // std::pair. The third pair uses the STARTTLS port with mode "none", which upgrades by itself.
    for (auto [security, port] : {std::pair{SmtpSecurity::tls, server->tls_port()},
                                  {SmtpSecurity::starttls, server->starttls_port()},
                                  {SmtpSecurity::none, server->starttls_port()}}) {
        auto ok = test_smtp_connection(params(security, port));
        EXPECT_TRUE(ok) << port << ": " << (ok ? "" : ok.error().full_text());
    }
    // The server on this port offers no STARTTLS, so the password would travel in the clear; that
    // is accepted here because the host is a loopback address.
    EXPECT_TRUE(
        test_smtp_connection(params(SmtpSecurity::none, server->plain_port(), "127.0.0.1")));

    struct Row {
        SmtpConnectParams params;
        std::string error;  // the start of the full text
    };
    // The rows fail at different stages: login, missing STARTTLS, TLS handshake, certificate
    // check, name lookup and host name check. The last row has no "SMTP 连接失败" in front, and the
    // blank in the host name is shown as "?".
    const Row rows[] = {
        {params(SmtpSecurity::tls, server->tls_port(), "smtp.corvane.test",
                kSmtpClientWrongPassword),
         "SMTP 连接失败：permanent error (535): 535 5.7.8 Authentication credentials invalid"},
        {params(SmtpSecurity::starttls, server->starttls_port(), "smtp.corvane.test",
                kSmtpClientWrongPassword),
         "SMTP 连接失败：permanent error (535)"},
        {params(SmtpSecurity::starttls, server->plain_port(), "smtp.corvane.test",
                kSmtpClientWrongPassword),
         "SMTP 连接失败：tls error: 服务器不支持 STARTTLS"},
        {params(SmtpSecurity::none, server->plain_port(), "smtp.corvane.test",
                kSmtpClientWrongPassword),
         "SMTP 连接失败：tls error: 服务器不支持 STARTTLS，不加密登录会把密码明文发出去；请把 SMTP "
         "加密方式改成 TLS 或 STARTTLS"},
        {params(SmtpSecurity::tls, server->plain_port(), "smtp.corvane.test",
                kSmtpClientWrongPassword),
         "SMTP 连接失败：tls error: "},
        {params(SmtpSecurity::tls, server->tls_port(), "other.example", kSmtpClientWrongPassword),
         "SMTP 连接失败：tls error: 证书验证失败"},
        {params(SmtpSecurity::tls, server->tls_port(), "nowhere.invalid", kSmtpClientWrongPassword),
         "SMTP 连接失败：Connection error: 解析 SMTP 服务器 nowhere.invalid 失败："},
        {params(SmtpSecurity::tls, server->tls_port(), "bad host", kSmtpClientWrongPassword),
         "Connection error: SMTP 服务器名无效：bad?host"},
    };
    // Lets other.example reach the local server, so that the row fails at the certificate check
    // and not at the name lookup. It has to be set before the loop, where the connections are
    // made.
    hooks.map("other.example", {"127.0.0.1"});
    std::string all_errors;
    for (const Row& row : rows) {
        auto result = test_smtp_connection(row.params);
        ASSERT_FALSE(result) << row.error;
        const std::string text = result.error().full_text();
        // Compares just the start, since some rows leave out the detail that follows, such as the
        // reason a lookup failed.
        EXPECT_TRUE(text.starts_with(row.error)) << text;
        all_errors += text + "\n";
    }
    // Ends the capture begun at the top of the test, so the text covers the successful logins as
    // well as the failed ones. That is why both passwords are searched for in it.
    const std::string logs = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(all_errors.find(kSmtpClientWrongPassword), std::string::npos) << all_errors;
    EXPECT_EQ(logs.find(kSmtpClientWrongPassword), std::string::npos) << logs;
    EXPECT_EQ(logs.find(kSmtpClientPassword), std::string::npos) << logs;
}

TEST_F(SmtpAiosmtpd, UntrustedCertificateAndBadAddressesStopBeforeSending) {
    const std::size_t before = server->messages().size();
    // Trusts a different CA than the one used for the other sends, so the handshake must fail in
    // both modes before any mail command.
    net::set_trust_hook(testing::test_certs().other_ca_file);
    for (auto [security, port] : {std::pair{SmtpSecurity::tls, server->tls_port()},
                                  {SmtpSecurity::starttls, server->starttls_port()}}) {
        auto sent = smtp_send_message(params(security, port), simple_mail(), "<u@c.test>");
        ASSERT_FALSE(sent);
        EXPECT_TRUE(sent.error().full_text().starts_with("tls error: 证书验证失败"))
            << sent.error().full_text();
    }
    // The trust setting lives outside the connection parameters, so it would also apply to later
    // connections if it were left in place.
    net::set_trust_hook(testing::test_certs().ca_file);

    // Nothing listens on port 1: an address error must come before any connection attempt.
    OutgoingMail mail = simple_mail();
    // The address has no "@", and it stands in Cc while the To address is valid, so one bad
    // recipient must stop the whole mail.
    mail.cc = {{"", "carl.corvane.test"}};
    auto sent = smtp_send_message(params(SmtpSecurity::tls, 1), mail, "<a@c.test>");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().full_text(), "邮箱地址无效：carl.corvane.test");
    // Covers all three failed sends at once: none of them left a message on the server.
    EXPECT_EQ(server->messages().size(), before);
}

// ---- against a scripted server ----

const std::string kEhlo = "250-fake.corvane.test\r\n250-AUTH PLAIN LOGIN\r\n250 SIZE 1000000\r\n";
const std::string kStall = "<stall>";  // answer nothing; wait until the client gives up
const std::string kTls = "<tls>";      // "220 go ahead", then the TLS handshake

// Sends the greeting, then answers each line the client sends with the next reply. After a 354
// reply the message lines are read up to the lone dot before the next reply goes out.
FakeImapServer::Script smtp_script(std::string greeting, std::vector<std::string> replies) {
    // The lambda owns the greeting and the replies because the server runs it after this function
    // has returned.
    return [greeting = std::move(greeting), replies = std::move(replies)](FakeImapConnection& c) {
        // Sends no greeting at all; the read returns once the client hangs up.
        if (greeting == kStall) {
            c.read_line();
            return;
        }
        c.send(greeting);
        bool in_data = false;
        // Reply number n answers the n-th thing the client sends. With {kEhlo, "235 ok\r\n"} the
        // EHLO line gets kEhlo and the AUTH line gets 235. A whole message counts as one thing, so
        // a list must have exactly one entry for it.
        for (const auto& reply : replies) {
            if (in_data) {
                for (;;) {
                    auto line = c.read_line();
                    // No line means the connection is gone, so the rest of the script is dropped.
                    if (!line) return;
                    if (*line == ".\r\n") break;
                }
                in_data = false;
            } else if (!c.read_line()) {
                return;
            }
            if (reply == kStall) {
                c.read_line();
                return;
            }
            // An empty reply stands for the server closing the connection instead of answering.
            if (reply.empty()) return c.close();
            if (reply == kTls) {
                c.send("220 go ahead\r\n");
                if (!c.start_tls()) return;
                // The next entry answers the first line sent inside TLS, normally a second EHLO.
                // Skipping the lines below is fine because in_data is already false here.
                continue;
            }
            c.send(reply);
            // Set from the reply just sent: after "354 go" the next round reads the message up to
            // the dot, after any other reply it reads a single line.
            in_data = reply.starts_with("354");
        }
        c.read_line();  // QUIT, if the client sends one
    };
}

// Builds the transport through the same function as real connections and changes just the timeout.
// The port comes from the fake server, so the server has to exist first.
SmtpTransport fake_transport(const FakeImapServer& server, SmtpSecurity security,
                             std::string host = "smtp.corvane.test",
                             std::string password = kSmtpClientPassword) {
    auto transport = smtp_build_transport(SmtpConnectParams{
        std::move(host), kSmtpClientUser, std::move(password), server.port(), security});
    EXPECT_TRUE(transport);
    // Short, so that the rows where the server stalls end quickly with a read timeout.
    transport->timeout = std::chrono::milliseconds(300);
    return *transport;
}

bool received_line_starting(const FakeImapServer& server, std::string_view prefix) {
    // Kept in a local so that begin() and end() come from the same container.
    const auto lines = server.received();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

TEST(SmtpScripted, ConnectionTestTellsRefusalsStallsAndBadReplies) {
    testing::ScopedNetHooks hooks;
    struct Row {
        std::string what;
        std::string greeting;
        // An empty list means the client is expected to give up at the greeting.
        std::vector<std::string> replies;  // to EHLO, AUTH, NOOP …
        std::string error;                 // empty: success
    };
    // A NOOP that is refused, stalls or closes the connection gives one common text, while earlier
    // failures keep the server's own code and line. In the last row the server answers AUTH with
    // an empty 334, so the credentials need a step of their own and the list has four replies
    // instead of three.
    const Row rows[] = {
        {"all well", "220 ready\r\n", {kEhlo, "235 2.7.0 ok\r\n", "250 2.0.0 ok\r\n"}, ""},
        {"NOOP refused",
         "220 ready\r\n",
         {kEhlo, "235 ok\r\n", "502 5.5.1 not here\r\n"},
         "SMTP 服务器没有正常应答"},
        {"NOOP stalls", "220 ready\r\n", {kEhlo, "235 ok\r\n", kStall}, "SMTP 服务器没有正常应答"},
        {"NOOP closes", "220 ready\r\n", {kEhlo, "235 ok\r\n", ""}, "SMTP 服务器没有正常应答"},
        {"greeting stalls", kStall, {}, "SMTP 连接失败：network error: 读取超时"},
        {"greeting refuses",
         "554 5.7.1 no service here\r\n",
         {},
         "SMTP 连接失败：permanent error (554): 554 5.7.1 no service here"},
        {"greeting busy",
         "421 4.3.2 busy, try later\r\n",
         {},
         "SMTP 连接失败：transient error (421): 421 4.3.2 busy, try later"},
        {"greeting garbage",
         "hello there\r\n",
         {},
         "SMTP 连接失败：response error: 回应看不懂：hello there"},
        {"mixed codes",
         "220-one\r\n221 two\r\n",
         {},
         "SMTP 连接失败：response error: 回应的代码前后不一：221 two"},
        {"closed after greeting",
         "220 ready\r\n",
         {""},
         "SMTP 连接失败：network error: 服务器断开了连接"},
        {"login refused",
         "220 ready\r\n",
         {kEhlo, "535 5.7.8 Authentication failed\r\n"},
         "SMTP 连接失败：permanent error (535): 535 5.7.8 Authentication failed"},
        {"no login offered",
         "220 ready\r\n",
         {"250-fake\r\n250 SIZE 10\r\n"},
         "SMTP 连接失败：internal client error: 服务器没有提供 PLAIN 或 LOGIN 登录方式"},
        {"EHLO refused",
         "220 ready\r\n",
         {"500 5.5.2 what?\r\n"},
         "SMTP 连接失败：permanent error (500): 500 5.5.2 what?"},
        {"PLAIN asked in two steps",
         "220 ready\r\n",
         {kEhlo, "334 \r\n", "235 ok\r\n", "250 ok\r\n"},
         ""},
    };
    for (const Row& row : rows) {
        FakeImapServer server(false, smtp_script(row.greeting, row.replies));
        // The loopback host matters: kEhlo offers no STARTTLS, and with another host name the
        // client would stop before AUTH, so the later replies would never be reached.
        auto result = smtp_test_with(fake_transport(server, SmtpSecurity::none, "127.0.0.1"));
        if (row.error.empty()) {
            EXPECT_TRUE(result) << row.what << ": " << result.error().full_text();
            EXPECT_TRUE(received_line_starting(server, "QUIT")) << row.what;
        } else {
            ASSERT_FALSE(result) << row.what;
            EXPECT_EQ(result.error().full_text(), row.error) << row.what;
        }
    }
}

// The client takes PLAIN when the server offers both mechanisms, as kEhlo does, and falls back to
// LOGIN when that is all there is.
TEST(SmtpScripted, LoginMechanismIsPlainThenLogin) {
    testing::ScopedNetHooks hooks;
    {
        FakeImapServer server(true,
                              smtp_script("220 ready\r\n", {kEhlo, "235 ok\r\n", "250 ok\r\n"}));
        ASSERT_TRUE(smtp_test_with(fake_transport(server, SmtpSecurity::tls)));
        const auto lines = server.received();
        // Guards the indexes below; a short list would otherwise be read past its end.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("EHLO ")) << lines[0];
        // base64 of "\0me@corvane.test\0" + the password
        EXPECT_EQ(lines[1], "AUTH PLAIN AG1lQGNvcnZhbmUudGVzdABTbTdwLVNlY3JldCJwd1w=\r\n");
    }
    {
        // The server announces LOGIN in the spelling "AUTH=LOGIN", with an equals sign instead of
        // a blank, and the client must understand that too.
        FakeImapServer server(
            true,
            smtp_script("220 ready\r\n", {"250-fake\r\n250 AUTH=LOGIN\r\n", "334 VXNlcm5hbWU6\r\n",
                                          "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n", "250 ok\r\n"}));
        ASSERT_TRUE(smtp_test_with(fake_transport(server, SmtpSecurity::tls)));
        const auto lines = server.received();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[1], "AUTH LOGIN\r\n");
        // LOGIN sends the user name and the password as separate base64 lines, each after its own
        // 334 prompt.
        EXPECT_EQ(lines[2], "bWVAY29ydmFuZS50ZXN0\r\n");
        EXPECT_EQ(lines[3], "U203cC1TZWNyZXQicHdc\r\n");
    }
}

TEST(SmtpScripted, SendReportsReplyCodesForTheSendHandler) {
    testing::ScopedNetHooks hooks;
    // Built once with a fixed time and reused for each row, so the rows differ in the server's
    // replies alone.
    auto built = build_outgoing_message(simple_mail(), "<s@corvane.test>",
                                        SysTime(std::chrono::seconds(1'700'000'000)));
    ASSERT_TRUE(built);
    const std::vector<std::string> login{kEhlo, "235 ok\r\n"};
    // Puts the EHLO and AUTH replies in front, so a row lists just what follows the login. It
    // works on a copy, which leaves login unchanged for the next row.
    const auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = login;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    struct Row {
        std::string what;
        std::vector<std::string> replies;
        std::string error;  // empty: sent
    };
    // simple_mail() has two recipients, one in To and one in Bcc, so a full send needs five
    // replies after login: MAIL, RCPT, RCPT, DATA and the message itself. A refusal of the second
    // RCPT fails the whole send, even though the first was accepted.
    const Row rows[] = {
        {"accepted",
         with({"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"}), ""},
        {"MAIL deferred", with({"451 4.3.0 Try again later\r\n"}),
         "transient error (451): 451 4.3.0 Try again later"},
        {"RCPT unknown", with({"250 ok\r\n", "550 5.1.1 No such user\r\n"}),
         "permanent error (550): 550 5.1.1 No such user"},
        {"second RCPT refused",
         with({"250 ok\r\n", "250 ok\r\n", "452 4.5.3 Too many recipients\r\n"}),
         "transient error (452): 452 4.5.3 Too many recipients"},
        {"DATA refused",
         with({"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "554 5.5.1 No valid recipients\r\n"}),
         "permanent error (554): 554 5.5.1 No valid recipients"},
        {"too big after DATA",
         with({"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
               "552 5.3.4 Message size exceeds fixed maximum message size\r\n"}),
         "permanent error (552): 552 5.3.4 Message size exceeds fixed maximum message size"},
        {"DATA answered 250", with({"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "250 what\r\n"}),
         "response error: 意外的回应：250 what"},
        {"stall after the message",
         with({"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", kStall}),
         "network error: 读取超时"},
    };
    for (const Row& row : rows) {
        FakeImapServer server(true, smtp_script("220 ready\r\n", row.replies));
        // Errors from this call carry no "SMTP 连接失败" in front, unlike those of smtp_test_with().
        auto sent = smtp_send_built(fake_transport(server, SmtpSecurity::tls), *built);
        if (row.error.empty()) {
            ASSERT_TRUE(sent) << row.what << ": " << sent.error().full_text();
            const auto lines = server.received();
            std::vector<std::string> commands;
            // received() also holds the login and the message lines, so the envelope commands are
            // picked out before their order is compared.
            for (const auto& l : lines) {
                if (l.starts_with("MAIL") || l.starts_with("RCPT") || l.starts_with("DATA") ||
                    l.starts_with("QUIT"))
                    commands.push_back(l);
            }
            EXPECT_EQ(commands,
                      (std::vector<std::string>{
                          "MAIL FROM:<me@corvane.test>\r\n", "RCPT TO:<bob@corvane.test>\r\n",
                          "RCPT TO:<hidden@corvane.test>\r\n", "DATA\r\n", "QUIT\r\n"}));
            // The dot line of the text went out stuffed.
            EXPECT_TRUE(std::count(lines.begin(), lines.end(), "..\r\n") == 1);
            // The line already starts with two dots and gains a third on the wire; the aiosmtpd
            // test shows that the receiver gets two again.
            EXPECT_TRUE(std::count(lines.begin(), lines.end(), "...two dots\r\n") == 1);
        } else {
            ASSERT_FALSE(sent) << row.what;
            EXPECT_EQ(sent.error().full_text(), row.error) << row.what;
        }
    }
}

TEST(SmtpScripted, PlainLoginOnlyToLoopbackAndNeverAfterInjectedBytes) {
    testing::ScopedNetHooks hooks;
    hooks.map("localhost", {"127.0.0.1"});
    // Offers a login but no STARTTLS, so the host alone decides whether the client may send the
    // password.
    const std::string no_starttls = "250-fake\r\n250 AUTH PLAIN\r\n";
    struct Row {
        std::string host;
        bool logs_in;
    };
    for (const Row& row : {Row{"smtp.corvane.test", false}, Row{"127.0.0.1", true},
                           Row{"127.1.2.3", true}, Row{"localhost", true}}) {
        hooks.map(row.host, {"127.0.0.1"});
        FakeImapServer server(
            false, smtp_script("220 ready\r\n", {no_starttls, "235 ok\r\n", "250 ok\r\n"}));
        auto result = smtp_test_with(fake_transport(server, SmtpSecurity::none, row.host));
        EXPECT_EQ(static_cast<bool>(result), row.logs_in) << row.host;
        // The error alone would not be enough: this proves that the credentials were not sent
        // before the client gave up.
        EXPECT_EQ(received_line_starting(server, "AUTH"), row.logs_in) << row.host;
        if (!row.logs_in) {
            EXPECT_EQ(
                result.error().full_text(),
                "SMTP 连接失败：tls error: 服务器不支持 STARTTLS，不加密登录会把密码明文发出去；"
                "请把 SMTP 加密方式改成 TLS 或 STARTTLS");
        }
    }
    {
        // "none" upgrades when STARTTLS is offered, even to a loopback host.
        FakeImapServer server(
            false, smtp_script("220 ready\r\n", {"250-fake\r\n250 STARTTLS\r\n", kTls, kEhlo,
                                                 "235 ok\r\n", "250 ok\r\n"}));
        // The replies answer EHLO, STARTTLS, a second EHLO inside TLS, AUTH and NOOP. The first
        // EHLO reply names no login mechanism, so the client has to use the list it gets after the
        // handshake.
        EXPECT_TRUE(smtp_test_with(fake_transport(server, SmtpSecurity::none, "127.0.0.1")));
        EXPECT_TRUE(received_line_starting(server, "STARTTLS"));
    }
    {
        // A reply smuggled in behind "220" before the handshake is refused.
        FakeImapServer server(
            false, smtp_script("220 ready\r\n",
                               {"250-fake\r\n250 STARTTLS\r\n", "220 go\r\n250-AUTH PLAIN\r\n"}));
        // The script sends the 220 and the extra line together and starts no handshake, so the
        // client must notice the surplus bytes itself.
        auto result = smtp_test_with(fake_transport(server, SmtpSecurity::starttls));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full_text(),
                  "SMTP 连接失败：response error: 服务器在加密开始前多发了数据");
        EXPECT_FALSE(received_line_starting(server, "AUTH"));
    }
}

TEST(SmtpScripted, ServerEchoOfThePasswordIsNotPassedOn) {
    testing::ScopedNetHooks hooks;
    ::testing::internal::CaptureStderr();
    // The same text that the PLAIN login sends in LoginMechanismIsPlainThenLogin: a server may
    // echo the password in its encoded form as well as in clear.
    const std::string token = "AG1lQGNvcnZhbmUudGVzdABTbTdwLVNlY3JldCJwd1w=";
    for (const std::string& echo : {"535 5.7.8 bad credentials " + token + "\r\n",
                                    "535 5.7.8 wrong password " + kSmtpClientPassword + "\r\n"}) {
        FakeImapServer server(true, smtp_script("220 ready\r\n", {kEhlo, echo}));
        auto result = smtp_test_with(fake_transport(server, SmtpSecurity::tls));
        ASSERT_FALSE(result);
        const std::string text = result.error().full_text();
        // The server's line is replaced as a whole, while the code 535 and its class as a
        // permanent error stay, so a caller can still tell that the login was refused.
        EXPECT_EQ(text, "SMTP 连接失败：permanent error (535): 服务器的回应里含有密码，已略去");
        EXPECT_EQ(text.find(kSmtpClientPassword), std::string::npos);
        EXPECT_EQ(text.find(token), std::string::npos);
    }
    const std::string logs = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logs.find(kSmtpClientPassword), std::string::npos);
}

}  // namespace
}  // namespace corvane
