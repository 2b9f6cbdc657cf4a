// The kit's job dispatch over the tests' bundle, against the gateway stand-in's queue: scope
// checks before a run, how rate limits, thread waits and failures end the job, the error text
// the queue keeps, and the fallbacks for procedures an older gateway lacks. The claim and rule
// handlers are fakes set on the bundle's handler table.
import { beforeEach, describe, expect, it } from "vitest";
import { loadKit, ORG, TEAM, useStandin } from "./harness";

const OTHER_TEAM = "00000000-0000-4000-8000-0000000000b2";
const MAIL = "00000000-0000-4000-8000-0000000000e1";
const MAILBOX = "00000000-0000-4000-8000-0000000000e2";
const WORKER = "desktop-00000000-0000-4000-8000-0000000000f1";

const world = useStandin();
let kit: Record<string, any>;
let handled: Array<{ handler: string; args: unknown[] }>;

function job(extra: Record<string, unknown> = {}) {
  return {
    id: 41,
    job_type: "work_claim",
    organization_id: ORG,
    team_id: TEAM,
    mailbox_id: MAILBOX,
    email_message_id: MAIL,
    related_id: null,
    payload: {},
    status: "running",
    priority: 5,
    attempts: 1,
    max_attempts: 5,
    available_at: "2026-01-01T00:00:00.000Z",
    locked_by: WORKER,
    locked_until: "2099-01-01T00:00:00.000Z",
    last_error: null,
    ...extra,
  };
}

function mail(extra: Record<string, unknown> = {}) {
  return { id: MAIL, organization_id: ORG, team_id: TEAM, mailbox_id: MAILBOX, provider_message_id: "p1", ...extra };
}

async function seed(rows: { job?: Record<string, unknown>; mail?: Record<string, unknown> | null; more?: Record<string, unknown[]> } = {}) {
  await world.standin.reset(
    {
      worker_jobs: [job(rows.job)],
      ...(rows.mail === null ? {} : { email_messages: [mail(rows.mail)] }),
      ...rows.more,
    },
    [OTHER_TEAM],
  );
  kit = loadKit(world.host).kit;
  handled = [];
  const record =
    (handler: string) =>
    async (...args: unknown[]) => {
      handled.push({ handler, args });
      return { action: "created", workId: "w1" };
    };
  kit.jobs.jobHandlers.claimEmailToWork = record("claimEmailToWork");
  kit.jobs.jobHandlers.followLabelChange = record("followLabelChange");
  kit.jobs.jobHandlers.runRuleJob = record("runRuleJob");
}

// An Error of the bundle's own realm, as the kit's modules raise them.
function kitError(message: string): Error {
  const KitError = Object.getPrototypeOf(kit.llmGate.LlmRateLimited.prototype).constructor;
  return new KitError(message);
}

function failWith(error: () => unknown) {
  kit.jobs.jobHandlers.claimEmailToWork = async () => {
    throw error();
  };
}

async function stored(): Promise<Record<string, any>> {
  const rows = (await world.standin.control("GET", "rows/worker_jobs")) as Array<Record<string, any>>;
  return rows[0];
}

async function rpcBodies(name: string): Promise<Array<Record<string, unknown>>> {
  return (await world.standin.requests(`*/rpc/${name}`)).map((r) => r.body as Record<string, unknown>);
}

async function missing(procedure: string) {
  await world.standin.control("POST", "scripts", {
    name: procedure,
    target: "rpc",
    sticky: true,
    reply: { status: 404, body: { code: "PGRST202", message: `Could not find the function public.${procedure}` } },
  });
}

const run = async (row = job()) => JSON.parse(JSON.stringify(await kit.runClaimedJob(row, WORKER)));

