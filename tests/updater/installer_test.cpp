// The per-user installer on temporary roots: the first install, updates with their atomic switch
// and pruning, and every package, version and situation it refuses while leaving the running
// version in place.

#include "updater/installer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/feed_host.h"
#include "support/tar_package.h"
#include "support/temp_dir.h"
#include "updater/state.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::release_items;
using test_support::TarItem;
using test_support::tar_stream;
using test_support::TempDir;
using test_support::version_script;
using test_support::zstd_compress;

// Packs the items into a tar stream and compresses it in memory. The version goes only into the
// descriptor, so a test can give it one version while the program script inside prints another.
ReadyPackage package_of(const std::string& version, const std::vector<TarItem>& items) {
    return ReadyPackage(UpdateDescriptor{version, std::nullopt, std::nullopt, "", ""},
                        zstd_compress(tar_stream(items)));
}

// The error_code overload makes a missing folder give an empty list instead of an exception. Names
// are sorted because directory iteration has no fixed order. Names with a leading dot are kept, so
// a leftover temporary folder shows up in every comparison with an expected list.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows symlinks and keeps only the permission and set-id bits. A file that cannot be examined
// gives 0, which never equals the expected 0755.
unsigned mode_of(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A home with its data folder, the layout inside it, and a copy of version 0.1.9 installed there
// as a first install from a "build folder" leaves it.
struct Home {
    // Declared first so that it is destroyed last, after the members whose paths lie inside it.
    TempDir dir;
    InstallLayout layout;
    InstallerOptions options;

    // Only computes paths. The layout folders appear with first_install(), which lets a test check
    // that a refused install did not create the root.
    Home() {
        layout.root = dir.path() / "data" / kInstallRootName;
        layout.launcher = dir.path() / "bin" / kProgramFileName;
        layout.applications = dir.path() / "data" / "applications";
        options.version_check_time = std::chrono::seconds(20);
    }

    fs::path build_folder() const { return dir.path() / "build"; }
    Result<void> first_install(const std::string& version = "0.1.9") {
        fs::create_directories(build_folder());
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the installer reads them. A stream creates files without execute
        // permission, so the 0755 the tests see afterwards was set by the install.
        std::ofstream(build_folder() / kProgramFileName) << version_script(version);
        std::ofstream(build_folder() / kExtractFileName) << "#!/bin/sh\nexit 0\n";
        return install_running_copy(layout, build_folder() / kProgramFileName, version, "<svg/>");
    }
    // The installer of a copy running from `version` in the layout.
    LinuxInstaller running(const std::string& version) const {
        // The path alone tells the installer which version counts as running; the test process
        // itself runs from elsewhere. A new installer is built on each call, so a change to
        // `options` takes effect with the next call.
        return LinuxInstaller(layout, layout.version_folder(version) / kProgramFileName, options);
    }
    // Returns the link's own text without resolving it, so the tests also pin that the target is
    // relative, as in "versions/0.1.9". It throws if the link is missing.
    std::string current() const { return fs::read_symlink(layout.current()).string(); }
    std::vector<std::string> versions() const { return folder_names(layout.versions()); }
};

TEST(UpdateInstaller, FirstInstallMakesTheLayoutLauncherAndMenuEntry) {
    Home home;
    ASSERT_TRUE(home.first_install()) << "first install";
    EXPECT_EQ(home.current(), "versions/0.1.9");
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9"}));
    const fs::path folder = home.layout.version_folder("0.1.9");
    EXPECT_EQ(mode_of(folder / kProgramFileName), 0755u);
    EXPECT_EQ(mode_of(folder / kExtractFileName), 0755u);
    EXPECT_EQ(read_whole(folder / kIconFileName), "<svg/>");
    // The launcher goes through `current` and not to a version folder, so an update only has to
    // move `current` and the launcher stays as it is.
    EXPECT_EQ(fs::read_symlink(home.layout.launcher), home.layout.current() / kProgramFileName);
    // canonical() follows the launcher to `current` and on to versions/0.1.9, and the version is
    // then found from that real path. The build folder's copy lies outside the layout and gives no
    // version.
    EXPECT_EQ(layout_version_of(home.layout, fs::canonical(home.layout.launcher)), "0.1.9");
    EXPECT_EQ(layout_version_of(home.layout, home.build_folder() / kProgramFileName), std::nullopt);

    // The menu entry keeps the shipped entry's keys, starting the launcher and showing the icon
    // through `current`.
    const std::string entry = read_whole(home.layout.applications / "com.corvane.Corvane.desktop");
    // The newline belongs to the searched text, so nothing may follow the `%u` on the Exec line.
    EXPECT_NE(entry.find("Exec=" + home.layout.launcher.string() + " %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=" + (home.layout.current() / kIconFileName).string() + "\n"), std::string::npos);
    const std::string shipped = read_whole(fs::path(test_support::source_dir()) / "packaging/linux/com.corvane.Corvane.desktop");
    // Each line is looked for in the shipped entry as well as in the installed one. Changing one
    // of these keys in the shipped entry alone therefore fails here, and the two cannot drift
    // apart unnoticed.
    for (const char* line : {"MimeType=x-scheme-handler/corvane;\n", "Type=Application\n", "Name=Corvane\n",
                             "StartupWMClass=corvane\n", "Categories=Network;Email;\n"}) {
        EXPECT_NE(shipped.find(line), std::string::npos) << line;
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }

    // Installing the running copy again replaces the folder whole and changes nothing else.
    ASSERT_TRUE(home.first_install());
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9"}));
    EXPECT_EQ(home.current(), "versions/0.1.9");
}

TEST(UpdateInstaller, UpdatesSwitchAtomicallyKeepThePreviousAndPruneOlder) {
    Home home;
    ASSERT_TRUE(home.first_install());
    // The running copy is 0.1.9 and so is the target of `current`, so one old folder is both the
    // running and the previous version, and two folders remain.
    ASSERT_TRUE(home.running("0.1.9").install(package_of("0.2.0", release_items("0.2.0"))));
    EXPECT_EQ(home.current(), "versions/0.2.0");
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9", "0.2.0"}));
    EXPECT_EQ(mode_of(home.layout.version_folder("0.2.0") / kExtractFileName), 0755u);
    // The launcher now starts the new program.
    EXPECT_TRUE(check_program_version(home.layout.launcher, "0.2.0", std::chrono::seconds(20)));

    // The same version again: replaced whole, nothing left behind.
    auto again = release_items("0.2.0");
    // The extra file tells the second package from the first, since both carry version 0.2.0.
    // Finding it afterwards shows that the reinstall did not simply keep the folder already there.
    again.push_back({"marker", "second"});
    ASSERT_TRUE(home.running("0.1.9").install(package_of("0.2.0", again)));
    EXPECT_EQ(read_whole(home.layout.version_folder("0.2.0") / "marker"), "second");
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9", "0.2.0"}));

    // Installed twice without a restart: the running 0.1.9 and the previous 0.2.0 stay.
    ASSERT_TRUE(home.running("0.1.9").install(package_of("0.2.1", release_items("0.2.1"))));
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9", "0.2.0", "0.2.1"}));
    // Once 0.2.1 runs, the next update keeps it and deletes the older ones, and a leftover of an
    // interrupted install too.
    fs::create_directories(home.layout.versions() / ".incoming-left");
    // Now 0.2.1 is both running and previous, so 0.1.9 and 0.2.0 go. The `.incoming-left` folder
    // would appear in the list below if it had survived.
    ASSERT_TRUE(home.running("0.2.1").install(package_of("0.2.2", release_items("0.2.2"))));
    EXPECT_EQ(home.current(), "versions/0.2.2");
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.2.1", "0.2.2"}));
    // The lock file stays after an install; it is the lock on it that counts, not its presence.
    // The exact list also shows that no temporary link stays beside `current`.
    EXPECT_EQ(folder_names(home.layout.root), (std::vector<std::string>{".lock", "current", "versions"}));
}

TEST(UpdateInstaller, RefusedPackagesAndVersionsLeaveTheRunningVersion) {
    Home home;
    ASSERT_TRUE(home.first_install());
    // Takes the list by value, so each row extends its own copy.
    auto with = [](std::vector<TarItem> items, TarItem extra) {
        items.push_back(std::move(extra));
        return items;
    };
    // Relies on the order of release_items(): the program is item 0 and the extract helper is item
    // 1. Reordering them there would break this line and program_as below.
    auto without_extract = release_items("0.2.0");
    without_extract.erase(without_extract.begin() + 1);
    auto program_as = [](std::string script) {
        auto items = release_items("0.2.0");
        items[0].body = std::move(script);
        return items;
    };
    struct Row {
        const char* what;
        ReadyPackage package;
        const char* text;
    };
    std::vector<Row> rows;
    // The tar stream itself is valid; only the compression is left out.
    rows.push_back({"not zstd", ReadyPackage({"0.2.0", {}, {}, "", ""}, tar_stream(release_items("0.2.0"))), "不是 zstd"});
    // Type '2' is a tar symlink, here pointing at /etc. A later entry below such a link could
    // otherwise be written outside the version folder.
    rows.push_back({"a link", package_of("0.2.0", with(release_items("0.2.0"), {"lib", "", '2', 0777, "/etc"})), "不允许的条目"});
    rows.push_back({"a .. entry", package_of("0.2.0", with(release_items("0.2.0"), {"../../evil", "x"})), "路径不安全"});
    rows.push_back({"past the cap", package_of("0.2.0", with(release_items("0.2.0"), {"big", std::string(300000, 'b')})), "上限"});
    rows.push_back({"no corvane-extract", package_of("0.2.0", without_extract), "缺少 corvane-extract"});
    rows.push_back({"no corvane", package_of("0.2.0", {{"corvane-extract", "x"}}), "缺少 corvane"});
    // Type '5' is a folder. The name is present, but only a regular file counts as the program.
    rows.push_back({"a folder named corvane", package_of("0.2.0", {{"corvane", "", '5', 0755}, {"corvane-extract", "x"}}), "缺少 corvane"});
    // The script prints the right version but ends with status 3, so the right output alone is not
    // enough.
    rows.push_back({"--print-version fails", package_of("0.2.0", program_as(version_script("0.2.0", 3))), "退出码 3"});
    // The descriptor says 0.2.0 while the program answers 0.2.1.
    rows.push_back({"another version", package_of("0.2.0", program_as(version_script("0.2.1"))), "不是 0.2.0"});
    // The literal is split because E is a hexadecimal digit: written as one piece, the escape
    // would take it in as part of the number.
    rows.push_back({"a program that does not run", package_of("0.2.0", program_as("\x7f" "ELF broken")), "新版本"});
    // Joined to the versions folder, "../x" would name a place outside it, so the version is
    // refused as a folder name.
    rows.push_back({"a version no folder can be named", package_of("../x", release_items("../x")), "目录名"});
    // Set after the rows are built but in time, because running() reads the options on each call.
    // Only the row with the 300000-byte file is meant to meet this limit.
    home.options.max_bytes = 200000;
    // All rows share one home. Checking `current` and the folder list after each refusal also
    // makes sure the next row starts from an untouched 0.1.9.
    for (Row& row : rows) {
        auto installed = home.running("0.1.9").install(row.package);
        ASSERT_FALSE(installed) << row.what;
        EXPECT_NE(installed.error().full_text().find(row.text), std::string::npos)
            << row.what << ": " << installed.error().full_text();
        EXPECT_EQ(home.current(), "versions/0.1.9") << row.what;
        EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9"})) << row.what;
    }

    // A program that never answers is stopped at the time limit.
    home.options.version_check_time = std::chrono::milliseconds(500);
    // `exec` replaces the shell with sleep, so the process the installer started is the one that
    // hangs. Without it, stopping the shell could leave a sleep behind for ten minutes.
    auto hung = home.running("0.1.9").install(package_of("0.2.0", program_as("#!/bin/sh\nexec sleep 600\n")));
    ASSERT_FALSE(hung);
    EXPECT_NE(hung.error().full_text().find("没有答出版本号"), std::string::npos) << hung.error().full_text();
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9"}));
}

TEST(UpdateInstaller, ACopyOutsideTheLayoutOrAHeldLockWritesNothing) {
    Home home;
    // A build folder or an install prefix: refused, naming its path, with nothing created.
    const fs::path elsewhere = home.dir.path() / "usr" / "bin" / kProgramFileName;
    auto refused = LinuxInstaller(home.layout, elsewhere, home.options).install(package_of("0.2.0", release_items("0.2.0")));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().full_text().find(elsewhere.string()), std::string::npos) << refused.error().full_text();
    EXPECT_FALSE(fs::exists(home.layout.root));

    ASSERT_TRUE(home.first_install());
    const fs::path lock = home.layout.root / ".lock";
    // Opened without O_CREAT, so this also checks that the first install left the lock file
    // behind.
    const int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description and not to the process. The installer's
    // own open of the file therefore conflicts with this one even though both are in the same
    // process.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The lock is released only further down, by closing the descriptor, so an installer that
    // waited for it would hang this test. It has to refuse at once.
    auto locked = home.running("0.1.9").install(package_of("0.2.0", release_items("0.2.0")));
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().full_text().find("另一个 Corvane 安装正在进行"), std::string::npos);
    EXPECT_EQ(home.versions(), (std::vector<std::string>{"0.1.9"}));
    ::close(held);
    // Closing the descriptor dropped the lock, and the same install now passes although the lock
    // file is still there.
    EXPECT_TRUE(home.running("0.1.9").install(package_of("0.2.0", release_items("0.2.0"))));
}

