/*
 * Runs one SMTP dialogue per call, either to deliver a built message or to test that a mailbox can
 * log in. Both ways first have the host name checked and a transport made, then share connecting,
 * encrypting, greeting and logging in, and part only once a logged-in session is in hand. The
 * session owns the connection and the bytes read but not yet used, and each command waits for its
 * whole reply before the next is sent. Failures travel up as a kind with a detail, and errors of
 * the connecting and sending steps pass through a filter for the password before they leave.
 */
#include "mail/smtp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "mail/net.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// These two bounds keep a server that never ends a line, or never ends a reply, from making the
// client collect data without limit.
constexpr std::size_t kMaxReplyLine = 8192;
constexpr std::size_t kMaxReplyLines = 1000;

constexpr std::string_view kNoStarttlsForPassword =
    "服务器不支持 STARTTLS，不加密登录会把密码明文发出去；请把 SMTP 加密方式改成 TLS 或 STARTTLS";

// The kind becomes the error's message and the detail its cause. without_secrets relies on this
// split: it reads the message back to keep the kind while it drops the detail.
Error kind_error(std::string_view kind, std::string detail) {
    return wrap_error(std::string(kind), make_error(std::move(detail)));
}

// Changes only the ASCII letters and leaves other bytes alone, so the result does not depend on
// the locale.
std::string smtp_client_ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A whole server reply, which may span several lines that carry the same code. The text in lines
// is kept raw for parsing, while first is meant for error texts.
struct Reply {
    int code = 0;
    std::vector<std::string> lines;  // the text after "NNN-" / "NNN ", one per line
    std::string first;               // the first line as sent, made printable

    // Codes such as 334 and 354, which ask for more input, are not positive. Steps that expect
    // them use command() and compare the code themselves.
    bool positive() const { return code >= 200 && code < 300; }
};

// A negative reply names its class and code; anything else unexpected is a response error.
Error reply_error(const Reply& reply) {
    if (reply.code >= 400 && reply.code < 500) {
        return kind_error(fmt::format("transient error ({})", reply.code), reply.first);
    }
    if (reply.code >= 500 && reply.code < 600) {
        return kind_error(fmt::format("permanent error ({})", reply.code), reply.first);
    }
    // Reached by codes outside 400 to 599, for example a 250 where DATA needs 354.
    return kind_error("response error", fmt::format("意外的回应：{}", reply.first));
}

Error network_error(const Error& cause) { return kind_error("network error", cause.full_text()); }

// Judges the configured name only, without resolving it. connect_and_greet pairs it with
// is_loopback_address, which judges the address really connected to.
bool is_loopback_name(const std::string& host) {
    if (ascii_iequals(host, "localhost")) return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    std::string bare = host;
    // An IPv6 host may be written in brackets: "[::1]" is tried as "::1", since inet_pton does not
    // accept the brackets.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool is_loopback_address(const net::SocketAddress& address) {
    if (address.storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string helo_name() {
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the last zero stays in place and a name that
    // was cut short is still terminated.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return "[127.0.0.1]";
    const std::string_view name(buffer);
    // The name goes into the EHLO line as it is, so only letters, digits, "-" and "." are let
    // through. A name like "my_pc" fails on the underscore and the address literal is used
    // instead.
    const bool usable = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.';
    });
    return usable ? std::string(name) : "[127.0.0.1]";
}

// One SMTP dialogue on one connection. Replies are read through a buffer that must be empty when
// TLS starts: bytes a server (or someone in the path) sent ahead of the handshake are refused
// rather than read as if they had come encrypted.
class SmtpSession {
public:
    explicit SmtpSession(net::Connection connection) : connection_(std::move(connection)) {}

