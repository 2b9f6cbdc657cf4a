#include "core/window_focus.h"

#include <atomic>

namespace corvane {

namespace {

std::atomic<bool> g_main_window_focused{true};

}  // namespace

bool main_window_focused() { return g_main_window_focused.load(); }
void set_main_window_focused(bool focused) { g_main_window_focused.store(focused); }

}  // namespace corvane
