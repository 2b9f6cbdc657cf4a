// Opening an IMAP session: resolve, connect (remembering the address that worked), secure the
// connection (implicit TLS or STARTTLS; a session is never left unencrypted), LOGIN and ID.
// Also the response-line filters that sit between the TLS stream and the response parser, and
// the connection check of the mailbox form.
//
// Every function blocks and may be called from any worker thread; a session belongs to the one
// thread that uses it. The process-wide address cache is the only shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mail/imap_parser.h"
#include "mail/net.h"
#include "mail/server_settings.h"

namespace corvane {

// The connect timings.
inline constexpr std::chrono::milliseconds kImapConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kImapIoTimeout{60000};

struct ImapConnectParams {
    std::string host;      // server name or address literal: resolved, sent as TLS server name
    std::string user;      // the mailbox's e-mail address
    std::string password;  // in clear, memory only: never put in an error, a log line or a row
    std::uint16_t port = 0;
    bool secure = true;  // true: implicit TLS; false: plain TCP upgraded with STARTTLS first
    // How long a read or write of the session may wait, from the handshake on.
    std::chrono::milliseconds io_timeout = kImapIoTimeout;
};

ImapConnectParams imap_connect_params(const ServerSettings& settings, std::string user,
                                      std::string password);

// The per-thread switch that the IDLE watcher sets while its CAPABILITY command runs, so that
// the capability line filter applies to what this thread reads.
void set_capability_in_flight(bool on);
bool capability_in_flight();

// A server line starting "* CAPABILITY " (any case) whose trailing run of CR, LF and blanks holds
// a blank comes back as the text before that run plus CRLF; every other line unchanged.
std::string normalize_capability_line(std::string_view line);

// The byte stream under a session: the TLS connection plus the two response-line filters.
// While `id_in_flight` or this thread's capability switch is set, reads go one line at a time:
// with `id_in_flight`, untagged "* ID " lines are dropped; every such line then passes
// `normalize_capability_line`. Otherwise reads go straight to the connection.
class ImapStream {
public:
    explicit ImapStream(net::Connection connection) : connection_(std::move(connection)) {}

    Result<std::size_t> read(char* buffer, std::size_t size);
    Result<void> write(std::string_view bytes) { return connection_.write_all(bytes); }

    void set_id_in_flight(bool on) { id_in_flight_ = on; }
    net::Connection& connection() { return connection_; }

private:
    Result<void> read_filtered_line();

    net::Connection connection_;
    std::string pending_;
    std::size_t pending_position_ = 0;
    bool id_in_flight_ = false;
};

// One piece of a command: text sent as it is, or a value sent as a synchronising literal.
struct ImapCommandPiece {
    std::string bytes;
    bool literal = false;
};
using ImapCommand = std::vector<ImapCommandPiece>;

// Appends `value` as an IMAP string: a quoted string (backslashes doubled, double quotes
// escaped), or a literal when it holds 8-bit bytes. Fails, adding nothing, when the value holds
// a carriage return, a line feed or a NUL byte.
Result<void> append_imap_string(ImapCommand& command, std::string_view value);

// The quoted-string form alone: fails on CR or LF; 8-bit bytes are kept as they are.
Result<std::string> imap_quoted(std::string_view value);

// The outcome of a command that ended in a tagged OK: its text and the untagged responses that
// arrived while it ran.
struct ImapReply {
    std::string code;
    std::string code_args;
    std::string text;
    std::vector<imap::ImapResponse> untagged;
};

// An open, logged-in session. Moves, never copies; dropping it closes the connection without
// LOGOUT. Command errors carry the client's own text: "服务器拒绝：…" for NO, "服务器不接受命令：…"
// for BAD, "服务器结束了会话：…" for BYE, the stream's error otherwise (time-out, closed).
class ImapSession {
public:
    ImapSession(ImapSession&&) noexcept;
    ImapSession& operator=(ImapSession&&) noexcept;
    ~ImapSession();

    // Sends the command with a fresh tag and reads to its tagged response.
    Result<ImapReply> command(std::string_view text);
    Result<ImapReply> command(const ImapCommand& command);

    // The pieces of a command, for IDLE: send one and get its tag, read responses one by one,
    // write raw bytes (DONE), and finish by reading to the tagged response.
    Result<std::string> send(const ImapCommand& command);
    Result<imap::ImapResponse> read_response();
    Result<std::string> read_raw_response();
    Result<void> write_raw(std::string_view bytes);
    Result<ImapReply> finish(const std::string& tag);
    Result<void> set_read_timeout(std::chrono::milliseconds timeout);

private:
    struct State;
    explicit ImapSession(std::unique_ptr<State> state);
    friend Result<ImapSession> imap_connect(const ImapConnectParams& params);

    std::unique_ptr<State> state_;
};

// Opens a logged-in session with no folder selected. Takes up to 3 s per candidate address for
// the TCP connect and up to 60 s for any later read or write. The error messages are the
// product's own texts ("解析 IMAP 服务器 {} 失败", "连不上 IMAP 服务器 {}:{}{}", "IMAP 登录失败：{}"…).
Result<ImapSession> imap_connect(const ImapConnectParams& params);

// Connects, opens INBOX read-only and logs out: the check the mailbox form runs before saving.
// Fails with the connect error as it is, or "打不开收件箱" with the EXAMINE failure as cause.
Result<void> test_imap_login(const ImapConnectParams& params);

}  // namespace corvane
