// Byte streams to mail servers: name resolution (with a test hook), TCP connect with a time-out,
// read and write time-outs, and TLS over OpenSSL with server-name indication and host-name
// verification. Shared by the IMAP and SMTP clients.
//
// Every function blocks; none keeps process-wide state except the two test hooks. A `Connection`
// is used by one thread at a time.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace corvane::net {

// One IPv4 or IPv6 socket address with its port.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    static SocketAddress from_sockaddr(const sockaddr* address, socklen_t length);
    // Reads a numeric IPv4 or IPv6 address ("127.0.0.1", "::1"); nothing for anything else.
    static std::optional<SocketAddress> from_ip(std::string_view ip, std::uint16_t port);

    // "127.0.0.1:993" or "[::1]:993".
    std::string text() const;
    std::uint16_t port() const;
};

// Equal when family, address and port match, and for IPv6 also flow information and scope.
bool operator==(const SocketAddress& a, const SocketAddress& b);

// Maps (host, port) to addresses in the resolver's order. The hook lets tests resolve their own
// names to loopback addresses.
using Resolver =
    std::function<Result<std::vector<SocketAddress>>(const std::string& host, std::uint16_t port)>;

// Replaces the process-wide resolver; an empty function restores the system resolver.
// For tests only: not synchronised with concurrent `resolve` calls.
void set_resolver_hook(Resolver resolver);

// Replaces the trust anchors that `default_trust()` answers: a PEM file of CA certificates used
// in place of the system's trusted roots. Empty path restores the system roots. For tests only.
void set_trust_hook(std::filesystem::path ca_file);

// One more PEM file of CA certificates trusted beside the system's roots (never in place of
// them), for a mail server with a certificate of its own, such as a local demo server; empty
// path: none. Set at start-up before any connection; not synchronised with `TlsContext::make`.
void set_extra_trust(std::filesystem::path ca_file);

// The setting that names that file for one run of the program.
inline constexpr const char* kMailExtraCaFileSetting = "CORVANE_MAIL_EXTRA_CA_FILE";

// Mail host names (compared without regard to ASCII case) that resolve to 127.0.0.1, ahead of
// the resolver, for mail servers of this computer under a name the mailbox form accepts; empty:
// none. Set at start-up before any connection; not synchronised with `resolve`.
void set_loopback_names(std::vector<std::string> names);

// The setting that lists them (comma-separated) for one run of the program.
inline constexpr const char* kMailLoopbackHostsSetting = "CORVANE_MAIL_LOOPBACK_HOSTS";

// The system resolver (getaddrinfo, TCP addresses only), or the hook when one is set.
// The error's message is the resolver's own text.
Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port);

// Where server certificates are verified against: nullopt means the system's trusted roots.
std::optional<std::filesystem::path> default_trust();

// A client TLS configuration: TLS 1.2 or later, peer verification on. Shared by any number of
// connections and threads once made.
class TlsContext {
public:
    // Verifies against `ca_file` when given, else against the system's trusted roots and the
    // extra file of `set_extra_trust`.
    // Fails with OpenSSL's error text.
    static Result<TlsContext> make(const std::optional<std::filesystem::path>& ca_file);

    SSL_CTX* native() const { return context_.get(); }

private:
    explicit TlsContext(std::shared_ptr<SSL_CTX> context) : context_(std::move(context)) {}
    std::shared_ptr<SSL_CTX> context_;
};

// One TCP connection, plain or upgraded to TLS. Moves, never copies; closes on destruction.
class Connection {
public:
    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens a TCP connection, giving up after `timeout`. The error's message is the system's text
    // ("Connection refused") or "连接超时" for the time-out.
    static Result<Connection> connect(const SocketAddress& address,
                                      std::chrono::milliseconds timeout);

    // Sets how long one read or write may block before it fails with "读取超时"/"写入超时".
    // Fails with the system's text when the socket refuses the option.
    Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write);
    Result<void> set_read_timeout(std::chrono::milliseconds read);

    // Runs the client handshake: sends `host` as the server name (unless it is an IP literal)
    // and requires the certificate to verify against the context's roots and to match `host`.
    // Fails with OpenSSL's text and, where verification failed, its verification reason.
    Result<void> start_tls(const TlsContext& context, const std::string& host);

    // Reads up to `size` bytes into `buffer`; 0 means the peer closed the stream.
    // A read that waits longer than the read time-out fails with `is_timeout` true.
    Result<std::size_t> read_some(char* buffer, std::size_t size);

    // Writes all of `bytes` or fails.
    Result<void> write_all(std::string_view bytes);

    bool is_open() const { return fd_ >= 0; }
    bool is_tls() const { return ssl_ != nullptr; }
    void close();

private:
    explicit Connection(int fd) : fd_(fd) {}
    int fd_ = -1;
    SSL* ssl_ = nullptr;
};

// The message of every read or write time-out error; lets callers tell a time-out apart.
inline constexpr std::string_view kReadTimeoutText = "读取超时";
inline constexpr std::string_view kWriteTimeoutText = "写入超时";
bool is_timeout(const Error& error);

// Text a server sent, made safe to put in an error or a log line: valid UTF-8, control characters
// as blanks, trailing blanks dropped, at most 300 bytes (cut at a character, then "…").
std::string printable_server_text(std::string_view raw);

}  // namespace corvane::net
