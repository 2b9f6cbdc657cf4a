// Attachment records: one row per attachment of a team's mail, shared by every client of the
// team, so all members see the same reading and analysis state. The bytes stay with the mail in
// each client's own store; the row only describes them.

import { TABLES, TableOptions } from "./schema.js";

const EMAIL_ATTACHMENTS: TableOptions = {
  name: "email_attachments",
  scope: "team",
  // One row per attachment: a second client creating the same one is refused with 23505, and the
  // clients match rows in the same order (mail, then hash and name).
  unique: [["email_message_id", "content_hash", "filename"]],
  defaults: { created_at: "now", updated_at: "now" },
  columns: [
    "id",
    "organization_id",
    "team_id",
    "mailbox_id",
    "email_message_id",
    "filename",
    "content_type",
    "content_disposition",
    "content_id",
    "size_bytes",
    "content_hash",
    "storage_type",
    "extraction_status",
    "extraction_error",
    "analysis_status",
    "analysis_summary",
    "analysis_labels",
    "analysis_risk_level",
    "analysis_entities",
    "analysis_reason",
    "password_required",
    "encrypted_password",
    "processing_attempts",
    "scan_suspected",
    "parsed_by",
    "parser_id",
    "parser_status",
    "parser_error",
    "parsed_at",
    "password_memory_id",
    "processed_at",
    "created_at",
    "updated_at",
    "extracted_text",
  ],
};

if (!TABLES.some((t) => t.name === EMAIL_ATTACHMENTS.name)) TABLES.push(EMAIL_ATTACHMENTS);
