/*
 * Brings an IMAP connection to the logged-in state and runs tagged commands over it. imap_connect
 * picks an address, secures the socket, sends LOGIN and ID, and hands back an ImapSession.
 * Commands go out through send, which allots the tag, and finish then reads up to the response
 * with that tag; untagged data met in between ends up in the reply. Bytes coming in pass
 * ImapStream, whose line filters work only while a switch is on, then the response reader and the
 * parser. The address cache is shared by the whole process, the capability switch by one thread.
 */
#include "mail/imap_session.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "base/logging.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// Belongs to the thread, not to a session: while it is set, ImapStream::read filters lines for
// whatever stream this thread reads, and streams read by other threads are untouched.
thread_local bool t_capability_in_flight = false;

// The address that last accepted a TCP connection, per "host:port" as configured. Grows by one
// entry per distinct server; the lock is held for one lookup or one store, never across I/O.
struct AddressCache {
    std::mutex lock;
    std::map<std::string, net::SocketAddress> entries;
};

AddressCache& address_cache() {
    static AddressCache cache;
    return cache;
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// Puts the response code back in its brackets: code ALERT, no arguments and text "Quota full" give
// "[ALERT] Quota full". The joined text passes printable_server_text last, so the code and its
// arguments go through it as well.
std::string response_text(const imap::ImapResponse& r) {
    std::string text;
    if (!r.code.empty()) {
        text = "[" + r.code;
        if (!r.code_args.empty()) text += " " + r.code_args;
        text += "] ";
    }
    text += r.text;
    return net::printable_server_text(text);
}

// Reads one line from the not yet encrypted socket a byte at a time, so that nothing of the TLS
// handshake that follows is swallowed. Nothing when the peer closed before a line feed.
Result<std::optional<std::string>> read_plain_line(net::Connection& connection) {
    constexpr std::size_t kMaxPlainLine = 64 * 1024;
    std::string line;
    for (;;) {
        char c;
        auto got = connection.read_some(&c, 1);
        if (!got) return fail(got.error());
        if (*got == 0) return std::optional<std::string>();
        line += c;
        if (c == '\n') return std::optional<std::string>(std::move(line));
        if (line.size() >= kMaxPlainLine) return std::optional<std::string>(std::move(line));
    }
}

std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Runs the plain-text part of the connection: greeting, STARTTLS, tagged OK, then the handshake on
// the same socket. A failure at any step returns an error, and imap_connect then gives up before
// LOGIN, so the credentials are not sent unencrypted.
Result<void> starttls_upgrade(net::Connection& connection, const net::TlsContext& tls,
                              const std::string& host) {
    auto greeting = read_plain_line(connection);
    if (!greeting) return fail(greeting.error());
    // Only an OK greeting will do. A PREAUTH greeting fails here too, since STARTTLS is not
    // allowed once a session is authenticated.
    if (!*greeting || !ascii_upper(to_valid_utf8(**greeting)).starts_with("* OK")) {
        return fail("IMAP 服务器没有正常应答");
    }
    if (auto ok = connection.write_all("s0 STARTTLS\r\n"); !ok) return ok;
    // Bounded so that a server streaming untagged lines forever cannot hold the thread.
    constexpr std::size_t kMaxSkippedLines = 1000;
    for (std::size_t skipped = 0;; ++skipped) {
        if (skipped > kMaxSkippedLines) return fail("IMAP 服务器没有正常应答");
        auto line = read_plain_line(connection);
        if (!line) return fail(line.error());
        if (!*line) return fail("IMAP 服务器断开了连接");
        if (!(*line)->starts_with("s0 ")) continue;
        if (!ascii_upper(to_valid_utf8(std::string_view(**line).substr(3))).starts_with("OK")) {
            return fail("IMAP 服务器不支持 STARTTLS 加密");
        }
        break;
    }
    if (auto ok = connection.start_tls(tls, host); !ok) {
        return fail(fmt::format("和 IMAP 服务器建立加密连接失败：{}", ok.error().full_text()));
    }
    return {};
}

std::string cache_key(const ImapConnectParams& params) {
    return fmt::format("{}:{}", params.host, params.port);
}

// Tries the candidates one after another, each for up to kImapConnectTimeout, and returns the
// first that connects. Three dead addresses therefore take up to 9 s, besides the resolving.
Result<net::Connection> connect_first_address(const ImapConnectParams& params) {
    auto resolved = net::resolve(params.host, params.port);
    if (!resolved) {
        return fail(fmt::format("解析 IMAP 服务器 {} 失败", params.host), resolved.error());
    }
    if (resolved->empty()) {
        return fail(fmt::format("IMAP 服务器 {}:{} 没有可用地址", params.host, params.port));
    }
    const std::string key = cache_key(params);
    std::optional<net::SocketAddress> cached;
    {
        AddressCache& cache = address_cache();
        std::lock_guard guard(cache.lock);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) cached = it->second;
    }
    // The address that worked last goes first, but only while the resolver still returns it.
    const bool cached_first =
        cached && std::find(resolved->begin(), resolved->end(), *cached) != resolved->end();
    std::vector<net::SocketAddress> candidates;
    // With A, B, C resolved and B cached the order becomes B, A, C; the test in the loop keeps B
    // from being tried twice.
    if (cached_first) candidates.push_back(*cached);
    for (const auto& address : *resolved) {
        if (!(cached_first && address == *cached)) candidates.push_back(address);
    }
    std::optional<Error> last_error;
    for (const auto& address : candidates) {
        const auto start = std::chrono::steady_clock::now();
        auto connection = net::Connection::connect(address, kImapConnectTimeout);
        const auto ms = elapsed_ms(start);
        if (!connection) {
            log_line(fmt::format("[IMAP] 连接 {} 失败（{} ms）：{}", address.text(), ms,
                                 connection.error().full_text()));
            last_error = connection.error();
            continue;
        }
        {
            AddressCache& cache = address_cache();
            std::lock_guard guard(cache.lock);
            cache.entries.insert_or_assign(key, address);
        }
        if (ms >= 1000) log_line(fmt::format("[IMAP] 连接 {} 用了 {} ms", address.text(), ms));
        return std::move(*connection);
    }
    return fail(fmt::format("连不上 IMAP 服务器 {}:{}{}", params.host, params.port,
                            last_error ? fmt::format("（{}）", last_error->full_text())
                                       : std::string()));
}

