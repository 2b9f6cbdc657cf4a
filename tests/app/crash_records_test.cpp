#include "app/crash_records.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/background_services.h"
#include "base/read_file.h"
#include "runtime/named_thread.h"
#include "runtime/panic_report.h"
#include "runtime/worker_pool.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "base/time_text.h"
#include "base/uuid.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::LogCapture;
using test_support::TempDir;

std::string crash_records_read_text(const fs::path& path) {
    return read_whole_file(path).value_or("");
}

class CrashRecords : public ::testing::Test {
protected:
    void SetUp() override {
        crash_testing::reset();
        folder_ = logs_.folder() / "crashes";
    }
    void TearDown() override { crash_testing::reset(); }

    std::vector<Json> records() const {
        std::vector<Json> out;
        for (const auto& path : list_crash_files(folder_))
            out.push_back(Json::parse(crash_records_read_text(path)));
        return out;
    }

    // A panic that escapes a task of a pool whose worker has a name of more than 15 bytes.
    void panic_on_worker(const std::string& message) {
        WorkerPool pool("crash-test-long-name", 1);
        auto done = pool.submit_task([message] { throw Panic(message); });
        EXPECT_FALSE(done.get());
    }

    struct Logs {
        Logs() : capture() {}
        fs::path folder() const { return log_folder(); }
        LogCapture capture;
    } logs_;
    fs::path folder_;
};

TEST_F(CrashRecords, APanicWritesOneRecordWithEveryFieldAndRepeatsOnlyItsLogLine) {
    log_line("[SYNC] before the failure");
    install_crash_capture(folder_);
    ASSERT_EQ(crash_folder(), folder_);
    panic_on_worker("索引越界");
    panic_on_worker("索引越界");  // same kind, location and message: no second record

    const auto files = list_crash_files(folder_);
    ASSERT_EQ(files.size(), 1u);
    const std::string text = crash_records_read_text(files[0]);
    const Json record = Json::parse(text);
    EXPECT_EQ(text, record.dump()) << "compact, keys in byte order";
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"arch", "backtrace", "id", "kind", "location", "log_tail",
                                        "message", "os", "thread", "time", "version"}));
    EXPECT_EQ(record["kind"], "panic");
    EXPECT_EQ(record["message"], "索引越界");
    EXPECT_EQ(record["thread"], "crash-test-long-name-1")
        << "the full name, not the system's 15 bytes";
    EXPECT_NE(record["location"].get<std::string>().find("crash_records_test.cpp:"),
              std::string::npos);
    EXPECT_FALSE(record["backtrace"].get<std::string>().empty());
    EXPECT_NE(record["log_tail"].get<std::string>().find("[SYNC] before the failure"),
              std::string::npos);
    EXPECT_TRUE(is_uuid(record["id"].get<std::string>()));
    EXPECT_EQ(record["os"], "linux");
    EXPECT_EQ(record["version"], CORVANE_VERSION);
    EXPECT_TRUE(parse_rfc3339(record["time"].get<std::string>())) << record["time"];
    // 20250307-094107-1b4e28ba.json
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.size(), 15 + 1 + 8 + 5);
    EXPECT_EQ(name.substr(16, 8), record["id"].get<std::string>().substr(0, 8));

    int panic_lines = 0;
    for (const auto& line : logs_.capture.lines())
        if (line.starts_with("[CRASH] 线程 crash-test-long-name-1 出错：索引越界（")) ++panic_lines;
    EXPECT_EQ(panic_lines, 2);
    EXPECT_TRUE(wait_crash_signal(std::chrono::milliseconds(0))) << "the upload thread was woken";
}

TEST_F(CrashRecords, ExceptionsWithoutTextAndUnnamedThreads) {
    install_crash_capture(folder_);
    std::thread([] { run_catching([] { throw 42; }); }).join();
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["message"], "（不是文字的出错信息）");
    EXPECT_EQ(all[0]["thread"], "未命名");
}

