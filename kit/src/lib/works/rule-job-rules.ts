// The pure side of work rule jobs: reading and writing a job's payload, the paging over the
// newest mails with its cursor, and which mails a handling or a label rule could change. No
// gateway access.

import { canonicalLabelKeys } from "../email-labels";
import { domainMatches, normalizeSenderDomain, senderDomainOf } from "../ai-guidance";

export const RULE_PAGE = 200;
export const LABEL_BATCH = 15;
export const ENQUEUE_LANES = 10;
export const SUBJECT_COVER_MIN = 0.6;
export const RULE_JOB_INVALID = "规则任务参数不对";

export type RuleStep = "seed" | "screen" | "relabel";
export type Handling = "skip" | "handle";

export interface RuleCursor {
  at: string;
  id: string;
  strict: boolean;
}

export interface RuleJob {
  kind: "scene" | "label" | "handling";
  step: RuleStep;
  runId: string;
  currentEmailId: string | null;
  appId: string | null;
  handling: Handling | null;
  senderDomain: string;
  subjectHint: string;
  reason: string | null;
  labelKeys: string[];
  profileId: string | null;
  since: string | null;
  page: number;
  cursor: RuleCursor | null;
  emailIds: string[];
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

function readCursor(value: unknown): RuleCursor | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const at = text(raw.at);
  const id = text(raw.id);
  return at === null || id === null ? null : { at, id, strict: raw.strict === true };
}

/** The payload read into a job; null when it lacks what its kind needs. */
export function readRuleJob(payload: unknown): RuleJob | null {
  if (payload === null || typeof payload !== "object" || Array.isArray(payload)) return null;
  const raw = payload as Record<string, unknown>;
  const kind = raw.kind === "scene" || raw.kind === "label" ? raw.kind : "handling";
  const runId = text(raw.run_id);
  const step = raw.step;
  if (runId === null || (step !== "seed" && step !== "screen" && step !== "relabel")) return null;
  const page = typeof raw.page === "number" && Number.isInteger(raw.page) && raw.page >= 0 ? raw.page : 0;
  const job: RuleJob = {
    kind,
    step,
    runId,
    currentEmailId: text(raw.current_email_id),
    appId: text(raw.app_id),
    handling: raw.handling === "skip" || raw.handling === "handle" ? raw.handling : null,
    senderDomain: normalizeSenderDomain(raw.sender_domain),
    subjectHint: typeof raw.subject_hint === "string" ? raw.subject_hint : "",
    reason: text(raw.reason),
    labelKeys: [...new Set(canonicalLabelKeys(raw.label_keys))],
    profileId: text(raw.profile_id),
    since: text(raw.since),
    page,
    cursor: readCursor(raw.cursor),
    emailIds: Array.isArray(raw.email_ids) ? raw.email_ids.filter((id): id is string => typeof id === "string" && id !== "") : [],
  };
  if (kind === "scene" && (job.appId === null || step !== "seed")) return null;
  if (kind === "handling" && (job.handling === null || job.reason === null || step === "relabel")) return null;
  if (kind === "label" && (job.labelKeys.length === 0 || job.profileId === null || step === "screen")) return null;
  return job;
}

/** The job written back as a payload, key for key. */
export function rulePayload(job: RuleJob): Record<string, unknown> {
  const payload: Record<string, unknown> = { kind: job.kind, step: job.step, run_id: job.runId };
  if (job.kind === "scene") payload.app_id = job.appId;
  if (job.kind === "handling") {
    Object.assign(payload, {
      current_email_id: job.currentEmailId,
      handling: job.handling,
      sender_domain: job.senderDomain,
      subject_hint: job.subjectHint,
      reason: job.reason,
    });
  }
  if (job.kind === "label") Object.assign(payload, { current_email_id: job.currentEmailId, label_keys: job.labelKeys, profile_id: job.profileId });
  if (job.step === "seed") Object.assign(payload, { since: job.since, page: job.page, cursor: job.cursor });
  if (job.step === "relabel") payload.email_ids = job.emailIds;
  return payload;
}

