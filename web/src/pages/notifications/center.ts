// The notification center's rules as plain functions: merging answers into the list, the toasts
// a later poll raises, the time cursor, the badge and the ages shown in the panel.

import type { Language } from "../../bridge/language";
import { localeDate } from "../../i18n/dates";

export interface NotificationItem {
  id: string;
  kind: unknown;
  title: unknown;
  body: unknown;
  link: unknown;
  read: boolean;
  createdAt: unknown;
}

export const pollIntervalMs = 30_000;
export const toastLifetimeMs = 4_500;
export const toastLimit = 3;
export const listLimit = 30;

// The milliseconds of a "createdAt" value; anything that does not parse counts as the epoch.
export function createdMs(value: unknown): number {
  if (typeof value !== "string") return 0;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? 0 : ms;
}

// Items of an answer, keeping only entries with a text id (the rest cannot be merged or marked).
export function answerItems(value: unknown): NotificationItem[] | null {
  if (!Array.isArray(value)) return null;
  const items: NotificationItem[] = [];
  for (const entry of value) {
    if (typeof entry !== "object" || entry === null) continue;
    const row = entry as Record<string, unknown>;
    if (typeof row.id !== "string" || row.id === "") continue;
    items.push({
      id: row.id,
      kind: row.kind ?? null,
      title: row.title ?? null,
      body: row.body ?? null,
      link: row.link ?? null,
      read: row.read === true,
      createdAt: row.createdAt ?? null,
    });
  }
  return items;
}

// Old and new items by id (a new copy replaces the old one), newest first, at most `limit`.
export function mergeNotifications(
  old: readonly NotificationItem[],
  incoming: readonly NotificationItem[],
  limit = listLimit,
): NotificationItem[] {
  const byId = new Map<string, NotificationItem>();
  for (const item of old) byId.set(item.id, item);
  for (const item of incoming) byId.set(item.id, item);
  return [...byId.values()].sort((a, b) => createdMs(b.createdAt) - createdMs(a.createdAt)).slice(0, limit);
}

// The toasts after a later poll: the answer's unread items not seen before, newest first, ahead of
// the toasts already shown; one per id, at most `limit`.
export function nextToasts(
  shown: readonly NotificationItem[],
  answer: readonly NotificationItem[],
  seen: ReadonlySet<string>,
  limit = toastLimit,
): NotificationItem[] {
  const fresh = answer
    .filter((item) => !item.read && !seen.has(item.id))
    .sort((a, b) => createdMs(b.createdAt) - createdMs(a.createdAt));
  const out: NotificationItem[] = [];
  const ids = new Set<string>();
  for (const item of [...fresh, ...shown]) {
    if (ids.has(item.id)) continue;
    ids.add(item.id);
    out.push(item);
    if (out.length === limit) break;
  }
  return out;
}

// The cursor after an answer: the "createdAt" text of its newest item; with no items the
// "serverTime" on a first load, else the cursor as it was.
export function nextCursor(
  cursor: string | null,
  answer: readonly NotificationItem[],
  serverTime: unknown,
  first: boolean,
): string | null {
  let newest: NotificationItem | null = null;
  for (const item of answer) {
    if (typeof item.createdAt !== "string") continue;
    if (newest === null || createdMs(item.createdAt) > createdMs(newest.createdAt)) newest = item;
  }
  if (newest !== null) return newest.createdAt as string;
  if (first) return typeof serverTime === "string" && serverTime !== "" ? serverTime : null;
  return cursor;
}

export function badgeText(count: number): string {
  if (!(count > 0)) return "";
  return count > 99 ? "99+" : String(Math.floor(count));
}

export interface AgeTexts {
  justNow: string;
  minutes: (n: number) => string;
  hours: (n: number) => string;
  days: (n: number) => string;
}

// How long before `now` a "createdAt" was: just now under a minute (and for times after `now`),
// whole minutes, hours or days under an hour, a day or a week, else the local date. Empty for a
// time that does not parse.
export function relativeAge(createdAt: unknown, now: number, texts: AgeTexts, language: Language): string {
  if (typeof createdAt !== "string") return "";
  const at = Date.parse(createdAt);
  if (Number.isNaN(at)) return "";
  const seconds = Math.floor((now - at) / 1000);
  if (seconds < 60) return texts.justNow;
  if (seconds < 3600) return texts.minutes(Math.floor(seconds / 60));
  if (seconds < 86_400) return texts.hours(Math.floor(seconds / 3600));
  if (seconds < 7 * 86_400) return texts.days(Math.floor(seconds / 86_400));
  return localeDate(at, language);
}
