import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { pgFailure } from "../query.js";
import { registerRpc, unregisterRpc } from "../rpc.js";
import { Json } from "../util.js";
import { Harness, ids, useStandin } from "./helpers.js";

const ORG = "o1";

/** p1 is a member of t1 and read-only in t2; t3 belongs to p2 alone. */
async function world(h: Harness): Promise<{ member: string; admin: string }> {
  await h.control("POST", "tables", { name: "labels", scope: "team", unique: [["team_id", "key"]] });
  const member = await h.signedIn("member@example.test", "p1", [[ORG, "t1", "member"], [ORG, "t2", "viewer"]]);
  const admin = await h.signedIn("admin@example.test", "p2", [[ORG, "t3", "team_admin"]]);
  await h.control("POST", "rows/labels", [
    { id: "l1", organization_id: ORG, team_id: "t1", key: "bills" },
    { id: "l2", organization_id: ORG, team_id: "t2", key: "bills" },
    { id: "l3", organization_id: ORG, team_id: "t3", key: "bills" },
    { id: "l4", organization_id: "other-org", team_id: "t1", key: "trips" },
  ]);
  return { member, admin };
}

describe("access tokens", () => {
  const h = useStandin();

  const cases: Array<{
    name: string;
    setting?: Record<string, unknown>;
    token: (live: string, expired: string) => string | undefined;
    headers?: Record<string, string>;
    status: number;
    code: unknown;
  }> = [
    { name: "no token", token: () => undefined, status: 401, code: "PGRST301" },
    { name: "an unknown token", token: () => "made-up", status: 401, code: "PGRST301" },
    { name: "an expired token", token: (_, e) => e, status: 401, code: "PGRST301" },
    {
      name: "a mail-session header that differs",
      token: (l) => l,
      headers: { "X-Mail-Session": "other" },
      status: 401,
      code: "PGRST301",
    },
    { name: "an expired token, envelope", setting: { tableAuthRefusal: "envelope" }, token: (_, e) => e, status: 200, code: 40110 },
    { name: "an unknown token, envelope", setting: { tableAuthRefusal: "envelope" }, token: () => "made-up", status: 200, code: 40111 },
    {
      name: "an expired token, envelope with a text code",
      setting: { tableAuthRefusal: "envelope", envelopeCodeAsText: true },
      token: (_, e) => e,
      status: 200,
      code: "40110",
    },
    { name: "an expired token, 403", setting: { tableAuthRefusal: "http403" }, token: (_, e) => e, status: 403, code: "42501" },
  ];
  for (const c of cases) {
    it(`refuses ${c.name}`, async () => {
      const { member } = await world(h);
      const seeded = await h.control("POST", "tokens", { profile_id: "p1", expires_in: -5 });
      if (c.setting) await h.control("PATCH", "settings", c.setting as Json);
      const res = await h.table("GET", "labels", { token: c.token(member, seeded.json[0].access_token), headers: c.headers });
      assert.equal(res.status, c.status);
      assert.equal(res.json.code, c.code);
      // The envelope is a failure: it never carries rows.
      assert.equal("data" in res.json, false);
    });
  }

  it("guards procedures and refuses them the same way", async () => {
    const res = await h.table("POST", "rpc/anything", { token: "made-up", body: {} });
    assert.equal(res.status, 401);
  });
});

