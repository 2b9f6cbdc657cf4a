// A team's label catalogue (`email_labels`): one name per team compared lower-cased, and the
// table's own write rule. Team admins change the catalogue; a member may only add the plain row
// that AI screening writes for a label it proposes (no author, visible to everyone, top level, no
// examples); read-only roles write nothing.

import { newLabelKey } from "./label_adjust.js";
import { labelKeys, labelViewers } from "./mail.js";
import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { Actor, Membership, TABLES, TableOptions, WriteCheckContext, registerWriteCheck } from "./schema.js";
import type { State } from "./state.js";
import { insertRows } from "./tables.js";
import { Json, JsonObject, Row, dbTimestamp, uuid } from "./util.js";

export const LABEL_TABLES: TableOptions[] = [
  {
    name: "email_labels",
    scope: "team",
    unique: [["team_id", "key"]],
    defaults: {
      description: "",
      examples: "",
      color: "violet",
      enabled: true,
      allow_overlap: true,
      visibility: "everyone",
      visible_profile_ids: [],
      sort_order: 0,
      parent_id: null,
      created_at: "now",
      updated_at: "now",
    },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "key",
      "name",
      "description",
      "examples",
      "color",
      "enabled",
      "allow_overlap",
      "visibility",
      "visible_profile_ids",
      "sort_order",
      "parent_id",
      "created_by",
      "updated_by",
      "created_at",
      "updated_at",
    ],
  },
];

LABEL_TABLES.push({
  // What each manual correction of a mail's labels leaves behind for the AI: the mail, its labels
  // before and after, and why.
  name: "email_label_correction_evidence",
  scope: "team",
  defaults: { created_at: "now" },
});

// Defined before `src/spaces.ts` lists its short form, so this definition is the one kept.
TABLES.push(...LABEL_TABLES);

/** The caller's role in the team a row belongs to, or undefined. */
export function roleInRowTeam(memberships: Membership[], actor: Actor, row: Row): string | undefined {
  return memberships.find(
    (m) => m.profile_id === actor.profileId && m.team_id === row.team_id && m.organization_id === row.organization_id,
  )?.role;
}

const blank = (value: Json | undefined): boolean => value === undefined || value === null;

/** The row AI screening writes under a member's token for a label it proposes. */
function isScreeningShape(row: Row): boolean {
  const ids = row.visible_profile_ids;
  return (
    blank(row.created_by) &&
    blank(row.updated_by) &&
    (row.visibility ?? "everyone") === "everyone" &&
    (blank(ids) || (Array.isArray(ids) && ids.length === 0)) &&
    blank(row.parent_id) &&
    (row.examples ?? "") === ""
  );
}

const lowerName = (row: Row): string | undefined => (typeof row.name === "string" ? row.name.toLowerCase() : undefined);

function checkLabelWrite({ state, actor, method, before, after, rows }: WriteCheckContext): void {
  const row = (after ?? before)!;
  const role = roleInRowTeam(state.memberships, actor, before ?? row);
  const allowed = role === "team_admin" || (method === "POST" && role === "member" && isScreeningShape(row));
  if (!allowed) throw pgFailure(403, "42501", 'new row violates row-level security policy for table "email_labels"');
  if (after === undefined) return;
  if (before === undefined) {
    const held = rows.filter((other) => other.team_id === after.team_id && other.organization_id === after.organization_id).length;
    if (held >= state.settings.teamLabelLimit) throw pgFailure(400, "P0001", "the team's label catalogue is full");
  }
  const name = lowerName(after);
  if (name === undefined) return;
  const clash = rows.some(
    (other) => other !== before && other.team_id === after.team_id && lowerName(other) === name,
  );
  if (clash) {
    throw pgFailure(
      409,
      "23505",
      'duplicate key value violates unique constraint "email_labels_team_id_lower_name_key"',
      `Key (team_id, lower(name))=(${String(after.team_id)}, ${name}) already exists.`,
    );
  }
}

registerWriteCheck("email_labels", checkLabelWrite);

/** The procedure's team arguments, checked, and the caller's role in that team. */
export function teamArgs(state: State, actor: Actor, args: JsonObject): { org: string; team: string; role: string | undefined } {
  const org = args.p_organization_id;
  const team = args.p_team_id;
  if (typeof org !== "string" || typeof team !== "string") {
    throw pgFailure(400, "22023", "p_organization_id and p_team_id are texts");
  }
  const role = state.memberships.find(
    (m) => m.profile_id === actor.profileId && m.team_id === team && m.organization_id === org,
  )?.role;
  return { org, team, role };
}

