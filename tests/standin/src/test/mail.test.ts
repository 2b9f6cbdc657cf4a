import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";
import type { Json } from "../util.js";

const ORG = "o1";

/** p1 is a member of t1 and read-only in t2; each team has one mailbox and one mail. */
async function world(h: Harness): Promise<string> {
  const member = await h.signedIn("member@example.test", "p1", [[ORG, "t1", "member"], [ORG, "t2", "viewer"]]);
  await h.control("POST", "rows/mailbox_connections", [
    { id: "m1", organization_id: ORG, team_id: "t1", email: "a@example.test", status: "connected" },
    { id: "m2", organization_id: ORG, team_id: "t2", email: "b@example.test", status: "connected" },
    { id: "m3", organization_id: ORG, team_id: "t3", email: "c@example.test", status: "connected" },
  ]);
  return member;
}

describe("mailbox_connections", () => {
  const h = useStandin();

  it("lets a member write the sync status of its own team's mailbox only", async () => {
    const token = await world(h);
    const body = { status: "error", last_error: "down", updated_at: "2026-01-01T00:00:00.000Z" };
    const cases = [
      { team: "t1", id: "m1", status: 200, changed: 1 },
      { team: "t2", id: "m2", status: 403, changed: 0 }, // read-only role
      { team: "t3", id: "m3", status: 200, changed: 0 }, // another team's row does not exist
    ];
    for (const c of cases) {
      const res = await h.table("PATCH", "mailbox_connections", {
        token,
        prefer: "return=representation",
        query: { "organization_id.eq": ORG, "team_id.eq": c.team, "id.eq": c.id },
        body,
      });
      assert.equal(res.status, c.status, c.id);
      if (c.status === 200) assert.equal(res.json.length, c.changed, c.id);
    }
    const rows = (await h.control("GET", "rows/mailbox_connections")).json;
    assert.deepEqual(
      rows.map((r: any) => [r.id, r.status]),
      [["m1", "error"], ["m2", "connected"], ["m3", "connected"]],
    );
  });

  it("refuses a column the table does not have", async () => {
    const token = await world(h);
    const res = await h.table("PATCH", "mailbox_connections", {
      token,
      query: { "id.eq": "m1" },
      body: { sync_cursor: "{}" },
    });
    assert.equal(res.status, 400);
  });
});

describe("email_messages", () => {
  const h = useStandin();

  it("keeps one row per mailbox and provider message id", async () => {
    const token = await world(h);
    const row = { organization_id: ORG, team_id: "t1", mailbox_id: "m1", provider_message_id: "7:1", subject: "s" };
    const first = await h.table("POST", "email_messages", { token, prefer: "return=representation", body: [row] });
    assert.equal(first.status, 201);
    const again = await h.table("POST", "email_messages", { token, body: [row, { ...row, provider_message_id: "7:2" }] });
    assert.equal(again.status, 409);
    assert.equal(again.json.code, "23505");
    const other = await h.table("POST", "email_messages", { token, body: { ...row, mailbox_id: "m9" } });
    assert.equal(other.status, 201);
    const rows = (await h.control("GET", "rows/email_messages")).json;
    assert.equal(rows.length, 2); // the refused batch left nothing behind
  });

  it("finds the rows marked missing and not gone of the caller's team", async () => {
    const token = await world(h);
    await h.control("POST", "rows/email_messages", [
      { id: "e1", organization_id: ORG, team_id: "t1", mailbox_id: "m1", provider_message_id: "7:1", mailbox_missing_at: "2026-01-01T00:00:00Z" },
      { id: "e2", organization_id: ORG, team_id: "t1", mailbox_id: "m1", provider_message_id: "7:2", mailbox_missing_at: "2026-01-01T00:00:00Z", mailbox_gone_at: "2026-01-02T00:00:00Z" },
      { id: "e3", organization_id: ORG, team_id: "t1", mailbox_id: "m1", provider_message_id: "7:3" },
      { id: "e4", organization_id: ORG, team_id: "t3", mailbox_id: "m1", provider_message_id: "7:4", mailbox_missing_at: "2026-01-01T00:00:00Z" },
    ]);
    const res = await h.table("GET", "email_messages", {
      token,
      query: { select: "id", "mailbox_id.eq": "m1", "mailbox_missing_at.is": "not.null", "mailbox_gone_at.is": "null" },
    });
    assert.equal(res.status, 200);
    assert.deepEqual(res.json, [{ id: "e1" }]);
  });
});

