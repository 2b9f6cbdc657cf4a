// A tiny HTTP/1.1 server on 127.0.0.1 whose answers a test writes byte for byte: for what a
// well-behaved peer never sends (redirects, cut-off bodies, stalls) and for acting as a proxy
// that records the request lines it receives. Connections are kept open between requests so
// connection reuse can be counted. Every thread it starts ends with the object; a connection that
// stays idle or unanswered ends after 30 seconds at the latest.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test_support {

class ScriptedServer {
public:
    // Given the raw request (head and body), returns the raw answer to write; an empty answer
    // closes the connection without a word, and so does an answer whose head says
    // "Connection: close" once it is written. The handler may wait on `stopping()`.
    using Handler = std::function<std::string(const std::string& request)>;

    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listen_fd_ < 0) throw std::runtime_error("socket failed");
        int yes = 1;
        ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 64) != 0)
            throw std::runtime_error("bind/listen failed");
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~ScriptedServer() {
        stopping_ = true;
        acceptor_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(connections_);
        }
        for (auto& thread : threads) thread.join();
        ::close(listen_fd_);
    }

    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool stopping() const { return stopping_; }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int connections_accepted() const { return accepted_; }

    // A complete answer with a Content-Length.
    static std::string answer(int status, const std::string& body,
                              const std::string& extra_headers = "") {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
               "\r\n" + body;
    }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd waiting{listen_fd_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Reads until `have` holds a whole request or the peer goes; false when it went.
    bool read_request(int fd, std::string& have, std::string& request) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
            auto head_end = have.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::size_t body_length = 0;
                std::string head = have.substr(0, head_end);
                auto at = lowered(head).find("\ncontent-length:");
                if (at != std::string::npos) body_length = std::stoul(head.substr(at + 16));
                std::size_t total = head_end + 4 + body_length;
                if (have.size() >= total) {
                    request = have.substr(0, total);
                    have.erase(0, total);
                    return true;
                }
            }
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            char buffer[65536];
            ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            have.append(buffer, static_cast<std::size_t>(got));
        }
        return false;
    }

    void serve(int fd) {
        std::string have;
        std::string request;
        while (read_request(fd, have, request)) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            std::string reply = handler_(request);
            if (reply.empty()) break;
            std::size_t sent = 0;
            while (sent < reply.size()) {
                ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            if (sent < reply.size()) break;
            if (reply.substr(0, reply.find("\r\n\r\n")).find("\r\nConnection: close") !=
                std::string::npos)
                break;
        }
        ::close(fd);
    }

    static std::string lowered(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<std::string> requests_;
};

}  // namespace corvane::test_support
