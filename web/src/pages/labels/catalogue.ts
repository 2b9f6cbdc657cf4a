// The label catalogue as the labels page holds it: the management answer, the list order, the
// editor's draft with its checks, and the small rules the page applies before it asks the server.
import { trimWhiteSpace } from "../../text";

export const labelColors = ["violet", "sky", "emerald", "amber", "rose", "orange", "teal", "indigo", "slate"] as const;
export type LabelColor = (typeof labelColors)[number];

export function isLabelColor(value: unknown): value is LabelColor {
  return typeof value === "string" && (labelColors as readonly string[]).includes(value);
}

export type Visibility = "everyone" | "members";

// One label in the editor form of GET "/api/email-labels?manage=1".
export interface ManagedLabel {
  key: string;
  name: string;
  description: string;
  examples: string;
  color: LabelColor;
  enabled: boolean;
  allowOverlap: boolean;
  visibility: Visibility;
  visibleProfileIds: string[];
  sortOrder: number;
  parentKey: string | null;
  selfVisible: boolean;
}

export interface Member {
  id: string;
  name: string;
  email: string | null;
}

export interface Limits {
  name: number;
  description: number;
  examples: number;
  total: number;
}

export interface Catalogue {
  labels: ManagedLabel[];
  members: Member[];
  currentProfileId: string;
  canManage: boolean;
  canAct: boolean;
  // False while the team's labelling is not set up far enough for the AI tools.
  ready: boolean;
  limits: Limits;
}

export const defaultLimits: Limits = { name: 20, description: 500, examples: 2000, total: 100 };
export const examplesLineLimit = 10;
export const reasonLimit = 500;

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// One label of an answer; null when it has no key.
export function labelFromJson(value: unknown): ManagedLabel | null {
  if (typeof value !== "object" || value === null) return null;
  const row = value as Record<string, unknown>;
  const key = text(row.key);
  if (key === "") return null;
  const ids = Array.isArray(row.visibleProfileIds)
    ? row.visibleProfileIds.filter((id): id is string => typeof id === "string")
    : [];
  return {
    key,
    name: text(row.name),
    description: text(row.description),
    examples: text(row.examples),
    color: isLabelColor(row.color) ? row.color : "slate",
    enabled: row.enabled !== false,
    allowOverlap: row.allowOverlap !== false,
    visibility: row.visibility === "members" ? "members" : "everyone",
    visibleProfileIds: ids,
    sortOrder: typeof row.sortOrder === "number" && Number.isFinite(row.sortOrder) ? row.sortOrder : 0,
    parentKey: typeof row.parentKey === "string" && row.parentKey !== "" ? row.parentKey : null,
    selfVisible: row.selfVisible !== false,
  };
}

function limitOf(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;
}

// The management answer, or null when it is not one.
export function catalogueFromJson(value: unknown): Catalogue | null {
  if (typeof value !== "object" || value === null) return null;
  const body = value as Record<string, unknown>;
  if (!Array.isArray(body.labels)) return null;
  const limits = (typeof body.limits === "object" && body.limits !== null ? body.limits : {}) as Record<
    string,
    unknown
  >;
  const members = Array.isArray(body.members) ? body.members : [];
  return {
    labels: body.labels.map(labelFromJson).filter((label): label is ManagedLabel => label !== null),
    members: members
      .filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null && typeof m.id === "string")
      .map((m) => ({ id: m.id as string, name: text(m.name), email: typeof m.email === "string" ? m.email : null })),
    currentProfileId: text(body.currentProfileId),
    canManage: body.canManage === true,
    canAct: body.canAct === true,
    ready: body.ready === true,
    limits: {
      name: limitOf(limits.name, defaultLimits.name),
      description: limitOf(limits.description, defaultLimits.description),
      examples: limitOf(limits.examples, defaultLimits.examples),
      total: limitOf(limits.total, defaultLimits.total),
    },
  };
}

// Characters as people count them: Unicode scalar values, not UTF-16 units.
export function scalarLength(value: string): number {
  let count = 0;
  for (const _ of value) count++;
  return count;
}

export function cutToScalars(value: string, limit: number): string {
  if (value.length <= limit) return value;
  return Array.from(value).slice(0, limit).join("");
}

const collator = new Intl.Collator("zh");

function compareLabels(a: ManagedLabel, b: ManagedLabel): number {
  if (a.enabled !== b.enabled) return a.enabled ? -1 : 1;
  if (a.sortOrder !== b.sortOrder) return a.sortOrder - b.sortOrder;
  return collator.compare(a.name, b.name);
}

export function hasChildren(labels: ManagedLabel[], key: string): boolean {
  return labels.some((label) => label.parentKey === key);
}

// An entry of the list as shown: a label, or the place holder of the label being created.
export type ListEntry = { kind: "label"; label: ManagedLabel; child: boolean } | { kind: "draft"; child: boolean };