// A login refusal must never carry the password, even from a server that echoes the command.
Error without_password(Error error, const std::string& password) {
    // An empty password has to be excluded, since find with an empty string matches at position 0
    // and would replace every error. The substitute error takes nothing from the original.
    if (!password.empty() && error.full_text().find(password) != std::string::npos) {
        return make_error("服务器拒绝了登录（回应里含有密码，已略去）");
    }
    return error;
}

}  // namespace

ImapConnectParams imap_connect_params(const ServerSettings& settings, std::string user,
                                      std::string password) {
    return ImapConnectParams{settings.host, std::move(user), std::move(password), settings.port,
                             settings.secure};
}

void set_capability_in_flight(bool on) { t_capability_in_flight = on; }
bool capability_in_flight() { return t_capability_in_flight; }

std::string normalize_capability_line(std::string_view line) {
    if (!starts_with_icase(line, "* CAPABILITY ")) return std::string(line);
    std::size_t tail = line.size();
    bool blank = false;
    // Walks back over the trailing run and notes whether it holds a blank. "* CAPABILITY IMAP4rev1
    // IDLE \r\n" loses the blank before its CRLF; with none there, the line is returned as it
    // came, even if it ends in a bare line feed.
    while (tail > 0 && (line[tail - 1] == '\r' || line[tail - 1] == '\n' || line[tail - 1] == ' ')) {
        blank = blank || line[tail - 1] == ' ';
        --tail;
    }
    if (!blank) return std::string(line);
    return std::string(line.substr(0, tail)) + "\r\n";
}

Result<std::size_t> ImapStream::read(char* buffer, std::size_t size) {
    // A new line is fetched only when the last one has been handed out completely, because
    // read_filtered_line overwrites pending_. What is left there is served first even after both
    // switches have gone off.
    if (pending_position_ >= pending_.size() && (id_in_flight_ || t_capability_in_flight)) {
        if (auto ok = read_filtered_line(); !ok) return fail(ok.error());
    }
    if (pending_position_ < pending_.size()) {
        const std::size_t n = std::min(size, pending_.size() - pending_position_);
        std::memcpy(buffer, pending_.data() + pending_position_, n);
        pending_position_ += n;
        return n;
    }
    if (id_in_flight_ || t_capability_in_flight) return std::size_t{0};  // end of stream
    return connection_.read_some(buffer, size);
}

Result<void> ImapStream::read_filtered_line() {
    constexpr std::size_t kMaxFilteredLine = 1u << 20;
    for (;;) {
        std::string line;
        for (;;) {
            // One byte at a time, so nothing beyond the line feed is taken from the connection:
            // once the switches are off, direct reads carry on exactly at the next line.
            char c;
            auto got = connection_.read_some(&c, 1);
            if (!got) return fail(got.error());
            if (*got == 0) break;
            line += c;
            // A line of 1 MiB or more is passed on in pieces, and each later piece is then
            // filtered as a line of its own.
            if (c == '\n' || line.size() >= kMaxFilteredLine) break;
        }
        if (line.empty()) {
            pending_.clear();
            pending_position_ = 0;
            return {};
        }
        if (id_in_flight_ && starts_with_icase(line, "* ID ")) continue;
        pending_ = normalize_capability_line(line);
        pending_position_ = 0;
        return {};
    }
}

