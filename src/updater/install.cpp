#include "updater/install.h"

#include <fmt/format.h>

#include <mutex>

#include "program/shell_port.h"
#include "base/logging.h"
#include "updater/installer.h"
#include "updater/minisign.h"
#include "updater/state.h"

namespace corvane {

namespace {

std::mutex g_installer_lock;
std::shared_ptr<Installer> g_installer;  // guarded by g_installer_lock

}  // namespace

void set_update_installer(std::shared_ptr<Installer> installer) {
    std::lock_guard hold(g_installer_lock);
    g_installer = std::move(installer);
}

std::shared_ptr<Installer> update_installer() {
    std::lock_guard hold(g_installer_lock);
    return g_installer;
}

Result<void> install_ready_update(Shell& shell) {
    UpdaterShared* shared = updater_shared();
    const std::shared_ptr<Installer> installer = update_installer();
    if (shared == nullptr || installer == nullptr) return fail("升级还没准备好");
    if (mails_in_flight() > 0) return fail("正在发送邮件，发完再重启");
    std::optional<ReadyPackage> package = take_ready_package();
    if (!package) return fail("新版本还没下载好");

    // The key is set once before the record is installed and never changed, so it is read
    // without the lock.
    Result<void> installed = verify_package_signature(package->bytes, package->descriptor.signature,
                                                      shared->public_key, package->descriptor.version);
    if (installed) installed = installer->install(*package);
    if (!installed) {
        const std::string why = installed.error().full_text();
        log_line(fmt::format("[UPDATE] 安装新版本 {} 失败：{}", package->descriptor.version, why));
        restore_ready_package(std::move(*package));
        return fail(fmt::format("安装失败：{}", why));
    }
    log_line(fmt::format("[UPDATE] 新版本 {} 装好了，重启", package->descriptor.version));
    wait_until_no_mails_in_flight();
    auto restarted = shell.restart(installer->launcher());
    if (!restarted) {
        // The new version is in place and starts next time; only this restart failed.
        const std::string why = restarted.error().full_text();
        log_line(fmt::format("[UPDATE] 重启失败：{}", why));
        return fail(fmt::format("新版本已经装好，重启失败：{}，请手动重启 Corvane", why));
    }
    return {};
}

}  // namespace corvane
