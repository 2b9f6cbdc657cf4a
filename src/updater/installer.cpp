/*
 * Installs versions side by side in the user's folders and switches between them with one symlink.
 * Both ways in, an update package and a copy of the running program, take the lock, fill a
 * temporary folder inside `versions/` and hand it to place_version, which renames it, points
 * `current` at it and prunes older versions. An update is also started once to report its version
 * before it is placed. Until `current` is switched, a failure leaves it naming the version it
 * named before. Files and folders are synced before the step that makes them visible, so that
 * order must be kept.
 */
#include "updater/installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "program/desktop_entry.h"
#include "program/shell_port.h"
#include "base/file_replace.h"
#include "base/logging.h"
#include "updater/package_archive.h"
#include "updater/state.h"

extern char** environ;

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The leading dot keeps these folders apart from versions, since safe_version_name refuses names
// that start with one.
constexpr const char* kIncomingPrefix = ".incoming-";

// Reads errno, so it has to be called before any other call that may change it.
std::string errno_text(std::string_view what) {
    return fmt::format("{}：{}", what, std::strerror(errno));
}

// Sole owner of a descriptor, with -1 for none. The move operations leave -1 in the source, and
// close() stores -1 before it calls ::close, so the destructor does not close the same number
// again, even after a close that reported an error.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close (a late write error) is seen.
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Syncing a file does not make its name last; new names and renames in a folder are on disk once
// the folder itself has been synced.
Result<void> sync_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) return fail(errno_text("写入磁盘失败 " + folder.string()));
    return {};
}

Result<void> installer_write_all(int fd, std::string_view bytes, const fs::path& file) {
    // write() may take only part of the bytes: if 4 of 10 are taken, the next round offers the
    // other 6. A result of 0 counts as a failure, so the loop cannot spin without progress.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(errno_text("写文件失败 " + file.string()));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The one installer at a time: an exclusive flock on "<root>/.lock", released when it goes.
class InstallLock {
public:
    static Result<InstallLock> take(const fs::path& root) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) return fail(fmt::format("建不了安装目录 {}：{}", root.string(), ec.message()));
        const fs::path file = root / ".lock";
        // O_CLOEXEC matters for the lock as well: a flock lasts as long as a descriptor of this
        // open file exists, so the program started by the version check must not inherit one.
        Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) return fail(errno_text("打不开安装锁 " + file.string()));
        // LOCK_NB makes a second installer fail at once with its own text instead of waiting for
        // the first.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return fail("另一个 Corvane 安装正在进行，请稍后再试");
            return fail(errno_text("拿不到安装锁 " + file.string()));
        }
        InstallLock lock;
        lock.fd_ = std::move(fd);
        return lock;
    }

private:
    Fd fd_;
};

