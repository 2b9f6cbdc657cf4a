// Personal label rules: a user's own descriptions of the team's labels, made when the user
// confirms a label plan in the personal feedback chat. The one writer is the procedure below;
// its rules are our own (the real gateway's are not ours to see) and are written out in the
// README. The gateway re-sorts the user's similar mails of the last 30 days from the seed it is
// given; here that re-sort is only recorded as a run, nothing is re-sorted.

import { labelViewers, teamLabels } from "./mail.js";
import { teamArgs } from "./labels.js";
import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { TABLES } from "./schema.js";
import { Json, JsonObject, Row, dbTimestamp, isObject, uuid } from "./util.js";

const RULES = "personal_label_rules";
const RUNS = "personal_label_rule_runs";

TABLES.push(
  {
    name: RULES,
    scope: "owner",
    unique: [["profile_id", "team_id", "label_key"]],
    defaults: { updated_at: "now" },
    columns: ["id", "organization_id", "team_id", "profile_id", "label_key", "description", "original", "updated_at"],
  },
  {
    name: RUNS,
    scope: "owner",
    readOnly: true,
    primaryKey: ["run_id"],
    idKind: "none",
    columns: ["run_id", "organization_id", "team_id", "profile_id", "p_rewrites", "p_seed", "created_at"],
  },
);

interface Rewrite {
  key: string;
  original: string;
  description: string;
}

function readRewrites(value: Json | undefined): Rewrite[] {
  const shaped =
    Array.isArray(value) &&
    value.length > 0 &&
    value.every(
      (r) => isObject(r) && typeof r.key === "string" && typeof r.original === "string" && typeof r.description === "string",
    );
  if (!shaped) throw pgFailure(400, "22023", "p_rewrites is a non-empty array of {key, original, description} texts");
  return (value as JsonObject[]).map((r) => ({ key: r.key as string, original: r.original as string, description: r.description as string }));
}

/**
 * "apply_personal_label_rule": the caller, acting as themselves as a team admin or member of
 * `p_team_id` (403 "42501" otherwise), makes each rewrite their own rule for that label, provided
 * every rewrite still starts from the label's catalogue description (else {"ok": false, "code":
 * "rules_changed"}, or "label_not_found" for a label the team lacks or the caller may not see;
 * nothing is written). Then the call is recorded as a run with its rewrites and seed, and the
 * answer is {"ok": true, "run_id", "labels": [{"key", "name", "before", "after"}]}, "before"
 * being the caller's rule until now (the catalogue's description when there was none).
 */
registerRpc("apply_personal_label_rule", ({ state, actor, args }): JsonObject => {
  const { org, team, role } = teamArgs(state, actor, args);
  if (args.p_actor_profile_id !== actor.profileId || (role !== "team_admin" && role !== "member")) {
    throw pgFailure(403, "42501", "only a team admin or member sets their own label rules, as themselves");
  }
  const rewrites = readRewrites(args.p_rewrites);
  if (!isObject(args.p_seed)) throw pgFailure(400, "22023", "p_seed is an object");
  const labels = teamLabels(state, team);
  for (const rewrite of rewrites) {
    const label = labels.get(rewrite.key);
    const viewers = label === undefined ? undefined : labelViewers(label);
    if (label === undefined || (viewers !== undefined && !viewers.includes(actor.profileId))) {
      return { ok: false, code: "label_not_found" };
    }
    const current = typeof label.description === "string" ? label.description : "";
    if (current !== rewrite.original) return { ok: false, code: "rules_changed" };
  }
  const now = dbTimestamp(state.nowMs());
  const rules = state.tableRows(RULES);
  const answered: JsonObject[] = [];
  for (const rewrite of rewrites) {
    const label = labels.get(rewrite.key)!;
    let rule: Row | undefined = rules.find(
      (r) => r.profile_id === actor.profileId && r.team_id === team && r.label_key === rewrite.key,
    );
    const before = rule !== undefined && typeof rule.description === "string" ? rule.description : rewrite.original;
    if (rule === undefined) {
      rule = { id: uuid(), organization_id: org, team_id: team, profile_id: actor.profileId, label_key: rewrite.key };
      rules.push(rule);
    }
    Object.assign(rule, { description: rewrite.description, original: rewrite.original, updated_at: now });
    answered.push({
      key: rewrite.key,
      name: typeof label.name === "string" ? label.name : rewrite.key,
      before,
      after: rewrite.description,
    });
  }
  const runId = uuid();
  state.tableRows(RUNS).push({
    run_id: runId,
    organization_id: org,
    team_id: team,
    profile_id: actor.profileId,
    p_rewrites: args.p_rewrites as Json,
    p_seed: args.p_seed,
    created_at: now,
  });
  return { ok: true, run_id: runId, labels: answered };
});
