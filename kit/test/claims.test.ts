// Claiming a mail into a work, through the tests' bundle against the gateway stand-in: the skips,
// the mail read on older gateways, generic works from the AI's proposal, scene works and their
// fallbacks, races on the link and on the matter key, the mail's state after a new scene work,
// waiting for the thread, and owners of team spaces.
import { describe, expect, it } from "vitest";
import { loadKit, NO_REPLY, ORG, TEAM, useStandin } from "./harness";
import {
  BANK,
  M,
  SCREENED,
  W,
  type Row,
  claimJob,
  enabled,
  link,
  mail,
  personalSpace,
  plain,
  scriptExtractions,
  testScene,
  uuid,
  work,
} from "./claims-fixture";

const world = useStandin();
const bills = testScene("bills", "账单管家");
const USER_SCENE = `us:${uuid("5", 1)}`;
const own = testScene(USER_SCENE, "我的场景");
const bankMail = (n: number, extra: Row = {}) => mail(n, { sender_address: BANK, subject: `Statement ${n}`, ...extra });
const reading = (disposition: string, account = "1", dueDate = "2030-06-10") => ({ disposition, fields: { account, dueDate } });

async function rows(table: string): Promise<Row[]> {
  return (await world.standin.control("GET", `rows/${table}`)) as Row[];
}

async function setup(rowsBy: Record<string, Row[]>, readings: unknown[] = []) {
  await world.standin.reset({ teams: [personalSpace()], organization_app_purchases: enabled("bills"), ...rowsBy });
  const asked = scriptExtractions(world.host, readings);
  return { kit: loadKit(world.host).kit, asked };
}

const claim = async (kit: Record<string, any>, n: number, options: Row = {}) => plain(await kit.claimEmail(M(n), options));

describe("what is not claimed", () => {
  it.each([
    ["email_missing", { email_messages: [mail(1, { deleted_at: "2026-03-01T00:00:00.000Z" })] }],
    ["not_screened", { email_messages: [mail(1, { ai_processed_at: null })] }],
    ["not_personal", { email_messages: [mail(1)], teams: [personalSpace({ space_kind: null })] }],
    ["platform_notification", { email_messages: [mail(1, { platform_notification: true })] }],
    ["platform_notification", { email_messages: [mail(1, { sender_address: NO_REPLY, subject: "新建工作流：报销" })] }],
  ] as Array<[string, Record<string, Row[]>]>)("skips %s", async (reason, given) => {
    const { kit } = await setup(given);
    expect(await claim(kit, 1)).toEqual({ action: "skipped", reason });
    expect(await rows("works")).toEqual([]);
  });

  it("skips a mail that is not open and has no thread work", async () => {
    const { kit } = await setup({ email_messages: [mail(1, { handling_state: "triaging" })] });
    expect(await claim(kit, 1)).toEqual({ action: "skipped", reason: "not_actionable" });
    expect(await rows("works")).toEqual([]);
  });
});

describe("reading the mail", () => {
  // Each form drops optional columns the one before asked for; a gateway that lacks the column
  // in the first place reaches the form without it.
  const forms = [
    [null, "platform_notification,ai_work,conversation_id,importance,ai_enforcement"],
    ["importance", "platform_notification,ai_work,conversation_id"],
    ["conversation_id", "platform_notification,ai_work"],
    ["ai_work", "platform_notification"],
    ["platform_notification", ""],
  ] as const;
  it.each([0, 1, 2, 3, 4])("reaches form %i on a gateway without its dropped column", async (at) => {
    const { kit } = await setup({});
    const defs = (await world.standin.control("GET", "tables")) as { tables: Row[] };
    const current = defs.tables.find((t) => t.name === "email_messages")!;
    const columns = (current.columns as string[]).filter((c) => c !== forms[at][0]);
    await world.standin.control("POST", "tables", { name: "email_messages", scope: "team", columns, defaults: { handling_state: "triaging" } });
    await world.standin.control("POST", "rows/email_messages", Object.fromEntries(Object.entries(mail(1)).filter(([k]) => columns.includes(k))));
    await world.standin.control("DELETE", "requests");

    expect((await claim(kit, 1)).action).toBe("created");
    const selects = (await world.standin.requests("*/email_messages"))
      .filter((r) => r.query.some(([k, v]) => k === "id.eq" && v === M(1)) && r.query.some(([k]) => k === "limit"))
      .map((r) => r.query.find(([k]) => k === "select")![1]);
    expect(selects.map((s) => s.split(",").slice(20).join(","))).toEqual(forms.slice(0, at + 1).map(([, extra]) => extra));
  });

  it("raises an error that is not a missing column", async () => {
    const { kit } = await setup({ email_messages: [mail(1)] });
    await world.standin.control("POST", "faults", { path: "*/email_messages", method: "GET", status: 500, body: { message: "down" }, times: 1 });
    await expect(kit.claimEmail(M(1), {})).rejects.toThrow(/down|500/);
  });
});

