// The list's bookkeeping between replies: the automatic tab, how much a reload asks for, what
// stays selected, mails removed a moment ago, label edits not yet counted by the back end, and
// which mails the list shows and the keyboard walks. Pure functions over the replies.

import type { SyncHealth } from "./syncHealth";
import type { InboxTab } from "./viewState";

export interface InboxItem {
  id: string;
  subject?: string | null;
  senderName?: string | null;
  senderAddress?: string | null;
  mailboxEmail?: string | null;
  receivedAt?: string | null;
  bodyPreview?: string | null;
  isRead?: boolean;
  hasAttachments?: boolean;
  labels?: string[];
  importance?: string | null;
  ai?: { summary?: string | null; reason?: string | null; actionType?: string | null } | null;
  processingStatus?: string | null;
  handlingState?: string | null;
  displayState?: string | null;
  stateReason?: string | null;
  doneSource?: string | null;
  isMergedEmail?: boolean;
  workflow?: { runId?: string | null; emailCount?: number; flowName?: string | null } | null;
  mailWorkflow?: { runId?: string | null; emailCount?: number } | null;
  work?: { id?: string | null; emailCount?: number } | null;
  conversation?: { id?: string | null; runId?: string | null; emailCount?: number } | null;
  relatedEmails?: InboxItem[];
}

export interface InboxStats {
  todo?: number;
  mine?: number;
  triaging?: number;
  todayNew?: number;
  weekDone?: number;
  [key: string]: number | undefined;
}

export interface InboxReply {
  items: InboxItem[];
  total?: number;
  emailTotal?: number;
  suggestedTotal?: number | null;
  nextOffset?: number;
  stats?: InboxStats;
  labelCounts?: { label: string; count: number }[];
  labelCountsCapped?: boolean;
  reasonCounts?: { key: string; label: string; count: number }[] | null;
  searchScope?: string;
  syncHealth?: SyncHealth;
  focus?: { emailId?: string; runId?: string | null } | null;
  meta?: InboxMeta;
}

export interface InboxMeta {
  tabs?: { key: string; label: string }[];
  canAct?: boolean;
  canManageTeam?: boolean;
  members?: { id: string; name: string; assignable?: boolean; openCount?: number; overdueCount?: number }[];
  flows?: { id: string; name: string; enabled?: boolean; labelKeys?: string[] }[];
  mailboxes?: { id: string; email: string }[];
  labels?: { key: string; name: string; color?: string; parentKey?: string | null }[];
  untaggedLabel?: { key: string; name: string };
}

export const untaggedKey = "__none__";
export const pendingWindowMs = 15_000;
export const pageSize = 50;

// The first of "todo" and "triaging" with mail, or null when neither has any.
export function automaticTab(stats: InboxStats | undefined, ownerIsMe: boolean): InboxTab | null {
  const todo = (ownerIsMe ? stats?.mine : stats?.todo) ?? 0;
  if (todo > 0) return "todo";
  if ((stats?.triaging ?? 0) > 0) return "triaging";
  return null;
}

// A reload that keeps the list asks for what is loaded: 50 to 500.
export function reloadLimit(nextOffset: number | undefined, itemCount: number): number {
  return Math.min(500, Math.max(pageSize, nextOffset ?? itemCount));
}

export function groupKey(item: InboxItem): string {
  return item.workflow?.runId || item.mailWorkflow?.runId || item.work?.id || item.conversation?.id || "";
}

// The mails of the list with their related mails, once each.
export function loadedIds(items: InboxItem[]): Set<string> {
  const ids = new Set<string>();
  for (const item of items) {
    ids.add(item.id);
    for (const related of item.relatedEmails ?? []) ids.add(related.id);
  }
  return ids;
}

export function visibleItems(items: InboxItem[], unreadOnly: boolean): InboxItem[] {
  return unreadOnly ? items.filter((item) => !item.isRead) : items;
}

// The visible items, each followed by its related mails when its group is expanded.
export function navigationList(visible: InboxItem[], expanded: ReadonlySet<string>): InboxItem[] {
  const list: InboxItem[] = [];
  for (const item of visible) {
    list.push(item);
    const key = groupKey(item);
    if (key !== "" && expanded.has(key)) list.push(...(item.relatedEmails ?? []));
  }
  return list;
}

// The mails after the selected one in order, then the earlier ones nearest first.
export function rememberNextSelection(navigation: InboxItem[], selected: string): string[] {
  const at = navigation.findIndex((item) => item.id === selected);
  if (at < 0) return [];
  const after = navigation.slice(at + 1).map((item) => item.id);
  const before = navigation
    .slice(0, at)
    .map((item) => item.id)
    .reverse();
  return [...after, ...before];
}

export interface SelectionInput {
  selected: string;
  focus: string | null;
  paramsChanged: boolean;
  items: InboxItem[];
  remembered: string[];
}

