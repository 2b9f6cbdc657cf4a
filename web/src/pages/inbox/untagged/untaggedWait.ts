// The wait for the mails a run handed to AI analysis: one status poll 5 seconds after every change
// of the wait while mails are pending, for at most 10 minutes. The steps are plain functions over
// a clock; `untagged_wait` is the page state over them.
import { useCallback, useEffect, useRef, useState } from "react";
import { type JsonRequest, poll_untagged_status, type UntaggedStatus, type UntaggedWait } from "./run";

export const pollDelayMs = 5_000;
export const waitLimitMs = 600_000;

export interface UntaggedClock {
  now: () => number;
  // Runs `run` once after `ms`; the answer cancels it.
  after: (ms: number, run: () => void) => () => void;
}

// Looks the timer functions up at each call, so that faked timers of a test apply.
export const systemClock: UntaggedClock = {
  now: () => Date.now(),
  after: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

export function begin_untagged_wait(ids: string[], now: number): UntaggedWait | null {
  if (ids.length === 0) return null;
  return {
    total: ids.length,
    startedAt: now,
    pendingIds: [...ids],
    labeled: 0,
    unmatched: 0,
    failed: 0,
    timedOut: false,
  };
}

// The wait after one poll; a failed poll (null) keeps what the wait knew.
export function advance_untagged_wait(wait: UntaggedWait, status: UntaggedStatus | null, now: number): UntaggedWait {
  const next =
    status === null
      ? { ...wait }
      : {
          ...wait,
          pendingIds: status.pendingIds,
          labeled: wait.labeled + status.labeled,
          unmatched: wait.unmatched + status.unmatched,
          failed: wait.failed + status.failed,
        };
  next.timedOut = next.pendingIds.length > 0 && now - wait.startedAt >= waitLimitMs;
  return next;
}

export function untagged_waiting(wait: UntaggedWait | null): boolean {
  return wait !== null && wait.pendingIds.length > 0 && !wait.timedOut;
}

export interface UntaggedWaitWatch {
  begin: (ids: string[]) => void;
  reset: () => void;
  // The caller went away: no poll is sent or answered after this.
  stop: () => void;
}

// Holds one wait and its one scheduled poll. `onChange` hears every new wait (null for none);
// `onFinish` the wait that has no mail pending or has timed out.
export function watch_untagged_wait(
  request: JsonRequest,
  clock: UntaggedClock,
  onChange: (wait: UntaggedWait | null) => void,
  onFinish: (wait: UntaggedWait) => void,
): UntaggedWaitWatch {
  let wait: UntaggedWait | null = null;
  let cancel: (() => void) | null = null;
  // Raised on every change, so the answer of a poll sent for an older wait changes nothing.
  let generation = 0;
  let stopped = false;

  const poll = async (polled: UntaggedWait, sentIn: number) => {
    const status = await poll_untagged_status(request, polled.pendingIds);
    if (stopped || sentIn !== generation) return;
    const next = advance_untagged_wait(polled, status, clock.now());
    set(next);
    if (!untagged_waiting(next)) onFinish(next);
  };

  const set = (next: UntaggedWait | null) => {
    cancel?.();
    cancel = null;
    generation += 1;
    wait = next;
    onChange(next);
    if (next !== null && untagged_waiting(next)) {
      const scheduledIn = generation;
      cancel = clock.after(pollDelayMs, () => {
        cancel = null;
        void poll(next, scheduledIn);
      });
    }
  };

  return {
    begin: (ids) => {
      if (!stopped) set(begin_untagged_wait(ids, clock.now()));
    },
    reset: () => {
      if (!stopped && wait !== null) set(null);
    },
    stop: () => {
      stopped = true;
      cancel?.();
      cancel = null;
    },
  };
}

export interface UntaggedWaitState {
  wait: UntaggedWait | null;
  waiting: boolean;
  begin: (ids: string[]) => void;
  reset: () => void;
}

// The wait as page state; it lives as long as the component that holds it.
export function untagged_wait(
  onFinish: (wait: UntaggedWait) => void,
  request: JsonRequest,
  clock: UntaggedClock = systemClock,
): UntaggedWaitState {
  const [wait, setWait] = useState<UntaggedWait | null>(null);
  // The latest of the caller's functions, so that a new function on each render neither restarts
  // nor abandons the wait.
  const given = useRef({ onFinish, request, clock });
  given.current = { onFinish, request, clock };
  const watch = useRef<UntaggedWaitWatch | null>(null);
  useEffect(() => {
    const made = watch_untagged_wait(
      (path, method, body) => given.current.request(path, method, body),
      {
        now: () => given.current.clock.now(),
        after: (ms, run) => given.current.clock.after(ms, run),
      },
      setWait,
      (ended) => given.current.onFinish(ended),
    );
    watch.current = made;
    return () => {
      made.stop();
      if (watch.current === made) watch.current = null;
    };
  }, []);
  const begin = useCallback((ids: string[]) => watch.current?.begin(ids), []);
  const reset = useCallback(() => watch.current?.reset(), []);
  return { wait, waiting: untagged_waiting(wait), begin, reset };
}