// A full disk: the layout on a small tmpfs, mounted in a mount namespace of a child process of
// its own, so nothing outside the test sees it. Needs the right to make one (CI runs as root).
TEST(UpdateInstaller, AFullDiskLeavesCurrentAndNoTemporaryFolder) {
    Home home;
    // This is the parent folder of the layout root, so versions, `current` and the lock all land
    // on the small disk. The launcher and the build folder stay on the normal one.
    const fs::path mount_point = home.dir.path() / "data";
    fs::create_directories(mount_point);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        // Sends the text to the parent and ends the child: status 0 is a pass, 1 a failure and 2 a
        // skip. _exit runs no destructors, so the child does not delete the temporary folder it
        // shares with the parent, nor does it go on into the remaining tests.
        auto say = [&](const std::string& text, int status) {
            (void)!::write(report[1], text.data(), text.size());
            ::_exit(status);
        };
        if (::unshare(CLONE_NEWNS) != 0) say("no mount namespace", 2);
        // Making the whole mount tree private has to come first. A new namespace can still share
        // mount events with its parent, and the tmpfs would then appear outside as well.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=512k") != 0)
            say("no tmpfs", 2);
        // Comes after the mount, since the mount would hide a layout made earlier in that folder.
        if (!home.first_install()) say("first install failed", 1);
        auto full = release_items("0.2.0");
        // 2 << 20 is 2 MiB, four times the 512 KiB disk.
        full.push_back({"data", std::string(2 << 20, 'd')});  // compresses small, unpacks past the disk
        auto installed = home.running("0.1.9").install(package_of("0.2.0", full));
        if (installed) say("installed on a full disk", 1);
        if (home.current() != "versions/0.1.9" || home.versions() != std::vector<std::string>{"0.1.9"})
            say("the layout changed: " + home.current(), 1);
        // The installer's error goes to the parent even on success, so that the parent can check
        // the reason for the refusal.
        say(installed.error().full_text(), 0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    // The loop ends when the last write end is closed, which is why the parent closes its own copy
    // first. Reading before waitpid also means the child can never block on a full pipe.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False if a signal killed the child; the exit status has a meaning only after this check.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    // The system's text for ENOSPC. It shows that the install failed because of the disk and not
    // through some earlier refusal.
    EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane
