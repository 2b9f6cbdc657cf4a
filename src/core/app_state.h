// The one shared state of the back end, built once at start-up. Every member is a shared handle,
// so copies share everything; it needs no lock of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "gateway/access.h"
#include "mail/account_registry.h"
#include "mail/mail_context.h"
#include "runtime/wake_signal.h"
#include "runtime/worker_pool.h"

namespace corvane {

class Shell;
struct EmailStateChange;
struct RequestContext;

struct AppState {
    // The desktop shell the back end runs in: windows, events to the page, tray. Not owned: the
    // shell is made before start-up and lives until the process ends, longer than any copy.
    Shell* shell = nullptr;
    // "quillnest.db" in the data folder, as the migrations returned it; some per-user files are
    // named after it by replacing its extension.
    std::shared_ptr<const std::filesystem::path> db_path;
    // Wakes the sync loop: sign-in, space switches, mailbox changes, IDLE notifications.
    std::shared_ptr<WakeSignal> sync_wake;
    // Wakes the processing loop: screening requests, tidy jobs, works actions.
    std::shared_ptr<WakeSignal> process_wake;
    // Runs every local API request, sync and processing round, send and upload.
    std::shared_ptr<WorkerPool> blocking_pool;
    // The gateway client and data-table client (both absent without a configured gateway), the
    // session store, and the hooks named-function calls use.
    GatewayAccess access;
    // The mailboxes of the active space with their passwords, as the last refresh left them;
    // emptied by a space switch and when the session ends. Made here so that every state has one
    // and all its copies share it.
    std::shared_ptr<MailAccountRegistry> mail_accounts = std::make_shared<MailAccountRegistry>();
    // The work engine that moves a personal work item along with its mail's handling state
    // (see api/works/email_state_follow.h); none while the works engine is not part of the
    // program, and then no work item follows.
    std::shared_ptr<const std::function<Result<nlohmann::json>(
        const AppState&, const RequestContext&, const EmailStateChange&)>>
        work_state_engine;
};

// What the mail loops and passes get of the state: its shared handles, and the gateway request
// context of the state's signed-in user (`gateway_request_context`). Made where that context is
// made, in the local API's request frame (api/request_context.cpp).
MailContext mail_context(const AppState& state);

}  // namespace corvane
