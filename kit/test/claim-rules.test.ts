// Claim rules, imported as modules: field cleaning, matter keys, lines, and local times across
// Europe/Berlin's clock changes and in Asia/Shanghai.
import { describe, expect, it } from "vitest";
import {
  cutText,
  dueDateToDueAt,
  genericWorkContent,
  genericWorkTitle,
  isDateOnly,
  localDateOf,
  localTimeToUtc,
  normalizeMatterKey,
  optionalLine,
  sanitizeSceneFields,
  sceneWorkTitle,
  validTimeZone,
  zoneOffset,
} from "../src/lib/works/claim-rules";
import { runCases, TestHost } from "./harness";

describe("fields", () => {
  it("cleans each schema field by its type", () => {
    const schema = { name: "text", total: "money", due: "date", count: "number", missing: "text" } as const;
    expect(
      sanitizeSceneFields(
        {
          name: "  Bill  ",
          total: [{ amount: 12.5, currency: " usd " }, { amount: 3, currency: "US" }, { amount: Number.NaN, currency: "EUR" }, "x"],
          due: "2025-02-30",
          count: Infinity,
          extra: "dropped",
        },
        schema,
      ),
    ).toEqual({ name: "Bill", total: [{ amount: 12.5, currency: "USD" }], due: null, count: null, missing: null });
    expect(sanitizeSceneFields({ name: "x".repeat(600), total: [{ amount: 1, currency: "us" }], due: "2024-02-29", count: 0 }, schema)).toEqual(
      { name: "x".repeat(500), total: null, due: "2024-02-29", count: 0, missing: null },
    );
    expect(sanitizeSceneFields(["not", "an", "object"], { a: "text" })).toEqual({ a: null });
  });

  it.each([
    ["2025-03-01", true],
    ["2024-02-29", true],
    ["2025-02-29", false],
    ["2025-02-30", false],
    ["2025-13-01", false],
    ["2025-3-01", false],
    ["0099-01-01", true],
    [20250301, false],
  ])("date-only %s is %s", (value, valid) => {
    expect(isDateOnly(value)).toBe(valid);
  });

  it("matter keys", () => {
    expect(normalizeMatterKey("  key  ")).toBe("key");
    expect(normalizeMatterKey("   ")).toBeNull();
    expect(normalizeMatterKey(7)).toBeNull();
    expect(normalizeMatterKey(` ${"键".repeat(200)} `)).toBe("键".repeat(200));
    expect(() => normalizeMatterKey("k".repeat(201))).toThrow("事务键超过 200 个字符");
  });

  it("matter keys and cut texts count one length: UTF-16 code units", () => {
    // Emoji and CJK extension B characters are two units each.
    const wide = ["😀", "𠀀", "👍🏽"];
    for (const c of wide) {
      const fits = c.repeat(Math.floor(200 / c.length));
      expect(normalizeMatterKey(fits)).toBe(fits);
      expect(() => normalizeMatterKey(fits + c)).toThrow("事务键超过 200 个字符");
      // 199 units and one two-unit character: 201 units.
      expect(() => normalizeMatterKey("k".repeat(199) + c.slice(0, 2))).toThrow("事务键超过 200 个字符");
      // Whatever a text holds, its cut is a key that is taken as it is.
      for (const text of [c.repeat(150), "k".repeat(199) + c, "键" + c.repeat(120)]) {
        const cut = cutText(text, 200);
        expect(cut.length).toBeLessThanOrEqual(200);
        expect(normalizeMatterKey(cut)).toBe(cut);
      }
    }
  });
});

