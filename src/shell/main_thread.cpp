/*
 * Moves the work into a heap-held function that GLib's default main context calls once and then
 * frees through the destroy callback.
 */
#include "main_thread.h"

#include <glib.h>

#include "runtime/panic_report.h"

namespace corvane {

namespace {

gboolean run_once(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    run_catching(*work);
    // Removing the source keeps the loop from calling the work again.
    return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_once,
                               new std::function<void()>(std::move(work)), &drop);
}

}  // namespace corvane
