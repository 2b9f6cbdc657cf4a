// The mailboxes side of the gateway: saving a mailbox with its sealed password and handing the
// space's credentials back sealed ("desktop-mailbox-save", "desktop-mailbox-credentials"), and
// one signature per organization and mailbox address
// (`mailbox_signatures`), written by team admins only and read by every member of the
// organization. Only one live row per address: a second live insert answers 409 "23505", which
// the desktop turns into an update of the row that won.

import { labelReferences } from "./labels.js";
import { labelKeys } from "./mail.js";
import { registerSavedPart } from "./persist.js";
import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { Membership, TABLES, TableOptions } from "./schema.js";
import { GATEWAY_PUBLIC_KEY, openFromClient, sealToClient } from "./sealing.js";
import { State, runStore } from "./state.js";
import { Json, JsonObject, Row, dbTimestamp, uuid } from "./util.js";
import { Answer, registerWorkflow } from "./workflows.js";

export const MAILBOX_TABLES: TableOptions[] = [
  {
    name: "mailbox_signatures",
    scope: "organization",
    writeRoles: ["team_admin"],
    liveUnique: [["organization_id", "mailbox_email"]],
    defaults: { html: "", images: [], deleted_at: null, created_at: "now", updated_at: "now" },
    columns: ["id", "organization_id", "mailbox_email", "html", "images", "updated_by", "updated_at", "deleted_at", "created_at"],
  },
  {
    // Remembered passwords of encrypted attachments. The password itself is never a column: the
    // named functions below keep it apart. One row per sender domain, mailbox and keyword of a
    // team, a null counting as a value; changed or removed only by an administrator or the row's
    // creator.
    name: "attachment_password_memory",
    scope: "team",
    creatorColumn: "created_by",
    unique: [["organization_id", "team_id", "sender_domain", "mailbox_id", "filename_keyword"]],
    nullsEqual: true,
    defaults: {
      mailbox_id: null,
      filename_keyword: null,
      hit_count: 0,
      last_used_at: null,
      created_by: null,
      created_at: "now",
      updated_at: "now",
    },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "mailbox_id",
      "sender_domain",
      "filename_keyword",
      "hit_count",
      "last_used_at",
      "created_by",
      "created_at",
      "updated_at",
    ],
  },
];

TABLES.push(...MAILBOX_TABLES);

// --- Named functions: saving a mailbox and handing out its credentials, sealed both ways. ---

/** Mailbox passwords, kept apart from every readable column, per stand-in run. */
const passwords = runStore<Map<string, string>>();

function passwordsOf(state: State): Map<string, string> {
  let map = passwords.get(state);
  if (map === undefined) {
    map = new Map();
    passwords.set(state, map);
  }
  return map;
}

const refused = (status: number, error: string): Answer => ({ status, body: { success: false, error } });

function spaceOf(state: State, input: JsonObject, profileId: string): Membership | undefined {
  const space = typeof input.space_id === "string" ? input.space_id : undefined;
  return state.memberships.find((m) => m.profile_id === profileId && (space === undefined || m.team_id === space));
}

registerWorkflow("desktop-mailbox-save", ({ state, input, actor }) => {
  const membership = spaceOf(state, input, actor.profileId);
  if (membership === undefined || membership.role !== "team_admin") return refused(403, "只有团队管理者可以接入邮箱");
  const { email, client_key: clientKey, sealed_password: sealed } = input;
  if (typeof email !== "string" || typeof clientKey !== "string" || typeof sealed !== "string") {
    return refused(400, "email, client_key and sealed_password are required");
  }
  let password: string;
  try {
    const document = JSON.parse(openFromClient(clientKey, "mailbox-save", sealed));
    if (typeof document?.password !== "string") return refused(400, "the sealed document holds no password");
    password = document.password;
  } catch (err) {
    return refused(400, err instanceof Error ? err.message : "the sealed password does not open");
  }
  const settings = {
    host: input.host,
    port: input.port,
    secure: input.secure,
    smtpHost: input.smtp_host,
    smtpPort: input.smtp_port,
    smtpSecurity: input.smtp_security,
  };
  const rows = state.tableRows("mailbox_connections");
  const now = new Date().toISOString();
  let row = rows.find((r) => r.team_id === membership.team_id && r.email === email);
  if (row === undefined) {
    row = {
      id: uuid(),
      organization_id: membership.organization_id,
      team_id: membership.team_id,
      email,
      provider: "imap",
      status: "connected",
      settings,
      last_synced_at: null,
      last_error: null,
      created_at: now,
      updated_at: now,
    };
    rows.push(row);
  } else {
    row.settings = settings;
    row.status = "connected";
    row.updated_at = now;
  }
  passwordsOf(state).set(row.id as string, password);
  return { status: 200, body: { success: true, mailbox_id: row.id as string } };
});