describe("team scoping and roles", () => {
  const h = useStandin();

  it("shows only rows of the caller's teams, and of their organization", async () => {
    const { member, admin } = await world(h);
    assert.deepEqual(ids((await h.table("GET", "labels", { token: member })).json), ["l1", "l2"]);
    assert.deepEqual(ids((await h.table("GET", "labels", { token: admin })).json), ["l3"]);
  });

  const inserts: Array<[string, Record<string, unknown>, number]> = [
    ["into a team where the caller is a member", { organization_id: ORG, team_id: "t1", key: "new" }, 201],
    ["into a team where the caller reads only", { organization_id: ORG, team_id: "t2", key: "new" }, 403],
    ["into a team the caller is not in", { organization_id: ORG, team_id: "t3", key: "new" }, 403],
    ["into the caller's team under another organization", { organization_id: "other-org", team_id: "t1", key: "new" }, 403],
    ["without the scope columns", { key: "new" }, 403],
  ];
  for (const [what, row, status] of inserts) {
    it(`answers ${status} to an insert ${what}`, async () => {
      const { member } = await world(h);
      const res = await h.table("POST", "labels", { token: member, body: row as never, prefer: "return=representation" });
      assert.equal(res.status, status);
      const stored = (await h.control("GET", "rows/labels")).json;
      assert.equal(stored.length, status === 201 ? 5 : 4);
    });
  }

  const changes: Array<[string, string, Record<string, string>, number, string[]]> = [
    // method, query, expected status, ids changed
    ["PATCH", "a row of the member's team", { "id.eq": "l1" }, 200, ["l1"]],
    ["PATCH", "a row of a read-only team", { "id.eq": "l2" }, 403, []],
    ["PATCH", "a row of another team", { "id.eq": "l3" }, 200, []],
    ["PATCH", "every visible row, one read-only", { "key.eq": "bills" }, 403, []],
    ["DELETE", "a row of the member's team", { "id.eq": "l1" }, 200, ["l1"]],
    ["DELETE", "a row of a read-only team", { "team_id.eq": "t2" }, 403, []],
    ["DELETE", "a row of another team", { "id.eq": "l3" }, 200, []],
  ];
  for (const [method, what, query, status, changed] of changes) {
    it(`answers ${status} to ${method} of ${what}`, async () => {
      const { member } = await world(h);
      const before = (await h.control("GET", "rows/labels")).json;
      const res = await h.table(method, "labels", {
        token: member,
        query,
        prefer: "return=representation",
        body: method === "PATCH" ? { name: "changed" } : undefined,
      });
      assert.equal(res.status, status);
      if (status === 200) assert.deepEqual(ids(res.json), changed);
      const after = (await h.control("GET", "rows/labels")).json;
      if (status !== 200 || changed.length === 0) assert.deepEqual(after, before);
    });
  }

  it("refuses moving a row into a team the caller may not write", async () => {
    const { member } = await world(h);
    const res = await h.table("PATCH", "labels", { token: member, query: { "id.eq": "l1" }, body: { team_id: "t3" } });
    assert.equal(res.status, 403);
    assert.equal((await h.control("GET", "rows/labels")).json[0].team_id, "t1");
  });

  it("lets only administrators change team rows", async () => {
    const { member, admin } = await world(h);
    await h.control("POST", "rows/teams", [
      { id: "t1", organization_id: ORG, name: "One" },
      { id: "t3", organization_id: ORG, name: "Three" },
    ]);
    const refused = await h.table("PATCH", "teams", { token: member, query: { "id.eq": "t1" }, body: { name: "x" } });
    assert.equal(refused.status, 403);
    const allowed = await h.table("PATCH", "teams", {
      token: admin,
      query: { "id.eq": "t3" },
      body: { name: "y" },
      prefer: "return=representation",
    });
    assert.equal(allowed.status, 200);
    assert.equal(allowed.json[0].name, "y");
    assert.equal(allowed.json[0].status, "active");
  });
});

