// The test world's mail servers for the browser flows: the C++ tests' private Dovecot and
// aiosmtpd, both on loopback with the test CA's certificate, one user on each:
//   mail_servers_tool [--user NAME] [--password TEXT] [--max-seconds S] [--smtp-max-size BYTES]
// The first line of standard output is one JSON object: the user and password, the host names the
// harness must resolve to 127.0.0.1 ("hosts", for CORVANE_HARNESS_MAIL_HOSTS), the ports and the
// CA file (for CORVANE_HARNESS_CA_FILE). With --smtp-max-size, the SMTP server refuses a larger
// message with "552 5.3.4 Message too big", as a real server refuses an oversized mail. The servers stop and their folders go when standard input
// closes, on SIGTERM or SIGINT, or after S seconds (default 300).

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fixtures/dovecot_fixture.h"
#include "fixtures/smtp_fixture.h"
#include "fixtures/test_certs.h"

namespace {

volatile sig_atomic_t stop_asked = 0;

void ask_stop(int) { stop_asked = 1; }

// Waits until standard input ends, a stop signal arrives or `limit` has passed.
void wait_for_the_end(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[256];
    while (stop_asked == 0 && std::chrono::steady_clock::now() < until) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 200);
        if (ready < 0) continue;  // a signal; the loop looks at the flag
        if (ready == 0) continue;
        if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (input.revents & POLLIN) == 0)
            return;
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::testing;
    std::string user = "ann@corvane.test";
    std::string password = "dovecot-pw";
    long max_seconds = 300;
    long long smtp_max_size = 0;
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
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (argc % 2 == 0 || max_seconds < 1 || max_seconds > 3600 || smtp_max_size < 0) {
        std::fprintf(stderr,
                     "usage: mail_servers_tool [--user NAME] [--password TEXT] [--max-seconds S] "
                     "[--smtp-max-size BYTES]\n");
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
    };
    std::printf("%s\n", servers.dump().c_str());
    std::fflush(stdout);

    wait_for_the_end(std::chrono::seconds(max_seconds));
    return 0;
}
