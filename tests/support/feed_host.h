// The update feed host (tests/standin/src/update_feed.ts) for one test: an HTTPS server on
// 127.0.0.1 serving `root`, with the test CA's certificate; and minisign (Debian's tool) with a
// key pair made for the test, to sign packages as the release script does.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "fixtures/test_certs.h"
#include "gateway/http_agent.h"
#include "support/build_paths.h"
#include "support/node_process.h"
#include "support/temp_dir.h"

namespace corvane::test_support {

class FeedHost {
public:
    explicit FeedHost(const std::filesystem::path& root, int max_seconds = 300)
        : control_agent_(HttpAgentSettings{std::chrono::seconds(30), std::chrono::seconds(15), 2, 2},
                         ProxySettings{}),
          process_({update_feed_main(), "--root", root.string(), "--cert",
                    testing::test_certs().cert_file.string(), "--key",
                    testing::test_certs().key_file.string(), "--max-seconds",
                    std::to_string(max_seconds)}),
          url_(process_.first_line()) {
        if (url_.empty())
            throw std::runtime_error(fmt::format(
                "the feed host did not start (is tests/standin built?): {}", update_feed_main()));
    }

    const std::string& url() const { return url_; }
    // The CA its certificate comes from.
    std::string ca_file() const { return testing::test_certs().ca_file.string(); }

    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) {
        HttpRequest request{method, url_ + "/__feed/" + path, {{"Content-Type", "application/json"}},
                            std::nullopt};
        if (!body.is_null()) request.body = body.dump();
        request.ca_file = ca_file();
        auto reply = control_agent_.send(request);
        if (!reply) throw std::runtime_error("feed host control call failed: " + reply.error().text);
        if (reply->status >= 300)
            throw std::runtime_error(fmt::format("feed host refused {}: {}", path, reply->body));
        return nlohmann::json::parse(reply->body);
    }
    // How `path` is answered from now on (null: as the file is).
    void mode(const std::string& path, const nlohmann::json& how) {
        control("POST", "mode", {{"path", path}, {"mode", how}});
    }
    nlohmann::json requests() { return control("GET", "requests"); }

private:
    HttpAgent control_agent_;
    NodeProcess process_;
    std::string url_;
};

inline std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A minisign key pair without a password, made by the minisign tool for one test.
class MinisignKeys {
public:
    MinisignKeys() {
        run(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null", public_file().string(),
                        secret_file().string()));
    }
    std::filesystem::path public_file() const { return dir_.path() / "test.pub"; }
    std::filesystem::path secret_file() const { return dir_.path() / "test.key"; }
    // The .minisig file the last `sign` wrote.
    std::filesystem::path signature_file() const { return dir_.path() / "out.minisig"; }
    // The base64 of the whole public-key file, as the updater takes its key.
    std::string public_key() const { return base64_encode(read_whole(public_file())); }

    // The base64 of the .minisig file of `file`, with `trusted` as its trusted comment; prehashed
    // unless `legacy`.
    std::string sign(const std::filesystem::path& file, const std::string& trusted,
                     bool legacy = false) const {
        const auto signature = signature_file();
        run(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t \"$(printf '%b' '{}')\" >/dev/null",
                        legacy ? "-l" : "", secret_file().string(), file.string(), signature.string(),
                        escape_for_printf(trusted)));
        return base64_encode(read_whole(signature));
    }

private:
    static std::string escape_for_printf(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '\t') out += "\\t";
            else if (c == '\'' || c == '\\' || c == '"' || c == '$' || c == '`') throw std::invalid_argument("unsupported character");
            else out += c;
        }
        return out;
    }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    TempDir dir_;
};

}  // namespace corvane::test_support
