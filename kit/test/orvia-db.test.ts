// The data-table client in node:vm over the tests' bundle, against the gateway stand-in: the
// query keys it sends (read back from the stand-in's request log), fresh reads, orders, the
// schema-miss memory, error codes, the "data" envelope and chunked id reads.
import { beforeEach, describe, expect, it } from "vitest";
import { loadKit, ORG, TEAM, useStandin } from "./harness";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const world = useStandin();
let db: Record<string, any>;
beforeEach(async () => {
  await world.standin.reset();
  db = loadKit(world.host).kit.orviaDb;
});

const work = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  organization_id: ORG,
  team_id: TEAM,
  title: id,
  ...extra,
});

async function lastRequest() {
  const requests = await world.standin.requests();
  return requests[requests.length - 1];
}

describe("fresh reads", () => {
  it("adds a filter that excludes no row to reads of fresh-read tables, never to writes", async () => {
    await db.orviaDbFetch("works", { query: { select: "id", "team_id.eq": TEAM } });
    let request = await lastRequest();
    expect(request.query.map(([k]) => k)).toEqual(["select", "team_id.eq", "id.neq"]);
    expect(request.query[2][1]).toMatch(UUID);

    await db.orviaDbFetch("works", { query: { "id.neq": "00000000-0000-4000-8000-000000000000", select: "id" } });
    expect((await lastRequest()).query).toEqual([
      ["id.neq", "00000000-0000-4000-8000-000000000000"],
      ["select", "id"],
    ]);

    const before = Date.now();
    await db.orviaDbFetch("work_events", { query: { select: "id" } });
    request = await lastRequest();
    expect(request.query[1][0]).toBe("id.neq");
    const millis = Number(request.query[1][1]);
    expect(request.query[1][1]).toMatch(/^-\d+$/);
    expect(-millis).toBeGreaterThanOrEqual(before);

    // A table without a fresh-read key goes out as asked.
    await db.orviaDbFetch("profiles", { query: { select: "id" } });
    expect((await lastRequest()).query).toEqual([["select", "id"]]);

    const id = "00000000-0000-4000-8000-00000000aaaa";
    for (const [method, query] of [
      ["POST", {}],
      ["PATCH", { "id.eq": id }],
      ["DELETE", { "id.eq": id }],
    ] as const) {
      await db.orviaDbFetch("works", {
        query,
        init: { method, headers: { Prefer: "return=minimal" }, body: method === "DELETE" ? undefined : JSON.stringify(work(id)) },
      });
      request = await lastRequest();
      expect(request.method).toBe(method);
      expect(request.query.map(([k]) => k)).toEqual(Object.keys(query));
    }
  });
});

describe("orders", () => {
  it("sends the first key alone and sorts the rows locally by all of them, nulls last", async () => {
    const rows = [
      work("00000000-0000-4000-8000-000000000001", { due_at: null, created_at: "2025-01-03T00:00:00.000Z" }),
      work("00000000-0000-4000-8000-000000000002", { due_at: "2025-01-02T00:00:00.000Z", created_at: "2025-01-01T00:00:00.000Z" }),
      work("00000000-0000-4000-8000-000000000003", { due_at: "2025-01-01T00:00:00.000Z", created_at: "2025-01-02T00:00:00.000Z" }),
      work("00000000-0000-4000-8000-000000000004", { due_at: null, created_at: "2025-01-04T00:00:00.000Z" }),
      work("00000000-0000-4000-8000-000000000005", { due_at: "2025-01-01T00:00:00.000Z", created_at: "2025-01-05T00:00:00.000Z" }),
    ];
    await world.standin.control("POST", "rows/works", rows);
    const sorted = (await db.orviaDbFetch("works", {
      query: { select: "id,due_at,created_at", order: " due_at.asc.nullslast, created_at.desc " },
    })) as Array<{ id: string }>;
    expect(sorted.map((r) => r.id.slice(-1))).toEqual(["5", "3", "2", "4", "1"]);
    expect((await lastRequest()).query.find(([k]) => k === "order")).toEqual(["order", "due_at.asc"]);

    await db.orviaDbFetch("works", { query: { order: "created_at.desc" } });
    expect((await lastRequest()).query.find(([k]) => k === "order")).toEqual(["order", "created_at.desc"]);
  });
});

