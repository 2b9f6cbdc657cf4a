// "apply_email_label_structure_adjustment": one catalogue adjustment plan (creates, updates,
// merges) applied to a team's labels as a whole, and optionally one mail's labels set, the way
// the gateway's procedure is assumed to do it. Every check runs before anything is written, so a
// refused plan leaves the catalogue and the mail as they were.

import { labelKeys, labelViewers } from "./mail.js";
import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { rowAccess } from "./schema.js";
import { insertRows } from "./tables.js";
import { Json, JsonObject, Row, dbTimestamp, isObject, uuid } from "./util.js";

const PROCEDURE = "apply_email_label_structure_adjustment";
const TEMP_ID = /^[A-Za-z0-9_-]{1,40}$/;
const MOST_TARGETS = 5;

/** A fresh label key, as the client makes them: "c_" and 8 of a-z0-9. */
export function newLabelKey(): string {
  const chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  let key = "c_";
  for (let i = 0; i < 8; i += 1) key += chars[Math.floor(Math.random() * chars.length)];
  return key;
}

/** A name the catalogue takes: 1 to 20 characters, no blank at either end, no comma of either width. */
function goodName(value: Json | undefined): value is string {
  if (typeof value !== "string") return false;
  const length = [...value].length;
  return length >= 1 && length <= 20 && value.trim() === value && !/[,，]/.test(value);
}

const goodDescription = (value: Json | undefined): boolean => typeof value === "string" && [...value].length <= 500;

interface Node {
  key: string;
  parent: string | null;
  name: string;
  row: Row | undefined;
}

/** The team's catalogue as the snapshot the client sends: sorted by key, parent by key. */
export function catalogSnapshot(rows: Row[]): JsonObject[] {
  const keyOf = new Map(rows.map((r) => [r.id, r.key]));
  return rows
    .map((r) => ({
      key: r.key as Json,
      name: r.name as Json,
      description: (r.description ?? "") as Json,
      parentKey: (r.parent_id === null || r.parent_id === undefined ? null : (keyOf.get(r.parent_id) ?? null)) as Json,
    }))
    .sort((a, b) => (String(a.key) < String(b.key) ? -1 : String(a.key) > String(b.key) ? 1 : 0));
}

/** One snapshot entry as a text with its keys in a fixed order, for comparing snapshots. */
const entryText = (entry: Json): string =>
  isObject(entry)
    ? JSON.stringify([entry.key ?? null, entry.name ?? null, entry.description ?? null, entry.parentKey ?? null, Object.keys(entry).length])
    : JSON.stringify(entry);

type Outcome = { ok: false; error: string } | { ok: true; nodes: Map<string, Node>; created: Map<string, string> };