Result<std::string> imap_quoted(std::string_view value) {
    // In a quoted string a line break would end the command line, and the server would take the
    // remainder for another command.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        return fail("值里有回车或换行，不能发给服务器");
    }
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

Result<void> append_imap_string(ImapCommand& command, std::string_view value) {
    if (value.find('\0') != std::string_view::npos) return fail("值里有空字符，不能发给服务器");
    // The cast matters where char is signed: the byte 0xC3 would be -61 and never reach 0x80.
    const bool eight_bit = std::any_of(value.begin(), value.end(),
                                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (eight_bit) {
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            return fail("值里有回车或换行，不能发给服务器");
        }
        command.push_back({std::string(value), true});
        return {};
    }
    auto quoted = imap_quoted(value);
    if (!quoted) return fail(quoted.error());
    command.push_back({std::move(*quoted), false});
    return {};
}

// The reader's callback keeps a pointer to this object, so a State must stay at one address.
// ImapSession holds it through a unique_ptr, and moving a session moves just that pointer.
struct ImapSession::State {
    ImapStream stream;
    imap::ImapResponseReader reader;
    std::uint32_t next_tag = 1;
    std::vector<imap::ImapResponse> stashed;  // untagged data seen while sending a literal

    explicit State(net::Connection connection)
        : stream(std::move(connection)),
          reader([this](char* buffer, std::size_t size) { return stream.read(buffer, size); }) {}
};

ImapSession::ImapSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ImapSession::ImapSession(ImapSession&&) noexcept = default;
ImapSession& ImapSession::operator=(ImapSession&&) noexcept = default;
ImapSession::~ImapSession() = default;

Result<std::string> ImapSession::read_raw_response() { return state_->reader.read_response(); }

Result<imap::ImapResponse> ImapSession::read_response() {
    auto raw = state_->reader.read_response();
    if (!raw) return fail(raw.error());
    auto parsed = imap::parse_imap_response(*raw, state_->reader.limits());
    if (!parsed) return fail(fmt::format("服务器的回应看不懂：{}", parsed.error().message));
    return parsed;
}

Result<void> ImapSession::write_raw(std::string_view bytes) { return state_->stream.write(bytes); }

Result<void> ImapSession::set_read_timeout(std::chrono::milliseconds timeout) {
    return state_->stream.connection().set_read_timeout(timeout);
}

// Writes the command piece by piece and waits for the server's go-ahead before each literal. A
// three-byte literal password goes out as a1 LOGIN "u" {3} and CRLF; after the "+" come the three
// bytes and the final CRLF. It does not wait for the outcome, which finish reads.
Result<std::string> ImapSession::send(const ImapCommand& command) {
    const std::string tag = fmt::format("a{}", state_->next_tag++);
    std::string out = tag + " ";
    for (const auto& piece : command) {
        if (!piece.literal) {
            out += piece.bytes;
            continue;
        }
        out += fmt::format("{{{}}}\r\n", piece.bytes.size());
        if (auto ok = write_raw(out); !ok) return fail(ok.error());
        out.clear();
        for (;;) {
            auto response = read_response();
            if (!response) return fail(response.error());
            if (response->kind == imap::ResponseKind::continuation) break;
            // A server may refuse the command instead of asking for the literal. Sending must stop
            // then, or the literal's bytes would be read as a new command.
            if (response->kind == imap::ResponseKind::tagged && response->tag == tag) {
                return fail((response->status == "NO" ? "服务器拒绝：" : "服务器不接受命令：") +
                            response_text(*response));
            }
            if (response->status == "BYE") {
                return fail(fmt::format("服务器结束了会话：{}", response_text(*response)));
            }
            state_->stashed.push_back(std::move(*response));
        }
        out = piece.bytes;
    }
    out += "\r\n";
    if (auto ok = write_raw(out); !ok) return fail(ok.error());
    return tag;
}

