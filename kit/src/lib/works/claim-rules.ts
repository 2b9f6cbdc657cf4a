// Pure rules the claim, the views, the reminder rules and the app registry share: cleaning
// extracted fields by a scene's field schema, matter keys, one-line titles and next steps, and
// the conversion between a zone's local calendar and UTC. No gateway access, no state.

export type FieldType = "text" | "number" | "date" | "money";
export type FieldSchema = Record<string, FieldType>;
export interface Money {
  amount: number;
  currency: string;
}
export type FieldValue = string | number | Money[] | null;

export const MATTER_KEY_MAX = 200;
export const DEFAULT_TIME_ZONE = "Asia/Shanghai";
const TEXT_FIELD_MAX = 500;
const TITLE_MAX = 200;
const LINE_MAX = 500;

// The first `max` UTF-16 code units, as the page counts a text's length; a surrogate pair at the
// cut is left out whole.
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export function isDateOnly(value: unknown): value is string {
  if (typeof value !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(value)) return false;
  const [year, month, day] = value.split("-").map(Number);
  const at = new Date(Date.UTC(year, month - 1, day));
  // Date.UTC maps 0..99 onto 1900..1999.
  at.setUTCFullYear(year);
  return at.getUTCFullYear() === year && at.getUTCMonth() === month - 1 && at.getUTCDate() === day;
}

function cleanMoney(value: unknown): Money[] | null {
  if (!Array.isArray(value)) return null;
  const entries: Money[] = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== "object") continue;
    const { amount, currency } = entry as Record<string, unknown>;
    if (typeof amount !== "number" || !Number.isFinite(amount) || typeof currency !== "string") continue;
    const code = currency.trim().toUpperCase();
    if (/^[A-Z]{3}$/.test(code)) entries.push({ amount, currency: code });
  }
  return entries.length > 0 ? entries : null;
}

function cleanField(type: FieldType, value: unknown): FieldValue {
  switch (type) {
    case "text": {
      if (typeof value !== "string") return null;
      const text = value.trim();
      return text === "" ? null : cutText(text, TEXT_FIELD_MAX);
    }
    case "number":
      return typeof value === "number" && Number.isFinite(value) ? value : null;
    case "date":
      return isDateOnly(value) ? value : null;
    case "money":
      return cleanMoney(value);
    default:
      return null;
  }
}

export function sanitizeSceneFields(raw: unknown, schema: FieldSchema): Record<string, FieldValue> {
  const source = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  const fields: Record<string, FieldValue> = {};
  for (const [name, type] of Object.entries(schema)) fields[name] = cleanField(type, source[name]);
  return fields;
}

// The length is counted as `cutText` and the page count it (UTF-16 code units), so that a key cut
// to `MATTER_KEY_MAX` anywhere is always accepted here, whatever characters it holds.
export function normalizeMatterKey(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const key = value.trim();
  if (key === "") return null;
  if (key.length > MATTER_KEY_MAX) throw new Error(`事务键超过 ${MATTER_KEY_MAX} 个字符`);
  return key;
}

// ---- text lines -------------------------------------------------------------------------------

export function cleanLine(value: unknown, max: number): string {
  if (typeof value !== "string") return "";
  return cutText(value.replace(/\s+/g, " ").trim(), max);
}

export function genericWorkTitle(subject: unknown): string {
  return cleanLine(subject, TITLE_MAX) || "（无主题）";
}

export function sceneWorkTitle(title: unknown, subject: unknown): string {
  return cleanLine(title, TITLE_MAX) || genericWorkTitle(subject);
}

export function optionalLine(value: unknown, max = LINE_MAX): string | null {
  return cleanLine(value, max) || null;
}

export interface GenericWorkContent {
  title: string;
  nextStep: string | null;
  dueDate: string | null;
}

export function genericWorkContent(aiWork: unknown, subject: unknown): GenericWorkContent {
  const work =
    aiWork !== null && typeof aiWork === "object" && !Array.isArray(aiWork) ? (aiWork as Record<string, unknown>) : {};
  return {
    title: sceneWorkTitle(typeof work.title === "string" ? work.title : undefined, subject),
    nextStep: typeof work.nextStep === "string" ? optionalLine(work.nextStep) : null,
    dueDate: isDateOnly(work.dueDate) ? work.dueDate : null,
  };
}

