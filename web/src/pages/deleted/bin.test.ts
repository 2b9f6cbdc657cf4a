import { describe, expect, it } from "vitest";
import { daysToPurge, deletionNote, readBinList, selectionAfterRemoval } from "./bin";
import { deletedEn, deletedZh } from "./texts";

const now = Date.parse("2026-03-01T12:00:00.000Z");

describe("days until a deleted mail is purged", () => {
  it.each([
    ["exactly 30 days ahead", "2026-03-31T12:00:00.000Z", 30],
    ["one millisecond past a whole day rounds up", "2026-03-02T12:00:00.001Z", 2],
    ["a minute ahead is a whole day", "2026-03-01T12:01:00.000Z", 1],
    ["now", "2026-03-01T12:00:00.000Z", 0],
    ["already past never goes below 0", "2026-02-20T00:00:00.000Z", 0],
    ["another offset", "2026-03-02T20:00:00.000+08:00", 1],
    ["unparsable", "soon", null],
    ["null", null, null],
    ["a number", 1_700_000_000_000, null],
  ])("%s", (_, purgeAt, days) => {
    expect(daysToPurge(purgeAt, now)).toBe(days);
  });
});

describe("deletion note", () => {
  const item = { id: "m1", deletedAt: "2026-02-27T08:00:00.000Z", purgeAt: "2026-03-29T08:00:00.000Z" };

  it.each([
    ["the deleting member's name", "Ann", deletedZh, /^Ann 删除于 .+ · 28 天后自动彻底清除$/],
    ["null as the word for a member", null, deletedZh, /^成员 删除于 .+ · 28 天后自动彻底清除$/],
    ["English", "Ann", deletedEn, /^Deleted by Ann on .+ · purged in 28 days$/],
  ])("%s", (_, deletedBy, texts, pattern) => {
    expect(deletionNote({ ...item, deletedBy }, now, texts, texts === deletedEn ? "en" : "zh")).toMatch(pattern);
  });

  it("writes one day in the singular and leaves the days out without a purge time", () => {
    const soon = { ...item, deletedBy: "Ann", purgeAt: "2026-03-01T13:00:00.000Z" };
    expect(deletionNote(soon, now, deletedEn, "en")).toMatch(/purged in 1 day$/);
    expect(deletionNote({ ...item, deletedAt: "yesterday", purgeAt: null }, now, deletedZh, "zh")).toBe(
      "成员 删除于 yesterday",
    );
  });
});

describe("bin answers and selection", () => {
  it.each([
    ["a list", { emails: [{ id: "a" }], retentionDays: 30 }, { emails: [{ id: "a" }], retentionDays: 30 }],
    [
      "rows without an id are dropped",
      { emails: [{ id: "" }, { subject: "x" }, { id: "b" }] },
      { emails: [{ id: "b" }], retentionDays: 30 },
    ],
    ["no emails list", { error: "x" }, null],
    ["emails not a list", { emails: {} }, null],
    ["not an object", null, null],
  ])("%s", (_, body, read) => {
    expect(readBinList(body)).toEqual(read);
  });

  it.each([
    [["a", "b", "c"], "a", "b"],
    [["a", "b", "c"], "b", "c"],
    [["a", "b", "c"], "c", "b"],
    [["a"], "a", ""],
  ])("after %j loses %s, %s is selected", (ids, removed, next) => {
    expect(selectionAfterRemoval(ids, removed)).toBe(next);
  });
});
