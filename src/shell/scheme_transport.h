// WebKit's side of the custom schemes: the page's own origin ("corvane-app"), the local API
// ("quillnest") and mail pictures ("corvane-img"). The back-end schemes are registered secure and
// CORS-enabled; their requests are read off the main loop in pieces, answered by the
// transport-independent handlers (the routed ones on the worker pool) and finished back on the
// main thread.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace corvane {

class Shell;

// Main thread, once per web context, before the page loads.
void register_schemes(WebKitWebContext* context, Shell& shell);

}  // namespace corvane
