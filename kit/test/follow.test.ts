// Following a person's change of a mail's state, through the tests' bundle against the gateway
// stand-in: the step table, the work closing, dismissed or reopening with its mail, the claim of
// a reopened mail without a work, its fallback to a queued claim, and every failure turned into a
// notice or nothing.
import { describe, expect, it } from "vitest";
import { loadKit, ORG, PROFILE, TEAM, useStandin } from "./harness";
import { BANK, M, W, type Row, claimJob, enabled, link, mail, personalSpace, plain, scriptExtractions, testScene, uuid, work } from "./claims-fixture";
import { followNote, followStep } from "../src/lib/works/follow-rules";

const world = useStandin();

async function rows(table: string): Promise<Row[]> {
  return (await world.standin.control("GET", `rows/${table}`)) as Row[];
}

describe("followStep", () => {
  const open = (emailCount: number) => ({ status: "todo", emailCount });
  it.each([
    ["done", "done", open(1), null, "done"],
    ["done", "done", open(3), "email", null],
    ["done", "done", open(3), "matter", "done"],
    ["done", "snoozed", open(1), null, null],
    ["done", "done", { status: "done", emailCount: 1 }, null, null],
    ["done", "done", null, null, null],
    ["no_action", "no_action", open(1), null, "dismiss"],
    ["no_action", "no_action", open(2), null, null],
    ["reopen", "open", null, null, "claim"],
    ["reopen", "open", { status: "done", emailCount: 4 }, null, "reopen"],
    ["reopen", "open", open(1), null, null],
    ["reopen", "triaging", null, null, null],
    ["undo_no_action", "triaging", { status: "dismissed", emailCount: 1 }, null, "reopen"],
    ["undo_no_action", "snoozed", { status: "done", emailCount: 1 }, null, "reopen"],
    ["undo_no_action", "done", { status: "dismissed", emailCount: 1 }, null, null],
    ["undo_no_action", "open", null, null, null],
    ["triage", "triaging", { status: "done", emailCount: 1 }, null, null],
  ] as const)("%s to %s on %j, scope %s: %s", (action, state, given, scope, want) => {
    expect(followStep({ action, state, work: given, scope })).toBe(want);
  });

  it("makes the close note of the trimmed reason, at most 500 characters", () => {
    expect([followNote("  paid  "), followNote("   "), followNote(null), followNote("字".repeat(600))?.length]).toEqual([
      "paid",
      null,
      null,
      500,
    ]);
  });
});