function refuseUnlessAdmin(role: string | undefined): void {
  if (role !== "team_admin") throw pgFailure(403, "42501", "only a team admin changes the label catalogue");
}

const teamRows = (state: State, table: string, org: string, team: string): Row[] =>
  state.tableRows(table).filter((r) => r.organization_id === org && r.team_id === team);

/** Rules, alerts and suggestions of the team that name `key`. */
export function labelReferences(state: State, org: string, team: string, key: string): JsonObject {
  const rules = state.tables.has("mail_auto_no_action_rules")
    ? teamRows(state, "mail_auto_no_action_rules", org, team).filter((r) => {
        const labels = (r.conditions as JsonObject | null)?.labels;
        return Array.isArray(labels) && labels.includes(key);
      }).length
    : 0;
  const count = (table: string, column: string) =>
    state.tables.has(table) ? teamRows(state, table, org, team).filter((r) => r[column] === key).length : 0;
  return { alerts: count("mail_alerts", "label_key"), rules, suggestions: count("email_label_rule_suggestions", "label_key") };
}

/**
 * "apply_email_label_correction_with_evidence": sets one mail's `ai_labels` to the target keys,
 * stamps `labels_edited_at` and keeps an evidence row. Team admins and members of the mail's team
 * only. {"ok": true, "changed", "previous_label_keys", "target_label_keys"}, or {"ok": false,
 * "error"}: "email_not_found" for a mail the team lacks (or deleted), "permission_denied" when the
 * mail or a target names a members-only label that does not list the caller.
 */
registerRpc("apply_email_label_correction_with_evidence", ({ state, actor, args }): JsonObject => {
  const { org, team } = labelWriter(state, actor, args);
  const mailId = args.p_email_message_id;
  const targets = args.p_target_label_keys;
  if (typeof mailId !== "string" || !Array.isArray(targets) || !targets.every((k) => typeof k === "string")) {
    throw pgFailure(400, "22023", "p_email_message_id is a text, p_target_label_keys an array of texts");
  }
  const mail = teamRows(state, "email_messages", org, team).find((m) => m.id === mailId && (m.deleted_at ?? null) === null);
  if (mail === undefined) return { ok: false, error: "email_not_found" };
  const labels = new Map<string, Row>();
  for (const label of teamRows(state, "email_labels", org, team)) {
    if (typeof label.key === "string" && !labels.has(label.key)) labels.set(label.key, label);
  }
  const hidden = (key: string) => {
    const label = labels.get(key);
    const viewers = label === undefined ? undefined : labelViewers(label);
    return viewers !== undefined && !viewers.includes(actor.profileId);
  };
  const previous = labelKeys(mail);
  if (previous.some(hidden) || (targets as string[]).some(hidden)) return { ok: false, error: "permission_denied" };
  const { changed, evidence } = correctLabels(state, actor, org, team, mail, targets as string[], args.p_instruction);
  return { ok: true, changed, previous_label_keys: previous, target_label_keys: targets as string[], evidence_count: evidence };
});

/**
 * The caller of a label-correcting procedure: `p_actor_profile_id` must be the token's profile,
 * and the caller an active team admin or member of `p_team_id` (a `team_members` row that is not
 * active refuses too).
 */
function labelWriter(state: State, actor: Actor, args: JsonObject): { org: string; team: string } {
  const { org, team, role } = teamArgs(state, actor, args);
  if (args.p_actor_profile_id !== actor.profileId) throw pgFailure(403, "42501", "p_actor_profile_id is not the caller");
  const rows = state.tableRows("team_members").filter((r) => r.team_id === team && r.profile_id === actor.profileId);
  const inactive = rows.length > 0 && !rows.some((r) => (r.status ?? "active") === "active");
  if ((role !== "team_admin" && role !== "member") || inactive) {
    throw pgFailure(403, "42501", "only active members of the team change labels");
  }
  return { org, team };
}

/**
 * Sets the mail's labels and keeps an evidence row; the evidence counts the labels the correction
 * added or took away (none when nothing changed).
 */
function correctLabels(state: State, actor: Actor, org: string, team: string, mail: Row, targets: string[], instruction: Json | undefined): { changed: boolean; evidence: number } {
  const previous = labelKeys(mail);
  const now = dbTimestamp(state.nowMs());
  const changed = JSON.stringify(previous) !== JSON.stringify(targets);
  mail.ai_labels = [...targets];
  mail.labels_edited_at = now;
  state.tableRows("email_label_correction_evidence").push({
    id: uuid(),
    organization_id: org,
    team_id: team,
    email_message_id: mail.id ?? null,
    previous_label_keys: previous,
    target_label_keys: [...targets],
    instruction: typeof instruction === "string" ? instruction : null,
    actor_profile_id: actor.profileId,
    created_at: now,
  });
  const evidence = changed ? new Set([...previous.filter((k) => !targets.includes(k)), ...targets.filter((k) => !previous.includes(k))]).size : 0;
  return { changed, evidence };
}

