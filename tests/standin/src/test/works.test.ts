import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000d1";
const TEAM = "00000000-0000-4000-8000-0000000000d2";
const WORK = "00000000-0000-4000-8000-0000000000d3";
const MAIL = "00000000-0000-4000-8000-0000000000d4";

describe("works, their links and held requests", () => {
  const h = useStandin();

  it("refuses to delete a work while a mail is linked to it, and one link per mail", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("POST", "rows/works", { id: WORK, organization_id: ORG, team_id: TEAM, title: "w" });
    const link = { email_id: MAIL, work_id: WORK, organization_id: ORG, team_id: TEAM };
    assert.equal((await h.table("POST", "work_emails", { token, body: [link] })).status, 201);
    const other = "00000000-0000-4000-8000-0000000000d5";
    await h.control("POST", "rows/works", { id: other, organization_id: ORG, team_id: TEAM, title: "o" });
    const twice = await h.table("POST", "work_emails", { token, body: [{ ...link, work_id: other }] });
    assert.equal(twice.status, 409);
    assert.equal(twice.json.code, "23505");

    const refused = await h.table("DELETE", "works", { token, query: { "id.eq": WORK } });
    assert.equal(refused.status, 409);
    assert.equal(refused.json.code, "23503");
    assert.equal((await h.control("GET", "rows/works")).json.length, 2);

    await h.table("DELETE", "work_emails", { token, query: { "email_id.eq": MAIL } });
    assert.equal((await h.table("DELETE", "works", { token, query: { "id.eq": WORK } })).status, 204);
  });

  it("derives a work's search text from its title and next step on every write", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("POST", "seed", {
      rows: { works: [{ id: WORK, organization_id: ORG, team_id: TEAM, title: "Pay ÄBC", search_text: "kept?" }] },
    });
    const search = async (pattern: string) =>
      (await h.table("GET", "works", { token, query: { select: "id,search_text", "search_text.like": pattern } })).json;
    assert.deepEqual(await search("%äbc%"), [{ id: WORK, search_text: "pay äbc" }]);

    await h.table("PATCH", "works", { token, query: { "id.eq": WORK }, body: { next_step: "Call BOB" } });
    assert.deepEqual(await search("%bc call bob"), [{ id: WORK, search_text: "pay äbc call bob" }]);
    await h.control("PATCH", "rows/works?id.eq=" + WORK, { title: null });
    assert.deepEqual(await search("call bob"), [{ id: WORK, search_text: "call bob" }]);
  });

  it("holds a request until its fault is released, while others are served", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    const { ids } = (await h.control("POST", "faults", { path: "*/works", method: "DELETE", hold: true, times: 1 })).json;
    let done = false;
    const held = h.table("DELETE", "works", { token, query: { "id.eq": WORK } }).then((a) => {
      done = true;
      return a;
    });
    for (let i = 0; i < 50 && (await h.control("GET", "requests?path=*/works")).json.length === 0; i++) {
      await new Promise((r) => setTimeout(r, 20));
    }
    const read = await h.table("GET", "works", { token, query: { select: "id" } });
    assert.equal(read.status, 200);
    assert.equal(done, false);
    assert.deepEqual((await h.control("POST", `faults/${ids[0]}/release`)).json, { released: 1 });
    assert.equal((await held).status, 204);
  });
});
