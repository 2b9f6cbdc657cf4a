/*
 * Runs the program's start-up against a fake shell that records the calls it gets, with an
 * in-memory keyring and a temporary home, then checks the calls, the registered state, the log and
 * the failure text. Start-up takes either the keyring, which it reads in line, or the result of a
 * preparation that read it on another thread, and both ways must end alike. Environment variables,
 * the log writer and the tray are shared by the whole process, so the fixture sets them up and
 * puts them back around each test, after the background work has ended.
 */
#include "app/setup_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "api/changes/changes_feed.h"
#include "app/crash_upload.h"
#include "base/logging.h"
#include "mail/mailbox_removal.h"
#include "mail/sync_supervisor.h"
#include "runtime/named_thread.h"
#include "session/credential_store.h"
#include "session/session_store.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "app/tray.h"

namespace corvane {
namespace {

using test_support::FakeShell;

class SetupApp : public ::testing::Test {
protected:
    // Saves all five variables but points only the three folder ones elsewhere; a test that sets a
    // gateway variable relies on TearDown to put it back.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* old = getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so that
            // TearDown can unset it again.
            saved_.emplace_back(old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        }
        // Start-up finds its folders through these, so the database lands in data/Corvane and the
        // logs in state/Corvane/logs below the temporary folder, where the tests look for them.
        setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
        tray_testing::reset();
    }
    // Uses EXPECT throughout, as a failed ASSERT would return at once and leave the variables
    // changed for the next test.
    void TearDown() override {
        // The change feed started by start-up holds the shell: it ends before the shell does.
        EXPECT_TRUE(stop_changes_feed(std::chrono::seconds(10)));
        // The mail loops log: they end before the log writer goes (and start no more here).
        EXPECT_TRUE(stop_mail_supervisors(std::chrono::seconds(10)));
        // The crash upload's thread holds a copy of the state, the shell among it.
        EXPECT_TRUE(stop_crash_upload(std::chrono::seconds(10)));
        // Start-up's removal pass logs and opens the database in the folder that goes next.
        EXPECT_TRUE(wait_for_mailbox_removals(std::chrono::seconds(10)));
        shell_.forget_state();
        tray_testing::reset();
        log_testing::reset_writer();
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i])
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
    }
    // saved_ is filled in this order and read back by the same index.
    static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_STATE_HOME",
                                                 "XDG_CONFIG_HOME", "CORVANE_GATEWAY_URL",
                                                 "CORVANE_GATEWAY_PROJECT"};
    // Declared first and so destroyed last: the folder outlives the shell and the keyring.
    test_support::TempDir home_;
    std::vector<std::optional<std::string>> saved_;
    FakeShell shell_;
    // Outlives a single start, so a second setup_app in the same test finds what the first one
    // stored.
    std::shared_ptr<MemoryCredentialStore> keyring_ = std::make_shared<MemoryCredentialStore>();
};

TEST_F(SetupApp, RegistersTheStateBeforeTheWindowAndShowsItLast) {
    // An unusable gateway address: the program runs without a gateway and says where to set one.
    setenv("CORVANE_GATEWAY_URL", "ftp://gateway.example", 1);
    const auto started = setup_app(shell_, keyring_, {});
    ASSERT_TRUE(started) << startup_failure_text(started.error());
    // The whole list is compared, so an extra call fails as surely as one out of order.
    EXPECT_EQ(shell_.calls(), (std::vector<std::string>{
                                  "register_state", "create_main_window",
                                  "create_tray Corvane open=打开Corvane works=待办工作 quit=退出",
                                  "present_main_window"}));
    const auto state = shell_.registered_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->shell, &shell_);
    EXPECT_EQ(*state->db_path, home_.path() / "data" / "Corvane" / "quillnest.db");
    EXPECT_TRUE(std::filesystem::exists(*state->db_path));
    EXPECT_TRUE(state->sync_wake && state->process_wake && state->blocking_pool);

    const auto logs = list_log_files(home_.path() / "state" / "Corvane" / "logs");
    ASSERT_EQ(logs.size(), 1u);
    std::ifstream in(logs[0].second);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    const auto start = log.find("[APP] 启动 Corvane 0.1.9 linux ");
    const auto gateway =
        log.find("[STONEWICK] 没配置工作流地址和令牌：开发时写项目根目录 .env.local，正式包写 " +
                 (home_.path() / "data" / "Corvane" / "stonewick.json").string());
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(gateway, std::string::npos) << log;
    // Both are offsets into the log text, so the smaller one was written first: the start line
    // comes before the gateway notice.
    EXPECT_LT(start, gateway);
    // Without a gateway the change feed only polls, and says so once.
    EXPECT_NE(log.find("[CHANGES] 没配网关：每 60 秒查一次有没有变化"), std::string::npos) << log;
}

