#include "api/mailbox_access/local_mirror.h"

#include <algorithm>

#include "api/mailbox_access/signature_store.h"
#include "base/time_text.h"
#include "mail/mailbox_removal.h"

namespace corvane {

namespace {

constexpr std::string_view kLocalMirrorInsert =
    "INSERT INTO mailbox_connections (id, provider, email, status, settings, created_at, "
    "updated_at, server_linked, team_id) VALUES (?1, 'imap', ?2, ?3, ?4, ?5, ?5, 1, ?6)";

template <class... Args>
Result<void> local_mirror_run(Db& db, std::string_view sql, const Args&... args) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(args...); !bound) return fail(std::move(bound.error()));
    return stmt->run();
}

Result<void> insert_row(Db& db, std::string_view id, std::string_view email,
                        std::string_view status, std::string_view settings, std::string_view time,
                        std::string_view team_id) {
    return local_mirror_run(db, kLocalMirrorInsert, id, email, status, settings, time, team_id);
}

Result<std::optional<LocalMailboxMatch>> query_match(Db& db, std::string_view sql,
                                                     std::string_view email,
                                                     std::string_view team_id) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(email, team_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step != Stmt::Step::row) return std::optional<LocalMailboxMatch>();
    return std::optional<LocalMailboxMatch>(
        LocalMailboxMatch{stmt->column_text(0), stmt->column_int64(1) != 0});
}

// A row of the context's space: in the personal space also the rows without a team.
bool in_space(const LocalMailboxRow& row, const RequestContext& context) {
    if (!row.team_id) return context.is_personal;
    return *row.team_id == context.team_id;
}

std::string_view kept_status(const std::string& status) {
    for (std::string_view allowed : {"error", "paused", "pending", "syncing", "connected"}) {
        if (status == allowed) return allowed;
    }
    return "connected";
}

}  // namespace

Result<std::vector<LocalMailboxRow>> list_local_mailboxes(Db& db) {
    auto stmt = db.prepare(
        "SELECT id, email, settings, server_linked, team_id FROM mailbox_connections "
        "WHERE removal_started_at IS NULL ORDER BY created_at");
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<LocalMailboxRow> rows;
    while (true) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) break;
        rows.push_back(LocalMailboxRow{stmt->column_text(0), stmt->column_text(1),
                                       stmt->column_text(2), stmt->column_int64(3) != 0,
                                       stmt->column_optional_text(4)});
    }
    return rows;
}

Result<std::optional<LocalMailboxMatch>> query_local_mailbox_for_team(Db& db,
                                                                      std::string_view email,
                                                                      std::string_view team_id) {
    return query_match(db,
                       "SELECT id, server_linked FROM mailbox_connections WHERE email = ?1 AND "
                       "team_id = ?2 AND removal_started_at IS NULL ORDER BY server_linked ASC, "
                       "created_at ASC LIMIT 1",
                       email, team_id);
}

Result<std::optional<LocalMailboxMatch>> query_local_mailbox_for_team_or_unassigned(
    Db& db, std::string_view email, std::string_view team_id) {
    return query_match(db,
                       "SELECT id, server_linked FROM mailbox_connections WHERE email = ?1 AND "
                       "(team_id IS NULL OR team_id = ?2) AND removal_started_at IS NULL "
                       "ORDER BY server_linked ASC, created_at ASC LIMIT 1",
                       email, team_id);
}

ApiResult<void> relink_local_mailbox(Db& db, std::string_view old_id, std::string_view new_id) {
    // The parent key and the rows pointing at it change in separate statements.
    if (auto off = db.exec("PRAGMA foreign_keys = OFF"); !off) {
        return refuse(api_internal_error(off.error()));
    }
    Result<void> moved = [&]() -> Result<void> {
        auto transaction = begin_deferred(db);
        if (!transaction) return fail(std::move(transaction.error()));
        for (std::string_view sql :
             {"UPDATE mailbox_connections SET id = ?2, server_linked = 1 WHERE id = ?1",
              "UPDATE email_messages SET mailbox_id = ?2 WHERE mailbox_id = ?1",
              "UPDATE sent_email_messages SET mailbox_id = ?2 WHERE mailbox_id = ?1"}) {
            if (auto done = local_mirror_run(db, sql, old_id, new_id); !done) return done;
        }
        return transaction->commit();  // a failed commit is rolled back when it is dropped
    }();
    if (auto on = db.exec("PRAGMA foreign_keys = ON"); !on) {
        return refuse(api_internal_error(on.error()));
    }
    if (!moved) return refuse(api_internal_error(moved.error()));
    return {};
}

Result<void> insert_local_mailbox(Db& db, std::string_view gateway_id, std::string_view email,
                                  std::string_view settings, std::string_view time,
                                  std::string_view team_id) {
    return insert_row(db, gateway_id, email, "connected", settings, time, team_id);
}

