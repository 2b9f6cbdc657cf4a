import assert from "node:assert/strict";
import { describe, it } from "node:test";
import type { Json } from "../util.js";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000e1";
const TEAM = "00000000-0000-4000-8000-0000000000e2";

describe("mail workflows and their links", () => {
  const h = useStandin();

  it("lets only a team admin write, one name per team", async () => {
    const admin = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
    const member = await h.signedIn("bob@example.test", "p-bob", [[ORG, TEAM, "member"]]);
    const row = { organization_id: ORG, team_id: TEAM, name: "Bills", label_keys: ["bill"] };
    const prefer = "return=representation";
    const refused = await h.table("POST", "mail_workflows", { token: member, body: row, prefer });
    assert.equal(refused.status, 403);
    assert.equal(refused.json.code, "42501");

    const made = await h.table("POST", "mail_workflows", { token: admin, body: row, prefer });
    assert.equal(made.status, 201);
    const twice = await h.table("POST", "mail_workflows", { token: admin, body: row, prefer });
    assert.equal(twice.status, 409);
    assert.equal(twice.json.code, "23505");

    const read = await h.table("GET", "mail_workflows", { token: member, query: { select: "name" } });
    assert.deepEqual(read.json, [{ name: "Bills" }]);
    const link = { workflow_id: made.json[0].id, channel_id: "c1", organization_id: ORG, team_id: TEAM };
    assert.equal((await h.table("POST", "mail_workflow_webhook_targets", { token: member, body: [link] })).status, 403);
    const linked = await h.table("POST", "mail_workflow_webhook_targets", { token: admin, body: [link], prefer });
    assert.equal(linked.status, 201);
    assert.equal(typeof linked.json[0].created_at, "string");
  });
  it("keeps one notify job per call for a run the caller may write", async () => {
    const member = await h.signedIn("bob@example.test", "p-bob", [[ORG, TEAM, "member"]]);
    const stranger = await h.signedIn("eve@example.test", "p-eve", [[ORG, "00000000-0000-4000-8000-0000000000e3", "member"]]);
    const run = "00000000-0000-4000-8000-0000000000e4";
    await h.control("POST", "rows/mail_workflow_runs", { id: run, organization_id: ORG, team_id: TEAM, status: "pending" });
    const refused = await h.table("POST", "rpc/enqueue_mail_workflow_notify_job", { token: stranger, body: { p_run_id: run } });
    assert.equal(refused.status, 403);
    assert.equal(refused.json.code, "42501");
    const unknown = await h.table("POST", "rpc/enqueue_mail_workflow_notify_job", { token: member, body: { p_run_id: "nope" } });
    assert.equal(unknown.status, 403);
    for (let i = 0; i < 2; i++) {
      const queued = await h.table("POST", "rpc/enqueue_mail_workflow_notify_job", { token: member, body: { p_run_id: run } });
      assert.equal(queued.status, 200);
    }
    const jobs = (await h.control("GET", "rows/mail_workflow_notify_jobs")).json;
    assert.equal(jobs.length, 2);
    assert.equal(jobs[0].run_id, run);
    assert.equal(jobs[0].requested_by, "p-bob");
    assert.equal((await h.table("POST", "mail_workflow_notify_jobs", { token: member, body: { run_id: run } })).status, 405);
  });

  it("as the local gateway, runs the first enabled workflow that names a screened team mail's label", async () => {
    await h.control("PATCH", "settings", { ruleBasedAi: true });
    await h.control("POST", "seed", { rows: { teams: [{ id: TEAM, organization_id: ORG, name: "Support", team_type: "general" }] } });
    const admin = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
    await h.signedIn("bob@example.test", "p-bob", [[ORG, TEAM, "member"]]);
    const workflow = (name: string, priority: number, extra: object = {}) => ({
      organization_id: ORG, team_id: TEAM, name, priority, enabled: true, label_keys: ["bill"], assignee_profile_id: "p-bob", ...extra,
    });
    const prefer = "return=representation";
    const made = await h.table("POST", "mail_workflows", {
      token: admin,
      prefer,
      body: [
        workflow("Off", 0, { enabled: false }),
        workflow("Gone", 1, { assignee_profile_id: "p-left" }),
        workflow("Bills", 2),
        workflow("Later", 3),
      ],
    });
    const bills = made.json.find((w: { name: string }) => w.name === "Bills").id;
    // Through the table interface, as the program writes its mail and the screening's answer.
    const mail = (id: string, fields: Record<string, Json>) =>
      h.table("POST", "email_messages", { token: admin, body: { id, organization_id: ORG, team_id: TEAM, subject: id, ...fields } });
    const screen = (id: string, fields: Record<string, Json>) =>
      h.table("PATCH", "email_messages", { token: admin, query: { "id.eq": id }, body: fields });
    await mail("m-bill", { ai_labels: ["bill"], action_type: "action_required" });
    await mail("m-fyi", { ai_labels: ["bill"], action_type: "fyi" });
    await mail("m-other", { ai_labels: ["news"], action_type: "action_required" });
    // Screened later: the run comes with its labels, once.
    await mail("m-late", {});
    await screen("m-late", { ai_labels: ["bill"], action_type: "reply_required" });
    await screen("m-late", { ai_summary: "again" });

    const runs = (await h.control("GET", "rows/mail_workflow_runs")).json;
    assert.deepEqual(
      runs.map((r: Record<string, unknown>) => [r.email_id, r.workflow_id, r.assignee_profile_id, r.run_type, r.status]),
      [
        ["m-bill", bills, "p-bob", "assignment", "pending"],
        ["m-late", bills, "p-bob", "assignment", "pending"],
      ],
    );
    const feed = await h.table("GET", "inbox_mail_workflow_feed", { token: admin, query: { select: "email_id,mail_workflow_run_id,mail_workflow_run_type", "email_id.eq": "m-bill" } });
    assert.deepEqual(feed.json, [{ email_id: "m-bill", mail_workflow_run_id: runs[0].id, mail_workflow_run_type: "assignment" }]);
  });
});
