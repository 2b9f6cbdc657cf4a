// The mailboxes side of the gateway: saving a mailbox with its sealed password and handing the
// space's credentials back sealed ("desktop-mailbox-save", "desktop-mailbox-credentials"), and
// one signature per organization and mailbox address
// (`mailbox_signatures`), written by team admins only and read by every member of the
// organization. Only one live row per address: a second live insert answers 409 "23505", which
// the desktop turns into an update of the row that won.

import { Membership, TABLES, TableOptions } from "./schema.js";
import { GATEWAY_PUBLIC_KEY, openFromClient, sealToClient } from "./sealing.js";
import { State } from "./state.js";
import { Json, JsonObject, uuid } from "./util.js";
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
];

TABLES.push(...MAILBOX_TABLES);

// --- Named functions: saving a mailbox and handing out its credentials, sealed both ways. ---

/** Mailbox passwords, kept apart from every readable column, per stand-in run. */
const passwords = new WeakMap<State, Map<string, string>>();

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
