import { afterEach, describe, expect, it, vi } from "vitest";
import { ChangeRefresh, LoadSequence, pushDelay } from "./refresh";

afterEach(() => vi.useRealTimers());

describe("refresh timing", () => {
  it("drops every load but the newest", () => {
    const sequence = new LoadSequence();
    const first = sequence.next();
    const second = sequence.next();
    expect(sequence.isCurrent(first)).toBe(false);
    expect(sequence.isCurrent(second)).toBe(true);
  });

  it("folds a burst of change events into one refresh after the push delay", () => {
    vi.useFakeTimers();
    const refresh = vi.fn();
    const scheduler = new ChangeRefresh(() => pushDelay(2000), refresh);
    scheduler.changed();
    vi.advanceTimersByTime(1500);
    scheduler.changed();
    scheduler.changed();
    vi.advanceTimersByTime(499);
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    scheduler.changed();
    vi.advanceTimersByTime(2000);
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it("keeps 5000 ms unless the shell data give a positive delay", () => {
    expect(pushDelay(undefined)).toBe(5000);
    expect(pushDelay(0)).toBe(5000);
    expect(pushDelay(-3)).toBe(5000);
    expect(pushDelay("100")).toBe(5000);
    expect(pushDelay(1200)).toBe(1200);
  });
});
