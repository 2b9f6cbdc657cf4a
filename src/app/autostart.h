// Start at login on a freedesktop.org desktop: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/com.corvane.Corvane.desktop") whose command line starts this
// program with "--autostart", so that it comes up with its window hidden. File work only; safe
// from any thread, though only the main thread uses it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

class Shell;

inline constexpr const char* kAutostartArgument = "--autostart";

// The entry's place: "autostart" beside the shell's configuration folder, in $XDG_CONFIG_HOME.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_folder);

// The running program's absolute path (what the entry starts).
Result<std::filesystem::path> running_program_path();

// One argument as the Exec key of a desktop entry wants it: unchanged when it holds only safe
// characters, else in double quotes with `"`, `` ` ``, `$` and `\` escaped; "%" is always doubled.
std::string desktop_exec_argument(std::string_view argument);

// The entry's text for `program` (an absolute path).
std::string autostart_entry_text(const std::filesystem::path& program);

// Writes the entry (replacing it, through a temporary file and a rename, creating the folder).
Result<void> write_autostart_entry(const std::filesystem::path& entry,
                                   const std::filesystem::path& program);
// Removes the entry; a missing one is no error.
Result<void> remove_autostart_entry(const std::filesystem::path& entry);
// On when the entry exists and is neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false"
// (how desktops switch an entry off without deleting it). Fails when it exists but cannot be read.
Result<bool> autostart_entry_enabled(const std::filesystem::path& entry);

// Command bodies (main thread). `autostart_set` switches and answers the state read back, so a
// desktop that silently refuses the change answers the unchanged state. Failures:
// "修改开机自动启动设置失败：{}" and "读取开机自动启动设置失败：{}" with the shell's error text.
Result<bool> autostart_set(Shell& shell, bool enabled);
Result<bool> autostart_status(Shell& shell);

}  // namespace corvane
