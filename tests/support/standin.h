// The gateway stand-in (tests/standin) as a child process for one test: `node` on its entry
// point, started with a pipe as its standard input (it exits when the pipe closes, so it cannot
// outlive the test process) and a bounded lifetime; its first line of standard output is its
// address. Stopped in the destructor. Control calls go through an agent that never uses a proxy,
// so tests that set proxy variables do not redirect them.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "gateway/config.h"
#include "gateway/http_agent.h"
#include "support/build_paths.h"
#include "support/node_process.h"

namespace corvane::test_support {

inline constexpr const char* kStandinProject = "corvane-test";

class Standin {
public:
    // `max_seconds` bounds its life; long benchmarks ask for more than a test's five minutes.
    explicit Standin(int max_seconds = 300)
        : control_agent_(
              HttpAgentSettings{std::chrono::seconds(30), std::chrono::seconds(15), 2, 2},
              ProxySettings{}),
          process_({standin_main(), "--max-seconds", std::to_string(max_seconds), "--project",
                    kStandinProject}),
          url_(process_.first_line()) {
        if (url_.empty()) {
            stop();
            throw std::runtime_error(
                fmt::format("the gateway stand-in did not start (is tests/standin built? run "
                            "scripts/setup): {}",
                            standin_main()));
        }
    }

    ~Standin() { stop(); }
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    const std::string& url() const { return url_; }
    std::string table_base() const { return url_ + "/api/v1/" + kStandinProject; }
    std::string workflow_base() const { return url_ + "/workflow/" + kStandinProject; }

    // A client of this stand-in as the program builds it (its agent reads the proxy variables).
    GatewayClient gateway() const { return build_gateway_client(url_, kStandinProject); }

    // One control call; the parsed answer. Throws when the stand-in refuses it.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) {
        HttpRequest request{method,
                            url_ + "/__standin/" + path,
                            {{"Content-Type", "application/json"}},
                            std::nullopt};
        if (!body.is_null()) request.body = body.dump();
        auto reply = control_agent_.send(request, 64 * 1024 * 1024);
        if (!reply) throw std::runtime_error("stand-in control call failed: " + reply.error().text);
        if (reply->status >= 300)
            throw std::runtime_error(fmt::format("stand-in refused {} {}: {} {}", method, path,
                                                 reply->status, reply->body));
        return reply->body.empty() ? nlohmann::json() : nlohmann::json::parse(reply->body);
    }

    void reset() { control("POST", "reset"); }
    nlohmann::json seed(const nlohmann::json& body) { return control("POST", "seed", body); }
    void script(const nlohmann::json& body) { control("POST", "scripts", body); }
    void fault(const nlohmann::json& body) { control("POST", "faults", body); }
    // The requests received whose path matches the glob, in arrival order.
    nlohmann::json requests(const std::string& path_glob = "*") {
        return control("GET", "requests?path=" + path_glob);
    }

private:
    void stop() { process_.stop(); }

    HttpAgent control_agent_;
    NodeProcess process_;
    std::string url_;
};

}  // namespace corvane::test_support
