// Runs the INBOX part of one sync pass against a test mail server, for tests that kill a pass
// at random points: sync_pass_tool <database> <port> <user> <password> <mailbox id> <CA file>
// [--report-commits | --report-queued]. Names ending in ".corvane.test" resolve to 127.0.0.1 and the server's
// certificate is checked against the given CA. Prints "created N" and exits 0 when the pass
// succeeded, 1 otherwise. With --report-commits it first prints "committed UID" as soon as each
// transaction of the store is committed (UID: the cursor it committed), so that a test can kill
// the pass right after a known commit. With --report-queued it prints "queued UID" as each
// fetched batch is handed to the store, so that a test can kill the pass while a known batch
// waits to be stored and the next is being fetched.

#include <cstdio>
#include <string>
#include <string_view>

#include "mail/net.h"
#include "mail/sync_pass.h"

int main(int argc, char** argv) {
    using namespace corvane;
    const std::string_view option = argc == 8 ? argv[7] : "";
    const bool report_commits = option == "--report-commits";
    const bool report_queued = option == "--report-queued";
    if (argc != 7 && !report_commits && !report_queued) {
        std::fprintf(stderr, "usage: sync_pass_tool DB PORT USER PASSWORD MAILBOX CA "
                             "[--report-commits | --report-queued]\n");
        return 2;
    }
    net::set_trust_hook(argv[6]);
    net::set_resolver_hook(
        [](const std::string& host, std::uint16_t port) -> Result<std::vector<net::SocketAddress>> {
            if (!host.ends_with(".corvane.test")) return fail("Name or service not known");
            return std::vector<net::SocketAddress>{*net::SocketAddress::from_ip("127.0.0.1", port)};
        });
    MailAccount account{
        argv[5], argv[3],
        ServerSettings{"imap.corvane.test", static_cast<std::uint16_t>(std::stoi(argv[2])), true,
                       "smtp.corvane.test", 465, SmtpSecurity::tls},
        argv[4]};
    InboxPassHooks hooks;
    if (report_commits) {
        // Flushed before the writer goes on, so the line is out before the next commit can be.
        hooks.committed = [](std::uint32_t last_uid) {
            std::printf("committed %u\n", last_uid);
            std::fflush(stdout);
        };
    }
    if (report_queued) {
        hooks.queued = [](std::uint32_t last_uid) {
            std::printf("queued %u\n", last_uid);
            std::fflush(stdout);
        };
    }
    SyncPassOutcome outcome = run_inbox_pass(argv[1], account, true, hooks);
    if (outcome.error) {
        std::fprintf(stderr, "%s\n", outcome.error->full_text().c_str());
        return 1;
    }
    std::printf("created %zu\n", outcome.created);
    return 0;
}
