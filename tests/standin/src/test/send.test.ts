import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const TABLE = "sent_email_messages";

describe("sent_email_messages", () => {
  const h = useStandin();
  const row = (over: Record<string, unknown>) => ({
    organization_id: "o1",
    team_id: "t1",
    mailbox_id: "m1",
    reply_mode: "reply",
    status: "sending",
    ...over,
  });

  it("stamps created_at, keeps rows to their team and lets read-only roles only read", async () => {
    const member = await h.signedIn("member@example.test", "p-member", [["o1", "t1", "member"]]);
    const viewer = await h.signedIn("viewer@example.test", "p-viewer", [["o1", "t1", "viewer"]]);
    const stranger = await h.signedIn("other@example.test", "p-other", [["o1", "t2", "member"]]);

    const made = await h.table("POST", TABLE, { token: member, body: row({ id: "s1" }), prefer: "return=representation" });
    assert.equal(made.status, 201);
    assert.match(made.json[0].created_at, /^\d{4}-\d\d-\d\dT/);

    assert.equal((await h.table("POST", TABLE, { token: viewer, body: row({ id: "s2" }) })).status, 403);
    assert.equal((await h.table("GET", TABLE, { token: viewer })).json.length, 1);
    assert.equal((await h.table("GET", TABLE, { token: stranger })).json.length, 0);

    const marked = await h.table("PATCH", TABLE, {
      token: member,
      query: { "id.eq": "s1" },
      body: { status: "sent", sent_at: "2026-03-01T08:15:30.123Z", error_message: null },
      prefer: "return=representation",
    });
    assert.equal(marked.json[0].status, "sent");

    const unknown = await h.table("POST", TABLE, { token: member, body: row({ id: "s3", message_id: "<x@y>" }) });
    assert.equal(unknown.status, 400);
  });
});