// ---- times ------------------------------------------------------------------------------------

export function validTimeZone(zone: unknown): string {
  if (typeof zone !== "string" || zone === "") return DEFAULT_TIME_ZONE;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: zone });
    return zone;
  } catch {
    return DEFAULT_TIME_ZONE;
  }
}

interface WallClock {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

function wallClock(instant: number, zone: string): WallClock {
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZone: zone,
    hourCycle: "h23",
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  }).formatToParts(instant);
  const read = (type: string): number => Number(parts.find((part) => part.type === type)?.value ?? 0);
  return {
    year: read("year"),
    month: read("month"),
    day: read("day"),
    hour: read("hour"),
    minute: read("minute"),
    second: read("second"),
  };
}

function utcOfWall(clock: WallClock): number {
  const at = new Date(0);
  at.setUTCFullYear(clock.year, clock.month - 1, clock.day);
  at.setUTCHours(clock.hour, clock.minute, clock.second, 0);
  return at.getTime();
}

export function zoneOffset(instant: number, zone: string): number {
  return utcOfWall(wallClock(instant, zone)) - Math.floor(instant / 1000) * 1000;
}

export interface LocalTime {
  hour: number;
  minute?: number;
  second?: number;
}

export function localTimeToUtc(date: unknown, time: LocalTime, zone: unknown): string | null {
  const tz = validTimeZone(zone);
  if (!isDateOnly(date)) return null;
  const [year, month, day] = date.split("-").map(Number);
  const wall = utcOfWall({ year, month, day, hour: time.hour, minute: time.minute ?? 0, second: time.second ?? 0 });
  const guess = wall - zoneOffset(wall, tz);
  return new Date(wall - zoneOffset(guess, tz)).toISOString();
}

export function dueDateToDueAt(date: unknown, zone: unknown): string | null {
  return localTimeToUtc(date, { hour: 23, minute: 59, second: 59 }, zone);
}

export function localDateOf(instant: unknown, zone: unknown): string | null {
  const tz = validTimeZone(zone);
  const at =
    instant instanceof Date
      ? instant.getTime()
      : typeof instant === "number"
        ? instant
        : typeof instant === "string"
          ? Date.parse(instant)
          : Number.NaN;
  if (!Number.isFinite(at)) return null;
  const clock = wallClock(at, tz);
  const pad = (n: number, width: number) => String(n).padStart(width, "0");
  return `${pad(clock.year, 4)}-${pad(clock.month, 2)}-${pad(clock.day, 2)}`;
}

/** How long a claim waits for an earlier mail of its thread that is still queued for its own claim. */
export const THREAD_WAIT_SECONDS = 15;

/** Raised by a claim that must wait for its thread; the job is postponed, not failed. */
export class WorkClaimDeferred extends Error {
  readonly delaySeconds = THREAD_WAIT_SECONDS;

  constructor() {
    super("回复的那封还在排队认领，稍后再认领这封");
    this.name = "WorkClaimDeferred";
  }
}

// ---- claim and merge choices ------------------------------------------------------------------

export const DISPOSITIONS = ["create", "attach", "ignore"] as const;
export type Disposition = (typeof DISPOSITIONS)[number];
/** Note of a new work closed at once because its mail's own state already decided it. */
export const DECIDED_WORK_NOTE = "沿用邮件已标的状态";
/** Reasons written on a mail whose state follows the work it joined. */
export const MERGED_INTO_TODO_REASON = "并进待处理的工作";
export const MERGED_INTO_DISMISSED_REASON = "并进不处理的工作";
/** Note of a work emptied and closed because its mail joined an older work of the same exchange. */
export const THREAD_REPAIR_NOTE = "并进同一段往来";

export function isSceneDisposition(value: unknown): value is Disposition {
  return typeof value === "string" && (DISPOSITIONS as readonly string[]).includes(value);
}

export interface MailState {
  handling_state?: unknown;
  state_actor_type?: unknown;
}

