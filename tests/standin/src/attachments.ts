// Attachment records: one row per attachment of a team's mail, shared by every client of the
// team, so all members see the same reading and analysis state. The bytes stay with the mail in
// each client's own store; the row only describes them.

import { createHash } from "node:crypto";
import { TABLES, TableOptions } from "./schema.js";
import { insertRows } from "./tables.js";
import { JsonObject, dbTimestamp, isObject } from "./util.js";
import { registerWorkflowGuard } from "./workflows.js";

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

// An alert raised for a mail, in its least form (which mail, in which organization): attachment
// rescreening only asks whether one exists. The alert module defines it in full when it comes.
const MAIL_ALERTS: TableOptions = { name: "mail_alerts", scope: "organization", defaults: { created_at: "now" } };
if (!TABLES.some((t) => t.name === MAIL_ALERTS.name)) TABLES.push(MAIL_ALERTS);

// The organization's AI settings as far as attachments read them: the vision switch and its
// limits. Tests leave columns out, set them to null or to values of the wrong type, as an
// administrator's hand-edited row could.
const AI_CONFIGURATIONS: TableOptions = {
  name: "ai_configurations",
  scope: "organization",
  writeRoles: ["team_admin"],
  unique: [["organization_id"]],
  defaults: { created_at: "now", updated_at: "now" },
  columns: [
    "id",
    "organization_id",
    "vision_enabled",
    "vision_max_pages",
    "vision_max_bytes",
    "vision_daily_limit",
    "created_at",
    "updated_at",
  ],
};
if (!TABLES.some((t) => t.name === AI_CONFIGURATIONS.name)) TABLES.push(AI_CONFIGURATIONS);

// Every call of the vision workflow, as the stand-in received it: the request readback keeps no
// body over 1 MiB, and a file's base64 text is larger, so the file is kept only as its decoded
// size and SHA-256 (`content_bytes`, `content_sha256`) beside the input without it. Read through
// GET /__standin/rows/standin_vision_calls.
const VISION_CALLS: TableOptions = { name: "standin_vision_calls", scope: "open", readOnly: true, idKind: "serial" };
if (!TABLES.some((t) => t.name === VISION_CALLS.name)) TABLES.push(VISION_CALLS);

export const VISION_WORKFLOW = "tessaline-attachment-vision";

registerWorkflowGuard(VISION_WORKFLOW, ({ state, input, actor }) => {
  const body = isObject(input.input) ? input.input : {};
  const attachment: JsonObject = isObject(body.attachment) ? { ...body.attachment } : {};
  const encoded = attachment.content_base64;
  delete attachment.content_base64;
  const bytes = typeof encoded === "string" ? Buffer.from(encoded, "base64") : undefined;
  insertRows(state, state.tables.get(VISION_CALLS.name)!, [
    {
      at: dbTimestamp(),
      profile_id: actor.profileId,
      request_id: input.request_id ?? null,
      tenant_id: input.tenant_id ?? null,
      team_id: input.team_id ?? null,
      mode: input.mode ?? null,
      resource: input.resource ?? null,
      input: { ...body, attachment },
      content_bytes: bytes === undefined ? null : bytes.length,
      content_sha256: bytes === undefined ? null : createHash("sha256").update(bytes).digest("hex"),
    },
  ], undefined);
  // The platform refuses the workflow to an organization that switched it off, whatever the
  // client decided.
  const off = state
    .tableRows(AI_CONFIGURATIONS.name)
    .some((r) => r.organization_id === input.tenant_id && r.vision_enabled === false);
  if (!off) return undefined;
  return {
    status: 403,
    body: { success: false, code: "AI_FORBIDDEN", message: "组织已关闭 AI 识别扫描件和图片" },
  };
});
