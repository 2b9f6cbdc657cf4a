/*
 * Resolves host names, opens TCP connections with a time limit and moves bytes over them, plain or
 * through OpenSSL. A caller goes from resolve to Connection::connect, sets the time-outs, may
 * upgrade with start_tls, and then uses read_some and write_all, which pick the plain or the TLS
 * path by whether ssl_ is set. The socket is non-blocking just while connecting; later the
 * kernel's socket time-outs end a wait, which is why EAGAIN is reported as a time-out.
 * Process-wide settings sit in function-local statics without a lock, whereas the list of reusable
 * TLS contexts has a mutex.
 */
#include "mail/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/unicode.h"

namespace corvane::net {

namespace {

// Being a function-local static, the hook is built on first use, whatever the order in which other
// statics start. Callers read and assign through the reference, with no lock around either.
Resolver& resolver_hook() {
    static Resolver hook;
    return hook;
}

std::filesystem::path& trust_hook() {
    static std::filesystem::path path;
    return path;
}

std::vector<std::string>& loopback_names() {
    static std::vector<std::string> names;
    return names;
}

std::filesystem::path& extra_trust() {
    static std::filesystem::path path;
    return path;
}

Error system_error_text(int code) { return make_error(std::system_category().message(code)); }

// The queued OpenSSL errors as one text, oldest first; empties the queue.
std::string openssl_errors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        // ERR_error_string_n cuts a longer text to the buffer and still ends it with a null.
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

// Expects a bare address, without the brackets that SocketAddress::text puts around IPv6.
// start_tls uses the answer to choose between matching an address and matching a name.
bool is_ip_literal(const std::string& host) {
    in6_addr v6;
    in_addr v4;
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// 1500 ms becomes 1 s and 500000 µs. A duration of zero becomes a zero timeval, which the socket
// options take as no time-out at all.
timeval to_timeval(std::chrono::milliseconds t) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    return tv;
}

// A peer that has gone away must fail the write, not kill the process: OpenSSL writes to the
// socket with plain write(2), which raises SIGPIPE.
void ignore_sigpipe_once() {
    // The signal setting belongs to the whole process, so one call is enough, even when several
    // threads open their first connections together.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

SocketAddress SocketAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
    SocketAddress result;
    // Keeps the copy inside `storage` if the given length is larger than it.
    length = std::min<socklen_t>(length, sizeof result.storage);
    std::memcpy(&result.storage, address, length);
    result.length = length;
    return result;
}

std::optional<SocketAddress> SocketAddress::from_ip(std::string_view ip, std::uint16_t port) {
    // inet_pton needs a null-terminated string, which a string_view does not promise.
    std::string text(ip);
    SocketAddress result;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        result.length = sizeof(sockaddr_in);
        return result;
    }
    // Starts the IPv6 attempt from zeroed storage, so flow information and scope are 0 in the
    // result; operator== compares both.
    result.storage = {};
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        result.length = sizeof(sockaddr_in6);
        return result;
    }
    return std::nullopt;
}

std::string SocketAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        return fmt::format("{}:{}", buffer, ntohs(v4->sin_port));
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
        // The brackets keep the port apart from the colons inside an IPv6 address.
        return fmt::format("[{}]:{}", buffer, ntohs(v6->sin6_port));
    }
    return "?";
}

std::uint16_t SocketAddress::port() const {
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

// Compares the meaningful fields one by one, because the rest of the storage, such as padding, may
// differ between equal addresses.
bool operator==(const SocketAddress& a, const SocketAddress& b) {
    if (a.storage.ss_family != b.storage.ss_family) return false;
    if (a.storage.ss_family == AF_INET) {
        const auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage);
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.storage.ss_family == AF_INET6) {
        const auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage);
        const auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage);
        return x->sin6_port == y->sin6_port &&
               std::memcmp(&x->sin6_addr, &y->sin6_addr, sizeof x->sin6_addr) == 0 &&
               x->sin6_flowinfo == y->sin6_flowinfo && x->sin6_scope_id == y->sin6_scope_id;
    }
    // Other families never compare equal, so two default-constructed addresses are unequal too.
    return false;
}

