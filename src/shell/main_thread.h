// Handing work to the GTK main loop from any thread.
#pragma once

#include <functional>

namespace corvane {

// Runs `work` on the main loop's thread: at once when called there, else from the loop soon.
void run_on_main_thread(std::function<void()> work);

}  // namespace corvane
