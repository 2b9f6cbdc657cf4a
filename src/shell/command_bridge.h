// The page's command bridge: a script message handler "corvane" registered with reply, so that
// the page's `invoke` is a promise. Each message {name, args} goes to `invoke_command`; the answer
// (given on the main thread, even when the command ran on the worker pool) resolves the promise
// with the JSON result or rejects it with the error text. Only the page on the program's own
// origin may call: a message from any other page is refused without running anything.
#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace corvane {

class Shell;

// Main thread, once, before the page loads. `view` is the only view the manager serves.
void install_command_bridge(WebKitUserContentManager* manager, WebKitWebView* view, Shell& shell);

}  // namespace corvane