/** The plan worked through on a copy of the tree; nothing of the state is touched here. */
function planOutcome(rows: Row[], operations: Json[], limit: number, hidden: (key: string) => boolean, restrict: boolean): Outcome {
  const keyOf = new Map(rows.map((r) => [r.id, r.key as string]));
  const nodes = new Map<string, Node>();
  for (const row of rows) {
    const parent = row.parent_id === null || row.parent_id === undefined ? null : (keyOf.get(row.parent_id) ?? null);
    nodes.set(row.key as string, { key: row.key as string, parent, name: String(row.name ?? ""), row });
  }
  const created = new Map<string, string>();
  const merged = new Map<string, string>();
  const invalid: Outcome = { ok: false, error: "invalid_operations" };
  const denied: Outcome = { ok: false, error: "permission_denied" };
  const resolve = (ref: string): string | undefined => created.get(ref) ?? (nodes.has(ref) ? ref : undefined);
  const topLevel = (key: string) => nodes.get(key)?.parent === null;
  const hasChildren = (key: string) => [...nodes.values()].some((n) => n.parent === key);

  for (const op of operations) {
    if (!isObject(op)) return invalid;
    if (op.type === "create") {
      if (typeof op.tempId !== "string" || !TEMP_ID.test(op.tempId) || created.has(op.tempId) || nodes.has(op.tempId)) return invalid;
      if (!goodName(op.name) || (op.description !== undefined && !goodDescription(op.description))) return invalid;
      let parent: string | null = null;
      if (typeof op.parentKey === "string" && op.parentKey !== "") {
        const resolved = resolve(op.parentKey);
        if (resolved === undefined || !topLevel(resolved)) return invalid;
        if (restrict && hidden(resolved)) return denied;
        parent = resolved;
      } else if (op.parentKey !== undefined && op.parentKey !== null && op.parentKey !== "") {
        return invalid;
      }
      const key = newLabelKey();
      created.set(op.tempId, key);
      nodes.set(key, { key, parent, name: op.name, row: undefined });
    } else if (op.type === "update") {
      const node = typeof op.key === "string" ? nodes.get(op.key) : undefined;
      if (node === undefined || node.row === undefined) return invalid;
      if (restrict && hidden(node.key)) return denied;
      if (op.name !== undefined && !goodName(op.name)) return invalid;
      if (op.description !== undefined && !goodDescription(op.description)) return invalid;
      if (op.name === undefined && op.description === undefined && op.parentKey === undefined) return invalid;
      if (typeof op.name === "string") node.name = op.name;
      if (op.parentKey === null) {
        node.parent = null;
      } else if (typeof op.parentKey === "string") {
        const resolved = resolve(op.parentKey);
        if (resolved === undefined || resolved === node.key || !topLevel(resolved) || hasChildren(node.key)) return invalid;
        if (restrict && hidden(resolved)) return denied;
        node.parent = resolved;
      } else if (op.parentKey !== undefined) {
        return invalid;
      }
    } else if (op.type === "merge") {
      if (typeof op.sourceKey !== "string" || typeof op.targetKey !== "string" || op.sourceKey === op.targetKey) return invalid;
      // The same merge again finds it done.
      if (merged.get(op.sourceKey) === op.targetKey) continue;
      const source = nodes.get(op.sourceKey);
      const target = nodes.get(op.targetKey);
      if (source?.row === undefined || target?.row === undefined) return invalid;
      if (restrict && (hidden(source.key) || hidden(target.key))) return denied;
      if (hasChildren(source.key) || hasChildren(target.key)) return invalid;
      nodes.delete(source.key);
      merged.set(source.key, target.key);
    } else {
      return invalid;
    }
  }
  // Two levels after the whole plan, and one name per team (compared lower-cased).
  for (const node of nodes.values()) {
    if (node.parent !== null && (!nodes.has(node.parent) || nodes.get(node.parent)!.parent !== null)) return invalid;
  }
  const names = [...nodes.values()].map((n) => n.name.toLowerCase());
  if (new Set(names).size !== names.length) return invalid;
  if (created.size > 0 && nodes.size > limit) return { ok: false, error: "label_limit" };
  return { ok: true, nodes, created };
}