describe("generic works", () => {
  it("makes a work from the AI's proposal with its timeline and reminders", async () => {
    const { kit } = await setup({
      email_messages: [mail(1, { ai_work: { title: "  Sign   the contract ", nextStep: "Read clause 4", dueDate: "2030-06-10" } })],
    });
    const result = await claim(kit, 1);
    expect(result).toMatchObject({ action: "created", appId: null });
    const [made] = await rows("works");
    expect(made).toMatchObject({
      id: result.workId,
      app_id: null,
      title: "Sign the contract",
      next_step: "Read clause 4",
      due_at: "2030-06-10T15:59:59.000Z",
      status: "todo",
      email_count: 1,
    });
    expect((await rows("work_events")).map((e) => [e.kind, e.actor_type])).toEqual([
      ["created", "ai"],
      ["email_added", "ai"],
    ]);
    const reminders = (await rows("work_reminders")).map((r) => [r.remind_at, r.days_before]).sort();
    expect(reminders).toEqual([
      ["2030-06-09T01:00:00.000Z", 1],
      ["2030-06-10T01:00:00.000Z", 0],
    ]);
  });

  it("titles a mail without proposal or subject, and leaves a work without a due time unreminded", async () => {
    const { kit } = await setup({ email_messages: [mail(1, { subject: "   ", ai_work: ["not", "an", "object"] })] });
    expect((await claim(kit, 1)).action).toBe("created");
    expect((await rows("works"))[0]).toMatchObject({ title: "（无主题）", next_step: null, due_at: null });
    expect(await rows("work_reminders")).toEqual([]);
  });
});

