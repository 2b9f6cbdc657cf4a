// Keeping a work's reminder rows in line, in node:vm over the tests' bundle, against the stand-in's
// work_reminders: planning by the owner's hour, moving the due date and back, closing, a team work
// without an owner, a scene without reminders, a concurrent insert, and the older gateways.
import { beforeEach, describe, expect, it } from "vitest";
import { normalizeWorkNotify } from "../src/lib/works/notify-prefs";
import { reminderDaysFor } from "../src/lib/works/reminders";
import type { SceneEntry } from "../src/apps/define";
import { loadKit, ORG, PROFILE, TEAM, useStandin } from "./harness";

const world = useStandin();
const WORK = "00000000-0000-4000-8000-00000000f001";
const NOW = Date.parse("2025-03-01T00:00:00.000Z");
const work = (extra: Record<string, unknown> = {}) => ({
  id: WORK,
  organization_id: ORG,
  team_id: TEAM,
  status: "todo",
  due_at: "2025-03-10T15:59:59Z",
  app_id: null,
  owner_profile_id: null,
  ...extra,
});

async function seed(spaceKind: "personal" | "team", remindHour: number | null = 8) {
  await world.standin.reset({
    teams: [{ id: TEAM, organization_id: ORG, name: "space", created_by: PROFILE, space_kind: spaceKind }],
    mail_workflow_settings: [{ organization_id: ORG, team_id: TEAM, time_zone: "Asia/Shanghai" }],
    ...(remindHour === null
      ? {}
      : { [spaceKind === "team" ? "team_work_notify_prefs" : "work_notify_prefs"]: [{ organization_id: ORG, profile_id: PROFILE, remind_hour: remindHour }] }),
  });
}

const sync = (w: Record<string, unknown>, options: Record<string, unknown> = {}) =>
  loadKit(world.host).kit.reminders.syncWorkReminders(w, { now: NOW, ...options });

async function rows() {
  const all = (await world.standin.control("GET", "rows/work_reminders")) as Array<Record<string, unknown>>;
  return all
    .map((r) => [r.dedupe_key, r.status, r.remind_at, r.last_error ?? null, r.recipient_profile_id ?? null])
    .sort((a, b) => String(a[0]).localeCompare(String(b[0])));
}

describe("planning", () => {
  beforeEach(() => seed("personal"));

  it("plans the days at the owner's hour, moves them with the due date and back, and cancels on closing", async () => {
    expect(await sync(work())).toEqual({ inserted: 2, reactivated: 0, rescheduled: 0, cancelled: 0 });
    const k = (date: string, d: number) => `work:${WORK}:${date}:${d}`;
    expect(await rows()).toEqual([
      [k("2025-03-10", 0), "pending", "2025-03-10T00:00:00.000Z", null, null],
      [k("2025-03-10", 1), "pending", "2025-03-09T00:00:00.000Z", null, null],
    ]);
    // Nothing changed, nothing written.
    expect(await sync(work())).toEqual({ inserted: 0, reactivated: 0, rescheduled: 0, cancelled: 0 });

    expect(await sync(work({ due_at: "2025-03-12T15:59:59Z" }))).toEqual({ inserted: 2, reactivated: 0, rescheduled: 0, cancelled: 2 });
    expect((await rows()).filter((r) => r[1] === "cancelled").map((r) => r[3])).toEqual(["截止日已变", "截止日已变"]);

    expect(await sync(work())).toEqual({ inserted: 0, reactivated: 2, rescheduled: 0, cancelled: 2 });
    const all = (await world.standin.control("GET", "rows/work_reminders")) as Array<Record<string, unknown>>;
    expect(all.filter((r) => String(r.dedupe_key).includes("2025-03-10")).map((r) => [r.status, r.attempts, r.last_error])).toEqual([
      ["pending", 0, null],
      ["pending", 0, null],
    ]);

    // One was sent meanwhile: closing leaves it.
    await world.standin.control("PATCH", `rows/work_reminders?dedupe_key.eq=${encodeURIComponent(k("2025-03-10", 1))}`, { status: "sent" });
    expect(await sync(work({ status: "done" }))).toEqual({ inserted: 0, reactivated: 0, rescheduled: 0, cancelled: 1 });
    expect((await rows()).filter((r) => String(r[0]).includes("2025-03-10"))).toEqual([
      [k("2025-03-10", 0), "cancelled", "2025-03-10T00:00:00.000Z", "工作已关闭或没有截止时间", null],
      [k("2025-03-10", 1), "sent", "2025-03-09T00:00:00.000Z", null, null],
    ]);
  });

  it("creates no past reminder", async () => {
    expect(await sync(work(), { now: Date.parse("2025-03-09T12:00:00.000Z") })).toEqual({ inserted: 1, reactivated: 0, rescheduled: 0, cancelled: 0 });
  });

  it("gives a scene without reminders no plans", async () => {
    await sync(work());
    const quiet = [{ app: { id: "bills" }, scene: {} }];
    expect(await sync(work({ app_id: "bills" }), { scenes: quiet })).toMatchObject({ inserted: 0, cancelled: 2 });
    expect((await rows()).map((r) => r[3])).toEqual(["截止日已变", "截止日已变"]);
  });

  it("ignores the unique violation of a planner that inserted the same key first", async () => {
    const key = `work:${WORK}:2025-03-10:1`;
    await world.standin.control("POST", "faults", {
      path: "*/work_reminders",
      method: "POST",
      times: 1,
      change: { table: "work_reminders", insert: [{ work_id: WORK, organization_id: ORG, team_id: TEAM, dedupe_key: key, remind_at: "2025-03-09T00:00:00.000Z" }] },
    });
    expect(await sync(work())).toMatchObject({ inserted: 2 });
    expect((await rows()).map((r) => r[0])).toEqual([`work:${WORK}:2025-03-10:0`, key]);
    const posts = (await world.standin.requests("*/work_reminders")).filter((r) => r.method === "POST");
    expect(posts).toHaveLength(2);
  });
});