registerRpc(PROCEDURE, ({ state, actor, args }): JsonObject => {
  const org = args.p_organization_id;
  const team = args.p_team_id;
  const operations = args.p_operations;
  const targets = args.p_target_label_keys;
  const snapshot = args.p_catalog_snapshot;
  const mailId = args.p_email_message_id ?? null;
  if (
    typeof org !== "string" ||
    typeof team !== "string" ||
    !Array.isArray(operations) ||
    !Array.isArray(snapshot) ||
    !Array.isArray(targets) ||
    !targets.every((t) => typeof t === "string") ||
    (mailId !== null && typeof mailId !== "string")
  ) {
    throw pgFailure(400, "22023", "the plan's arguments have the wrong types");
  }
  const role = state.memberships.find((m) => m.profile_id === actor.profileId && m.team_id === team && m.organization_id === org)?.role;
  if (role !== "team_admin") throw pgFailure(403, "42501", "only a team admin changes the label catalogue");
  if (args.p_actor_profile_id !== actor.profileId) throw pgFailure(403, "42501", "p_actor_profile_id is not the caller");

  const labelsDef = state.tables.get("email_labels")!;
  const stored = state.tableRows("email_labels");
  const rows = stored.filter((r) => r.organization_id === org && r.team_id === team && rowAccess(labelsDef, r, actor, state.memberships) !== "none");
  const live = catalogSnapshot(rows);
  if (live.length !== snapshot.length || live.some((entry, i) => entryText(entry) !== entryText(snapshot[i]!))) {
    return { ok: false, error: "catalog_conflict" };
  }

  const hidden = (key: string): boolean => {
    const row = rows.find((r) => r.key === key);
    const viewers = row === undefined ? undefined : labelViewers(row);
    return viewers !== undefined && !viewers.includes(actor.profileId);
  };
  const outcome = planOutcome(rows, operations, state.settings.teamLabelLimit, hidden, args.p_restrict_to_actor_visibility === true);
  if (!outcome.ok) return outcome;

  // The current mail: its labels are set as a person sets them, whatever the plan's own flag.
  const mailDef = state.tables.get("email_messages")!;
  let mail: Row | undefined;
  let labels: string[] = [];
  if (mailId !== null) {
    mail = state
      .tableRows("email_messages")
      .find((m) => m.id === mailId && m.organization_id === org && m.team_id === team && (m.deleted_at ?? null) === null && rowAccess(mailDef, m, actor, state.memberships) !== "none");
    if (mail === undefined) return { ok: false, error: "email_not_found" };
    if (labelKeys(mail).some(hidden)) return { ok: false, error: "permission_denied" };
    for (const target of targets as string[]) {
      const key = outcome.created.get(target) ?? target;
      if (!outcome.nodes.has(key) || labels.includes(key)) return { ok: false, error: "invalid_targets" };
      if (hidden(key)) return { ok: false, error: "permission_denied" };
      labels.push(key);
    }
    if (labels.length > MOST_TARGETS) return { ok: false, error: "invalid_targets" };
  } else if (targets.length > 0) {
    return { ok: false, error: "invalid_targets" };
  }

  // Everything checked: write the plan.
  const now = dbTimestamp(state.nowMs());
  const rowOf = new Map<string, Row>();
  for (const row of rows) rowOf.set(row.key as string, row);
  let sortOrder = Math.max(0, ...rows.map((r) => (typeof r.sort_order === "number" ? r.sort_order : 0)));
  for (const op of operations as JsonObject[]) {
    if (op.type === "create") {
      sortOrder += 10;
      const key = outcome.created.get(op.tempId as string)!;
      const row: Row = {
        id: uuid(),
        organization_id: org,
        team_id: team,
        key,
        name: op.name as string,
        description: typeof op.description === "string" ? op.description : "",
        examples: "",
        color: typeof op.color === "string" ? op.color : "violet",
        enabled: true,
        allow_overlap: true,
        visibility: "everyone",
        visible_profile_ids: [],
        sort_order: sortOrder,
        parent_id: null,
        created_by: actor.profileId,
        updated_by: actor.profileId,
        created_at: now,
        updated_at: now,
      };
      stored.push(row);
      rowOf.set(key, row);
    }
  }
  for (const [key, node] of outcome.nodes) {
    const row = rowOf.get(key)!;
    const parentId = node.parent === null ? null : rowOf.get(node.parent)!.id;
    if (row.name !== node.name || (row.parent_id ?? null) !== parentId) row.updated_at = now;
    row.name = node.name;
    row.parent_id = parentId;
  }
  for (const op of operations as JsonObject[]) {
    if (op.type === "update" && typeof op.description === "string") {
      rowOf.get(op.key as string)!.description = op.description;
      rowOf.get(op.key as string)!.updated_at = now;
    }
    if (op.type !== "merge") continue;
    const source = op.sourceKey as string;
    const target = op.targetKey as string;
    if (!rowOf.has(source)) continue;
    for (const m of state.tableRows("email_messages")) {
      if (m.team_id !== team || !labelKeys(m).includes(source)) continue;
      const keys = labelKeys(m).map((k) => (k === source ? target : k));
      m.ai_labels = keys.filter((k, i) => keys.indexOf(k) === i);
    }
    stored.splice(stored.indexOf(rowOf.get(source)!), 1);
    rowOf.delete(source);
  }
  let emailChanged = false;
  let evidence = 0;
  if (mail !== undefined) {
    const previous = labelKeys(mail);
    emailChanged = JSON.stringify(previous) !== JSON.stringify(labels);
    mail.ai_labels = [...labels];
    mail.labels_edited_at = now;
    if (emailChanged) {
      state.tableRows("email_label_correction_evidence").push({
        id: uuid(),
        organization_id: org,
        team_id: team,
        email_message_id: mailId,
        previous_label_keys: previous,
        target_label_keys: [...labels],
        instruction: typeof args.p_instruction === "string" ? args.p_instruction : null,
        actor_profile_id: actor.profileId,
        created_at: now,
      });
      evidence = 1;
    }
  } else {
    labels = [];
  }
  insertRows(state, state.tables.get("audit_logs")!, [{
    organization_id: org,
    team_id: team,
    actor_profile_id: actor.profileId,
    action: "email_label_catalog_adjust.apply",
    resource_type: "email_label_catalog",
    resource_id: team,
    changes: { source: typeof args.p_audit_source === "string" ? args.p_audit_source : null, operations: operations as Json[] },
  }], undefined);
  return {
    ok: true,
    applied: operations.length,
    created_keys: Object.fromEntries(outcome.created),
    labels,
    email_changed: emailChanged,
    evidence_count: evidence,
  };
});
