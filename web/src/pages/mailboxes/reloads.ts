// When the mailbox list reloads by itself: change events throttled to one reload in 500 ms, and,
// after a connect, every 10 seconds while the page is visible until each new mailbox has synced,
// failed or been waited for 10 minutes.
import type { MailboxRow } from "./connectForm";

export const quietReloadGapMs = 500;
export const firstSyncPollMs = 10_000;
export const firstSyncLimitMs = 10 * 60_000;

export interface Timers {
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export const browserTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

// Calls `reload` at once, then at most once per gap: calls inside the gap become one call at its
// end. `cancel` drops a pending call.
export function throttled(reload: () => void, timers: Timers, gapMs = quietReloadGapMs) {
  let last = -Infinity;
  let pending: unknown = null;
  const run = () => {
    pending = null;
    last = timers.now();
    reload();
  };
  return {
    request() {
      if (pending !== null) return;
      const wait = last + gapMs - timers.now();
      if (wait <= 0) run();
      else pending = timers.setTimeout(run, wait);
    },
    cancel() {
      if (pending !== null) timers.clearTimeout(pending);
      pending = null;
    },
  };
}

// Mailbox id to the time it joined the first-sync set.
export type FirstSyncSet = ReadonlyMap<string, number>;

export function addFirstSync(set: FirstSyncSet, id: string, now: number): FirstSyncSet {
  const next = new Map(set);
  next.set(id, now);
  return next;
}

// The set without the mailboxes that synced, failed, or waited their 10 minutes.
export function pruneFirstSync(set: FirstSyncSet, rows: MailboxRow[], now: number): FirstSyncSet {
  let changed = false;
  const next = new Map(set);
  for (const [id, since] of set) {
    const row = rows.find((r) => r.id === id);
    if (
      now - since >= firstSyncLimitMs ||
      (row !== undefined && (row.lastSyncedAt !== null || row.status === "error"))
    ) {
      next.delete(id);
      changed = true;
    }
  }
  return changed ? next : set;
}

// One poll tick: reload quietly only while the page is visible.
export function firstSyncTick(set: FirstSyncSet, visible: boolean): boolean {
  return set.size > 0 && visible;
}