    // Reads lines until one has a blank after its code, or nothing at all. "250-SIZE" announces
    // another line, while "250 OK" and a bare "250" end the reply.
    Result<Reply> read_reply() {
        Reply reply;
        for (;;) {
            auto line = read_line();
            if (!line) return fail(line.error());
            const std::string& text = *line;
            // With three digits checked here, the std::stoi below can neither throw nor overflow.
            if (text.size() < 3 || !std::all_of(text.begin(), text.begin() + 3,
                                                [](char c) { return c >= '0' && c <= '9'; })) {
                return fail(
                    kind_error("response error",
                               fmt::format("回应看不懂：{}", net::printable_server_text(text))));
            }
            const int code = std::stoi(text.substr(0, 3));
            if (reply.lines.empty()) {
                reply.code = code;
                reply.first = net::printable_server_text(text);
            } else if (code != reply.code) {
                return fail(kind_error(
                    "response error",
                    fmt::format("回应的代码前后不一：{}", net::printable_server_text(text))));
            }
            const char separator = text.size() > 3 ? text[3] : ' ';
            if (separator != ' ' && separator != '-') {
                return fail(
                    kind_error("response error",
                               fmt::format("回应看不懂：{}", net::printable_server_text(text))));
            }
            // Position 4 is where the text starts after the code and separator. A line of four
            // characters or fewer gives an empty entry, so the entries still match the lines sent.
            reply.lines.push_back(text.size() > 4 ? text.substr(4) : std::string());
            if (separator == ' ') return reply;
            // Tested after the return for a final line, so a reply of exactly 1000 lines is
            // accepted and one that goes on after its 1000th is refused.
            if (reply.lines.size() >= kMaxReplyLines) {
                return fail(kind_error("response error", "回应的行数太多"));
            }
        }
    }

    Result<void> send(std::string_view bytes) {
        if (auto ok = connection_.write_all(bytes); !ok) return fail(network_error(ok.error()));
        return {};
    }

    // One command is followed by the reading of one full reply. Keeping this pairing matters: a
    // reply left unread would be taken as the answer to the next command.
    Result<Reply> command(std::string_view line) {
        if (auto ok = send(std::string(line) + "\r\n"); !ok) return fail(ok.error());
        return read_reply();
    }

    // A command whose reply must be positive (2xx).
    Result<Reply> expect_ok(std::string_view line) {
        auto reply = command(line);
        if (!reply) return reply;
        if (!reply->positive()) return fail(reply_error(*reply));
        return reply;
    }

    Result<void> start_tls(const std::string& host) {
        // read_line empties the buffer once its last byte is used, so after the STARTTLS reply
        // anything still held was sent too early.
        if (pending_ != 0 || !buffer_.empty()) {
            return fail(kind_error("response error", "服务器在加密开始前多发了数据"));
        }
        auto tls = net::TlsContext::make(net::default_trust());
        if (!tls) return fail(kind_error("tls error", tls.error().full_text()));
        if (auto ok = connection_.start_tls(*tls, host); !ok) {
            return fail(kind_error("tls error", ok.error().full_text()));
        }
        return {};
    }

    void close() { connection_.close(); }

private:
    // One reply line without its CRLF. Lines longer than the bound are refused.
    Result<std::string> read_line() {
        for (;;) {
            // The search starts at the first unused byte. With "250-a\r\n250 b\r\n" buffered, the
            // first call finds position 6 and sets pending_ to 7; the second finds 13, sets it to
            // 14, the buffer's size, and so clears both.
            const auto eol = buffer_.find('\n', pending_);
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(pending_, eol - pending_);
                pending_ = eol + 1;
                if (pending_ == buffer_.size()) {
                    buffer_.clear();
                    pending_ = 0;
                }
                // A line that ends in a bare "\n" is accepted too; the "\r" is dropped only when
                // there is one.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            // Checked before each further read, so at most 8192 bytes of an unfinished line are
            // held when the next chunk of up to 4096 is added.
            if (buffer_.size() - pending_ > kMaxReplyLine) {
                return fail(kind_error("response error", "回应的一行太长"));
            }
            // Used bytes are removed only when more must be read, so several lines that came in
            // one chunk are handed out without moving the rest each time.
            if (pending_ > 0) {
                buffer_.erase(0, pending_);
                pending_ = 0;
            }
            char chunk[4096];
            auto got = connection_.read_some(chunk, sizeof chunk);
            if (!got) return fail(network_error(got.error()));
            // A read of zero bytes means the server closed its side. A partial line still in the
            // buffer is not returned.
            if (*got == 0) return fail(kind_error("network error", "服务器断开了连接"));
            buffer_.append(chunk, *got);
        }
    }

    net::Connection connection_;
    // Received bytes; those before pending_ have already been handed out as lines.
    std::string buffer_;
    std::size_t pending_ = 0;
};

struct Extensions {
    bool starttls = false;
    bool plain = false;
    bool login = false;
};

