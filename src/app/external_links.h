// Web links the page hands to the system browser. Only http and https addresses leave the
// program; log lines name the host, never the whole address (it may carry ids or tokens).
#pragma once

#include <string_view>

#include "base/error.h"

namespace corvane {

class Shell;

// The body of the command `open_external` (main thread). Fails with "链接地址不对" when `url` is no
// absolute address, "只能打开网页链接" for any scheme but http and https, and with the opener's
// error text when the browser cannot be started; logs "[WINDOW] 在浏览器里打开 {host} 的链接" on
// success and "[WINDOW] 在浏览器里打开 {host} 的链接失败：{error}" on failure.
Result<void> open_external(Shell& shell, std::string_view url);

}  // namespace corvane
