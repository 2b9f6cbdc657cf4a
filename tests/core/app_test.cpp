/*
 * Starts the back end for real under a data folder chosen through XDG_DATA_HOME, then checks the
 * folders, log line and migrated database it leaves, or the error it gives. The variable belongs
 * to the whole process, so the fixture notes its value before a test and puts it back afterwards.
 */
#include "app.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "database.h"
#include "logging.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

class StartBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("XDG_DATA_HOME");
        if (old != nullptr) saved_ = old;
        // Kept apart from saved_, because a variable set to an empty string has to come back as
        // set, not be removed.
        had_ = old != nullptr;
    }
    void TearDown() override {
        log_testing::reset_writer();
        if (had_) setenv("XDG_DATA_HOME", saved_.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    test_support::TempDir home_;
    std::string saved_;
    bool had_ = false;
};

TEST_F(StartBackEnd, PreparesFoldersLogAndDatabase) {
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    auto started = start_back_end();
    ASSERT_TRUE(started) << started.error().full_text();
    EXPECT_EQ(started->db_path, home_.path() / "Corvane" / "quillnest.db");

    auto files = list_log_files(home_.path() / "Corvane" / "logs");
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0].second);
    std::string log{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(log.find("[APP] 启动 Corvane 0.1.9 linux "), std::string::npos) << log;

    auto db = open_database(started->db_path);
    ASSERT_TRUE(db);
    auto stmt = db->prepare("SELECT count(*) FROM schema_migrations");
    ASSERT_TRUE(stmt);
    auto step = stmt->step();
    ASSERT_TRUE(step && *step == Stmt::Step::row);
    // An exact count: when a fresh start records more or fewer rows, this number has to change
    // with it.
    EXPECT_EQ(stmt->column_int64(0), 15);
}

TEST_F(StartBackEnd, StopsWhenTheDataFolderCannotBeMade) {
    // A plain file where the data folder's parent should be.
    const auto blocker = home_.path() / "not-a-folder";
    // The unnamed stream closes at the end of this statement, so the file is on disk before the
    // start runs.
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    auto started = start_back_end();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().full_text().find("建数据目录失败"), std::string::npos);
}

}  // namespace
}  // namespace corvane