// Collects what the client can use from an EHLO reply; other keywords are passed over.
Extensions read_extensions(const Reply& ehlo) {
    Extensions found;
    // Starts at 1 because the first line of an EHLO reply is the server's greeting, not an
    // extension.
    for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
        const std::string line = smtp_client_ascii_upper(ehlo.lines[i]);
        std::string_view words = line;
        // Cutting at a blank or "=" reads both "AUTH PLAIN LOGIN" and the older "AUTH=PLAIN
        // LOGIN". In each, end is 4 and "PLAIN LOGIN" is left for the loop below. Two blanks in a
        // row give an empty word that matches nothing.
        const auto end = words.find_first_of(" =");
        const std::string_view keyword = words.substr(0, end);
        if (keyword == "STARTTLS") found.starttls = true;
        if (keyword != "AUTH" || end == std::string_view::npos) continue;
        words.remove_prefix(end + 1);
        while (!words.empty()) {
            const auto blank = words.find(' ');
            const std::string_view mechanism = words.substr(0, blank);
            if (mechanism == "PLAIN") found.plain = true;
            if (mechanism == "LOGIN") found.login = true;
            if (blank == std::string_view::npos) break;
            words.remove_prefix(blank + 1);
        }
    }
    return found;
}

// Uses PLAIN when it is offered and LOGIN otherwise. Login counts as done only on code 235, not on
// any other 2xx.
Result<void> authenticate(SmtpSession& session, const Extensions& extensions,
                          const SmtpConnectParams& params) {
    // PLAIN separates its fields with zero bytes, so one inside the user name or password would
    // move the field borders.
    if (params.user.find('\0') != std::string::npos ||
        params.password.find('\0') != std::string::npos) {
        return fail(kind_error("internal client error", "用户名或密码里有空字符，无法登录"));
    }
    if (extensions.plain) {
        // The fields are an empty authorization identity, the user and the password, which is why
        // the text starts with a zero byte.
        const std::string token =
            base64_encode(std::string(1, '\0') + params.user + '\0' + params.password);
        auto reply = session.command("AUTH PLAIN " + token);
        if (!reply) return fail(reply.error());
        // Some servers ask for the credentials in a second step even when given at once.
        if (reply->code == 334) {
            reply = session.command(token);
            if (!reply) return fail(reply.error());
        }
        if (reply->code != 235) return fail(reply_error(*reply));
        return {};
    }
    if (extensions.login) {
        auto reply = session.command("AUTH LOGIN");
        if (!reply) return fail(reply.error());
        if (reply->code != 334) return fail(reply_error(*reply));
        reply = session.command(base64_encode(params.user));
        if (!reply) return fail(reply.error());
        if (reply->code != 334) return fail(reply_error(*reply));
        reply = session.command(base64_encode(params.password));
        if (!reply) return fail(reply.error());
        if (reply->code != 235) return fail(reply_error(*reply));
        return {};
    }
    return fail(kind_error("internal client error", "服务器没有提供 PLAIN 或 LOGIN 登录方式"));
}

// An error text must never carry the password, however the server came to echo it: the detail is
// replaced, the kind of failure kept.
Error without_secrets(Error error, const SmtpConnectParams& params) {
    // An empty string is found in every text, so without this return an empty password would turn
    // each error into the replacement below.
    if (params.password.empty()) return error;
    // The forms the dialogue puts on the wire, plus the password as typed: a server may echo the
    // encoded line rather than the clear text.
    const std::string secrets[] = {
        params.password, base64_encode(params.password),
        base64_encode(std::string(1, '\0') + params.user + '\0' + params.password)};
    const auto leaks = [&](const std::string& text) {
        return std::any_of(std::begin(secrets), std::end(secrets),
                           [&](const std::string& s) { return text.find(s) != std::string::npos; });
    };
    if (!leaks(error.full_text())) return error;
    // The kind itself is replaced only if it holds a secret; otherwise "permanent error (535)"
    // stays readable for the caller.
    const std::string kind = leaks(error.message) ? "response error" : error.message;
    return kind_error(kind, "服务器的回应里含有密码，已略去");
}

