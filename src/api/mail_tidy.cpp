/*
 * Flips the running jobs in the local database to paused with one UPDATE statement, giving up
 * silently at the first step that fails.
 */
#include "api/mail_tidy.h"

#include "base/database.h"
#include "base/time_text.h"

namespace corvane {

void pause_running_tidy_jobs(const AppState& state, std::string_view note) {
    if (!state.db_path) return;
    auto db = open_database(*state.db_path);
    if (!db) return;
    auto stmt = db->prepare(
        "UPDATE mail_tidy_jobs SET state = 'paused', note = ?1, updated_at = ?2 "
        "WHERE state = 'running'");
    if (!stmt || !stmt->bind_all(note, now_rfc3339_millis())) return;
    (void)stmt->run();
}

}  // namespace corvane
