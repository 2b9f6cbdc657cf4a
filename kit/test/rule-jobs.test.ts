// Work rule jobs, through the tests' bundle against the gateway stand-in: the payload refusals,
// the pure rules (sender domains, subject cover, paging and its strict cursor), the scene seed
// with its claim keys and its next page, the handling seed's screen steps, and the screen step's
// conditional write after the AI agreed.
import { describe, expect, it } from "vitest";
import { loadKit, ORG, TEAM, useStandin } from "./harness";
import { M, W, type Row, enabled, link, mail, personalSpace, plain, scriptExtractions, work } from "./claims-fixture";
import { RULE_PAGE, handlingSameKind, nextCursor, readRuleJob, subjectCovers, unseenRows } from "../src/lib/works/rule-job-rules";

const world = useStandin();
const RUN = "run-1";

function ruleJob(payload: Row, extra: Row = {}): Row {
  return { id: 7, job_type: "work_rule", organization_id: ORG, team_id: TEAM, email_message_id: null, payload, attempts: 1, max_attempts: 3, ...extra };
}
const sceneSeed = (extra: Row = {}) => ({ kind: "scene", step: "seed", run_id: RUN, app_id: "bills", since: "2026-01-01T00:00:00.000Z", ...extra });
const skipRule = (extra: Row = {}) => ({
  kind: "handling", step: "seed", run_id: RUN, handling: "skip", reason: "广告不用处理", current_email_id: M(999), sender_domain: "news.test", ...extra,
});

async function rows(table: string): Promise<Row[]> {
  return (await world.standin.control("GET", `rows/${table}`)) as Row[];
}
const enqueued = async () => (await world.standin.requests("*/rpc/enqueue_worker_job")).map((r) => r.body as Row);

describe("rule job rules", () => {
  it.each([
    ["no run id", { kind: "scene", step: "seed", app_id: "bills" }],
    ["a scene without app", { kind: "scene", step: "seed", run_id: RUN }],
    ["a handling rule without reason", { step: "seed", run_id: RUN, handling: "skip" }],
    ["a handling rule without its handling", { step: "seed", run_id: RUN, reason: "r" }],
    ["a label rule without person", { kind: "label", step: "seed", run_id: RUN, label_keys: ["x"] }],
    ["a label rule without labels", { kind: "label", step: "seed", run_id: RUN, profile_id: "p", label_keys: [" ", 3] }],
    ["an unknown step", { kind: "scene", step: "sweep", run_id: RUN, app_id: "bills" }],
  ])("refuses %s", (_name, payload) => {
    expect(readRuleJob(payload)).toBeNull();
  });

  it("reads any other kind as a handling rule and a bad page as 0", () => {
    expect(readRuleJob({ kind: "odd", step: "seed", run_id: RUN, handling: "handle", reason: "r", page: -2 })).toMatchObject({ kind: "handling", page: 0 });
  });

  it.each([
    ["news.test", true],
    ["mail.news.test", true],
    ["badnews.test", false],
    ["news.test.example", false],
  ])("a skip rule for news.test takes %s: %s", (domain, want) => {
    const row = { id: "m", sender_address: `a@${domain}`, handling_state: "open", state_actor_type: "ai" };
    expect(handlingSameKind([row], { currentEmailId: null, handling: "skip", senderDomain: "news.test", subjectHint: "" }, new Map()).length === 1).toBe(want);
  });

  it("covers subjects by character pairs, digits as one sign", () => {
    expect(subjectCovers("Invoice 2024-05", "invoice 2023-11 attached")).toBe(1);
    expect(subjectCovers("Invoice", "Receipt")).toBeLessThan(0.6);
    expect(subjectCovers("", "anything")).toBe(0);
    expect(subjectCovers("a", "cat")).toBe(0);
  });

  it("pages on: a full page leads on from its last row, strictly when the page brought nothing new", () => {
    const at = "2026-03-01T00:00:00.000Z";
    // Newest first, equal instants by id descending, as the pages are read.
    const page = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `id-${String(n - 1 - i).padStart(3, "0")}`, received_at: at }));
    expect(nextCursor(page(199), null, 199)).toBeNull();
    expect(nextCursor(page(RULE_PAGE), null, RULE_PAGE)).toEqual({ at, id: "id-000", strict: false });
    // Under a cursor at that instant, the rows from the cursor's id up were seen on the page before.
    const cursor = { at, id: "id-000", strict: false };
    expect(unseenRows(page(RULE_PAGE), cursor)).toEqual([]);
    expect(nextCursor(page(RULE_PAGE), cursor, 0)).toEqual({ at, id: "id-000", strict: true });
    expect(unseenRows([{ id: "id-000", received_at: at }, { id: "a", received_at: "2026-02-01T00:00:00.000Z" }], { ...cursor, id: "id-001" })).toHaveLength(2);
    expect(unseenRows(page(3), { ...cursor, strict: true })).toHaveLength(3);
  });
});

