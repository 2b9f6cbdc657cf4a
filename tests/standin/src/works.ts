// The works side of the gateway: one row per work of a space (`works`, made and changed by the
// works kit), the links of mails to their work (`work_emails`, at most one work per mail) and
// the works' timelines (`work_events`). All are team-scoped.
// Mail workflows (`mail_workflow_runs`, one run handling one mail), the team's alert rules
// (`mail_alert_rules`, named in exports) and the alert rows a worker job may point to live here
// too, beside the works and jobs they feed.
//
// Reminders: `work_reminders` holds the due-date reminders (statuses "pending", "cancelled" and
// the sender's "sent"; one row per `dedupe_key`, a clash is 409 "23505") and the assignment
// notices (which carry a `nudge_no`); an older gateway without `nudge_no` is the table posted
// again with fewer `columns`. The members' reminder hours are in `work_notify_prefs` (personal
// spaces) and `team_work_notify_prefs` (team spaces), one row per organization and profile.
//
// Team assignment: `team_members` holds each member's `status` as seeded (the stand-in's own
// access checks keep using the seeded memberships); a rule's webhook channels are
// `team_work_rule_webhook_targets`, and the notices queued for them `team_work_group_notices`
// (one row per `dedupe_key`).

import { pushEvent } from "./events.js";
import { TABLES, TableOptions } from "./schema.js";
import { registerAfterWrite } from "./tables.js";
import { Row } from "./util.js";

function searchText(row: Row): string {
  const parts = [row.title, row.next_step].filter((part): part is string => typeof part === "string");
  return parts.join(" ").toLowerCase();
}

const WORK_TABLES: TableOptions[] = [
  {
    name: "works",
    scope: "team",
    // One work per scope, app and matter key; works without an app (nulls) never clash.
    unique: [["organization_id", "team_id", "app_id", "matter_key"]],
    defaults: { status: "todo", email_count: 0, fields: {}, field_changes: [], created_at: "now", updated_at: "now" },
    // What the works list searches: the title and the next step in lower case.
    generated: { search_text: (row) => searchText(row) },
  },
  {
    name: "work_emails",
    scope: "team",
    primaryKey: ["work_id", "email_id"],
    unique: [["email_id"]],
    // A work is not deleted while a mail is linked to it: the delete is refused, not cascaded.
    references: [{ column: "work_id", table: "works", refColumn: "id" }],
    defaults: { created_at: "now" },
  },
  { name: "work_events", scope: "team", idKind: "serial", defaults: { detail: {}, created_at: "now" } },
  {
    name: "work_reminders",
    scope: "team",
    unique: [["dedupe_key"]],
    defaults: { status: "pending", attempts: 0, created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "work_id",
      "organization_id",
      "team_id",
      "remind_at",
      "days_before",
      "dedupe_key",
      "recipient_profile_id",
      "status",
      "attempts",
      "last_error",
      "nudge_no",
      "created_at",
      "updated_at",
    ],
  },
  ...["work_notify_prefs", "team_work_notify_prefs"].map(
    (name): TableOptions => ({
      name,
      scope: "organization",
      primaryKey: ["organization_id", "profile_id"],
      defaults: { updated_at: "now" },
      columns: ["organization_id", "profile_id", "in_app", "notify_via", "remind_hour", "updated_at"],
    }),
  ),
  { name: "team_members", scope: "team", primaryKey: ["team_id", "profile_id"], defaults: { status: "active", created_at: "now" } },
  { name: "team_work_rule_webhook_targets", scope: "team", defaults: { created_at: "now" } },
  { name: "team_work_group_notices", scope: "team", unique: [["dedupe_key"]], defaults: { created_at: "now" } },
  {
    name: "mail_workflow_runs",
    scope: "team",
    defaults: { created_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "workflow_id",
      "email_id",
      "assignee_profile_id",
      "run_type",
      "status",
      "notified_at",
      "notify_channel",
      "completed_at",
      "created_at",
      "updated_at",
    ],
  },
  { name: "mail_alert_rules", scope: "team", defaults: { created_at: "now" } },
  { name: "mail_alert_notifications", scope: "team", defaults: { created_at: "now" } },
  // Feedback rows may come without a team; the organization sees them.
  { name: "mail_alert_feedback_inbox", scope: "organization", defaults: { created_at: "now" } },
];

// Another subsystem may define the same table with more detail; the first definition stays.
for (const table of WORK_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

// The gateway tells the subscribed desktops of every change of a work on its change feed, so an
// open works page shows a work the kit made meanwhile: while subscribed, the program does not
// poll, and it never heard of the works the local gateway made.
registerAfterWrite("works", ({ state, before, after }) => {
  const row = after ?? before;
  if (!row) return;
  const op = before === undefined ? "INSERT" : after === undefined ? "DELETE" : "UPDATE";
  pushEvent(state, { data: { entity: "works", op, id: row.id, team_id: row.team_id } });
});