/** The status a new scene work starts in when its mail's state already says it: done, or a person's or a rule's no action. */
export function decidedWorkStatus(email: MailState): "done" | "dismissed" | null {
  if (email.handling_state === "done") return "done";
  if (email.handling_state === "no_action" && (email.state_actor_type === "user" || email.state_actor_type === "rule")) {
    return "dismissed";
  }
  return null;
}

export function sceneOpenedReason(appName: string): string {
  return `「${appName}」建成了工作`;
}

export type RelabelStep = "claim" | "keep" | "to_scene" | "to_generic";

/**
 * Where a mail whose labels changed goes: claimed when it has no work, kept where its owner is
 * unchanged or a person (or a rule) has decided it, else moved to the target scene or a generic work.
 */
export function relabelStep(current: { app_id?: string | null } | null, targetAppId: string | null, email: MailState): RelabelStep {
  if (current === null) return "claim";
  if ((current.app_id ?? null) === targetAppId) return "keep";
  if (decidedWorkStatus(email) !== null) return "keep";
  return targetAppId !== null ? "to_scene" : "to_generic";
}

/** Whether the system put the mail in its state by claiming it: a scene of `appName` opened it, or it joined an open work. */
export function claimedStateReason(email: MailState & { state_reason?: unknown }, appName: string): boolean {
  return (
    email.state_actor_type === "system" &&
    (email.state_reason === sceneOpenedReason(appName) || email.state_reason === MERGED_INTO_TODO_REASON)
  );
}

export interface ChoiceWork {
  id: string;
  app_id?: string | null;
  status?: unknown;
  email_count?: unknown;
  user_touched_at?: unknown;
  created_at?: unknown;
  updated_at?: unknown;
}

function timeMs(value: unknown): number {
  const ms = typeof value === "string" ? Date.parse(value) : Number.NaN;
  return Number.isFinite(ms) ? ms : 0;
}

function touchedByUser(work: ChoiceWork): boolean {
  return work.user_touched_at !== null && work.user_touched_at !== undefined && work.user_touched_at !== "";
}

/** A work left empty by a move may be closed only while it is open and no person has touched it. */
export function closeAfterMoveOut(work: ChoiceWork): boolean {
  return work.status === "todo" && Number(work.email_count ?? 0) === 0 && !touchedByUser(work);
}

export type ThreadPick<W> = { action: "merge" | "done"; work: W };

/** The open work of the thread, latest first; else the latest work, a finished one only as "done". */
export function pickThreadWork<W extends ChoiceWork>(works: readonly W[]): ThreadPick<W> | null {
  const latest = [...works].sort((a, b) => timeMs(b.updated_at) - timeMs(a.updated_at));
  const open = latest.find((work) => work.status === "todo");
  if (open !== undefined) return { action: "merge", work: open };
  const last = latest[0];
  if (last === undefined) return null;
  return { action: last.status === "done" ? "done" : "merge", work: last };
}

/** Whether `target` was made before `source` (same instant: the smaller id). */
export function isOlderWork(target: ChoiceWork, source: ChoiceWork): boolean {
  if (target.id === source.id) return false;
  const a = timeMs(target.created_at);
  const b = timeMs(source.created_at);
  return a !== b ? a < b : target.id < source.id;
}

/** The generic open work no person has touched that was made first. */
export function pickGroupWork<W extends ChoiceWork>(works: readonly W[]): W | null {
  let best: W | null = null;
  for (const work of works) {
    if ((work.app_id ?? null) !== null || work.status !== "todo" || touchedByUser(work)) continue;
    if (best === null || isOlderWork(work, best)) best = work;
  }
  return best;
}

/** The state a mail moves to when it joins a work of `workStatus`; a person's state is never moved. */
export function mergedEmailState(workStatus: unknown, email: MailState): "open" | "no_action" | null {
  if (email.state_actor_type === "user") return null;
  const state = email.handling_state;
  if (workStatus === "todo") return state === "triaging" ? "open" : null;
  if (workStatus === "dismissed") return state === "triaging" || state === "open" || state === "snoozed" ? "no_action" : null;
  return null;
}