TEST_F(CrashRecords, NoRecordHoldsASecretNotEvenInItsLogTail) {
    install_crash_capture(folder_);
    log_line("[GATEWAY] Authorization: Bearer eyJhbGciOi.secret-token");
    // A line that reached the day file some other way (an older program wrote it unmasked).
    const auto days = list_log_files(log_folder());
    ASSERT_FALSE(days.empty());
    std::ofstream(days.back().second, std::ios::app) << "12:00:00.000 [OLD] password=hunter3\n";
    auto thread = spawn_named_thread("leaky", [] {
        throw Panic(R"(bad reply {"access_token":"tok-123","password":"hunter2"})");
    });
    ASSERT_TRUE(thread);
    thread->join();
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    const std::string text = all[0].dump();
    for (const char* secret : {"tok-123", "hunter2", "hunter3", "eyJhbGciOi.secret-token"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    EXPECT_NE(all[0]["message"].get<std::string>().find(R"("access_token":"***")"),
              std::string::npos);
    EXPECT_FALSE(logs_.capture.contains("hunter2"));
}

TEST_F(CrashRecords, TheFolderKeepsTheNewestFifty) {
    install_crash_capture(folder_);
    for (int i = 0; i < 50; ++i) {
        std::ofstream(folder_ / fmt::format("20200101-0000{:02}-0000000{}.json", i, i % 10))
            << "{}";
    }
    std::ofstream(folder_ / "notes.txt") << "not a record";
    write_crash_record(folder_, "ui", "uncaught", "boom", "/inbox", "");
    const auto files = list_crash_files(folder_);
    ASSERT_EQ(files.size(), 50u);
    EXPECT_EQ(files.front().filename(), "20200101-000001-00000001.json") << "the oldest went";
    EXPECT_FALSE(files.back().filename().string().starts_with("2020")) << "the new record stays";
    EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_NE(entry.path().extension(), ".partial");
}

TEST_F(CrashRecords, PageReportsAreLoggedAndCrashesRecorded) {
    install_crash_capture(folder_);
    const std::string message = "  " + std::string(5000, 'x') + "  ";
    ui_report("crash", "render", message, std::nullopt, std::string("/works"));
    ui_report("warn", "console", "just a warning", std::string(" f@a.js:1:2 "), std::nullopt);
    ui_report("error", "console", "an error", std::nullopt, std::string(600, 'r'));

    const auto lines = logs_.capture.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 4],
              "[UI-CRASH] render：" + std::string(4000, 'x') + "（/works）");
    EXPECT_EQ(lines[lines.size() - 3], "[UI] console：just a warning（）");
    EXPECT_EQ(lines[lines.size() - 2], "f@a.js:1:2") << "the stack on its own line";
    EXPECT_EQ(lines.back(), "[UI] console：an error（" + std::string(500, 'r') + "）");

    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["kind"], "ui");
    EXPECT_EQ(all[0]["thread"], "render");
    EXPECT_EQ(all[0]["location"], "/works");
    EXPECT_EQ(all[0]["message"], std::string(4000, 'x'));
    EXPECT_EQ(all[0]["backtrace"], "");
}

TEST_F(CrashRecords, WithoutACrashFolderPageCrashesAreOnlyLogged) {
    ui_report("crash", "uncaught", "early", std::nullopt, std::string("/"));
    EXPECT_TRUE(logs_.capture.contains("[UI-CRASH] uncaught：early（/）"));
    EXPECT_FALSE(fs::exists(folder_));

    // A folder that cannot be made: logged, capture stays off.
    std::ofstream(logs_.folder() / "blocker") << "a file";
    install_crash_capture(logs_.folder() / "blocker" / "crashes");
    EXPECT_FALSE(crash_folder());
    EXPECT_TRUE(logs_.capture.contains("[CRASH] 建崩溃记录目录失败："));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Real crashes end the process: each runs in a child of its own and the parent reads the folder.
class CrashRecordsOfRealCrashes : public CrashRecords {
protected:
    void SetUp() override {
        CrashRecords::SetUp();
        // Forked, not re-run: the child writes into this test's folder.
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(CrashRecordsOfRealCrashes, AFatalSignalLeavesOneRecord) {
    EXPECT_DEATH(
        {
            install_crash_capture(folder_);
            set_current_thread_name("signal-test-thread-name");
            std::raise(SIGSEGV);
        },
        "收到致命信号 SIGSEGV");
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["message"], "收到致命信号 SIGSEGV");
    EXPECT_EQ(all[0]["thread"], "signal-test-thread-name");
    EXPECT_EQ(all[0]["kind"], "panic");
    EXPECT_TRUE(is_uuid(all[0]["id"].get<std::string>()));
    EXPECT_TRUE(parse_rfc3339(all[0]["time"].get<std::string>())) << all[0]["time"];
    EXPECT_FALSE(all[0]["backtrace"].get<std::string>().empty());
}

TEST_F(CrashRecordsOfRealCrashes, AnUncaughtExceptionIsRecordedOnceNotAgainForItsAbort) {
    EXPECT_DEATH(
        {
            install_crash_capture(folder_);
            std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
        },
        "");
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["message"], "nobody caught this");
}

}  // namespace
}  // namespace corvane
