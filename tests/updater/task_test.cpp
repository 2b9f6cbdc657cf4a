// The update task's cycles against the feed host, with packages signed by minisign: the page
// sees the states in the order of the task's table, and a broken feed or package stores nothing.

#include "updater/task.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gateway/http_agent.h"
#include "support/fake_shell.h"
#include "support/feed_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/install.h"
#include "updater/installer.h"

namespace corvane {
namespace {

using test_support::FeedHost;
using test_support::MinisignKeys;
using test_support::TempDir;

// A feed folder, its host, a key pair and the one record of this process pointing at them.
// The updater's record is one per process, installed for good: each test is a suite of its own,
// so that every test runs in a process of its own also where the suites share one.
struct TaskWorld {
    TempDir dir;
    MinisignKeys keys;
    std::unique_ptr<FeedHost> host;
    test_support::FakeShell* shell = new test_support::FakeShell;  // lives as long as the record
    UpdateTaskOptions options;
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
    std::size_t looks = 0;  // how often the task read the clock

    TaskWorld() {
        std::filesystem::create_directories(dir.path() / "stable");
        host = std::make_unique<FeedHost>(dir.path());
        auto shared = std::make_unique<UpdaterShared>();
        shared->shell = shell;
        shared->endpoint = host->url() + "/stable/{{target}}-{{arch}}.json";
        shared->public_key = keys.public_key();
        shared->state.current = "0.1.9";
        shared->state.configured = true;
        if (!install_updater_shared(std::move(shared))) throw std::runtime_error("a record is already installed");
        options.agent = std::make_shared<const HttpAgent>(
            HttpAgentSettings{std::chrono::seconds(30), std::chrono::seconds(5), 1, 1}, ProxySettings{});
        options.version = "0.1.9";
        options.ca_file = host->ca_file();
        // Every look at the clock moves it 100 ms, so progress is reported every fifth chunk.
        options.now = [this] {
            ++looks;
            return clock += std::chrono::milliseconds(100);
        };
    }

    // A signed package of `version` on the feed (`signed_as`: the version its signature names).
    void release(const std::string& version, std::size_t size = 200 * 1024,
                 std::optional<std::string> signed_as = std::nullopt) {
        const auto file = dir.path() / ("corvane-" + version + ".tar.zst");
        std::ofstream(file, std::ios::binary) << std::string(size, static_cast<char>('a' + version.size()));
        const std::string signature =
            keys.sign(file, "timestamp:1\tfile:" + file.filename().string() + "\tversion:" + signed_as.value_or(version));
        std::ofstream(dir.path() / "stable" / "linux-x86_64.json")
            << nlohmann::json{{"version", version},
                              {"notes", "Fixes for " + version},
                              {"platforms",
                               {{"linux-x86_64",
                                 {{"url", host->url() + "/" + file.filename().string()}, {"signature", signature}}}}}}
                   .dump();
    }