void set_resolver_hook(Resolver resolver) { resolver_hook() = std::move(resolver); }

void set_trust_hook(std::filesystem::path ca_file) { trust_hook() = std::move(ca_file); }

void set_extra_trust(std::filesystem::path ca_file) { extra_trust() = std::move(ca_file); }

void set_loopback_names(std::vector<std::string> names) { loopback_names() = std::move(names); }

std::optional<std::filesystem::path> default_trust() {
    if (trust_hook().empty()) return std::nullopt;
    return trust_hook();
}

Result<std::vector<SocketAddress>> resolve(const std::string& host, std::uint16_t port) {
    // Checked ahead of the hook and the system resolver, so a listed name gives this single
    // address even while a hook is set.
    for (const std::string& name : loopback_names())
        if (ascii_iequals(name, host))
            return std::vector<SocketAddress>{*SocketAddress::from_ip("127.0.0.1", port)};
    if (resolver_hook()) return resolver_hook()(host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a fixed socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The service is the port written as digits, so no lookup of service names is needed.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means the real reason is in errno; the other codes have their own text.
        return fail(rc == EAI_SYSTEM ? std::system_category().message(errno)
                                     : std::string(gai_strerror(rc)));
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        // Copies the address out of the list, which is freed after the loop.
        addresses.push_back(SocketAddress::from_sockaddr(entry->ai_addr, entry->ai_addrlen));
    }
    freeaddrinfo(list);
    return addresses;
}

