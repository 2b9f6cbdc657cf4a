// The local gateway of `scripts/run` for one test: the gateway stand-in started with
// "--local-gateway" and a state folder, as the demo run starts it, so a test sees the settings a
// newcomer gets and the state file that outlives a restart. Bounded in time; stopped (and its
// state written) when it goes. Control calls as `Standin` makes them.
#pragma once

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/standin.h"

namespace corvane::test_support {

class LocalGateway {
public:
    explicit LocalGateway(const std::filesystem::path& state_dir, int max_seconds = 300)
        : process_({"/usr/bin/env", "node", standin_main(), "--max-seconds", std::to_string(max_seconds), "--project",
                    kStandinProject, "--ignore-stdin", "--local-gateway", "--state-dir",
                    state_dir.string()},
                   {}) {
        auto line = process_.read_line(std::chrono::seconds(30));
        if (!line) throw std::runtime_error("the local gateway did not start");
        url_ = *line;
        client_ = std::make_unique<httplib::Client>(url_);
        client_->set_read_timeout(std::chrono::seconds(30));
    }

    ~LocalGateway() { process_.stop(SIGTERM); }
    LocalGateway(const LocalGateway&) = delete;
    LocalGateway& operator=(const LocalGateway&) = delete;

    const std::string& url() const { return url_; }

    // One control call; the parsed answer. Throws when the stand-in refuses it.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) {
        const std::string target = "/__standin/" + path;
        const std::string text = body.is_null() ? "" : body.dump();
        httplib::Result reply = method == "GET"    ? client_->Get(target)
                                : method == "POST" ? client_->Post(target, text, "application/json")
                                : method == "PATCH" ? client_->Patch(target, text, "application/json")
                                                    : client_->Delete(target);
        if (!reply || reply->status >= 300)
            throw std::runtime_error("local gateway refused " + method + " " + path);
        return reply->body.empty() ? nlohmann::json() : nlohmann::json::parse(reply->body);
    }

    nlohmann::json seed(const nlohmann::json& body) { return control("POST", "seed", body); }

private:
    ChildProcess process_;
    std::string url_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace corvane::test_support
