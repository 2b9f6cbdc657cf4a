#include "app/setup_app.h"

#include <fmt/format.h>

#include <memory>

#include "api/shell/shell_cache.h"
#include "api/works/email_state_follow.h"
#include "app/app.h"
#include "core/app_state.h"
#include "app/background_services.h"
#include "app/deep_links.h"
#include "gateway/config.h"
#include "kit/kit_engine.h"
#include "mail/net.h"
#include "runtime/named_thread.h"
#include "base/unicode.h"
#include "base/logging.h"
#include "app/main_window.h"
#include "program/shell_port.h"
#include "app/tray.h"
#include "app/autostart.h"
#include "updater/installer.h"

namespace corvane {

namespace {

// Without a gateway the program runs with its local features only; handlers that need the
// gateway answer that it is missing.
std::optional<GatewayClient> load_gateway(const AppPaths& paths) {
    auto gateway = load_gateway_config(paths.data_folder);
    if (!gateway)
        log_line(fmt::format(
            "[STONEWICK] 没配置工作流地址和令牌：开发时写项目根目录 .env.local，正式包写 {}",
            paths.settings_file.string()));
    return gateway;
}

// Mail servers on this computer (the demo mailbox of scripts/run) are reached for this run only
// through these settings: host names that resolve to 127.0.0.1 (the mailbox form takes no IP or
// localhost) and the CA of their certificate. Nothing of them is stored.
void install_local_mail_servers() {
    if (auto hosts = env_or_file_setting(build_time_settings(), net::kMailLoopbackHostsSetting,
                                         std::nullopt)) {
        std::vector<std::string> names;
        std::string_view rest = *hosts;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view name = trim_unicode_space(rest.substr(0, comma));
            if (!name.empty()) names.emplace_back(name);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        log_line(fmt::format("[MAIL] 这次运行这些邮件服务器在本机：{}", *hosts));
        net::set_loopback_names(std::move(names));
    }
    if (auto ca_file = env_or_file_setting(build_time_settings(), net::kMailExtraCaFileSetting,
                                           std::nullopt)) {
        log_line(fmt::format("[MAIL] 这次运行另外信任证书 {}", *ca_file));
        net::set_extra_trust(*ca_file);
    }
}

}  // namespace

Result<PreparedBackEnd> prepare_back_end(std::shared_ptr<CredentialStore> keyring) {
    auto back_end = start_back_end();
    if (!back_end) return fail(back_end.error());
    install_crash_capture(back_end->paths.crash_folder);
    std::optional<GatewayClient> gateway = load_gateway(back_end->paths);
    // Loads the saved session, so the page's first request already finds the user signed in.
    GatewayAccess access = open_gateway_access(std::move(gateway), std::move(keyring));
    return PreparedBackEnd{std::move(*back_end), std::move(access)};
}

BackEndPreparation::BackEndPreparation(std::shared_ptr<CredentialStore> keyring)
    : keyring_(std::move(keyring)) {
    auto thread = spawn_named_thread("start-up", [this] { result_ = prepare_back_end(keyring_); });
    if (thread) thread_ = std::move(*thread);
}

BackEndPreparation::~BackEndPreparation() {
    if (thread_.joinable()) thread_.join();
}

Result<PreparedBackEnd> BackEndPreparation::wait() {
    if (thread_.joinable()) thread_.join();
    else if (!result_) result_ = prepare_back_end(keyring_);
    // Only a panic on the thread (reported there) leaves no result.
    if (!result_) return fail("准备后端时出了意外");
    return std::move(*result_);
}

Result<void> setup_app(Shell& shell, std::shared_ptr<CredentialStore> keyring,
                       const std::vector<std::string>& args) {
    return setup_app(shell, prepare_back_end(std::move(keyring)), args);
}

Result<void> setup_app(Shell& shell, Result<PreparedBackEnd> prepared,
                       const std::vector<std::string>& args) {
    if (!prepared) return fail(prepared.error());
    const BackEndStart& back_end = prepared->back_end;
    const AppPaths& paths = back_end.paths;
    if (auto engine = init_kit_engine(); !engine) return fail(engine.error());
    record_session_entry_name(fmt::format("{}.session", kAppIdentifier));

    install_local_mail_servers();

    AppState state;
    state.shell = &shell;
    state.db_path = std::make_shared<const std::filesystem::path>(back_end.db_path);
    state.sync_wake = std::make_shared<WakeSignal>();
    state.process_wake = std::make_shared<WakeSignal>();
    state.work_state_engine = std::make_shared<const WorkStateEngine>(kit_work_state_engine());
    try {
        state.blocking_pool = std::make_shared<WorkerPool>();
    } catch (const std::exception& error) {
        return fail("建工作线程失败", make_error(error.what()));
    }
    state.access = std::move(prepared->access);
    state.access.current_space = [db_path = state.db_path] { return load_current_space(*db_path); };
    state.access.session_ended = [] {
        set_tray_unread_count(0);
        refresh_tray();
    };

    start_mail_sync(state);
    start_changes_watcher(state);
    start_crash_upload(state);
    init_analytics(paths.data_folder, kAppIdentifier, state);
    track_session_started();
    init_updater(shell, paths.data_folder);
    // A login entry written by a copy that ran from a version folder of the per-user install
    // starts the launcher from now on, so it follows the updates.
    if (auto layout = user_install_layout()) {
        if (auto refreshed = refresh_autostart_entry(autostart_entry_path(paths.config_folder), *layout);
            !refreshed)
            log_line(fmt::format("[APP] 更新开机自动启动项失败：{}", refreshed.error().full_text()));
    }

    shell.register_state(state);

    if (auto window = shell.create_main_window(); !window)
        return fail("建主窗口失败", window.error());
    if (auto tray = setup_tray(shell); !tray) return fail("建托盘图标失败", tray.error());
    show_main_window_unless_autostart(shell, args);
    start_deep_links(shell, args);
    return {};
}

std::string startup_failure_text(const Error& error) {
    return fmt::format("启动桌面客户端失败：{}", error.full_text());
}

}  // namespace corvane
