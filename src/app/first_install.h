// What the program does for the two arguments handled before the desktop application starts
// (so that they never reach a running copy): printing its version, and installing itself for
// the user.
#pragma once

#include <optional>

namespace corvane {

// The exit status when the arguments (without the program name) ask for one of them:
// "--print-version" prints this build's version; "--install-user" copies the running program
// and its document reader into the user's layout, makes it current and creates the launcher and
// the menu entry. None for every other command line.
std::optional<int> run_early_command(int argc, char** argv);

}  // namespace corvane
