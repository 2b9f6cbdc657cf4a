// The work model, imported as a module: field diffs and merges, the kept change list, and the
// columns a status change writes.
import { describe, expect, it } from "vitest";
import { appendFieldChanges, diffFields, isWorkEventKind, mergeFields, statusPatch } from "../src/lib/works/model";

const source = { emailId: "m1", at: "2026-01-01T00:00:00.000Z" };

describe("fields", () => {
  it("merges set values only and records one change per changed field", () => {
    const previous = { amount: 5, date: "2026-01-01", nested: { a: 1, b: [1, 2] } };
    const next = { amount: null, date: "2026-02-01", nested: { b: [1, 2], a: 1 }, extra: undefined };
    expect(mergeFields(previous, next)).toEqual({ amount: 5, date: "2026-02-01", nested: { b: [1, 2], a: 1 } });
    expect(diffFields(previous, next, source)).toEqual([
      { field: "date", from: "2026-01-01", to: "2026-02-01", emailId: "m1", at: source.at },
    ]);
    expect(diffFields(null, { total: 3 }, { at: source.at })).toEqual([
      { field: "total", from: null, to: 3, emailId: null, at: source.at },
    ]);
  });

  it("keeps the last 50 changes", () => {
    const changes = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => ({ field: `f${from + i}`, from: null, to: i, emailId: null, at: source.at }));
    const kept = appendFieldChanges(changes(0, 40), changes(40, 20));
    expect(kept).toHaveLength(50);
    expect(kept[0].field).toBe("f10");
    expect(kept[49].field).toBe("f59");
    expect(appendFieldChanges("not a list", changes(0, 1))).toHaveLength(1);
  });
});

describe("status changes", () => {
  const now = "2026-03-01T00:00:00.000Z";
  const user = { type: "user" as const, profileId: "p1" };
  const ai = { type: "ai" as const };

  it("writes who closed only for a user, and clears the close on reopening", () => {
    expect(statusPatch("todo", "done", user, now, "paid")).toEqual({
      patch: { status: "done", updated_at: now, closed_at: now, closed_by: "p1", close_note: "paid", user_touched_at: now },
      eventKind: "closed",
    });
    expect(statusPatch("todo", "dismissed", ai, now)).toEqual({
      patch: { status: "dismissed", updated_at: now, closed_at: now, closed_by: null, close_note: null },
      eventKind: "closed",
    });
    expect(statusPatch("done", "todo", ai, now, "ignored")).toEqual({
      patch: { status: "todo", updated_at: now, closed_at: null, closed_by: null, close_note: null },
      eventKind: "reopened",
    });
    expect(statusPatch("done", "done", user, now)).toBeNull();
    expect(() => statusPatch("todo", "archived", user, now)).toThrow("工作状态不对：archived");
  });

  it("knows the event kinds", () => {
    expect(["created", "moved", "reminded"].every(isWorkEventKind)).toBe(true);
    expect(isWorkEventKind("deleted")).toBe(false);
  });
});