// Reads until the response tagged with tag arrives. The data stashed by send goes in first, so
// reply.untagged keeps the order of arrival.
Result<ImapReply> ImapSession::finish(const std::string& tag) {
    ImapReply reply;
    reply.untagged = std::move(state_->stashed);
    state_->stashed.clear();
    // A BYE is the normal prelude of LOGOUT's OK; otherwise it explains why the stream ended.
    std::optional<std::string> bye;
    for (;;) {
        auto response = read_response();
        if (!response) {
            if (bye) return fail(fmt::format("服务器结束了会话：{}", *bye));
            return fail(response.error());
        }
        switch (response->kind) {
            case imap::ResponseKind::continuation:
                continue;
            case imap::ResponseKind::untagged:
                if (response->status == "BYE") bye = response_text(*response);
                reply.untagged.push_back(std::move(*response));
                continue;
            case imap::ResponseKind::tagged:
                // Another tag can belong to an earlier command whose reading was broken off, for
                // example by a time-out; its late answer must not end this one.
                if (response->tag != tag) continue;
                if (response->status == "NO") {
                    return fail(fmt::format("服务器拒绝：{}", response_text(*response)));
                }
                if (response->status == "BAD") {
                    return fail(fmt::format("服务器不接受命令：{}", response_text(*response)));
                }
                reply.code = std::move(response->code);
                reply.code_args = std::move(response->code_args);
                reply.text = std::move(response->text);
                return reply;
        }
    }
}

Result<ImapReply> ImapSession::command(const ImapCommand& command) {
    auto tag = send(command);
    if (!tag) return fail(tag.error());
    return finish(*tag);
}

Result<ImapReply> ImapSession::command(std::string_view text) {
    return command(ImapCommand{{std::string(text), false}});
}

Result<ImapSession> imap_connect(const ImapConnectParams& params) {
    auto tls = net::TlsContext::make(net::default_trust());
    if (!tls) return fail(tls.error());

    auto connection = connect_first_address(params);
    if (!connection) return fail(connection.error());
    // Set before the handshake, so that a peer which accepts the connection and then stays silent
    // cannot block it without limit.
    if (auto ok = connection->set_timeouts(params.io_timeout, params.io_timeout); !ok) {
        return fail(ok.error());
    }

    if (params.secure) {
        if (auto ok = connection->start_tls(*tls, params.host); !ok) {
            return fail(fmt::format("和 IMAP 服务器建立加密连接失败：{}", ok.error().full_text()));
        }
    } else if (auto ok = starttls_upgrade(*connection, *tls, params.host); !ok) {
        return fail(ok.error());
    }

    ImapSession session(std::make_unique<ImapSession::State>(std::move(*connection)));
    // With STARTTLS the greeting was read before the upgrade and the server sends no second one;
    // waiting for it here would run into the read time-out.
    if (params.secure) {
        auto greeting = session.read_raw_response();
        if (!greeting) return fail("IMAP 服务器没有正常应答", greeting.error());
    }

    ImapCommand login{{"LOGIN ", false}};
    // The lambda gathers every way LOGIN can fail, from a value that cannot be sent to the
    // server's refusal, so that all of them pass without_password below.
    auto login_reply = [&]() -> Result<ImapReply> {
        if (auto ok = append_imap_string(login, params.user); !ok) return fail(ok.error());
        login.push_back({" ", false});
        if (auto ok = append_imap_string(login, params.password); !ok) return fail(ok.error());
        return session.command(login);
    }();
    if (!login_reply) {
        const Error cause = without_password(login_reply.error(), params.password);
        return fail(fmt::format("IMAP 登录失败：{}", cause.full_text()));
    }

    session.state_->stream.set_id_in_flight(true);
    auto id = session.command(
        R"(ID ("name" "corvane-desktop" "version" "0.1.0" "vendor" "corvane"))");
    // Cleared before the result is looked at, so the filter is off whether ID succeeded or not. A
    // failed ID is logged and does not fail the connect.
    session.state_->stream.set_id_in_flight(false);
    if (!id) log_line(fmt::format("[IMAP] {} 不认 ID 命令：{}", params.host, id.error().full_text()));
    return session;
}

Result<void> test_imap_login(const ImapConnectParams& params) {
    const auto connect_start = std::chrono::steady_clock::now();
    auto session = imap_connect(params);
    if (!session) return fail(session.error());
    const auto connect_ms = elapsed_ms(connect_start);

    const auto inbox_start = std::chrono::steady_clock::now();
    auto examine = session->command("EXAMINE \"INBOX\"");
    if (!examine) return fail("打不开收件箱", examine.error());
    // Taken before LOGOUT, whose duration and result do not affect the outcome of the check.
    const auto inbox_ms = elapsed_ms(inbox_start);
    (void)session->command("LOGOUT");

    if (connect_ms >= 1000 || inbox_ms >= 1000) {
        log_line(fmt::format("[IMAP] 验证连接 {} ms（TCP/TLS/登录），打开收件箱 {} ms", connect_ms,
                             inbox_ms));
    }
    return {};
}

}  // namespace corvane