describe("failures", () => {
  it("remembers a missing column or table for the call, with one warning per shape", async () => {
    await world.standin.control("POST", "tables", [
      { name: "narrow", scope: "team", columns: ["id", "organization_id", "team_id", "a"] },
    ]);
    const attempts: Array<[string, Record<string, unknown>]> = [
      ["narrow", { query: { select: "id,b" } }],
      ["gone_table", { query: { select: "id" } }],
      ["narrow", { init: { method: "POST", body: JSON.stringify({ ...work("x"), b: 1 }) } }],
    ];
    for (const [table, options] of attempts) {
      const sentBefore = (await world.standin.requests()).length;
      const first = await db.orviaDbFetch(table, options).catch((e: unknown) => e);
      const second = await db.orviaDbFetch(table, options).catch((e: unknown) => e);
      expect(first.name).toBe("OrviaDbError");
      expect(db.isSchemaMissingError(first)).toBe(true);
      expect(first.message).toContain("does not exist");
      expect([second.name, second.status, second.detail]).toEqual([first.name, first.status, first.detail]);
      expect((await world.standin.requests()).length - sentBefore).toBe(1);
    }
    const warnings = world.host.written.filter((t) => t.startsWith("[orvia-db] "));
    expect(warnings).toEqual([
      "[orvia-db] 缺表或缺列，300 秒内同类请求不再发给网关：GET narrow?select=id,b ",
      "[orvia-db] 缺表或缺列，300 秒内同类请求不再发给网关：GET gone_table?select=id ",
      "[orvia-db] 缺表或缺列，300 秒内同类请求不再发给网关：POST narrow? b,id,organization_id,team_id,title",
    ]);
    // Another shape of the same table is still sent.
    await expect(db.orviaDbFetch("narrow", { query: { select: "id,a" } })).resolves.toEqual([]);
  });

  it("carries the gateway's code, or null for a detail that is not JSON; other errors are not remembered", async () => {
    await world.standin.control("POST", "tables", [{ name: "uniq", scope: "team", unique: [["team_id", "key"]] }]);
    const row = JSON.stringify({ organization_id: ORG, team_id: TEAM, key: "k" });
    await db.orviaDbFetch("uniq", { init: { method: "POST", body: row } });
    const clash = await db.orviaDbFetch("uniq", { init: { method: "POST", body: row } }).catch((e: unknown) => e);
    expect([clash.name, clash.status, clash.code]).toEqual(["OrviaDbError", 409, "23505"]);
    expect(clash.message).toMatch(/^Orvia 数据库请求失败（409）：\{/);

    await world.standin.control("POST", "faults", { path: "*/profiles", status: 502, bodyText: "bad gateway", times: 2 });
    for (let i = 0; i < 2; i++) {
      const failed = await db.orviaDbFetch("profiles").catch((e: unknown) => e);
      expect([failed.status, failed.code, failed.detail, failed.message]).toEqual([
        502,
        null,
        "bad gateway",
        "Orvia 数据库请求失败（502）：bad gateway",
      ]);
    }
    expect((await world.standin.requests("*/profiles")).length).toBe(2);
    expect(world.host.written).toEqual([]);
  });
});

describe("bodies", () => {
  it("unwraps a write's data envelope; an empty body gives undefined", async () => {
    const row = work("00000000-0000-4000-8000-00000000000d");
    await world.standin.control("POST", "faults", { path: "*/works", method: "POST", status: 201, body: { data: row }, times: 1 });
    const post = { init: { method: "POST", headers: { Prefer: "return=representation" }, body: JSON.stringify(row) } };
    expect(await db.orviaDbFetch("works", post)).toEqual([row]);
    await world.standin.control("POST", "faults", { path: "*/works", method: "POST", status: 201, body: { data: null }, times: 1 });
    expect(await db.orviaDbFetch("works", post)).toEqual([]);
    // Reads and procedures keep the value as it came.
    await world.standin.control("POST", "faults", { path: "*/works", method: "GET", status: 200, body: { data: [1] }, times: 1 });
    expect(await db.orviaDbFetch("works")).toEqual({ data: [1] });

    const minimal = await db.orviaDbFetch("works", {
      init: { method: "POST", headers: { Prefer: "return=minimal" }, body: JSON.stringify(row) },
    });
    expect(minimal).toBeUndefined();
    expect((await world.standin.requests("*/works")).at(-1)?.method).toBe("POST");
  });
});

describe("orviaDbFetchIn", () => {
  it("reads 250 ids in requests of 100, 100 and 50 after dropping repeats and empty ids", async () => {
    const ids = Array.from({ length: 250 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`);
    await world.standin.control("POST", "rows/works", [work(ids[0]), work(ids[249])]);
    const asked = [ids[0], "", null, ...ids, undefined, ids[5], ids[249]];
    const rows = (await db.orviaDbFetchIn("works", "id", asked, { query: { select: "id" }, concurrency: 2 })) as Array<{
      id: string;
    }>;
    expect(rows.map((r) => r.id)).toEqual([ids[0], ids[249]]);
    const sent = (await world.standin.requests("*/works")).map((r) => r.query.find(([k]) => k === "id.in")?.[1].split(","));
    expect(sent.map((chunk) => chunk?.length)).toEqual([100, 100, 50]);
    expect(sent.flat()).toEqual(ids);

    const before = (await world.standin.requests()).length;
    expect(await db.orviaDbFetchIn("works", "id", ["", null])).toEqual([]);
    expect((await world.standin.requests()).length).toBe(before);
  });
});
