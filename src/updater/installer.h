// Installing the program for one user, without root, and switching versions atomically.
//
// Layout: the install root `$XDG_DATA_HOME/corvane-app/` holds `versions/<version>/` (each with
// `corvane`, `corvane-extract` and the icon, what a running copy needs beside itself) and the
// symlink `current` → `versions/<version>`; the launcher `~/.local/bin/corvane` names
// `<root>/current/corvane`. The root lies apart from the data folder (`$XDG_DATA_HOME/Corvane`),
// so clearing one never touches the other.
//
// A version is unpacked into a fresh private folder inside `versions/`, synced to disk and
// started once with `--print-version` before anything points at it; then it is renamed into
// place and `current` is replaced by renaming a fresh symlink over it. Until that last rename the
// running version stays what starts, so a package that is broken, does not start or cannot be
// written changes nothing. An flock on `<root>/.lock` keeps installers apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

struct ReadyPackage;

inline constexpr const char* kInstallRootName = "corvane-app";
inline constexpr const char* kProgramFileName = "corvane";
inline constexpr const char* kExtractFileName = "corvane-extract";
inline constexpr const char* kIconFileName = "com.corvane.Corvane.svg";
inline constexpr const char* kPrintVersionArgument = "--print-version";
inline constexpr const char* kInstallUserArgument = "--install-user";

struct InstallLayout {
    std::filesystem::path root;      // <data home>/corvane-app
    std::filesystem::path launcher;  // ~/.local/bin/corvane
    std::filesystem::path applications;  // <data home>/applications, for the menu entry

    std::filesystem::path versions() const { return root / "versions"; }
    std::filesystem::path current() const { return root / "current"; }
    std::filesystem::path version_folder(std::string_view version) const {
        return versions() / std::string(version);
    }
};

// The user's layout from $XDG_DATA_HOME (absolute, else ~/.local/share) and $HOME.
Result<InstallLayout> user_install_layout();

// The version a folder inside `versions/` holds, when `program` (an absolute, resolved path) is
// the `corvane` of one; none for a copy that runs from anywhere else.
std::optional<std::string> layout_version_of(const InstallLayout& layout,
                                             const std::filesystem::path& program);

struct InstallerOptions {
    // The bound on the package and on everything unpacked from it (the download cap).
    std::uint64_t max_bytes = 256ull * 1024 * 1024;
    // How long the new program gets to answer `--print-version`.
    std::chrono::milliseconds version_check_time = std::chrono::seconds(10);
};

// What installing needs to know; tests give their own temporary roots.
class Installer {
public:
    virtual ~Installer() = default;
    // Installs the package's program as the current version. The package's signature has been
    // verified by the caller.
    virtual Result<void> install(const ReadyPackage& package) = 0;
    // What a restart starts: the launcher.
    virtual std::filesystem::path launcher() const = 0;
    // Why `install` would refuse whatever the package, or none when it may succeed: the update
    // task offers no new version this copy cannot take. A pair "中文 | English": the About page
    // shows the half of its language.
    virtual std::optional<std::string> refusal() const { return std::nullopt; }
};

class LinuxInstaller final : public Installer {
public:
    // `running_program`: the resolved path of the running `corvane`. Installing refuses, writing
    // nothing, unless it is a version folder's program of `layout`.
    LinuxInstaller(InstallLayout layout, std::filesystem::path running_program,
                   InstallerOptions options = {});

    Result<void> install(const ReadyPackage& package) override;
    std::filesystem::path launcher() const override { return layout_.launcher; }
    // A running program that is not a version folder's program of the layout.
    std::optional<std::string> refusal() const override;

private:
    InstallLayout layout_;
    std::filesystem::path running_program_;
    InstallerOptions options_;
};

// The first install (`corvane --install-user`): copies `program` and the `corvane-extract` beside
// it into the layout as version `version`, makes it current, creates the launcher, and writes the
// user's menu entry (Exec = the launcher, the icon through `current`). `icon` is the icon's bytes.
Result<void> install_running_copy(const InstallLayout& layout, const std::filesystem::path& program,
                                  std::string_view version, std::string_view icon);

// Runs `program --print-version` and checks that it exits 0 in time, printing `version`.
Result<void> check_program_version(const std::filesystem::path& program, std::string_view version,
                                   std::chrono::milliseconds time_limit);

// The user's menu entry for the layout: the shipped entry's keys with Exec = the launcher and the
// icon through `current`.
std::string user_desktop_entry_text(const InstallLayout& layout);

}  // namespace corvane