ApiResult<void> upsert_local_mailbox(const AppState& state, std::string_view gateway_id,
                                     std::string_view email, const ServerSettings& settings,
                                     const RequestContext& context) {
    auto db = open_database(*state.db_path);
    if (!db) return refuse(api_internal_error(db.error()));
    const std::string time = now_rfc3339_millis();
    const std::string settings_text = serialize_server_settings(settings).dump();
    auto db_failure = [](const Error& error) { return refuse(api_internal_error(error)); };
    auto update = [&]() {
        return local_mirror_run(
            *db,
            "UPDATE mailbox_connections SET email = ?2, settings = ?3, status = "
            "'connected', server_linked = 1, team_id = ?4, updated_at = ?5 WHERE id = ?1",
            gateway_id, email, settings_text, context.team_id, time);
    };

    auto exists = db->query_exists("SELECT EXISTS (SELECT 1 FROM mailbox_connections WHERE id = ?1)",
                                   gateway_id);
    if (!exists) return db_failure(exists.error());
    if (*exists) {
        if (auto done = update(); !done) return db_failure(done.error());
        return {};
    }
    auto match = context.is_personal
                     ? query_local_mailbox_for_team_or_unassigned(*db, email, context.team_id)
                     : query_local_mailbox_for_team(*db, email, context.team_id);
    if (!match) return db_failure(match.error());
    if (*match && !(*match)->server_linked) {
        if (auto relinked = relink_local_mailbox(*db, (*match)->id, gateway_id); !relinked) {
            return relinked;
        }
        if (auto done = update(); !done) return db_failure(done.error());
        move_local_signature(state, *db, email);
        return {};
    }
    if (*match) {
        // The space's address now belongs to another gateway mailbox, as after a removal and a
        // new connect on another device: the old row goes with its local mail, behind this.
        if (auto done = mark_mailboxes_for_removal(*db, (*match)->id, email, false); !done)
            return db_failure(done.error());
        start_mailbox_removals(*state.db_path);
    }
    if (auto done = insert_local_mailbox(*db, gateway_id, email, settings_text, time,
                                         context.team_id);
        !done) {
        return db_failure(done.error());
    }
    return {};
}

ApiResult<void> reconcile_local_mailboxes(const AppState& state,
                                          const std::vector<MailAccountRow>& rows,
                                          const RequestContext& context, bool complete) {
    auto db = open_database(*state.db_path);
    if (!db) return refuse(api_internal_error(db.error()));
    auto local = list_local_mailboxes(*db);
    if (!local) return refuse(api_internal_error(local.error()));
    const std::string time = now_rfc3339_millis();
    auto db_failure = [](const Error& error) { return refuse(api_internal_error(error)); };
    bool marked = false;

    for (const MailAccountRow& row : rows) {
        const std::string settings_text = row.settings.dump();
        const std::string_view status = kept_status(row.status);
        bool known = std::any_of(local->begin(), local->end(),
                                 [&](const LocalMailboxRow& l) { return l.id == row.id; });
        if (known) {
            auto done = local_mirror_run(
                *db,
                "UPDATE mailbox_connections SET email = ?2, settings = ?3, status = "
                "?4, server_linked = 1, team_id = ?6, updated_at = ?5 WHERE id = ?1",
                row.id, row.email, settings_text, status, time, context.team_id);
            if (!done) return db_failure(done.error());
            continue;
        }
        auto same = std::find_if(local->begin(), local->end(), [&](const LocalMailboxRow& l) {
            return l.email == row.email && in_space(l, context);
        });
        if (same != local->end() && !same->server_linked) {
            if (auto relinked = relink_local_mailbox(*db, same->id, row.id); !relinked) {
                return relinked;
            }
            if (auto done = local_mirror_run(
                    *db, "UPDATE mailbox_connections SET team_id = ?2 WHERE id = ?1", row.id,
                    context.team_id);
                !done) {
                return db_failure(done.error());
            }
            move_local_signature(state, *db, same->email);
            continue;
        }
        if (same != local->end()) {
            if (auto done = mark_mailboxes_for_removal(*db, same->id, same->email, false); !done)
                return db_failure(done.error());
            marked = true;
        }
        if (auto done = insert_row(*db, row.id, row.email, status, settings_text, time,
                                   context.team_id);
            !done) {
            return db_failure(done.error());
        }
    }

    if (complete) {
        for (const LocalMailboxRow& l : *local) {
            if (!l.server_linked || !in_space(l, context)) continue;
            bool listed = std::any_of(rows.begin(), rows.end(),
                                      [&](const MailAccountRow& r) { return r.id == l.id; });
            if (listed) continue;
            if (auto done = mark_mailboxes_for_removal(*db, l.id, l.email, false); !done)
                return db_failure(done.error());
            marked = true;
        }
    }
    // A mailbox removed elsewhere leaves the lists now; its local mail goes behind this.
    if (marked) start_mailbox_removals(*state.db_path);
    return {};
}

}  // namespace corvane
