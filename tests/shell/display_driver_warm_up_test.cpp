#include "shell/display_driver_warm_up.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane {
namespace {

int find_drivers(dl_phdr_info* info, size_t, void* data) {
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (name.find("/dri/") != std::string::npos && name.ends_with("_dri.so"))
        static_cast<std::vector<std::string>*>(data)->push_back(name);
    return 0;
}

std::vector<std::string> loaded_drivers() {
    std::vector<std::string> found;
    dl_iterate_phdr(&find_drivers, &found);
    return found;
}

// The same display as the warm-up's: EGL hands out one display for one platform and device.
bool warm_up_display_initialised() {
    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    return display != EGL_NO_DISPLAY && eglQueryString(display, EGL_VENDOR) != nullptr;
}

// The driver is loaded while the warm-up holds its display, and the display is terminated when it
// is released: one left open would keep the driver's screen and memory for the whole run. (The
// driver itself stays loaded here, as WebKit's display keeps it in the program: the leak checker
// cannot read the memory of a library that was unloaded.)
TEST(DisplayDriverWarmUp, LoadsTheDriverAndEndsItsDisplayWhenReleased) {
    auto warm_up = std::make_unique<DisplayDriverWarmUp>();
    if (!warm_up->wait_until_made()) GTEST_SKIP() << "no surfaceless GL display on this system";
    const std::vector<std::string> drivers = loaded_drivers();
    ASSERT_EQ(drivers.size(), 1u);
    ASSERT_NE(dlopen(drivers[0].c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr);
    EXPECT_TRUE(warm_up_display_initialised());
    warm_up.reset();
    EXPECT_FALSE(warm_up_display_initialised());

    // Released before the display was even made (the window thread got there first), the
    // thread still makes and ends it, and the owner's end waits for that.
    {
        DisplayDriverWarmUp again;
        again.release();
        again.release();
    }
    EXPECT_FALSE(warm_up_display_initialised());
}

}  // namespace
}  // namespace corvane