// The selection after a fresh load.
export function selectionAfterLoad(input: SelectionInput): string {
  if (input.focus) return input.focus;
  const loaded = loadedIds(input.items);
  if (input.selected === "" || loaded.has(input.selected)) return input.selected;
  if (input.remembered.length > 0) return input.remembered.find((id) => loaded.has(id)) ?? "";
  return input.paramsChanged ? "" : input.selected;
}

export type CountKey = "todo" | "mine" | "triaging";

export interface PendingRemoval {
  id: string;
  at: number;
  tab: InboxTab;
  params: string;
  total: number;
  emailTotal: number;
  suggestedTotal: number;
  suggestion: boolean;
  countKey: CountKey | null;
  countValue: number;
}

// The items without the given mails, also out of every group's related mails.
export function withoutIds(items: InboxItem[], ids: ReadonlySet<string>): InboxItem[] {
  return items
    .filter((item) => !ids.has(item.id))
    .map((item) =>
      item.relatedEmails ? { ...item, relatedEmails: item.relatedEmails.filter((r) => !ids.has(r.id)) } : item,
    );
}

// A reply with the mails removed in the last 15 s left out and each count lowered once per mail
// while it still stands at least where it stood at the removal (a count the back end already
// lowered is not lowered twice). Totals move only for the same tab and list parameters.
export function applyPendingRemovals(
  reply: InboxReply,
  removals: PendingRemoval[],
  now: number,
  tab: InboxTab,
  params: string,
): InboxReply {
  const live = removals.filter((r) => now - r.at < pendingWindowMs);
  if (live.length === 0) return reply;
  const ids = new Set(live.map((r) => r.id));
  const out: InboxReply = { ...reply, items: withoutIds(reply.items, ids), stats: { ...reply.stats } };
  const lower = (value: number | undefined | null, floor: number) =>
    typeof value === "number" && value >= floor && value > 0 ? value - 1 : value;
  for (const removal of live) {
    if (removal.countKey !== null && out.stats) {
      out.stats[removal.countKey] = lower(out.stats[removal.countKey], removal.countValue) ?? undefined;
    }
    if (removal.tab === tab && removal.params === params) {
      out.total = lower(out.total, removal.total) ?? undefined;
      out.emailTotal = lower(out.emailTotal, removal.emailTotal) ?? undefined;
      if (removal.suggestion) out.suggestedTotal = lower(out.suggestedTotal, removal.suggestedTotal);
    }
  }
  return out;
}

export interface LabelOverride {
  id: string;
  labels: string[];
  at: number;
}

function sameLabels(a: string[] | undefined, b: string[]): boolean {
  const x = a ?? [];
  return x.length === b.length && x.every((label, i) => label === b[i]);
}

// A reply with the labels saved in the last 15 s laid over its items; the label counts move by
// one from each old label to each new one ("__none__" for a mail without labels).
export function applyLabelOverrides(reply: InboxReply, overrides: LabelOverride[], now: number): InboxReply {
  const live = new Map(overrides.filter((o) => now - o.at < pendingWindowMs).map((o) => [o.id, o.labels]));
  if (live.size === 0) return reply;
  const counts = new Map((reply.labelCounts ?? []).map((c) => [c.label, c.count]));
  const move = (labels: string[], by: number) => {
    for (const label of labels.length === 0 ? [untaggedKey] : labels)
      if (counts.has(label) || by > 0) counts.set(label, Math.max(0, (counts.get(label) ?? 0) + by));
  };
  const lay = (item: InboxItem): InboxItem => {
    const labels = live.get(item.id);
    if (labels === undefined || sameLabels(item.labels, labels)) return item;
    move(item.labels ?? [], -1);
    move(labels, 1);
    return { ...item, labels };
  };
  const items = reply.items.map((item) => {
    const laid = lay(item);
    return laid.relatedEmails ? { ...laid, relatedEmails: laid.relatedEmails.map(lay) } : laid;
  });
  const labelCounts = reply.labelCounts ? [...counts].map(([label, count]) => ({ label, count })) : reply.labelCounts;
  return { ...reply, items, labelCounts };
}

// Items of a next page whose id is not loaded yet.
export function appendPage(items: InboxItem[], page: InboxItem[]): InboxItem[] {
  const loaded = new Set(items.map((item) => item.id));
  return [...items, ...page.filter((item) => !loaded.has(item.id))];
}

// Sets a mail's read mark in the items and every group's related mails.
export function withReadMark(items: InboxItem[], id: string, isRead: boolean): InboxItem[] {
  return items.map((item) => {
    const related = item.relatedEmails?.some((r) => r.id === id)
      ? item.relatedEmails.map((r) => (r.id === id ? { ...r, isRead } : r))
      : item.relatedEmails;
    return item.id === id
      ? { ...item, isRead, relatedEmails: related }
      : related === item.relatedEmails
        ? item
        : { ...item, relatedEmails: related };
  });
}

export function findItem(items: InboxItem[], id: string): InboxItem | undefined {
  for (const item of items) {
    if (item.id === id) return item;
    const related = item.relatedEmails?.find((r) => r.id === id);
    if (related) return related;
  }
  return undefined;
}
