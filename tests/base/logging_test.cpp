/*
 * Drives the daily log files against a temporary folder: line stamps, the change of file at local
 * midnight, the sweep at start-up, tail reading and the fallback to stderr. The fixture replaces
 * the wall clock with one global millisecond count and pins the time zone, so a test moves time by
 * calling set_now between log calls. Tests that want a file call init_logging first, then read the
 * day file back whole and compare it with captured stderr. The writer is shared by the whole
 * process, so it is reset both before and after each test.
 */
#include "base/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "base/time_text.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Atomic because logging threads read the clock too, as in the test with many writers.
std::atomic<std::int64_t> g_fake_millis{0};

// A plain function, because set_clock takes its address; the time it returns therefore lives in a
// global and not in the fixture.
std::chrono::system_clock::time_point fake_now() {
    return std::chrono::system_clock::time_point{std::chrono::milliseconds{g_fake_millis.load()}};
}

// On unreadable text ASSERT_TRUE leaves only this helper: the test is marked failed but runs on
// with the old time.
void set_now(const char* rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    ASSERT_TRUE(t.has_value()) << rfc3339;
    g_fake_millis = unix_millis(*t);
}

// A missing file reads as an empty string, the same as an empty file, so checks for absence use
// fs::exists instead.
std::string logging_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the old content. The temporary stream closes at the end of the statement, so the text
// can be read back as soon as this returns.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

date::year_month_day ymd(int y, unsigned m, unsigned d) {
    return date::year{y} / date::month{m} / date::day{d};
}

// Whether this process still has a descriptor open on `path`.
bool process_has_open(const fs::path& path) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_error;
        // Compares path text, so `path` must be spelt as the kernel reports it: absolute, with
        // symbolic links resolved. A descriptor whose link cannot be read is passed over.
        if (fs::read_symlink(entry.path(), link_error) == path) return true;
    }
    return false;
}

// Each test runs with a fresh writer, a fake wall clock and a fixed zone eight hours east of
// UTC, so local dates and times differ from UTC ones and do not depend on the machine.
class LogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied before setenv, which may invalidate the pointer from getenv. An empty optional
        // records that TZ was not set at all.
        if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
        // POSIX zone strings count hours west of UTC, so minus eight means eight hours east.
        setenv("TZ", "CST-8", 1);
        tzset();
        log_testing::reset_writer();
        log_testing::set_clock(&fake_now);
        set_now("2025-03-07T01:41:07.052Z");  // 09:41:07.052 local
        folder_ = dir_.path() / "Corvane" / "logs";
    }
    void TearDown() override {
        log_testing::reset_writer();
        log_testing::set_clock(nullptr);
        if (saved_tz_) {
            setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    test_support::TempDir dir_;
    fs::path folder_;
    std::optional<std::string> saved_tz_;
};

TEST_F(LogFiles, StampsLocalTimeInTheLocalDayFileAndCopiesTheBareMessageToStderr) {
    init_logging(folder_);
    EXPECT_EQ(log_folder(), folder_);

    ::testing::internal::CaptureStderr();
    // Only the start of a message is stamped; the line feed inside it goes through as it is, and
    // the second line carries no time.
    log_line("[TEST] first\nbacktrace line");
    set_now("2025-03-07T01:41:08.000Z");
    log_line_try("[TEST] second");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[TEST] first\nbacktrace line\n[TEST] second\n");

    EXPECT_EQ(logging_read_file(folder_ / "2025-03-07.log"),
              "09:41:07.052 [TEST] first\nbacktrace line\n09:41:08.000 [TEST] second\n");
}

TEST_F(LogFiles, FirstLineAfterLocalMidnightGoesToTheNewDayAndClosesTheOldFile) {
    init_logging(folder_);
    set_now("2025-03-07T15:59:59.999Z");  // 23:59:59.999 local
    log_line("[TEST] late");
    const fs::path old_day = folder_ / "2025-03-07.log";
    // Shows that the file stays open between lines; without this the last check could pass because
    // nothing had ever been open.
    ASSERT_TRUE(process_has_open(old_day));

    set_now("2025-03-07T16:00:00.000Z");  // local midnight, 8 March
    log_line("[TEST] early");

    EXPECT_EQ(logging_read_file(old_day), "23:59:59.999 [TEST] late\n");
    EXPECT_EQ(logging_read_file(folder_ / "2025-03-08.log"), "00:00:00.000 [TEST] early\n");
    EXPECT_FALSE(process_has_open(old_day));
}

TEST_F(LogFiles, StartUpDeletesOnlyDayFilesThirtyDaysOldOrOlder) {
    fs::create_directories(folder_);
    // With today at 7 March, 6 February is 29 days old and stays, while 5 February is 30 and goes.
    // A future day, an impossible date and names of another shape are left alone.
    const char* kept[] = {"2025-03-07.log", "2025-02-06.log", "2025-03-20.log",
                          "notes.log",      "2025-13-40.log", "2025-03-07.txt"};
    const char* swept[] = {"2025-02-05.log", "2024-12-31.log"};
    for (const char* name : kept) write_file(folder_ / name, "x\n");
    for (const char* name : swept) write_file(folder_ / name, "x\n");

    init_logging(folder_);

    for (const char* name : kept) EXPECT_TRUE(fs::exists(folder_ / name)) << name;
    for (const char* name : swept) EXPECT_FALSE(fs::exists(folder_ / name)) << name;

    // Just the three real day files are listed, oldest first. The size is asserted because the
    // indexing below depends on it.
    const auto files = list_log_files(folder_);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, ymd(2025, 2, 6));
    EXPECT_EQ(files[1].first, ymd(2025, 3, 7));
    EXPECT_EQ(files[2].first, ymd(2025, 3, 20));
    EXPECT_EQ(files[2].second, folder_ / "2025-03-20.log");
}

