// The auto-assign page's model: the list reply read into typed rules and options, the editor's
// working copy and its unsaved-changes rule, the route query's filter and pending open, the
// filter tabs, the texts a rule row is made of, the owner picker's candidates, the error text of
// a failed request and the writes of a move. Pure functions; the page holds the state.
import type { JsonReply } from "../../bridge/jsonRequest";
import { firstUtf16Units } from "./alertLevels";

export interface AssignRule {
  id: string;
  name: string;
  enabled: boolean;
  priority: number;
  appIds: string[];
  labelKeys: string[];
  assigneeProfileId: string;
  webhookChannelIds: string[];
  createdAt: string;
}

export interface AppOption {
  appId: string;
  appName: string;
}

export interface LabelOption {
  key: string;
  name: string;
  color: string;
  parentKey: string | null;
}

export interface WebhookOption {
  id: string;
  name: string;
  enabled: boolean;
  hint: string;
}

export interface Member {
  id: string;
  name: string;
  email: string;
  role: string;
}

export interface RuleList {
  rules: AssignRule[];
  apps: AppOption[];
  labels: LabelOption[];
  webhookOptions: WebhookOption[];
  members: Member[];
  canManage: boolean;
}

export const emptyRuleList: RuleList = { rules: [], apps: [], labels: [], webhookOptions: [], members: [], canManage: false };

export const nameMaxUnits = 80;
const suggestedLabelsMax = 50;

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
const rows = (value: unknown): Row[] =>
  Array.isArray(value) ? value.filter((v): v is Row => typeof v === "object" && v !== null && !Array.isArray(v)) : [];

export function readRule(row: Row): AssignRule {
  return {
    id: text(row.id),
    name: text(row.name),
    enabled: row.enabled !== false,
    priority: typeof row.priority === "number" && Number.isFinite(row.priority) ? row.priority : 0,
    appIds: texts(row.appIds),
    labelKeys: texts(row.labelKeys),
    assigneeProfileId: text(row.assigneeProfileId),
    webhookChannelIds: texts(row.webhookChannelIds),
    createdAt: text(row.createdAt),
  };
}

// Every list missing from the reply reads as [], "canManage" as false.
export function readRuleList(data: Row): RuleList {
  return {
    rules: rows(data.rules).map(readRule),
    apps: rows(data.apps).map((a) => ({ appId: text(a.appId), appName: text(a.appName) })),
    labels: rows(data.labels).map((l) => ({
      key: text(l.key),
      name: text(l.name),
      color: text(l.color),
      parentKey: typeof l.parentKey === "string" && l.parentKey !== "" ? l.parentKey : null,
    })),
    webhookOptions: rows(data.webhookOptions).map((w) => ({
      id: text(w.id),
      name: text(w.name),
      enabled: w.enabled === true,
      hint: text(w.hint),
    })),
    members: rows(data.members).map((m) => ({ id: text(m.id), name: text(m.name), email: text(m.email), role: text(m.role) })),
    canManage: data.canManage === true,
  };
}

// The editor's five values.
export interface WorkingCopy {
  name: string;
  appIds: string[];
  labelKeys: string[];
  assigneeProfileId: string;
  webhookChannelIds: string[];
}

export const emptyCopy: WorkingCopy = { name: "", appIds: [], labelKeys: [], assigneeProfileId: "", webhookChannelIds: [] };

export function copyOfRule(rule: AssignRule): WorkingCopy {
  return {
    name: rule.name,
    appIds: [...rule.appIds],
    labelKeys: [...rule.labelKeys],
    assigneeProfileId: rule.assigneeProfileId,
    webhookChannelIds: [...rule.webhookChannelIds],
  };
}

const sameList = (a: string[], b: string[]) => a.length === b.length && a.every((v, i) => v === b[i]);

// Names exact, apps and labels in order, channels as a set of the same size.
export function hasUnsavedChanges(working: WorkingCopy, saved: WorkingCopy): boolean {
  return !(
    working.name === saved.name &&
    working.assigneeProfileId === saved.assigneeProfileId &&
    sameList(working.appIds, saved.appIds) &&
    sameList(working.labelKeys, saved.labelKeys) &&
    working.webhookChannelIds.length === saved.webhookChannelIds.length &&
    working.webhookChannelIds.every((id) => saved.webhookChannelIds.includes(id))
  );
}

export interface Suggestion {
  name: string;
  labelKeys: string[];
  assigneeProfileId: string;
}

