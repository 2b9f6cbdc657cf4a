// Where start-up and the window's events reach the services of other parts of the back end: mail
// sync, the change watcher, crash capture and upload, analytics, the updater, logs. Each function
// is its service's entry point; a service that is not built yet does nothing here and answers its
// page commands as a service that never started. None of them blocks or fails start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/track_event.h"
#include "base/error.h"
#include "core/window_focus.h"
#include "mail/sync_round.h"
#include "mail/sync_supervisor.h"

namespace corvane {

struct AppState;
class Shell;

// --- The mail loops' hooks as the program runs them: the sync round's (the mail layer's own
// with the mailbox service's registry refresh) and the processing round's six steps (attachment
// reading, screening, ORL reclassification, tidy, work jobs, tidy progress), each from its
// service, over `state`.
SyncRoundHooks mail_sync_hooks(const AppState& state);
ProcessingSteps mail_processing_steps(const AppState& state);

// --- Started by start-up, in this order (main thread; each returns at once).
void install_crash_capture(const std::filesystem::path& crash_folder);
void record_session_entry_name(std::string_view name);
void start_mail_sync(const AppState& state);
void start_changes_watcher(const AppState& state);
void start_crash_upload(const AppState& state);
// Ends what the three above started, in their order, each given `grace`: the mail loops after
// their current round, the change watcher, the crash uploader; then the extraction parents. True
// when every part ended in time.
bool stop_background_services(std::chrono::milliseconds grace);
// Analytics with the state's gateway client and session store; `track_session_started` and the
// other tracking calls come from analytics/track_event.h.
void init_analytics(const std::filesystem::path& data_folder, std::string_view identifier,
                    const AppState& state);
// The updater with the build's own public key (none in dev builds: not configured).
void init_updater(Shell& shell, const std::filesystem::path& data_folder);
// As `init_updater`, with the key given: the headless harness passes a test key here, and the CA
// its test feed host's certificate comes from (the program trusts only the system's roots).
void init_updater_with_key(Shell& shell, const std::filesystem::path& data_folder,
                           std::string_view public_key, std::optional<std::string> test_ca_file);

// --- The main window's focus (core/window_focus.h), as the change watcher keeps it.
// Stores the flag and, when focused, wakes the change watcher.
void wake_changes_watcher(bool focused);
// When focused and the updater's last check is over 3599 s old, wakes the updater.
void recheck_update_on_focus(bool focused);

// --- Command bodies of these services.
// `update_status`: the updater's status; every text empty, optional fields null, counters 0 and
// flags false while the updater never started.
nlohmann::ordered_json update_status();
void update_check();
void update_later();
// Installs the held update and restarts into it (`install_ready_update`): "升级还没准备好" while
// the updater never started or is not configured.
Result<void> update_install(Shell& shell);
// The log bundle (its saved path) and the log upload (the uploaded object's name; its failures
// in the page's language `lang`, "en" or "zh").
Result<std::string> logs_export(const AppState& state);
Result<std::string> logs_upload(const AppState& state, std::string_view lang = "zh");
// A page error for the crash records.
void ui_report(std::string_view level, std::string_view source, std::string_view message,
               const std::optional<std::string>& stack, const std::optional<std::string>& route);

}  // namespace corvane
