import { describe, expect, it } from "vitest";
import {
  answerItems,
  badgeText,
  mergeNotifications,
  nextCursor,
  nextToasts,
  type NotificationItem,
  relativeAge,
} from "./center";
import { notificationsEn, notificationsZh } from "./texts";

function item(id: string, createdAt: unknown, read = false): NotificationItem {
  return { id, kind: "k", title: id, body: null, link: null, read, createdAt };
}
const ids = (list: NotificationItem[]) => list.map((i) => i.id);

describe("merging notification lists", () => {
  it.each([
    [
      "new ones join, newest first",
      [item("a", "2026-01-01T00:00:00Z")],
      [item("b", "2026-01-02T00:00:00Z")],
      ["b", "a"],
    ],
    [
      "times are compared as times, not as text",
      [item("a", "2026-01-01T09:00:00+08:00")],
      [item("b", "2026-01-01T02:00:00Z")],
      ["b", "a"],
    ],
    [
      "an unparsable time counts as the epoch",
      [item("a", "later"), item("b", null)],
      [item("c", "1971-01-01T00:00:00Z")],
      ["c", "a", "b"],
    ],
  ])("%s", (_, old, incoming, order) => {
    expect(ids(mergeNotifications(old, incoming))).toEqual(order);
  });

  it("replaces an old copy by the new one and keeps 30", () => {
    const old = Array.from({ length: 30 }, (_, i) => item(`o${i}`, new Date(Date.UTC(2026, 0, 1, i)).toISOString()));
    const merged = mergeNotifications(old, [
      { ...item("o0", "2026-02-01T00:00:00Z"), read: true },
      item("n", "2025-01-01T00:00:00Z"),
    ]);
    expect(merged).toHaveLength(30);
    expect(merged[0]).toMatchObject({ id: "o0", read: true });
    expect(ids(merged)).not.toContain("n");
  });
});

describe("toasts of a later poll", () => {
  const seen = new Set(["old"]);
  it.each([
    [
      "unread unseen items, newest first, before the shown ones",
      [item("t1", "2026-01-01T00:00:00Z")],
      [item("x", "2026-01-02T00:00:00Z"), item("y", "2026-01-03T00:00:00Z")],
      ["y", "x", "t1"],
    ],
    [
      "read and seen items raise none",
      [],
      [item("r", "2026-01-02T00:00:00Z", true), item("old", "2026-01-03T00:00:00Z")],
      [],
    ],
    ["one per id", [item("x", "2026-01-01T00:00:00Z")], [item("x", "2026-01-02T00:00:00Z")], ["x"]],
    [
      "a fourth pushes the oldest out",
      [item("c", "2026-01-03T00:00:00Z"), item("b", "2026-01-02T00:00:00Z"), item("a", "2026-01-01T00:00:00Z")],
      [item("d", "2026-01-04T00:00:00Z")],
      ["d", "c", "b"],
    ],
  ])("%s", (_, shown, answer, toasts) => {
    expect(ids(nextToasts(shown, answer, seen))).toEqual(toasts);
  });
});

describe("time cursor", () => {
  it.each([
    [
      "the newest createdAt of the answer",
      null,
      [item("a", "2026-01-01T00:00:00.000Z"), item("b", "2026-01-02T08:00:00+08:00")],
      "2026-01-01T00:00:00Z",
      true,
      "2026-01-02T08:00:00+08:00",
    ],
    [
      "a first answer without items takes serverTime",
      null,
      [],
      "2026-01-05T00:00:00.000Z",
      true,
      "2026-01-05T00:00:00.000Z",
    ],
    [
      "a later answer without items keeps it",
      "2026-01-05T00:00:00.000Z",
      [],
      "2026-01-06T00:00:00.000Z",
      false,
      "2026-01-05T00:00:00.000Z",
    ],
    [
      "a later answer moves it",
      "2026-01-05T00:00:00.000Z",
      [item("c", "2026-01-07T00:00:00.000Z")],
      "x",
      false,
      "2026-01-07T00:00:00.000Z",
    ],
    ["no serverTime leaves none", null, [], null, true, null],
  ])("%s", (_, cursor, answer, serverTime, first, next) => {
    expect(nextCursor(cursor, answer, serverTime, first)).toBe(next);
  });
});

describe("badge, ages and answers", () => {
  it.each([
    [0, ""],
    [-3, ""],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [5000, "99+"],
  ])("count %d shows %j", (count, text) => {
    expect(badgeText(count)).toBe(text);
  });

  const opened = Date.parse("2026-03-10T12:00:00.000Z");
  const before = (seconds: number) => new Date(opened - seconds * 1000).toISOString();
  it.each([
    [before(59), "刚刚", "Just now"],
    [before(-30), "刚刚", "Just now"],
    [before(60), "1 分钟前", "1 minute ago"],
    [before(59 * 60 + 59), "59 分钟前", "59 minutes ago"],
    [before(3600), "1 小时前", "1 hour ago"],
    [before(23 * 3600), "23 小时前", "23 hours ago"],
    [before(86_400), "1 天前", "1 day ago"],
    [before(6 * 86_400 + 86_399), "6 天前", "6 days ago"],
    ["2026-03-01T12:00:00.000Z", "2026/3/1", "3/1/2026"],
    ["not a time", "", ""],
  ])("created %s", (createdAt, zh, en) => {
    expect(relativeAge(createdAt, opened, notificationsZh, "zh")).toBe(zh);
    expect(relativeAge(createdAt, opened, notificationsEn, "en")).toBe(en);
  });

  it("reads items with a text id only and their read flag as a boolean", () => {
    expect(answerItems({})).toBeNull();
    expect(answerItems([{ id: "a", read: "yes" }, { id: 7 }, null, { id: "b", read: true }])).toEqual([
      { id: "a", kind: null, title: null, body: null, link: null, read: false, createdAt: null },
      { id: "b", kind: null, title: null, body: null, link: null, read: true, createdAt: null },
    ]);
  });
});