/**
 * "create_email_label_with_correction": creates a label of the team and sets the mail's labels to
 * `p_existing_target_label_keys` plus the new one, in one step. Active team admins and members of
 * the team only. {"ok": true, "label_key", "email_changed", "previous_labels", "labels",
 * "evidence_count"}, or {"ok": false, "error"}: "email_not_found", "duplicate_name" (a label of
 * that name, ignoring case), "label_limit" (more than 5 labels on the mail).
 */
registerRpc("create_email_label_with_correction", ({ state, actor, args }): JsonObject => {
  const { org, team } = labelWriter(state, actor, args);
  const { p_email_message_id: mailId, p_name: name, p_description: description, p_existing_target_label_keys: existing } = args;
  if (typeof mailId !== "string" || typeof name !== "string" || typeof description !== "string" || !Array.isArray(existing) || !existing.every((k) => typeof k === "string")) {
    throw pgFailure(400, "22023", "p_email_message_id, p_name and p_description are texts, p_existing_target_label_keys an array of texts");
  }
  const mail = teamRows(state, "email_messages", org, team).find((m) => m.id === mailId && (m.deleted_at ?? null) === null);
  if (mail === undefined) return { ok: false, error: "email_not_found" };
  const labels = teamRows(state, "email_labels", org, team);
  if (labels.some((l) => typeof l.name === "string" && l.name.toLowerCase() === name.toLowerCase())) return { ok: false, error: "duplicate_name" };
  const targets = [...new Set(existing as string[])];
  if (targets.length + 1 > 5) return { ok: false, error: "label_limit" };
  const order = labels.reduce((n, l) => Math.max(n, typeof l.sort_order === "number" ? l.sort_order : 0), 0) + 10;
  const [created] = insertRows(state, state.tables.get("email_labels")!, [{
    organization_id: org, team_id: team, key: newLabelKey(), name, description, sort_order: order, created_by: actor.profileId,
  }], undefined);
  const key = String(created.key);
  const previous = labelKeys(mail);
  const { changed, evidence } = correctLabels(state, actor, org, team, mail, [...targets, key], args.p_instruction);
  return { ok: true, label_key: key, email_changed: changed, previous_labels: previous, labels: [...targets, key], evidence_count: evidence };
});

/**
 * "merge_email_labels_with_rule_evidence": moves everything of the source label onto the target
 * and removes the source (with "p_dry_run" true it only counts). Team admins of the request's team
 * only. {"ok": true, "emails", "alerts", "rules", "suggestions", "workflows"} or {"ok": false,
 * "error"}: "same", "missing" (no source), "missing_target", "has_children".
 */
registerRpc("merge_email_labels_with_rule_evidence", ({ state, actor, args }): JsonObject => {
  const { org, team, role } = teamArgs(state, actor, args);
  refuseUnlessAdmin(role);
  const source = args.p_source_key;
  const target = args.p_target_key;
  if (typeof source !== "string" || typeof target !== "string") {
    throw pgFailure(400, "22023", "p_source_key and p_target_key are texts");
  }
  if (source === target) return { ok: false, error: "same" };
  const labels = teamRows(state, "email_labels", org, team);
  const from = labels.find((l) => l.key === source);
  const into = labels.find((l) => l.key === target);
  if (from === undefined) return { ok: false, error: "missing" };
  if (into === undefined) return { ok: false, error: "missing_target" };
  if (labels.some((l) => (l.parent_id ?? null) !== null && (l.parent_id === from.id || l.parent_id === into.id))) {
    return { ok: false, error: "has_children" };
  }
  const mails = teamRows(state, "email_messages", org, team).filter((m) => labelKeys(m).includes(source));
  const workflows = state.tables.has("team_work_assign_rules")
    ? teamRows(state, "team_work_assign_rules", org, team).filter((r) => r.label_key === source).length
    : 0;
  const counts = { emails: mails.length, ...labelReferences(state, org, team, source), workflows };
  if (args.p_dry_run !== true) {
    for (const mail of mails) {
      const keys = labelKeys(mail).map((k) => (k === source ? target : k));
      mail.ai_labels = keys.filter((k, i) => keys.indexOf(k) === i);
    }
    const stored = state.tableRows("email_labels");
    stored.splice(stored.indexOf(from), 1);
  }
  return { ok: true, ...counts };
});
