// The shell's script inside the page (src/shell/page_shell.js), compiled into the program.
#pragma once

namespace corvane {

extern const char* const kPageShellScript;

}  // namespace corvane
