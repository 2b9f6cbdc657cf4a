// The mail side of the gateway: the team's mailbox rows (`mailbox_connections`, where every
// device reports how its last sync went) and the team's mail rows (`email_messages`, where each
// synced mail is registered once and marked when it leaves INBOX). Both are team-scoped: a
// member sees and changes only the rows of the teams it belongs to, a read-only role only reads.
//
// Columns are listed, so a client that names a column the gateway lacks is refused as the
// database would refuse it.

import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { Actor, TABLES, TableOptions, registerUpdateHook, registerWriteCheck, rowAccess } from "./schema.js";
import type { State } from "./state.js";
import { registerAfterWrite } from "./tables.js";
import { Json, Row, dbTimestamp, uuid } from "./util.js";

/** The trimmed, distinct label keys of a mail row's `ai_labels`. */
export function labelKeys(row: Row): string[] {
  const labels = row.ai_labels;
  if (!Array.isArray(labels)) return [];
  const keys: string[] = [];
  for (const label of labels) {
    if (typeof label !== "string") continue;
    const key = label.trim();
    if (key !== "" && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

/** The profiles a members-only label admits, or undefined for a label everyone sees. */
export function labelViewers(label: Row): string[] | undefined {
  const ids = Array.isArray(label.visible_profile_ids)
    ? label.visible_profile_ids.filter((id): id is string => typeof id === "string" && id.trim() !== "").map((id) => id.trim())
    : [];
  return label.visibility === "members" && ids.length > 0 ? ids : undefined;
}

/** The team's labels by key (the first row of a key decides). */
export function teamLabels(state: State, teamId: unknown): Map<string, Row> {
  const labels = new Map<string, Row>();
  for (const label of state.tableRows("email_labels")) {
    if (label.team_id === teamId && typeof label.key === "string" && !labels.has(label.key)) labels.set(label.key, label);
  }
  return labels;
}

/**
 * The members-only rule, when `hideMembersOnlyMail` is on: a mail row that names a members-only
 * label of its team not listing the caller is left out for that caller.
 */
export function hideMembersOnlyMail(state: State, actor: Actor, rows: Row[]): Row[] {
  if (!state.settings.hideMembersOnlyMail) return rows;
  const byTeam = new Map<unknown, Map<string, Row>>();
  return rows.filter((row) => {
    let labels = byTeam.get(row.team_id);
    if (labels === undefined) {
      labels = teamLabels(state, row.team_id);
      byTeam.set(row.team_id, labels);
    }
    return labelKeys(row).every((key) => {
      const label = labels!.get(key);
      const viewers = label === undefined ? undefined : labelViewers(label);
      return viewers === undefined || viewers.includes(actor.profileId);
    });
  });
}

export const MAIL_TABLES: TableOptions[] = [
  {
    name: "mailbox_connections",
    scope: "team",
    // Members report sync status on their team's rows; only administrators remove a mailbox.
    deleteRoles: ["team_admin"],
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
    // A registered mail carries no labels until screening or a person gives it some: the empty
    // list, which the untagged filters ("ai_labels=eq.[]") find.
    defaults: { created_at: "now", handling_state: "triaging", ai_attachment_rescreens: 0, ai_labels: [] },
    narrow: hideMembersOnlyMail,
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
      // The gateway's own reading of the thread: the references as a list (see below) and the
      // conversation the mail belongs to.
      "reference_ids",
      "conversation_id",
      "platform_notification",
      "subject",
      "body_preview",
      "body_text",
      "received_at",
      "has_attachments",
      "is_read",
      "processing_status",
      "importance",
      "importance_score",
      "ai_summary",
      "ai_reason",
      "action_type",
      "content_hash",
      "mail_id",
      "mailbox_missing_at",
      "mailbox_gone_at",
      "deleted_at",
      "deleted_by",
      "purged_at",
      "created_at",
      // What AI screening and the people handling the mail wrote on it: the AI's verdict, and
      // where the team stands with the mail, who put it there and why.
      "ai_labels",
      "ai_processed_at",
      "labels_edited_at",
      "action_type",
      "importance",
      "handling_state",
      "done_source",
      "snooze_until",
      "state_actor_type",
      "state_changed_by",
      "state_reason",
      "state_changed_at",
      // The rest of AI screening's verdict, and what it knew when it judged.
      "ai_enforcement",
      "ai_enforce_deadline",
      "ai_force_reason",
      "ai_work",
      "ai_guidance_version_id",
      "ai_error",
      "ai_attachment_rescreens",
    ],
  },
  {
    // Each member's own read marks: one row per mail and member.
    name: "email_read_states",
    scope: "owner",
    unique: [["email_message_id", "profile_id"]],
    columns: ["id", "organization_id", "email_message_id", "profile_id", "is_read", "read_at", "updated_at"],
  },
];

MAIL_TABLES.push(
  // The platform's own outgoing mail settings: one row, `singleton_key` "default". Its
  // `from_email` is the address the platform's notices come from.
  { name: "platform_smtp_configurations", scope: "open", columns: ["id", "singleton_key", "from_email", "created_at"] },
  // A team's rules that route AI-classified mail to one member, written by its team admins.
  {
    name: "team_work_assign_rules",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { enabled: true, priority: 100, created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "name",
      "enabled",
      "priority",
      "app_ids",
      "label_keys",
      "assignee_profile_id",
      "created_by",
      "updated_by",
      "created_at",
      "updated_at",
    ],
  },
);

TABLES.push(...MAIL_TABLES);

/**
 * The gateway keeps the handling history itself: every change of a mail's `handling_state`
 * writes one "state" event and sets the mail's `state_changed_at`, stamped by the stand-in's clock.
 */
registerAfterWrite("email_messages", ({ state, before, after }) => {
  if (before === undefined || after === undefined) return;
  const from = typeof before.handling_state === "string" ? before.handling_state : "triaging";
  const to = typeof after.handling_state === "string" ? after.handling_state : "triaging";
  if (from === to) return;
  // The gateway stamps the change itself; the inbox's "done this week" counts by this time.
  after.state_changed_at = dbTimestamp(state.nowMs());
  const metadata: Row = {};
  if (to === "done") metadata.done_source = after.done_source ?? null;
  if (to === "snoozed") metadata.snooze_until = after.snooze_until ?? null;
  if (to === "no_action" && from === "snoozed") metadata.previous_snooze_until = before.snooze_until ?? null;
  const events = state.tableRows("email_handling_events");
  const id = Math.max(state.serials.get("email_handling_events") ?? 0, ...events.map((e) => (typeof e.id === "number" ? e.id : 0))) + 1;
  state.serials.set("email_handling_events", id);
  events.push({
    id,
    organization_id: after.organization_id ?? null,
    team_id: after.team_id ?? null,
    email_message_id: after.id ?? null,
    event_kind: "state",
    from_state: from,
    to_state: to,
    actor_type: after.state_actor_type ?? "user",
    actor_profile_id: after.state_changed_by ?? null,
    reason: after.state_reason ?? null,
    metadata,
    created_at: dbTimestamp(state.nowMs()),
  });
});

/**
 * The desktop registers a mail's references as `reference_ids_json`; the gateway keeps them as
 * `reference_ids` as well, which is the column the works engine reads.
 */
registerAfterWrite("email_messages", ({ state, before, after }) => {
  if (after === undefined || !("reference_ids_json" in after)) return;
  if (before !== undefined && before.reference_ids_json === after.reference_ids_json) return;
  if (!(state.tables.get("email_messages")?.columns?.includes("reference_ids") ?? true)) return;
  after.reference_ids = Array.isArray(after.reference_ids_json) ? structuredClone(after.reference_ids_json) : null;
});

/** Marks read, for the caller, every live mail of one team (and mailbox, when given). */
registerRpc("mark_inbox_read", ({ state, actor, args }) => {
  const org = args.p_organization_id;
  const team = args.p_team_id;
  const mailbox = args.p_mailbox_id ?? null;
  if (typeof org !== "string" || typeof team !== "string" || (mailbox !== null && typeof mailbox !== "string")) {
    throw pgFailure(400, "22023", "p_organization_id and p_team_id are texts, p_mailbox_id a text or null");
  }
  if (args.p_profile_id !== actor.profileId) {
    throw pgFailure(403, "42501", "a member marks only his own mails read");
  }
  const def = state.tables.get("email_messages")!;
  const marks = state.tableRows("email_read_states");
  const now = dbTimestamp(state.nowMs());
  let marked = 0;
  for (const mail of state.tableRows("email_messages")) {
    if (mail.organization_id !== org || mail.team_id !== team || (mail.deleted_at ?? null) !== null) continue;
    if (mailbox !== null && mail.mailbox_id !== mailbox) continue;
    if (rowAccess(def, mail, actor, state.memberships) === "none") continue;
    const mark = marks.find((r) => r.email_message_id === mail.id && r.profile_id === actor.profileId);
    const values: Row = { is_read: true, read_at: now, updated_at: now };
    if (mark === undefined) {
      marks.push({ id: uuid(), organization_id: org, email_message_id: mail.id ?? null, profile_id: actor.profileId, ...values });
    } else {
      Object.assign(mark, values);
    }
    marked++;
  }
  return marked;
});

/** The caller's role in the team of `row`, or undefined when not a member there. */
function roleInTeamOf(state: State, actor: Actor, row: Row): string | undefined {
  return state.memberships.find(
    (m) => m.profile_id === actor.profileId && m.team_id === row.team_id && m.organization_id === row.organization_id,
  )?.role;
}

/** Putting a mail into the bin (or taking it out) is for the team's managers only. */
registerUpdateHook("email_messages", (before, after, { state, actor }) => {
  if ((before.deleted_at ?? null) === (after.deleted_at ?? null)) return;
  if (roleInTeamOf(state, actor, before) !== "team_admin") {
    throw pgFailure(403, "42501", "only a team manager deletes mail");
  }
});

function binArgs(args: Row): { org: string; team: string } {
  const org = args.p_organization_id;
  const team = args.p_team_id;
  if (typeof org !== "string" || typeof team !== "string") {
    throw pgFailure(400, "22023", "p_organization_id and p_team_id are texts");
  }
  return { org, team };
}

/** The space's mails in the bin (deleted, not purged), latest deletion first. */
registerRpc("list_deleted_emails", ({ state, actor, args }) => {
  const { org, team } = binArgs(args);
  const limit = typeof args.p_limit === "number" ? args.p_limit : 200;
  const def = state.tables.get("email_messages")!;
  const rows = state
    .tableRows("email_messages")
    .filter(
      (m) =>
        m.organization_id === org &&
        m.team_id === team &&
        (m.deleted_at ?? null) !== null &&
        (m.purged_at ?? null) === null &&
        rowAccess(def, m, actor, state.memberships) !== "none",
    );
  const visible = hideMembersOnlyMail(state, actor, rows)
    .sort((a, b) => String(b.deleted_at).localeCompare(String(a.deleted_at)))
    .slice(0, limit);
  const columns = ["id", "subject", "sender_name", "sender_address", "received_at", "deleted_at", "deleted_by", "ai_labels"];
  return { emails: visible.map((m) => Object.fromEntries(columns.map((c) => [c, m[c] ?? null]))) } as Json;
});

/**
 * Restore and purge of one mail of the bin, for team managers: true when the row changed, false
 * when it was not in the bin (restored or purged meanwhile, or unknown).
 */
function binProcedure(name: string, change: (mail: Row, now: string) => void): void {
  registerRpc(name, ({ state, actor, args }) => {
    const { org, team } = binArgs(args);
    const mail = state
      .tableRows("email_messages")
      .find((m) => m.id === args.p_email_id && m.organization_id === org && m.team_id === team);
    const role = state.memberships.find(
      (m) => m.profile_id === actor.profileId && m.team_id === team && m.organization_id === org,
    )?.role;
    if (role !== "team_admin") throw pgFailure(403, "42501", `only a team manager may call ${name}`);
    if (mail === undefined || (mail.deleted_at ?? null) === null || (mail.purged_at ?? null) !== null) return false;
    change(mail, dbTimestamp(state.nowMs()));
    return true;
  });
}

binProcedure("restore_deleted_email", (mail) => {
  mail.deleted_at = null;
  mail.deleted_by = null;
});
binProcedure("purge_deleted_email", (mail, now) => {
  mail.purged_at = now;
});

/**
 * One rule name per team, compared lower-cased, as a unique index on (team_id, lower(name)) would
 * keep it; the setting `assignRuleNameIndex` (default on) switches it off, so a test also sees the
 * client's own check alone.
 */
registerWriteCheck("team_work_assign_rules", ({ state, before, after, rows }) => {
  if (after === undefined || !state.settings.assignRuleNameIndex || typeof after.name !== "string") return;
  const name = after.name.toLowerCase();
  const clash = rows.some(
    (other) => other !== before && other.team_id === after.team_id && typeof other.name === "string" && other.name.toLowerCase() === name,
  );
  if (clash) {
    throw pgFailure(
      409,
      "23505",
      'duplicate key value violates unique constraint "team_work_assign_rules_team_id_lower_name_key"',
      `Key (team_id, lower(name))=(${String(after.team_id)}, ${name}) already exists.`,
    );
  }
});