export interface PendingOpen {
  isNew: boolean;
  suggestion: Suggestion | null;
}

// The last value of a key, trimmed; "" when absent.
function lastValue(params: URLSearchParams, key: string): string {
  const all = params.getAll(key);
  return all.length === 0 ? "" : all[all.length - 1].trim();
}

export function readFilterKey(params: URLSearchParams): string | null {
  const key = lastValue(params, "labelKey");
  return key === "" ? null : key;
}

export function readPendingOpen(params: URLSearchParams): PendingOpen {
  const labelKeys: string[] = [];
  for (const piece of lastValue(params, "labels").split(",")) {
    const key = piece.trim();
    if (key !== "" && !labelKeys.includes(key) && labelKeys.length < suggestedLabelsMax) labelKeys.push(key);
  }
  const assignee = lastValue(params, "assignee");
  const name = firstUtf16Units(lastValue(params, "name"), nameMaxUnits);
  const suggested = lastValue(params, "suggest") === "1" && labelKeys.length > 0 && assignee !== "" && name !== "";
  return {
    isNew: lastValue(params, "new") === "1",
    suggestion: suggested ? { name, labelKeys, assigneeProfileId: assignee } : null,
  };
}

// The copy a pending open starts the editor with; null when it opens nothing.
export function pendingCopy(pending: PendingOpen, filterKey: string | null, list: RuleList): WorkingCopy | null {
  if (pending.suggestion) {
    const known = new Set(list.labels.map((l) => l.key));
    const assignee = pending.suggestion.assigneeProfileId;
    return {
      ...emptyCopy,
      name: pending.suggestion.name,
      labelKeys: pending.suggestion.labelKeys.filter((key) => known.has(key)),
      assigneeProfileId: list.members.some((m) => m.id === assignee) ? assignee : "",
    };
  }
  return pending.isNew ? newRuleCopy(filterKey, list.labels) : null;
}

// A new rule: the filter key picked when it is a label option.
export function newRuleCopy(filterKey: string | null, labels: LabelOption[]): WorkingCopy {
  const known = filterKey !== null && labels.some((l) => l.key === filterKey);
  return { ...emptyCopy, labelKeys: known && filterKey !== null ? [filterKey] : [] };
}

export function labelName(key: string, labels: LabelOption[]): string {
  return labels.find((l) => l.key === key)?.name ?? key;
}

export interface FilterTab {
  key: string | null;
  name: string;
}

// "All", each label option some rule names (option order), and the filter key when it has no tab.
export function filterTabs(rules: AssignRule[], labels: LabelOption[], filterKey: string | null, allText: string): FilterTab[] {
  const named = new Set(rules.flatMap((r) => r.labelKeys));
  const tabs: FilterTab[] = [{ key: null, name: allText }];
  for (const label of labels) if (named.has(label.key)) tabs.push({ key: label.key, name: label.name });
  if (filterKey !== null && !tabs.some((t) => t.key === filterKey)) tabs.push({ key: filterKey, name: labelName(filterKey, labels) });
  return tabs;
}

export function rulesShown(rules: AssignRule[], filterKey: string | null): AssignRule[] {
  return filterKey === null ? rules : rules.filter((r) => r.labelKeys.includes(filterKey));
}

export function kindsText(copy: { labelKeys: string[]; appIds: string[] }, list: RuleList, noKinds: string): string {
  const names = [
    ...copy.labelKeys.map((key) => labelName(key, list.labels)),
    ...copy.appIds.map((id) => list.apps.find((a) => a.appId === id)?.appName ?? id),
  ];
  return names.length === 0 ? noKinds : names.join(" · ");
}

export function memberOf(id: string, members: Member[]): Member | null {
  return id === "" ? null : (members.find((m) => m.id === id) ?? null);
}

const avatarColors = ["emerald", "sky", "violet", "amber", "rose", "teal"] as const;
export type AvatarColor = (typeof avatarColors)[number];

// The mark of a member: the last character of the name, as a Chinese given name is written, but
// for a name that is an address standing in for one ("ann.wang@example.org"), whose last letter
// names nobody, the address's first letter in capitals.
export function avatarOf(member: Member, members: Member[]): { initial: string; color: AvatarColor } {
  const characters = [...member.name.trim()];
  const index = Math.max(0, members.findIndex((m) => m.id === member.id));
  const initial =
    characters.length === 0 ? "?" : member.name.includes("@") ? characters[0]!.toUpperCase() : characters[characters.length - 1]!;
  return { initial, color: avatarColors[index % avatarColors.length] };
}

