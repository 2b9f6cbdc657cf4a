// A TLS listener on 127.0.0.1 with a freshly made self-signed certificate that no system bundle
// trusts: it accepts handshakes (and answers a fixed HTTP reply) so a client that skips
// verification would get through and one that verifies must fail. Ends with the object.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::test_support {

// Builds a throw-away P-256 certificate, binds a loopback socket and serves it from one background
// thread. The constructor finishes the context, the socket and the port before starting the
// thread, so run() finds them ready. The two atomics are what the threads share while running: the
// destructor sets one to end the loop, and tests read the other to learn whether a client accepted
// the certificate.
class SelfSignedTlsServer {
public:
    SelfSignedTlsServer() {
        context_ = SSL_CTX_new(TLS_server_method());
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute ago until an hour from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject makes it self-signed. The name is copied, so its entry has to be
        // added first, and signing comes last because the signature covers all these fields.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(context_, cert);
        SSL_CTX_use_PrivateKey(context_, key);
        // The context holds its own references to both, so the local ones can go.
        X509_free(cert);
        EVP_PKEY_free(key);

        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the kernel picks a free one and getsockname reads it
        // back below.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0)
            throw std::runtime_error("bind/listen failed");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~SelfSignedTlsServer() {
        // Set before the join, or run() would never end. The socket and context are released only
        // after it, since the loop uses both.
        stopping_ = true;
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(context_);
    }

    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    int handshakes_completed() const { return completed_; }

private:
    void run() {
        while (!stopping_) {
            pollfd waiting{fd_, POLLIN, 0};
            // A timeout or an error goes back to the stop flag, so an idle server notices it
            // within about 50 ms.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            // Clients are served one at a time, so a silent one would otherwise hold up the next
            // client and the destructor's join; each receive gives up after 5 seconds.
            timeval limit{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                // Counted before the reply is sent, so a client holding the reply already finds
                // itself in the count.
                ++completed_;
                char buffer[4096];
                SSL_read(ssl, buffer, sizeof buffer);
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                // Leaves out the string's closing null byte.
                SSL_write(ssl, reply, sizeof reply - 1);
            }
            SSL_free(ssl);
            ::close(client);
        }
    }

    SSL_CTX* context_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> completed_{0};
    std::thread thread_;
};

}  // namespace corvane::test_support
