// The test world's mail servers for the browser flows, and the demo mailbox of `scripts/run
// --demo-mailbox`: the C++ tests' private Dovecot and aiosmtpd, both on loopback with a
// throw-away CA's certificate (made for this run, removed with it), one user on each:
//   mail_servers_tool [--user NAME] [--password TEXT] [--max-seconds S] [--smtp-max-size BYTES]
//                     [--fill PATH]... [--drip PATH]... [--drip-seconds S] [--drip-count FILE]
// With --smtp-max-size, the SMTP server refuses a larger message with "552 5.3.4 Message too
// big", as a real server refuses an oversized mail. --fill stores every message of PATH (a file,
// or the *.eml files of a folder, by name) in INBOX before anything is printed; --drip delivers
// one message of its PATHs every S seconds (default 60), round and round, each with a new
// Message-ID and its round number in place of "{round}" (fixtures/demo_drip.h); with --drip-count
// the number delivered is kept in FILE and the next run goes on from it; a line "deliver PATH" on
// standard input delivers that message at once, likewise. Every stored message gets the Date of the moment it was stored, so the inbox reads
// as fresh mail.
// The first line of standard output is one JSON object: the user and password, the host names the
// harness must resolve to 127.0.0.1 ("hosts", for CORVANE_HARNESS_MAIL_HOSTS), the ports, the
// CA file (for CORVANE_HARNESS_CA_FILE) and how many messages were filled in. The servers stop and
// their folders go when standard input closes, on SIGTERM or SIGINT, or after S seconds (default
// 300).

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/demo_drip.h"
#include "fixtures/dovecot_fixture.h"
#include "fixtures/smtp_fixture.h"
#include "fixtures/test_certs.h"

namespace {

volatile sig_atomic_t stop_asked = 0;

void ask_stop(int) { stop_asked = 1; }

// Waits until standard input ends, a stop signal arrives or `limit` has passed; calls `tick`
// every `period` meanwhile (never, when `period` is zero), and `line` with every whole line read
// from standard input.
void wait_for_the_end(std::chrono::seconds limit, std::chrono::seconds period,
                      const std::function<void()>& tick,
                      const std::function<void(const std::string&)>& line) {
    std::string pending;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + limit;
    auto next_tick = start + period;
    char buffer[256];
    while (stop_asked == 0 && std::chrono::steady_clock::now() < until) {
        if (period.count() > 0 && std::chrono::steady_clock::now() >= next_tick) {
            tick();
            next_tick += period;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 200);
        if (ready < 0) continue;  // a signal; the loop looks at the flag
        if (ready == 0) continue;
        if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (input.revents & POLLIN) == 0)
            return;
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        if (pending.size() > 4096) pending.clear();  // no line of ours is that long
    }
}