describe("writes", () => {
  const h = useStandin();

  const answers: Array<[string, string | undefined, number, boolean]> = [
    ["POST", "return=representation", 201, true],
    ["POST", "return=minimal", 201, false],
    ["POST", undefined, 201, false],
    ["PATCH", "return=representation", 200, true],
    ["PATCH", "return=minimal", 204, false],
    ["DELETE", "return=representation", 200, true],
    ["DELETE", "return=minimal", 204, false],
  ];
  for (const [method, prefer, status, rows] of answers) {
    it(`answers ${method} with Prefer ${prefer ?? "(none)"} by ${status}${rows ? " and the rows" : " and no body"}`, async () => {
      const { member } = await world(h);
      const res = await h.table(method, "labels", {
        token: member,
        prefer,
        query: method === "POST" ? undefined : { "id.eq": "l1" },
        body: method === "POST" ? { organization_id: ORG, team_id: "t1", key: "k" } : method === "PATCH" ? { key: "k2" } : undefined,
      });
      assert.equal(res.status, status);
      if (rows) assert.equal(res.json.length, 1);
      else assert.equal(res.text, "");
    });
  }

  it("inserts an array as one statement: a duplicate keeps every row out", async () => {
    const { member } = await world(h);
    const res = await h.table("POST", "labels", {
      token: member,
      body: [
        { organization_id: ORG, team_id: "t1", key: "fresh" },
        { organization_id: ORG, team_id: "t1", key: "bills" },
      ],
    });
    assert.equal(res.status, 409);
    assert.equal(res.json.code, "23505");
    assert.match(res.json.message, /duplicate key/);
    assert.equal((await h.control("GET", "rows/labels")).json.length, 4);
  });

  it("treats nulls as distinct in unique keys", async () => {
    const { member } = await world(h);
    const body = [
      { organization_id: ORG, team_id: "t1", key: null },
      { organization_id: ORG, team_id: "t1", key: null },
    ];
    assert.equal((await h.table("POST", "labels", { token: member, body })).status, 201);
  });

  it("refuses a PATCH that makes two rows clash", async () => {
    const { member } = await world(h);
    await h.table("POST", "labels", { token: member, body: { id: "l5", organization_id: ORG, team_id: "t1", key: "other" } });
    const res = await h.table("PATCH", "labels", { token: member, query: { "id.eq": "l5" }, body: { key: "bills" } });
    assert.equal(res.status, 409);
  });

  const upserts: Array<[string, string, Record<string, string>, string, number]> = [
    // name, resolution, query, expected key of l1 afterwards, rows in the table
    ["merges on the primary key", "merge-duplicates", {}, "merged", 4],
    ["skips on the primary key", "ignore-duplicates", {}, "bills", 4],
    ["merges on a named unique key", "merge-duplicates", { on_conflict: "team_id,key" }, "bills", 4],
  ];
  for (const [name, resolution, query, key, count] of upserts) {
    it(`upserts: ${name}`, async () => {
      const { member } = await world(h);
      const body: Json =
        query.on_conflict === undefined
          ? { id: "l1", organization_id: ORG, team_id: "t1", key: "merged" }
          : { organization_id: ORG, team_id: "t1", key: "bills", name: "by key" };
      const res = await h.table("POST", "labels", {
        token: member,
        query,
        body,
        prefer: `resolution=${resolution},return=representation`,
      });
      assert.equal(res.status, 201);
      const rows = (await h.control("GET", "rows/labels")).json;
      assert.equal(rows.length, count);
      const l1 = rows.find((r: { id: string }) => r.id === "l1");
      assert.equal(l1.key, key);
      if (query.on_conflict !== undefined) assert.equal(l1.name, "by key");
    });
  }

  it("refuses an upsert over a row the caller may only read", async () => {
    const { member } = await world(h);
    const res = await h.table("POST", "labels", {
      token: member,
      body: { id: "l2", organization_id: ORG, team_id: "t1", key: "stolen" },
      prefer: "resolution=merge-duplicates",
    });
    assert.equal(res.status, 403);
  });

  it("fills serial ids and defaults of the event logs", async () => {
    const { member } = await world(h);
    const row = { organization_id: ORG, team_id: "t1", actor_profile_id: "p1", action: "email_label.create", resource_type: "email_label" };
    const first = await h.table("POST", "audit_logs", { token: member, body: row, prefer: "return=representation" });
    const second = await h.table("POST", "audit_logs", { token: member, body: row, prefer: "return=representation" });
    assert.equal(first.json[0].id, 1);
    assert.equal(second.json[0].id, 2);
    assert.match(first.json[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$/);
    // Reads of numeric-id logs carry a negative "id.neq" that no row holds.
    const read = await h.table("GET", "audit_logs", { token: member, query: { "id.neq": `-${Date.now()}`, order: "id.asc" } });
    assert.deepEqual(ids(read.json), [1, 2]);
  });

  const malformed: Array<[string, Record<string, string>, string, number, string]> = [
    ["a body that is not JSON", { "Content-Type": "application/json" }, "{nope", 400, "PGRST102"],
    ["a body of another type", { "Content-Type": "text/plain" }, "{}", 415, "PGRST107"],
    ["a body that is a bare number", { "Content-Type": "application/json" }, "7", 400, "PGRST102"],
  ];
  for (const [what, headers, body, status, code] of malformed) {
    it(`refuses ${what}`, async () => {
      const { member } = await world(h);
      const res = await fetch(`${h.standin.tableBase}/labels`, {
        method: "POST",
        headers: { Authorization: `Bearer ${member}`, ...headers },
        body,
      });
      assert.equal(res.status, status);
      assert.equal(((await res.json()) as { code: string }).code, code);
    });
  }

  it("refuses writes to a view", async () => {
    const { member } = await world(h);
    await h.control("POST", "tables", { name: "labels_feed", scope: "team", readOnly: true });
    const res = await h.table("POST", "labels_feed", { token: member, body: { organization_id: ORG, team_id: "t1" } });
    assert.equal(res.status, 405);
  });
});

describe("procedures", () => {
  const h = useStandin();
  registerRpc("test_team_count", ({ state, actor, args }) => {
    if (typeof args.team_id !== "string") throw pgFailure(400, "22023", "team_id is required");
    return state.memberships.filter((m) => m.team_id === args.team_id && m.profile_id === actor.profileId).length;
  });
  after(() => unregisterRpc("test_team_count"));

  it("calls a registered procedure with the caller and its arguments", async () => {
    const { member } = await world(h);
    const res = await h.table("POST", "rpc/test_team_count", { token: member, body: { team_id: "t2" } });
    assert.equal(res.status, 200);
    assert.equal(res.json, 1);
    const refused = await h.table("POST", "rpc/test_team_count", { token: member, body: {} });
    assert.equal(refused.status, 400);
    assert.equal(refused.json.code, "22023");
  });

  it("answers a scripted reply once, then the procedure again", async () => {
    const { member } = await world(h);
    await h.control("POST", "scripts", { target: "rpc", name: "test_team_count", reply: { status: 200, body: { code: 50001 } } });
    assert.deepEqual((await h.table("POST", "rpc/test_team_count", { token: member, body: { team_id: "t1" } })).json, { code: 50001 });
    assert.equal((await h.table("POST", "rpc/test_team_count", { token: member, body: { team_id: "t1" } })).json, 1);
  });

  it("refuses an unknown procedure", async () => {
    const { member } = await world(h);
    const res = await h.table("POST", "rpc/no_such_thing", { token: member, body: {} });
    assert.equal(res.status, 404);
    assert.equal(res.json.code, "PGRST202");
  });
});