registerWorkflow("desktop-mailbox-credentials", ({ state, input, actor }) => {
  const membership = spaceOf(state, input, actor.profileId);
  if (membership === undefined) return refused(403, "not a member of that space");
  if (typeof input.client_key !== "string") return refused(400, "client_key is required");
  const only = typeof input.mailbox_id === "string" ? input.mailbox_id : undefined;
  const rows = state
    .tableRows("mailbox_connections")
    .filter((r) => r.team_id === membership.team_id && (only === undefined || r.id === only));
  const map: Record<string, string> = {};
  for (const r of rows) {
    const p = passwordsOf(state).get(r.id as string);
    if (p !== undefined) map[r.id as string] = p;
  }
  let sealed: string;
  try {
    sealed = sealToClient(input.client_key, "mailbox-credentials", JSON.stringify(map));
  } catch (err) {
    return refused(400, err instanceof Error ? err.message : "client_key is unusable");
  }
  return {
    status: 200,
    body: {
      success: true,
      seal_key: GATEWAY_PUBLIC_KEY,
      sealed,
      mailboxes: rows.map((r) => ({ id: r.id, email: r.email, status: r.status, settings: r.settings })) as Json,
    },
  };
});

// --- Remembered attachment passwords: candidates sealed to the caller, uses, new passwords. ---

/** Attachment passwords by memory row id, kept apart from every readable column, per run. */
const attachmentPasswords = runStore<Map<string, string>>();

function attachmentPasswordsOf(state: State): Map<string, string> {
  let map = attachmentPasswords.get(state);
  if (map === undefined) {
    map = new Map();
    attachmentPasswords.set(state, map);
  }
  return map;
}

/** What the stand-in knows of an attachment: its file name and its mail's sender domain and mailbox. */
interface AttachmentFacts {
  filename: string;
  senderDomain: string;
  mailboxId: string | null;
}

function attachmentFacts(state: State, attachmentId: Json | undefined): AttachmentFacts | undefined {
  const attachment = state.tableRows("email_attachments").find((r) => r.id === attachmentId);
  if (attachment === undefined) return undefined;
  const mail = state.tableRows("email_messages").find((r) => r.id === attachment.email_message_id);
  const sender = typeof mail?.sender_address === "string" ? mail.sender_address : "";
  return {
    filename: typeof attachment.filename === "string" ? attachment.filename : "",
    senderDomain: sender.slice(sender.lastIndexOf("@") + 1).toLowerCase(),
    mailboxId: typeof mail?.mailbox_id === "string" ? mail.mailbox_id : null,
  };
}

/** Whether a remembered password fits an attachment; an unknown attachment fits every row. */
function fits(row: Row, facts: AttachmentFacts | undefined): boolean {
  if (facts === undefined) return true;
  if (row.sender_domain !== facts.senderDomain) return false;
  if (row.mailbox_id !== null && row.mailbox_id !== undefined && row.mailbox_id !== facts.mailboxId) return false;
  const keyword = row.filename_keyword;
  return typeof keyword !== "string" || facts.filename.includes(keyword);
}

registerWorkflow("desktop-attachment-password-candidates", ({ state, input, actor }) => {
  const membership = spaceOf(state, input, actor.profileId);
  if (membership === undefined) return refused(403, "not a member of that space");
  if (typeof input.client_key !== "string") return refused(400, "client_key is required");
  const facts = attachmentFacts(state, input.attachment_id);
  const known = attachmentPasswordsOf(state);
  const candidates = state
    .tableRows("attachment_password_memory")
    .filter((r) => r.team_id === membership.team_id && known.has(r.id as string) && fits(r, facts))
    .sort((a, b) => Number(b.hit_count ?? 0) - Number(a.hit_count ?? 0))
    .map((r) => ({ id: r.id as string, password: known.get(r.id as string)! }));
  let sealed: string;
  try {
    sealed = sealToClient(input.client_key, "attachment-candidates", JSON.stringify({ candidates }));
  } catch (err) {
    return refused(400, err instanceof Error ? err.message : "client_key is unusable");
  }
  return { status: 200, body: { success: true, seal_key: GATEWAY_PUBLIC_KEY, sealed } };
});

registerWorkflow("desktop-attachment-password-used", ({ state, input, actor }) => {
  const membership = spaceOf(state, input, actor.profileId);
  if (membership === undefined) return refused(403, "not a member of that space");
  const row = state
    .tableRows("attachment_password_memory")
    .find((r) => r.id === input.memory_id && r.team_id === membership.team_id);
  if (row === undefined) return refused(404, "no such remembered password");
  row.hit_count = Number(row.hit_count ?? 0) + 1;
  row.last_used_at = dbTimestamp(state.nowMs());
  return { status: 200, body: { success: true } };
});

