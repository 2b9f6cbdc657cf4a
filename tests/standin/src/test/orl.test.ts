import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

describe("desktop-orl-classify", () => {
  const h = useStandin();
  const email = (subject: string) => ({ subject, body: "b", sender: "a@x.test" });

  it("answers the row seeded for the mail id, else for the subject, and keeps calls without the token", async () => {
    const token = await h.signedIn("orl@example.test", "p-orl", [["o1", "t1", "member"]]);
    await h.control("POST", "rows/orl_classify_answers", [
      { email_id: "m:1", classification: { key: "bills", probability: 0.9 }, min_confidence: 0.6 },
      { subject: "Hello", success: false, code: "ORL_NOT_CONFIGURED", status: 503 },
    ]);
    const byId = await h.workflow("desktop-orl-classify", { request_id: "desktop:m:1:0c393f80bd136299", email: email("Hello"), instructions: "" }, token);
    assert.equal(byId.status, 200);
    assert.deepEqual(byId.json, { success: true, min_confidence: 0.6, data: { classification: { key: "bills", probability: 0.9 } } });
    const bySubject = await h.workflow("desktop-orl-classify", { request_id: "desktop:m2:0c393f80bd136299", email: email("Hello") }, token);
    assert.equal(bySubject.status, 503);
    assert.deepEqual(bySubject.json, { success: false, code: "ORL_NOT_CONFIGURED" });
    const none = await h.workflow("desktop-orl-classify", { request_id: "desktop:m3:00", email: email("Other") }, token);
    assert.equal(none.status, 503);
    assert.equal(none.json.code, "ORL_UNAVAILABLE");

    const calls = (await h.control("GET", "rows/orl_classify_calls")).json;
    assert.equal(calls.length, 3);
    assert.equal(calls[0].request_id, "desktop:m:1:0c393f80bd136299");
    assert.equal(calls[0].profile_id, "p-orl");
    for (const call of calls) assert.equal("access_token" in call, false);
    // Clients never see either table.
    const read = await h.table("GET", "orl_classify_calls", { token });
    assert.deepEqual(read.json, []);
  });

  it("checks the access token in the input and waits the seeded latency", async () => {
    const token = await h.signedIn("orl@example.test", "p-orl", [["o1", "t1", "member"]]);
    const wrong = await h.workflow("desktop-orl-classify", { request_id: "desktop:m:00", access_token: "other" }, token);
    assert.equal(wrong.status, 400);
    await h.control("POST", "rows/orl_classify_answers", [{ email_id: "slow", latency_ms: 300, classification: { key: "k" } }]);
    const started = Date.now();
    const slow = await h.workflow("desktop-orl-classify", { request_id: "desktop:slow:00", email: email("s") }, token);
    assert.equal(slow.status, 200);
    assert.ok(Date.now() - started >= 290);
  });
});

describe("likeStarWildcard", () => {
  const h = useStandin();

  it("reads an unescaped * in like patterns as % only when set", async () => {
    const token = await h.signedIn("star@example.test", "p-star", [["o1", "t1", "member"]]);
    await h.control("POST", "rows/email_messages", [
      { id: "s1", organization_id: "o1", team_id: "t1", subject: "Re: *** urgent ***" },
      { id: "s2", organization_id: "o1", team_id: "t1", subject: "Re: abc urgent xyz" },
      { id: "s3", organization_id: "o1", team_id: "t1", subject: "*" },
    ]);
    const ids = async (pattern: string) =>
      (await h.table("GET", "email_messages", { token, query: { select: "id", "subject.ilike": pattern, order: "id.asc" } })).json.map(
        (r: { id: string }) => r.id,
      );
    assert.deepEqual(await ids("re: *** urgent ***"), ["s1"]);
    assert.deepEqual(await ids("*"), ["s3"]);
    await h.control("PATCH", "settings", { likeStarWildcard: true });
    assert.deepEqual(await ids("re: *** urgent ***"), ["s1", "s2"]);
    assert.deepEqual(await ids("*"), ["s1", "s2", "s3"]);
    assert.deepEqual(await ids("\\*"), ["s3"]);
  });
});

describe("shuffleOrderTies", () => {
  const h = useStandin();

  it("keeps ties in stored order unless set, and orders by the sent key either way", async () => {
    const token = await h.signedIn("ties@example.test", "p-ties", [["o1", "t1", "member"]]);
    const rows = [];
    for (let i = 0; i < 12; i++) {
      rows.push({ id: `m${String(i).padStart(2, "0")}`, organization_id: "o1", team_id: "t1", received_at: i < 10 ? "2026-03-01T09:00:00Z" : "2026-03-02T09:00:00Z" });
    }
    await h.control("POST", "rows/email_messages", rows);
    const ids = async () =>
      (await h.table("GET", "email_messages", { token, query: { select: "id", order: "received_at.desc" } })).json.map(
        (r: { id: string }) => r.id,
      );
    const stored = rows.slice(10).concat(rows.slice(0, 10)).map((r) => r.id);
    assert.deepEqual(await ids(), stored);
    await h.control("PATCH", "settings", { shuffleOrderTies: true });
    const seen = new Set<string>();
    for (let i = 0; i < 5; i++) {
      const got = await ids();
      assert.deepEqual(got.slice(0, 2).sort(), ["m10", "m11"]);
      assert.deepEqual([...got.slice(2)].sort(), stored.slice(2));
      seen.add(got.join(","));
    }
    assert.ok(seen.size > 1, "ties came back in one order every time");
  });
});
