// The mail tidy page's rules, apart from React: the job's progress and remaining time, the retry
// count, the form's footer lines, the start's confirmation, whether a start is possible, the
// estimate and remote-count queries, the result links and the date of the earliest mail.
import type { TidyStep, TidyTexts } from "./texts";

export const tidyStepOrder: TidyStep[] = ["relabel", "analyze", "group"];
export type TidyDays = 30 | 90 | "all";

type Json = Record<string, unknown>;

// The reply's number at `key`, 0 when it is not a finite number.
export function numberAt(value: unknown, key: string): number {
  if (typeof value !== "object" || value === null) return 0;
  const found = (value as Json)[key];
  return typeof found === "number" && Number.isFinite(found) ? found : 0;
}

// How many mails the finished run covered: the scope counted when it started (plus the older mails
// it fetched), or more when mail arriving during the run joined it, so that no part of the result
// line ("28 unsure") exceeds its whole.
export function tidyInRange(counters: unknown): number {
  const planned = numberAt(counters, "emails") + numberAt(counters, "fetched");
  const seen = numberAt(counters, "checked") + numberAt(counters, "skippedManual");
  return Math.max(planned, seen);
}

function stringsAt(value: unknown, key: string): string[] {
  if (typeof value !== "object" || value === null) return [];
  const found = (value as Json)[key];
  return Array.isArray(found) ? found.filter((item): item is string => typeof item === "string") : [];
}

export interface TidyGroupProgress {
  total: number;
  completed: number;
  pending: number;
  failed: number;
  cancelled: number;
  failedIds: string[];
  settled: boolean;
  refreshed: boolean;
  backgroundEnabled: boolean;
}

export interface TidyJobView {
  id: string;
  state: string;
  phase: string;
  steps: TidyStep[];
  total: number;
  processed: number;
  counters: Json;
  failedCount: number;
  failedIds: string[];
  changedIds: string[];
  note: string | null;
  createdAt: string;
  finishedAt: string | null;
  groupProgress: TidyGroupProgress | null;
}

function groupFrom(value: unknown): TidyGroupProgress | null {
  if (typeof value !== "object" || value === null) return null;
  const row = value as Json;
  return {
    total: numberAt(row, "total"),
    completed: numberAt(row, "completed"),
    pending: numberAt(row, "pending"),
    failed: numberAt(row, "failed"),
    cancelled: numberAt(row, "cancelled"),
    failedIds: stringsAt(row, "failedIds"),
    settled: row.settled !== false,
    refreshed: row.refreshed !== false,
    backgroundEnabled: row.backgroundEnabled !== false,
  };
}

// The job of GET "/api/mail-tidy/current" (or an action's reply); null without one.
export function tidyJobFrom(value: unknown): TidyJobView | null {
  if (typeof value !== "object" || value === null) return null;
  const row = value as Json;
  if (typeof row.id !== "string") return null;
  const counters = typeof row.counters === "object" && row.counters !== null ? (row.counters as Json) : {};
  return {
    id: row.id,
    state: typeof row.state === "string" ? row.state : "",
    phase: typeof row.phase === "string" ? row.phase : "",
    steps: tidyStepOrder.filter((step) => stringsAt(row, "steps").includes(step)),
    total: numberAt(row, "total"),
    processed: numberAt(row, "processed"),
    counters,
    failedCount: numberAt(row, "failedCount"),
    failedIds: stringsAt(row, "failedIds"),
    changedIds: stringsAt(row, "changedIds"),
    note: typeof row.note === "string" && row.note !== "" ? row.note : null,
    createdAt: typeof row.createdAt === "string" ? row.createdAt : "",
    finishedAt: typeof row.finishedAt === "string" && row.finishedAt !== "" ? row.finishedAt : null,
    groupProgress: groupFrom(row.groupProgress),
  };
}

export const isActive = (job: TidyJobView | null) => job !== null && (job.state === "running" || job.state === "paused");
export const groupingOpen = (job: TidyJobView | null) => job?.groupProgress != null && !job.groupProgress.settled;
export const isBusy = (job: TidyJobView | null) => isActive(job) || groupingOpen(job);
export const isPolling = (job: TidyJobView | null) => job?.state === "running" || groupingOpen(job);
export const hasAiSteps = (steps: TidyStep[]) => steps.includes("analyze") || steps.includes("group");

