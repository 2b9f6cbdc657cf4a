// Set-up of the updater: the feed address template from the settings, and the one record that
// start-up installs, configured only with an https feed and a key.

#include "updater/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app/background_services.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "program/build_settings.h"

namespace corvane {
namespace {

// The tests append the refused address straight after this prefix, so the logged line has to end
// in the address exactly as the row spells it.
constexpr const char* kHttpsLine = "[UPDATE] 下载目录要是 https 地址：";
constexpr const char* kNotConfiguredLine =
    "[UPDATE] 没配下载目录（CORVANE_UPDATE_URL）或升级公钥（CORVANE_UPDATER_PUBKEY 构建设置）：不检查升级";
constexpr const char* kTestKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";

// An unset `url` or `channel` stands for a setting that is absent, which differs from one that is
// present but unusable.
struct EndpointRow {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> channel;
    std::optional<std::string> endpoint;  // none: refused with the https line naming `logged`
    const char* logged = "";
};

// The built-in feed is handed in with each row, so the refused rows also show that a bad `url`
// does not fall back to it: plain http gives no endpoint although a good feed is at hand. Only an
// absent `url` takes the built-in one.
TEST(UpdateEndpoint, FromTheSettings) {
    const std::string feed = "https://pkg.example.com/corvane-client-pkg/desktop";
    const std::vector<EndpointRow> rows = {
        {"three trailing slashes", "https://feed.example.com/up///", std::nullopt,
         "https://feed.example.com/up/stable/{{target}}-{{arch}}.json"},
        {"blanks around the address", "  https://feed.example.com \t", std::nullopt,
         "https://feed.example.com/stable/{{target}}-{{arch}}.json"},
        {"bare scheme", "https://", std::nullopt, std::nullopt, "https:"},
        {"upper-case scheme", "HTTPS://feed.example.com", std::nullopt, std::nullopt,
         "HTTPS://feed.example.com"},
        {"plain http", "http://feed.example.com/", std::nullopt, std::nullopt,
         "http://feed.example.com"},
        {"beta with blanks and a capital", "https://f.example", " Beta ",
         "https://f.example/beta/{{target}}-{{arch}}.json"},
        {"another word", "https://f.example", "nightly",
         "https://f.example/stable/{{target}}-{{arch}}.json"},
        {"stable in capitals", "https://f.example", "STABLE",
         "https://f.example/stable/{{target}}-{{arch}}.json"},
        {"no settings at all", std::nullopt, std::nullopt,
         feed + "/stable/{{target}}-{{arch}}.json"},
    };
    for (const auto& row : rows) {
        // Made anew for each row, so that a refusal logged for one row cannot decide the check of
        // the next.
        test_support::LogCapture log;
        UpdateFeedSettings settings{row.url, row.channel, feed};
        EXPECT_EQ(resolve_update_endpoint(settings), row.endpoint) << row.name;
        if (row.endpoint) {
            EXPECT_FALSE(log.contains(kHttpsLine)) << row.name;
        } else {
            EXPECT_TRUE(log.contains(std::string(kHttpsLine) + row.logged)) << row.name;
        }
    }
}

// With neither a setting nor a built-in feed no address was refused, so the https line must stay
// out of the log. The line about the missing configuration belongs to the set-up, not to this
// function.
TEST(UpdateEndpoint, ABuildWithoutAFeedOnlySaysSoOnce) {
    test_support::LogCapture log;
    EXPECT_EQ(resolve_update_endpoint(UpdateFeedSettings{}), std::nullopt);
    EXPECT_FALSE(log.contains(kHttpsLine));
}

TEST(UpdateSetup, RefusedAddressLogsBothLines) {
    test_support::LogCapture log;
    test_support::FakeShell shell;
    UpdaterSetup setup;
    setup.feed.url = "http://feed.example.com";
    setup.public_key = kTestKey;
    setup.current_version = "0.1.9";
    // The record is one per process and a later set-up is dropped, so after another test has
    // installed one, the checks below would read that test's record.
    if (updater_shared() != nullptr) GTEST_SKIP() << "a record is already installed in this process";
    // The null result means only that there is nothing to run. The record is installed all the
    // same, which lets the status below answer "idle" and not configured.
    EXPECT_EQ(setup_updater(shell, setup), nullptr);
    const auto lines = log.lines();
    std::vector<std::string> updater_lines;
    // Lines of other parts of the program are left out, so the count and the order below concern
    // the updater alone.
    for (const auto& line : lines)
        if (line.starts_with("[UPDATE]")) updater_lines.push_back(line);
    ASSERT_EQ(updater_lines.size(), 2u);
    EXPECT_EQ(updater_lines[0], std::string(kHttpsLine) + "http://feed.example.com");
    EXPECT_EQ(updater_lines[1], kNotConfiguredLine);
    ASSERT_NE(updater_shared(), nullptr);
    EXPECT_EQ(snapshot_update_status()["configured"], false);
    EXPECT_EQ(snapshot_update_status()["state"], "idle");
    EXPECT_EQ(updater_shared()->endpoint, std::nullopt);
}

// Sets an environment variable for one test.
class ConfigScopedEnv {
public:
    // The value replaces one already set, and the destructor removes the variable instead of
    // bringing an earlier value back. Two objects may share a name, as `url` and `other` do below:
    // the second removal finds nothing and does no harm. Only the pointer is kept, so the name
    // must outlive the object; the tests pass literals.
    ConfigScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
    ~ConfigScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

void write_settings(const test_support::TempDir& dir, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // set-up reads it.
    std::ofstream(dir.path() / "stonewick.json") << text;
}

TEST(InitUpdater, EnvironmentWinsAndASecondCallChangesNothing) {
    if (updater_shared() != nullptr) GTEST_SKIP() << "a record is already installed in this process";
    test_support::TempDir data;
    // The file sets both values and the environment only the address. The expected endpoint
    // therefore mixes them: host and path from the variable, "beta" from the file.
    write_settings(data, R"({"updateUrl": "https://file.example.com/feed", "updateChannel": "beta"})");
    ConfigScopedEnv url("CORVANE_UPDATE_URL",
                        "https://127.0.0.1:9/feed/");  // nothing listens there
    test_support::FakeShell shell;
    test_support::LogCapture log;
    // The blanks and the line break around the key have to be gone from the record, which is
    // compared with the bare key below.
    init_updater_with_key(shell, data.path(), std::string("  ") + kTestKey + "\n", std::nullopt);
    UpdaterShared* record = updater_shared();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->endpoint, "https://127.0.0.1:9/feed/beta/{{target}}-{{arch}}.json");
    EXPECT_EQ(record->public_key, kTestKey);
    const auto status = snapshot_update_status();
    EXPECT_EQ(status["configured"], true);
    EXPECT_EQ(status["state"], "idle");
    EXPECT_EQ(status["current"], CORVANE_VERSION);
    EXPECT_FALSE(log.contains(kNotConfiguredLine));

    // The second set-up is dropped: the first record, unchanged, stays.
    ConfigScopedEnv other("CORVANE_UPDATE_URL", "https://elsewhere.example.com");
    test_support::FakeShell second;
    // An empty key and another address: if this call had any effect, the endpoint would change or
    // `configured` would turn false.
    init_updater_with_key(second, data.path(), "", std::nullopt);
    EXPECT_EQ(updater_shared(), record);
    EXPECT_EQ(record->shell, &shell);
    EXPECT_EQ(record->endpoint, "https://127.0.0.1:9/feed/beta/{{target}}-{{arch}}.json");
    EXPECT_EQ(snapshot_update_status()["configured"], true);
}

TEST(InitUpdaterWithoutKey, StaysUnconfiguredAndIdle) {
    if (updater_shared() != nullptr) GTEST_SKIP() << "a record is already installed in this process";
    if (!updater_public_key().empty()) GTEST_SKIP() << "this build carries an updater key";
    test_support::TempDir data;
    ConfigScopedEnv url("CORVANE_UPDATE_URL", "https://env.example.com/feed");
    test_support::FakeShell shell;
    test_support::LogCapture log;
    init_updater(shell, data.path());  // a build without a key, as every dev and CI build
    ASSERT_NE(updater_shared(), nullptr);
    // The address in the environment is a good https one, yet without a key the record gets no
    // endpoint.
    EXPECT_EQ(updater_shared()->endpoint, std::nullopt);
    EXPECT_TRUE(log.contains(kNotConfiguredLine));
    const auto status = snapshot_update_status();
    EXPECT_EQ(status["configured"], false);
    EXPECT_EQ(status["state"], "idle");
    // No task takes the wake-up: the permit stays.
    update_check();
    // A zero wait only polls: it succeeds if the permit is already there and does not block the
    // test otherwise.
    EXPECT_TRUE(updater_shared()->update_wakeup->wait_for(std::chrono::nanoseconds(0)));

    // Sends that all overlap: the page hears of the first start and the last end only.
    constexpr int kSenders = 16;
    std::latch all_started(kSenders);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&all_started] {
            // The guard must exist before the thread arrives at the latch. No guard can then end
            // until all 16 exist, so the count climbs from 0 to 16 before it falls. Arriving first
            // would let one send end before the next begins, and the page would hear of extra
            // starts and ends.
            MailSendGuard sending;
            all_started.arrive_and_wait();
        });
    }
    for (auto& sender : senders) sender.join();
    // One entry for each status event, in the order sent; a surplus event of either kind makes the
    // comparison fail.
    std::vector<bool> sending;
    for (const auto& call : shell.calls())
        if (call.starts_with("emit corvane:update-status "))
            sending.push_back(call.find("\"sending\":true") != std::string::npos);
    EXPECT_EQ(sending, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace corvane