// A fresh private folder inside `versions/`, removed unless kept.
class IncomingFolder {
public:
    static Result<IncomingFolder> create(const fs::path& versions) {
        std::error_code ec;
        fs::create_directories(versions, ec);
        if (ec) return fail(fmt::format("建不了版本目录 {}：{}", versions.string(), ec.message()));
        // Lies inside `versions/` so that the later move is a plain rename within one folder.
        // mkdtemp writes the chosen name over the X's, which is why it gets a writable buffer and
        // `pattern` is the real path afterwards.
        std::string pattern = (versions / (std::string(kIncomingPrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return fail(errno_text("建不了临时目录"));
        IncomingFolder folder;
        folder.path_ = pattern;
        return folder;
    }
    IncomingFolder() = default;
    // An empty path means there is nothing to delete. The source must end up empty, or its
    // destructor would remove the folder the new object now owns.
    IncomingFolder(IncomingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ~IncomingFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

// The version becomes a folder name, so it must be a single path component: no slash is let
// through, and the ban on a leading dot rules out "." and "..". "1.4.0-beta.2+7" passes, "../x"
// does not.
bool safe_version_name(std::string_view version) {
    if (version.empty() || version.size() > 128 || version.front() == '.') return false;
    for (char c : version)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '-' || c == '+'))
            return false;
    return true;
}

// Unpacks the package into `folder`, each file written, synced and closed before the next one.
Result<void> unpack(std::string_view package, const fs::path& folder, std::uint64_t max_bytes) {
    // Collects the folders to sync at the end. It starts with the top one, and being a set it
    // syncs a folder once however many files it holds.
    std::set<fs::path> folders{folder};
    Fd file;
    fs::path file_path;
    ArchiveSink sink;
    // The three callbacks share `file` and `file_path`: begin_entry opens, file_data appends,
    // end_file syncs and closes. They rely on the reader finishing one file before it begins the
    // next.
    sink.begin_entry = [&](const ArchiveEntry& entry) -> Result<void> {
        const fs::path target = folder / entry.path;
        std::error_code ec;
        if (entry.directory) {
            fs::create_directories(target, ec);
            if (ec || !fs::is_directory(target))
                return fail(fmt::format("解不开更新包里的文件夹 {}：{}", entry.path, ec.message()));
            folders.insert(target);
            return {};
        }
        fs::create_directories(target.parent_path(), ec);
        if (ec) return fail(fmt::format("解不开更新包里的 {}：{}", entry.path, ec.message()));
        folders.insert(target.parent_path());
        // O_EXCL makes a path that occurs twice in the package an error instead of overwriting the
        // first file.
        file = Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.get() < 0) return fail(errno_text("解不开更新包里的 " + entry.path));
        file_path = target;
        return {};
    };
    sink.file_data = [&](std::string_view bytes) {
        return installer_write_all(file.get(), bytes, file_path);
    };
    sink.end_file = [&]() -> Result<void> {
        if (::fsync(file.get()) != 0 || file.close() != 0)
            return fail(errno_text("写文件失败 " + file_path.string()));
        return {};
    };
    if (auto read = read_package_archive(package, max_bytes, sink); !read) return read;
    // Files are created with mode 0644, so the two programs get their execute bits here. lstat
    // does not follow links, so a symlink under either name counts as missing.
    for (const auto& name : {kProgramFileName, kExtractFileName}) {
        const fs::path program = folder / name;
        struct stat info {};
        if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return fail(fmt::format("更新包里缺少 {}", name));
        if (::chmod(program.c_str(), 0755) != 0) return fail(errno_text("改不了权限 " + program.string()));
    }
    for (const fs::path& each : folders)
        if (auto synced = sync_folder(each); !synced) return synced;
    return {};
}

Result<void> copy_file_synced(const fs::path& from, const fs::path& to, mode_t mode) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(errno_text("读不了 " + from.string()));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) return fail(errno_text("写不了 " + to.string()));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text("读不了 " + from.string()));
        if (n == 0) break;
        if (auto written = installer_write_all(
                out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), to);
            !written)
            return written;
    }
    // The mode given to open() is cut down by the umask: 0755 under umask 077 gives 0700. fchmod
    // sets the exact mode, before the fsync so that the sync covers it too.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0 || out.close() != 0)
        return fail(errno_text("写不了 " + to.string()));
    return {};
}

// Replaces `link` by a symlink to `target` through a rename, so it names the old or the new
// target at every moment.
Result<void> replace_symlink(const fs::path& link, const fs::path& target) {
    // The new link is made beside the old one, as ".x.new" for a link named "x", because rename
    // works only within one file system. A leftover from an interrupted run is removed first,
    // since symlink() fails on an existing name.
    const fs::path fresh = link.parent_path() / ("." + link.filename().string() + ".new");
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) return fail(errno_text("建不了链接 " + link.string()));
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        // The text is built before the unlink, which could overwrite errno.
        const std::string why = errno_text("换不了链接 " + link.string());
        ::unlink(fresh.c_str());
        return fail(why);
    }
    return sync_folder(link.parent_path());
}

// The version `current` names now, if any.
std::optional<std::string> current_version(const InstallLayout& layout) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(layout.current(), ec);
    if (ec) return std::nullopt;
    return target.filename().string();
}

