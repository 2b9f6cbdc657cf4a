// The reminder rules over the shared table of cases (tests/fixtures/reminders/cases.json), which
// the back end's planner tests read too.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  containsMoney,
  diffReminders,
  planReminders,
  type PlanInput,
  type ReminderDiff,
  type ReminderPlan,
  type ReminderRow,
  shiftDate,
} from "../src/lib/works/reminder-rules";

interface Changes {
  insert: string[];
  reactivate: Array<[string, string]>;
  reschedule: Array<[string, string]>;
  cancel: string[];
}
const cases = JSON.parse(readFileSync(new URL("../../tests/fixtures/reminders/cases.json", import.meta.url), "utf8")) as {
  plan: Array<{ name: string; input: PlanInput; want: ReminderPlan[] }>;
  diff: Array<{ name: string; existing: ReminderRow[]; plans: ReminderPlan[]; want: Changes }>;
  money: Array<[string, string, boolean]>;
};

const changes = (diff: ReminderDiff): Changes => ({
  insert: diff.insert.map((p) => p.dedupeKey),
  reactivate: diff.reactivate.map((p) => [p.id, p.plan.dedupeKey]),
  reschedule: diff.reschedule.map((p) => [p.id, p.plan.dedupeKey]),
  cancel: diff.cancel,
});

describe("plans", () => {
  it.each(cases.plan.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    expect(planReminders(c.input)).toEqual(c.want);
  });

  it("shifts calendar dates across months and years", () => {
    expect([shiftDate("2025-03-01", -1), shiftDate("2024-12-31", 1), shiftDate("2024-03-01", -1)]).toEqual([
      "2025-02-28",
      "2025-01-01",
      "2024-02-29",
    ]);
  });
});

describe("differences", () => {
  it.each(cases.diff.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    expect(changes(diffReminders(c.existing, c.plans))).toEqual(c.want);
  });
});

describe("money in a text", () => {
  it.each(cases.money)("%s: %s", (_pattern, text, want) => {
    expect(containsMoney(text)).toBe(want);
  });
});
