// The gateway's worker queue: `worker_jobs` rows (serial ids, team-scoped) and the procedures that
// queue and finish them. Workers claim a job by a conditional PATCH of the table (status,
// attempts, lease); the procedures below then finish it, and only for the worker whose claim
// still holds it (status "running", `locked_by` the caller's worker id).
//
// One row per dedupe key. Queueing a key again answers that row's id; a finished claim queued
// under the mail's own key ("work-claim:" or "work-relabel:" and the mail id) is re-armed in
// place, so a manual reopen or a retry really runs a claim again, while run-scoped keys
// ("work-scene:" + run + ":" + mail) and rule jobs stay finished: a page run twice queues
// nothing twice. The client assumes the real gateway re-arms the same way.

import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { Actor, TABLES, TableOptions, rowAccess } from "./schema.js";
import { organizationAppOn } from "./spaces.js";
import type { State } from "./state.js";
import { insertRows, registerAfterWrite } from "./tables.js";
import { Json, JsonObject, Row, dbTimestamp, isObject } from "./util.js";

const WORKER_JOBS: TableOptions = {
  name: "worker_jobs",
  scope: "team",
  idKind: "serial",
  defaults: { status: "queued", priority: 0, attempts: 0, max_attempts: 5, payload: {}, created_at: "now", updated_at: "now" },
  columns: [
    "id",
    "job_type",
    "dedupe_key",
    "organization_id",
    "team_id",
    "mailbox_id",
    "email_message_id",
    "related_id",
    "payload",
    "status",
    "priority",
    "attempts",
    "max_attempts",
    "available_at",
    "locked_by",
    "locked_until",
    "started_at",
    "completed_at",
    "updated_at",
    "last_error",
    "created_at",
  ],
};

if (!TABLES.some((t) => t.name === WORKER_JOBS.name)) TABLES.push(WORKER_JOBS);

const FINISHED = new Set(["completed", "failed", "cancelled"]);
/** Keys that name the mail alone: no run id, so a later queueing means "claim it again". */
const MAIL_KEY = /^work-(claim|relabel):[^:]+$/;
/** Seconds a failed job waits before it is due again, while it has attempts left. */
const RETRY_SECONDS = 60;

const str = (value: Json | undefined): string | null => (typeof value === "string" ? value : null);
const int = (value: Json | undefined, fallback: number): number =>
  typeof value === "number" && Number.isInteger(value) ? value : fallback;

function requireMember(state: State, actor: Actor, organizationId: string | null, teamId: string | null): void {
  const row: Row = { organization_id: organizationId, team_id: teamId };
  const def = state.tables.get(WORKER_JOBS.name)!;
  if (rowAccess(def, row, actor, state.memberships) !== "write") {
    throw pgFailure(403, "42501", "the caller may not queue jobs for this team");
  }
}

/** The arguments that make up a job, as one queueing gives them. */
function jobValues(state: State, args: JsonObject): Row {
  const payload = args.p_payload;
  return {
    job_type: str(args.p_job_type),
    organization_id: str(args.p_organization_id),
    team_id: str(args.p_team_id),
    mailbox_id: str(args.p_mailbox_id),
    email_message_id: str(args.p_email_message_id),
    related_id: str(args.p_related_id),
    priority: int(args.p_priority, 0),
    available_at: str(args.p_available_at) ?? dbTimestamp(state.nowMs()),
    max_attempts: int(args.p_max_attempts, 5),
    payload: isObject(payload) ? payload : {},
  };
}

/**
 * Queues a job, or answers the row its dedupe key already has (re-arming a finished claim under
 * the mail's own key); the id of the job either way.
 */
function queueJob(state: State, actor: Actor | undefined, values: Row, key: string | null): Json {
  const rows = state.tableRows(WORKER_JOBS.name);
  const index = key === null ? -1 : rows.findIndex((r) => r.dedupe_key === key);
  if (index >= 0) {
    const existing = rows[index]!;
    const rearm =
      FINISHED.has(String(existing.status)) && existing.job_type === "work_claim" && MAIL_KEY.test(key!);
    if (rearm) {
      rows[index] = {
        ...existing,
        ...values,
        job_type: existing.job_type,
        status: "queued",
        attempts: 0,
        locked_by: null,
        locked_until: null,
        started_at: null,
        completed_at: null,
        last_error: null,
        updated_at: dbTimestamp(state.nowMs()),
      };
    }
    return existing.id ?? null;
  }
  const def = state.tables.get(WORKER_JOBS.name)!;
  const [written] = insertRows(state, def, [{ ...values, dedupe_key: key, status: "queued", attempts: 0 }], actor);
  return written?.id ?? null;
}

registerRpc("enqueue_worker_job", ({ state, actor, args }) => {
  const jobType = str(args.p_job_type);
  const key = str(args.p_dedupe_key);
  if (jobType === null || jobType === "") throw pgFailure(400, "23502", "p_job_type is required");
  const values = jobValues(state, args);
  requireMember(state, actor, values.organization_id as string | null, values.team_id as string | null);
  return queueJob(state, actor, values, key);
});

