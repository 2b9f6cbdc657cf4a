// The host side of the works kit: what one kit call carries for the script's `__host(op, json)`
// and the dispatcher that answers it. The eight operations ("log", "uuid", "tz", "hash",
// "fetch", "extract", "attachments", "previewScreening") act for the signed-in user whose request
// context the call carries; every answer is one JSON text, {"ok": value} or
// {"error": {"message", "code", "status"}}.
//
// The dispatcher blocks the kit call's thread (a thread of the blocking pool) for as long as an
// operation takes: gateway requests, AI workflows, mail access and local database reads are
// synchronous. It keeps no state of its own, and never calls back into the script engine.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "gateway/request_context.h"
#include "kit/kit_engine.h"

namespace corvane {

// Copies of the application state's shared handles (the local database's path, the gateway
// and data-table clients, the mail accounts) and of the caller's request context: a call shares
// the clients with the rest of the program but no mutable state with the caller's request.
struct KitHostContext {
    AppState state;
    RequestContext request;
};

// The reply text for one `__host` call. Never fails otherwise: every refusal and every failure of
// the services behind an operation becomes the "error" form.
std::string kit_host_dispatch(const KitHostContext& context, std::string_view op,
                              std::string_view payload);

// `kit_call_js` with this dispatcher over `context` answering the script's `__host`.
KitResult kit_call_js(const KitHostContext& context, std::string_view name,
                      const std::vector<nlohmann::json>& args, std::string_view script = kit_script(),
                      const KitCallLimits& limits = {});

}  // namespace corvane
