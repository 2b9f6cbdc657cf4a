// Acting on a work and showing one: the action plans, the mails that move along (against the
// gateway stand-in), the lost compare-and-set, the presented texts and facts, the overdue flag,
// the summary line and the generic view.
import { describe, expect, it } from "vitest";
import { loadKit, ORG, PROFILE, TEAM, useStandin } from "./harness";
import { M, W, type Row, link, mail, personalSpace, plain, work } from "./claims-fixture";
import { isOverdue, planWorkAction, presentText, sanitizeFacts, sceneSummaryText, toWorkView, WorkActionError } from "../src/lib/works/view-rules";
import { viewWork, viewer } from "../src/lib/works/views";
import type { AppScene } from "../src/apps/define";

const world = useStandin();
const scope = { organizationId: ORG, teamId: TEAM };

async function rows(table: string): Promise<Row[]> {
  return (await world.standin.control("GET", `rows/${table}`)) as Row[];
}

describe("action plans", () => {
  const todo = { status: "todo", suggest_close: false, suggest_close_reason: null };
  const suggested = { status: "todo", suggest_close: true, suggest_close_reason: "已还清" };
  it.each([
    ["done on todo", todo, "done", "  paid  ", { kind: "change", next: "done", note: "paid" }],
    ["done on done writes nothing", { status: "done" }, "done", null, { kind: "unchanged" }],
    ["done on dismissed", { status: "dismissed" }, "done", null, { kind: "conflict", message: "这项工作已经关闭，要先重新打开" }],
    ["dismiss on todo", todo, "dismiss", "", { kind: "change", next: "dismissed", note: null }],
    ["dismiss on done", { status: "done" }, "dismiss", null, { kind: "conflict", message: "这项工作已经关闭，要先重新打开" }],
    ["confirm with a suggestion", suggested, "confirm_close", "ignored", { kind: "change", next: "done", note: "已还清" }],
    ["confirm without a suggestion", todo, "confirm_close", null, { kind: "conflict", message: "这项工作没有建议关闭" }],
    ["confirm on done", { status: "done" }, "confirm_close", null, { kind: "unchanged" }],
    ["confirm on dismissed", { status: "dismissed" }, "confirm_close", null, { kind: "conflict", message: "这项工作已经关闭，要先重新打开" }],
    ["reopen on todo", todo, "reopen", null, { kind: "unchanged" }],
    ["reopen on dismissed", { status: "dismissed" }, "reopen", "x", { kind: "change", next: "todo", note: null }],
  ] as const)("%s", (_name, given, action, note, want) => {
    expect(planWorkAction(given, action, note)).toMatchObject(want);
  });

  it("cuts a long note to 500 characters", () => {
    const plan = planWorkAction({ status: "todo" }, "done", "字".repeat(600));
    expect(plan.kind === "change" && plan.note?.length).toBe(500);
  });

  it("gives the refusals in both languages", () => {
    const error = new WorkActionError((t) => t.works.stale, 409);
    expect([error.message, error.text("zh"), error.text("en"), error.status]).toEqual([
      "这项工作刚刚被改过，请刷新后再试",
      "这项工作刚刚被改过，请刷新后再试",
      "This work was just changed. Refresh and try again",
      409,
    ]);
  });
});

