// The works side of the gateway: one row per work of a space (`works`, made and changed by the
// works kit), the links of mails to their work (`work_emails`, at most one work per mail), the
// works' timelines (`work_events`) and reminders (`work_reminders`). All are team-scoped.
// Mail workflows (`mail_workflow_runs`, one run handling one mail), the team's alert rules
// (`mail_alert_rules`, named in exports) and the alert rows a worker job may point to live here
// too, beside the works and jobs they feed.

import { TABLES, TableOptions } from "./schema.js";

const WORK_TABLES: TableOptions[] = [
  {
    name: "works",
    scope: "team",
    // One work per scope, app and matter key; works without an app (nulls) never clash.
    unique: [["organization_id", "team_id", "app_id", "matter_key"]],
    defaults: { status: "todo", email_count: 0, fields: {}, field_changes: [], created_at: "now", updated_at: "now" },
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
  { name: "work_reminders", scope: "team", defaults: { created_at: "now", updated_at: "now" } },
  { name: "mail_workflow_runs", scope: "team", defaults: { created_at: "now" } },
  { name: "mail_alert_rules", scope: "team", defaults: { created_at: "now" } },
  { name: "mail_alert_notifications", scope: "team", defaults: { created_at: "now" } },
  // Feedback rows may come without a team; the organization sees them.
  { name: "mail_alert_feedback_inbox", scope: "organization", defaults: { created_at: "now" } },
];

// Another subsystem may define the same table with more detail; the first definition stays.
for (const table of WORK_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
