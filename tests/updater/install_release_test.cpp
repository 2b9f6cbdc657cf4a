// The whole update path below the page: the release script packs and signs a version, the feed
// host serves it, the update task downloads and verifies it, and `update_install` installs it into
// a temporary per-user layout and asks for the restart into the launcher.

#include <gtest/gtest.h>

#include <fstream>

#include "gateway/http_agent.h"
#include "support/fake_shell.h"
#include "support/feed_host.h"
#include "support/tar_package.h"
#include "support/temp_dir.h"
#include "updater/install.h"
#include "updater/installer.h"
#include "updater/state.h"
#include "updater/task.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

void write_program(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder);
    std::ofstream(folder / kProgramFileName) << test_support::version_script(version);
    std::ofstream(folder / kExtractFileName) << "#!/bin/sh\nexit 0\n";
    fs::permissions(folder / kProgramFileName, fs::perms::owner_all);
    fs::permissions(folder / kExtractFileName, fs::perms::owner_all);
}

// One record per process: this suite installs it and no other test of this file does.
TEST(UpdateInstallRelease, APackageOfTheReleaseScriptIsInstalledAndRestartedInto) {
    TempDir dir;
    test_support::MinisignKeys keys;
    const fs::path feed = dir.path() / "feed";
    write_program(dir.path() / "release", "0.2.0");
    const std::string command = std::string(test_support::source_dir()) + "/scripts/package-update --version 0.2.0 --program '" +
                                (dir.path() / "release").string() + "' --secret-key '" + keys.secret_file().string() +
                                "' --out '" + feed.string() + "' --url-base https://placeholder --notes 'Better' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    test_support::FeedHost host(feed);
    // The feed names the address the release serves from; here that is the test host.
    auto file = nlohmann::json::parse(test_support::read_whole(feed / "stable" / "linux-x86_64.json"));
    auto& url = file["platforms"]["linux-x86_64"]["url"];
    url = host.url() + "/corvane-0.2.0-linux-x86_64.tar.zst";
    std::ofstream(feed / "stable" / "linux-x86_64.json") << file.dump();

    auto* shell = new test_support::FakeShell;  // lives as long as the record
    auto shared = std::make_unique<UpdaterShared>();
    shared->shell = shell;
    shared->endpoint = host.url() + "/stable/{{target}}-{{arch}}.json";
    shared->public_key = keys.public_key();
    shared->state.current = "0.1.9";
    shared->state.configured = true;
    ASSERT_TRUE(install_updater_shared(std::move(shared)));

    InstallLayout layout;
    layout.root = dir.path() / "data" / kInstallRootName;
    layout.launcher = dir.path() / "bin" / kProgramFileName;
    layout.applications = dir.path() / "data" / "applications";
    write_program(dir.path() / "build", "0.1.9");
    ASSERT_TRUE(install_running_copy(layout, dir.path() / "build" / kProgramFileName, "0.1.9", "<svg/>"));
    set_update_installer(std::make_shared<LinuxInstaller>(
        layout, fs::canonical(layout.launcher), InstallerOptions{256ull << 20, std::chrono::seconds(20)}));

    UpdateTaskOptions options;
    options.version = "0.1.9";
    options.ca_file = host.ca_file();
    run_update_cycle(*updater_shared(), options);
    ASSERT_EQ(held_package_version(), "0.2.0");

    ASSERT_TRUE(install_ready_update(*shell));
    EXPECT_EQ(fs::read_symlink(layout.current()), "versions/0.2.0");
    EXPECT_TRUE(fs::exists(layout.version_folder("0.1.9") / kProgramFileName));
    EXPECT_TRUE(fs::exists(layout.version_folder("0.2.0") / kIconFileName));
    EXPECT_TRUE(check_program_version(layout.launcher, "0.2.0", std::chrono::seconds(20)));
    EXPECT_EQ(shell->calls().back(), "restart " + layout.launcher.string());
    set_update_installer(nullptr);
}

}  // namespace
}  // namespace corvane