export interface PagedRow {
  id: string;
  received_at?: string | null;
}

/** The rows of a page not seen on the page before: those at the cursor's instant up to its id were. */
export function unseenRows<R extends PagedRow>(rows: readonly R[], cursor: RuleCursor | null): R[] {
  if (cursor === null || cursor.strict) return [...rows];
  return rows.filter((row) => !(row.received_at === cursor.at && !(row.id < cursor.id)));
}

/**
 * Where the next page starts: none after a short page; else the last row, strict when a page
 * under a cursor brought nothing new (every row shared the cursor's instant), so the paging
 * moves past that instant.
 */
export function nextCursor(rows: readonly PagedRow[], cursor: RuleCursor | null, unseen: number): RuleCursor | null {
  if (rows.length < RULE_PAGE) return null;
  const last = rows[rows.length - 1]!;
  return { at: String(last.received_at ?? ""), id: last.id, strict: cursor !== null && unseen === 0 };
}

function pairs(value: string): Set<string> {
  const normal = value.toLowerCase().replace(/[0-9]+/g, "#").replace(/\s+/gu, "");
  const chars = [...normal];
  if (chars.length < 2) return new Set(chars);
  const out = new Set<string>();
  for (let i = 0; i + 1 < chars.length; i++) out.add(chars[i]! + chars[i + 1]!);
  return out;
}

/** The share of the hint's adjacent character pairs the subject also has (digits as "#", no blanks). */
export function subjectCovers(hint: string, subject: string): number {
  const wanted = pairs(hint);
  if (wanted.size === 0) return 0;
  const have = pairs(subject);
  let found = 0;
  for (const pair of wanted) if (have.has(pair)) found++;
  return found / wanted.size;
}

export interface WorkSummary {
  appId: string | null;
  status: string;
  touched: boolean;
  emailCount: number;
}

export interface SameKindRow {
  id: string;
  subject?: string | null;
  sender_address?: string | null;
  received_at?: string | null;
  handling_state?: string | null;
  state_actor_type?: string | null;
  ai_labels?: unknown;
  labels_edited_at?: string | null;
}

export function rulesStates(handling: Handling): string[] {
  return handling === "skip" ? ["open"] : ["triaging", "no_action"];
}

/** The mails a handling rule could change: AI-decided, like the example, in a state and work the rule moves. */
export function handlingSameKind<R extends SameKindRow>(
  rows: readonly R[],
  job: Pick<RuleJob, "currentEmailId" | "handling" | "senderDomain" | "subjectHint">,
  works: ReadonlyMap<string, WorkSummary>,
): R[] {
  return rows.filter((row) => {
    if (row.id === job.currentEmailId || row.state_actor_type !== "ai") return false;
    if (job.senderDomain !== "") {
      if (!domainMatches(senderDomainOf(row.sender_address), job.senderDomain)) return false;
    } else if (job.subjectHint !== "" && subjectCovers(job.subjectHint, row.subject ?? "") < SUBJECT_COVER_MIN) {
      return false;
    }
    const work = works.get(row.id);
    if (job.handling === "skip") {
      if (row.handling_state !== "open") return false;
      return work === undefined || (work.appId === null && work.status === "todo" && !work.touched && work.emailCount <= 1);
    }
    return (row.handling_state === "triaging" || row.handling_state === "no_action") && work === undefined;
  });
}

/** The mails a label rule could change: never relabelled by a person, sharing a label with the rule. */
export function labelSameKind<R extends SameKindRow>(rows: readonly R[], job: Pick<RuleJob, "currentEmailId" | "labelKeys">): R[] {
  return rows.filter(
    (row) =>
      row.id !== job.currentEmailId &&
      (row.labels_edited_at === null || row.labels_edited_at === undefined) &&
      canonicalLabelKeys(row.ai_labels).some((key) => job.labelKeys.includes(key)),
  );
}