// The message files of each path: the path itself, or the *.eml files of a folder by name.
std::vector<std::filesystem::path> message_files(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> files;
    for (const std::string& path : paths) {
        if (!std::filesystem::is_directory(path)) {
            files.emplace_back(path);
            continue;
        }
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file() && entry.path().extension() == ".eml")
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::testing;
    std::string user = "ann@corvane.test";
    std::string password = "dovecot-pw";
    long max_seconds = 300;
    long drip_seconds = 60;
    long long smtp_max_size = 0;
    std::vector<std::string> fill;
    std::vector<std::string> drip;
    std::filesystem::path drip_count_file;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--user") {
            user = argv[i + 1];
        } else if (option == "--password") {
            password = argv[i + 1];
        } else if (option == "--max-seconds") {
            max_seconds = std::strtol(argv[i + 1], nullptr, 10);
        } else if (option == "--smtp-max-size") {
            smtp_max_size = std::strtoll(argv[i + 1], nullptr, 10);
        } else if (option == "--fill") {
            fill.emplace_back(argv[i + 1]);
        } else if (option == "--drip") {
            drip.emplace_back(argv[i + 1]);
        } else if (option == "--drip-seconds") {
            drip_seconds = std::strtol(argv[i + 1], nullptr, 10);
        } else if (option == "--drip-count") {
            drip_count_file = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Up to about 23 days: the demo mailbox runs as long as the program.
    if (argc % 2 == 0 || max_seconds < 1 || max_seconds > 2'000'000 || smtp_max_size < 0 ||
        drip_seconds < 1 || drip_seconds > 86'400) {
        std::fprintf(stderr,
                     "usage: mail_servers_tool [--user NAME] [--password TEXT] [--max-seconds S] "
                     "[--smtp-max-size BYTES]\n"
                     "                         [--fill PATH]... [--drip PATH]... [--drip-seconds S] [--drip-count FILE]\n");
        return 2;
    }

    struct sigaction action {};
    action.sa_handler = ask_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // A few seconds beyond our own limit, so the servers never outlive a tool that was killed.
    const std::chrono::seconds lifetime(max_seconds + 10);
    DovecotFixture dovecot({{user, password}}, lifetime);
    SmtpFixture smtp(user, password, lifetime, 200, static_cast<std::size_t>(smtp_max_size));
    long filled = 0;
    for (const auto& file : message_files(fill)) {
        if (!dovecot.deliver(user, with_fresh_headers(read_file(file), ""))) {
            std::fprintf(stderr, "mail_servers_tool: could not store %s\n", file.c_str());
            return 1;
        }
        ++filled;
    }
    const std::vector<std::filesystem::path> drips = message_files(drip);
    std::size_t dripped = drip_count_file.empty() ? 0 : read_drip_count(drip_count_file);
    const auto drip_one = [&] {
        const auto& file = drips[dripped % drips.size()];
        const std::size_t round = dripped / drips.size() + 1;
        ++dripped;
        const std::string id = "<drip-" + std::to_string(dripped) + "-" +
                               std::to_string(std::time(nullptr)) + "@demo.corvane.test>";
        if (!dovecot.deliver(user, drip_message(read_file(file), round, id)))
            std::fprintf(stderr, "mail_servers_tool: could not deliver %s\n", file.c_str());
        if (!drip_count_file.empty()) write_drip_count(drip_count_file, dripped);
    };

    const nlohmann::json servers{
        {"user", user},
        {"password", password},
        {"imapHost", "imap.corvane.test"},
        {"smtpHost", "smtp.corvane.test"},
        {"hosts", "imap.corvane.test,smtp.corvane.test"},
        {"imapsPort", dovecot.imaps_port()},
        {"imapPort", dovecot.imap_port()},
        {"smtpTlsPort", smtp.tls_port()},
        {"smtpStarttlsPort", smtp.starttls_port()},
        {"smtpPlainPort", smtp.plain_port()},
        {"caFile", test_certs().ca_file.string()},
        {"filled", filled},
    };
    std::printf("%s\n", servers.dump().c_str());
    std::fflush(stdout);

    // "deliver PATH" on standard input delivers that message now, with a new Message-ID: a
    // browser flow's mail that arrives while the person watches.
    std::size_t delivered = 0;
    const auto on_line = [&](const std::string& line) {
        constexpr std::string_view kDeliver = "deliver ";
        if (line.rfind(kDeliver, 0) != 0) return;
        const std::filesystem::path file = line.substr(kDeliver.size());
        ++delivered;
        const std::string id = "<delivered-" + std::to_string(delivered) + "-" +
                               std::to_string(std::time(nullptr)) + "@demo.corvane.test>";
        if (!std::filesystem::is_regular_file(file) ||
            !dovecot.deliver(user, with_fresh_headers(read_file(file), id)))
            std::fprintf(stderr, "mail_servers_tool: could not deliver %s\n", file.c_str());
    };
    wait_for_the_end(std::chrono::seconds(max_seconds),
                     std::chrono::seconds(drips.empty() ? 0 : drip_seconds), drip_one, on_line);
    return 0;
}
