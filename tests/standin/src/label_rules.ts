// Label rule suggestions: the AI's proposed description and examples for one label, with the
// label corrections behind them. Clients only read both tables (rows are seeded through the
// control API); the three procedures below are the only writers, with rules of our own choosing
// (the real gateway's are not ours to see), written out in the README.

import { teamArgs } from "./labels.js";
import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { Actor, TABLES, TableDef, rowAccess } from "./schema.js";
import type { State } from "./state.js";
import { Json, JsonObject, Row, dbTimestamp, timestampNanos, uuid } from "./util.js";

const SUGGESTIONS = "email_label_rule_suggestions";
const EVIDENCE = "email_label_rule_suggestion_evidence";

TABLES.push(
  {
    name: SUGGESTIONS,
    scope: "team",
    writeRoles: [],
    defaults: { status: "pending", revision: 0, created_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "email_message_id",
      "label_id",
      "label_key",
      "source_label_keys",
      "target_label_keys",
      "current_description",
      "proposed_description",
      "current_examples",
      "proposed_examples",
      "reason",
      "status",
      "generation_status",
      "revision",
      "generated_at",
      "evidence_updated_at",
      "created_by",
      "reviewed_by",
      "created_at",
      "reviewed_at",
    ],
  },
  {
    // Evidence carries no team columns: a row is as visible as the suggestion it belongs to, and
    // never writable by a client.
    name: EVIDENCE,
    scope: "team",
    writeRoles: [],
    defaults: { created_at: "now" },
    columns: [
      "id",
      "suggestion_id",
      "email_message_id",
      "effect",
      "source_label_keys",
      "target_label_keys",
      "instruction",
      "created_at",
    ],
    accessRule: (state, actor) => {
      const def = state.tables.get(SUGGESTIONS)!;
      const readable = new Set(
        state
          .tableRows(SUGGESTIONS)
          .filter((s) => rowAccess(def, s, actor, state.memberships) !== "none")
          .map((s) => s.id),
      );
      return (row) => (readable.has(row.suggestion_id as Json) ? "read" : "none");
    },
  },
);

const DESCRIPTION_CHARS = 500;
const EXAMPLE_LINES = 10;
const EXAMPLES_CHARS = 2000;

const chars = (text: string): number => [...text].length;

/** The caller's team from the arguments: a team administrator acting as themselves, else 403. */
function adminTeam(state: State, actor: Actor, args: JsonObject): { org: string; team: string } {
  const { org, team, role } = teamArgs(state, actor, args);
  if (role !== "team_admin" || args.p_actor_profile_id !== actor.profileId) {
    throw pgFailure(403, "42501", "only a team admin of the team decides label rule suggestions");
  }
  return { org, team };
}

function visibleTeamRows(state: State, actor: Actor, table: string, org: string, team: string): Row[] {
  const def: TableDef = state.tables.get(table)!;
  return state
    .tableRows(table)
    .filter((r) => r.organization_id === org && r.team_id === team && rowAccess(def, r, actor, state.memberships) !== "none");
}

function findSuggestion(state: State, actor: Actor, args: JsonObject, org: string, team: string): Row | undefined {
  return visibleTeamRows(state, actor, SUGGESTIONS, org, team).find((s) => s.id === args.p_suggestion_id);
}

const labelOf = (state: State, actor: Actor, org: string, team: string, key: Json | undefined): Row | undefined =>
  visibleTeamRows(state, actor, "email_labels", org, team).find((l) => typeof key === "string" && l.key === key);

const textOr = (value: Json | undefined, fallback: string): string => (typeof value === "string" ? value : fallback);

/** An edited rule the catalogue accepts: a description within 500 characters, examples within 10 lines and 2,000 characters. */
function editFits(description: string, examples: string): boolean {
  return chars(description) <= DESCRIPTION_CHARS && examples.split("\n").length <= EXAMPLE_LINES && chars(examples) <= EXAMPLES_CHARS;
}

function review(state: State, actor: Actor, suggestion: Row, status: string): void {
  suggestion.status = status;
  suggestion.reviewed_by = actor.profileId;
  suggestion.reviewed_at = dbTimestamp(state.nowMs());
}

/**
 * "accept_email_label_rule_suggestion_with_edits": the label takes the proposal (or the edits
 * given in its place) as its description and examples; {"ok": true, "label_key", "description",
 * "examples"} or {"ok": false, "error"}, checked in this order: "not_found", "handled" (already
 * decided), "not_ready" (generation status not "ready"), "label_not_found", "conflict" (the
 * label's description or examples differ from the suggestion's current ones), "invalid_edit".
 */
