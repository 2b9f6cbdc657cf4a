// The keyring entry of the saved session through a real Secret Service: gnome-keyring on a
// private D-Bus session bus (dbus-run-session) with its keyring files in a temp folder. Started
// once for the suite, because GLib keeps one session-bus connection per process.
#include "shell/credential_store_secret.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "session/session_store.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// The shell's "command -v" exits with 0 when it finds the program, and that makes system return 0
// too.
bool on_path(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// dbus-run-session running gnome-keyring's secrets component until its standard input closes.
class PrivateKeyring {
public:
    // Starts the session with a pipe on its input and one on its output, then collects the bus
    // address that the child prints as one line. If the pipes cannot be made or the keyring does
    // not start, address_ stays empty, which SetUp turns into a test failure.
    PrivateKeyring() {
        std::filesystem::create_directories(home_.path() / "data");
        std::filesystem::create_directories(home_.path() / "run");
        // The XDG rules want a runtime folder that its owner alone may enter.
        std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
        int to_child[2];
        int from_child[2];
        // The flag closes the original pipe ends at exec, while the dup2 copies on 0 and 1 stay
        // open. Without it the child would hold the write end of its own input and never see that
        // input end.
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        std::string data = (home_.path() / "data").string();
        std::string run = (home_.path() / "run").string();
        std::string home = home_.path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);  // the bus daemon with it, for the kill below
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            // Nothing of the bus may keep the test's own error output open: a daemon left behind
            // would hold ctest's pipe and make it wait for the test's time-out.
            int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) ::dup2(quiet, 2);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            // The address is printed after the daemon has started, so reading it also means the
            // keyring is unlocked. The cat then keeps the session alive until its input closes.
            const char* script =
                "printf test-password | gnome-keyring-daemon --unlock --components=secrets "
                ">/dev/null 2>&1 && echo \"$DBUS_SESSION_BUS_ADDRESS\" && exec cat >/dev/null";
            ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script, nullptr);
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        // The parent's ends: closing stdin_ ends the cat in the script, and a read from stdout_
        // gives 0 once the child's side is gone.
        stdin_ = to_child[1];
        stdout_ = from_child[0];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each poll lasts at most 100 ms so that the 20 s limit is checked again even when nothing
        // arrives. Reading byte by byte stops right at the newline, and an early end of output
        // leaves the loop at once.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{stdout_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char c;
            if (::read(stdout_, &c, 1) <= 0) break;
            if (c == '\n') break;
            address_ += c;
        }
    }

    // Closing the input comes first, since it is what asks the session to end; waiting before it
    // would run into the time limit.
    ~PrivateKeyring() {
        if (stdin_ >= 0) ::close(stdin_);
        if (stdout_ >= 0) ::close(stdout_);
        // Without a child pid_ is -1, and waitpid would take that to mean any child of this
        // process.
        if (pid_ <= 0) return;
        // Gives the session 100 rounds of 50 ms, about 5 s, to end by itself. After that the
        // negative pid kills the whole process group that the child set up, and the last waitpid
        // collects it.
        for (int waited = 0; waited < 100; ++waited) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    const std::string& address() const { return address_; }

private:
    test_support::TempDir home_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string address_;
};

class SecretCredentials : public ::testing::Test {
protected:
    // A missing program leaves keyring_ null and the tests are skipped; programs that are there
    // but give no address make them fail instead.
    static void SetUpTestSuite() {
        if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) return;
        keyring_ = new PrivateKeyring();
        // This has to come before the first store is used, because the process's one bus
        // connection goes to the address that is set when it is made.
        if (!keyring_->address().empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->address().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete keyring_;
        keyring_ = nullptr;
    }
    void SetUp() override {
        if (keyring_ == nullptr) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
        ASSERT_FALSE(keyring_->address().empty()) << "gnome-keyring did not start";
    }

    static PrivateKeyring* keyring_;
};

PrivateKeyring* SecretCredentials::keyring_ = nullptr;

TEST_F(SecretCredentials, WriteReadReplaceRemove) {
    SecretCredentialStore store;
    const std::string key = "http://127.0.0.1:1/workflow/a";
    // Two layers: the outer result tells whether the lookup worked, the inner optional whether
    // there is an entry. An unknown key is a lookup that worked and found nothing.
    auto missing = store.read(key);
    ASSERT_TRUE(missing.has_value()) << missing.error().full_text();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(store.write(key, R"({"email":"邮件@example.com"})"));
    EXPECT_EQ(store.read(key).value(),
              std::optional<std::string>(R"({"email":"邮件@example.com"})"));
    ASSERT_TRUE(store.write(key, "second"));
    EXPECT_EQ(store.read(key).value(), std::optional<std::string>("second"));

    ASSERT_TRUE(store.remove(key));
    EXPECT_FALSE(store.read(key).value().has_value());
    EXPECT_TRUE(store.remove(key));  // already gone: no error
}

TEST_F(SecretCredentials, EachGatewayKeepsItsOwnEntry) {
    SecretCredentialStore store;
    ASSERT_TRUE(store.write("https://one.example.com/workflow/p", "one"));
    ASSERT_TRUE(store.write("https://one.example.com/workflow/q", "q"));
    EXPECT_EQ(store.read("https://one.example.com/workflow/p").value(),
              std::optional<std::string>("one"));
    EXPECT_EQ(store.read("https://one.example.com/workflow/q").value(),
              std::optional<std::string>("q"));
    // The two keys share this beginning, yet it finds neither: a key has to match as a whole.
    EXPECT_FALSE(store.read("https://one.example.com/workflow").value().has_value());
    store.remove("https://one.example.com/workflow/p");
    EXPECT_EQ(store.read("https://one.example.com/workflow/q").value(),
              std::optional<std::string>("q"));
    // The suite shares one keyring, so the entry is taken out rather than left for other tests.
    store.remove("https://one.example.com/workflow/q");
}

TEST_F(SecretCredentials, SessionSurvivesARestart) {
    const std::string server = "https://gw.example.com/workflow/quillnest";
    Tokens tokens{"a@example.com", "access", 1'700'000'000, std::string(40, 'r')};
    {
        // Each load gets a credential store of its own, so the tokens can reach the second one
        // through the keyring alone.
        auto store = load_session(server, std::make_shared<SecretCredentialStore>());
        ASSERT_TRUE(store_session(*store, tokens));
    }
    auto restarted = load_session(server, std::make_shared<SecretCredentialStore>());
    EXPECT_EQ(session_tokens(*restarted), tokens);
    EXPECT_TRUE(store_session(*restarted, std::nullopt));
    EXPECT_FALSE(is_signed_in(*load_session(server, std::make_shared<SecretCredentialStore>())));
}

}  // namespace
}  // namespace corvane