// Deletes every folder in `versions/` but those kept, leftovers of interrupted installs
// included (the lock is held, so no other installer is using one).
void prune_versions(const InstallLayout& layout, const std::set<std::string>& keep) {
    std::error_code ec;
    // If the folder cannot be read, the loop has nothing to visit. A folder that cannot be deleted
    // is only logged, because by now the new version is already current.
    for (const auto& entry : fs::directory_iterator(layout.versions(), ec)) {
        const std::string name = entry.path().filename().string();
        if (keep.count(name) != 0) continue;
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
        if (removed) log_line(fmt::format("[UPDATE] 删不掉旧版本 {}：{}", name, removed.message()));
    }
}

// Moves the prepared folder to `versions/<version>` and makes it current; the previous current
// version and `also_keep` (the running one) stay, older ones go.
Result<void> place_version(const InstallLayout& layout, IncomingFolder& incoming,
                           const std::string& version, const std::optional<std::string>& also_keep) {
    const fs::path target = layout.version_folder(version);
    // mkdtemp creates the folder with mode 0700; it gets its final mode before it appears under
    // the version's name.
    if (::chmod(incoming.path().c_str(), 0755) != 0) return fail(errno_text("改不了权限 " + incoming.path().string()));
    // The same version again: the two folders trade places, so the name always holds a whole
    // copy, and the old copy is deleted with the temporary folder.
    if (::renameat2(AT_FDCWD, incoming.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EEXIST ||
            ::renameat2(AT_FDCWD, incoming.path().c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
            return fail(errno_text("放不进版本目录 " + target.string()));
    } else {
        // Only after the plain rename: the temporary name is gone and the folder must stay. After
        // an exchange that name holds the old copy, which is still to be deleted.
        incoming.keep();
    }
    // The version's name has to be on disk before `current` points to it, or a crash could leave
    // the link naming a folder that does not exist.
    if (auto synced = sync_folder(layout.versions()); !synced) return synced;
    // Read before the switch, as afterwards the link names the new version. Installing 1.3.0 from
    // a running 1.1.0 while `current` names 1.2.0 keeps all three; equal names simply merge in the
    // set.
    const std::optional<std::string> previous = current_version(layout);
    if (auto switched = replace_symlink(layout.current(), fs::path("versions") / version); !switched)
        return switched;
    std::set<std::string> keep{version};
    if (previous) keep.insert(*previous);
    if (also_keep) keep.insert(*also_keep);
    prune_versions(layout, keep);
    return {};
}

}  // namespace

Result<InstallLayout> user_install_layout() {
    const char* home = std::getenv("HOME");
    // The paths below are built on HOME, so an unset, empty or relative value is refused.
    if (home == nullptr || *home != '/') return fail("没有用户目录（HOME），不能按用户安装");
    fs::path data_home = fs::path(home) / ".local" / "share";
    // A relative or empty XDG_DATA_HOME is ignored in favour of the default. It moves the versions
    // and the desktop entry, while the launcher stays under HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') data_home = xdg;
    InstallLayout layout;
    layout.root = data_home / kInstallRootName;
    layout.launcher = fs::path(home) / ".local" / "bin" / kProgramFileName;
    layout.applications = data_home / "applications";
    return layout;
}

// Tells which installed version `program` belongs to, or none when it lies elsewhere. Symlinks are
// resolved on both sides, so a path through `current` still gives the version folder behind it.
// The program must sit directly in `versions/<version>/`, not deeper, and the folder's name must
// be a valid version name, so a temporary folder does not count.
std::optional<std::string> layout_version_of(const InstallLayout& layout, const fs::path& program) {
    if (program.filename() != kProgramFileName) return std::nullopt;
    std::error_code ec;
    const fs::path versions = fs::weakly_canonical(layout.versions(), ec);
    if (ec) return std::nullopt;
    const fs::path folder = fs::weakly_canonical(program, ec).parent_path();
    if (ec || folder.parent_path() != versions) return std::nullopt;
    const std::string version = folder.filename().string();
    if (!safe_version_name(version)) return std::nullopt;
    return version;
}

// Starts `program` with the print-version argument, reads its standard output through a pipe and
// requires exit code 0 and exactly `version` as the answer. Reading the output and waiting for the
// exit share one deadline.
Result<void> check_program_version(const fs::path& program, std::string_view version,
                                   std::chrono::milliseconds time_limit) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno_text("新版本启动不了"));
    Fd read_end(out[0]);
    Fd write_end(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec; the copy made as descriptor 1 is not, so it is the one the
    // new program keeps.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string arg0 = program.string();
    std::string arg1 = kPrintVersionArgument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its own write end, or the pipe would never report its end and the
    // loop below would run to the deadline.
    write_end.close();
    // posix_spawn returns the error number instead of setting errno, so errno_text would not fit
    // here.
    if (spawned != 0) return fail(fmt::format("新版本启动不了：{}", std::strerror(spawned)));

    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // Worked out afresh for each poll, so output in small pieces or interrupting signals cannot
    // stretch the limit. It stops at 0 because poll takes a negative time as no limit at all.
    auto left_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    std::string printed;
    bool timed_out = false;
    for (;;) {
        pollfd wait{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, left_ms());
        if (ready < 0 && errno == EINTR) continue;
        // 0 means the time is up; any other poll error is treated the same way, so the child is
        // killed and not left running.
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the cap is read and dropped, so a talkative program does not block on a full
        // pipe. The last piece may overshoot: 4095 bytes held plus 512 read gives 4607 at most.
        if (printed.size() < 4096) printed.append(buffer, static_cast<std::size_t>(n));
    }
    if (!timed_out) {
        // Output closed; the program still gets the rest of the time to exit.
        // Through syscall(): glibc 2.36's header declares pidfd_open without C linkage.
        Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (pidfd.get() >= 0) {
            pollfd exited{pidfd.get(), POLLIN, 0};
            while (::poll(&exited, 1, left_ms()) < 0 && errno == EINTR) {
            }
            // A pidfd becomes readable when the process ends, so no POLLIN here means it was still
            // running at the deadline.
            timed_out = (exited.revents & POLLIN) == 0;
        }
    }
    // The child has not been reaped yet, so its pid cannot have passed to another process. The
    // waitpid below collects it in the killed case too, leaving no zombie.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return fail(fmt::format("新版本 {} 秒内没有答出版本号", (time_limit.count() + 999) / 1000));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail(fmt::format("新版本启动失败（{}）",
                                WIFEXITED(status) ? fmt::format("退出码 {}", WEXITSTATUS(status))
                                                  : fmt::format("信号 {}", WTERMSIG(status))));
    // A printed version normally ends in a newline, so "1.4.0\n" has to match "1.4.0". Only the
    // end is trimmed; anything printed before the version makes the comparison fail.
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r' || printed.back() == ' '))
        printed.pop_back();
    if (printed != version)
        return fail(fmt::format("新版本报的版本是 \"{}\"，不是 {}", printed, version));
    return {};
}

