// Following a label change, through the tests' bundle against the gateway stand-in: the step
// table, a mail without a work claimed, a person's decision kept, a generic work kept when the new
// scene ignores the mail, and a scene-opened mail given back its earlier state as it moves on,
// leaving its emptied scene work dismissed; and the queued follow-up of a relabelled mail.
import { describe, expect, it } from "vitest";
import { loadKit, ORG, TEAM, useStandin } from "./harness";
import { BANK, M, W, type Row, enabled, link, mail, personalSpace, plain, scriptExtractions, testScene, work } from "./claims-fixture";
import { claimedStateReason, relabelStep } from "../src/lib/works/claim-rules";

const world = useStandin();
const bills = testScene("bills", "账单管家");
const OPENED = "「账单管家」建成了工作";

async function rows(table: string): Promise<Row[]> {
  return (await world.standin.control("GET", `rows/${table}`)) as Row[];
}

describe("relabelStep", () => {
  const mailIn = (handling_state: string, state_actor_type = "ai") => ({ handling_state, state_actor_type });
  it.each([
    ["no work", null, "bills", mailIn("open"), "claim"],
    ["the same scene", { app_id: "bills" }, "bills", mailIn("open"), "keep"],
    ["generic stays generic", { app_id: null }, null, mailIn("open"), "keep"],
    ["a done mail", { app_id: "bills" }, null, mailIn("done", "ai"), "keep"],
    ["a person's no action", { app_id: "bills" }, "trips", mailIn("no_action", "user"), "keep"],
    ["a rule's no action", { app_id: null }, "bills", mailIn("no_action", "rule"), "keep"],
    ["the AI's no action moves", { app_id: null }, "bills", mailIn("no_action", "ai"), "to_scene"],
    ["to another scene", { app_id: "bills" }, "trips", mailIn("open"), "to_scene"],
    ["out of a scene", { app_id: "bills" }, null, mailIn("open"), "to_generic"],
  ] as const)("%s", (_name, current, target, email, want) => {
    expect(relabelStep(current, target, email)).toBe(want);
  });

  it("knows the states a claim gave a mail", () => {
    expect(claimedStateReason({ state_actor_type: "system", state_reason: OPENED }, "账单管家")).toBe(true);
    expect(claimedStateReason({ state_actor_type: "system", state_reason: "并进待处理的工作" }, "账单管家")).toBe(true);
    expect(claimedStateReason({ state_actor_type: "user", state_reason: OPENED }, "账单管家")).toBe(false);
    expect(claimedStateReason({ state_actor_type: "system", state_reason: "「旅行」建成了工作" }, "账单管家")).toBe(false);
  });
});