describe("scene works", () => {
  it("creates the scene's work, keyed by its matter, and opens the mail the AI set aside", async () => {
    const { kit, asked } = await setup({ email_messages: [bankMail(1, { handling_state: "triaging" })] }, [reading("create")]);
    const result = await claim(kit, 1, { scenes: [bills] });
    expect(result).toEqual({ action: "created", workId: expect.any(String), appId: "bills" });
    expect(asked.map((a) => a.kind)).toEqual(["custom"]);
    expect((await rows("works"))[0]).toMatchObject({
      app_id: "bills",
      matter_key: "acct:1",
      title: "账单 1",
      next_step: "去还款",
      due_at: "2030-06-10T15:59:59.000Z",
      fields: { account: "1", amount: null, dueDate: "2030-06-10" },
    });
    expect((await rows("work_emails"))[0]).toMatchObject({ email_id: M(1), fields: { account: "1", dueDate: "2030-06-10" } });
    expect((await rows("email_messages"))[0]).toMatchObject({
      handling_state: "open",
      state_actor_type: "system",
      state_reason: "「账单管家」建成了工作",
    });
    // The scene's own reminder days: one day before, at nine in the space's zone.
    expect((await rows("work_reminders")).map((r) => r.remind_at)).toEqual(["2030-06-09T01:00:00.000Z"]);
  });

  it.each([
    ["the AI's triaging", { handling_state: "triaging", state_actor_type: "ai" }, true],
    ["the AI's no action", { handling_state: "no_action", state_actor_type: "ai" }, true],
    ["a person's triaging", { handling_state: "triaging", state_actor_type: "user" }, false],
    ["an open mail", { handling_state: "open", state_actor_type: "ai" }, false],
  ])("opens the mail after %s: %s", async (_, state, opened) => {
    const { kit } = await setup({ email_messages: [bankMail(1, state)] }, [reading("create")]);
    expect((await claim(kit, 1, { scenes: [bills] })).action).toBe("created");
    const patches = (await world.standin.requests("*/email_messages")).filter((r) => r.method === "PATCH");
    expect(patches.length).toBe(opened ? 1 : 0);
    expect((await rows("email_messages"))[0].handling_state).toBe(opened ? "open" : state.handling_state);
  });

  it.each([
    ["done", "ai", "done"],
    ["no_action", "user", "dismissed"],
    ["no_action", "rule", "dismissed"],
  ])("a mail in %s set by %s gives a %s work", async (handling_state, state_actor_type, status) => {
    const { kit } = await setup({ email_messages: [bankMail(1, { handling_state, state_actor_type })] }, [reading("create")]);
    expect((await claim(kit, 1, { scenes: [bills] })).action).toBe("created");
    expect((await rows("works"))[0]).toMatchObject({ status, close_note: "沿用邮件已标的状态", closed_by: null });
    expect((await rows("work_events")).map((e) => [e.kind, e.actor_type])).toContainEqual(["closed", "system"]);
    expect((await rows("email_messages"))[0]).toMatchObject({ handling_state, state_actor_type });
    expect(await rows("work_reminders")).toEqual([]);
  });

  it("joins the work that holds the matter key", async () => {
    const { kit } = await setup(
      {
        email_messages: [bankMail(1), bankMail(2)],
        works: [work(1, { app_id: "bills", matter_key: "acct:1", fields: { account: "1", dueDate: "2030-05-10" } })],
        work_emails: [link(1, 1)],
      },
      [reading("create")],
    );
    expect(await claim(kit, 2, { scenes: [bills] })).toEqual({ action: "merged", workId: W(1), appId: "bills", via: "matter_key" });
    const updated = (await rows("works"))[0];
    expect(updated).toMatchObject({ email_count: 2, due_at: "2030-06-10T15:59:59.000Z", fields: { account: "1", dueDate: "2030-06-10" } });
    expect((await rows("work_events")).map((e) => e.kind)).toEqual(["email_added", "fields_changed"]);
  });

  it("skips a scene's attach with nowhere to attach, unless the claim is manual", async () => {
    let { kit } = await setup({ email_messages: [bankMail(1)] }, [reading("attach")]);
    expect(await claim(kit, 1, { scenes: [bills] })).toEqual({ action: "skipped", reason: "attach_no_work", appId: "bills" });
    expect(await rows("works")).toEqual([]);

    ({ kit } = await setup({ email_messages: [bankMail(1)] }, [reading("attach")]));
    expect(await claim(kit, 1, { scenes: [bills], manual: true })).toMatchObject({ action: "created", appId: null });
  });

  it("hands a mail a user scene ignores to a generic work, not one a built-in scene ignores", async () => {
    let { kit } = await setup(
      { email_messages: [bankMail(1)], organization_app_purchases: enabled("bills", USER_SCENE) },
      [reading("ignore")],
    );
    expect(await claim(kit, 1, { scenes: [own] })).toMatchObject({ action: "created", appId: null });

    ({ kit } = await setup({ email_messages: [bankMail(1)] }, [reading("ignore")]));
    expect(await claim(kit, 1, { scenes: [bills] })).toEqual({ action: "skipped", reason: "scene_ignore", appId: "bills" });
    ({ kit } = await setup({ email_messages: [bankMail(1)] }, [reading("ignore")]));
    expect(await claim(kit, 1, { scenes: [bills], manual: true })).toMatchObject({ action: "created", appId: null });
  });

  it("raises a failed reading, except on the last attempt, where the scene's fallback or a generic work takes over", async () => {
    let { kit } = await setup({ email_messages: [bankMail(1)] }, [new Error("model down")]);
    await expect(kit.claimEmail(M(1), { scenes: [bills] })).rejects.toThrow("model down");

    ({ kit } = await setup({ email_messages: [bankMail(1)] }, [new Error("model down")]));
    expect(await claim(kit, 1, { scenes: [bills], finalAttempt: true })).toMatchObject({ action: "created", appId: null });
    expect(world.host.written).toContainEqual(expect.stringContaining("[WORKS] 插件读内容最后一次也失败，按规则处理"));

    const withFallback = testScene("bills", "账单管家", { extractFallback: () => ({ disposition: "create", fields: { account: "7" } }) });
    ({ kit } = await setup({ email_messages: [bankMail(1)] }, [new Error("model down")]));
    expect(await claim(kit, 1, { scenes: [withFallback], finalAttempt: true })).toMatchObject({ action: "created", appId: "bills" });
    expect((await rows("works"))[0].matter_key).toBe("acct:7");
  });

  it("refuses a disposition it does not know", async () => {
    const { kit } = await setup({ email_messages: [bankMail(1)] }, [{ disposition: "archive", fields: {} }]);
    await expect(kit.claimEmail(M(1), { scenes: [bills] })).rejects.toThrow("插件 bills 返回的处理方式不对：archive");
  });

  it("passes over a scene whose app is off or whose match throws", async () => {
    const throwing = testScene("bills", "账单管家", { claim: { match: () => { throw new Error("bad match"); } } });
    let { kit } = await setup({ email_messages: [bankMail(1)] });
    expect(await claim(kit, 1, { scenes: [throwing] })).toMatchObject({ action: "created", appId: null });
    expect(world.host.written).toContainEqual(expect.stringContaining("[WORKS] 插件判断要不要这封时出错，按不要处理"));

    ({ kit } = await setup({ email_messages: [bankMail(1)], organization_app_purchases: [] }));
    expect(await claim(kit, 1, { scenes: [bills] })).toMatchObject({ action: "created", appId: null });
  });
});