LinuxInstaller::LinuxInstaller(InstallLayout layout, fs::path running_program, InstallerOptions options)
    : layout_(std::move(layout)), running_program_(std::move(running_program)), options_(options) {}

// None means this copy may update itself. install() asks the same layout question first and uses
// this text as its error.
std::optional<std::string> LinuxInstaller::refusal() const {
    if (layout_version_of(layout_, running_program_)) return std::nullopt;
    return fmt::format(
        "这份程序不是按用户安装的（{0}），不能自己升级；请用 corvane {1} 安装 | this copy was not "
        "installed for the user ({0}), so it cannot update itself; install it with corvane {1}",
        running_program_.string(), kInstallUserArgument);
}

Result<void> LinuxInstaller::install(const ReadyPackage& package) {
    const auto running = layout_version_of(layout_, running_program_);
    if (!running) return fail(*refusal());
    const std::string& version = package.descriptor.version;
    // The cheap checks come before the lock, so a package they refuse leaves nothing on disk.
    if (!safe_version_name(version)) return fail(fmt::format("版本号不能用作目录名：{}", version));
    if (package.bytes.size() > options_.max_bytes)
        return fail(fmt::format("更新包超过 {} 字节的上限", options_.max_bytes));
    // `lock` is declared before `incoming`, so it is destroyed after it: on a failure the
    // temporary folder is deleted while other installers are still kept out.
    auto lock = InstallLock::take(layout_.root);
    if (!lock) return fail(lock.error());
    auto incoming = IncomingFolder::create(layout_.versions());
    if (!incoming) return fail(incoming.error());
    if (auto unpacked = unpack(package.bytes, incoming->path(), options_.max_bytes); !unpacked)
        return unpacked;
    // Runs the program from the temporary folder, so one that cannot start here or reports another
    // version never becomes current.
    if (auto checked = check_program_version(incoming->path() / kProgramFileName, version,
                                             options_.version_check_time);
        !checked)
        return checked;
    return place_version(layout_, *incoming, version, running);
}

