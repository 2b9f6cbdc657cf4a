/*
 * Joins the long-running services of the back end to start-up, the window's focus events and the
 * page's commands. The mail functions wrap rounds of other services as callbacks over a copy of
 * AppState and hand them to the mail supervisors. The updater functions read the settings, set up
 * the shared updater and its installer, and then start the task that the later calls wake,
 * postpone or query. Stopping goes through the services in turn and reports whether those given a
 * time limit kept it.
 */
#include "app/background_services.h"

#include <fmt/format.h>

#include <atomic>

#include "analytics/client_key.h"
#include "analytics/init.h"
#include "api/attachments/round.h"
#include "api/changes/changes_feed.h"
#include "api/label_ai/orl_reclassify.h"
#include "api/mailbox_access/account_refresh.h"
#include "api/screening/round.h"
#include "api/tidy/group_progress.h"
#include "api/tidy/round.h"
#include "api/works/work_jobs.h"
#include "gateway/config.h"
#include "program/build_settings.h"
#include "app/autostart.h"
#include "app/crash_upload.h"
#include "docs/extract_parent.h"
#include "base/logging.h"
#include "mail/mailbox_removal.h"
#include "updater/config.h"
#include "updater/install.h"
#include "updater/installer.h"
#include "updater/state.h"
#include "updater/task.h"

namespace corvane {

// Takes the mail layer's hooks whole and replaces only refresh. The lambda holds its own copy of
// the state because it is called after this function has returned, when a captured reference could
// dangle.
SyncRoundHooks mail_sync_hooks(const AppState& state) {
    SyncRoundHooks hooks = mail_layer_sync_hooks();
    hooks.refresh = [state](const MailContext&) { return refresh_mail_accounts(state); };
    return hooks;
}

// The attachment, screening and work job steps pass on the mailbox ids they receive; the others
// work from the state alone. The MailContext goes unused, since each service is handed the
// captured state instead.
ProcessingSteps mail_processing_steps(const AppState& state) {
    ProcessingSteps steps;
    steps.attachments = [state](const MailContext&, const std::vector<std::string>& mailbox_ids) {
        run_attachment_round(state, mailbox_ids);
    };
    steps.screening = [state](const MailContext&, const std::vector<std::string>& mailbox_ids) {
        return run_screening_round(state, mailbox_ids);
    };
    // The round's count of relabelled mail is for its tests; the processing round ignores it.
    steps.reclassify = [state](const MailContext&) { (void)run_reclassify_round(state); };
    steps.tidy = [state](const MailContext&) { run_tidy_round(state); };
    steps.work_jobs = [state](const MailContext&, const std::vector<std::string>& mailbox_ids) {
        run_work_jobs_round(state, mailbox_ids);
    };
    steps.tidy_progress = [state](const MailContext&) { refresh_tidy_group_progress(state); };
    return steps;
}

void record_session_entry_name(std::string_view) {}
// Without a database path the removals are skipped, but the supervisors are still started.
void start_mail_sync(const AppState& state) {
    // A removal the last run did not finish goes on; its mailbox is out of every list already.
    if (state.db_path) start_mailbox_removals(*state.db_path);
    start_mail_supervisors(mail_context(state), mail_sync_hooks(state), mail_processing_steps(state));
}
void start_changes_watcher(const AppState& state) { start_changes_feed(state); }
bool stop_background_services(std::chrono::milliseconds grace) {
    bool ended = stop_mail_supervisors(grace);
    // The stop call stands left of &&, so it runs even when an earlier part was late; the other
    // way round would skip it. The graces add up: with 2 s given, the three waits can take about 6
    // s.
    ended = stop_changes_feed(grace) && ended;
    ended = stop_crash_upload(grace) && ended;
    docs::stop_extract_parents();
    return ended;
}
void init_analytics(const std::filesystem::path& data_folder, std::string_view identifier,
                    const AppState& state) {
    UploaderContext context;
    context.gateway = state.access.gateway;
    context.session = state.access.session;
    context.client_key = analytics_client_key();
    // The third argument's type selects the overload that takes an UploaderContext, so this is not
    // a recursive call.
    init_analytics(data_folder, identifier, std::move(context));
}
void init_updater(Shell& shell, const std::filesystem::path& data_folder) {
    init_updater_with_key(shell, data_folder, updater_public_key(), std::nullopt);
}
void init_updater_with_key(Shell& shell, const std::filesystem::path& data_folder,
                           std::string_view public_key, std::optional<std::string> test_ca_file) {
    const Config file = read_config_file(data_folder);
    UpdaterSetup setup;
    setup.feed.url = env_or_file_setting(build_time_settings(), "CORVANE_UPDATE_URL", file.update_url);
    setup.feed.channel =
        env_or_file_setting(build_time_settings(), "CORVANE_UPDATE_CHANNEL", file.update_channel);
    setup.feed.default_feed = updater_default_feed();
    setup.public_key = std::string(public_key);
    setup.current_version = running_version();
    UpdaterShared* configured = setup_updater(shell, setup);
    if (configured == nullptr) return;
    // Installing needs the user's layout; a copy running from elsewhere is told so when it tries.
    auto layout = user_install_layout();
    auto program = running_program_path();
    if (layout && program)
        set_update_installer(std::make_shared<LinuxInstaller>(std::move(*layout), std::move(*program),
                                                              InstallerOptions{updater_unpacked_cap()}));
    else
        log_line(fmt::format("[UPDATE] 找不到按用户安装的位置：{}",
                             (layout ? program.error() : layout.error()).full_text()));
    UpdateTaskOptions task;
    task.version = setup.current_version;
    task.ca_file = std::move(test_ca_file);
    start_update_task(*configured, std::move(task));
}

void wake_changes_watcher(bool focused) {
    // The flag is stored before the wake, so the woken feed finds the new focus state. Losing the
    // focus changes the flag and wakes nothing.
    set_main_window_focused(focused);
    if (focused) wake_changes_feed();
}
void recheck_update_on_focus(bool focused) { wake_update_on_focus(focused); }

nlohmann::ordered_json update_status() { return snapshot_update_status(); }
void update_check() { wake_update_task(); }
void update_later() { postpone_update_restart(); }
Result<void> update_install(Shell& shell) { return install_ready_update(shell); }

}  // namespace corvane
