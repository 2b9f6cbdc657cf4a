#include "app/app.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/migrations.h"
#include "base/database.h"
#include "base/logging.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

class StartBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* old = getenv(name);
            saved_.emplace_back(old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    }
    void TearDown() override {
        log_testing::reset_writer();
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i]) setenv(kVariables[i], saved_[i]->c_str(), 1);
            else unsetenv(kVariables[i]);
        }
    }
    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_STATE_HOME",
                                                 "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    test_support::TempDir home_;
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(StartBackEnd, PreparesFoldersLogAndDatabase) {
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    auto started = start_back_end();
    ASSERT_TRUE(started) << started.error().full_text();
    EXPECT_EQ(started->db_path, home_.path() / "Corvane" / "quillnest.db");

    auto files = list_log_files(home_.path() / "state" / "Corvane" / "logs");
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
    // Every migration of the list, however many there are by now.
    EXPECT_EQ(stmt->column_int64(0), static_cast<std::int64_t>(migration_list().size()));
}

TEST_F(StartBackEnd, FoldersFollowTheXdgVariablesAndFallBackToHome) {
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    const char* home = getenv("HOME");
    const std::string saved_home = home != nullptr ? home : "";
    setenv("HOME", home_.path().c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    setenv("XDG_CACHE_HOME", "", 1);
    auto paths = resolve_app_paths();
    if (home != nullptr) setenv("HOME", saved_home.c_str(), 1);
    else unsetenv("HOME");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->database_file, home_.path() / ".local/share/Corvane/quillnest.db");
    EXPECT_EQ(paths->log_folder, home_.path() / ".local/state/Corvane/logs");
    EXPECT_EQ(paths->crash_folder, home_.path() / ".local/state/Corvane/logs/crashes");
    EXPECT_EQ(paths->config_folder, home_.path() / "config/Corvane");
    EXPECT_EQ(paths->settings_file, home_.path() / ".local/share/Corvane/stonewick.json");
    EXPECT_EQ(paths->opened_folder, home_.path() / ".cache/Corvane/opened");
}

TEST_F(StartBackEnd, StopsWhenTheDataFolderCannotBeMade) {
    // A plain file where the data folder's parent should be.
    const auto blocker = home_.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    auto started = start_back_end();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().full_text().find("建数据目录失败"), std::string::npos);
}

}  // namespace
}  // namespace corvane
