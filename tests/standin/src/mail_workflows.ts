// A team's mail workflows: routing rules for sorted mail (`mail_workflows`, one name per team:
// a second one is 409 "23505") and their links to the team's webhook channels
// (`mail_workflow_webhook_targets`). Both are written by a `team_admin` of the row's team only;
// every member reads them. The runs the gateway makes from them (`mail_workflow_runs`) are
// defined with the works (`src/works.ts`); a reassigned run's new notice is asked for through
// `rpc/enqueue_mail_workflow_notify_job`, which keeps a row per call and sends nothing.
// The last accepted AI suggestion of a rule for each team label (`mail_workflow_suggestions`) is
// written by the team's admins, one row per (team_id, label_key) while `suggestionCacheUnique` is on.

import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { TABLES, TableOptions, registerWriteCheck, rowAccessFor } from "./schema.js";
import { dbTimestamp, uuid } from "./util.js";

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
