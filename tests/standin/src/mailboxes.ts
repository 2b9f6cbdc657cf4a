// The mailboxes side of the gateway: one signature per organization and mailbox address
// (`mailbox_signatures`), written by team admins only and read by every member of the
// organization. Only one live row per address: a second live insert answers 409 "23505", which
// the desktop turns into an update of the row that won.

import { TABLES, TableOptions } from "./schema.js";

export const MAILBOX_TABLES: TableOptions[] = [
  {
    name: "mailbox_signatures",
    scope: "organization",
    writeRoles: ["team_admin"],
    liveUnique: [["organization_id", "mailbox_email"]],
    defaults: { html: "", images: [], deleted_at: null, created_at: "now", updated_at: "now" },
    columns: ["id", "organization_id", "mailbox_email", "html", "images", "updated_by", "updated_at", "deleted_at", "created_at"],
  },
];

TABLES.push(...MAILBOX_TABLES);
