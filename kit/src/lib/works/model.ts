// The kit's model of a work: its statuses, the kinds of its timeline events, how a scene's fields
// merge and how their changes are recorded, and which columns a status change writes. Pure.

export const WORK_STATUSES = ["todo", "done", "dismissed"] as const;
export type WorkStatus = (typeof WORK_STATUSES)[number];

export const WORK_EVENT_KINDS = [
  "created",
  "email_added",
  "email_removed",
  "fields_changed",
  "closed",
  "reopened",
  "moved",
  "reminded",
] as const;
export type WorkEventKind = (typeof WORK_EVENT_KINDS)[number];

export type ActorType = "ai" | "system" | "rule" | "user";
export interface Actor {
  type: ActorType;
  profileId?: string | null;
}

/** Field changes a work keeps, newest last. */
export const FIELD_CHANGES_MAX = 50;

export type Fields = Record<string, unknown>;

export interface FieldChange {
  field: string;
  from: unknown;
  to: unknown;
  emailId: string | null;
  at: string;
}

/** Where a field change came from: the mail whose reading gave it, and when. */
export interface ChangeSource {
  emailId?: string | null;
  at: string;
}

export function isWorkEventKind(value: unknown): value is WorkEventKind {
  return typeof value === "string" && (WORK_EVENT_KINDS as readonly string[]).includes(value);
}

export function isWorkStatus(value: unknown): value is WorkStatus {
  return typeof value === "string" && (WORK_STATUSES as readonly string[]).includes(value);
}

/** JSON text with object keys sorted at every depth, so equal values give equal texts. */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const entries = Object.keys(value as object)
      .filter((key) => (value as Record<string, unknown>)[key] !== undefined)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonicalJson((value as Record<string, unknown>)[key])}`);
    return `{${entries.join(",")}}`;
  }
  return JSON.stringify(value ?? null);
}

function present(value: unknown): boolean {
  return value !== null && value !== undefined;
}

/** One change per new value that is set and differs from the previous one (null when absent). */
export function diffFields(previous: Fields | null | undefined, next: Fields | null | undefined, source: ChangeSource): FieldChange[] {
  const before = previous ?? {};
  const changes: FieldChange[] = [];
  for (const [field, to] of Object.entries(next ?? {})) {
    if (!present(to)) continue;
    const from = present(before[field]) ? before[field] : null;
    if (canonicalJson(from) === canonicalJson(to)) continue;
    changes.push({ field, from, to, emailId: source.emailId ?? null, at: source.at });
  }
  return changes;
}

/** `previous` with every set value of `next` over it; a null in `next` never erases a value. */
export function mergeFields(previous: Fields | null | undefined, next: Fields | null | undefined): Fields {
  const merged: Fields = { ...(previous ?? {}) };
  for (const [field, value] of Object.entries(next ?? {})) if (present(value)) merged[field] = value;
  return merged;
}

export function appendFieldChanges(existing: unknown, changes: FieldChange[]): FieldChange[] {
  const kept = Array.isArray(existing) ? (existing as FieldChange[]) : [];
  return [...kept, ...changes].slice(-FIELD_CHANGES_MAX);
}

export interface StatusPatch {
  patch: {
    status: WorkStatus;
    updated_at: string;
    closed_at: string | null;
    closed_by: string | null;
    close_note: string | null;
    user_touched_at?: string;
  };
  eventKind: "closed" | "reopened";
}

/** The columns a move from `current` to `next` writes, or null when the status stays. */
export function statusPatch(current: unknown, next: string, actor: Actor, now: string, note?: string | null): StatusPatch | null {
  if (!isWorkStatus(next)) throw new Error(`工作状态不对：${next}`);
  if (current === next) return null;
  const closing = next !== "todo";
  const byUser = actor.type === "user";
  const patch: StatusPatch["patch"] = {
    status: next,
    updated_at: now,
    closed_at: closing ? now : null,
    closed_by: closing && byUser ? (actor.profileId ?? null) : null,
    close_note: closing ? (note ?? null) : null,
  };
  if (byUser) patch.user_touched_at = now;
  return { patch, eventKind: closing ? "closed" : "reopened" };
}
