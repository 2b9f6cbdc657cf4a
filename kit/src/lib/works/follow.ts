// Following a person's change of a mail's handling state: the mail's work closes, is dismissed or
// reopens with it, and a mail put back to "open" without a work is claimed into one. Nothing here
// undoes the person's change: every failure on the work side becomes a notice or nothing.

import type { SceneEntry } from "../../apps/define";
import { isSchemaMissingError, orviaDbFetch } from "../orvia-db";
import { enqueueWorkerJob } from "../../worker/queue";
import { changeWorkStatus } from "./actions";
import { claimEmailToWork } from "./claim";
import { FOLLOW_NOTICE, type FollowStep, followNote, followStep } from "./follow-rules";
import { type Scope, type Work, findWorkByEmail, rowsOf } from "./store";
import { errorText } from "./view-rules";

export interface FollowInput {
  emailId: string;
  scope: { organizationId: string; teamId: string };
  action: string;
  state: string;
  profileId: string | null;
  reason?: string | null;
  handlingScope?: string | null;
  scenes?: readonly SceneEntry[];
}

export interface FollowResult {
  step: FollowStep;
  workId: string | null;
  changed: boolean;
  notice: string;
}

/** The work linked to the mail, or null; a gateway without the works tables has none. */
export async function workOfEmail(emailId: string, scope: Scope): Promise<Work | null> {
  try {
    return (await findWorkByEmail(emailId, scope))?.work ?? null;
  } catch (error) {
    if (isSchemaMissingError(error)) return null;
    throw error;
  }
}

export type ClaimReason = "manual_reopen" | "labels_changed" | "scene_enabled" | string;

export interface QueueClaimExtra {
  mailboxId?: string | null;
  runId?: string;
}

function claimDedupeKey(emailId: string, reason: ClaimReason, extra: QueueClaimExtra): string {
  if (reason === "scene_enabled") return `work-scene:${extra.runId ?? ""}:${emailId}`;
  if (reason === "labels_changed") return `work-relabel:${emailId}`;
  return `work-claim:${emailId}`;
}

async function mailboxOf(emailId: string, scope: Scope): Promise<string | null> {
  const rows = rowsOf<{ mailbox_id?: unknown }>(
    await orviaDbFetch("email_messages", {
      query: { select: "mailbox_id", "id.eq": emailId, "team_id.eq": scope.teamId ?? undefined, limit: 1 },
    }),
  );
  const id = rows[0]?.mailbox_id;
  return typeof id === "string" ? id : null;
}

/**
 * Queues a `work_claim` job for one mail. The dedupe key makes queueing the same claim twice
 * harmless; the worker-job runner carries it out later.
 */
export async function queueWorkClaim(emailId: string, scope: Scope, reason: ClaimReason, extra: QueueClaimExtra = {}): Promise<unknown> {
  const mailboxId = "mailboxId" in extra ? (extra.mailboxId ?? null) : await mailboxOf(emailId, scope);
  return enqueueWorkerJob({
    jobType: "work_claim",
    dedupeKey: claimDedupeKey(emailId, reason, extra),
    organizationId: scope.organizationId,
    teamId: scope.teamId,
    mailboxId,
    emailId,
    priority: 5,
    maxAttempts: 5,
    payload: { reason },
  });
}

const moved = (step: FollowStep, workId: string): FollowResult => ({ step, workId, changed: true, notice: FOLLOW_NOTICE[step] });

// The mail went back to "open" without a work: claim it now, or leave it to the runner.
async function claimReopened(input: FollowInput, scope: Scope): Promise<FollowResult | null> {
  try {
    const claimed = await claimEmailToWork(input.emailId, { scenes: input.scenes, manual: true });
    if (claimed.action === "skipped") return null;
    const work = await workOfEmail(input.emailId, scope);
    if (work === null) return null;
    if (work.status === "todo") return moved("claim", work.id);
    // It joined a work that was already closed: that work opens again with it.
    await changeWorkStatus({ workId: work.id, scope, action: "reopen", note: null, profileId: input.profileId, scenes: input.scenes });
    return moved("reopen", work.id);
  } catch (error) {
    console.warn("[WORKS] 点回需要处理后认领失败，交给 Worker 重试", input.emailId, errorText(error));
  }
  try {
    await queueWorkClaim(input.emailId, scope, "manual_reopen");
    return { step: "claim", workId: null, changed: false, notice: FOLLOW_NOTICE.claimQueued };
  } catch (error) {
    console.warn("[WORKS] 排认领任务也失败了", input.emailId, errorText(error));
    return { step: "claim", workId: null, changed: false, notice: FOLLOW_NOTICE.failed };
  }
}

export async function followEmailAction(input: FollowInput): Promise<FollowResult | null> {
  const scope: Scope = { organizationId: input.scope.organizationId, teamId: input.scope.teamId };
  let work: Work | null;
  try {
    work = await workOfEmail(input.emailId, scope);
  } catch (error) {
    console.warn("[WORKS] 读邮件所属工作失败，这次不跟", input.emailId, errorText(error));
    return null;
  }
  const step = followStep({
    action: input.action,
    state: input.state,
    work: work === null ? null : { status: work.status, emailCount: work.email_count },
    scope: input.handlingScope,
  });
  if (step === null) return null;
  if (step === "claim" || work === null) return claimReopened(input, scope);

  try {
    const result = await changeWorkStatus({
      workId: work.id,
      scope,
      action: step,
      note: step === "reopen" ? null : followNote(input.reason),
      profileId: input.profileId,
      scenes: input.scenes,
    });
    return result.unchanged ? null : moved(step, work.id);
  } catch (error) {
    console.warn("[WORKS] 邮件改了状态，所属工作没跟上", input.emailId, work.id, errorText(error));
    return { step, workId: work.id, changed: false, notice: FOLLOW_NOTICE.failed };
  }
}

/** The kit's export: what the back end calls right after it wrote the mail's new state. */
export function followEmail(input: FollowInput): Promise<FollowResult | null> {
  return followEmailAction(input);
}