describe("lines", () => {
  it("titles, next steps and the generic content of a mail's AI work", () => {
    expect(sceneWorkTitle("  ", " Re:\n  Invoice\t42 ")).toBe("Re: Invoice 42");
    expect(genericWorkTitle("  ")).toBe("（无主题）");
    expect(sceneWorkTitle("t".repeat(300), "s")).toBe("t".repeat(200));
    expect(optionalLine(" \n ")).toBeNull();
    expect(optionalLine("a  b", 2)).toBe("a ");
    expect(genericWorkContent({ title: 5, nextStep: " pay  now ", dueDate: "2025-02-30" }, "Subject")).toEqual({
      title: "Subject",
      nextStep: "pay now",
      dueDate: null,
    });
    expect(genericWorkContent(["list"], "")).toEqual({ title: "（无主题）", nextStep: null, dueDate: null });
  });

  // Lengths are UTF-16 code units; a character outside the basic plane is two of them and is
  // never cut in half.
  it.each([
    ["a title of 150 emoji", () => sceneWorkTitle("😀".repeat(150), "s"), "😀".repeat(100)],
    ["a pair across the 200th unit", () => sceneWorkTitle("t" + "😀".repeat(150), "s"), "t" + "😀".repeat(99)],
    ["a next step cut inside a pair", () => optionalLine("a😀b", 2), "a"],
    ["a next step cut after a pair", () => optionalLine("a😀b", 3), "a😀"],
    ["a text field of 300 emoji", () => sanitizeSceneFields({ name: "😀".repeat(300) }, { name: "text" }).name, "😀".repeat(250)],
  ])("%s", (_, cut, want) => {
    expect(cut()).toBe(want);
  });
});

describe("times", () => {
  it("falls back to Asia/Shanghai for a zone the formatter refuses", () => {
    expect(validTimeZone("Europe/Berlin")).toBe("Europe/Berlin");
    expect(validTimeZone("Mars/Base")).toBe("Asia/Shanghai");
    expect(validTimeZone("")).toBe("Asia/Shanghai");
    expect(zoneOffset(Date.UTC(2025, 0, 1, 0, 0, 0, 999), "Asia/Shanghai")).toBe(8 * 3600_000);
  });

  it.each([
    // The default zone.
    ["due", "2025-03-01", undefined, "2025-03-01T15:59:59.000Z"],
    ["due", "2025-02-30", undefined, null],
    ["due", "2025-03-01", "Nowhere/City", "2025-03-01T15:59:59.000Z"],
    // Berlin: winter, summer, and both days of the change.
    ["due", "2025-01-15", "Europe/Berlin", "2025-01-15T22:59:59.000Z"],
    ["due", "2025-07-15", "Europe/Berlin", "2025-07-15T21:59:59.000Z"],
    ["due", "2025-03-30", "Europe/Berlin", "2025-03-30T21:59:59.000Z"],
    ["due", "2025-10-26", "Europe/Berlin", "2025-10-26T22:59:59.000Z"],
    // 02:30 does not exist on the spring day: it reads as 03:30 summer time.
    ["02:30", "2025-03-30", "Europe/Berlin", "2025-03-30T01:30:00.000Z"],
    ["01:30", "2025-03-30", "Europe/Berlin", "2025-03-30T00:30:00.000Z"],
    ["03:30", "2025-03-30", "Europe/Berlin", "2025-03-30T01:30:00.000Z"],
    // 02:30 happens twice on the autumn day.
    ["02:30", "2025-10-26", "Europe/Berlin", "2025-10-26T01:30:00.000Z"],
    ["09:00", "2025-10-26", "Asia/Shanghai", "2025-10-26T01:00:00.000Z"],
  ])("%s on %s in %s", (time, date, zone, want) => {
    if (time === "due") {
      expect(dueDateToDueAt(date, zone)).toBe(want);
    } else {
      const [hour, minute] = time.split(":").map(Number);
      expect(localTimeToUtc(date, { hour, minute }, zone)).toBe(want);
    }
  });

  it.each([
    ["2025-03-29T23:30:00.000Z", "Europe/Berlin", "2025-03-30"],
    ["2025-03-30T21:59:59.000Z", "Europe/Berlin", "2025-03-30"],
    ["2025-03-30T22:00:00.000Z", "Europe/Berlin", "2025-03-31"],
    ["2025-10-26T22:59:59.000Z", "Europe/Berlin", "2025-10-26"],
    ["2025-10-26T23:00:00.000Z", "Europe/Berlin", "2025-10-27"],
    ["2025-02-28T16:00:00.000Z", "Asia/Shanghai", "2025-03-01"],
    ["2025-02-28T15:59:59.999Z", undefined, "2025-02-28"],
    ["not a time", "Asia/Shanghai", null],
  ])("local date of %s in %s", (instant, zone, want) => {
    expect(localDateOf(instant, zone)).toBe(want);
  });
});

describe("times through the prelude", () => {
  it("gives the same local times on the host's wall clock", async () => {
    const results = await runCases(new TestHost(), "times.cases.js", "timeCases", "test");
    expect(results.length).toBeGreaterThan(5);
    for (const { name, got, want } of results) expect.soft(got, name).toEqual(want);
  });
});
