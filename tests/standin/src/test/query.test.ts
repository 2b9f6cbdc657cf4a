import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { GatewayFailure, orderRows, parseTableQuery, rowMatches } from "../query.js";
import { Row } from "../util.js";
import { ids, useStandin } from "./helpers.js";

const ROWS: Row[] = [
  { id: 1, name: "alpha", score: 10, flag: true, at: "2024-01-01T00:00:00Z", note: null },
  { id: 2, name: "beta", score: null, flag: false, at: "2024-01-02T00:00:00.000+00:00", note: "x" },
  { id: 3, name: null, score: 30, flag: null, at: null },
  { id: 4, name: "al_pha%", score: 5, flag: true, at: "2023-12-31T23:59:59.999999Z", note: "" },
];

function select(pairs: Array<[string, string]>): number[] {
  const q = parseTableQuery(pairs);
  return ROWS.filter((r) => rowMatches(r, q.filters)).map((r) => r.id as number);
}

describe("filters", () => {
  const cases: Array<[string, string, number[]]> = [
    ["name.eq", "alpha", [1]],
    // A null column is unknown under neq too: row 3 is not "not alpha".
    ["name.neq", "alpha", [2, 4]],
    ["score.gte", "10", [1, 3]],
    ["score.gt", "10", [3]],
    ["score.lt", "30", [1, 4]],
    ["score.lte", "5", [4]],
    ["score.eq", "10.0", [1]],
    ["note.is", "null", [1, 3]],
    ["note.is", "not.null", [2, 4]],
    ["flag.is", "true", [1, 4]],
    ["flag.eq", "false", [2]],
    ["flag.neq", "true", [2]],
    ["name.in", "alpha,beta,gamma", [1, 2]],
    ["name.in", "", []],
    ["score.in", "5,30", [3, 4]],
    ["name.like", "al%", [1, 4]],
    ["name.like", "_eta", [2]],
    ["name.like", "al\\_pha\\%", [4]],
    ["name.like", "%", [1, 2, 4]],
    ["name.like", "*", []],
    ["name.like", "a%a", [1]],
    ["name.ilike", "ALPHA", [1]],
    ["name.ilike", "%PHA%", [1, 4]],
    // Timestamps compare as instants, whatever their zone or fraction digits.
    ["at.eq", "2024-01-01T00:00:00.000+00:00", [1]],
    ["at.gte", "2024-01-01T12:00:00+00:00", [2]],
    ["at.lt", "2024-01-02T08:00:00+08:00", [1, 4]],
    ["at.gt", "2023-12-31T23:59:59.999998Z", [1, 2, 4]],
    // A list holds the same instants in other spellings, and texts only themselves.
    ["at.in", "2024-01-02T08:00:00+08:00,2023-12-31T23:59:59.999999+00:00", [2, 4]],
    ["at.in", "2024-01-01T00:00:00Z", [1]],
    ["name.in", "alpha,al_pha%,ALPHA", [1, 4]],
  ];
  for (const [key, value, expected] of cases) {
    it(`${key}=${value}`, () => {
      assert.deepEqual(select([[key, value]]), expected);
    });
  }

  it("combines several filters with and", () => {
    assert.deepEqual(select([["flag.is", "true"], ["score.lt", "10"]]), [4]);
  });

  const refusals: Array<[string, Array<[string, string]>, string]> = [
    ["a key without operator", [["name", "alpha"]], "PGRST100"],
    ["an unknown operator", [["name.contains", "a"]], "PGRST100"],
    ["a key given twice", [["name.eq", "a"], ["name.eq", "b"]], "PGRST100"],
    ["is with another operand", [["note.is", "maybe"]], "PGRST100"],
    ["a pattern ending in the escape", [["name.like", "al\\"]], "22025"],
    ["a negative limit", [["limit", "-1"]], "PGRST100"],
    ["an unknown order word", [["order", "score.up"]], "PGRST100"],
  ];
  for (const [what, pairs, code] of refusals) {
    it(`refuses ${what}`, () => {
      assert.throws(
        () => parseTableQuery(pairs),
        (err: unknown) => err instanceof GatewayFailure && err.status === 400 && err.body.code === code,
      );
    });
  }

  const castRefusals: Array<[string, string, string]> = [
    ["score.eq", "abc", "22P02"],
    // The negative-number filter that reads of numeric-id tables carry is fine; a UUID is not.
    ["id.neq", "5b9a3d9e-0c1f-4a55-9d57-6a8f4b1f2c3d", "22P02"],
    ["flag.eq", "maybe", "22P02"],
    ["score.like", "1%", "42883"],
  ];
  for (const [key, value, code] of castRefusals) {
    it(`refuses ${key}=${value} as the database would`, () => {
      assert.throws(
        () => select([[key, value]]),
        (err: unknown) => err instanceof GatewayFailure && err.status === 400 && err.body.code === code,
      );
    });
  }

  it("accepts a negative number against a numeric id", () => {
    assert.deepEqual(select([["id.neq", "-1718000000000"]]), [1, 2, 3, 4]);
  });
});