// Takes the transport to a logged-in session. The order is fixed: connect, TLS at once if set,
// greeting, EHLO, STARTTLS if needed, and only then the credentials.
Result<SmtpSession> connect_and_greet(const SmtpTransport& transport) {
    const SmtpConnectParams& params = transport.params;
    auto resolved = net::resolve(params.host, params.port);
    if (!resolved) {
        return fail(
            kind_error("Connection error", fmt::format("解析 SMTP 服务器 {} 失败：{}", params.host,
                                                       resolved.error().full_text())));
    }
    std::optional<Error> last_error;
    std::optional<net::Connection> connection;
    net::SocketAddress connected;
    // Addresses are tried in the order given and the first that connects is used. Each attempt has
    // its own time-out, so three dead addresses at 30 seconds can take about 90. Only the last
    // failure is reported.
    for (const auto& address : *resolved) {
        auto attempt = net::Connection::connect(address, transport.timeout);
        if (!attempt) {
            last_error = attempt.error();
            continue;
        }
        connection = std::move(*attempt);
        // Kept for the loopback test below, which needs the address in use and not just the name.
        connected = address;
        break;
    }
    if (!connection) {
        return fail(kind_error(
            "Connection error",
            fmt::format("连不上 SMTP 服务器 {}:{}{}", params.host, params.port,
                        last_error ? fmt::format("（{}）", last_error->full_text()) : "")));
    }
    // Set before any TLS handshake or reply, so a server that connects and then stays silent
    // cannot block the thread for good.
    if (auto ok = connection->set_timeouts(transport.timeout, transport.timeout); !ok) {
        return fail(kind_error("Connection error", ok.error().full_text()));
    }
    // With implicit TLS the server waits for the handshake before it greets, so this has to come
    // before the first read_reply.
    if (params.security == SmtpSecurity::tls) {
        auto tls = net::TlsContext::make(net::default_trust());
        if (!tls) return fail(kind_error("tls error", tls.error().full_text()));
        if (auto ok = connection->start_tls(*tls, params.host); !ok) {
            return fail(kind_error("tls error", ok.error().full_text()));
        }
    }

    SmtpSession session(std::move(*connection));
    auto greeting = session.read_reply();
    if (!greeting) return fail(greeting.error());
    if (greeting->code != 220) return fail(reply_error(*greeting));

    const std::string ehlo = "EHLO " + transport.helo_name;
    auto hello = session.expect_ok(ehlo);
    if (!hello) return fail(hello.error());
    Extensions extensions = read_extensions(*hello);

    const bool upgrade = params.security == SmtpSecurity::starttls ||
                         (params.security == SmtpSecurity::none && extensions.starttls);
    if (upgrade) {
        // Only security "starttls" can fail here: under "none", upgrade is true only when the
        // server offered it.
        if (!extensions.starttls) return fail(kind_error("tls error", "服务器不支持 STARTTLS"));
        auto reply = session.command("STARTTLS");
        if (!reply) return fail(reply.error());
        if (reply->code != 220) return fail(reply_error(*reply));
        if (auto ok = session.start_tls(params.host); !ok) return fail(ok.error());
        // The first EHLO reply came unencrypted and could have been altered, and servers often
        // offer AUTH only under TLS. The extensions are therefore asked for again and the old list
        // is replaced.
        hello = session.expect_ok(ehlo);
        if (!hello) return fail(hello.error());
        extensions = read_extensions(*hello);
    } else if (params.security == SmtpSecurity::none &&
               !(is_loopback_name(params.host) && is_loopback_address(connected))) {
        // Both the name and the connected address must be loopback: "localhost" that resolves to
        // another machine is refused, and so is another name that resolves to 127.0.0.1.
        return fail(kind_error("tls error", std::string(kNoStarttlsForPassword)));
    }

    if (auto ok = authenticate(session, extensions, params); !ok) return fail(ok.error());
    return session;
}

// Lines that start with a dot get another one, so that no line of the message ends DATA early.
std::string dot_stuffed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 64);
    // One line at a time, copied whole.
    std::size_t line = 0;
    while (line < bytes.size()) {
        // For "a\r\n.b" the second line gains a dot, and the result is "a\r\n..b\r\n.\r\n". The
        // server removes the added dot again.
        if (bytes[line] == '.') out += '.';
        std::size_t end = bytes.find('\n', line);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        out.append(bytes.data() + line, end - line);
        line = end;
    }
    // The ending dot must stand on a line of its own, so a message without a final CRLF gets one
    // first. An empty message becomes "\r\n.\r\n".
    if (!out.ends_with("\r\n")) out += "\r\n";
    out += ".\r\n";
    return out;
}