// Top-level labels (enabled first, then sort order, then the name in Chinese collation), each
// followed by its children in the same order; labels whose parent is missing come last. A new
// draft stands after its parent's children, or at the end.
export function orderedEntries(labels: ManagedLabel[], draftParent?: string | null): ListEntry[] {
  const keys = new Set(labels.map((label) => label.key));
  const sorted = [...labels].sort(compareLabels);
  const entries: ListEntry[] = [];
  for (const top of sorted.filter((label) => label.parentKey === null)) {
    entries.push({ kind: "label", label: top, child: false });
    for (const child of sorted.filter((label) => label.parentKey === top.key)) {
      entries.push({ kind: "label", label: child, child: true });
    }
    if (draftParent === top.key) entries.push({ kind: "draft", child: true });
  }
  for (const orphan of sorted.filter((label) => label.parentKey !== null && !keys.has(label.parentKey))) {
    entries.push({ kind: "label", label: orphan, child: false });
  }
  const placed = entries.some((entry) => entry.kind === "draft");
  if (draftParent !== undefined && !placed) entries.push({ kind: "draft", child: false });
  return entries;
}

export function orderedLabels(labels: ManagedLabel[]): ManagedLabel[] {
  return orderedEntries(labels).flatMap((entry) => (entry.kind === "label" ? [entry.label] : []));
}

// What the editor edits.
export type Draft = Omit<ManagedLabel, "key" | "sortOrder" | "selfVisible">;

export function newDraft(currentProfileId: string, parentKey: string | null): Draft {
  return {
    name: "",
    description: "",
    examples: "",
    color: "violet",
    enabled: true,
    allowOverlap: true,
    visibility: "everyone",
    visibleProfileIds: [currentProfileId],
    parentKey,
  };
}

export function draftOf(label: ManagedLabel, currentProfileId: string): Draft {
  return {
    name: label.name,
    description: label.description,
    examples: label.examples,
    color: label.color,
    enabled: label.enabled,
    allowOverlap: label.allowOverlap,
    visibility: label.visibility,
    visibleProfileIds: label.visibility === "members" ? [...label.visibleProfileIds] : [currentProfileId],
    parentKey: label.parentKey,
  };
}

// Dirty when any field differs from the saved form; the visible profiles count in their order.
export function isDirty(draft: Draft, saved: Draft): boolean {
  return (
    draft.name !== saved.name ||
    draft.description !== saved.description ||
    draft.examples !== saved.examples ||
    draft.color !== saved.color ||
    draft.enabled !== saved.enabled ||
    draft.allowOverlap !== saved.allowOverlap ||
    draft.visibility !== saved.visibility ||
    draft.parentKey !== saved.parentKey ||
    draft.visibleProfileIds.length !== saved.visibleProfileIds.length ||
    draft.visibleProfileIds.some((id, i) => id !== saved.visibleProfileIds[i])
  );
}

export type DraftProblem =
  | { kind: "nameRequired" }
  | { kind: "nameTooLong"; limit: number }
  | { kind: "nameComma" }
  | { kind: "membersRequired" };

// The chosen profiles that are among the listed members.
export function chosenMembers(draft: Draft, members: Member[]): string[] {
  const listed = new Set(members.map((member) => member.id));
  return draft.visibleProfileIds.filter((id) => listed.has(id));
}

// The first problem of a draft, in the order the editor reports them; null when it may be saved.
export function draftProblem(draft: Draft, members: Member[], nameLimit: number): DraftProblem | null {
  const name = trimWhiteSpace(draft.name);
  if (name === "") return { kind: "nameRequired" };
  if (scalarLength(name) > nameLimit) return { kind: "nameTooLong", limit: nameLimit };
  if (name.includes(",") || name.includes("，")) return { kind: "nameComma" };
  if (draft.visibility === "members" && chosenMembers(draft, members).length === 0) return { kind: "membersRequired" };
  return null;
}

// The body members of a save; PATCH adds "key".
export function draftBody(draft: Draft, members: Member[]): Record<string, unknown> {
  return {
    name: trimWhiteSpace(draft.name),
    description: trimWhiteSpace(draft.description),
    examples: draft.examples,
    color: draft.color,
    enabled: draft.enabled,
    allowOverlap: draft.allowOverlap,
    visibility: draft.visibility,
    visibleProfileIds: draft.visibility === "members" ? chosenMembers(draft, members) : [],
    parentKey: draft.parentKey,
  };
}

// The examples box keeps at most ten lines: typing an eleventh drops it, a longer paste is cut.
export function clampExamples(value: string, characterLimit: number): string {
  const lines = value.split("\n");
  const kept = lines.length > examplesLineLimit ? lines.slice(0, examplesLineLimit).join("\n") : value;
  return cutToScalars(kept, characterLimit);
}

// Parents the editor offers: the other top-level labels.
export function parentChoices(labels: ManagedLabel[], ownKey: string | null): ManagedLabel[] {
  return orderedLabels(labels).filter((label) => label.parentKey === null && label.key !== ownKey);
}

// Members whose name or address holds the text, ignoring case.
export function matchingMembers(members: Member[], search: string): Member[] {
  const needle = trimWhiteSpace(search).toLowerCase();
  if (needle === "") return members;
  return members.filter(
    (member) => member.name.toLowerCase().includes(needle) || (member.email ?? "").toLowerCase().includes(needle),
  );
}