registerWorkflow("desktop-attachment-password-remember", ({ state, input, actor }) => {
  const membership = spaceOf(state, input, actor.profileId);
  if (membership === undefined) return refused(403, "not a member of that space");
  if (membership.role !== "team_admin" && membership.role !== "member") return refused(403, "read-only members remember nothing");
  const { client_key: clientKey, sealed_password: sealed } = input;
  if (typeof clientKey !== "string" || typeof sealed !== "string") {
    return refused(400, "client_key and sealed_password are required");
  }
  let password: string;
  try {
    const document = JSON.parse(openFromClient(clientKey, "attachment-save", sealed));
    if (typeof document?.password !== "string") return refused(400, "the sealed document holds no password");
    password = document.password;
  } catch (err) {
    return refused(400, err instanceof Error ? err.message : "the sealed password does not open");
  }
  const facts = attachmentFacts(state, input.attachment_id);
  const keyword = typeof input.keyword === "string" && input.keyword !== "" ? input.keyword : null;
  const mailboxId = input.team_wide === true ? null : facts?.mailboxId ?? null;
  const senderDomain = facts?.senderDomain ?? "";
  const rows = state.tableRows("attachment_password_memory");
  const same = rows.find(
    (r) =>
      r.team_id === membership.team_id &&
      r.sender_domain === senderDomain &&
      (r.mailbox_id ?? null) === mailboxId &&
      (r.filename_keyword ?? null) === keyword,
  );
  const known = attachmentPasswordsOf(state);
  if (same !== undefined) {
    if (known.get(same.id as string) === password) return { status: 200, body: { success: true, result: "skipped" } };
    known.set(same.id as string, password);
    return { status: 200, body: { success: true, result: "updated" } };
  }
  const now = dbTimestamp(state.nowMs());
  const id = uuid();
  rows.push({
    id,
    organization_id: membership.organization_id,
    team_id: membership.team_id,
    mailbox_id: mailboxId,
    sender_domain: senderDomain,
    filename_keyword: keyword,
    hit_count: 0,
    last_used_at: null,
    created_by: actor.profileId,
    created_at: now,
    updated_at: now,
  });
  known.set(id, password);
  return { status: 200, body: { success: true, result: "created" } };
});

// --- Labels: the least removal of one label, enough for clearing a space's catalogue. ---

/**
 * Deletes one label of the caller's team by key (with "p_dry_run" true it only counts). Answers
 * {"ok": true, "emails", "alerts", "rules", "suggestions"}, the counts of what refers to the label,
 * or {"ok": false, "error": "has_children"} for a label that still has child labels and "missing"
 * for a key the team lacks. A real run also takes the key off the team's mails. Only a team admin
 * of the request's team may call it.
 */
registerRpc("delete_email_label", ({ state, actor, args }): JsonObject => {
  const org = args.p_organization_id;
  const team = args.p_team_id;
  const key = args.p_key;
  if (typeof org !== "string" || typeof team !== "string" || typeof key !== "string") {
    throw pgFailure(400, "22023", "p_organization_id, p_team_id and p_key are texts");
  }
  const rows = state.tableRows("email_labels");
  const label = rows.find((r) => r.organization_id === org && r.team_id === team && r.key === key);
  if (label === undefined) return { ok: false, error: "missing" };
  const role = state.memberships.find(
    (m) => m.profile_id === actor.profileId && m.team_id === team && m.organization_id === org,
  )?.role;
  if (role !== "team_admin") throw pgFailure(403, "42501", "permission denied for table email_labels");
  if (rows.some((r) => r.team_id === team && (r.parent_id ?? null) !== null && r.parent_id === label.id)) {
    return { ok: false, error: "has_children" };
  }
  const mails = state
    .tableRows("email_messages")
    .filter((m) => m.organization_id === org && m.team_id === team && labelKeys(m).includes(key));
  const counts = { emails: mails.length, ...labelReferences(state, org, team, key) };
  if (args.p_dry_run !== true) {
    rows.splice(rows.indexOf(label), 1);
    for (const mail of mails) mail.ai_labels = labelKeys(mail).filter((k) => k !== key);
  }
  return { ok: true, ...counts };
});

// The local gateway keeps both kinds of password over a restart (persist.ts).
for (const [name, of] of [["mailboxPasswords", passwordsOf], ["attachmentPasswords", attachmentPasswordsOf]] as const) {
  registerSavedPart(name, {
    save: (state) => [...of(state).entries()],
    load: (state, saved) => {
      const map = of(state);
      map.clear();
      if (Array.isArray(saved)) for (const pair of saved) if (Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string") map.set(pair[0], pair[1]);
    },
  });
}