describe("changing a work's status", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => i + 1);
  // A work with n linked mails in the given state and reason.
  async function seed(n: number, status: string, mailRow: (i: number) => Row, extra: Row = {}) {
    await world.standin.reset({
      teams: [personalSpace()],
      works: [work(1, { status, email_count: n, due_at: "2030-06-10T15:59:59.000Z", ...extra })],
      email_messages: ids(n).map((i) => mail(i, mailRow(i))),
      work_emails: ids(n).map((i) => link(i, 1)),
    });
    await world.standin.control("DELETE", "requests");
    return loadKit(world.host).kit;
  }
  const patches = async () =>
    (await world.standin.requests("*/email_messages"))
      .filter((r) => r.method === "PATCH")
      .map((r) => r.query.find(([k]) => k === "id.in")![1].split(",").length);
  const change = (kit: Record<string, any>, action: string, note: string | null = null) =>
    kit.workActions.changeWorkStatus({ workId: W(1), scope, action, note, profileId: PROFILE });

  it("closes a work and its 250 mails in writes of 100, 100 and 50", async () => {
    const kit = await seed(250, "todo", (i) => ({ handling_state: i === 1 ? "snoozed" : i === 2 ? "no_action" : "open" }));
    const result = plain(await change(kit, "done", "paid"));
    expect(result).toMatchObject({ unchanged: false, emailsChanged: 249, work: { status: "done", close_note: "paid" } });
    expect(await patches()).toEqual([100, 100, 50]);
    const mails = await rows("email_messages");
    const byId = new Map(mails.map((m) => [m.id, m]));
    expect(byId.get(M(1))).toMatchObject({
      handling_state: "done",
      done_source: "manual",
      snooze_until: null,
      state_actor_type: "user",
      state_changed_by: PROFILE,
      state_reason: "随工作关闭：已完成",
    });
    expect(byId.get(M(2))).toMatchObject({ handling_state: "no_action" });
    const events = (await rows("work_events")).map((e) => [e.kind, e.actor_type, e.actor_id]);
    expect(events).toEqual([["closed", "user", PROFILE]]);
    // A closed work keeps no pending reminders.
    expect((await rows("work_reminders")).filter((r) => r.status === "pending")).toEqual([]);
  });

  it("reopens only the mails closed along with it, in six writes for 250 mails", async () => {
    const reasonOf = (i: number) => (i % 3 === 0 ? "随工作关闭：已完成" : i % 3 === 1 ? "随工作关闭：不处理" : "用户标了已处理");
    const kit = await seed(250, "done", (i) => ({ handling_state: i % 3 === 1 ? "no_action" : "done", state_reason: reasonOf(i) }));
    const result = plain(await change(kit, "reopen"));
    expect(await patches()).toEqual([100, 100, 100, 100, 50, 50]);
    const mails = await rows("email_messages");
    const reopened = mails.filter((m) => m.handling_state === "open");
    expect(result.emailsChanged).toBe(reopened.length);
    expect(reopened.every((m) => m.state_reason === "随工作重新打开")).toBe(true);
    const byHand = mails.filter((m) => m.handling_state === "done");
    expect(byHand.length).toBe(250 - reopened.length);
    expect(byHand.every((m) => m.state_reason === "用户标了已处理")).toBe(true);
    expect(plain(result.work)).toMatchObject({ status: "todo", closed_at: null });
  });

  it("leaves deleted mails alone", async () => {
    const kit = await seed(2, "todo", (i) => ({ deleted_at: i === 2 ? "2026-03-02T00:00:00.000Z" : null }));
    expect((await change(kit, "dismiss")).emailsChanged).toBe(1);
  });

  it.each([
    ["done on a done work", "done", "done", null, null],
    ["done on a dismissed work", "dismissed", "done", 409, "这项工作已经关闭，要先重新打开"],
    ["confirm without a suggestion", "todo", "confirm_close", 409, "这项工作没有建议关闭"],
  ] as const)("%s", async (_name, status, action, code, message) => {
    const kit = await seed(1, status, () => ({ handling_state: "open" }));
    const attempt = change(kit, action);
    if (code === null) expect(plain(await attempt)).toMatchObject({ unchanged: true, emailsChanged: 0 });
    else await expect(attempt).rejects.toMatchObject({ status: code, message });
    const writes = (await world.standin.requests()).filter((r) => r.method !== "GET");
    expect(writes).toEqual([]);
  });

  it("confirms a suggested close with the suggestion's reason as the note", async () => {
    const kit = await seed(1, "todo", () => ({}), { suggest_close: true, suggest_close_reason: "可能已经办完" });
    expect(plain(await change(kit, "confirm_close", "mine"))).toMatchObject({ work: { status: "done", close_note: "可能已经办完" } });
  });

  it("answers 404 for a missing work", async () => {
    const kit = await seed(0, "todo", () => ({}));
    await expect(kit.workActions.changeWorkStatus({ workId: W(9), scope, action: "done", profileId: PROFILE })).rejects.toMatchObject({
      status: 404,
      message: "工作不存在",
    });
  });

  it("refuses a change that lost its compare-and-set, in both languages", async () => {
    const kit = await seed(1, "todo", () => ({}));
    // Another writer closes the work between the read and the write.
    await world.standin.control("POST", "faults", {
      path: "*/works",
      method: "PATCH",
      status: 200,
      body: [],
      times: 1,
    });
    const error = await change(kit, "done").catch((e: any) => e);
    expect([error.status, error.message, error.text("en")]).toEqual([
      409,
      "这项工作刚刚被改过，请刷新后再试",
      "This work was just changed. Refresh and try again",
    ]);
    expect((await rows("email_messages"))[0].handling_state).toBe("open");
  });
});

