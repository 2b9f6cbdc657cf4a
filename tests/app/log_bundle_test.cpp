/*
 * Tests how day logs and crash records are gathered, packed into a zip and exported.
 * log_bundle_about collects the entries, build_log_zip packs them while leaving out a given number
 * of the oldest days, and the logs_export command runs both on the worker pool and saves the
 * result in the downloads folder. Archives are checked by reading their entries back. The second
 * fixture adds a fake shell and a one-worker pool for the command.
 */
#include "app/log_bundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

#include "core/app_state.h"
#include "app/background_services.h"
#include "app/commands.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_listing.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test_support::FakeShell;
using test_support::LogCapture;
using test_support::TempDir;
using test_support::zip_names;

// A file that cannot be read gives an empty string, which then fails the checks on its contents.
std::string log_bundle_read_text(const fs::path& path) {
    return read_whole_file(path).value_or("");
}

class LogBundleTest : public ::testing::Test {
protected:
    fs::path folder() const { return log_folder(); }
    void day_file(const char* day, const std::string& text = "09:00:00.000 [APP] 启动\n") {
        std::ofstream(folder() / (std::string(day) + ".log"), std::ios::binary) << text;
    }
    LogCapture logs_;
};

TEST_F(LogBundleTest, GathersDayFilesInDateOrderAndOnlyJsonCrashRecords) {
    // The days are written out of order, so the sorted result cannot come from the order of
    // creation.
    for (const char* day : {"2025-03-07", "2025-01-31", "2025-02-10"}) day_file(day);
    std::ofstream(folder() / "notes.log") << "not a day file";
    fs::create_directories(folder() / "crashes");
    std::ofstream(folder() / "crashes" / "x.json") << "{}";
    std::ofstream(folder() / "crashes" / "y.txt") << "no";

    auto bundle = log_bundle_about();
    ASSERT_TRUE(bundle) << bundle.error().full_text();
    std::vector<std::string> logs;
    for (const auto& entry : bundle->logs) logs.push_back(entry.name);
    EXPECT_EQ(logs, (std::vector<std::string>{"logs/2025-01-31.log", "logs/2025-02-10.log",
                                              "logs/2025-03-07.log"}));
    ASSERT_EQ(bundle->crashes.size(), 1u);
    EXPECT_EQ(bundle->crashes[0].name, "crashes/x.json");

    // Leaving out 2 of the 3 days keeps the newest one. The count applies to day files alone, so
    // the crash record stays.
    auto zip = build_log_zip(*bundle, 2);
    ASSERT_TRUE(zip) << zip.error().full_text();
    EXPECT_EQ(zip_names(*zip),
              (std::vector<std::string>{"about.txt", "logs/2025-03-07.log", "crashes/x.json"}));
    const auto entries = test_support::read_zip(*zip);
    EXPECT_EQ(entries[1].bytes, "09:00:00.000 [APP] 启动\n");
}

TEST_F(LogBundleTest, AboutTextAndNames) {
    // The C library picks up a changed TZ reliably through tzset. Shanghai is 8 hours ahead of
    // UTC, so 01:41:07 becomes 09:41:07 in the text and in the file name.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    const SysTime at =
        SysTime{std::chrono::milliseconds(1741311667052)};  // 2025-03-07T01:41:07.052Z
    EXPECT_EQ(log_bundle_about_text(at),
              std::string("Corvane ") + CORVANE_VERSION +
                  "（Corvane）\n系统 linux x86_64\n打包时间 2025-03-07T09:41:07.052+08:00\n");
    EXPECT_EQ(log_bundle_file_name(at), "Corvane-日志-20250307-094107.zip");
    // The fraction is as long as the value needs: none for whole seconds, three digits for
    // milliseconds and six for microseconds.
    EXPECT_EQ(format_rfc3339_local(SysTime{std::chrono::seconds(1741311667)}),
              "2025-03-07T09:41:07+08:00");
    EXPECT_EQ(format_rfc3339_local(SysTime{std::chrono::microseconds(1741311667000001)}),
              "2025-03-07T09:41:07.000001+08:00");
    // The zone belongs to the whole process and would otherwise carry over into later tests.
    unsetenv("TZ");
    tzset();
}

TEST_F(LogBundleTest, WithNothingToPackTheZipHoldsAboutTxtAlone) {
    auto bundle = log_bundle_about();
    ASSERT_TRUE(bundle);
    auto zip = build_log_zip(*bundle, 0);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip_names(*zip), (std::vector<std::string>{"about.txt"}));
}

// The command as the page invokes it, on the worker pool.
class LogsExportCommand : public LogBundleTest {
protected:
    void SetUp() override {
        AppState state;
        state.shell = &shell_;
        pool_ = std::make_shared<WorkerPool>("export-test", 1);
        state.blocking_pool = pool_;
        shell_.register_state(state);
    }
    void TearDown() override {
        // The state goes first, then an empty task drains the single worker. Once that task is
        // done the earlier ones have finished, so the pool is not destroyed from its own thread.
        shell_.forget_state();
        pool_->submit_task([] {}).get();
    }
    CommandAnswer export_logs() {
        std::promise<CommandAnswer> answer;
        // A true result says the command name is known. The answer itself comes through the
        // callback, and get waits for it.
        EXPECT_TRUE(invoke_command(shell_, "logs_export", nlohmann::json::object(),
                                   [&](CommandAnswer a) { answer.set_value(std::move(a)); }));
        return answer.get_future().get();
    }
    TempDir home_;
    FakeShell shell_;
    std::shared_ptr<WorkerPool> pool_;
};

TEST_F(LogsExportCommand, SavesTheBundleInDownloadsAndShowsIt) {
    // Gives the current day's file a line to pack.
    log_line("[APP] 启动");
    fs::create_directories(folder() / "crashes");
    std::ofstream(folder() / "crashes" / "20250307-094107-1b4e28ba.json") << "{}";
    shell_.downloads = home_.path() / "Downloads";

    const auto saved = export_logs();
    ASSERT_TRUE(saved) << saved.error();
    const fs::path file = saved->get<std::string>();
    EXPECT_EQ(file.parent_path(), shell_.downloads);
    EXPECT_TRUE(file.filename().string().starts_with("Corvane-日志-"));
    const auto names = zip_names(log_bundle_read_text(file));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "about.txt");
    // The day file is named after the day the test runs, so just its folder can be compared.
    EXPECT_TRUE(names[1].starts_with("logs/")) << names[1];
    EXPECT_EQ(names[2], "crashes/20250307-094107-1b4e28ba.json");
    EXPECT_EQ(shell_.calls().back(), "reveal " + file.filename().string());
}

TEST_F(LogsExportCommand, RefusesWithoutDownloadsOrBeforeLogging) {
    // This test sets no downloads folder. The second call still lacks one but reports the missing
    // log instead, which shows that the log is checked first.
    EXPECT_EQ(export_logs().error(), "unknown path");
    log_testing::reset_writer();
    EXPECT_EQ(export_logs().error(), "日志还没开始记录");
}

}  // namespace
}  // namespace corvane