TEST_F(SetupApp, TheStateCarriesTheGatewayAndTheSavedSession) {
    setenv("CORVANE_GATEWAY_URL", "http://127.0.0.1:9", 1);
    setenv("CORVANE_GATEWAY_PROJECT", "corvane", 1);
    ASSERT_TRUE(setup_app(shell_, keyring_, {}));
    auto state = shell_.registered_state();
    ASSERT_TRUE(state && state->access.gateway && state->access.tables && state->access.session);
    EXPECT_TRUE(state->access.current_space && state->access.session_ended);
    // The keyring is still empty, so the session object exists but holds no user.
    EXPECT_FALSE(is_signed_in(*state->access.session));
    const Tokens tokens{"ada@example.com", "access-1", 4102444800, "refresh-1"};
    ASSERT_TRUE(store_session(*state->access.session, tokens));
    EXPECT_EQ(keyring_->entries().size(), 1u);

    // The next start finds the user signed in from the same keyring.
    shell_.forget_state();
    // Both starts run in one process, so the first one's log writer is dropped before the second
    // start.
    log_testing::reset_writer();
    FakeShell next;
    ASSERT_TRUE(setup_app(next, keyring_, {}));
    state = next.registered_state();
    ASSERT_TRUE(state && state->access.session);
    EXPECT_EQ(session_tokens(*state->access.session), tokens);
    next.forget_state();
}

// Reads go to the memory store; each read notes the thread's name it came from.
class ThreadNotingStore final : public CredentialStore {
public:
    explicit ThreadNotingStore(std::shared_ptr<MemoryCredentialStore> inner) : inner_(std::move(inner)) {}
    Result<std::optional<std::string>> read(const std::string& key) override {
        {
            // The lock covers only the notes and is released before the inner store is read.
            std::lock_guard hold(lock_);
            readers_.push_back(current_thread_name());
            reader_ids_.push_back(std::this_thread::get_id());
        }
        return inner_->read(key);
    }
    // Writes and removals pass straight through and are not noted, so the lists count reads alone.
    Result<void> write(const std::string& key, const std::string& text) override {
        return inner_->write(key, text);
    }
    Result<void> remove(const std::string& key) override { return inner_->remove(key); }
    // Returns a copy made under the lock, so the caller can compare it while another thread still
    // reads.
    std::vector<std::string> readers() const {
        std::lock_guard hold(lock_);
        return readers_;
    }
    std::vector<std::thread::id> reader_ids() const {
        std::lock_guard hold(lock_);
        return reader_ids_;
    }

private:
    std::shared_ptr<MemoryCredentialStore> inner_;
    mutable std::mutex lock_;
    std::vector<std::string> readers_;
    // Filled together with readers_ under one lock: the same index in both means the same read.
    std::vector<std::thread::id> reader_ids_;
};