function percent(part: number, whole: number): number {
  if (whole <= 0) return 0;
  return Math.min(100, Math.round((part / whole) * 100));
}

// Of the mails fetched, those AI screening has finished.
export function analysedCount(job: TidyJobView): number {
  const fetched = numberAt(job.counters, "fetched");
  const waiting = "analyzeWaiting" in job.counters ? numberAt(job.counters, "analyzeWaiting") : fetched;
  return Math.max(0, fetched - waiting);
}

// The progress bar's percentage for the job's phase.
export function progressPercent(job: TidyJobView): number {
  if (job.phase === "fetch") return percent(numberAt(job.counters, "fetchTaken"), numberAt(job.counters, "fetchPlanned"));
  if (job.phase === "wait") return percent(analysedCount(job), numberAt(job.counters, "fetched"));
  return percent(job.processed, job.total);
}

// The time left at the pace so far; null before the first mail or without a start time.
export function remainingText(job: TidyJobView, now: number, texts: TidyTexts): string | null {
  const started = Date.parse(job.createdAt);
  if (job.processed <= 0 || Number.isNaN(started)) return null;
  const seconds = ((now - started) / 1000 / job.processed) * Math.max(0, job.total - job.processed);
  if (seconds < 60) return texts.seconds;
  return texts.minutes(Math.ceil(seconds / 60));
}

// The progress line of an active card.
export function progressLine(job: TidyJobView, now: number, texts: TidyTexts): string {
  if (job.phase === "fetch")
    return texts.fetching(numberAt(job.counters, "fetchTaken"), numberAt(job.counters, "fetchPlanned"));
  if (job.phase === "wait") return texts.analyzing(analysedCount(job), numberAt(job.counters, "fetched"));
  const line = texts.processed(job.processed, job.total);
  const left = job.state === "running" ? remainingText(job, now, texts) : null;
  return left === null ? line : `${line} · ${texts.remaining(left)}`;
}

// The failed mails a retry takes: the job's, and the grouping's not among them.
export function retryCount(job: TidyJobView): number {
  const own = new Set(job.failedIds);
  const extra = (job.groupProgress?.failedIds ?? []).filter((id) => !own.has(id)).length;
  return Math.max(job.failedCount, job.failedIds.length) + extra;
}

export interface RemoteState {
  status: "idle" | "loading" | "failed";
  count: Json | null;
}

export const remoteMissing = (remote: RemoteState) => numberAt(remote.count, "missing");
export const remoteTimedOut = (remote: RemoteState) => numberAt(remote.count, "timedOut");
export const remoteInDoubt = (remote: RemoteState) => remote.status === "failed" || remoteTimedOut(remote) > 0;

export function canStart(estimate: Json | null, remote: RemoteState): boolean {
  return estimate !== null && (numberAt(estimate, "total") > 0 || remoteMissing(remote) > 0 || remoteInDoubt(remote));
}

