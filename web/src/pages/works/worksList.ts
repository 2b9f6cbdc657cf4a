// The works list's bookkeeping between replies: what stays checked after a fresh first page, and
// what a bulk action tells the user. Pure functions over the replies.

// How long a done or dismiss notice offers its Undo.
export const undoWindowMs = 10_000;

// After a fresh first page: checks of works no longer listed go, and so does a vanished anchor.
export function keepListed(
  items: { id: string }[],
  checked: ReadonlySet<string>,
  anchor: string | null,
): { checked: Set<string>; anchor: string | null } {
  const listed = new Set(items.map((item) => item.id));
  return {
    checked: new Set([...checked].filter((id) => listed.has(id))),
    anchor: anchor !== null && listed.has(anchor) ? anchor : null,
  };
}

// `ids` all take the state `on`.
export function setChecked(checked: ReadonlySet<string>, ids: string[], on: boolean): Set<string> {
  const next = new Set(checked);
  for (const id of ids) {
    if (on) next.add(id);
    else next.delete(id);
  }
  return next;
}

export function withoutIds<T extends { id: string }>(items: T[], ids: Iterable<string>): T[] {
  const gone = new Set(ids);
  return items.filter((item) => !gone.has(item.id));
}

export interface SentAction {
  id: string;
  ok: boolean;
  error?: string;
}

export type BulkOutcome =
  | { kind: "all"; done: string[] }
  | { kind: "partial"; done: string[]; failed: number }
  | { kind: "none"; error: string | null };

// All through, some through (the rest stay), or none (the first error, when one came back).
export function bulkOutcome(sent: SentAction[]): BulkOutcome {
  const done = sent.filter((s) => s.ok).map((s) => s.id);
  if (done.length === sent.length) return { kind: "all", done };
  if (done.length > 0) return { kind: "partial", done, failed: sent.length - done.length };
  return { kind: "none", error: sent.find((s) => s.error)?.error ?? null };
}
