import assert from "node:assert/strict";
import { describe, it } from "node:test";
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
});
