// Names of threads and the long-lived named threads (IDLE watchers, change watcher, uploads).
// Linux keeps at most 15 bytes of a thread's name; the full name stays in a thread-local for
// log lines and crash records.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace corvane {

// The calling thread's full name as last set by `set_current_thread_name` (also done by
// `spawn_named_thread` and the worker pool); empty for a thread that was never named.
const std::string& current_thread_name();

// Names the calling thread: the full name in the thread-local, and its first 15 bytes (cut at a
// UTF-8 character boundary) as the system's thread name.
void set_current_thread_name(std::string_view name);

// Starts a thread named `name` running `body` inside the panic catch-all: an exception escaping
// `body` is reported (`report_panic`) and ends the thread, never the process. The caller joins
// or detaches the result. Fails with "failed to spawn thread" (and the system's reason as cause)
// when the system cannot start a thread.
[[nodiscard]] Result<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

}  // namespace corvane
