// The page's `update_install`: installs the package the update task downloaded and verified,
// then restarts into it. Only the user's press starts it; it refuses while mails are being sent.
#pragma once

#include <memory>

#include "base/error.h"

namespace corvane {

class Installer;
class Shell;

// The installer `update_install` uses for the rest of the process (the updater's set-up gives the
// user's layout; the headless harness a temporary one). Any thread.
void set_update_installer(std::shared_ptr<Installer> installer);
std::shared_ptr<Installer> update_installer();

// In order: "升级还没准备好" without the updater's record (or without an installer), "正在发送邮件，
// 发完再重启" while a mail is being sent, "新版本还没下载好" when no package is held. Then the
// package is taken out, its signature verified again against the record's key, and installed.
// A failure is logged "[UPDATE] 安装新版本 <v> 失败：…", the package is put back and the answer is
// "安装失败：{}". After a successful install it waits until no mail is in flight (a send begun
// after the check above is not cut off), then asks the shell to restart into the launcher; that
// does not return unless the restart fails.
Result<void> install_ready_update(Shell& shell);

}  // namespace corvane