// Sets up the user's layout from a program that may lie anywhere. Unlike an update it needs no
// earlier installation, and it also creates the launcher link and the desktop entry. Those come
// after place_version, so a failure there leaves the version installed and current, and a new run
// can complete the rest.
Result<void> install_running_copy(const InstallLayout& layout, const fs::path& program,
                                  std::string_view version, std::string_view icon) {
    const std::string name(version);
    if (!safe_version_name(name)) return fail(fmt::format("版本号不能用作目录名：{}", name));
    auto lock = InstallLock::take(layout.root);
    if (!lock) return fail(lock.error());
    auto incoming = IncomingFolder::create(layout.versions());
    if (!incoming) return fail(incoming.error());
    const fs::path folder = incoming->path();
    if (auto copied = copy_file_synced(program, folder / kProgramFileName, 0755); !copied) return copied;
    // The second program is expected beside the running one; without it the installation fails.
    if (auto copied = copy_file_synced(program.parent_path() / kExtractFileName, folder / kExtractFileName, 0755);
        !copied)
        return copied;
    if (!icon.empty()) {
        const fs::path icon_file = folder / kIconFileName;
        Fd out(::open(icon_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (out.get() < 0) return fail(errno_text("写不了 " + icon_file.string()));
        if (auto written = installer_write_all(out.get(), icon, icon_file); !written)
            return written;
        if (::fsync(out.get()) != 0 || out.close() != 0) return fail(errno_text("写不了 " + icon_file.string()));
    }
    if (auto synced = sync_folder(folder); !synced) return synced;
    // When the program runs from outside the layout, layout_version_of gives none and there is no
    // running version to spare from pruning.
    if (auto placed = place_version(layout, *incoming, name, layout_version_of(layout, program)); !placed)
        return placed;
    std::error_code ec;
    fs::create_directories(layout.launcher.parent_path(), ec);
    if (ec) return fail(fmt::format("建不了 {}：{}", layout.launcher.parent_path().string(), ec.message()));
    // The launcher goes through `current`, not to a version folder, so a later update only has to
    // switch `current`.
    if (auto linked = replace_symlink(layout.launcher, layout.current() / kProgramFileName); !linked)
        return linked;
    return replace_file(layout.applications / (std::string(kDesktopAppId) + ".desktop"),
                        user_desktop_entry_text(layout));
}

// Both paths avoid the version number: Exec names the launcher and Icon goes through `current`, so
// the entry stays right after an update. "%u" hands over the address when a link of the declared
// scheme is opened.
std::string user_desktop_entry_text(const InstallLayout& layout) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Corvane\n"
        "Comment=E-mail with AI sorting, for you and your team\n"
        "Exec={} %u\n"
        "Icon={}\n"
        "Terminal=false\n"
        "Categories=Network;Email;\n"
        "MimeType=x-scheme-handler/corvane;\n"
        "StartupNotify=true\n"
        "StartupWMClass=corvane\n",
        desktop_exec_argument(layout.launcher.string()),
        (layout.current() / kIconFileName).string());
}

}  // namespace corvane
