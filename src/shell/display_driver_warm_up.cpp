#include "display_driver_warm_up.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gio/gio.h>

#include <cstring>

#include "runtime/named_thread.h"

namespace corvane {

namespace {

// eglGetPlatformDisplay is EGL 1.5; the driver's platform list says whether surfaceless is there.
EGLDisplay surfaceless_display() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client == nullptr || std::strstr(client, "EGL_MESA_platform_surfaceless") == nullptr)
        return EGL_NO_DISPLAY;
    return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

// Never freed: the program's thread may still hold the display as the process ends.
DisplayDriverWarmUp* program_warm_up = nullptr;

}  // namespace

DisplayDriverWarmUp::DisplayDriverWarmUp() {
    auto thread = spawn_named_thread("gl-warm-up", [this] { run(); });
    if (thread) {
        thread_ = std::move(*thread);
    } else {
        std::lock_guard hold(lock_);
        settled_ = true;
    }
}

DisplayDriverWarmUp::~DisplayDriverWarmUp() {
    release();
    if (thread_.joinable()) thread_.join();
}

bool DisplayDriverWarmUp::wait_until_made() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return settled_; });
    return made_;
}

void DisplayDriverWarmUp::release() {
    std::lock_guard hold(lock_);
    released_ = true;
    changed_.notify_all();
}

void DisplayDriverWarmUp::run() {
    EGLDisplay display = surfaceless_display();
    const bool made = display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
    std::unique_lock hold(lock_);
    settled_ = true;
    made_ = made;
    changed_.notify_all();
    if (!made) return;
    changed_.wait(hold, [this] { return released_; });
    hold.unlock();
    eglTerminate(display);
    eglReleaseThread();
}

void begin_display_driver_warm_up() {
    if (program_warm_up != nullptr) return;
    // While the driver's libraries are loaded, a thread that another thread starts waits for the
    // whole load (the C library's lock on thread-local storage is held through it). The
    // one-instance name's registration starts GLib's two threads of its own; the session bus's
    // connection is made here first, so they are there before the load begins. The application
    // takes this same connection; without a bus it meets the same error itself.
    (void)g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    program_warm_up = new DisplayDriverWarmUp;
}

void end_display_driver_warm_up() {
    if (program_warm_up != nullptr) program_warm_up->release();
}

}  // namespace corvane