// The date of the earliest remote mail: Chinese "[年]月日" or en-US "Mon D[, YYYY]", the year only
// when it is not the current one; empty for a missing or unreadable time.
export function earliestDate(value: unknown, language: "zh" | "en", now: Date): string {
  if (typeof value !== "string") return "";
  const at = new Date(value);
  if (Number.isNaN(at.getTime())) return "";
  const sameYear = at.getFullYear() === now.getFullYear();
  if (language === "zh")
    return `${sameYear ? "" : `${at.getFullYear()}年`}${at.getMonth() + 1}月${at.getDate()}日`;
  return at.toLocaleDateString("en-US", { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}

export interface FooterLine {
  text: string;
  warning?: boolean;
}

export interface FooterInput {
  estimating: boolean;
  estimate: Json | null;
  remote: RemoteState;
  steps: TidyStep[];
  personal: boolean;
  active: boolean;
  grouping: boolean;
  language: "zh" | "en";
  now: Date;
}

// The lines under the form, top to bottom.
export function footerLines(input: FooterInput, texts: TidyTexts): FooterLine[] {
  const { estimating, estimate, remote } = input;
  const lines: FooterLine[] = [];
  const missing = remoteMissing(remote);
  const timedOut = remoteTimedOut(remote);
  if (estimating) {
    lines.push({ text: texts.estimating });
  } else if (estimate !== null && numberAt(estimate, "total") > 0) {
    const n = "emails" in estimate ? numberAt(estimate, "emails") : numberAt(estimate, "total");
    let line = missing > 0 ? texts.estimateFetchedTotal(n) : texts.estimateTotal(n);
    if (numberAt(estimate, "scope") > n) line += `${texts.lineJoin}${texts.estimateScope(numberAt(estimate, "scope"), numberAt(estimate, "manual"))}`;
    lines.push({ text: line });
    if (numberAt(estimate, "unavailable") > 0) lines.push({ text: texts.estimateUnavailable(numberAt(estimate, "unavailable")) });
    if (estimate.long === true) lines.push({ text: texts.estimateLong });
  } else if (estimate !== null && missing === 0 && remote.status !== "loading" && !remoteInDoubt(remote)) {
    lines.push({ text: texts.estimateZero });
  }
  if (!estimating && remote.status === "loading") lines.push({ text: texts.remoteChecking });
  if (remote.status === "failed") lines.push({ text: texts.remoteFailed });
  const unreachable = numberAt(remote.count, "unreachable");
  if (!estimating && remote.count !== null && (missing > 0 || unreachable > 0)) {
    const parts: string[] = [];
    if (missing > 0)
      parts.push(texts.remoteMissing(missing, earliestDate(remote.count.earliest, input.language, input.now), hasAiSteps(input.steps)));
    if (unreachable - timedOut > 0) parts.push(texts.remoteUnreachable(unreachable - timedOut));
    if (timedOut > 0) parts.push(texts.remoteTimedOut(timedOut));
    lines.push({ text: parts.join(texts.lineJoin), warning: unreachable > 0 });
  }
  if (!estimating && numberAt(estimate, "waiting") > 0) lines.push({ text: texts.estimateWaiting(numberAt(estimate, "waiting")) });
  if (input.steps.includes("analyze")) lines.push({ text: texts.analyzeNotice(input.personal) });
  if (input.active) lines.push({ text: texts.busyHint });
  else if (input.grouping) lines.push({ text: texts.busyGroupHint });
  return lines;
}

// What the start's confirmation says, or null when the start needs none.
export function confirmMessage(
  estimate: Json | null,
  remote: RemoteState,
  steps: TidyStep[],
  personal: boolean,
  texts: TidyTexts,
): string | null {
  const ai = hasAiSteps(steps);
  const fetchCount = ai ? remoteMissing(remote) : 0;
  const uncounted = ai && remoteInDoubt(remote);
  const aiEmails = numberAt(estimate, "aiEmails");
  if (aiEmails <= 0 && fetchCount <= 0 && !uncounted) return null;
  return texts.confirmMessage(fetchCount, aiEmails, personal, uncounted);
}

export interface TidyForm {
  days: TidyDays;
  mailboxIds: string[];
  untaggedOnly: boolean;
  steps: TidyStep[];
}

export function estimateQuery(form: TidyForm): string {
  const query = new URLSearchParams();
  query.set("steps", form.steps.join(","));
  query.set("days", String(form.days));
  if (form.mailboxIds.length > 0) query.set("mailboxIds", form.mailboxIds.join(","));
  if (form.untaggedOnly) query.set("untaggedOnly", "1");
  return `/api/mail-tidy/estimate?${query.toString()}`;
}

export function remoteCountQuery(form: TidyForm): string {
  const query = new URLSearchParams();
  query.set("days", String(form.days));
  if (form.mailboxIds.length > 0) query.set("mailboxIds", form.mailboxIds.join(","));
  return `/api/mail-tidy/remote-count?${query.toString()}`;
}

export function startBody(form: TidyForm, confirmCost: boolean): Json {
  return {
    steps: form.steps,
    days: form.days,
    mailboxIds: form.mailboxIds,
    untaggedOnly: form.untaggedOnly,
    confirm: true,
    ...(confirmCost ? { confirmCost: true } : {}),
  };
}

export const inboxAll = "/inbox?tab=all";

// The inbox showing just these mails (the first 500); null for none.
export function inboxLink(ids: string[]): string | null {
  if (ids.length === 0) return null;
  return `${inboxAll}&ids=${encodeURIComponent(ids.slice(0, 500).join(","))}`;
}

// A step toggled, the fixed order kept.
export function toggleStep(steps: TidyStep[], step: TidyStep): TidyStep[] {
  const chosen = steps.includes(step) ? steps.filter((s) => s !== step) : [...steps, step];
  return tidyStepOrder.filter((s) => chosen.includes(s));
}
