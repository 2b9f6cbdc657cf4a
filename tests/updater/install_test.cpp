// `update_install`: its refusals in order, the second verification, a failed install putting the
// package back (a newer one stored meanwhile stays), two quick presses, and the wait for a send
// that began after the check.

#include "updater/install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "support/fake_shell.h"
#include "support/feed_host.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "updater/installer.h"
#include "updater/state.h"

namespace corvane {
namespace {

using test_support::FakeShell;
using test_support::MinisignKeys;
using test_support::TempDir;

// Installs nothing: records the versions it was given and answers as told. `inside` runs in the
// middle of `install`, where the package is out of the slot.
class ScriptedInstaller final : public Installer {
public:
    std::vector<std::string> given;
    std::vector<Result<void>> answers;  // in turn; success once they run out
    std::function<void()> inside;

    Result<void> install(const ReadyPackage& package) override {
        given.push_back(package.descriptor.version);
        if (inside) inside();
        if (given.size() <= answers.size()) return answers[given.size() - 1];
        return {};
    }
    std::filesystem::path launcher() const override { return "/home/u/.local/bin/corvane"; }
};

TEST(UpdateInstallUnset, WithoutTheUpdaterOrAnInstallerItIsNotReady) {
    if (updater_shared() != nullptr) GTEST_SKIP() << "a record is already installed in this process";
    FakeShell shell;
    set_update_installer(std::make_shared<ScriptedInstaller>());
    auto answer = install_ready_update(shell);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().full_text(), "升级还没准备好");
    set_update_installer(nullptr);
    EXPECT_TRUE(shell.calls().empty());
}

// The record of this process (one per process: this suite is the only one installing it in this
// file), with a key pair and signed packages.
struct World {
    TempDir dir;
    MinisignKeys keys;
    FakeShell* shell = new FakeShell;  // lives as long as the record
    std::shared_ptr<ScriptedInstaller> installer = std::make_shared<ScriptedInstaller>();

    World() {
        auto shared = std::make_unique<UpdaterShared>();
        shared->shell = shell;
        shared->public_key = keys.public_key();
        shared->state.current = "0.1.9";
        shared->state.configured = true;
        if (!install_updater_shared(std::move(shared))) throw std::runtime_error("a record is already installed");
        set_update_installer(installer);
    }
    ~World() { set_update_installer(nullptr); }

    ReadyPackage package(const std::string& version) {
        const auto file = dir.path() / ("corvane-" + version + ".tar.zst");
        const std::string bytes = "package " + version;
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string signature = keys.sign(file, "timestamp:1\tfile:x\tversion:" + version);
        return ReadyPackage(UpdateDescriptor{version, std::nullopt, std::nullopt, "https://feed/x", signature}, bytes);
    }
    std::size_t restarts() const {
        std::size_t n = 0;
        for (const auto& call : shell->calls()) n += call.starts_with("restart ");
        return n;
    }
};

TEST(UpdateInstallCommand, RefusesInOrderVerifiesAgainAndPutsThePackageBack) {
    World world;
    Result<void> answer;

    // Nothing downloaded.
    answer = install_ready_update(*world.shell);
    EXPECT_EQ(answer.error().full_text(), "新版本还没下载好");

    // A mail going out: refused, and the package stays where it is.
    mark_ready(world.package("0.2.0"));
    {
        MailSendGuard sending;
        answer = install_ready_update(*world.shell);
        EXPECT_EQ(answer.error().full_text(), "正在发送邮件，发完再重启");
        EXPECT_EQ(held_package_version(), "0.2.0");
    }
    EXPECT_TRUE(world.installer->given.empty());

    // Bytes changed after the download: the second verification stops it before the installer.
    {
        auto tampered = take_ready_package();
        tampered->bytes += "!";
        mark_ready(std::move(*tampered));
        test_support::LogCapture log;
        answer = install_ready_update(*world.shell);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().full_text().starts_with("安装失败：")) << answer.error().full_text();
        EXPECT_TRUE(log.contains("[UPDATE] 安装新版本 0.2.0 失败："));
        EXPECT_TRUE(world.installer->given.empty());
        take_ready_package();
    }

