// A team's alert settings: its auto no-action rules (mail matching a rule needs no action) and
// its one settings row (names and colours of the four alert levels, the daily nudge window), with
// the two tables that tell whether group notifications are set up. Rules and settings are
// changed by a `team_admin` of the row's team only; every member reads them.

import { TABLES, TableOptions } from "./schema.js";

export const ALERT_TABLES: TableOptions[] = [
  {
    name: "mail_auto_no_action_rules",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
    columns: ["id", "organization_id", "team_id", "name", "enabled", "priority", "conditions", "created_by", "created_at", "updated_at"],
  },
  {
    name: "mail_workflow_settings",
    scope: "team",
    writeRoles: ["team_admin"],
    unique: [["team_id"]],
    defaults: { created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "alert_level_labels",
      "time_zone",
      "nudge_start_minute",
      "nudge_end_minute",
      "created_at",
      "updated_at",
    ],
  },
  { name: "mail_workflow_group_targets", scope: "team", writeRoles: ["team_admin"], defaults: { enabled: true } },
  { name: "mail_alert_group_channels", scope: "team", writeRoles: ["team_admin"], defaults: { enabled: true } },
];

for (const table of ALERT_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
