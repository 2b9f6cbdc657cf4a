// Sending mail over SMTP and the SMTP step of the mailbox connection test: our small client over
// the mail network layer (implicit TLS, STARTTLS or plain; EHLO, AUTH PLAIN/LOGIN, MAIL, RCPT,
// DATA, NOOP, QUIT).
//
// Errors carry the kind of failure as their message and the detail as their cause, so that the
// full text reads "permanent error (552): 552 5.3.4 Message too big" or "network error: 读取超时".
// The kinds are fixed words that the send handler matches: "transient error (NNN)" and
// "permanent error (NNN)" for a 4xx or 5xx reply (the cause is the first line of the reply),
// "response error" (a reply that does not read or does not fit), "internal client error",
// "Connection error" (resolving or connecting), "network error" (reading or writing), "tls error",
// "transport has been shut down".
//
// With security "none" the connection is still upgraded when the server offers STARTTLS; without
// it, the password goes out in clear only to a loopback host (named "localhost", 127.0.0.0/8 or
// ::1 and connected there), and any other host is refused before AUTH.
//
// The password never appears in an error, whatever the server echoes. Every call builds its own
// connection, blocks its thread for the dialogue (each network step bounded by the time-out) and
// shares nothing, so calls may run on several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "mail/mime_build.h"
#include "mail/server_settings.h"

namespace corvane {

inline constexpr std::chrono::milliseconds kSmtpTimeout = std::chrono::seconds(30);

struct SmtpConnectParams {
    std::string host;
    std::string user;      // the mailbox's e-mail address
    std::string password;  // in clear, memory only: never put in an error or a log line
    std::uint16_t port = 0;
    SmtpSecurity security = SmtpSecurity::tls;
};

SmtpConnectParams smtp_connect_params(const ServerSettings& settings, std::string user,
                                      std::string password);

// The connection settings of one call. `timeout` bounds connecting and every read and write;
// tests shorten it.
struct SmtpTransport {
    SmtpConnectParams params;
    std::chrono::milliseconds timeout = kSmtpTimeout;
    std::string helo_name;  // this computer's name, or "[127.0.0.1]" when it has no usable one
};

// Fails with "Connection error: SMTP 服务器名无效：{host}" for an empty host or one that holds
// blanks or control characters (the host shown with those as "?").
Result<SmtpTransport> smtp_build_transport(const SmtpConnectParams& params);

// Builds the message, connects, authenticates, sends it and says QUIT. The Message-ID is the
// caller's and used as given. Errors: those of `build_outgoing_message` (before any connection is
// opened) and the client's kinds above.
Result<void> smtp_send_message(const SmtpConnectParams& params, const OutgoingMail& mail,
                               const std::string& message_id);

// Connects, authenticates, sends NOOP and QUIT. Fails with "SMTP 连接失败：{}" holding the
// client's error when connecting or logging in fails, and with "SMTP 服务器没有正常应答" when
// NOOP gets no positive answer.
Result<void> test_smtp_connection(const SmtpConnectParams& params);

// The same two operations over a transport already built (tests set a short time-out).
Result<void> smtp_send_built(const SmtpTransport& transport, const BuiltMessage& message);
Result<void> smtp_test_with(const SmtpTransport& transport);

}  // namespace corvane
