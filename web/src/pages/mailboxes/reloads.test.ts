import { describe, expect, it, vi } from "vitest";
import type { MailboxRow } from "./connectForm";
import { removalClearsLabels, onboardingLabelCount } from "./lastMailbox";
import { addFirstSync, firstSyncLimitMs, firstSyncTick, pruneFirstSync, throttled, type Timers } from "./reloads";

function fakeTimers() {
  let now = 0;
  const queue: Array<{ at: number; run: () => void; id: number }> = [];
  let next = 1;
  const timers: Timers = {
    now: () => now,
    setTimeout: (run, ms) => {
      queue.push({ at: now + ms, run, id: next });
      return next++;
    },
    clearTimeout: (id) => {
      const at = queue.findIndex((t) => t.id === id);
      if (at >= 0) queue.splice(at, 1);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const timer of queue.filter((t) => t.at <= now)) {
      queue.splice(queue.indexOf(timer), 1);
      timer.run();
    }
  };
  return { timers, advance };
}

const row = (id: string, status: string, lastSyncedAt: string | null = null): MailboxRow => ({
  id,
  provider: "imap",
  email: `${id}@x.example`,
  status,
  lastSyncedAt,
  lastError: null,
  settings: {},
});

describe("quiet reloads", () => {
  it("reload at once, then at most once per 500 ms", () => {
    const { timers, advance } = fakeTimers();
    const reload = vi.fn();
    const quiet = throttled(reload, timers);
    quiet.request();
    quiet.request();
    quiet.request();
    expect(reload).toHaveBeenCalledTimes(1);
    advance(499);
    expect(reload).toHaveBeenCalledTimes(1);
    advance(1);
    expect(reload).toHaveBeenCalledTimes(2);
    advance(600);
    quiet.request();
    expect(reload).toHaveBeenCalledTimes(3);
    quiet.request();
    quiet.cancel();
    advance(1000);
    expect(reload).toHaveBeenCalledTimes(3);
  });
});

describe("the first-sync set", () => {
  it("lets a mailbox go once it synced, failed or waited ten minutes, and polls only while visible", () => {
    let set = addFirstSync(addFirstSync(addFirstSync(new Map(), "a", 0), "b", 0), "c", 0);
    expect(firstSyncTick(set, true)).toBe(true);
    expect(firstSyncTick(set, false)).toBe(false);
    set = pruneFirstSync(
      set,
      [row("a", "connected", "2026-01-01T00:00:00Z"), row("b", "syncing"), row("c", "connected")],
      1000,
    );
    expect([...set.keys()]).toEqual(["b", "c"]);
    set = pruneFirstSync(set, [row("b", "error"), row("c", "connected")], 2000);
    expect([...set.keys()]).toEqual(["c"]);
    const same = pruneFirstSync(set, [row("c", "connected")], firstSyncLimitMs - 1);
    expect(same).toBe(set);
    set = pruneFirstSync(set, [row("c", "connected")], firstSyncLimitMs);
    expect(set.size).toBe(0);
    expect(firstSyncTick(set, true)).toBe(false);
  });
});

describe("the last-mailbox warning", () => {
  const rows = [row("a", "connected"), row("b", "pending"), row("c", "error")];
  it.each([
    ["the last non-pending target", [row("a", "connected"), row("b", "pending")], "a", "personal", true],
    ["a pending target with no non-pending row", [row("b", "pending"), row("d", "pending")], "b", "personal", true],
    ["another non-pending row remains", rows, "a", "personal", false],
    ["a pending target while one is connected", rows, "b", "personal", false],
    ["a team space", [row("a", "connected")], "a", "team", false],
  ])("%s", (_name, list, target, kind, expected) => {
    expect(removalClearsLabels(list, target, kind)).toBe(expected);
  });

  it("counts only a positive number of categories", () => {
    expect(onboardingLabelCount({ status: { facts: { labels: 4 } } })).toBe(4);
    for (const reply of [
      { status: { facts: { labels: 0 } } },
      { status: { facts: {} } },
      null,
      { error: "桌面版暂不支持这个功能" },
    ]) {
      expect(onboardingLabelCount(reply)).toBeNull();
    }
  });
});
