import { describe, expect, it } from "vitest";
import { localeDate, localeDateTime, localeShortDateTime } from "./dates";

// Local times, so the table holds in any time zone the tests run in.
const at = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min).toISOString();
const now = new Date(2026, 11, 19, 9, 0);

describe("one date form per language", () => {
  it("writes dates, times and short times in the page's locale alone", () => {
    const morning = at(2026, 12, 18, 7, 51);
    const evening = at(2026, 12, 18, 19, 5);
    const lastYear = at(2025, 3, 2, 7, 51);
    const cases: [string, string, string][] = [
      [localeDateTime(morning, "zh"), "2026年12月18日 07:51", "full, zh"],
      [localeDateTime(morning, "en"), "Dec 18, 2026, 7:51 AM", "full, en"],
      [localeShortDateTime(morning, "zh", now), "12月18日 07:51", "short, zh"],
      [localeShortDateTime(evening, "zh", now), "12月18日 19:05", "short, zh, evening"],
      [localeShortDateTime(morning, "en", now), "Dec 18, 7:51 AM", "short, en"],
      [localeShortDateTime(lastYear, "zh", now), "2025年3月2日 07:51", "short, zh, another year"],
      [localeShortDateTime(lastYear, "en", now), "Mar 2, 2025, 7:51 AM", "short, en, another year"],
      [localeDate(new Date(2026, 11, 18).getTime(), "en"), "12/18/2026", "date, en"],
      [localeShortDateTime("not a time", "en", now), "not a time", "unreadable text"],
      [localeShortDateTime(null, "en", now), "", "no text"],
    ];
    for (const [got, want, what] of cases) expect(got.replace(/\u202f/g, " "), what).toBe(want);
  });
});
