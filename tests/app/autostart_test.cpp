#include "app/autostart.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "updater/installer.h"

namespace corvane {
namespace {

TEST(Autostart, QuotesExecArguments) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/corvane", "/usr/bin/corvane"},
        {"/opt/My Apps/corvane", "\"/opt/My Apps/corvane\""},
        {"/home/a\"b/$x`y\\z", "\"/home/a\\\"b/\\$x\\`y\\\\z\""},
        {"/srv/100%/corvane", "/srv/100%%/corvane"},
        {"", "\"\""},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(desktop_exec_argument(argument), quoted);
    EXPECT_NE(autostart_entry_text("/opt/My Apps/corvane").find("Exec=\"/opt/My Apps/corvane\" --autostart\n"),
              std::string::npos);
}

TEST(Autostart, EntryIsWrittenReadAndRemoved) {
    test_support::TempDir dir;
    const auto entry = autostart_entry_path(dir.path() / "config" / "Corvane");
    EXPECT_EQ(entry, dir.path() / "config" / "autostart" / "com.corvane.Corvane.desktop");
    EXPECT_EQ(autostart_entry_enabled(entry), false);

    ASSERT_TRUE(write_autostart_entry(entry, "/usr/bin/corvane"));
    EXPECT_EQ(autostart_entry_enabled(entry), true);
    std::ifstream in(entry);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("Exec=/usr/bin/corvane --autostart\n"), std::string::npos) << text;

    ASSERT_TRUE(remove_autostart_entry(entry));
    EXPECT_EQ(autostart_entry_enabled(entry), false);
    EXPECT_TRUE(remove_autostart_entry(entry)) << "a missing entry is no error";
}

TEST(Autostart, EntriesSwitchedOffByTheDesktopCountAsOff) {
    test_support::TempDir dir;
    const auto entry = dir.path() / "autostart" / "com.corvane.Corvane.desktop";
    std::filesystem::create_directories(entry.parent_path());
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled = false"}) {
        std::ofstream(entry) << "[Desktop Entry]\nExec=corvane --autostart\n" << line << "\n";
        EXPECT_EQ(autostart_entry_enabled(entry), false) << line;
    }
}

TEST(Autostart, CommandsAnswerTheStateReadBack) {
    test_support::FakeShell shell;
    EXPECT_EQ(autostart_set(shell, true), true);
    EXPECT_EQ(autostart_status(shell), true);
    EXPECT_EQ(autostart_set(shell, false), false);
    EXPECT_EQ(autostart_status(shell), false);

    shell.autostart_changes = false;  // a desktop that silently ignores the change
    EXPECT_EQ(autostart_set(shell, true), false);

    shell.fail_autostart_change = true;
    auto refused = autostart_set(shell, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "修改开机自动启动设置失败：entry not writable");

    shell.fail_autostart_change = false;
    shell.fail_autostart_read = true;
    EXPECT_EQ(autostart_status(shell).error().message, "读取开机自动启动设置失败：entry unreadable");
    EXPECT_EQ(autostart_set(shell, true).error().message, "读取开机自动启动设置失败：entry unreadable");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Autostart, APerUserInstallStartsTheLauncherAndOldEntriesAreRewritten) {
    test_support::TempDir dir;
    InstallLayout layout;
    layout.root = dir.path() / "data dir" / kInstallRootName;  // a space: the entry quotes it
    layout.launcher = dir.path() / "bin" / kProgramFileName;
    const auto in_layout = layout.version_folder("0.1.9") / kProgramFileName;
    EXPECT_EQ(autostart_program_for(layout, in_layout), layout.launcher);
    EXPECT_EQ(autostart_program_for(layout, "/usr/bin/corvane"), "/usr/bin/corvane");

    const auto entry = dir.path() / "autostart" / "com.corvane.Corvane.desktop";
    // An entry naming a version folder (written before the launcher was used) now starts the
    // launcher; one naming another program is left alone; no entry stays no entry.
    ASSERT_TRUE(refresh_autostart_entry(entry, layout));
    EXPECT_FALSE(std::filesystem::exists(entry));
    ASSERT_TRUE(write_autostart_entry(entry, in_layout));
    ASSERT_TRUE(refresh_autostart_entry(entry, layout));
    EXPECT_EQ(read_text(entry), autostart_entry_text(layout.launcher));
    ASSERT_TRUE(write_autostart_entry(entry, "/opt/corvane/corvane"));
    ASSERT_TRUE(refresh_autostart_entry(entry, layout));
    EXPECT_EQ(read_text(entry), autostart_entry_text("/opt/corvane/corvane"));
}

}  // namespace
}  // namespace corvane