// Hands over one message on a logged-in session. A refused recipient ends the send before DATA, so
// the message then goes to none of them.
Result<void> deliver(SmtpSession& session, const BuiltMessage& message) {
    if (auto ok = session.expect_ok("MAIL FROM:<" + message.envelope_from + ">"); !ok) {
        return fail(ok.error());
    }
    for (const auto& recipient : message.envelope_to) {
        if (auto ok = session.expect_ok("RCPT TO:<" + recipient + ">"); !ok)
            return fail(ok.error());
    }
    auto data = session.command("DATA");
    if (!data) return fail(data.error());
    if (data->code != 354) return fail(reply_error(*data));
    if (auto ok = session.send(dot_stuffed(message.bytes)); !ok) return fail(ok.error());
    // Code 354 only invited the content; this second reply, after the ending dot, says whether the
    // server took the message.
    auto accepted = session.read_reply();
    if (!accepted) return fail(accepted.error());
    if (!accepted->positive()) return fail(reply_error(*accepted));
    return {};
}

}  // namespace

SmtpConnectParams smtp_connect_params(const ServerSettings& settings, std::string user,
                                      std::string password) {
    // Filled by position, so the values must follow the field order of SmtpConnectParams. User and
    // password are both strings, and swapping them would still compile.
    return SmtpConnectParams{settings.smtpHost, std::move(user), std::move(password),
                             settings.smtpPort, settings.smtpSecurity};
}

// Checks the host and fills in the default time-out and this computer's name; nothing is connected
// yet.
Result<SmtpTransport> smtp_build_transport(const SmtpConnectParams& params) {
    const bool usable = !params.host.empty() && params.host.size() <= 253 &&
                        std::none_of(params.host.begin(), params.host.end(), [](char c) {
                            // Without the cast, bytes from 0x80 up would be negative where char is
                            // signed and would count as control characters.
                            const auto u = static_cast<unsigned char>(c);
                            return u <= 0x20 || u == 0x7f;
                        });
    if (!usable) {
        std::string shown = net::printable_server_text(params.host);
        for (char& c : shown) {
            if (c == ' ') c = '?';
        }
        return fail(kind_error("Connection error", fmt::format("SMTP 服务器名无效：{}", shown)));
    }
    return SmtpTransport{params, kSmtpTimeout, helo_name()};
}

// The session exists only after a successful login, so a failure before that returns without QUIT
// or close.
Result<void> smtp_send_built(const SmtpTransport& transport, const BuiltMessage& message) {
    auto session = connect_and_greet(transport);
    if (!session) return fail(without_secrets(session.error(), transport.params));
    auto sent = deliver(*session, message);
    // The message is already accepted, so a failing QUIT must not turn the send into an error: a
    // caller that tried again would send the mail twice.
    if (sent) (void)session->command("QUIT");
    session->close();
    if (!sent) return fail(without_secrets(sent.error(), transport.params));
    return {};
}

// The host is checked first, then the message is built, and both happen before any connection is
// opened.
Result<void> smtp_send_message(const SmtpConnectParams& params, const OutgoingMail& mail,
                               const std::string& message_id) {
    auto transport = smtp_build_transport(params);
    if (!transport) return fail(transport.error());
    auto message = build_outgoing_message(mail, message_id, std::chrono::system_clock::now());
    if (!message) return fail(message.error());
    return smtp_send_built(*transport, *message);
}

// Goes through the same login as a real send, so a pass also proves the password, but no sender or
// recipient is named.
Result<void> smtp_test_with(const SmtpTransport& transport) {
    auto session = connect_and_greet(transport);
    if (!session) {
        return fail(fmt::format("SMTP 连接失败：{}",
                                without_secrets(session.error(), transport.params).full_text()));
    }
    auto noop = session->command("NOOP");
    const bool answered = noop && noop->positive();
    if (answered) (void)session->command("QUIT");
    session->close();
    // A failed read and a negative reply both end in this fixed text, which carries nothing from
    // the server and so needs no without_secrets.
    if (!answered) return fail("SMTP 服务器没有正常应答");
    return {};
}

Result<void> test_smtp_connection(const SmtpConnectParams& params) {
    auto transport = smtp_build_transport(params);
    if (!transport) return fail(transport.error());
    return smtp_test_with(*transport);
}

}  // namespace corvane
