// The Exec key of the desktop entries this program writes: the autostart entry (app/autostart.h)
// and the per-user install's menu entry (updater/installer.h). Both name an absolute path that
// can hold spaces or quotes, so both quote it the same way.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// One argument as the Exec key of a desktop entry wants it: unchanged when it holds only safe
// characters, else in double quotes with `"`, `` ` ``, `$` and `\` escaped; "%" is always doubled.
std::string desktop_exec_argument(std::string_view argument);

}  // namespace corvane