describe("the job's scope", () => {
  beforeEach(() => seed());

  it("runs a claim in its own scope and completes it", async () => {
    expect(await run()).toEqual({ outcome: "completed", result: { action: "created", workId: "w1" } });
    expect((await stored()).status).toBe("completed");
    expect(await rpcBodies("complete_worker_job")).toEqual([{ p_job_id: 41, p_worker_id: WORKER }]);
  });

  it("skips and completes the claim of a deleted mail", async () => {
    await seed({ mail: { deleted_at: "2026-01-02T00:00:00.000Z" } });
    expect(await run()).toEqual({ outcome: "skipped", reason: "邮件已删除，不再处理" });
    expect(handled).toEqual([]);
    expect((await stored()).status).toBe("completed");
  });

  it("hands a mail that moved team to that team's queue", async () => {
    await seed({ mail: { team_id: OTHER_TEAM } });
    expect(await run()).toEqual({ outcome: "requeued", reason: "对象已换到别的团队，按新归属重新排队" });
    expect(handled).toEqual([]);
    const row = await stored();
    expect([row.status, row.team_id, row.organization_id]).toEqual(["queued", OTHER_TEAM, ORG]);
    expect(await rpcBodies("requeue_worker_job_scope")).toEqual([
      {
        p_job_id: 41,
        p_worker_id: WORKER,
        p_organization_id: ORG,
        p_team_id: OTHER_TEAM,
        p_reason: "对象已换到别的团队，按新归属重新排队",
      },
    ]);
  });

  it("runs the job where it is when the gateway cannot requeue", async () => {
    await seed({ mail: { team_id: OTHER_TEAM } });
    await missing("requeue_worker_job_scope");
    expect((await run()).outcome).toBe("completed");
    expect(handled.map((h) => h.handler)).toEqual(["claimEmailToWork"]);
    expect((await stored()).team_id).toBe(TEAM);
  });

  it("runs a scene seed, which has no mail of its own", async () => {
    await seed({ mail: null });
    const seedJob = job({ job_type: "work_rule", email_message_id: null, payload: { kind: "scene", step: "seed" } });
    expect((await run(seedJob)).outcome).toBe("completed");
    expect(handled.map((h) => h.handler)).toEqual(["runRuleJob"]);
  });

  it("stops the sweeps of an archived team", async () => {
    await seed({ more: { teams: [{ id: TEAM, organization_id: ORG, name: "T", status: "archived" }] } });
    expect(await run(job({ job_type: "mail_alert_sweep" }))).toEqual({
      outcome: "skipped",
      reason: "团队已归档或不属于这个组织，不再催办",
    });
  });
});

describe("handlers", () => {
  beforeEach(() => seed());

  it("gives a claim its thread wait on every attempt but the last", async () => {
    for (const [attempts, options] of [
      [4, { waitForThread: true, finalAttempt: false }],
      [5, { waitForThread: false, finalAttempt: true }],
      [6, { waitForThread: false, finalAttempt: true }],
    ] as const) {
      await seed();
      await run(job({ attempts }));
      expect(handled.map((h) => [h.handler, h.args]), String(attempts)).toEqual([["claimEmailToWork", [MAIL, options]]]);
    }
  });

  it("follows a label change for the label and scene reasons", async () => {
    for (const reason of ["labels_changed", "scene_enabled"]) {
      await seed();
      await run(job({ payload: { reason } }));
      expect(handled.map((h) => h.handler)).toEqual(["followLabelChange"]);
    }
  });

  it("fails a job type the desktop does not run, and a claim without its mail", async () => {
    await seed({ more: { mailbox_connections: [{ id: MAILBOX, organization_id: ORG, team_id: TEAM, email: "a@b.test" }] } });
    expect(await run(job({ job_type: "mailbox_sync" }))).toEqual({ outcome: "failed", error: "桌面端不处理 mailbox_sync 任务" });
    const failed = await stored();
    expect([failed.status, failed.last_error]).toEqual(["queued", "桌面端不处理 mailbox_sync 任务"]);

    await seed({ mail: null });
    expect(await run(job({ email_message_id: "" }))).toEqual({ outcome: "failed", error: "认领任务缺少 email_message_id" });
  });

  it("runs the real handlers without the fakes: a rule job with a bad payload fails", async () => {
    kit = loadKit(world.host).kit;
    expect(await run(job({ job_type: "work_rule", email_message_id: null }))).toEqual({ outcome: "failed", error: "规则任务参数不对" });
  });
});

