// The mail side of the gateway: the team's mailbox rows (`mailbox_connections`, where every
// device reports how its last sync went) and the team's mail rows (`email_messages`, where each
// synced mail is registered once and marked when it leaves INBOX). Both are team-scoped: a
// member sees and changes only the rows of the teams it belongs to, a read-only role only reads.
//
// Columns are listed, so a client that names a column the gateway lacks is refused as the
// database would refuse it.

import { TABLES, TableOptions } from "./schema.js";

export const MAIL_TABLES: TableOptions[] = [
  {
    name: "mailbox_connections",
    scope: "team",
    defaults: { status: "connected", created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "email",
      "provider",
      "status",
      "settings",
      "last_synced_at",
      "last_error",
      "created_at",
      "updated_at",
    ],
  },
  {
    name: "email_messages",
    scope: "team",
    // One row per mail of a mailbox: where it stood in INBOX when it was registered.
    unique: [["mailbox_id", "provider_message_id"]],
    defaults: { created_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "mailbox_id",
      "provider_message_id",
      "thread_id",
      "sender_name",
      "sender_address",
      "recipients",
      "to_recipients",
      "cc_recipients",
      "bcc_recipients",
      "reply_to",
      "rfc_message_id",
      "in_reply_to",
      "reference_ids_json",
      "platform_notification",
      "subject",
      "received_at",
      "has_attachments",
      "is_read",
      "processing_status",
      "content_hash",
      "mail_id",
      "mailbox_missing_at",
      "mailbox_gone_at",
      "deleted_at",
      "deleted_by",
      "created_at",
      // What AI screening and the people handling the mail wrote on it.
      "ai_labels",
      "ai_processed_at",
      "labels_edited_at",
      "handling_state",
      "state_actor_type",
    ],
  },
];

TABLES.push(...MAIL_TABLES);
