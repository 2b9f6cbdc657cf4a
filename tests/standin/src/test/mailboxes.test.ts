import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";
const MEMORY = "attachment_password_memory";

async function people(h: Harness): Promise<{ admin: string; member: string; other: string; viewer: string }> {
  return {
    admin: await h.signedIn("admin@example.test", "p-admin", [[ORG, "t1", "team_admin"]]),
    member: await h.signedIn("member@example.test", "p-member", [[ORG, "t1", "member"]]),
    other: await h.signedIn("other@example.test", "p-other", [[ORG, "t1", "member"]]),
    viewer: await h.signedIn("viewer@example.test", "p-viewer", [[ORG, "t1", "viewer"]]),
  };
}

describe("mailbox_connections removal", () => {
  const h = useStandin();

  it("lets only a team admin delete, while members still report sync status", async () => {
    const t = await people(h);
    await h.control("POST", "rows/mailbox_connections", [{ id: "m1", organization_id: ORG, team_id: "t1", email: "a@x.test" }]);
    const patched = await h.table("PATCH", "mailbox_connections", { token: t.member, query: { "id.eq": "m1" }, body: { status: "error" } });
    assert.equal(patched.status, 204);
    for (const token of [t.member, t.viewer]) {
      const res = await h.table("DELETE", "mailbox_connections", { token, query: { "id.eq": "m1" } });
      assert.equal(res.status, 403);
    }
    const res = await h.table("DELETE", "mailbox_connections", { token: t.admin, query: { "id.eq": "m1" }, prefer: "return=representation" });
    assert.equal(res.status, 200);
    assert.equal(res.json.length, 1);
  });
});

describe("attachment_password_memory", () => {
  const h = useStandin();
  const row = (over: Record<string, unknown>) => ({
    organization_id: ORG,
    team_id: "t1",
    sender_domain: "bank.test",
    mailbox_id: null,
    filename_keyword: null,
    created_by: "p-member",
    ...over,
  });

  it("counts a null as a value in its unique key", async () => {
    const t = await people(h);
    const first = await h.table("POST", MEMORY, { token: t.member, body: row({}) });
    assert.equal(first.status, 201);
    const again = await h.table("POST", MEMORY, { token: t.member, body: row({}) });
    assert.equal(again.status, 409);
    assert.equal(again.json.code, "23505");
    const keyed = await h.table("POST", MEMORY, { token: t.member, body: row({ filename_keyword: "k" }) });
    assert.equal(keyed.status, 201);
  });

  it("is changed and removed only by an admin or the row's creator", async () => {
    const t = await people(h);
    await h.control("POST", `rows/${MEMORY}`, [row({ id: "r1" })]);
    const cases: Array<[string, string, number]> = [
      ["other member", t.other, 403],
      ["viewer", t.viewer, 403],
      ["creator", t.member, 204],
      ["admin", t.admin, 204],
    ];
    for (const [who, token, status] of cases) {
      const res = await h.table("PATCH", MEMORY, { token, query: { "id.eq": "r1" }, body: { filename_keyword: who } });
      assert.equal(res.status, status, who);
    }
    assert.equal((await h.table("DELETE", MEMORY, { token: t.other, query: { "id.eq": "r1" } })).status, 403);
    assert.equal((await h.table("DELETE", MEMORY, { token: t.member, query: { "id.eq": "r1" } })).status, 204);
    assert.equal((await h.control("GET", `rows/${MEMORY}`)).json.length, 0);
  });
});

describe("delete_email_label", () => {
  const h = useStandin();

  it("removes leaves only and reports a label with children", async () => {
    const t = await people(h);
    await h.control("POST", "rows/email_labels", [
      { id: "l1", organization_id: ORG, team_id: "t1", key: "bills" },
      { id: "l2", organization_id: ORG, team_id: "t1", key: "water", parent_id: "l1" },
    ]);
    const call = (key: string, token = t.admin) =>
      h.table("POST", "rpc/delete_email_label", {
        token,
        body: { p_organization_id: ORG, p_team_id: "t1", p_key: key, p_dry_run: false },
      });
    assert.deepEqual((await call("bills")).json, { ok: false, error: "has_children" });
    assert.equal((await call("water", t.viewer)).status, 403);
    assert.equal((await call("water")).json.ok, true);
    assert.equal((await call("bills")).json.ok, true);
    assert.deepEqual((await call("bills")).json, { ok: false, error: "missing" });
    assert.equal((await h.control("GET", "rows/email_labels")).json.length, 0);
  });
});
