// The gateway stand-in (tests/standin) for one test: `node` on its entry point, started with a
// pipe as its standard input (it exits when the pipe closes, so it cannot outlive the test
// process) and a bounded lifetime; its first line of standard output is its address. A start costs
// about a quarter of a CPU second (Node loading the stand-in's code), and most tests of a start of
// the test binary want one, so the stand-in a test is done with is kept for the next one. When the
// test lets it go it is reset onto a new port: nothing of that test stays (state, settings, clock,
// faults, scripts, streams, waiting requests), and whatever of it still talks to the old address
// finds nothing there, as after a stop. Control calls go through an agent that never uses a proxy,
// so tests that set proxy variables do not redirect them.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway/config.h"
#include "gateway/http_agent.h"
#include "support/build_paths.h"
#include "support/node_process.h"

namespace corvane::test_support {

inline constexpr const char* kStandinProject = "corvane-test";

// The stand-ins of this test process that no test holds, each ready for the next test.
class StandinPool {
public:
    struct Kept {
        std::unique_ptr<NodeProcess> process;
        std::chrono::steady_clock::time_point ends;  // when its own lifetime runs out
        std::string url;                             // its address since its last reset
    };

    static StandinPool& instance() {
        static StandinPool pool;
        return pool;
    }

    // A kept stand-in that lives `max_seconds` more, or none.
    std::unique_ptr<Kept> take(int max_seconds) {
        std::lock_guard lock(mutex_);
        const auto needed = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
        for (auto at = kept_.begin(); at != kept_.end(); ++at) {
            if ((*at)->ends < needed) continue;
            auto taken = std::move(*at);
            kept_.erase(at);
            return taken;
        }
        return nullptr;
    }

    void give_back(std::unique_ptr<Kept> kept) {
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(kept));
    }

private:
    StandinPool() = default;
    // A child forked from this process that exits normally leaves the stand-ins to their owner.
    ~StandinPool() {
        if (::getpid() != owner_)
            for (auto& kept : kept_) (void)kept->process.release();
    }
    std::mutex mutex_;
    std::vector<std::unique_ptr<Kept>> kept_;
    const pid_t owner_ = ::getpid();
};

class Standin {
public:
    // `max_seconds` bounds its life in this test; long benchmarks ask for more than a test's five
    // minutes.
    explicit Standin(int max_seconds = 300)
        : control_agent_(
              HttpAgentSettings{std::chrono::seconds(30), std::chrono::seconds(15), 2, 2},
              ProxySettings{}) {
        kept_ = StandinPool::instance().take(max_seconds);
        if (kept_) {
            url_ = kept_->url;
            // One that has gone since (it ran out of time, or was killed) is left for a new one.
            try {
                reset();
            } catch (const std::exception&) {
                kept_.reset();
            }
        }
        if (!kept_) start(max_seconds);
    }

    ~Standin() {
        if (kept_ && hand_over()) StandinPool::instance().give_back(std::move(kept_));
    }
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
    // A stand-in kept for later tests lives this long, or as long as its first test asks if more.
    static constexpr int kKeptSeconds = 3600;
    // Past this many requests served a kept one is started afresh, well before its own limit.
    static constexpr int kKeptRequests = 50'000;

    void start(int max_seconds) {
        const int lifetime = std::max(max_seconds, kKeptSeconds);
        kept_ = std::make_unique<StandinPool::Kept>();
        kept_->process = std::make_unique<NodeProcess>(std::vector<std::string>{
            standin_main(), "--max-seconds", std::to_string(lifetime), "--project",
            kStandinProject});
        kept_->ends = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
        url_ = kept_->process->first_line();
        kept_->url = url_;
        if (url_.empty()) {
            kept_.reset();
            throw std::runtime_error(
                fmt::format("the gateway stand-in did not start (is tests/standin built? run "
                            "scripts/setup): {}",
                            standin_main()));
        }
    }

    // Resets the stand-in onto a new port for the next test; false when it is to be stopped
    // instead (it does not answer as it should, or has served many requests).
    bool hand_over() {
        try {
            auto fresh = control("POST", "reset", {{"newPort", true}});
            if (!fresh.is_object() || !fresh["url"].is_string()) return false;
            if (fresh.value("requests", 0) > kKeptRequests) return false;
            kept_->url = fresh["url"].get<std::string>();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    HttpAgent control_agent_;
    std::unique_ptr<StandinPool::Kept> kept_;
    std::string url_;
};

}  // namespace corvane::test_support
