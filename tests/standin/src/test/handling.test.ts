import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";
const PATCH = "return=representation";

/** p1 is a member of t1; t1 has mails m1 (triaging) and m2 (open, labelled "board"). */
async function world(h: Harness): Promise<string> {
  const token = await h.signedIn("member@example.test", "p1", [[ORG, "t1", "member"]]);
  await h.control("POST", "rows/email_messages", [
    { id: "m1", organization_id: ORG, team_id: "t1", subject: "a" },
    { id: "m2", organization_id: ORG, team_id: "t1", handling_state: "open", ai_labels: ["board"] },
  ]);
  return token;
}

describe("email handling", () => {
  const h = useStandin();

  it("records one state event per change of handling_state, stamped by the stand-in's clock", async () => {
    const token = await world(h);
    await h.control("PATCH", "settings", { clock: "2026-03-01T10:00:00.000Z" });
    const steps: Array<{ body: Record<string, string> }> = [
      { body: { handling_state: "snoozed", snooze_until: "2026-03-02T00:00:00.000Z", state_changed_by: "p1", state_actor_type: "user" } },
      { body: { subject: "no state change" } },
      { body: { handling_state: "no_action", state_changed_by: "p1", state_actor_type: "user" } },
      { body: { handling_state: "done", done_source: "manual", state_changed_by: "p1", state_actor_type: "user" } },
    ];
    for (const step of steps) {
      const res = await h.table("PATCH", "email_messages", { token, prefer: PATCH, query: { "id.eq": "m1" }, body: step.body });
      assert.equal(res.status, 200, res.text);
    }
    const events = (await h.control("GET", "rows/email_handling_events")).json;
    assert.deepEqual(
      events.map((e: any) => [e.id, e.from_state, e.to_state, e.actor_profile_id, e.metadata]),
      [
        [1, "triaging", "snoozed", "p1", { snooze_until: "2026-03-02T00:00:00.000Z" }],
        [2, "snoozed", "no_action", "p1", { previous_snooze_until: "2026-03-02T00:00:00.000Z" }],
        [3, "no_action", "done", "p1", { done_source: "manual" }],
      ],
    );
    assert.equal(events[0].created_at, "2026-03-01T10:00:00.000000+00:00");
    const read = await h.table("GET", "email_handling_events", { token, query: { "email_message_id.eq": "m1", order: "id.desc", limit: "1" } });
    assert.equal(read.json[0].to_state, "done");
  });

  it("computes the feed view from the mails and their seeded facts", async () => {
    const token = await world(h);
    await h.control("POST", "rows/inbox_feed_rows", { email_id: "m1", organization_id: ORG, team_id: "t1", conversation_id: "c1", conversation_latest_at: "2026-03-01T09:00:00Z" });
    await h.control("PATCH", "rows/email_messages?id.eq=m2", { deleted_at: "2026-03-01T08:00:00Z" });
    const res = await h.table("GET", "inbox_mail_workflow_feed", { token, query: { select: "email_id,conversation_id,alert_id,handling_state" } });
    assert.deepEqual(res.json, [{ email_id: "m1", conversation_id: "c1", alert_id: null, handling_state: "triaging" }]);
    const write = await h.table("PATCH", "inbox_mail_workflow_feed", { token, body: { alert_id: "x" } });
    assert.equal(write.status, 405);
  });

  it("stamps a change of handling state, so the feed counts what was done this week", async () => {
    const token = await world(h);
    await h.control("PATCH", "settings", { clock: "2026-03-04T10:00:00.000Z" });
    const done = await h.table("PATCH", "email_messages", {
      token,
      prefer: PATCH,
      query: { "id.eq": "m2" },
      body: { handling_state: "done", done_source: "manual", state_changed_by: "p1", state_actor_type: "user" },
    });
    assert.equal(done.status, 200, done.text);
    // The inbox's "done this week" conditions, as the desktop sends them.
    const week = await h.table("GET", "inbox_mail_workflow_feed", {
      token,
      query: {
        select: "email_id",
        "effective_display_state.eq": "done",
        "has_run.eq": "false",
        "mail_workflow_is_merged.eq": "false",
        "state_changed_at.gte": "2026-03-02T00:00:00.000Z",
      },
    });
    assert.deepEqual(week.json, [{ email_id: "m2" }]);
    const later = await h.table("GET", "inbox_mail_workflow_feed", {
      token,
      query: { select: "email_id", "state_changed_at.gte": "2026-03-05T00:00:00.000Z" },
    });
    assert.deepEqual(later.json, []);
  });

  it("hides members-only mail from others only when asked to", async () => {
    const token = await world(h);
    await h.control("POST", "rows/email_labels", { organization_id: ORG, team_id: "t1", key: "board", visibility: "members", visible_profile_ids: ["p9"] });
    const read = async (table: string) =>
      (await h.table("GET", table, { token, query: { select: table === "email_messages" ? "id" : "email_id" } })).json.length;
    assert.equal(await read("email_messages"), 2);
    await h.control("PATCH", "settings", { hideMembersOnlyMail: true });
    assert.equal(await read("email_messages"), 1);
    assert.equal(await read("inbox_mail_workflow_feed"), 1);
  });

  it("runs a fault's change just before the request, after letting the first ones through", async () => {
    const token = await world(h);
    await h.control("POST", "faults", {
      path: "*/email_messages",
      method: "PATCH",
      skip: 1,
      times: 1,
      change: { table: "email_messages", where: { "id.eq": "m1" }, set: { handling_state: "done" } },
    });
    const guarded = () =>
      h.table("PATCH", "email_messages", { token, prefer: PATCH, query: { "id.eq": "m1", "handling_state.eq": "triaging" }, body: { state_reason: "x" } });
    assert.equal((await guarded()).json.length, 1); // let through
    assert.equal((await guarded()).json.length, 0); // the row changed just before
    const rows = (await h.control("GET", "rows/email_messages")).json;
    assert.equal(rows.find((r: any) => r.id === "m1").handling_state, "done");
  });

  it("keeps one read mark per mail and member and marks a whole inbox read", async () => {
    const token = await world(h);
    const mark = { organization_id: ORG, email_message_id: "m1", profile_id: "p1", is_read: false };
    assert.equal((await h.table("POST", "email_read_states", { token, body: mark })).status, 201);
    const again = await h.table("POST", "email_read_states", { token, body: mark });
    assert.equal(again.status, 409);
    assert.equal(again.json.code, "23505");
    const args = { p_organization_id: ORG, p_team_id: "t1", p_profile_id: "p1", p_mailbox_id: null };
    const res = await h.table("POST", "rpc/mark_inbox_read", { token, body: args });
    assert.equal(res.status, 200, res.text);
    const marks = (await h.control("GET", "rows/email_read_states")).json;
    assert.deepEqual(marks.map((m: any) => [m.email_message_id, m.is_read]).sort(), [["m1", true], ["m2", true]]);
    const other = await h.table("POST", "rpc/mark_inbox_read", { token, body: { ...args, p_profile_id: "p2" } });
    assert.equal(other.status, 403);
  });
});