describe("how a run ends", () => {
  beforeEach(() => seed());

  it("postpones model rate limits by their delay, clamped, and pauses claims by the delay itself", async () => {
    const busy = "模型这次太忙，请稍后再试";
    const cases: Array<[string, () => unknown, number, number, string]> = [
      ["AI_RATE_LIMITED", () => Object.assign(kitError("限流"), { code: "AI_RATE_LIMITED" }), 30, 30, "限流"],
      ["a bare code", () => ({ code: "AI_RATE_LIMITED" }), 30, 30, busy],
      ["a long delay", () => new kit.llmGate.LlmRateLimited(5000), 5000, 3600, busy],
      ["no delay", () => new kit.llmGate.LlmRateLimited(0), 30, 30, busy],
      ["the default delay", () => new kit.llmGate.LlmRateLimited(), 90, 90, busy],
    ];
    for (const [name, error, pause, postponed, reason] of cases) {
      await seed();
      failWith(error);
      expect(await run(), name).toEqual({ outcome: "requeued", reason, pauseClaimsForSeconds: pause });
      expect((await rpcBodies("postpone_worker_job"))[0]?.p_seconds, name).toBe(postponed);
      expect((await stored()).status, name).toBe("queued");
    }
  });

  it("postpones a deferred claim by 15 seconds without pausing claims", async () => {
    failWith(() => new kit.claimRules.WorkClaimDeferred());
    expect(await run()).toEqual({ outcome: "requeued", reason: "回复的那封还在排队认领，稍后再认领这封" });
    expect((await rpcBodies("postpone_worker_job"))[0]?.p_seconds).toBe(15);
  });

  it("postpones by a guarded write when the procedure is missing", async () => {
    await missing("postpone_worker_job");
    failWith(() => new kit.llmGate.LlmRateLimited(60));
    const before = Date.now();
    expect((await run()).outcome).toBe("requeued");
    const patch = (await world.standin.requests("*/worker_jobs")).find((r) => r.method === "PATCH")!;
    expect(patch.query).toEqual([
      ["id.eq", "41"],
      ["locked_by.eq", WORKER],
      ["status.eq", "running"],
    ]);
    expect(patch.headers.prefer).toBe("return=representation");
    const row = await stored();
    expect([row.status, row.locked_by, row.locked_until]).toEqual(["queued", null, null]);
    expect(Date.parse(row.available_at) - before).toBeGreaterThanOrEqual(59_000);

    // Another worker's job is left alone; the limit then counts as a failure.
    await seed({ job: { locked_by: "desktop-other" } });
    await missing("postpone_worker_job");
    failWith(() => new kit.llmGate.LlmRateLimited(60));
    expect(await run()).toEqual({ outcome: "failed", error: "模型这次太忙，请稍后再试" });
  });

  it("cuts a long error to 2000 UTF-16 units, never halving a character", async () => {
    const text = "x".repeat(1999) + "😀" + "y".repeat(1000);
    failWith(() => kitError(text));
    expect(await run()).toEqual({ outcome: "failed", error: text });
    const sent = (await rpcBodies("fail_worker_job"))[0].p_error as string;
    expect(sent).toBe("x".repeat(1999));
    expect((await stored()).last_error).toBe("x".repeat(1999));
  });

  it("reports a lost lease at completion as a failure", async () => {
    await seed({ job: { locked_by: "desktop-other" } });
    expect(await run()).toEqual({ outcome: "failed", error: "任务完成时租约已失效" });
    expect(handled.length).toBe(1);
    expect((await stored()).status).toBe("running");
  });

  it("logs a failure it cannot write to the queue and still answers failed", async () => {
    await world.standin.control("POST", "scripts", { name: "fail_worker_job", target: "rpc", reply: { status: 500, body: { message: "down" } } });
    failWith(() => kitError("boom"));
    expect(await run()).toEqual({ outcome: "failed", error: "boom" });
    expect(world.host.written.some((line) => line.startsWith("[worker] 任务 41 写入失败状态失败"))).toBe(true);
  });
});
