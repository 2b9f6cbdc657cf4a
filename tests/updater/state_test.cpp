// The count of mails in flight and the status pushes it causes: once a record is installed, the
// page hears of the first send starting and the last one ending, and of nothing in between.

#include "updater/state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

// The one record of this process, reporting to a shell that lives as long.
test_support::FakeShell* recording_shell() {
    static test_support::FakeShell* shell = [] {
        auto* made = new test_support::FakeShell;
        auto shared = std::make_unique<UpdaterShared>();
        shared->shell = made;
        shared->state.current = "0.1.9";
        install_updater_shared(std::move(shared));
        return made;
    }();
    return updater_shared() != nullptr && updater_shared()->shell == shell ? shell : nullptr;
}

std::vector<std::string> pushes(const test_support::FakeShell& shell) {
    std::vector<std::string> out;
    for (const auto& call : shell.calls())
        if (call.starts_with("emit corvane:update-status ")) out.push_back(call);
    return out;
}

bool shows_sending(const std::string& push) { return push.find("\"sending\":true") != std::string::npos; }

TEST(MailsInFlight, WithoutARecordTheyOnlyCount) {
    if (updater_shared() != nullptr) GTEST_SKIP() << "a record is already installed in this process";
    begin_mail_send();
    EXPECT_EQ(mails_in_flight(), 1u);
    const auto status = snapshot_update_status();
    EXPECT_EQ(status["sending"], false);
    EXPECT_EQ(status["state"], "");
    end_mail_send();
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST(MailsInFlight, OverlappingSendsPushOnceEachWay) {
    test_support::FakeShell* shell = recording_shell();
    ASSERT_NE(shell, nullptr);
    const std::size_t before = pushes(*shell).size();
    {
        MailSendGuard first;
        ASSERT_EQ(pushes(*shell).size(), before + 1);
        EXPECT_TRUE(shows_sending(pushes(*shell).back()));
        {
            MailSendGuard second;
            EXPECT_EQ(mails_in_flight(), 2u);
        }
        EXPECT_EQ(pushes(*shell).size(), before + 1);
    }
    ASSERT_EQ(pushes(*shell).size(), before + 2);
    EXPECT_FALSE(shows_sending(pushes(*shell).back()));
    EXPECT_EQ(mails_in_flight(), 0u);

    // The default status is no longer answered once the record is there.
    EXPECT_EQ(snapshot_update_status()["state"], "idle");
    EXPECT_EQ(snapshot_update_status()["current"], "0.1.9");
}

TEST(MailsInFlight, AnExceptionStillLowersTheCount) {
    try {
        MailSendGuard sending;
        throw std::runtime_error("SMTP session blew up");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST(MailsInFlight, ManyThreadsPushAsOftenOnAsOff) {
    test_support::FakeShell* shell = recording_shell();
    ASSERT_NE(shell, nullptr);
    const std::size_t before = pushes(*shell).size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 300; ++i) MailSendGuard sending;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mails_in_flight(), 0u);
    const auto all = pushes(*shell);
    const std::size_t made = all.size() - before;
    EXPECT_GE(made, 2u);
    EXPECT_EQ(made % 2, 0u);
}

TEST(MailsInFlight, AFailedPushIsLogged) {
    test_support::FakeShell* shell = recording_shell();
    ASSERT_NE(shell, nullptr);
    test_support::LogCapture log;
    shell->fail_emit = true;
    { MailSendGuard sending; }
    shell->fail_emit = false;
    EXPECT_TRUE(log.contains("[UPDATE] 通知页面失败：no page"));
    EXPECT_EQ(mails_in_flight(), 0u);
}

}  // namespace
}  // namespace corvane