describe("followEmail", () => {
  const scope = { organizationId: ORG, teamId: TEAM };
  const input = (n: number, action: string, state: string, more: Row = {}) => ({
    emailId: M(n),
    scope,
    action,
    state,
    profileId: PROFILE,
    reason: null,
    handlingScope: null,
    ...more,
  });
  async function setup(given: Record<string, Row[]>) {
    await world.standin.reset({ teams: [personalSpace()], ...given });
    await world.standin.control("DELETE", "requests");
    return loadKit(world.host).kit;
  }
  const follow = async (kit: Record<string, any>, given: Row) => plain(await kit.followEmail(given));
  // A work of `n` mails, the first already in the state the person just gave it.
  const workOf = (n: number, status: string, firstState: string, extra: Row = {}) => ({
    works: [work(1, { status, email_count: n, due_at: "2030-06-10T15:59:59.000Z", ...extra })],
    email_messages: Array.from({ length: n }, (_, i) => mail(i + 1, { handling_state: i === 0 ? firstState : "open" })),
    work_emails: Array.from({ length: n }, (_, i) => link(i + 1, 1)),
    work_reminders: [
      { id: uuid("6", 1), organization_id: ORG, team_id: TEAM, work_id: W(1), status: "pending", remind_at: "2030-06-09T01:00:00.000Z", days_before: 1, dedupe_key: "seeded" },
    ],
  });

  it("closes the work of the only mail marked done, with the trimmed reason as its note", async () => {
    const kit = await setup(workOf(1, "todo", "done"));
    expect(await follow(kit, input(1, "done", "done", { reason: "  paid by card  ", handlingScope: "email" }))).toEqual({
      step: "done",
      workId: W(1),
      changed: true,
      notice: "，所属工作一起完成了",
    });
    expect((await rows("works"))[0]).toMatchObject({ status: "done", close_note: "paid by card" });
  });

  it("leaves a three-mail work open for one mail, and closes it with its mails and reminders for the matter", async () => {
    const kit = await setup(workOf(3, "todo", "done"));
    expect(await follow(kit, input(1, "done", "done", { handlingScope: "email" }))).toBeNull();
    expect((await rows("works"))[0].status).toBe("todo");

    expect(await follow(kit, input(1, "done", "done", { handlingScope: "matter" }))).toMatchObject({ step: "done", changed: true });
    const mails = await rows("email_messages");
    expect(mails.filter((m) => m.id !== M(1)).map((m) => [m.handling_state, m.state_reason])).toEqual([
      ["done", "随工作关闭：已完成"],
      ["done", "随工作关闭：已完成"],
    ]);
    expect((await rows("work_reminders")).filter((r) => r.status === "pending")).toEqual([]);
  });

  it.each([
    ["dismisses the work of the only mail without action", "todo", "no_action", "no_action", "no_action", "dismiss", "dismissed", "，所属工作标为不处理了"],
    ["reopens a done work whose mail was opened again, without a note", "done", "open", "reopen", "open", "reopen", "todo", "，所属工作重新打开了"],
    ["reopens a dismissed work when its mail's no-action is undone", "dismissed", "triaging", "undo_no_action", "triaging", "reopen", "todo", "，所属工作重新打开了"],
  ] as const)("%s", async (_name, status, mailState, action, state, step, after, notice) => {
    const kit = await setup(workOf(1, status, mailState, { close_note: status === "todo" ? null : "old" }));
    expect(await follow(kit, input(1, action, state, { reason: "why" }))).toEqual({ step, workId: W(1), changed: true, notice });
    const [changed] = await rows("works");
    expect(changed.status).toBe(after);
    if (step === "reopen") expect(changed.close_note ?? null).toBeNull();
  });

  it("claims a reopened mail without a work into a new one", async () => {
    const kit = await setup({ email_messages: [mail(1)] });
    const result = await follow(kit, input(1, "reopen", "open"));
    const [made] = await rows("works");
    expect(result).toEqual({ step: "claim", workId: made.id, changed: true, notice: "，已记成工作" });
  });

  it("reopens the closed work a reopened mail joins along its thread", async () => {
    const kit = await setup({
      organization_app_purchases: enabled("bills"),
      email_messages: [mail(1, { sender_address: BANK, handling_state: "done" }), mail(2, { sender_address: BANK, in_reply_to: "<m1@mail.test>" })],
      works: [work(1, { app_id: "bills", matter_key: "acct:1", status: "done" })],
      work_emails: [link(1, 1)],
    });
    scriptExtractions(world.host, [{ disposition: "attach", fields: { account: "1", dueDate: "2030-06-10" } }]);
    expect(await follow(kit, input(2, "reopen", "open", { scenes: [testScene("bills", "账单管家")] }))).toEqual({
      step: "reopen",
      workId: W(1),
      changed: true,
      notice: "，所属工作重新打开了",
    });
    expect((await rows("works"))[0].status).toBe("todo");
  });

  it("queues the claim when claiming at once fails, and says so when queueing fails too", async () => {
    const kit = await setup({ email_messages: [mail(1, { mailbox_id: "box-7" })] });
    await world.standin.control("POST", "faults", { path: "*/works", method: "POST", status: 500, body: { message: "down" } });
    expect(await follow(kit, input(1, "reopen", "open"))).toEqual({ step: "claim", workId: null, changed: false, notice: "，稍后会出现在工作台" });
    const [queued] = await world.standin.requests("*/rpc/enqueue_worker_job");
    expect(queued.body).toMatchObject({
      p_job_type: "work_claim",
      p_dedupe_key: `work-claim:${M(1)}`,
      p_organization_id: ORG,
      p_team_id: TEAM,
      p_mailbox_id: "box-7",
      p_email_message_id: M(1),
      p_related_id: null,
      p_priority: 5,
      p_max_attempts: 5,
      p_payload: { reason: "manual_reopen" },
    });

    await world.standin.control("POST", "faults", { path: "*/rpc/enqueue_worker_job", status: 500, body: { message: "down" } });
    expect(await follow(kit, input(1, "reopen", "open"))).toEqual({
      step: "claim",
      workId: null,
      changed: false,
      notice: "，所属工作没跟着变，请到工作台处理",
    });
  });

  it("queues a reopened mail's finished claim again, and the runner's next round claims the mail", async () => {
    const WORKER = "desktop-worker-1";
    const kit = await setup({
      email_messages: [mail(1)],
      worker_jobs: [{ ...claimJob(1, 1, "completed"), dedupe_key: `work-claim:${M(1)}`, attempts: 1 }],
    });
    await world.standin.control("POST", "faults", { path: "*/works", method: "POST", status: 500, times: 1, body: { message: "down" } });
    expect(await follow(kit, input(1, "reopen", "open"))).toMatchObject({ notice: "，稍后会出现在工作台" });
    const [job] = await rows("worker_jobs");
    expect([job.status, job.attempts, job.payload]).toEqual(["queued", 0, { reason: "manual_reopen" }]);

    // The runner's round: the job is claimed and run.
    await world.standin.control("PATCH", "rows/worker_jobs?id.eq=1", { status: "running", locked_by: WORKER, locked_until: "2099-01-01T00:00:00.000Z" });
    const claimed = { ...job, status: "running", locked_by: WORKER, attempts: 1 };
    expect(plain(await kit.runClaimedJob(claimed, WORKER))).toMatchObject({ outcome: "completed", result: { action: "created" } });
    expect((await rows("work_emails")).map((l) => l.email_id)).toEqual([M(1)]);
  });

  it("turns a failed work read into nothing and a lost status write into the failed notice", async () => {
    const kit = await setup(workOf(1, "todo", "done"));
    await world.standin.control("POST", "faults", { path: "*/work_emails", method: "GET", status: 500, times: 1, body: { message: "down" } });
    expect(await follow(kit, input(1, "done", "done"))).toBeNull();

    // Another writer changes the work between its read and the write.
    await world.standin.control("POST", "faults", { path: "*/works", method: "PATCH", status: 200, body: [], times: 1 });
    expect(await follow(kit, input(1, "done", "done"))).toEqual({
      step: "done",
      workId: W(1),
      changed: false,
      notice: "，所属工作没跟着变，请到工作台处理",
    });
    expect((await rows("email_messages"))[0].handling_state).toBe("done");
  });

  it("gives nothing for a work already done", async () => {
    const kit = await setup(workOf(1, "done", "done"));
    expect(await follow(kit, input(1, "done", "done"))).toBeNull();
    expect((await world.standin.requests()).filter((r) => r.method !== "GET")).toEqual([]);
  });
});
