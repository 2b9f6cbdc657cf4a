import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Json } from "../util.js";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000c1";
const TEAM = "00000000-0000-4000-8000-0000000000c2";
const OTHER_TEAM = "00000000-0000-4000-8000-0000000000c3";
const MAIL = "00000000-0000-4000-8000-0000000000c4";
const NEW_MAILBOX = "00000000-0000-4000-8000-0000000000c5";

describe("the worker queue", () => {
  const h = useStandin();

  async function world(): Promise<string> {
    return h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
  }

  function enqueueArgs(jobType: string, key: string, extra: Record<string, Json> = {}): Record<string, Json> {
    return {
      p_job_type: jobType,
      p_dedupe_key: key,
      p_organization_id: ORG,
      p_team_id: TEAM,
      p_mailbox_id: NEW_MAILBOX,
      p_email_message_id: MAIL,
      p_related_id: null,
      p_priority: 5,
      p_available_at: "2030-01-01T00:00:00.000Z",
      p_max_attempts: 4,
      p_payload: { reason: "again" },
      ...extra,
    };
  }

  async function rows(): Promise<any[]> {
    return (await h.control("GET", "rows/worker_jobs")).json;
  }

  it("keeps one row per key and re-arms only a finished claim under the mail's own key", async () => {
    const keys: Array<[string, string]> = [
      ["work_claim", `work-claim:${MAIL}`],
      ["work_claim", `work-relabel:${MAIL}`],
      ["work_claim", `work-scene:run-1:${MAIL}`],
      ["work_rule", `work-rule:scene:run-1:0`],
    ];
    const statuses = ["queued", "running", "completed", "failed", "cancelled"];
    const old = {
      organization_id: ORG,
      team_id: TEAM,
      mailbox_id: "old-mailbox",
      email_message_id: MAIL,
      priority: 0,
      attempts: 3,
      max_attempts: 5,
      available_at: "2020-01-01T00:00:00.000Z",
      payload: { reason: "first" },
      locked_by: "desktop-old",
      locked_until: "2020-01-01T00:15:00.000Z",
      started_at: "2020-01-01T00:00:00.000Z",
      last_error: "boom",
    };
    let id = 100;
    for (const [jobType, key] of keys) {
      for (const status of statuses) {
        await h.control("POST", "reset");
        const t = await world();
        const row = { ...old, id: ++id, job_type: jobType, dedupe_key: key, status };
        await h.control("POST", "rows/worker_jobs", row);
        const answer = await h.table("POST", "rpc/enqueue_worker_job", { token: t, body: enqueueArgs(jobType, key) });
        const label = `${key} ${status}`;
        assert.equal(answer.status, 200, label);
        assert.equal(answer.json, row.id, label);
        const after = await rows();
        assert.equal(after.length, 1, label);
        const rearmed = jobType === "work_claim" && !key.startsWith("work-scene:") && ["completed", "failed", "cancelled"].includes(status);
        if (rearmed) {
          assert.equal(after[0].status, "queued", label);
          assert.equal(after[0].attempts, 0, label);
          assert.equal(after[0].id, row.id, label);
          assert.equal(after[0].dedupe_key, key, label);
          assert.equal(after[0].mailbox_id, NEW_MAILBOX, label);
          assert.equal(after[0].priority, 5, label);
          assert.equal(after[0].max_attempts, 4, label);
          assert.equal(after[0].available_at, "2030-01-01T00:00:00.000Z", label);
          assert.deepEqual(after[0].payload, { reason: "again" }, label);
          for (const cleared of ["locked_by", "locked_until", "started_at", "last_error"]) {
            assert.equal(after[0][cleared], null, `${label}: ${cleared}`);
          }
        } else {
          for (const [column, value] of Object.entries(row)) assert.deepEqual(after[0][column], value, `${label}: ${column}`);
        }
      }
    }
  });

  it("queues a new key as a fresh serial row and refuses other teams", async () => {
    const token = await world();
    const first = await h.table("POST", "rpc/enqueue_worker_job", { token, body: enqueueArgs("work_claim", "work-claim:a") });
    const second = await h.table("POST", "rpc/enqueue_worker_job", { token, body: enqueueArgs("work_claim", "work-claim:b") });
    assert.equal(typeof first.json, "number");
    assert.equal(second.json, first.json + 1);
    const stored = await rows();
    assert.deepEqual(stored.map((r) => [r.status, r.attempts]), [["queued", 0], ["queued", 0]]);
    const foreign = await h.table("POST", "rpc/enqueue_worker_job", {
      token,
      body: enqueueArgs("work_claim", "work-claim:c", { p_team_id: OTHER_TEAM }),
    });
    assert.equal(foreign.status, 403);
  });

  it("finishes a job only for the worker that holds it, and fails it for good after its last attempt", async () => {
    const token = await world();
    const job = (id: number, status: string, attempts: number, lockedBy: string | null) => ({
      id,
      job_type: "work_claim",
      organization_id: ORG,
      team_id: TEAM,
      status,
      attempts,
      max_attempts: 3,
      locked_by: lockedBy,
      locked_until: lockedBy === null ? null : "2099-01-01T00:00:00.000Z",
      last_error: null,
    });
    await h.control("POST", "rows/worker_jobs", [job(1, "running", 1, "w1"), job(2, "running", 3, "w1"), job(3, "queued", 0, null)]);
    const call = async (name: string, body: Record<string, Json>) =>
      (await h.table("POST", `rpc/${name}`, { token, body })).json;

    assert.equal(await call("complete_worker_job", { p_job_id: 1, p_worker_id: "w2" }), false);
    assert.equal(await call("postpone_worker_job", { p_job_id: 3, p_worker_id: "w1", p_seconds: 30 }), false);
    assert.equal(await call("fail_worker_job", { p_job_id: 1, p_worker_id: "w1", p_error: "once" }), true);
    assert.equal(await call("fail_worker_job", { p_job_id: 2, p_worker_id: "w1", p_error: "last" }), true);
    let stored = await rows();
    assert.deepEqual(
      stored.map((r) => [r.id, r.status, r.last_error, r.locked_by]),
      [
        [1, "queued", "once", null],
        [2, "failed", "last", null],
        [3, "queued", null, null],
      ],
    );
    // A failed-and-requeued job is no longer held: its worker cannot complete it.
    assert.equal(await call("complete_worker_job", { p_job_id: 1, p_worker_id: "w1" }), false);

    await h.control("PATCH", "rows/worker_jobs?id.eq=1", { status: "running", locked_by: "w1" });
    assert.equal(await call("requeue_worker_job_scope", { p_job_id: 1, p_worker_id: "w1", p_organization_id: ORG, p_team_id: OTHER_TEAM, p_reason: "moved" }), true);
    stored = await rows();
    assert.deepEqual([stored[0].status, stored[0].team_id, stored[0].attempts], ["queued", OTHER_TEAM, 0]);
  });

  describe("the gateway's own claim jobs after screening", () => {
    // One screening write-back per row: the mail's state before, what the desktop writes, and
    // whether a claim job is queued for it.
    const cases: Array<{ name: string; state: string; written: Record<string, Json>; apps?: string[]; off?: string[]; queued: boolean }> = [
      { name: "needs action or a reply", state: "triaging", written: { processing_status: "completed", handling_state: "open" }, queued: true },
      { name: "an AI suggestion waiting for the user", state: "triaging", written: { processing_status: "completed" }, queued: false },
      { name: "no action", state: "triaging", written: { processing_status: "completed", handling_state: "no_action" }, queued: false },
      {
        name: "no action, but an app of the organization may take it",
        state: "triaging",
        written: { processing_status: "completed", handling_state: "no_action" },
        apps: ["smart-inbox", "bills"],
        queued: true,
      },
      {
        name: "no action, and the organization switched its bills app off",
        state: "triaging",
        written: { processing_status: "completed", handling_state: "no_action" },
        apps: ["bills"],
        off: ["bills"],
        queued: false,
      },
      { name: "a write that is no screening result", state: "open", written: { subject: "renamed" }, queued: false },
    ];
    for (const c of cases) {
      it(`${c.name}: ${c.queued ? "one claim" : "no claim"}`, async () => {
        const token = await world();
        if (c.apps) await h.control("POST", "seed", { settings: { appsOnEverywhere: c.apps } });
        for (const app of c.off ?? []) {
          await h.control("POST", "seed", { rows: { organization_app_purchases: [{ organization_id: ORG, app_id: app, enabled: false }] } });
        }
        await h.control("POST", "seed", {
          rows: {
            email_messages: [
              { id: MAIL, organization_id: ORG, team_id: TEAM, mailbox_id: NEW_MAILBOX, subject: "Invoice", handling_state: c.state, processing_status: "pending" },
            ],
          },
        });
        const patched = await h.table("PATCH", "email_messages", { token, query: { "id.eq": MAIL }, body: c.written });
        assert.equal(patched.status, 204, patched.text);
        const jobs = await rows();
        if (!c.queued) return assert.deepEqual(jobs, []);
        assert.equal(jobs.length, 1);
        assert.equal(jobs[0].job_type, "work_claim");
        assert.equal(jobs[0].dedupe_key, `work-claim:${MAIL}`);
        assert.equal(jobs[0].email_message_id, MAIL);
        assert.equal(jobs[0].mailbox_id, NEW_MAILBOX);
        assert.equal(jobs[0].status, "queued");
      });
    }

    it("queues once per mail and re-arms the finished claim when the mail is screened again", async () => {
      const token = await world();
      await h.control("POST", "seed", {
        rows: { email_messages: [{ id: MAIL, organization_id: ORG, team_id: TEAM, handling_state: "triaging", processing_status: "pending" }] },
      });
      const screen = () =>
        h.table("PATCH", "email_messages", { token, query: { "id.eq": MAIL }, body: { processing_status: "completed", handling_state: "open" } });
      await screen();
      await screen(); // already completed: no second queueing
      assert.equal((await rows()).length, 1);
      await h.control("PATCH", `rows/worker_jobs?dedupe_key.eq=work-claim:${MAIL}`, { status: "completed", attempts: 2 });
      await h.table("PATCH", "email_messages", { token, query: { "id.eq": MAIL }, body: { processing_status: "pending" } });
      await screen();
      const jobs = await rows();
      assert.equal(jobs.length, 1);
      assert.equal(jobs[0].status, "queued");
      assert.equal(jobs[0].attempts, 0);
    });
  });
});