describe("views", () => {
  const scene = (present: AppScene["present"], more: Partial<AppScene> = {}): AppScene =>
    ({
      claim: { match: () => false },
      fields: { name: "text", due: "date" },
      extract: async () => ({ disposition: "create", fields: {} }),
      matterKey: () => null,
      present,
      highlight: ["due"],
      ...more,
    }) as AppScene;
  const stored = { id: "w", app_id: "x", title: "  Stored   title ", next_step: "Stored step", status: "todo", fields: { name: "A" } };
  const shown = (title: string, facts: unknown = []) =>
    scene(() => ({ title, nextStep: " Pay ", dueDate: null, suggestClose: null, doneLabel: "Paid", facts }) as any);

  it("falls back to the stored title when the scene presents none", () => {
    expect(presentText(stored, shown("  "), "zh")).toEqual({ title: "Stored title", nextStep: "Pay", doneLabel: "Paid", facts: [] });
    expect(presentText({ ...stored, title: null }, shown(""), "zh").title).toBe("（无主题）");
  });

  it("keeps the stored texts when present throws", () => {
    const broken = scene(() => {
      throw new Error("boom");
    });
    expect(presentText(stored, broken, "en")).toEqual({ title: stored.title, nextStep: "Stored step", doneLabel: null, facts: [] });
  });

  it("keeps 30 of 40 facts and drops blank or broken ones", () => {
    const valid = Array.from({ length: 40 }, (_, i) => ({ field: `f${i}`, label: `L${i}`, value: `v${i}` }));
    expect(sanitizeFacts(valid)).toHaveLength(30);
    expect(
      sanitizeFacts([
        { field: "a", label: "  ", value: "1" },
        { field: "b", label: "B", value: 2 },
        null,
        { field: " c ", label: " C ", value: "x".repeat(250) },
      ]),
    ).toEqual([{ field: "c", label: "C", value: "x".repeat(200) }]);
    expect(sanitizeFacts("no")).toEqual([]);
  });

  it.each([
    ["due exactly now", "todo", 1_000, false],
    ["due a moment before", "todo", 999, true],
    ["done and past due", "done", 0, false],
    ["no due time", "todo", null, false],
  ] as const)("overdue: %s", (_name, status, due, want) => {
    const dueAt = due === null ? null : new Date(due).toISOString();
    expect(isOverdue({ status, due_at: dueAt }, 1_000)).toBe(want);
  });

  it("shows a generic work as stored", () => {
    const view = toWorkView(
      { ...stored, app_id: null, fields: null, field_changes: "x", suggest_close: null },
      { scene: shown("Not used"), appName: "ignored", lang: "zh", now: 0 },
    );
    expect(view).toMatchObject({
      appId: null,
      appName: null,
      title: stored.title,
      nextStep: "Stored step",
      doneLabel: null,
      facts: [],
      highlight: [],
      fields: {},
      fieldChanges: [],
      suggestClose: false,
      summary: null,
    });
  });

  it("names an app by its scene, the catalogue, the given names, else its id", () => {
    const view = (app_id: string) => viewWork({ ...stored, app_id }, { lang: "en" });
    expect(view("bills").appName).toBe("Bill Keeper");
    expect(view("finance").appName).not.toBe("finance");
    expect(view("us:unknown")).toMatchObject({ appName: "us:unknown", title: stored.title, highlight: [] });
    expect(viewer({ lang: "zh" }, { "us:known": "我的场景" }).view({ ...stored, app_id: "us:known" }).appName).toBe("我的场景");
  });

  it("writes a summary line from the scene, or none when it throws", () => {
    const summary = (works: Array<{ dueDate: string | null; overdue: boolean }>, o: { today: string }) =>
      `${o.today}:${works.map((w) => `${w.dueDate}/${w.overdue}`).join(",")}`;
    const withSummary = shown("t");
    withSummary.summary = summary as AppScene["summary"];
    const works = [{ fields: {}, due_at: "2030-01-01T15:59:59.000Z" }, { fields: {}, due_at: null }];
    const now = Date.parse("2030-01-01T17:00:00.000Z");
    expect(sceneSummaryText(withSummary, works, { lang: "zh", now, timeZone: "Asia/Shanghai" })).toBe(
      "2030-01-02:2030-01-01/true,null/false",
    );
    withSummary.summary = () => {
      throw new Error("nope");
    };
    expect(sceneSummaryText(withSummary, works, { lang: "zh", now, timeZone: "Asia/Shanghai" })).toBeNull();
    withSummary.summary = () => "x".repeat(400);
    expect(sceneSummaryText(withSummary, works, { lang: "zh", now, timeZone: "UTC" })).toHaveLength(300);
  });

  it("gives a title through the kit's workTitle export", async () => {
    const kit = loadKit(world.host, { bundle: "kit" }).kit;
    const bill = { ...stored, app_id: "bills", fields: { bankId: "cmb", last4: "1234", period: "2026-03", kind: "statement" } };
    expect(await kit.workTitle(bill, "zh")).not.toBe(stored.title);
    expect(await kit.workTitle({ ...stored, app_id: "us:x" }, "zh")).toBe(stored.title);
    expect(await kit.workTitle({ ...stored, app_id: null }, "en")).toBe(stored.title);
  });
});