// The program reads the database and the keyring on a thread of its own while the main thread
// starts the web view; what start-up then builds is what it built reading them in line.
TEST_F(SetupApp, TheBackEndPreparedBesideTheMainThreadStartsTheSameProgram) {
    setenv("CORVANE_GATEWAY_URL", "http://127.0.0.1:9", 1);
    setenv("CORVANE_GATEWAY_PROJECT", "corvane", 1);
    ASSERT_TRUE(setup_app(shell_, keyring_, {}));
    const Tokens tokens{"ada@example.com", "access-1", 4102444800, "refresh-1"};
    // Gives the second start a saved session to find in the keyring.
    ASSERT_TRUE(store_session(*shell_.registered_state()->access.session, tokens));
    // The in-line start's calls are the yardstick for the prepared one below.
    const std::vector<std::string> in_line_calls = shell_.calls();
    shell_.forget_state();
    log_testing::reset_writer();

    auto noting = std::make_shared<ThreadNotingStore>(keyring_);
    FakeShell next;
    BackEndPreparation preparation(noting);
    const auto started = setup_app(next, preparation.wait(), {});
    ASSERT_TRUE(started) << startup_failure_text(started.error());
    EXPECT_EQ(next.calls(), in_line_calls);
    const auto state = next.registered_state();
    ASSERT_TRUE(state && state->access.gateway && state->access.tables && state->access.session);
    EXPECT_TRUE(state->access.current_space && state->access.session_ended);
    EXPECT_EQ(*state->db_path, home_.path() / "data" / "Corvane" / "quillnest.db");
    EXPECT_EQ(session_tokens(*state->access.session), tokens);
    // Exactly one read is allowed: if setup_app read the keyring again on the main thread, a
    // second name would appear here.
    EXPECT_EQ(noting->readers(), (std::vector<std::string>{"start-up"}));
    ASSERT_EQ(noting->reader_ids().size(), 1u);
    // The name alone does not prove another thread; the id shows that the read did not happen on
    // this one.
    EXPECT_NE(noting->reader_ids()[0], std::this_thread::get_id());

    const auto logs = list_log_files(home_.path() / "state" / "Corvane" / "logs");
    ASSERT_EQ(logs.size(), 1u);
    std::ifstream in(logs[0].second);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(log.find("[APP] 启动 Corvane 0.1.9 linux "), std::string::npos) << log;
    // TearDown drops the state of shell_ only, so a test with a second shell does that itself.
    next.forget_state();
}

TEST_F(SetupApp, ABackEndPreparedBesideTheMainThreadThatFailedStopsBeforeAnyWindow) {
    // XDG_DATA_HOME now names a regular file, so no folder can be made below it. The temporary
    // stream closes at the end of this statement, before the preparation starts its work.
    std::ofstream(home_.path() / "data") << "a file where the data folder's parent should be";
    BackEndPreparation preparation(keyring_);
    // The preparation's failure travels through wait() into setup_app, which returns it before it
    // touches the shell.
    auto started = setup_app(shell_, preparation.wait(), {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(shell_.calls().empty());
    // With no state registered, there is nothing a window could have used.
    EXPECT_FALSE(shell_.registered_state());
    const std::string text = startup_failure_text(started.error());
    EXPECT_TRUE(text.starts_with("启动桌面客户端失败：建数据目录失败")) << text;
}

TEST_F(SetupApp, AutostartLeavesTheWindowHidden) {
    ASSERT_TRUE(setup_app(shell_, keyring_, {"--autostart"}));
    const auto calls = shell_.calls();
    // rfind from position 0 matches only at the start of the text. Without the flag the last call
    // would be present_main_window, so ending on the tray means that the window was never shown.
    EXPECT_EQ(calls.back().rfind("create_tray", 0), 0u) << calls.back();
}

TEST_F(SetupApp, AFailingDataFolderStopsBeforeAnyWindow) {
    const auto blocker = home_.path() / "data";
    std::ofstream(blocker) << "a file where the data folder's parent should be";
    // The same blocked folder as in the test above, met in line this time; the text must begin the
    // same way.
    auto started = setup_app(shell_, keyring_, {});
    ASSERT_FALSE(started);
    EXPECT_TRUE(shell_.calls().empty());
    EXPECT_FALSE(shell_.registered_state());
    const std::string text = startup_failure_text(started.error());
    EXPECT_TRUE(text.starts_with("启动桌面客户端失败：建数据目录失败")) << text;
}

TEST_F(SetupApp, WindowAndTrayFailuresStop) {
    shell_.fail_window = true;
    auto no_window = setup_app(shell_, keyring_, {});
    ASSERT_FALSE(no_window);
    EXPECT_EQ(no_window.error().full_text(), "建主窗口失败: no display");
    // The failed call is itself recorded, and being the last one it shows that no tray was
    // attempted after it.
    EXPECT_EQ(shell_.calls().back(), "create_main_window");

    log_testing::reset_writer();
    // A fresh shell starts with an empty call list, so its last call belongs to this second start.
    FakeShell no_bus;
    no_bus.fail_tray = true;
    auto no_tray = setup_app(no_bus, keyring_, {});
    ASSERT_FALSE(no_tray);
    EXPECT_EQ(no_tray.error().full_text(), "建托盘图标失败: no bus");
    EXPECT_EQ(no_bus.calls().back().rfind("create_tray", 0), 0u);
    no_bus.forget_state();
}

}  // namespace
}  // namespace corvane