    // A failed install: logged, the package back (with the status sent), the text to the page;
    // the second press installs the same package and restarts into the launcher.
    mark_ready(world.package("0.2.0"));
    world.installer->answers = {tl::unexpected(make_error("新版本启动失败（退出码 3）"))};
    const std::size_t calls_before = world.shell->calls().size();
    answer = install_ready_update(*world.shell);
    EXPECT_EQ(answer.error().full_text(), "安装失败：新版本启动失败（退出码 3）");
    EXPECT_EQ(held_package_version(), "0.2.0");
    const auto calls = world.shell->calls();
    EXPECT_TRUE(std::any_of(calls.begin() + static_cast<long>(calls_before), calls.end(), [](const std::string& call) {
        return call.starts_with("emit corvane:update-status ") && call.find("\"state\":\"idle\"") == std::string::npos;
    }));
    EXPECT_EQ(world.restarts(), 0u);
    EXPECT_TRUE(install_ready_update(*world.shell));
    EXPECT_EQ(world.installer->given, (std::vector<std::string>{"0.2.0", "0.2.0"}));
    EXPECT_EQ(world.shell->calls().back(), "restart /home/u/.local/bin/corvane");
    EXPECT_EQ(held_package_version(), std::nullopt);

    // A newer package stored while the older one was out: after the failure the newer one stays.
    world.installer->given.clear();
    world.installer->answers = {tl::unexpected(make_error("disk trouble"))};
    world.installer->inside = [&] { mark_ready(world.package("0.3.0")); };
    mark_ready(world.package("0.2.0"));
    answer = install_ready_update(*world.shell);
    EXPECT_EQ(answer.error().full_text(), "安装失败：disk trouble");
    EXPECT_EQ(held_package_version(), "0.3.0");
    world.installer->inside = nullptr;

    // Two quick presses: the second finds the slot empty while the first installs.
    world.installer->given.clear();
    world.installer->answers.clear();
    std::promise<void> entered;
    std::promise<void> go_on;
    world.installer->inside = [&] {
        entered.set_value();
        go_on.get_future().wait();
    };
    std::thread first([&] { answer = install_ready_update(*world.shell); });
    entered.get_future().wait();
    EXPECT_EQ(install_ready_update(*world.shell).error().full_text(), "新版本还没下载好");
    go_on.set_value();
    first.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(world.installer->given, (std::vector<std::string>{"0.3.0"}));
    world.installer->inside = nullptr;

    // A restart that cannot happen after a good install says so; the new version is in place.
    world.shell->fail_restart = true;
    mark_ready(world.package("0.4.0"));
    answer = install_ready_update(*world.shell);
    EXPECT_TRUE(answer.error().full_text().starts_with("新版本已经装好，重启失败：exec refused"))
        << answer.error().full_text();
    world.shell->fail_restart = false;

    // The send wait: with no send the restart follows at once; a send begun after the check holds
    // the restart back until it ends.
    std::vector<std::size_t> in_flight_at_restart;
    const std::size_t restarts_before = world.restarts();
    world.shell->on_restart = [&] { in_flight_at_restart.push_back(mails_in_flight()); };
    mark_ready(world.package("0.4.0"));
    EXPECT_TRUE(install_ready_update(*world.shell));
    std::promise<void> installed;
    std::unique_ptr<MailSendGuard> late_send;
    world.installer->inside = [&] {
        late_send = std::make_unique<MailSendGuard>();
        installed.set_value();
    };
    mark_ready(world.package("0.4.1"));
    std::thread pressing([&] { answer = install_ready_update(*world.shell); });
    installed.get_future().wait();
    const std::size_t restarts_while_sending = world.restarts();
    late_send.reset();
    pressing.join();
    EXPECT_TRUE(answer);
    EXPECT_EQ(restarts_while_sending, restarts_before + 1);  // only the one without a send
    EXPECT_EQ(world.restarts(), restarts_before + 2);
    EXPECT_EQ(in_flight_at_restart, (std::vector<std::size_t>{0, 0}));
    world.shell->on_restart = nullptr;
}

TEST(MailsInFlightWait, ReturnsAtOnceOrWhenTheLastSendEnds) {
    wait_until_no_mails_in_flight();  // none in flight: returns at once
    auto sending = std::make_unique<MailSendGuard>();
    auto second = std::make_unique<MailSendGuard>();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        wait_until_no_mails_in_flight();
        returned = true;
    });
    second.reset();
    sending.reset();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(mails_in_flight(), 0u);
}

}  // namespace
}  // namespace corvane