describe("team spaces and older gateways", () => {
  it("plans a team work for its owner, and cancels when it has none", async () => {
    await seed("team", 10);
    await sync(work({ owner_profile_id: PROFILE }));
    expect((await rows()).map((r) => [r[2], r[4]])).toEqual([
      ["2025-03-10T02:00:00.000Z", PROFILE],
      ["2025-03-09T02:00:00.000Z", PROFILE],
    ]);
    expect(await sync(work())).toEqual({ inserted: 0, reactivated: 0, rescheduled: 0, cancelled: 2 });
    expect((await rows()).map((r) => r[3])).toEqual(["工作已关闭或没有截止时间", "工作已关闭或没有截止时间"]);
  });

  it("uses 9 o'clock without a preferences table, and reads reminders again without nudge_no", async () => {
    await seed("personal", null);
    await world.standin.control("DELETE", "tables/work_notify_prefs");
    await world.standin.control("POST", "tables", [
      {
        name: "work_reminders",
        scope: "team",
        unique: [["dedupe_key"]],
        defaults: { status: "pending", attempts: 0 },
        columns: ["id", "work_id", "organization_id", "team_id", "remind_at", "days_before", "dedupe_key", "recipient_profile_id", "status", "attempts", "last_error", "updated_at"],
      },
    ]);
    expect(await sync(work())).toMatchObject({ inserted: 2 });
    expect(await sync(work())).toMatchObject({ inserted: 0, cancelled: 0 });
    expect((await rows()).map((r) => r[2])).toEqual(["2025-03-10T01:00:00.000Z", "2025-03-09T01:00:00.000Z"]);
  });

  it("leaves assignment notices out of planning", async () => {
    await seed("personal");
    await world.standin.control("POST", "rows/work_reminders", [
      { work_id: WORK, organization_id: ORG, team_id: TEAM, dedupe_key: `work-assign:${WORK}:${PROFILE}:rule`, nudge_no: 0, remind_at: "2025-03-01T00:00:00.000Z" },
    ]);
    expect(await sync(work({ status: "done" }))).toMatchObject({ cancelled: 0 });
  });
});

describe("preferences", () => {
  it.each([
    [{}, { inApp: true, notifyVia: "auto", remindHour: 9 }],
    [{ in_app: false, notify_via: "feishu", remind_hour: 0 }, { inApp: false, notifyVia: "feishu", remindHour: 0 }],
    [{ in_app: "no", notify_via: "sms", remind_hour: 24 }, { inApp: true, notifyVia: "auto", remindHour: 9 }],
    [{ remind_hour: 7.5 }, { inApp: true, notifyVia: "auto", remindHour: 9 }],
    [null, { inApp: true, notifyVia: "auto", remindHour: 9 }],
  ])("%j", (row, want) => {
    expect(normalizeWorkNotify(row)).toEqual(want);
  });
});

describe("days", () => {
  it("a generic work one day before and on the day; a scene its days before and then its overdue days", () => {
    const scene = (reminders?: unknown) => ({ app: { id: "bills" }, scene: { reminders } }) as unknown as SceneEntry;
    expect(reminderDaysFor({ app_id: null }, [])).toEqual([1, 0]);
    expect(reminderDaysFor({ app_id: "bills" }, [scene({ daysBefore: [3, 1, 0], daysAfter: [1] })])).toEqual([3, 1, 0, -1]);
    expect(reminderDaysFor({ app_id: "bills" }, [scene()])).toEqual([]);
    expect(reminderDaysFor({ app_id: "trips" }, [scene({ daysBefore: [1] })])).toEqual([]);
  });
});