/** The apps whose scenes take mail into works (the works kit's bills and trips). */
const CLAIMING_APPS = new Set(["bills", "trips"]);

/**
 * Whether a scene of the mail's space may take the mail into a work whatever its handling
 * state: an app of the organization whose scenes make works (bills, trips), or a user scene enabled
 * for the team or the organization.
 */
function sceneMayWant(state: State, mail: Row): boolean {
  const org = mail.organization_id;
  const team = mail.team_id;
  if ([...CLAIMING_APPS].some((app) => organizationAppOn(state, org, app))) return true;
  return (
    state.tableRows("team_user_scene_enables").some((r) => r.enabled === true && r.team_id === team) ||
    state.tableRows("organization_user_scene_enables").some((r) => r.enabled === true && r.organization_id === org)
  );
}

/**
 * The gateway's own producer of claim jobs: once the desktop writes back a mail's screening
 * result (its `processing_status` turns "completed"), a mail that needs action or a reply (its
 * handling state "open"), or that a scene of its space may want, gets one `work_claim` job under
 * the mail's own key, "work-claim:" + its id. A mail screened again re-arms its finished claim.
 */
registerAfterWrite("email_messages", ({ state, actor, before, after }) => {
  if (before === undefined || after === undefined) return;
  if (after.processing_status !== "completed" || before.processing_status === "completed") return;
  if ((after.deleted_at ?? null) !== null || typeof after.id !== "string") return;
  if (after.handling_state !== "open" && !sceneMayWant(state, after)) return;
  queueJob(
    state,
    actor,
    {
      job_type: "work_claim",
      organization_id: str(after.organization_id),
      team_id: str(after.team_id),
      mailbox_id: str(after.mailbox_id),
      email_message_id: after.id,
      related_id: null,
      priority: 5,
      available_at: dbTimestamp(state.nowMs()),
      max_attempts: 5,
      payload: { reason: "screened" },
    },
    `work-claim:${after.id}`,
  );
});

/**
 * The caller's running job held by `p_worker_id`, as its index in the table, or -1: another
 * worker's job, a finished one and an invisible one all count as not held.
 */
function heldJob(state: State, actor: Actor, args: JsonObject): number {
  const rows = state.tableRows(WORKER_JOBS.name);
  const def = state.tables.get(WORKER_JOBS.name)!;
  const worker = str(args.p_worker_id);
  return rows.findIndex(
    (r) =>
      r.id === args.p_job_id &&
      r.status === "running" &&
      worker !== null &&
      r.locked_by === worker &&
      rowAccess(def, r, actor, state.memberships) === "write",
  );
}

/** Changes the held job; false when the caller's worker does not hold it. */
function finishHeld(state: State, actor: Actor, args: JsonObject, change: (row: Row, now: number) => Row): boolean {
  const index = heldJob(state, actor, args);
  if (index < 0) return false;
  const rows = state.tableRows(WORKER_JOBS.name);
  const now = state.nowMs();
  rows[index] = { ...rows[index]!, ...change(rows[index]!, now), locked_by: null, locked_until: null, updated_at: dbTimestamp(now) };
  return true;
}

registerRpc("complete_worker_job", ({ state, actor, args }) =>
  finishHeld(state, actor, args, (_row, now) => ({ status: "completed", completed_at: dbTimestamp(now) })),
);

registerRpc("postpone_worker_job", ({ state, actor, args }) => {
  const seconds = Math.max(0, int(args.p_seconds, 0));
  return finishHeld(state, actor, args, (_row, now) => ({
    status: "queued",
    available_at: dbTimestamp(now + seconds * 1000),
  }));
});

// Requeues while attempts remain (due again after a short wait), then marks the job failed.
registerRpc("fail_worker_job", ({ state, actor, args }) =>
  finishHeld(state, actor, args, (row, now): Row => {
    const lastError = str(args.p_error);
    const spent = int(row.attempts, 0) >= int(row.max_attempts, 5);
    return spent
      ? { status: "failed", last_error: lastError, completed_at: dbTimestamp(now) }
      : { status: "queued", last_error: lastError, available_at: dbTimestamp(now + RETRY_SECONDS * 1000) };
  }),
);

// Hands the job to the scope its object now belongs to: queued again there, due at once.
registerRpc("requeue_worker_job_scope", ({ state, actor, args }) => {
  const organizationId = str(args.p_organization_id);
  const teamId = str(args.p_team_id);
  return finishHeld(state, actor, args, (_row, now) => ({
    status: "queued",
    organization_id: organizationId,
    team_id: teamId,
    attempts: 0,
    available_at: dbTimestamp(now),
    last_error: str(args.p_reason),
  }));
});
