// Start at login on a freedesktop.org desktop: an XDG autostart entry
// ("$XDG_CONFIG_HOME/autostart/com.corvane.Corvane.desktop") whose command line starts this
// program with "--autostart", so that it comes up with its window hidden. File work only; safe
// from any thread, though only the main thread uses it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "program/desktop_entry.h"

namespace corvane {

class Shell;
struct InstallLayout;

inline constexpr const char* kAutostartArgument = "--autostart";

// The entry's place: "autostart" beside the shell's configuration folder, in $XDG_CONFIG_HOME.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_folder);

// The running program's absolute path (what the entry starts).
Result<std::filesystem::path> running_program_path();

// What the entry starts: the per-user install's launcher when `running` is the program of one of
// that layout's versions (an update would otherwise leave the entry naming an old version's
// folder, deleted two updates later), else `running` itself.
std::filesystem::path autostart_program_for(const InstallLayout& layout,
                                            const std::filesystem::path& running);
// The same for this process and the user's layout.
Result<std::filesystem::path> autostart_program();
// At start: an existing entry whose command names a program inside the layout's `versions/` is
// rewritten to start the launcher; every other entry is left as it is.
Result<void> refresh_autostart_entry(const std::filesystem::path& entry, const InstallLayout& layout);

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