registerRpc("accept_email_label_rule_suggestion_with_edits", ({ state, actor, args }): JsonObject => {
  const { org, team } = adminTeam(state, actor, args);
  const suggestion = findSuggestion(state, actor, args, org, team);
  if (suggestion === undefined) return { ok: false, error: "not_found" };
  if (suggestion.status !== "pending") return { ok: false, error: "handled" };
  if (suggestion.generation_status !== "ready") return { ok: false, error: "not_ready" };
  const label = labelOf(state, actor, org, team, suggestion.label_key);
  if (label === undefined) return { ok: false, error: "label_not_found" };
  if (textOr(label.description, "") !== textOr(suggestion.current_description, "") ||
      textOr(label.examples, "") !== textOr(suggestion.current_examples, "")) {
    return { ok: false, error: "conflict" };
  }
  const description = textOr(args.p_proposed_description, textOr(suggestion.proposed_description, ""));
  const examples = textOr(args.p_proposed_examples, textOr(suggestion.proposed_examples, ""));
  if (!editFits(description, examples)) return { ok: false, error: "invalid_edit" };
  label.description = description;
  label.examples = examples;
  label.updated_by = actor.profileId;
  label.updated_at = dbTimestamp(state.nowMs());
  review(state, actor, suggestion, "accepted");
  return { ok: true, label_key: label.key!, description, examples };
});

/** "reject_email_label_rule_suggestion": {"ok": true, "label_key"}, or "not_found" / "handled". */
registerRpc("reject_email_label_rule_suggestion", ({ state, actor, args }): JsonObject => {
  const { org, team } = adminTeam(state, actor, args);
  const suggestion = findSuggestion(state, actor, args, org, team);
  if (suggestion === undefined) return { ok: false, error: "not_found" };
  if (suggestion.status !== "pending") return { ok: false, error: "handled" };
  review(state, actor, suggestion, "rejected");
  return { ok: true, label_key: suggestion.label_key ?? null };
});

const createdNanos = (row: Row): bigint =>
  (typeof row.created_at === "string" ? timestampNanos(row.created_at) : undefined) ?? 0n;

const revisionOf = (row: Row): number => (Number.isInteger(row.revision) ? (row.revision as number) : 0);

/**
 * "save_email_label_rule_suggestion_generation": stores a draft as the next revision of the
 * label's newest pending suggestion (a new suggestion at revision 1 when there is none), but only
 * while everything the caller names as expected still holds: the pending suggestion's id (null:
 * none), its revision (0 for none), its `evidence_updated_at`, and the label's description and
 * examples. {"ok": true, "suggestion_id", "revision"}; {"ok": false, "error": "label_not_found"
 * or "stale"} otherwise.
 */
registerRpc("save_email_label_rule_suggestion_generation", ({ state, actor, args }): JsonObject => {
  const { org, team } = adminTeam(state, actor, args);
  const label = labelOf(state, actor, org, team, args.p_label_key);
  if (label === undefined) return { ok: false, error: "label_not_found" };
  const pending = visibleTeamRows(state, actor, SUGGESTIONS, org, team)
    .filter((s) => s.label_key === label.key && s.status === "pending")
    .sort((a, b) => Number(createdNanos(b) - createdNanos(a)))[0];
  const held =
    (args.p_expected_suggestion_id ?? null) === (pending?.id ?? null) &&
    args.p_expected_revision === (pending === undefined ? 0 : revisionOf(pending)) &&
    (args.p_expected_evidence_updated_at ?? null) === (pending?.evidence_updated_at ?? null) &&
    args.p_expected_description === textOr(label.description, "") &&
    args.p_expected_examples === textOr(label.examples, "");
  if (!held) return { ok: false, error: "stale" };
  const now = dbTimestamp(state.nowMs());
  const draft: Row = {
    current_description: textOr(label.description, ""),
    current_examples: textOr(label.examples, ""),
    proposed_description: textOr(args.p_proposed_description, ""),
    proposed_examples: textOr(args.p_proposed_examples, ""),
    reason: textOr(args.p_reason, ""),
    generation_status: textOr(args.p_generation_status, "ready"),
    generated_at: now,
  };
  if (pending !== undefined) {
    Object.assign(pending, draft, { revision: revisionOf(pending) + 1 });
    return { ok: true, suggestion_id: pending.id!, revision: pending.revision! };
  }
  const created: Row = {
    id: uuid(),
    organization_id: org,
    team_id: team,
    email_message_id: null,
    label_id: label.id ?? null,
    label_key: label.key!,
    source_label_keys: [],
    target_label_keys: [],
    ...draft,
    status: "pending",
    revision: 1,
    evidence_updated_at: null,
    created_by: actor.profileId,
    reviewed_by: null,
    created_at: now,
    reviewed_at: null,
  };
  state.tableRows(SUGGESTIONS).push(created);
  return { ok: true, suggestion_id: created.id!, revision: 1 };
});
