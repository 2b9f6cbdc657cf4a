#include "app/background_services.h"

#include <atomic>

#include "api/changes_feed.h"
#include "mail/sync_supervisor.h"
#include "updater/state.h"

namespace corvane {

namespace {
// True from start: no reminder pops up before the window first reports a focus change or a close
// request (a start hidden at login shows none until then).
std::atomic<bool> g_main_window_focused{true};
}  // namespace

void record_session_entry_name(std::string_view) {}
void start_mail_sync(const AppState& state) { start_mail_supervisors(state); }
void start_changes_watcher(const AppState& state) { start_changes_feed(state); }
void init_analytics(const std::filesystem::path&, std::string_view, const AppState&) {}
void track_session_started() {}
void init_updater(Shell&, const std::filesystem::path&) {}

bool main_window_focused() { return g_main_window_focused.load(); }
void set_main_window_focused(bool focused) { g_main_window_focused.store(focused); }
void wake_changes_watcher(bool focused) {
    set_main_window_focused(focused);
    if (focused) wake_changes_feed();
}
void recheck_update_on_focus(bool) {}

nlohmann::ordered_json update_status() { return snapshot_update_status(); }
void update_check() {}
void update_later() {}
Result<void> update_install() { return fail("升级还没准备好"); }
void analytics_track(std::string_view, const std::optional<nlohmann::json>&) {}
void record_landing_page(std::string_view) {}

}  // namespace corvane
