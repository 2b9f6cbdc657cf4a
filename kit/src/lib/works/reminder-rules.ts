// The pure rules of due-date reminders, shared in spirit with the back end's planner: which
// reminders a work wants (one per day value, at the owner's hour on that local day) and how the
// stored rows must change to match.

import { localDateOf, localTimeToUtc } from "./claim-rules";

export const REMINDER_HOUR = 9;
export const GENERIC_DAYS_BEFORE: readonly number[] = [1, 0];
const MOST_DAYS = 30;

export interface ReminderPlan {
  dedupeKey: string;
  remindAt: string;
  daysBefore: number;
  dueDate: string;
  past: boolean;
}

export interface ReminderRow {
  id: string;
  dedupe_key: string;
  status: string;
  remind_at?: string | null;
  nudge_no?: number | null;
}

export interface ReminderDiff {
  insert: ReminderPlan[];
  reactivate: Array<{ id: string; plan: ReminderPlan }>;
  reschedule: Array<{ id: string; plan: ReminderPlan }>;
  cancel: string[];
}

export function reminderKey(workId: string, dueDate: string, daysBefore: number): string {
  return `work:${workId}:${dueDate}:${daysBefore}`;
}

export function shiftDate(date: string, days: number): string {
  const [year, month, day] = date.split("-").map(Number);
  const at = new Date(0);
  at.setUTCFullYear(year, month - 1, day + days);
  const pad = (n: number, width: number) => String(n).padStart(width, "0");
  return `${pad(at.getUTCFullYear(), 4)}-${pad(at.getUTCMonth() + 1, 2)}-${pad(at.getUTCDate(), 2)}`;
}

function millisOf(value: unknown): number {
  if (value instanceof Date) return value.getTime();
  if (typeof value === "number") return value;
  if (typeof value === "string") return Date.parse(value);
  return Number.NaN;
}

export interface PlanInput {
  workId: string;
  dueAt: unknown;
  timeZone: unknown;
  daysBefore: readonly unknown[];
  now: unknown;
  hour?: unknown;
}

export function planReminders(input: PlanInput): ReminderPlan[] {
  const dueDate = localDateOf(input.dueAt, input.timeZone);
  if (dueDate === null) return [];
  const hour =
    typeof input.hour === "number" && Number.isInteger(input.hour) && input.hour >= 0 && input.hour <= 23
      ? input.hour
      : REMINDER_HOUR;
  const days: number[] = [];
  for (const value of input.daysBefore) {
    if (typeof value !== "number" || !Number.isInteger(value) || Math.abs(value) > MOST_DAYS) continue;
    if (!days.includes(value)) days.push(value);
  }
  days.sort((a, b) => b - a);
  const now = millisOf(input.now);
  const plans: ReminderPlan[] = [];
  for (const d of days) {
    const remindAt = localTimeToUtc(shiftDate(dueDate, -d), { hour }, input.timeZone);
    if (remindAt === null) continue;
    plans.push({
      dedupeKey: reminderKey(input.workId, dueDate, d),
      remindAt,
      daysBefore: d,
      dueDate,
      past: Date.parse(remindAt) <= now,
    });
  }
  return plans;
}

export function sameRemindAt(left: unknown, right: unknown): boolean {
  if (left === null || left === undefined || left === "") return false;
  const a = millisOf(left);
  const b = millisOf(right);
  return Number.isFinite(a) && Number.isFinite(b) && a === b;
}

export function diffReminders(existing: readonly ReminderRow[], plans: readonly ReminderPlan[]): ReminderDiff {
  const byKey = new Map<string, ReminderRow>();
  for (const row of existing) byKey.set(row.dedupe_key, row);
  const diff: ReminderDiff = { insert: [], reactivate: [], reschedule: [], cancel: [] };
  const hasTime = (row: ReminderRow) => row.remind_at !== null && row.remind_at !== undefined && row.remind_at !== "";
  for (const plan of plans) {
    const row = byKey.get(plan.dedupeKey);
    if (plan.past) {
      if (row !== undefined && row.status === "pending" && hasTime(row) && !sameRemindAt(row.remind_at, plan.remindAt)) {
        diff.reschedule.push({ id: row.id, plan });
      }
    } else if (row === undefined) {
      diff.insert.push(plan);
    } else if (row.status === "cancelled") {
      diff.reactivate.push({ id: row.id, plan });
    } else if (row.status === "pending" && !sameRemindAt(row.remind_at, plan.remindAt)) {
      diff.reschedule.push({ id: row.id, plan });
    }
  }
  const wanted = new Set(plans.map((plan) => plan.dedupeKey));
  for (const row of existing) {
    if (row.status === "pending" && !wanted.has(row.dedupe_key) && !diff.cancel.includes(row.id)) diff.cancel.push(row.id);
  }
  return diff;
}

const CURRENCY_CODES = "CNY|RMB|USD|HKD|EUR|GBP|JPY|KRW|SGD|AUD|CAD|TWD|MOP|CHF";
const MONEY_PATTERNS: readonly RegExp[] = [
  /[¥￥$€£₩₹]/,
  /\d\s*[万千]?\s*(?:元|块|美元|美金|港币|港元|欧元|英镑|日元|韩元|人民币|新台币|澳元|加元|新币)/,
  new RegExp(`\\b(?:${CURRENCY_CODES})\\s*\\d`, "i"),
  new RegExp(`\\d\\s*(?:${CURRENCY_CODES})\\b`, "i"),
  /\d{1,3}(?:,\d{3})+/,
  /(?<![\d.])\d+\.\d{2}(?!\d)(?!\.\d)/,
];

// Whether a text names a sum of money (a user scene's reminder text must not).
export function containsMoney(text: unknown): boolean {
  return typeof text === "string" && MONEY_PATTERNS.some((pattern) => pattern.test(text));
}
