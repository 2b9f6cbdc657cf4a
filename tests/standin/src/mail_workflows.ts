// A team's mail workflows: routing rules for sorted mail (`mail_workflows`, one name per team:
// a second one is 409 "23505") and their links to the team's webhook channels
// (`mail_workflow_webhook_targets`). Both are written by a `team_admin` of the row's team only;
// every member reads them. The runs the gateway makes from them (`mail_workflow_runs`) are
// defined with the works (`src/works.ts`); a reassigned run's new notice is asked for through
// `rpc/enqueue_mail_workflow_notify_job`, which keeps a row per call and sends nothing.
// As the local gateway (the setting `ruleBasedAi`), the stand-in also makes the runs: a team mail
// whose screening gives it labels, that needs action and has no run yet, gets one pending
// assignment run of the first enabled workflow (by priority, then age) that names one of its
// labels and whose assignee is still in the team. Tests of other gateways seed their runs.
// The last accepted AI suggestion of a rule for each team label (`mail_workflow_suggestions`) is
// written by the team's admins, one row per (team_id, label_key) while `suggestionCacheUnique` is on.

import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { labelKeys } from "./mail.js";
import { TABLES, TableOptions, registerWriteCheck, rowAccessFor } from "./schema.js";
import type { State } from "./state.js";
import { registerAfterWrite } from "./tables.js";
import { Row, dbTimestamp, uuid } from "./util.js";

export const MAIL_WORKFLOW_TABLES: TableOptions[] = [
  {
    name: "mail_workflows",
    scope: "team",
    writeRoles: ["team_admin"],
    unique: [["team_id", "name"]],
    columns: [
      "id",
      "organization_id",
      "team_id",
      "name",
      "enabled",
      "priority",
      "label_keys",
      "only_action",
      "min_importance",
      "urgent_fyi_action",
      "assignee_profile_id",
      "notify_via",
      "created_at",
      "updated_at",
      "created_by",
      "updated_by",
    ],
  },
  {
    name: "mail_workflow_webhook_targets",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now" },
    columns: ["id", "workflow_id", "channel_id", "organization_id", "team_id", "created_by", "created_at"],
  },
  {
    name: "mail_workflow_notify_jobs",
    scope: "team",
    readOnly: true,
    columns: ["id", "run_id", "organization_id", "team_id", "requested_by", "created_at"],
  },
  {
    name: "mail_workflow_suggestions",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "label_key",
      "fingerprint",
      "suggestion",
      "reply",
      "replies",
      "created_by",
      "created_at",
      "updated_at",
    ],
  },
];

for (const table of MAIL_WORKFLOW_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

/**
 * "enqueue_mail_workflow_notify_job" {p_run_id}: asks for the run's assignee to be notified. The
 * stand-in sends nothing: it keeps one `mail_workflow_notify_jobs` row per call, as the local
 * gateway keeps the works' assignment notices. 403 "42501" unless the run is one of a team the
 * caller may write in.
 */
registerRpc("enqueue_mail_workflow_notify_job", ({ state, actor, args }) => {
  const runId = args.p_run_id;
  const runs = state.tables.get("mail_workflow_runs");
  const run =
    typeof runId === "string" && runs !== undefined
      ? state.tableRows("mail_workflow_runs").find((r) => r.id === runId)
      : undefined;
  if (run === undefined || runs === undefined || rowAccessFor(state, runs, actor)(run) !== "write") {
    throw pgFailure(403, "42501", "no run of a team you may write in");
  }
  const job = {
    id: uuid(),
    run_id: runId as string,
    organization_id: run.organization_id ?? null,
    team_id: run.team_id ?? null,
    requested_by: actor.profileId,
    created_at: dbTimestamp(state.nowMs()),
  };
  state.tableRows("mail_workflow_notify_jobs").push(job);
  return job.id;
});

/**
 * One suggestion row per (team_id, label_key), as a unique index would keep it; the setting
 * `suggestionCacheUnique` (default on) switches it off, so a test also sees a gateway without one.
 */
registerWriteCheck("mail_workflow_suggestions", ({ state, before, after, rows }) => {
  if (after === undefined || !state.settings.suggestionCacheUnique) return;
  const clash = rows.some((other) => other !== before && other.team_id === after.team_id && other.label_key === after.label_key);
  if (clash) {
    throw pgFailure(
      409,
      "23505",
      'duplicate key value violates unique constraint "mail_workflow_suggestions_team_id_label_key_key"',
      `Key (team_id, label_key)=(${String(after.team_id)}, ${String(after.label_key)}) already exists.`,
    );
  }
});

// The kinds of screened mail a member has to handle; a notice or noise is no assignment.
const NEEDS_ACTION = ["action_required", "reply_required"];

/** The workflow that takes a screened team mail, or undefined. */
function workflowFor(state: State, mail: Row): Row | undefined {
  const keys = labelKeys(mail);
  if (keys.length === 0 || !NEEDS_ACTION.includes(String(mail.action_type))) return undefined;
  const team = state.tableRows("teams").find((t) => t.id === mail.team_id);
  if (team === undefined || team.team_type === "personal") return undefined;
  const inTeam = (profile: unknown) => state.memberships.some((m) => m.team_id === mail.team_id && m.profile_id === profile);
  const order = (a: Row, b: Row) =>
    Number(a.priority ?? 0) - Number(b.priority ?? 0) || String(a.created_at ?? "").localeCompare(String(b.created_at ?? ""));
  return state
    .tableRows("mail_workflows")
    .filter((w) => w.team_id === mail.team_id && w.enabled !== false)
    .sort(order)
    .find(
      (w) =>
        Array.isArray(w.label_keys) &&
        w.label_keys.some((key) => typeof key === "string" && keys.includes(key)) &&
        inTeam(w.assignee_profile_id),
    );
}

registerAfterWrite("email_messages", ({ state, after }) => {
  if (after === undefined || !state.settings.ruleBasedAi) return;
  if (state.tableRows("mail_workflow_runs").some((r) => r.email_id === after.id)) return;
  const workflow = workflowFor(state, after);
  if (workflow === undefined) return;
  const now = dbTimestamp(state.nowMs());
  state.tableRows("mail_workflow_runs").push({
    id: uuid(),
    organization_id: after.organization_id ?? null,
    team_id: after.team_id ?? null,
    workflow_id: workflow.id ?? null,
    email_id: after.id ?? null,
    assignee_profile_id: workflow.assignee_profile_id ?? null,
    run_type: "assignment",
    status: "pending",
    notified_at: null,
    notify_channel: null,
    completed_at: null,
    created_at: now,
    updated_at: now,
  });
});
