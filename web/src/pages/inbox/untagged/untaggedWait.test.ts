import { describe, expect, it } from "vitest";
import type { JsonReply } from "../../labels/requestJson";
import { ok } from "./untaggedTesting";
import { settle } from "../../../testing/fakeShell";
import type { UntaggedWait } from "./run";
import {
  advance_untagged_wait,
  begin_untagged_wait,
  pollDelayMs,
  type UntaggedClock,
  waitLimitMs,
  watch_untagged_wait,
} from "./untaggedWait";

// A clock whose time moves only when the test says so.
class ManualClock implements UntaggedClock {
  time = 1_000_000;
  timers: { at: number; run: () => void }[] = [];
  now = () => this.time;
  after = (ms: number, run: () => void) => {
    const timer = { at: this.time + ms, run };
    this.timers.push(timer);
    return () => {
      this.timers = this.timers.filter((t) => t !== timer);
    };
  };
  async advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (due === undefined) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.time = due.at;
      due.run();
      await settle();
    }
    this.time = end;
  }
}

// The status route as a function of the ids asked for; every request is kept.
function statusRoute(answer: (ids: string[]) => JsonReply | Promise<JsonReply>) {
  const asked: string[][] = [];
  const request = async (_path: string, _method?: string, body?: unknown) => {
    const ids = (body as { ids: string[] }).ids;
    asked.push(ids);
    return answer(ids);
  };
  return { request, asked };
}

function watched(answer: (ids: string[]) => JsonReply | Promise<JsonReply>) {
  const clock = new ManualClock();
  const route = statusRoute(answer);
  const changes: (UntaggedWait | null)[] = [];
  const finished: UntaggedWait[] = [];
  const watch = watch_untagged_wait(
    route.request,
    clock,
    (w) => changes.push(w),
    (w) => finished.push(w),
  );
  return { clock, asked: route.asked, changes, finished, watch, current: () => changes.at(-1) ?? null };
}

describe("the wait for analysed mail", () => {
  it("begins only with ids and keeps what a failed poll knew", () => {
    expect(begin_untagged_wait([], 5)).toBeNull();
    const wait = begin_untagged_wait(["a", "b", "c"], 5)!;
    expect(wait).toEqual({
      total: 3,
      startedAt: 5,
      pendingIds: ["a", "b", "c"],
      labeled: 0,
      unmatched: 0,
      failed: 0,
      timedOut: false,
    });
    const polled = advance_untagged_wait(wait, { pendingIds: ["c"], labeled: 1, unmatched: 1, failed: 0 }, 10);
    expect(advance_untagged_wait(polled, { pendingIds: [], labeled: 0, unmatched: 0, failed: 1 }, 20)).toMatchObject({
      pendingIds: [],
      labeled: 1,
      unmatched: 1,
      failed: 1,
      timedOut: false,
    });
    expect(advance_untagged_wait(polled, null, 5 + waitLimitMs - 1)).toEqual(polled);
    expect(advance_untagged_wait(polled, null, 5 + waitLimitMs).timedOut).toBe(true);
  });

  it("ends at the poll that finds nothing pending", async () => {
    let round = 0;
    const w = watched((ids) => {
      round += 1;
      return round === 1
        ? ok({ pendingIds: ids.slice(1), labeled: 1 })
        : ok({ pendingIds: [], labeled: 1, unmatched: ids.length - 1 });
    });
    w.watch.begin(["a", "b", "c"]);
    await w.clock.advance(pollDelayMs - 1);
    expect(w.asked).toEqual([]);
    await w.clock.advance(1);
    expect(w.asked).toEqual([["a", "b", "c"]]);
    expect(w.finished).toEqual([]);
    await w.clock.advance(pollDelayMs);
    expect(w.asked).toEqual([
      ["a", "b", "c"],
      ["b", "c"],
    ]);
    expect(w.finished).toEqual([
      { total: 3, startedAt: 1_000_000, pendingIds: [], labeled: 2, unmatched: 1, failed: 0, timedOut: false },
    ]);
    expect(w.clock.timers).toEqual([]);
  });

  it("ends timed out at the first poll after 10 minutes, failed polls not ending it", async () => {
    let polls = 0;
    const w = watched((ids) => {
      polls += 1;
      // Every third poll fails; the others still find one mail being analysed.
      return polls % 3 === 0
        ? { ok: false, status: 502, data: {} }
        : ok({ pendingIds: ids.slice(0, 1), labeled: polls === 1 ? 1 : 0 });
    });
    w.watch.begin(["a", "b"]);
    await w.clock.advance(waitLimitMs - pollDelayMs);
    expect(w.finished).toEqual([]);
    expect(w.asked).toHaveLength(waitLimitMs / pollDelayMs - 1);
    await w.clock.advance(pollDelayMs);
    expect(w.asked).toHaveLength(waitLimitMs / pollDelayMs);
    expect(w.finished).toHaveLength(1);
    expect(w.finished[0]).toMatchObject({ pendingIds: ["a"], labeled: 1, timedOut: true });
    expect(w.clock.timers).toEqual([]);
  });

  it("polls again 5 seconds after a failed poll", async () => {
    let fail = true;
    const w = watched(() => (fail ? { ok: false, status: 0, data: {} } : ok({ pendingIds: [], labeled: 1 })));
    w.watch.begin(["a"]);
    await w.clock.advance(pollDelayMs);
    expect(w.current()).toMatchObject({ pendingIds: ["a"], labeled: 0 });
    fail = false;
    await w.clock.advance(pollDelayMs);
    expect(w.asked).toHaveLength(2);
    expect(w.finished).toHaveLength(1);
  });

  it("drops the poll of a wait that was replaced or abandoned", async () => {
    // Reset before the poll: none is sent.
    let w = watched(() => ok({ pendingIds: [] }));
    w.watch.begin(["a"]);
    w.watch.reset();
    await w.clock.advance(pollDelayMs * 3);
    expect(w.asked).toEqual([]);
    expect(w.current()).toBeNull();

    // A new wait while the old one's poll is under way: that answer changes nothing.
    let answer!: (value: JsonReply) => void;
    let first = true;
    w = watched(() => {
      if (!first) return ok({ pendingIds: ["n"] });
      first = false;
      return new Promise<JsonReply>((resolve) => (answer = resolve));
    });
    w.watch.begin(["old"]);
    await w.clock.advance(pollDelayMs);
    w.watch.begin(["n", "m"]);
    answer(ok({ pendingIds: [], labeled: 1 }));
    await settle();
    expect(w.current()).toMatchObject({ total: 2, pendingIds: ["n", "m"], labeled: 0 });
    expect(w.finished).toEqual([]);
    await w.clock.advance(pollDelayMs);
    expect(w.asked.at(-1)).toEqual(["n", "m"]);

    // Stopped while a poll is under way: no change, no finish, no next poll.
    first = true;
    w = watched(() => {
      if (!first) return ok({ pendingIds: [] });
      first = false;
      return new Promise<JsonReply>((resolve) => (answer = resolve));
    });
    w.watch.begin(["a"]);
    await w.clock.advance(pollDelayMs);
    const seen = w.changes.length;
    w.watch.stop();
    answer(ok({ pendingIds: [] }));
    await w.clock.advance(pollDelayMs * 3);
    expect(w.changes).toHaveLength(seen);
    expect(w.finished).toEqual([]);
    expect(w.asked).toHaveLength(1);
  });
});