    // The statuses emitted since `from`.
    std::vector<nlohmann::json> statuses(std::size_t from = 0) const {
        std::vector<nlohmann::json> out;
        for (const auto& call : shell->calls()) {
            constexpr std::string_view kPrefix = "emit corvane:update-status ";
            if (call.starts_with(kPrefix)) out.push_back(nlohmann::json::parse(call.substr(kPrefix.size())));
        }
        return std::vector<nlohmann::json>(out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end());
    }
    std::vector<std::string> states(std::size_t from = 0) const {
        std::vector<std::string> out;
        for (const auto& status : statuses(from)) {
            const std::string state = status["state"];
            // Progress statuses repeat "downloading"; they are checked on their own.
            if (!out.empty() && out.back() == "downloading" && state == "downloading") continue;
            out.push_back(state);
        }
        return out;
    }
    std::size_t emitted() const { return statuses().size(); }
    void cycle() { run_update_cycle(*updater_shared(), options); }
};

TEST(UpdateTaskDownload, ANewReleaseIsDownloadedVerifiedAndHeld) {
    TaskWorld world;
    world.release("0.2.0", 2 * 1024 * 1024);
    world.host->mode("/corvane-0.2.0.tar.zst", {{"chunkBytes", 64 * 1024}});
    test_support::LogCapture log;
    world.cycle();
    EXPECT_EQ(world.states(), (std::vector<std::string>{"checking", "downloading", "ready"}));
    const auto all = world.statuses();
    EXPECT_EQ(all[1]["version"], "0.2.0");
    EXPECT_EQ(all[1]["downloaded"], 0);
    EXPECT_TRUE(all[1]["total"].is_null());
    // Progress between: at least 500 ms of the test clock apart, growing, with the announced total.
    std::size_t progress = 0;
    for (std::size_t i = 2; i + 1 < all.size(); ++i) {
        ++progress;
        EXPECT_EQ(all[i]["total"], 2 * 1024 * 1024);
        EXPECT_GT(all[i]["downloaded"].get<std::uint64_t>(), all[i - 1]["downloaded"].get<std::uint64_t>());
    }
    EXPECT_GE(progress, 1u);
    // One look per chunk (and one at the start): at most every fifth look reports.
    EXPECT_LE(progress, world.looks / 5);
    EXPECT_EQ(all.back()["state"], "ready");
    EXPECT_EQ(all.back()["notes"], "Fixes for 0.2.0");
    EXPECT_EQ(all.back()["downloaded"], 2 * 1024 * 1024);
    EXPECT_EQ(held_package_version(), "0.2.0");
    EXPECT_TRUE(log.contains("[UPDATE] 发现新版本 0.2.0，开始下载"));
    EXPECT_TRUE(log.contains("[UPDATE] 新版本 0.2.0 已下载、验过签名"));
    for (const auto& request : world.host->requests()) EXPECT_EQ(request["version"], "0.1.9");

    // Held: the same version again shows nothing and downloads nothing.
    const std::size_t before = world.emitted();
    const std::size_t asked = world.host->requests().size();
    world.cycle();
    EXPECT_EQ(world.emitted(), before);
    EXPECT_EQ(world.host->requests().size(), asked + 1);  // the feed only

    // Held: a failing feed shows nothing either (a quiet cycle).
    world.host->mode("/stable/linux-x86_64.json", {{"status", 500}});
    world.cycle();
    EXPECT_EQ(world.emitted(), before);

    // Held: another version, newer than the running one but older than the held one, replaces it.
    world.host->mode("/stable/linux-x86_64.json", nullptr);
    world.release("0.1.10");
    world.cycle();
    EXPECT_EQ(world.states(before), (std::vector<std::string>{"downloading", "ready"}));
    EXPECT_EQ(held_package_version(), "0.1.10");

    // Held: a failed download goes back to "ready" naming the held package, error unchanged.
    const std::size_t again = world.emitted();
    world.release("0.3.0", 1024, "0.3.1");
    world.cycle();
    EXPECT_EQ(world.states(again), (std::vector<std::string>{"downloading", "ready"}));
    EXPECT_EQ(world.statuses().back()["version"], "0.1.10");
    EXPECT_TRUE(world.statuses().back()["error"].is_null());
    EXPECT_EQ(held_package_version(), "0.1.10");
}

TEST(UpdateTaskElsewhere, ACopyOutsideTheUserLayoutIsToldWhyAndOfferedNoRestart) {
    TaskWorld world;
    TempDir home;
    InstallLayout layout;
    layout.root = home.path() / kInstallRootName;
    layout.launcher = home.path() / "bin" / kProgramFileName;
    set_update_installer(std::make_shared<LinuxInstaller>(layout, "/opt/build/release/corvane"));
    world.release("0.2.0");
    test_support::LogCapture log;
    world.cycle();
    set_update_installer(nullptr);
    EXPECT_EQ(world.states(), (std::vector<std::string>{"checking", "error"}));
    EXPECT_EQ(world.statuses().back()["error"],
              "有新版本 0.2.0，但这份程序不是按用户安装的（/opt/build/release/corvane），不能自己升级；"
              "请用 corvane --install-user 安装 | Version 0.2.0 is out, but this copy was not installed "
              "for the user (/opt/build/release/corvane), so it cannot update itself; install it with "
              "corvane --install-user");
    EXPECT_EQ(held_package_version(), std::nullopt);
    // Only the feed was asked: nothing was downloaded that could not be installed.
    EXPECT_EQ(world.host->requests().size(), 1u);
    EXPECT_FALSE(log.contains("开始下载"));
}

TEST(UpdateTaskFailures, FailuresEndInAPlainErrorAndStoreNothing) {
    TaskWorld world;
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> states;
        const char* error;  // the start of the final status's error; nullptr: none
    };
    const std::vector<Row> rows = {
        {"204", [&] { world.host->mode("/stable/linux-x86_64.json", {{"status", 204}}); },
         {"checking", "idle"}, nullptr},
        {"feed 500", [&] { world.host->mode("/stable/linux-x86_64.json", {{"status", 500}}); },
         {"checking", "error"}, "Could not fetch a valid release JSON from the remote"},
        {"a signature naming another version",
         [&] {
             world.host->mode("/stable/linux-x86_64.json", nullptr);
             world.release("0.2.0", 4096, "v0.2.0");
         },
         {"checking", "downloading", "error"}, "升级包签名写的版本 v0.2.0 和下载目录的版本 0.2.0 不符"},
        {"a package byte changed on the host",
         [&] {
             world.release("0.2.0", 4096);
             std::ofstream(world.dir.path() / "corvane-0.2.0.tar.zst", std::ios::binary | std::ios::in) << "X";
         },
         {"checking", "downloading", "error"}, "升级包的签名对不上"},
        {"a package missing", [&] { std::filesystem::remove(world.dir.path() / "corvane-0.2.0.tar.zst"); },
         {"checking", "downloading", "error"}, "Download request failed with status: 404"},
    };
    for (const auto& row : rows) {
        row.arrange();
        const std::size_t before = world.emitted();
        world.cycle();
        EXPECT_EQ(world.states(before), row.states) << row.name;
        const auto last = world.statuses().back();
        if (row.error == nullptr)
            EXPECT_TRUE(last["error"].is_null()) << row.name;
        else
            EXPECT_TRUE(last["error"].get<std::string>().starts_with(row.error)) << row.name << ": " << last["error"];
        EXPECT_EQ(held_package_version(), std::nullopt) << row.name;
    }
}

TEST(UpdateTaskBusy, ABusyRecordOrABadEndpointShowNoStaleState) {
    TaskWorld world;
    {
        std::lock_guard hold(updater_shared()->lock);
        updater_shared()->state.state = "downloading";
    }
    const std::size_t before = world.emitted();
    world.cycle();
    EXPECT_EQ(world.emitted(), before);
    EXPECT_TRUE(world.host->requests().empty());
    {
        std::lock_guard hold(updater_shared()->lock);
        EXPECT_FALSE(updater_shared()->state.last_check_started);
        updater_shared()->state.state = "idle";
    }
    updater_shared()->endpoint = "https://exa mple/{{target}}";
    for (int i = 0; i < 2; ++i) {
        world.cycle();
        EXPECT_EQ(world.statuses().back()["state"], "error");
        EXPECT_TRUE(world.statuses().back()["error"].get<std::string>().starts_with("下载目录地址不对："));
    }
}

struct StopLoop {};

// The first wait ends at once when the page asked for a check before it; a wake during a cycle
// gives one more cycle right after it.
TEST(UpdateTaskLoop, TheLoopWaitsTenSecondsThenHourlyUnlessWoken) {
    TaskWorld world;
    world.host->mode("/stable/linux-x86_64.json", {{"status", 204}});
    std::vector<std::pair<std::chrono::seconds, bool>> waits;
    world.options.wait = [&](UpdaterShared& shared, std::chrono::seconds timeout) {
        if (waits.size() == 2) throw StopLoop{};
        // A wake-up stored before the wait: taken at once, without waiting out `timeout`.
        const bool woken = shared.update_wakeup->wait_for(std::chrono::seconds(0));
        waits.emplace_back(timeout, woken);
        if (waits.size() == 1) wake_update_task();  // while the first cycle runs, as a click would
        return woken;
    };
    wake_update_task();
    EXPECT_THROW(run_update_loop(*updater_shared(), world.options), StopLoop);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0], std::make_pair(std::chrono::seconds(10), true));
    EXPECT_EQ(waits[1], std::make_pair(std::chrono::seconds(3600), true));
    EXPECT_EQ(world.host->requests().size(), 2u);
}

}  // namespace
}  // namespace corvane
