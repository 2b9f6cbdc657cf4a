// Labelling the untagged mail of one inbox view: the driver that pages through the relabel route
// with the cursor each reply returns and sums what the replies say, the status poll for the mails
// handed to AI analysis, and the two figures a caller shows. Plain functions over a request
// function, so they run without React and without a host; nothing here throws.

import { type JsonReply, replyError } from "../../labels/requestJson";

// The page's JSON request (`request_json`) or a stand-in for it: a "/api/…" path, a method, a body.
export type JsonRequest = (path: string, method?: string, body?: unknown) => Promise<JsonReply>;

export const relabelUntaggedPath = "/api/onboarding/labels/relabel-untagged";
export const relabelStatusPath = "/api/onboarding/labels/relabel-untagged/status";
// The status route answers for at most this many ids per request.
export const statusPieceSize = 200;

export interface UntaggedRunProgress {
  total: number;
  done: number;
  matched: number;
  unmatched: number;
  queued: number;
  analyzing: number;
  skipped: number;
  // The mails sent to AI analysis or still being analysed, in reply order.
  waitIds: string[];
  analyzeTotal: number;
  counts: Record<string, number>;
  // Where the next page starts; null before the first.
  cursor: string | null;
  failed: boolean;
}

export type UntaggedPhase = "none" | "running" | "confirm" | "done";

export interface UntaggedRunHooks {
  // False once the caller has gone away: the run then ends without another call or hook.
  alive: () => boolean;
  // The text of a stalled run and of a refusal that brings no error text of its own.
  relabelFailed: string;
  setPhase: (phase: UntaggedPhase) => void;
  setProgress: (progress: UntaggedRunProgress) => void;
  setError: (text: string) => void;
  onDone: (progress: UntaggedRunProgress) => void;
  reload: () => void | Promise<void>;
}

export interface UntaggedStatus {
  pendingIds: string[];
  labeled: number;
  unmatched: number;
  failed: number;
}

// The wait for the mails handed to AI analysis (kept in untaggedWait.ts).
export interface UntaggedWait {
  total: number;
  startedAt: number;
  pendingIds: string[];
  labeled: number;
  unmatched: number;
  failed: number;
  timedOut: boolean;
}

export interface UntaggedRunSummary {
  matched: number;
  aiLabeled: number;
  unmatched: number;
  failed: number;
  pending: number;
  skipped: number;
}

export function untagged_start_progress(total: number): UntaggedRunProgress {
  return {
    total,
    done: 0,
    matched: 0,
    unmatched: 0,
    queued: 0,
    analyzing: 0,
    skipped: 0,
    waitIds: [],
    analyzeTotal: 0,
    counts: {},
    cursor: null,
    failed: false,
  };
}

// A reply's count: a missing, negative or non-numeric value counts 0.
function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

// The text ids of a reply's list; anything else in it cannot be asked about again.
function textIds(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : [];
}

function addReply(
  progress: UntaggedRunProgress,
  data: Record<string, unknown>,
  sent: string | null,
): UntaggedRunProgress {
  const counts = { ...progress.counts };
  const replyCounts = data.counts;
  if (typeof replyCounts === "object" && replyCounts !== null && !Array.isArray(replyCounts)) {
    for (const [key, value] of Object.entries(replyCounts)) counts[key] = (counts[key] ?? 0) + count(value);
  }
  const next = data.nextCursor;
  return {
    ...progress,
    done: progress.done + count(data.processed),
    matched: progress.matched + count(data.updated),
    unmatched: progress.unmatched + count(data.unmatched),
    queued: progress.queued + count(data.queued),
    analyzing: progress.analyzing + count(data.analyzing),
    skipped: progress.skipped + count(data.skipped),
    waitIds: [...progress.waitIds, ...textIds(data.waitIds)],
    counts,
    cursor: typeof next === "string" ? next : sent,
  };
}

// Runs a new run (from a start progress) or continues a stopped one from its cursor, keeping its
// totals. With `inbox` (even the empty text) every page comes from that inbox view; without it,
// from all of the team's untagged mail.
export async function run_untagged_relabel(
  request: JsonRequest,
  hooks: UntaggedRunHooks,
  start: UntaggedRunProgress,
  inbox?: string,
): Promise<void> {
  hooks.setError("");
  hooks.setPhase("running");
  let progress: UntaggedRunProgress = { ...start, failed: false };
  hooks.setProgress(progress);
  const stop = (text: string) => {
    hooks.setError(text);
    hooks.setProgress({ ...progress, failed: true });
    hooks.setPhase("confirm");
  };
  for (;;) {
    const sent = progress.cursor;
    const body: Record<string, unknown> = { cursor: sent };
    if (inbox !== undefined) body.inbox = inbox;
    const answer = await request(relabelUntaggedPath, "POST", body);
    if (!hooks.alive()) return;
    if (!answer.ok) return stop(replyError(answer, hooks.relabelFailed));
    progress = addReply(progress, answer.data, sent);
    hooks.setProgress(progress);
    if (answer.data.done === true) break;
    // A page that did nothing, or a cursor that stays put, would ask for the same page forever.
    if (count(answer.data.processed) === 0 || progress.cursor === sent) return stop(hooks.relabelFailed);
  }
  hooks.setPhase("done");
  hooks.onDone(progress);
  await hooks.reload();
}

// Asks the status route about `ids`, 200 at a time and one request after another. Null when any
// request failed: a part of the answer would make finished mails look pending or lost.
export async function poll_untagged_status(request: JsonRequest, ids: string[]): Promise<UntaggedStatus | null> {
  const status: UntaggedStatus = { pendingIds: [], labeled: 0, unmatched: 0, failed: 0 };
  for (let at = 0; at < ids.length; at += statusPieceSize) {
    const answer = await request(relabelStatusPath, "POST", { ids: ids.slice(at, at + statusPieceSize) });
    if (!answer.ok) return null;
    status.pendingIds.push(...textIds(answer.data.pendingIds));
    status.labeled += count(answer.data.labeled);
    status.unmatched += count(answer.data.unmatched);
    status.failed += count(answer.data.failed);
  }
  return status;
}

// The mails done so far: those processed less those still being analysed.
export function untagged_done_count(progress: UntaggedRunProgress, wait: UntaggedWait | null): number {
  const pending = wait !== null ? wait.pendingIds.length : progress.waitIds.length;
  return Math.max(0, progress.done - pending);
}

export function untagged_summary(progress: UntaggedRunProgress, wait: UntaggedWait | null): UntaggedRunSummary {
  return {
    matched: progress.matched + (wait?.labeled ?? 0),
    aiLabeled: wait?.labeled ?? 0,
    unmatched: progress.unmatched + (wait?.unmatched ?? 0),
    failed: wait?.failed ?? 0,
    pending: wait?.pendingIds.length ?? 0,
    skipped: progress.skipped,
  };
}