describe("refreshing a linked scene work", () => {
  const linked = (extractedAt: string) => ({
    email_messages: [bankMail(1)],
    works: [work(1, { app_id: "bills", matter_key: "acct:1", fields: { account: "1", dueDate: "2030-05-10" } })],
    work_emails: [link(1, 1, { extracted_at: extractedAt, fields: { account: "1" } })],
  });

  it("reads the mail again only when it was screened after its last reading", async () => {
    let { kit, asked } = await setup(linked(SCREENED), [reading("create", "1", "2030-06-10")]);
    expect(await claim(kit, 1, { scenes: [bills] })).toEqual({
      action: "skipped",
      reason: "already_linked",
      workId: W(1),
      appId: "bills",
      refreshed: false,
    });
    expect(asked).toEqual([]);

    ({ kit, asked } = await setup(linked("2026-03-01T01:59:59.000Z"), [reading("create", "1", "2030-06-10")]));
    expect(await claim(kit, 1, { scenes: [bills] })).toMatchObject({ reason: "already_linked", workId: W(1), refreshed: true });
    expect(asked).toHaveLength(1);
    expect((await rows("works"))[0]).toMatchObject({ due_at: "2030-06-10T15:59:59.000Z", fields: { dueDate: "2030-06-10" } });
    const [again] = await rows("work_emails");
    expect(Date.parse(again.extracted_at)).toBeGreaterThan(Date.parse(SCREENED));
    expect((await rows("work_reminders")).map((r) => r.remind_at)).toEqual(["2030-06-09T01:00:00.000Z"]);
  });
});