export const candidatesListed = 5;

// The chosen member first, then the members whose "name email role" holds the search, in member
// order; the first five of them are listed.
export function ownerCandidates(members: Member[], assignee: string, search: string): { listed: Member[]; total: number } {
  const needle = search.trim().toLowerCase();
  const chosen = memberOf(assignee, members);
  const matching = members.filter(
    (m) => m !== chosen && (needle === "" || `${m.name} ${m.email} ${m.role}`.toLowerCase().includes(needle)),
  );
  const all = chosen ? [chosen, ...matching] : matching;
  return { listed: all.slice(0, candidatesListed), total: all.length };
}

// The text a failed request shows: the network text when no reply came, else the back end's own
// "error", else the operation's.
export function failureText(reply: JsonReply, fallback: string, networkText: string): string {
  if (reply.status === 0) return networkText;
  const error = reply.data.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}

export interface WebhookEntry {
  id: string;
  name: string;
  hint: string;
  state: "enabled" | "disabled" | "gone";
  picked: boolean;
}

// The webhook block: options enabled or picked, then each picked id no option has any more (it can
// only be unticked; the back end would refuse it with every save).
export function webhookEntries(options: WebhookOption[], picked: string[]): WebhookEntry[] {
  const entries: WebhookEntry[] = options
    .filter((o) => o.enabled || picked.includes(o.id))
    .map((o) => ({ id: o.id, name: o.name, hint: o.hint, state: o.enabled ? "enabled" : "disabled", picked: picked.includes(o.id) }));
  for (const id of picked)
    if (!options.some((o) => o.id === id)) entries.push({ id, name: id, hint: "", state: "gone", picked: true });
  return entries;
}

// The label picker: top-level options in option order, each followed by its children.
export function labelTree(labels: LabelOption[]): Array<{ label: LabelOption; child: boolean }> {
  const keys = new Set(labels.map((l) => l.key));
  const out: Array<{ label: LabelOption; child: boolean }> = [];
  for (const top of labels) {
    if (top.parentKey !== null && keys.has(top.parentKey)) continue;
    out.push({ label: top, child: false });
    for (const child of labels) if (child.parentKey === top.key && child !== top) out.push({ label: child, child: true });
  }
  return out;
}

export const priorityMax = 100000;

export interface PriorityWrite {
  id: string;
  priority: number;
}

function triedOrder(rules: AssignRule[], priorities: Map<string, number>): string[] {
  return rules
    .map((rule, index) => ({ rule, index, priority: priorities.get(rule.id) ?? rule.priority }))
    .sort((a, b) =>
      a.priority !== b.priority
        ? a.priority - b.priority
        : a.rule.createdAt !== b.rule.createdAt
          ? a.rule.createdAt < b.rule.createdAt
            ? -1
            : 1
          : a.index - b.index,
    )
    .map((entry) => entry.rule.id);
}

// The writes that move rules[index] one place up (-1) or down (+1), in the order to send them.
// The two rules' own values are used when the rules are then tried exactly in the wanted order
// (ties of priority go by creation); otherwise every rule gets 10 × its new position and only the
// changed ones are written. None when the move would pass either end.
export function movePlan(rules: AssignRule[], index: number, direction: -1 | 1): PriorityWrite[] {
  const other = index + direction;
  if (index < 0 || index >= rules.length || other < 0 || other >= rules.length) return [];
  const wanted = rules.map((r) => r.id);
  [wanted[index], wanted[other]] = [wanted[other], wanted[index]];
  const first = direction === -1 ? rules[index] : rules[other];
  const second = direction === -1 ? rules[other] : rules[index];
  const lo = Math.min(first.priority, second.priority);
  const hi = Math.max(first.priority, second.priority);
  const pair: PriorityWrite[] =
    lo === hi
      ? [
          { id: first.id, priority: Math.max(0, lo - 1) },
          { id: second.id, priority: Math.min(priorityMax, hi + 1) },
        ]
      : [
          { id: first.id, priority: lo },
          { id: second.id, priority: hi },
        ];
  const after = triedOrder(rules, new Map(pair.map((w) => [w.id, w.priority])));
  if (after.every((id, i) => id === wanted[i])) return pair;
  const byId = new Map(rules.map((r) => [r.id, r]));
  return wanted
    .map((id, position) => ({ id, priority: 10 * (position + 1) }))
    .filter((w) => byId.get(w.id)?.priority !== w.priority);
}
