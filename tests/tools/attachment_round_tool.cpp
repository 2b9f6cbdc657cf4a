// Runs rounds of attachment reading in a process of its own, for tests that run two clients at
// once or kill a round at random points:
//   attachment_round_tool DB GATEWAY_URL PROJECT EMAIL ACCESS REFRESH EXTRACT MINUTES ROUNDS MAILBOX
// DB is the client's database, ACCESS and REFRESH the signed-in member's tokens, EXTRACT the
// extraction program. The round's clock runs MINUTES ahead of the wall clock, so a restarted
// client can be put past the takeover age of the rows a killed one left claimed. This desktop
// screens mail. Prints "round N" after each round and exits 0 after ROUNDS rounds.

#include <cstdio>
#include <memory>
#include <string>

#include "api/attachments/round.h"
#include "api/shell/shell_cache.h"
#include "gateway/access.h"
#include "session/credential_store.h"
#include "session/session_store.h"

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc != 11) {
        std::fprintf(stderr,
                     "usage: attachment_round_tool DB GATEWAY_URL PROJECT EMAIL ACCESS REFRESH "
                     "EXTRACT MINUTES ROUNDS MAILBOX\n");
        return 2;
    }
    AppState state;
    state.db_path = std::make_shared<const std::filesystem::path>(argv[1]);
    GatewayClient gateway = build_gateway_client(argv[2], argv[3]);
    gateway.desktop_screening = true;
    state.access = open_gateway_access(gateway, std::make_shared<MemoryCredentialStore>());
    state.access.current_space = [db = state.db_path] { return load_current_space(*db); };
    if (!store_session(*state.access.session, Tokens{argv[4], argv[5], 4'000'000'000, argv[6]})) {
        std::fprintf(stderr, "cannot keep the session\n");
        return 1;
    }

    AttachmentRoundOptions options;
    options.extract.program = argv[7];
    const std::chrono::minutes ahead{std::stoi(argv[8])};
    options.clock = [ahead] { return std::chrono::system_clock::now() + ahead; };
    const int rounds = std::stoi(argv[9]);
    for (int round = 1; round <= rounds; ++round) {
        run_attachment_round(state, {argv[10]}, options);
        std::printf("round %d\n", round);
        std::fflush(stdout);
    }
    return 0;
}