describe("runRuleJob", () => {
  async function setup(given: Record<string, Row[]>) {
    await world.standin.reset({ teams: [personalSpace()], ...given });
    await world.standin.control("DELETE", "requests");
    return loadKit(world.host).kit;
  }
  const run = async (kit: Record<string, any>, job: Row) => plain(await kit.workRules.runRuleJob(job));

  it("refuses a bad payload, a job without team and a screen step without mail", async () => {
    const kit = await setup({});
    await expect(kit.workRules.runRuleJob(ruleJob({ step: "seed" }))).rejects.toThrow("规则任务参数不对");
    await expect(kit.workRules.runRuleJob(ruleJob(sceneSeed(), { team_id: null }))).rejects.toThrow("规则任务缺少 team_id");
    await expect(kit.workRules.runRuleJob(ruleJob(skipRule({ step: "screen" })))).rejects.toThrow("规则任务缺少 email_message_id");
    await expect(kit.workRules.runRuleJob(ruleJob({ kind: "label", step: "relabel", run_id: RUN, label_keys: ["x"], profile_id: "p" }))).rejects.toThrow(
      "桌面端不重新打分类：在定时工作流 worker-work-rule 里做",
    );
  });

  const bank = (n: number, extra: Row = {}) =>
    mail(n, { sender_address: "statements@cmbchina.com", subject: `信用卡账单 ${n}`, received_at: new Date(Date.UTC(2026, 2, 1, 0, 0, 250 - n)).toISOString(), ...extra });

  it("queues a claim per bills mail of a full page and the next page, and a short page queues none", async () => {
    const mails = Array.from({ length: 250 }, (_, i) => (i % 5 === 4 ? mail(i + 1, { received_at: new Date(Date.UTC(2026, 2, 1, 0, 0, 249 - i)).toISOString() }) : bank(i + 1)));
    const kit = await setup({ organization_app_purchases: enabled("bills"), email_messages: mails });
    const first = await run(kit, ruleJob(sceneSeed()));
    expect(first).toEqual({ step: "seed", page: 0, scanned: 200, queued: 160, more: true });
    const jobs = await enqueued();
    const claims = jobs.filter((j) => j.p_job_type === "work_claim");
    expect(claims).toHaveLength(160);
    expect(claims[0]).toMatchObject({ p_dedupe_key: `work-scene:${RUN}:${M(1)}`, p_mailbox_id: "box-1", p_priority: 5, p_payload: { reason: "scene_enabled" } });
    const [next] = jobs.filter((j) => j.p_job_type === "work_rule");
    expect(next).toMatchObject({ p_dedupe_key: `work-rule:scene:${RUN}:1`, p_priority: 0, p_max_attempts: 3, p_email_message_id: null });
    expect(next!.p_payload).toMatchObject({ page: 1, cursor: { id: M(200), strict: false } });

    await world.standin.control("DELETE", "requests");
    // The cursor's own row is read again and left out as seen.
    expect(await run(kit, ruleJob(next!.p_payload))).toEqual({ step: "seed", page: 1, scanned: 51, queued: 40, more: false });
    expect((await enqueued()).filter((j) => j.p_job_type === "work_rule")).toEqual([]);
  });

  it("queues each scene claim once when a page runs twice, and never runs a finished one again", async () => {
    const kit = await setup({ organization_app_purchases: enabled("bills"), email_messages: [bank(1), bank(2)] });
    await run(kit, ruleJob(sceneSeed()));
    await world.standin.control("PATCH", `rows/worker_jobs?email_message_id.eq=${M(1)}`, { status: "completed" });
    await run(kit, ruleJob(sceneSeed()));
    const claims = (await rows("worker_jobs")).map((j) => [j.dedupe_key, j.status]).sort();
    expect(claims).toEqual([
      [`work-scene:${RUN}:${M(1)}`, "completed"],
      [`work-scene:${RUN}:${M(2)}`, "queued"],
    ]);
  });

  it("has the runner turn the seed's claims into bills works over its next rounds", async () => {
    const WORKER = "desktop-worker-1";
    const kit = await setup({ organization_app_purchases: enabled("bills"), email_messages: [bank(1), bank(2), bank(3)] });
    await run(kit, ruleJob(sceneSeed()));
    scriptExtractions(world.host, [1, 2, 3].map((n) => ({ mailType: "statement", last4: `000${n}`, period: "2026-03", dueDate: "2030-06-10" })));
    for (const queued of await rows("worker_jobs")) {
      await world.standin.control("PATCH", `rows/worker_jobs?id.eq=${queued.id}`, { status: "running", locked_by: WORKER, locked_until: "2099-01-01T00:00:00.000Z" });
      const outcome = plain(await kit.runClaimedJob({ ...queued, status: "running", locked_by: WORKER, attempts: 1 }, WORKER));
      expect(outcome).toMatchObject({ outcome: "completed", result: { action: "created", appId: "bills" } });
    }
    expect((await rows("works")).map((w) => [w.app_id, w.matter_key]).sort()).toEqual([
      ["bills", "cmb:0001:2026-03"],
      ["bills", "cmb:0002:2026-03"],
      ["bills", "cmb:0003:2026-03"],
    ]);
  });

  it("scans nothing for a scene no longer enabled", async () => {
    const kit = await setup({ email_messages: [bank(1)] });
    expect(await run(kit, ruleJob(sceneSeed()))).toEqual({ step: "seed", page: 0, scanned: 0, queued: 0, more: false });
    expect(await enqueued()).toEqual([]);
  });

  it("queues screen steps for the mails a skip rule could change", async () => {
    const news = (n: number, extra: Row = {}) => mail(n, { sender_address: "promo@mail.news.test", ...extra });
    const kit = await setup({
      email_messages: [news(1), news(2), news(3), news(4, { state_actor_type: "user" }), mail(5), news(6)],
      works: [work(1), work(2, { email_count: 2 })],
      work_emails: [link(2, 1), link(3, 2), link(6, 2)],
    });
    expect(await run(kit, ruleJob(skipRule()))).toMatchObject({ step: "seed", queued: 2, more: false });
    expect((await enqueued()).map((j) => [j.p_dedupe_key, j.p_email_message_id, j.p_payload.step]).sort()).toEqual([
      [`work-rule:screen:${RUN}:${M(1)}`, M(1), "screen"],
      [`work-rule:screen:${RUN}:${M(2)}`, M(2), "screen"],
    ]);
  });

  it("queues a label rule's mails the person may see in relabel steps of 15", async () => {
    const label = (key: string, extra: Row = {}) => ({ organization_id: ORG, team_id: TEAM, key, name: key, enabled: true, visibility: "everyone", visible_profile_ids: [], ...extra });
    const promo = (n: number, extra: Row = {}) => mail(n, { ai_labels: ["promo"], ...extra });
    const kit = await setup({
      email_labels: [label("promo"), label("secret", { visibility: "members", visible_profile_ids: ["someone-else"] })],
      email_messages: [
        ...Array.from({ length: 18 }, (_, i) => promo(i + 1)),
        promo(19, { labels_edited_at: "2026-03-02T00:00:00.000Z" }),
        promo(20, { ai_labels: ["promo", "secret"] }),
        mail(21, { ai_labels: ["other"] }),
      ],
    });
    const payload = { kind: "label", step: "seed", run_id: RUN, label_keys: ["promo"], profile_id: "p-1", current_email_id: M(18) };
    expect(await run(kit, ruleJob(payload))).toEqual({ step: "seed", page: 0, scanned: 20, queued: 17, more: false });
    const steps = (await enqueued()).map((j) => [j.p_dedupe_key, j.p_payload.step, j.p_payload.email_ids.length]).sort();
    expect(steps).toEqual([
      [`work-rule:relabel:${RUN}:0:0`, "relabel", 15],
      [`work-rule:relabel:${RUN}:0:1`, "relabel", 2],
    ]);
  });

  describe("the screen step", () => {
    const screen = (n: number) => ruleJob(skipRule({ step: "screen" }), { email_message_id: M(n) });
    async function screenSetup(decision: Row) {
      const kit = await setup({
        email_messages: [mail(1, { sender_address: "promo@news.test" })],
        works: [work(1)],
        work_emails: [link(1, 1)],
        ai_guidance_versions: [{ id: "g-1", organization_id: ORG, team_id: TEAM, status: "active", version_no: 3, content: {} }],
      });
      const asked: Row[] = [];
      world.host.operations.set("previewScreening", (payload) => {
        asked.push(payload);
        return decision;
      });
      return { kit, asked };
    }

    it("dismisses an untouched one-mail work the AI agrees to skip, writing only over the AI's state", async () => {
      const { kit, asked } = await screenSetup({ decision: { state: "triaging" }, outcome: { actionType: "noise", importance: "low" } });
      expect(await run(kit, screen(1))).toEqual({ step: "screen", action: "changed", workId: W(1) });
      expect(asked).toEqual([{ teamId: TEAM, emailId: M(1), guidance: expect.any(Object) }]);
      const [patch] = (await world.standin.requests("*/email_messages")).filter((r) => r.method === "PATCH");
      expect(Object.fromEntries(patch!.query)).toMatchObject({ "id.eq": M(1), "team_id.eq": TEAM, "state_actor_type.eq": "ai", "handling_state.in": "open" });
      expect((await rows("email_messages"))[0]).toMatchObject({
        handling_state: "no_action", state_actor_type: "rule", state_reason: "广告不用处理", action_type: "noise", ai_guidance_version_id: "g-1",
      });
      expect((await rows("works"))[0]).toMatchObject({ status: "dismissed", close_note: "广告不用处理" });
    });

    it("skips when the AI disagrees, and when a person reopened the mail meanwhile", async () => {
      const { kit } = await screenSetup({ decision: { state: "triaging" }, outcome: { actionType: "fyi", importance: "high" } });
      expect(await run(kit, screen(1))).toEqual({ step: "screen", action: "skipped", reason: "ai_disagrees" });

      // A person takes the mail over while the AI screens it: the read after the AI sees it.
      world.host.operations.set("previewScreening", () => ({ decision: { state: "no_action" } }));
      await world.standin.control("POST", "faults", {
        path: "*/email_messages",
        method: "GET",
        skip: 1,
        times: 1,
        change: { table: "email_messages", where: { "id.eq": M(1) }, set: { state_actor_type: "user" } },
      });
      expect(await run(kit, screen(1))).toEqual({ step: "screen", action: "skipped", reason: "changed" });
      expect((await rows("email_messages"))[0].handling_state).toBe("open");
      expect((await rows("works"))[0].status).toBe("todo");
    });
  });
});
