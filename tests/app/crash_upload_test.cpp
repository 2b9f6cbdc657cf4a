/*
 * Runs the upload of crash records against a local test server, with the records lying in a
 * crashes folder under the log folder. Some tests call upload_pending_crashes directly, so that a
 * single pass can be judged by itself, and others go through the background thread. The outcome is
 * read from three places: the files still in the folder, the uploads the server received, and the
 * captured log lines. The fixture points the storage setting at the server and signs a member in
 * before a test body runs.
 */
#include "app/crash_upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/background_services.h"
#include "app/crash_records.h"
#include "app/log_upload.h"
#include "base/logging.h"
#include "runtime/worker_pool.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class CrashUpload : public test_support::ApiWorld {
protected:
    void SetUp() override {
        crash_testing::reset();
        ApiWorld::SetUp();
        // The server's address can be read only once the base SetUp has run, so the setting is
        // written after it and before a pass can look for the storage.
        setenv(kStorageUrlSetting, (standin->url() + "/storage/").c_str(), 1);
        seed_member("member");
        sign_in_seeded();
        folder_ = log_folder() / "crashes";
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Ends an upload thread a test started.
        crash_testing::reset();
        unsetenv(kStorageUrlSetting);
    }

    // Record files named so that they sort in the order made.
    void records(int count, std::size_t size = 100) {
        // The padded number keeps name order equal to creation order: 2 becomes 02 and sorts
        // before 10. That holds up to 99, as 100 would give a longer name that sorts before the
        // one for 99.
        for (int i = 0; i < count; ++i)
            std::ofstream(folder_ / fmt::format("20250101-0000{:02}-0000{:04}.json", i, i))
                << std::string(size, 'r');
    }
    // Keeps the order list_crash_files returns, so comparing with a vector checks the order as
    // well as the names.
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        for (const auto& path : list_crash_files(folder_))
            names.push_back(path.filename().string());
        return names;
    }
    Json uploads() { return standin->control("GET", "uploads"); }

    test_support::LogCapture logs_;
    fs::path folder_;
};

TEST_F(CrashUpload, AForcedFailureIsRecordedUploadedAndDeletedByTheThread) {
    install_crash_capture(folder_);
    // The first wait is long: only the record's signal can start the pass.
    start_crash_upload_thread(state, {std::chrono::minutes(10), std::chrono::minutes(10), {}});
    {
        WorkerPool pool("forced", 1);
        // Waiting on the result means the panic has been thrown and turned into a false answer
        // before the polling below begins.
        EXPECT_FALSE(pool.submit_task([] { throw Panic("forced test failure"); }).get());
    }
    // The record's signal starts the pass at once, so the record may be uploaded and gone
    // already: its upload and the log line naming it show that it was made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both conditions are needed, since an empty folder alone could also mean that no record was
    // written. The 30 second deadline is far below the 10 minute waits, so a pass started by the
    // timer would come too late.
    while ((!list_crash_files(folder_).empty() || !logs_.contains("[CRASH] 已上报 ")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(left().empty()) << "uploaded and deleted";
    EXPECT_TRUE(logs_.contains("[CRASH] 已上报 ")) << "uploaded";
    const Json received = uploads();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["kind"], "crash");
    EXPECT_EQ(received[0]["contentType"], "application/json");
}

// The names of this process's threads as the system shows them.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    // Linux lists one directory per thread here. A thread name in comm holds at most 15
    // characters, so "crash-upload" with its 12 is not cut short.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(CrashUpload, WithoutCrashCaptureNoThreadStarts) {
    start_crash_upload_thread(state);
    for (const auto& name : thread_names()) EXPECT_NE(name, "crash-upload");
}

TEST_F(CrashUpload, APassSendsTheTenOldestThenTheRest) {
    // Records 0 to 9 go in the first pass and 10 to 14 in the second. The total of 15 uploads
    // shows that no record was sent twice.
    records(15);
    upload_pending_crashes(state, folder_);
    EXPECT_EQ(left(), (std::vector<std::string>{
                          "20250101-000010-00000010.json", "20250101-000011-00000011.json",
                          "20250101-000012-00000012.json", "20250101-000013-00000013.json",
                          "20250101-000014-00000014.json"}));
    upload_pending_crashes(state, folder_);
    EXPECT_TRUE(left().empty());
    EXPECT_EQ(uploads().size(), 15u);
}

TEST_F(CrashUpload, RecordsAboveTwoMebibytesAreDeletedUnsent) {
    // The limit itself is still accepted and one byte more is not: 2 * 1024 * 1024 + 1 is the
    // 2097153 in the log line. Both files leave the folder, but one upload arrives.
    std::ofstream(folder_ / "20250101-000000-00000000.json")
        << std::string(kMaxCrashUploadBytes, 'a');
    std::ofstream(folder_ / "20250101-000001-00000001.json")
        << std::string(kMaxCrashUploadBytes + 1, 'b');
    upload_pending_crashes(state, folder_);
    EXPECT_TRUE(left().empty());
    const Json received = uploads();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["size"], kMaxCrashUploadBytes);
    EXPECT_TRUE(logs_.contains(
        "[CRASH] 20250101-000001-00000001.json 有 2097153 字节，超过上传上限，删掉不传"));
}

TEST_F(CrashUpload, FailuresAndSignedOutPassesLeaveTheRecords) {
    records(3);
    // This fault has no "times" entry and is removed explicitly further down.
    standin->fault({{"path", "/storage/*"}, {"method", "PUT"}, {"status", 500}});
    upload_pending_crashes(state, folder_);
    EXPECT_EQ(left().size(), 3u);
    EXPECT_TRUE(logs_.contains("[CRASH] 崩溃记录没传上，下次再试：谷歌云存储返回 HTTP 500"));
    EXPECT_EQ(standin->requests("*desktop-upload-url").size(), 1u)
        << "the pass stopped at the first";

    // With the storage working again, the records that stay behind can be put down to the missing
    // session alone.
    standin->control("DELETE", "faults");
    store_session(*state.access.session, std::nullopt);
    const auto lines = logs_.lines().size();
    upload_pending_crashes(state, folder_);
    EXPECT_EQ(left().size(), 3u);
    EXPECT_EQ(logs_.lines().size(), lines) << "signed out is no failure worth a line";
}

}  // namespace
}  // namespace corvane
