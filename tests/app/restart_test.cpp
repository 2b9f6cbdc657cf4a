// The restart into the launcher, in a forked child: the arguments lose "--autostart", the
// program the launcher names is executed, and no descriptor above 2 reaches it.

#include "app/restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/feed_host.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(RestartIntoLauncher, DropsAutostartAndLeavesNoDescriptorOpen) {
    EXPECT_EQ(restart_arguments({"--autostart", "corvane://inbox", "--autostart", "-v"}),
              (std::vector<std::string>{"corvane://inbox", "-v"}));
    EXPECT_EQ(restart_arguments({}), std::vector<std::string>{});

    test_support::TempDir dir;
    const fs::path version = dir.path() / "versions" / "0.2.0";
    fs::create_directories(version);
    const fs::path report = dir.path() / "report";
    // The started program writes its arguments and the descriptors it was given.
    std::ofstream(version / "corvane") << "#!/bin/sh\nexec > '" + report.string() +
                                              "'\necho \"args:$*\"\nexec ls /proc/self/fd\n";
    fs::permissions(version / "corvane", fs::perms::owner_all);
    fs::create_directory_symlink("versions/0.2.0", dir.path() / "current");
    fs::create_directories(dir.path() / "bin");
    fs::create_symlink(dir.path() / "current" / "corvane", dir.path() / "bin" / "corvane");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Descriptors a running program holds: files, a pipe, and one not marked close-on-exec.
        ::open("/dev/null", O_RDONLY);
        int pipe_ends[2];
        (void)!::pipe(pipe_ends);
        ::dup2(pipe_ends[0], 40);
        (void)exec_program(dir.path() / "bin" / "corvane", restart_arguments({"--autostart", "corvane://works"}));
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string text = test_support::read_whole(report);
    EXPECT_TRUE(text.starts_with("args:corvane://works\n")) << text;
    // ls lists 0, 1, 2 and its own directory descriptor (3) only.
    std::vector<std::string> fds;
    std::istringstream lines(text.substr(text.find('\n') + 1));
    for (std::string line; std::getline(lines, line);) fds.push_back(line);
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"})) << text;

    // A launcher that is not there: the reason comes back and nothing is executed.
    auto missing = exec_program(dir.path() / "nothing", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().full_text().find("启动不了"), std::string::npos);
}

}  // namespace
}  // namespace corvane
