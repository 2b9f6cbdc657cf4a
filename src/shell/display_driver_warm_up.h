// WebKit makes its GL display as the web view's context is made, on the window thread: that
// loads the system's GL driver (Mesa's one driver file with LLVM, some 30 ms of dynamic linking
// and set-up) while nothing else can go on there. Made first on a thread of its own, on a GL
// display that needs no window system (Mesa's surfaceless one, which opens the same driver file),
// the driver is loaded while the window thread registers the one-instance name and starts GTK;
// WebKit's own display then finds it loaded. WebKit's display stays its own, made as before:
// nothing of how the page is drawn changes.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane {

// Owns the thread and its display. The thread initialises the display, then holds it until
// `release`, and then terminates it (the driver stays loaded while another display uses it).
// Where the system has no such display, the thread ends at once and nothing is loaded.
class DisplayDriverWarmUp {
public:
    DisplayDriverWarmUp();
    // Releases and joins.
    ~DisplayDriverWarmUp();
    DisplayDriverWarmUp(const DisplayDriverWarmUp&) = delete;
    DisplayDriverWarmUp& operator=(const DisplayDriverWarmUp&) = delete;

    // Waits until the display was made or found missing: true when it was made.
    bool wait_until_made();
    // Lets the thread terminate its display and end; does not wait.
    void release();

private:
    void run();

    std::mutex lock_;
    std::condition_variable changed_;
    bool settled_ = false;  // guarded by lock_
    bool made_ = false;     // guarded by lock_
    bool released_ = false; // guarded by lock_
    std::thread thread_;
};

// In main, once nothing more is set in the environment (the thread reads it): starts the
// program's warm-up. The program needs its display until WebKit has made its own.
void begin_display_driver_warm_up();

// Window thread, once the web view started its processes (WebKit's display is made): lets the
// program's warm-up display go. Nothing when none was begun.
void end_display_driver_warm_up();

}  // namespace corvane
