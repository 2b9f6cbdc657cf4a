// The organization's links to chat apps and its members' accounts there: one app row per
// provider ("feishu", "dingtalk", "wecom") in `organization_im_apps`, kept by the organization's
// admins; the accounts the platform found for a member under an app (`mail_alert_member_accounts`,
// with the app's `app_key` and the member's `external_user_id`); and a member's Orvia binding
// (`mail_alert_member_bindings`, `orvia_user_id`). No uniqueness is enforced, as readers take the
// first row of a provider. Every member of the organization reads them; readers filter by
// organization and profile themselves. The platform channels an organization has switched on are
// `platform_orvia_enabled` and `platform_mail_enabled` on its `organizations` row.

import { TABLES, TableOptions } from "./schema.js";

export const INTEGRATION_TABLES: TableOptions[] = [
  {
    name: "organization_im_apps",
    scope: "organization",
    writeRoles: ["team_admin"],
    defaults: { enabled: true, created_at: "now", updated_at: "now" },
  },
  {
    name: "mail_alert_member_accounts",
    scope: "organization",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
  },
  {
    name: "mail_alert_member_bindings",
    scope: "organization",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
  },
];

for (const table of INTEGRATION_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
