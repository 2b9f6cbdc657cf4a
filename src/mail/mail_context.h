// What the mail layer's loops and passes use of the running program, and nothing more: the local
// database, whether someone is signed in, the mailboxes of the active space, the two loops' wake
// signals and the pool their rounds run on, the shell that tells the page, and the gateway
// request context of the signed-in user. Start-up makes it from the program's state
// (`mail_context` in core/app_state.h). Shared handles only, so copies share everything.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/api_error.h"
#include "base/api_result.h"
#include "gateway/request_context.h"
#include "mail/account_registry.h"
#include "runtime/wake_signal.h"
#include "runtime/worker_pool.h"
#include "session/session_store.h"

namespace corvane {

class Shell;

struct MailContext {
    // Events to the page ("corvane:changed" and the mailbox notice); none in some tests. Not
    // owned: the shell outlives every copy.
    Shell* shell = nullptr;
    // The local store ("quillnest.db" in the data folder); none before the migrations ran.
    std::shared_ptr<const std::filesystem::path> db_path;
    std::shared_ptr<SessionStore> session;
    std::shared_ptr<MailAccountRegistry> mail_accounts;
    std::shared_ptr<WakeSignal> sync_wake;
    std::shared_ptr<WakeSignal> process_wake;
    // Where the loops run their rounds; inline when none.
    std::shared_ptr<WorkerPool> blocking_pool;
    // The gateway request context of the signed-in user in the active space, with its errors.
    std::function<ApiResult<RequestContext>()> request_context;
};

// `context.request_context()`, or the answer of a program without a gateway when none is set.
ApiResult<RequestContext> mail_request_context(const MailContext& context);

}  // namespace corvane
