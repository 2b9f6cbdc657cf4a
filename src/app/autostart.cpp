/*
 * Manages the desktop entry that starts the program at login. The entry functions take the entry's
 * path and work on the file alone, while autostart_set and autostart_status go through the Shell
 * and wrap its errors in a text of their own. autostart_program_for chooses the path an entry
 * should name, and refresh_autostart_entry brings an entry already on disk in line with it.
 * Nothing is cached here: each query reads the file or asks the shell again.
 */
#include "app/autostart.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/file_replace.h"
#include "program/shell_port.h"
#include "updater/installer.h"

namespace corvane {

namespace {

// An entry is a few hundred bytes; anything much larger is not ours to parse.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

// Key lines of the entry, white space around "=" ignored.
bool has_line(std::string_view text, std::string_view key, std::string_view value) {
    // Compares key and value exactly, case included, in whatever section of the file the line
    // stands. "Hidden = true\r" splits at its first "=" and trims to "Hidden" and "true", so it
    // matches; a line without "=" is skipped.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a newline, end is text.size(), so start moves one past it and
        // the loop ends.
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
                s.remove_suffix(1);
            return s;
        };
        if (trim(line.substr(0, eq)) == key && trim(line.substr(eq + 1)) == value) return true;
    }
    return false;
}

}  // namespace

// refresh_autostart_entry searches for "Exec=" followed by desktop_exec_argument's form of a path,
// so a change to the Exec line must be made there too.
std::string autostart_entry_text(const std::filesystem::path& program) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Corvane\n"
        "Exec={} {}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n",
        desktop_exec_argument(program.string()), kAutostartArgument, kDesktopAppId);
}

Result<void> write_autostart_entry(const std::filesystem::path& entry,
                                   const std::filesystem::path& program) {
    return replace_file(entry, autostart_entry_text(program));
}

Result<void> remove_autostart_entry(const std::filesystem::path& entry) {
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    if (ec) return fail(fmt::format("删除 {} 失败：{}", entry.string(), ec.message()));
    return {};
}

std::filesystem::path autostart_program_for(const InstallLayout& layout,
                                            const std::filesystem::path& running) {
    return layout_version_of(layout, running) ? layout.launcher : running;
}

Result<std::filesystem::path> autostart_program() {
    auto running = running_program_path();
    if (!running) return running;
    auto layout = user_install_layout();
    if (!layout) return running;
    return autostart_program_for(*layout, *running);
}

Result<void> refresh_autostart_entry(const std::filesystem::path& entry, const InstallLayout& layout) {
    std::error_code ec;
    // No entry means start at login is not set up; returning here keeps a refresh from turning it
    // on.
    if (!std::filesystem::is_regular_file(entry, ec)) return {};
    const auto size = std::filesystem::file_size(entry, ec);
    if (ec || size > kMaxEntryBytes) return fail(fmt::format("读不了 {}", entry.string()));
    std::ifstream in(entry, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // Joining "" adds a trailing slash, so a neighbour such as "versions-old" cannot match. If the
    // folder comes back quoted, as in "/a b/versions/", a real entry goes on after the slash where
    // this text has its closing quote; the second search therefore drops that last character.
    const std::string versions = desktop_exec_argument((layout.versions() / "").string());
    // The folder as the entry quotes it: plain, or inside double quotes.
    const bool names_a_version = text.find("Exec=" + versions) != std::string::npos ||
                                 (versions.size() > 1 && versions.front() == '"' &&
                                  text.find("Exec=" + versions.substr(0, versions.size() - 1)) != std::string::npos);
    if (!names_a_version) return {};
    return write_autostart_entry(entry, layout.launcher);
}

Result<bool> autostart_entry_enabled(const std::filesystem::path& entry) {
    std::error_code ec;
    const auto status = std::filesystem::status(entry, ec);
    if (ec || !std::filesystem::exists(status)) return false;
    const auto size = std::filesystem::file_size(entry, ec);
    if (ec) return fail(fmt::format("读 {} 失败：{}", entry.string(), ec.message()));
    if (size > kMaxEntryBytes) return fail(fmt::format("{} 太大，不像登录启动项", entry.string()));
    std::ifstream in(entry, std::ios::binary);
    if (!in) return fail(fmt::format("读 {} 失败", entry.string()));
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    return !has_line(text, "Hidden", "true") && !has_line(text, "X-GNOME-Autostart-enabled", "false");
}

Result<bool> autostart_set(Shell& shell, bool enabled) {
    auto changed = enabled ? shell.enable_autostart() : shell.disable_autostart();
    if (!changed)
        return fail(fmt::format("修改开机自动启动设置失败：{}", changed.error().full_text()));
    return autostart_status(shell);
}

Result<bool> autostart_status(Shell& shell) {
    auto enabled = shell.autostart_enabled();
    if (!enabled)
        return fail(fmt::format("读取开机自动启动设置失败：{}", enabled.error().full_text()));
    return *enabled;
}

}  // namespace corvane

namespace corvane {

// "/home/u/.config/app" gives "/home/u/.config/autostart/" plus the entry's name. The argument
// must not end in a slash: parent_path would then strip only the slash and the entry would land
// inside the configuration folder.
std::filesystem::path autostart_entry_path(const std::filesystem::path& config_folder) {
    return config_folder.parent_path() / "autostart" / (std::string(kDesktopAppId) + ".desktop");
}

Result<std::filesystem::path> running_program_path() {
    std::error_code ec;
    // The kernel keeps this link to the executable of the process, so the path is absolute even
    // when the program was started by a relative name.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(fmt::format("找不到程序自己的路径：{}", ec.message()));
    return path;
}

}  // namespace corvane