describe("races", () => {
  it("loses the link to another claim: the new work is deleted", async () => {
    const { kit } = await setup({ email_messages: [mail(1)], works: [work(9, { email_count: 0 })] });
    // Another claimer links the mail just before this one's work is posted.
    await world.standin.control("POST", "faults", { path: "*/works", method: "POST", times: 1, change: { table: "work_emails", insert: link(1, 9) } });
    expect(await claim(kit, 1)).toEqual({ action: "skipped", reason: "lost_race", workId: W(9), appId: null });
    expect((await rows("works")).map((w) => w.id)).toEqual([W(9)]);
  });

  it("turns a create into a merge when another claim took the matter key meanwhile", async () => {
    const { kit } = await setup({ email_messages: [bankMail(1)] }, [reading("create")]);
    await world.standin.control("POST", "faults", {
      path: "*/works",
      method: "POST",
      times: 1,
      change: { table: "works", insert: work(8, { app_id: "bills", matter_key: "acct:1", email_count: 0 }) },
    });
    expect(await claim(kit, 1, { scenes: [bills] })).toEqual({ action: "merged", workId: W(8), appId: "bills", via: "matter_key" });
    expect((await rows("works")).map((w) => [w.id, w.email_count])).toEqual([[W(8), 1]]);
  });
});

describe("waiting for the thread", () => {
  const world1 = (status: string) => ({
    email_messages: [mail(1), mail(2, { in_reply_to: "<m1@mail.test>" })],
    worker_jobs: [claimJob(1, 1, status)],
  });

  it.each(["queued", "running"])("defers a reply while the mail it answers has a %s claim", async (status) => {
    const { kit } = await setup(world1(status));
    await expect(kit.claimEmail(M(2), { waitForThread: true })).rejects.toMatchObject({
      name: "WorkClaimDeferred",
      message: "回复的那封还在排队认领，稍后再认领这封",
    });
    expect(await rows("works")).toEqual([]);
  });

  it("claims the reply on the last attempt, and once the answered mail has its work", async () => {
    let { kit } = await setup(world1("queued"));
    expect((await claim(kit, 2, { waitForThread: false, finalAttempt: true })).action).toBe("created");

    ({ kit } = await setup({ ...world1("queued"), works: [work(1)], work_emails: [link(1, 1)] }));
    expect(await claim(kit, 2, { waitForThread: true })).toMatchObject({ action: "merged", workId: W(1), via: "thread" });
  });
});

describe("team spaces", () => {
  const ALICE = uuid("a", 1);
  const RULE = uuid("e", 1);
  const CHANNEL = uuid("c", 1);
  const team = {
    teams: [personalSpace({ space_kind: "team" })],
    email_messages: [mail(1, { ai_labels: ["ops"], importance: "high", ai_enforcement: "fine" })],
    team_work_assign_rules: [
      { id: RULE, organization_id: ORG, team_id: TEAM, name: "ops desk", priority: 1, label_keys: ["ops"], app_ids: [], assignee_profile_id: ALICE },
    ],
    team_members: [{ organization_id: ORG, team_id: TEAM, profile_id: ALICE }],
    team_work_rule_webhook_targets: [{ organization_id: ORG, team_id: TEAM, rule_id: RULE, channel_id: CHANNEL }],
  };

  it("gives a new work the owner of the first matching rule, with the notice and the webhook", async () => {
    const { kit } = await setup(team);
    const { workId } = await claim(kit, 1);
    expect((await rows("works"))[0]).toMatchObject({ owner_profile_id: ALICE, level: "P1", enforcement: "fine" });
    expect((await rows("work_reminders")).map((r) => [r.dedupe_key, r.recipient_profile_id])).toEqual([
      [`work-assign:${workId}:${ALICE}:rule`, ALICE],
    ]);
    expect((await rows("team_work_group_notices")).map((n) => [n.channel_id, n.payload])).toEqual([
      [CHANNEL, { rule: { id: RULE, name: "ops desk" } }],
    ]);
  });

  it("gives a personal space's work none of these", async () => {
    const { kit } = await setup({ ...team, teams: [personalSpace()] });
    expect((await claim(kit, 1)).action).toBe("created");
    const [made] = await rows("works");
    expect(made.owner_profile_id ?? null).toBeNull();
    expect(made.level ?? null).toBeNull();
    expect(await rows("work_reminders")).toEqual([]);
    expect(await rows("team_work_group_notices")).toEqual([]);
  });
});
