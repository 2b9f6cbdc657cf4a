// A team's mail workflows (`mail_workflows`) and the alert channels each one notifies
// (`mail_workflow_webhook_targets`: `workflow_id`, `channel_id`, `team_id`). Both team-scoped,
// written by team admins.

import { TABLES, TableOptions } from "./schema.js";

export const MAIL_WORKFLOW_TABLES: TableOptions[] = [
  { name: "mail_workflows", scope: "team", writeRoles: ["team_admin"], defaults: { enabled: true, created_at: "now", updated_at: "now" } },
  { name: "mail_workflow_webhook_targets", scope: "team", writeRoles: ["team_admin"], defaults: { created_at: "now" } },
];

for (const table of MAIL_WORKFLOW_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