describe("the thread columns of email_messages", () => {
  const h = useStandin();

  it("keeps the desktop's reference_ids_json as reference_ids too, on insert and on update", async () => {
    const token = await world(h);
    const row = { organization_id: ORG, team_id: "t1", mailbox_id: "m1", provider_message_id: "1:1" };
    const inserted = await h.table("POST", "email_messages", {
      token,
      prefer: "return=representation",
      body: [{ ...row, reference_ids_json: ["a@x.test", "b@x.test"] }],
    });
    assert.equal(inserted.status, 201);
    assert.deepEqual(inserted.json[0].reference_ids, ["a@x.test", "b@x.test"]);
    const id = inserted.json[0].id;
    const cases: Array<[Json, Json]> = [
      [["c@x.test"], ["c@x.test"]],
      [null, null],
      ["not a list", null],
    ];
    for (const [given, kept] of cases) {
      await h.table("PATCH", "email_messages", { token, query: { "id.eq": id }, body: { reference_ids_json: given } });
      const read = await h.table("GET", "email_messages", { token, query: { select: "reference_ids", "id.eq": id } });
      assert.deepEqual(read.json[0].reference_ids, kept, JSON.stringify(given));
    }
    // A write that leaves the desktop's column alone leaves the gateway's too.
    await h.control("PATCH", `rows/email_messages?id.eq=${id}`, { reference_ids: ["kept@x.test"] });
    await h.table("PATCH", "email_messages", { token, query: { "id.eq": id }, body: { subject: "Re" } });
    const read = await h.table("GET", "email_messages", { token, query: { select: "reference_ids", "id.eq": id } });
    assert.deepEqual(read.json[0].reference_ids, ["kept@x.test"]);
  });
});

describe("team_work_assign_rules", () => {
  const h = useStandin();

  const rule = (id: string, name: string, team = "t1") => ({
    id,
    organization_id: ORG,
    team_id: team,
    name,
    label_keys: ["bill"],
    assignee_profile_id: "p1",
  });

  it("lets only a team admin write, and every member of the team read", async () => {
    const admin = await h.signedIn("admin@example.test", "pa", [[ORG, "t1", "team_admin"]]);
    const member = await h.signedIn("member@example.test", "pm", [[ORG, "t1", "member"]]);
    const cases = [
      { who: "member", token: member, method: "POST", status: 403 },
      { who: "admin", token: admin, method: "POST", status: 201 },
      { who: "member", token: member, method: "PATCH", status: 403 },
      { who: "admin", token: admin, method: "PATCH", status: 200 },
      { who: "member", token: member, method: "DELETE", status: 403 },
    ];
    for (const c of cases) {
      const res = await h.table(c.method, "team_work_assign_rules", {
        token: c.token,
        prefer: "return=representation",
        query: c.method === "POST" ? {} : { "team_id.eq": "t1", "id.eq": "r1" },
        body: c.method === "POST" ? rule("r1", "Bills") : c.method === "PATCH" ? { enabled: false } : undefined,
      });
      assert.equal(res.status, c.status, `${c.who} ${c.method}`);
    }
    const read = await h.table("GET", "team_work_assign_rules", { token: member, query: { select: "id,name,enabled" } });
    assert.equal(read.status, 200);
    assert.deepEqual(read.json, [{ id: "r1", name: "Bills", enabled: false }]);
  });

  it("refuses a column the table does not have", async () => {
    const admin = await h.signedIn("admin@example.test", "pa", [[ORG, "t1", "team_admin"]]);
    const res = await h.table("POST", "team_work_assign_rules", { token: admin, body: { ...rule("r1", "x"), notify_via: "auto" } });
    assert.equal(res.status, 400);
  });

  it("keeps one name per team, compared lower-cased, unless the index is switched off", async () => {
    const admin = await h.signedIn("admin@example.test", "pa", [[ORG, "t1", "team_admin"], [ORG, "t2", "team_admin"]]);
    const post = (body: Json) => h.table("POST", "team_work_assign_rules", { token: admin, body });
    assert.equal((await post(rule("r1", "Bills"))).status, 201);
    const cases = [
      { what: "the same name in upper case", body: rule("r2", "BILLS"), status: 409 },
      { what: "the same name in another team", body: rule("r3", "bills", "t2"), status: 201 },
      { what: "another name", body: rule("r4", "Bills 2"), status: 201 },
    ];
    for (const c of cases) {
      const res = await post(c.body);
      assert.equal(res.status, c.status, c.what);
      if (c.status === 409) assert.equal(res.json.code, "23505", c.what);
    }
    // A rename onto another rule's name clashes; renaming a rule to its own name in other case does not.
    const rename = (id: string, name: string) =>
      h.table("PATCH", "team_work_assign_rules", { token: admin, query: { "team_id.eq": "t1", "id.eq": id }, body: { name } });
    assert.equal((await rename("r4", "bills")).status, 409);
    assert.equal((await rename("r1", "BILLS")).status, 204);

    await h.control("PATCH", "settings", { assignRuleNameIndex: false });
    assert.equal((await post(rule("r5", "bills"))).status, 201);
    const names = (await h.control("GET", "rows/team_work_assign_rules")).json.map((r: any) => [r.id, r.name]);
    assert.deepEqual(names, [["r1", "BILLS"], ["r3", "bills"], ["r4", "Bills 2"], ["r5", "bills"]]);
  });
});
