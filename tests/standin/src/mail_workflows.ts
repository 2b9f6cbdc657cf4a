// A team's mail workflows: routing rules for sorted mail (`mail_workflows`, one name per team:
// a second one is 409 "23505") and their links to the team's webhook channels
// (`mail_workflow_webhook_targets`). Both are written by a `team_admin` of the row's team only;
// every member reads them. The runs the gateway makes from them (`mail_workflow_runs`) are
// defined with the works (`src/works.ts`).

import { TABLES, TableOptions } from "./schema.js";

export const MAIL_WORKFLOW_TABLES: TableOptions[] = [
  {
    name: "mail_workflows",
    scope: "team",
    writeRoles: ["team_admin"],
    unique: [["team_id", "name"]],
    columns: [
      "id",
      "organization_id",
      "team_id",
      "name",
      "enabled",
      "priority",
      "label_keys",
      "only_action",
      "min_importance",
      "urgent_fyi_action",
      "assignee_profile_id",
      "notify_via",
      "created_at",
      "updated_at",
      "created_by",
      "updated_by",
    ],
  },
  {
    name: "mail_workflow_webhook_targets",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now" },
    columns: ["id", "workflow_id", "channel_id", "organization_id", "team_id", "created_by", "created_at"],
  },
];

for (const table of MAIL_WORKFLOW_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