namespace {

// What a made context was loaded from: each file's path with its size and time of change, so a
// file rewritten in place (the system's bundle updated) is loaded again.
struct TrustFile {
    std::string path;
    // Size and time both stay -1 when stat fails. A missing file thus differs from an empty one,
    // and equals itself as long as it is missing.
    std::int64_t size = -1;
    std::int64_t changed_ns = -1;
    bool operator==(const TrustFile&) const = default;
};

TrustFile trust_file(std::string path) {
    TrustFile file{std::move(path)};
    struct stat info {};
    if (::stat(file.path.c_str(), &info) == 0) {
        file.size = info.st_size;
        // Nanoseconds tell apart two rewrites within the same second: 2 s and 5 ns become
        // 2000000005.
        file.changed_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    return file;
}

// The file OpenSSL reads for the system's roots (its setting, else its built-in path).
std::string system_roots_file() {
    const char* set = std::getenv(X509_get_default_cert_file_env());
    return set != nullptr && *set != '\0' ? set : X509_get_default_cert_file();
}

struct MadeContext {
    // The key of the entry: the main roots file first, then the extra file if there is one.
    std::vector<TrustFile> from;
    std::shared_ptr<SSL_CTX> context;
};

// Guards made_contexts; hold it for every access to that list.
std::mutex& made_lock() {
    static std::mutex lock;
    return lock;
}

// The few contexts made lately, newest last. Reading the system's bundle of some 150 roots takes
// OpenSSL about 50 ms of processor time, which every connection of every pass paid again; a
// context is shared by any number of connections once made.
std::vector<MadeContext>& made_contexts() {
    static std::vector<MadeContext> made;
    return made;
}

// When the list is full, the entry at the front, the one made longest ago, makes room.
constexpr std::size_t kMadeContextsKept = 4;

// Declared ahead because TlsContext::make calls it before its definition below.
Result<std::shared_ptr<SSL_CTX>> new_context(const std::optional<std::filesystem::path>& ca_file,
                                             const std::filesystem::path& extra);

}  // namespace

Result<TlsContext> TlsContext::make(const std::optional<std::filesystem::path>& ca_file) {
    // An explicit ca_file stands alone: the extra file joins the system's roots only.
    const std::filesystem::path extra = ca_file ? std::filesystem::path() : extra_trust();
    std::vector<TrustFile> from;
    // The files are stamped before they are loaded. If one changes during the load, the stored
    // stamp no longer matches the file at the next call, which then loads it again.
    from.push_back(trust_file(ca_file ? ca_file->string() : system_roots_file()));
    if (!extra.empty()) from.push_back(trust_file(extra.string()));
    {
        // The lock covers the search but not the load, so a slow load does not hold up other
        // threads. Two threads may therefore build the same context at once; the one that finishes
        // later replaces the other's entry.
        std::lock_guard hold(made_lock());
        for (const MadeContext& made : made_contexts())
            if (made.from == from) return TlsContext(made.context);
    }
    auto context = new_context(ca_file, extra);
    if (!context) return fail(std::move(context.error()));
    std::lock_guard hold(made_lock());
    auto& made = made_contexts();
    // Compares paths without size or time, so an entry for an older state of the same files goes.
    // Connections that already use its context are unaffected, as the context is
    // reference-counted.
    std::erase_if(made, [&](const MadeContext& m) {
        return m.from.front().path == from.front().path &&
               (m.from.size() > 1 ? m.from[1].path : std::string()) ==
                   (from.size() > 1 ? from[1].path : std::string());
    });
    if (made.size() >= kMadeContextsKept) made.erase(made.begin());
    // Moves `from`, so this has to follow the erase_if that reads it. The context is copied here
    // and moved only in the return.
    made.push_back({std::move(from), *context});
    return TlsContext(std::move(*context));
}

namespace {

Result<std::shared_ptr<SSL_CTX>> new_context(const std::optional<std::filesystem::path>& ca_file,
                                             const std::filesystem::path& extra) {
    // OpenSSL's error queue belongs to the thread; entries left by earlier calls would otherwise
    // show up in this function's error text.
    ERR_clear_error();
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return fail(fmt::format("TLS 初始化失败：{}", openssl_errors()));
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // A server that drops the connection without close_notify reads as end of stream.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Without read-ahead every TLS record costs two reads from the socket (its header, then its
    // body); a message download is thousands of records.
    SSL_CTX_set_read_ahead(context.get(), 1);
    // A TLS record carries at most 16 KiB of content, so one read from the socket can bring in
    // several records.
    SSL_CTX_set_default_read_buffer_len(context.get(), 64 * 1024);
    int loaded = ca_file ? SSL_CTX_load_verify_locations(context.get(), ca_file->c_str(), nullptr)
                         : SSL_CTX_set_default_verify_paths(context.get());
    // Adds to the same store rather than replacing it, and is skipped if the first load failed, so
    // the check below covers both loads.
    if (loaded == 1 && !extra.empty())
        loaded = SSL_CTX_load_verify_locations(context.get(), extra.c_str(), nullptr);
    if (loaded != 1) return fail(fmt::format("TLS 证书库加载失败：{}", openssl_errors()));
    return context;
}

}  // namespace

// The source is left with fd_ -1 and no ssl_, so its destructor has nothing to close and the
// socket keeps a single owner.
Connection::Connection(Connection&& other) noexcept : fd_(other.fd_), ssl_(other.ssl_) {
    other.fd_ = -1;
    other.ssl_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Releases the connection held so far before taking over the other; otherwise its
        // descriptor and TLS state would leak.
        close();
        fd_ = std::exchange(other.fd_, -1);
        ssl_ = std::exchange(other.ssl_, nullptr);
    }
    return *this;
}

Connection::~Connection() { close(); }