TEST_F(LogFiles, TailStartsWithAWholeLineAndStaysWithinTheBudget) {
    init_logging(folder_);
    const fs::path today = folder_ / "2025-03-07.log";

    write_file(today, "0123456\n89");
    EXPECT_EQ(read_log_tail(65536), "0123456\n89");

    std::string big;
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "line " + std::to_string(i) + " of the log\n";
    write_file(today, big);
    const std::string tail = read_log_tail(65536);
    ASSERT_FALSE(tail.empty());
    EXPECT_LE(tail.size(), 65536u);
    // A line here has at most 21 bytes, so dropping one cut line cannot cost 40.
    EXPECT_GT(tail.size(), 65536u - 40);  // only the cut first line is lost
    ASSERT_TRUE(big.ends_with(tail));
    EXPECT_EQ(big[big.size() - tail.size() - 1], '\n');

    // No line feed inside the budget: the text is kept whole; invalid bytes are replaced.
    write_file(today,
               "abc\xff"
               "defgh");
    EXPECT_EQ(read_log_tail(5), "defgh");
    // The sixth byte from the end is 0xFF, which grows into three bytes: the budget of 6 limits
    // what is read, and the result has 8.
    EXPECT_EQ(read_log_tail(6),
              "\xEF\xBF\xBD"
              "defgh");
}

TEST_F(LogFiles, WithoutWriterOnlyStderrIsWritten) {
    EXPECT_EQ(log_folder(), fs::path{});
    EXPECT_EQ(read_log_tail(65536), "");
    ::testing::internal::CaptureStderr();
    log_line("[TEST] before start");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TEST] before start\n");
}

TEST_F(LogFiles, FolderThatCannotBeMadeLeavesLoggingOnStderr) {
    // A regular file where a parent folder is needed makes creation fail whatever rights the user
    // has.
    write_file(dir_.path() / "plain-file", "x");
    ::testing::internal::CaptureStderr();
    init_logging(dir_.path() / "plain-file" / "logs");
    log_line("[TEST] still here");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[LOG] 建日志目录失败：")) << err;
    EXPECT_TRUE(err.ends_with("\n[TEST] still here\n")) << err;
    EXPECT_EQ(log_folder(), fs::path{});
    EXPECT_EQ(read_log_tail(65536), "");
}

TEST_F(LogFiles, FailedOpenIsRetriedAtTheNextLine) {
    init_logging(folder_);
    log_line("[TEST] day one");
    fs::remove_all(folder_);

    // A new local day forces the writer to open another file, which fails because the folder is
    // gone.
    set_now("2025-03-08T01:00:00.000Z");
    ::testing::internal::CaptureStderr();
    log_line("[TEST] lost");  // the new day's file cannot be created
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TEST] lost\n");
    EXPECT_FALSE(fs::exists(folder_));

    fs::create_directories(folder_);
    log_line("[TEST] back");
    EXPECT_EQ(logging_read_file(folder_ / "2025-03-08.log"), "09:00:00.000 [TEST] back\n");
}

TEST_F(LogFiles, TryLogSkipsTheFileWhileAnotherThreadHoldsTheLock) {
    init_logging(folder_);
    {
        auto held = log_testing::hold_writer_lock();
        ASSERT_TRUE(held.owns_lock());
        // The lock is held by this thread, so the attempt must come from another one; the join
        // returns only if log_line_try gives up instead of waiting.
        std::thread([] { log_line_try("[TEST] skipped"); }).join();
    }
    log_line_try("[TEST] written");
    EXPECT_EQ(logging_read_file(folder_ / "2025-03-07.log"), "09:41:07.052 [TEST] written\n");
}

TEST_F(LogFiles, LinesFromManyThreadsStayWhole) {
    init_logging(folder_);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                log_line("[TEST] thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ::testing::internal::GetCapturedStderr();

    std::istringstream lines(logging_read_file(folder_ / "2025-03-07.log"));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with("09:41:07.052 [TEST] thread ")) << line;
        seen.insert(line);
    }
    // Thread and line number make 8 * 200 = 1600 distinct texts; a lost line, or two run together,
    // would lower the count.
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kLines));
}

}  // namespace
}  // namespace corvane
