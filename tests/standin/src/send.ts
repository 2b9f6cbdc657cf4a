// Sent mail: one row per send attempt of a reply or forward, written by the desktop before it
// sends ("sending") and changed once afterwards ("sent" or "failed"). The gateway stamps
// `created_at`; the reply history reads the rows back in that order.

import { TABLES, TableOptions } from "./schema.js";

export const SEND_TABLES: TableOptions[] = [
  {
    name: "sent_email_messages",
    scope: "team",
    idKind: "uuid",
    defaults: { created_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "mailbox_id",
      "source_email_message_id",
      "sent_by",
      "reply_mode",
      "to_recipients",
      "cc_recipients",
      "bcc_recipients",
      "subject",
      "body_text",
      "body_html",
      "attachments",
      "rfc_message_id",
      "signature_text",
      "status",
      "error_message",
      "sent_at",
      "created_at",
    ],
  },
];

for (const table of SEND_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}
