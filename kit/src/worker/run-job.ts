// One claimed job from start to finish: check its scope, run its handler, and end it in the queue
// (complete, postpone, fail or requeue). Model rate limits and thread waits become postponements,
// every other error a failed job; nothing but a failure of the engine itself escapes.

import { LLM_BUSY_MESSAGE, isLlmRateLimitError, llmRetryDelaySeconds } from "../lib/llm-call-gate";
import { claimEmailToWork } from "../lib/works/claim";
import { followLabelChange } from "../lib/works/relabel";
import { runRuleJob } from "../lib/works/rule-jobs";
import { THREAD_WAIT_SECONDS } from "../lib/works/claim-rules";
import { decideJobScope, type WorkerJob } from "./job-scope";
import { completeWorkerJob, failWorkerJob, postponeWorkerJob, requeueJobForScope } from "./queue";

export type KitJobOutcome =
  | { outcome: "completed"; result: unknown }
  | { outcome: "skipped"; reason: string }
  | { outcome: "requeued"; reason: string; pauseClaimsForSeconds?: number }
  | { outcome: "failed"; error: string };

export const LEASE_LOST_MESSAGE = "任务完成时租约已失效";

/** What each job type runs; the claim and rule modules fill these in, tests replace them. */
export interface JobHandlers {
  claimEmailToWork(emailId: string, options: { waitForThread: boolean; finalAttempt: boolean }): Promise<unknown>;
  followLabelChange(emailId: string, options: { finalAttempt: boolean; job: WorkerJob }): Promise<unknown>;
  runRuleJob(job: WorkerJob): Promise<unknown>;
}

export const jobHandlers: JobHandlers = {
  claimEmailToWork,
  followLabelChange: (emailId, { finalAttempt }) => followLabelChange(emailId, { finalAttempt }),
  runRuleJob,
};

function finalAttempt(job: WorkerJob): boolean {
  return (job.attempts ?? 0) >= (job.max_attempts ?? 0);
}

export async function handleWorkerJob(job: WorkerJob): Promise<unknown> {
  if (job.job_type === "work_claim") {
    const emailId = job.email_message_id;
    if (typeof emailId !== "string" || emailId === "") throw new Error("认领任务缺少 email_message_id");
    const reason = job.payload?.reason;
    const last = finalAttempt(job);
    if (reason === "labels_changed" || reason === "scene_enabled") {
      return jobHandlers.followLabelChange(emailId, { finalAttempt: last, job });
    }
    return jobHandlers.claimEmailToWork(emailId, { waitForThread: !last, finalAttempt: last });
  }
  if (job.job_type === "work_rule") return jobHandlers.runRuleJob(job);
  throw new Error(`桌面端不处理 ${job.job_type} 任务`);
}

async function complete(job: WorkerJob, workerId: string): Promise<void> {
  if (!(await completeWorkerJob(job.id, workerId))) throw new Error(LEASE_LOST_MESSAGE);
}

async function postponed(job: WorkerJob, workerId: string, seconds: number): Promise<boolean> {
  try {
    return await postponeWorkerJob(job.id, workerId, seconds);
  } catch {
    return false;
  }
}

function isDeferred(error: unknown): error is Error & { delaySeconds?: number } {
  return error instanceof Error && error.name === "WorkClaimDeferred";
}

export async function runClaimedJob(job: WorkerJob, workerId: string): Promise<KitJobOutcome> {
  try {
    const decision = await decideJobScope(job);
    if (decision.action === "requeue") {
      if (await requeueJobForScope(job, workerId, decision.scope, decision.reason)) {
        return { outcome: "requeued", reason: decision.reason };
      }
    } else if (decision.action === "skip") {
      await complete(job, workerId);
      return { outcome: "skipped", reason: decision.reason };
    }
    const result = await handleWorkerJob(job);
    await complete(job, workerId);
    return { outcome: "completed", result };
  } catch (error) {
    if (isLlmRateLimitError(error)) {
      const delay = llmRetryDelaySeconds(error);
      if (await postponed(job, workerId, delay)) {
        const reason = error instanceof Error ? error.message : LLM_BUSY_MESSAGE;
        return { outcome: "requeued", reason, pauseClaimsForSeconds: delay };
      }
    } else if (isDeferred(error)) {
      if (await postponed(job, workerId, THREAD_WAIT_SECONDS)) return { outcome: "requeued", reason: error.message };
    }
    try {
      await failWorkerJob(job.id, workerId, error);
    } catch (queueError) {
      console.error(`[worker] 任务 ${job.id} 写入失败状态失败`, queueError);
    }
    return { outcome: "failed", error: error instanceof Error ? error.message : String(error) };
  }
}