describe("followLabelChange", () => {
  async function setup(given: Record<string, Row[]>, readings: unknown[] = []) {
    await world.standin.reset({ teams: [personalSpace()], organization_app_purchases: enabled("bills"), ...given });
    scriptExtractions(world.host, readings);
    return loadKit(world.host).kit;
  }
  const follow = async (kit: Record<string, any>, n: number) => plain(await kit.relabel.followLabelChange(M(n), { scenes: [bills] }));

  it("claims a mail without a work", async () => {
    const kit = await setup({ email_messages: [mail(1)] });
    expect(await follow(kit, 1)).toMatchObject({ action: "created", appId: null });
    expect((await rows("work_emails")).map((l) => l.email_id)).toEqual([M(1)]);
  });

  it("keeps a mail a person marked done in its bills work, though its labels point to no scene now", async () => {
    const kit = await setup({
      email_messages: [mail(1, { handling_state: "done", state_actor_type: "user" })],
      works: [work(1, { app_id: "bills", matter_key: "acct:1" })],
      work_emails: [link(1, 1)],
    });
    expect(await follow(kit, 1)).toEqual({ action: "skipped", reason: "user_decided", workId: W(1), appId: "bills" });
    expect((await rows("work_emails")).map((l) => l.work_id)).toEqual([W(1)]);
  });

  it("leaves a mail in its generic work when the newly enabled scene ignores it", async () => {
    const kit = await setup(
      { email_messages: [mail(1, { sender_address: BANK })], works: [work(1)], work_emails: [link(1, 1)] },
      [{ disposition: "ignore", fields: {} }],
    );
    expect(await follow(kit, 1)).toMatchObject({ action: "skipped", reason: "scene_ignore", workId: W(1) });
    expect((await rows("work_emails")).map((l) => l.work_id)).toEqual([W(1)]);
    expect((await rows("works"))[0].status).toBe("todo");
  });

  it("gives a scene-opened mail its earlier state back, moves it to its thread's work and dismisses the emptied scene work", async () => {
    const kit = await setup({
      email_messages: [
        mail(1, { in_reply_to: "<m2@mail.test>", handling_state: "open", state_actor_type: "system", state_reason: OPENED }),
        mail(2),
      ],
      works: [work(1, { app_id: "bills", matter_key: "acct:1" }), work(2)],
      work_emails: [link(1, 1), link(2, 2)],
      email_handling_events: [
        { email_message_id: M(1), organization_id: ORG, team_id: TEAM, event_kind: "state", from_state: "open", to_state: "open", reason: OPENED, created_at: "2026-03-01T03:00:00.000Z" },
        { email_message_id: M(1), organization_id: ORG, team_id: TEAM, event_kind: "state", from_state: "triaging", to_state: "open", reason: OPENED, created_at: "2026-03-01T04:00:00.000Z" },
      ],
    });
    await world.standin.control("DELETE", "requests");
    expect(await follow(kit, 1)).toMatchObject({ action: "merged", workId: W(2), via: "thread" });
    // Back to "triaging" on the condition that nobody changed it meanwhile; joining the open
    // thread work then opens it again.
    const [restore] = (await world.standin.requests("*/email_messages")).filter((r) => r.method === "PATCH");
    expect(Object.fromEntries(restore!.query)).toMatchObject({
      "id.eq": M(1),
      "handling_state.eq": "open",
      "state_actor_type.eq": "system",
      "state_reason.eq": OPENED,
    });
    expect(restore!.body).toMatchObject({ handling_state: "triaging", state_actor_type: "system", state_changed_by: null, state_reason: "不再归「账单管家」处理" });
    const moved = (await rows("email_messages")).find((m) => m.id === M(1))!;
    expect([moved.handling_state, moved.state_reason]).toEqual(["open", "并进待处理的工作"]);
    expect((await rows("work_emails")).filter((l) => l.email_id === M(1)).map((l) => l.work_id)).toEqual([W(2)]);
    const old = (await rows("works")).find((w) => w.id === W(1))!;
    expect([old.status, old.close_note, old.email_count]).toEqual(["dismissed", "邮件转到别处了", 0]);
    const events = (await rows("work_events")).filter((e) => e.work_id === W(1)).map((e) => [e.kind, e.actor_type, e.detail?.reason ?? e.detail?.toWorkId ?? null]);
    expect(events).toEqual([
      ["email_removed", "system", "labels_changed"],
      ["moved", "system", W(2)],
      ["closed", "system", null],
    ]);
  });

  it("keeps a mail a person changed meanwhile as it is", async () => {
    const kit = await setup({
      email_messages: [mail(1, { handling_state: "open", state_actor_type: "user", state_reason: null })],
      works: [work(1, { app_id: "bills", matter_key: "acct:1" })],
      work_emails: [link(1, 1)],
      email_handling_events: [
        { email_message_id: M(1), organization_id: ORG, team_id: TEAM, event_kind: "state", from_state: "triaging", to_state: "open", reason: OPENED },
      ],
    });
    // Open by a person's hand: a new generic work takes it, as it is.
    expect(await follow(kit, 1)).toMatchObject({ action: "created", appId: null });
    expect((await rows("email_messages"))[0]).toMatchObject({ handling_state: "open", state_actor_type: "user" });
  });
});

describe("queueLabelFollow", () => {
  it("queues the follow-up in a personal space only, and only logs a refusal", async () => {
    await world.standin.reset({ teams: [personalSpace()], email_messages: [mail(1)] });
    const kit = loadKit(world.host).kit;
    const scope = { organizationId: ORG, teamId: TEAM };
    await world.standin.control("DELETE", "requests");
    await kit.relabel.queueLabelFollow({ emailId: M(1), scope, spaceKind: "team" });
    expect(await world.standin.requests("*/rpc/enqueue_worker_job")).toEqual([]);
    await kit.relabel.queueLabelFollow({ emailId: M(1), scope, spaceKind: "personal" });
    const [queued] = await world.standin.requests("*/rpc/enqueue_worker_job");
    expect(queued.body).toMatchObject({ p_dedupe_key: `work-relabel:${M(1)}`, p_mailbox_id: "box-1", p_priority: 5, p_max_attempts: 5, p_payload: { reason: "labels_changed" } });

    await world.standin.control("POST", "faults", { path: "*/rpc/enqueue_worker_job", status: 500, body: { message: "down" } });
    await expect(kit.relabel.queueLabelFollow({ emailId: M(1), scope, spaceKind: "personal" })).resolves.toBeUndefined();
    expect(world.host.written.some((line) => line.startsWith("[WORKS] 改了分类，排认领任务失败"))).toBe(true);
  });
});