describe("order", () => {
  const cases: Array<[string, number[]]> = [
    ["score.asc", [4, 1, 3, 2]], // nulls last when ascending
    ["score.desc", [2, 3, 1, 4]], // nulls first when descending
    ["score.asc.nullsfirst", [2, 4, 1, 3]],
    ["score.desc.nullslast", [3, 1, 4, 2]],
    ["at.asc", [4, 1, 2, 3]],
    ["flag.desc,id.desc", [3, 4, 1, 2]],
    ["name.asc", [4, 1, 2, 3]], // code point order: "_" (U+005F) sorts before "p"
  ];
  for (const [order, expected] of cases) {
    it(order, () => {
      const q = parseTableQuery([["order", order]]);
      assert.deepEqual(orderRows(ROWS, q.order).map((r) => r.id), expected);
    });
  }

  it("orders by code point past the surrogates, not by UTF-16 unit", () => {
    // U+FFFD is one unit above every surrogate, U+1F600 a pair below it in units.
    const rows: Row[] = [{ id: 1, t: "x\u{1F600}" }, { id: 2, t: "x\uFFFD" }, { id: 3, t: "x" }, { id: 4, t: "x\u{1F600}a" }];
    assert.deepEqual(orderRows(rows, parseTableQuery([["order", "t.asc"]]).order).map((r) => r.id), [3, 2, 1, 4]);
  });

  it("keeps stored order among equal keys", () => {
    const rows: Row[] = [{ id: "b", k: 1 }, { id: "a", k: 1 }, { id: "c", k: 0 }];
    assert.deepEqual(orderRows(rows, parseTableQuery([["order", "k.asc"]]).order).map((r) => r.id), ["c", "b", "a"]);
  });
});

describe("reads over HTTP", () => {
  const h = useStandin();
  const ORG = "org-1";
  const TEAM = "team-1";

  async function seeded(): Promise<string> {
    const token = await h.signedIn("reader@example.test", "p-reader", [[ORG, TEAM, "member"]]);
    await h.control("POST", "tables", { name: "notes", scope: "team", columns: ["id", "organization_id", "team_id", "title", "rank"] });
    await h.control("POST", "rows/notes", {
      rows: [1, 2, 3, 4, 5].map((n) => ({ id: `n${n}`, organization_id: ORG, team_id: TEAM, title: `t${n}`, rank: n % 2 === 0 ? null : n })),
    });
    return token;
  }

  const pages: Array<[string, Record<string, string>, string, string[], string]> = [
    // name, query, Prefer, ids, Content-Range
    ["a counted page", { order: "rank.asc", limit: "2", offset: "1" }, "count=exact", ["n3", "n5"], "1-2/5"],
    ["an uncounted page", { order: "rank.desc", limit: "2" }, "", ["n2", "n4"], "0-1/*"],
    ["a page past the end", { limit: "2", offset: "9" }, "count=exact", [], "*/5"],
    ["no match", { "title.eq": "none" }, "count=exact", [], "*/0"],
    ["a count of a filtered set", { "rank.is": "null", limit: "1", select: "id" }, "count=exact", ["n2"], "0-0/2"],
  ];
  for (const [name, query, prefer, expected, range] of pages) {
    it(`answers ${name} with its Content-Range`, async () => {
      const token = await seeded();
      const res = await h.table("GET", "notes", { token, query, prefer: prefer === "" ? undefined : prefer });
      assert.equal(res.status, 200);
      assert.deepEqual(ids(res.json), expected);
      assert.equal(res.headers.get("content-range"), range);
    });
  }

  it("returns the selected columns in the asked order, absent ones as null", async () => {
    const token = await seeded();
    await h.control("POST", "tables", { name: "loose", scope: "open" });
    await h.control("POST", "rows/loose", [{ id: "x", a: 1 }]);
    const res = await h.table("GET", "loose", { token, query: { select: "a,missing,id" } });
    assert.equal(res.text, '[{"a":1,"missing":null,"id":"x"}]');
    const declared = await h.table("GET", "notes", { token, query: { select: "id,nope" } });
    assert.equal(declared.status, 400);
    assert.equal(declared.json.code, "42703");
  });

  it("decodes form-encoded operands", async () => {
    const token = await seeded();
    await h.control("POST", "rows/notes", [{ id: "n9", organization_id: ORG, team_id: TEAM, title: "a b+c%", rank: 9 }]);
    const res = await h.table("GET", "notes", { token, query: { "title.like": "a b+c\\%" } });
    assert.deepEqual(ids(res.json), ["n9"]);
  });

  it("refuses an unknown table", async () => {
    const token = await seeded();
    const res = await h.table("GET", "nothing_here", { token });
    assert.equal(res.status, 404);
    assert.equal(res.json.code, "PGRST205");
    assert.equal(res.json.details, 'relation "public.nothing_here" does not exist');
  });

  it("takes a table away, and says an unknown body column does not exist", async () => {
    const token = await seeded();
    await h.control("POST", "tables", [{ name: "narrow", scope: "open", columns: ["id", "a"] }]);
    const written = await h.table("POST", "narrow", { token, body: { a: 1, b: 2 } });
    assert.equal(written.status, 400);
    assert.equal(written.json.code, "PGRST204");
    assert.equal(written.json.details, "column narrow.b does not exist");
    assert.equal((await h.control("DELETE", "tables/narrow")).status, 200);
    assert.equal((await h.table("GET", "narrow", { token })).json.code, "PGRST205");
    await assert.rejects(h.control("DELETE", "tables/narrow"), /answered 404/);
  });
});
