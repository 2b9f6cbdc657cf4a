// In-app notifications: rows the platform writes for one user. Only their owner sees or changes
// them, whatever the team or role.

import { TABLES, TableOptions } from "./schema.js";

const NOTIFICATIONS: TableOptions = {
  name: "notifications",
  scope: "owner",
  ownerColumn: "profile_id",
  defaults: { created_at: "now", read_at: null },
  columns: ["id", "profile_id", "organization_id", "team_id", "kind", "title", "body", "link", "read_at", "created_at"],
};

if (!TABLES.some((t) => t.name === NOTIFICATIONS.name)) TABLES.push(NOTIFICATIONS);