// SSL_free does not close a descriptor given through SSL_set_fd, so the socket is closed
// separately. Both members are reset, which makes a second call, or the destructor after an
// explicit close, do nothing.
void Connection::close() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Result<Connection> Connection::connect(const SocketAddress& address,
                                       std::chrono::milliseconds timeout) {
    ignore_sigpipe_once();
    // Non-blocking, so that connect returns at once and the poll below can enforce the caller's
    // time limit.
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            IPPROTO_TCP);
    if (fd < 0) return fail(system_error_text(errno));
    // Owns the descriptor from here on, so each early return below closes it.
    Connection connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) return fail(system_error_text(errno));
        // A fixed deadline keeps interrupted waits from adding up: with a limit of 5000 ms and a
        // signal after 1200 ms, the next poll waits at most 3800 ms.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Must come before poll, for which a negative time-out means waiting without limit.
            // Less than a whole millisecond left also counts as expired.
            if (left.count() <= 0) return fail("连接超时");
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail(system_error_text(errno));
            if (ready == 0) return fail("连接超时");
            break;
        }
        // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
        // else the error code.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return fail(system_error_text(errno));
        }
        if (error != 0) return fail(system_error_text(error));
    }
    // Mail protocols write a short command and then wait for the answer; with Nagle's algorithm
    // such a command can sit in the kernel until the peer acknowledges the previous segment.
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return fail(system_error_text(errno));
    }
    // Back to blocking mode, since the socket time-outs only matter for calls that block. The
    // other flags are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(system_error_text(errno));
    }
    return connection;
}

Result<void> Connection::set_timeouts(std::chrono::milliseconds read,
                                      std::chrono::milliseconds write) {
    // The read time-out is set first and stays in force if setting the write time-out then fails.
    if (auto ok = set_read_timeout(read); !ok) return ok;
    const timeval tv = to_timeval(write);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
        return fail(system_error_text(errno));
    }
    return {};
}

Result<void> Connection::set_read_timeout(std::chrono::milliseconds read) {
    const timeval tv = to_timeval(read);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return fail(system_error_text(errno));
    }
    return {};
}

Result<void> Connection::start_tls(const TlsContext& context, const std::string& host) {
    if (fd_ < 0) return fail("连接已关闭");
    // A connection can be upgraded once; a second handshake would overwrite ssl_ and lose the
    // first state.
    if (ssl_ != nullptr) return fail("连接已经加密");
    ERR_clear_error();
    SSL* ssl = SSL_new(context.native());
    if (ssl == nullptr) return fail(openssl_errors());
    ssl_ = ssl;
    SSL_set_fd(ssl, fd_);
    // An address is matched against the IP entries of the certificate and is not sent as server
    // name, which TLS reserves for host names.
    if (is_ip_literal(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        // The wildcard must fill the whole label: "*.example.com" can match, "m*.example.com"
        // cannot.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl, host.c_str()) != 1) return fail(openssl_errors());
    }
    if (SSL_connect(ssl) == 1) return {};
    // Saved at once, because the calls that follow may change errno.
    const int saved_errno = errno;
    const long verify = SSL_get_verify_result(ssl);
    std::string text = openssl_errors();
    // The verification reason comes first, as it says more than the handshake error OpenSSL queues
    // along with it.
    if (verify != X509_V_OK) {
        text = fmt::format("证书验证失败：{}", X509_verify_cert_error_string(verify));
    } else if (text.empty()) {
        // The socket time-outs also bound the handshake's waits. Using the read time-out text
        // makes is_timeout recognise this case.
        text = saved_errno == EAGAIN || saved_errno == EWOULDBLOCK
                   ? std::string(kReadTimeoutText)
                   : (saved_errno != 0 ? std::system_category().message(saved_errno)
                                       : std::string("连接被对方关闭"));
    }
    // Returns the object to its plain state: is_tls() is false again, while the socket stays open
    // until close().
    SSL_free(ssl_);
    ssl_ = nullptr;
    return fail(text);
}

Result<std::size_t> Connection::read_some(char* buffer, std::size_t size) {
    if (fd_ < 0) return fail("连接已关闭");
    // Answers 0 without touching the stream, so 0 means the end of the stream only for a non-zero
    // `size`.
    if (size == 0) return std::size_t{0};
    for (;;) {
        if (ssl_ == nullptr) {
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            // The socket is in blocking mode, so these codes mean that the read time-out has run
            // out.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(kReadTimeoutText));
            return fail(system_error_text(errno));
        }
        // SSL_get_error also looks at the thread's error queue, where an old entry could turn a
        // plain time-out into a TLS failure. Clearing errno as well lets a 0 afterwards mean that
        // no system error occurred.
        ERR_clear_error();
        errno = 0;
        std::size_t got = 0;
        if (SSL_read_ex(ssl_, buffer, size, &got) == 1) return got;
        // The 0 stands for the failed result of SSL_read_ex, which reports success as 1.
        const int error = SSL_get_error(ssl_, 0);
        const int saved_errno = errno;
        // The peer has ended the TLS stream. Because of SSL_OP_IGNORE_UNEXPECTED_EOF, a bare
        // disconnect arrives here as well.
        if (error == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
        // OpenSSL asks for a retry when the socket call was interrupted or ran into its time-out.
        // Only the interruption is retried; going round again after a time-out would make the wait
        // endless.
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (saved_errno == EINTR) continue;
            return fail(std::string(kReadTimeoutText));
        }
        if (error == SSL_ERROR_SYSCALL) {
            std::string text = openssl_errors();
            if (!text.empty()) return fail(text);
            if (saved_errno == EINTR) continue;
            if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) {
                return fail(std::string(kReadTimeoutText));
            }
            // Neither a queued error nor an errno: treated as the end of the stream, like a plain
            // recv that returns 0.
            if (saved_errno == 0) return std::size_t{0};
            return fail(system_error_text(saved_errno));
        }
        return fail(openssl_errors());
    }
}

