// The deletion bin's rules as plain functions: reading its answers, the days until a mail is
// purged, the deletion note, and which mail is selected once one leaves the bin.

import type { Language } from "../../bridge/language";
import { localeDateTime } from "../../i18n/dates";
import type { DeletedTexts } from "./texts";

const dayMs = 86_400_000;

export interface BinItem {
  id: string;
  subject?: unknown;
  senderName?: unknown;
  senderAddress?: unknown;
  receivedAt?: unknown;
  deletedAt?: unknown;
  deletedBy?: unknown;
  purgeAt?: unknown;
  preview?: unknown;
  hasAttachments?: unknown;
}

export interface Recipient {
  name?: unknown;
  address?: unknown;
}

export interface BinDetail extends BinItem {
  toRecipients?: Recipient[];
  ccRecipients?: Recipient[];
  aiSummary?: unknown;
  bodyText?: unknown;
  bodyHtml?: unknown;
}

export interface BinList {
  emails: BinItem[];
  retentionDays: number;
}

const defaultRetentionDays = 30;

// The list answer, or null when it holds no "emails" list. Entries without a text id are dropped.
export function readBinList(body: unknown): BinList | null {
  if (typeof body !== "object" || body === null) return null;
  const { emails, retentionDays } = body as { emails?: unknown; retentionDays?: unknown };
  if (!Array.isArray(emails)) return null;
  const items = emails.filter(
    (e): e is BinItem =>
      typeof e === "object" && e !== null && typeof (e as BinItem).id === "string" && (e as BinItem).id !== "",
  );
  return {
    emails: items,
    retentionDays: typeof retentionDays === "number" && retentionDays > 0 ? retentionDays : defaultRetentionDays,
  };
}

// Whole days from `now` until `purgeAt`, rounded up and never below 0; null without a time.
export function daysToPurge(purgeAt: unknown, now: number): number | null {
  if (typeof purgeAt !== "string") return null;
  const at = Date.parse(purgeAt);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - now) / dayMs));
}

export function deletedByText(value: unknown, texts: DeletedTexts): string {
  return typeof value === "string" && value !== "" ? value : texts.member;
}

// "{who} 删除于 {when} · {n} 天后自动彻底清除"; without a purge time, the first half alone.
export function deletionNote(item: BinItem, now: number, texts: DeletedTexts, language: Language): string {
  const who = deletedByText(item.deletedBy, texts);
  const when = localeDateTime(item.deletedAt, language);
  const days = daysToPurge(item.purgeAt, now);
  return days === null ? texts.noteUndated(who, when) : texts.note(who, when, days);
}

export function detailNotice(item: BinItem, now: number, texts: DeletedTexts, language: Language): string {
  const who = deletedByText(item.deletedBy, texts);
  const when = localeDateTime(item.deletedAt, language);
  const days = daysToPurge(item.purgeAt, now);
  return days === null ? texts.detailNoticeUndated(who, when) : texts.detailNotice(who, when, days);
}

// After `removed` left the list `ids`: the entry that takes its place, else the new last one,
// else none ("").
export function selectionAfterRemoval(ids: readonly string[], removed: string): string {
  const at = ids.indexOf(removed);
  const left = ids.filter((id) => id !== removed);
  if (left.length === 0) return "";
  if (at < 0) return left[0]!;
  return left[Math.min(at, left.length - 1)]!;
}

export function senderText(item: BinItem): string {
  const name = typeof item.senderName === "string" ? item.senderName.trim() : "";
  if (name !== "") return name;
  return typeof item.senderAddress === "string" ? item.senderAddress : "";
}

export function recipientText(recipient: Recipient): string {
  const name = typeof recipient.name === "string" ? recipient.name.trim() : "";
  const address = typeof recipient.address === "string" ? recipient.address : "";
  if (name !== "" && address !== "") return `${name} <${address}>`;
  return name || address;
}
