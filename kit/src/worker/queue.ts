// The gateway's queue procedures as a job's run finishes it. Every call names the worker that
// claimed the job, so a worker whose lease was taken over cannot finish another worker's claim.

import { isSchemaMissingError, orviaDbFetch } from "../lib/orvia-db";
import { cutText } from "../lib/works/claim-rules";

/** Postponements are held between these, after rounding. */
export const POSTPONE_MIN_SECONDS = 15;
export const POSTPONE_MAX_SECONDS = 3600;
/** What `fail_worker_job` keeps of an error text, in UTF-16 code units. */
export const ERROR_TEXT_UNITS = 2000;

export type JobId = number | string;

function rpc(name: string, body: Record<string, unknown>): Promise<unknown> {
  return orviaDbFetch(`rpc/${name}`, {
    init: { method: "POST", headers: { Prefer: "return=representation" }, body: JSON.stringify(body) },
  });
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** A procedure the gateway does not have (yet). */
export function isMissingRpc(error: unknown): boolean {
  if (isSchemaMissingError(error)) return true;
  return /404|not_found|PGRST202|could not find the function/i.test(messageOf(error));
}

export interface NewWorkerJob {
  jobType: string;
  dedupeKey: string;
  organizationId: string;
  teamId: string | null;
  mailboxId: string | null;
  emailId: string | null;
  priority: number;
  maxAttempts: number;
  payload: Record<string, unknown>;
}

/** Queues a job, due now; the dedupe key makes queueing the same job twice harmless. */
export function enqueueWorkerJob(job: NewWorkerJob): Promise<unknown> {
  return rpc("enqueue_worker_job", {
    p_job_type: job.jobType,
    p_dedupe_key: job.dedupeKey,
    p_organization_id: job.organizationId,
    p_team_id: job.teamId,
    p_mailbox_id: job.mailboxId,
    p_email_message_id: job.emailId,
    p_related_id: null,
    p_priority: job.priority,
    p_available_at: new Date().toISOString(),
    p_max_attempts: job.maxAttempts,
    p_payload: job.payload,
  });
}

export function completeWorkerJob(jobId: JobId, workerId: string): Promise<unknown> {
  return rpc("complete_worker_job", { p_job_id: jobId, p_worker_id: workerId });
}

export async function postponeWorkerJob(jobId: JobId, workerId: string, delaySeconds: number): Promise<boolean> {
  const rounded = Math.round(delaySeconds);
  const seconds = Math.min(POSTPONE_MAX_SECONDS, Math.max(POSTPONE_MIN_SECONDS, Number.isFinite(rounded) ? rounded : POSTPONE_MIN_SECONDS));
  try {
    return Boolean(await rpc("postpone_worker_job", { p_job_id: jobId, p_worker_id: workerId, p_seconds: seconds }));
  } catch (error) {
    if (!isMissingRpc(error)) throw error;
  }
  // Without the procedure, the same move as a conditional write: only a row this worker still
  // holds goes back to the queue.
  const rows = await orviaDbFetch("worker_jobs", {
    query: { "id.eq": jobId, "locked_by.eq": workerId, "status.eq": "running" },
    init: {
      method: "PATCH",
      headers: { Prefer: "return=representation" },
      body: JSON.stringify({
        status: "queued",
        available_at: new Date(Date.now() + seconds * 1000).toISOString(),
        locked_by: null,
        locked_until: null,
      }),
    },
  });
  return Array.isArray(rows) && rows.length > 0;
}

export function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : error === undefined || error === null ? "" : String(error);
  return cutText(text === "" ? "Worker 任务失败" : text, ERROR_TEXT_UNITS);
}

export async function failWorkerJob(jobId: JobId, workerId: string, error: unknown): Promise<void> {
  await rpc("fail_worker_job", { p_job_id: jobId, p_worker_id: workerId, p_error: failureText(error) });
}

export interface JobScope {
  organizationId: string;
  teamId: string | null;
}

/** True only when the gateway answered exactly `true`; a missing procedure is false. */
export async function requeueJobForScope(
  job: { id: JobId },
  workerId: string,
  scope: JobScope,
  reason: string,
): Promise<boolean> {
  try {
    const reply = await rpc("requeue_worker_job_scope", {
      p_job_id: job.id,
      p_worker_id: workerId,
      p_organization_id: scope.organizationId,
      p_team_id: scope.teamId,
      p_reason: reason,
    });
    return reply === true;
  } catch (error) {
    if (isSchemaMissingError(error) || /404|not_found/i.test(messageOf(error))) return false;
    throw error;
  }
}