Result<void> Connection::write_all(std::string_view bytes) {
    if (fd_ < 0) return fail("连接已关闭");
    // Each round drops what was accepted: if send takes 4 of 10 bytes, the next round offers the
    // other 6. Empty input succeeds without a write. After a failure the caller does not learn how
    // many bytes went out.
    while (!bytes.empty()) {
        if (ssl_ == nullptr) {
            // MSG_NOSIGNAL turns a vanished peer into an EPIPE error on this path without relying
            // on the process's signal setting.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    return fail(std::string(kWriteTimeoutText));
                }
                return fail(system_error_text(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        ERR_clear_error();
        errno = 0;
        std::size_t written = 0;
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1) {
            bytes.remove_prefix(written);
            continue;
        }
        const int error = SSL_get_error(ssl_, 0);
        const int saved_errno = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // `bytes` is unchanged here, so the retry passes the same pointer and length, as
            // OpenSSL requires when a write is repeated.
            if (saved_errno == EINTR) continue;
            return fail(std::string(kWriteTimeoutText));
        }
        std::string text = openssl_errors();
        if (text.empty()) {
            text = saved_errno != 0 ? std::system_category().message(saved_errno)
                                    : std::string("连接被对方关闭");
        }
        return fail(text);
    }
    return {};
}

bool is_timeout(const Error& error) {
    // Recognises time-outs by the exact message, so an error whose text has been extended or
    // wrapped no longer counts as one.
    return error.message == kReadTimeoutText || error.message == kWriteTimeoutText;
}

std::string printable_server_text(std::string_view raw) {
    // Comes first because the cut below relies on well-formed UTF-8 sequences.
    std::string text = to_valid_utf8(raw);
    for (char& c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, hence below
        // 0x20, and all non-ASCII text would turn into blanks.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() > 300) {
        // Steps back over continuation bytes to the start of a character. If a three-byte
        // character fills bytes 299 to 301, byte 300 is a continuation and the cut moves to 299,
        // dropping the character whole. The ellipsis adds three bytes after the cut.
        std::size_t cut = 300;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "…";
    }
    return text;
}

}  // namespace corvane::net
