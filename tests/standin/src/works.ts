// The works side of the gateway: one row per work of a space (`works`, made and changed by the
// works kit) and the links of mails to their work (`work_emails`). Both are team-scoped.
// Mail workflows (`mail_workflow_runs`, one run handling one mail) and the team's alert rules
// (`mail_alert_rules`, named in exports) live here too, beside the works they feed.

import { TABLES, TableOptions } from "./schema.js";

const WORK_TABLES: TableOptions[] = [
  {
    name: "works",
    scope: "team",
    defaults: { status: "todo", email_count: 0, created_at: "now", updated_at: "now" },
  },
  {
    name: "work_emails",
    scope: "team",
    primaryKey: ["work_id", "email_id"],
    defaults: { created_at: "now" },
  },
  { name: "mail_workflow_runs", scope: "team", defaults: { created_at: "now" } },
  { name: "mail_alert_rules", scope: "team", defaults: { created_at: "now" } },
];

// Another subsystem may define the same table with more detail; the first definition stays.
for (const table of WORK_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
