// A reset brings the stand-in back to a fresh start: the C++ tests hand one stand-in from test to
// test with it, so whatever a test leaves behind must be gone for the next.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { State, runStore } from "../state.js";
import { Harness, useStandin } from "./helpers.js";

async function control(url: string, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(`${url}/__standin/${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.equal(res.status, 200, `${method} ${path}`);
  const text = await res.text();
  return text === "" ? undefined : JSON.parse(text);
}

/** Ann with a live token in one team; answers the token. */
async function signedIn(h: Harness): Promise<string> {
  return h.signedIn("ann@example.test", "p-ann", [["o1", "t1", "member"]]);
}

describe("a reset onto a new port", () => {
  const h = useStandin();

  it("answers a new address, leaves the old one unanswered and keeps nothing of before", async () => {
    const token = await signedIn(h);
    await h.control("PATCH", "settings", { clock: "2026-03-01T09:00:00Z", hideMembersOnlyMail: true });
    await h.control("POST", "faults", { path: "/api/v1/*", status: 503 });
    await h.control("POST", "scripts", { name: "desktop-shell", reply: { body: { success: true } }, sticky: true });
    await h.control("POST", "rows/email_messages", [{ id: "m1", organization_id: "o1", team_id: "t1" }]);
    // A change feed left open by the test before.
    const feed = await fetch(`${h.url}/events/corvane-my-changes`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(feed.status, 200);
    const feedEnded = feed.text();

    const fresh = await control(h.url, "POST", "reset", { newPort: true });
    assert.match(fresh.url, /^http:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(fresh.url, h.url);
    assert.equal(typeof fresh.requests, "number");
    await feedEnded;
    await assert.rejects(fetch(`${h.url}/__standin/health`), "the old port still answers");

    const url: string = fresh.url;
    assert.deepEqual(await control(url, "GET", "users"), []);
    assert.deepEqual(await control(url, "GET", "faults"), []);
    assert.deepEqual(await control(url, "GET", "scripts"), []);
    assert.deepEqual(await control(url, "GET", "requests"), []);
    assert.deepEqual(await control(url, "GET", "rows/email_messages"), []);
    const settings = await control(url, "GET", "settings");
    assert.equal(settings.clock, null);
    assert.equal(settings.hideMembersOnlyMail, false);
    // Served at the new address as a fresh stand-in serves.
    const seeded = await control(url, "POST", "seed", { users: [{ email: "bo@example.test" }], tokens: [{ email: "bo@example.test" }] });
    const read = await fetch(`${url}/api/v1/corvane-test/email_messages?select=id`, {
      headers: { Authorization: `Bearer ${seeded.tokens[0].access_token}` },
    });
    assert.equal(read.status, 200);
    assert.deepEqual(await read.json(), []);
  });
});

describe("a reset", () => {
  const h = useStandin();

  it("drops a request held across it instead of serving it into the fresh state", async () => {
    const token = await signedIn(h);
    // Once let go, the request would first make another client's write, then its own.
    await h.control("POST", "faults", {
      path: "/api/v1/*/email_messages",
      method: "POST",
      hold: true,
      change: { table: "email_messages", insert: [{ id: "other", organization_id: "o1", team_id: "t1" }] },
    });
    const write = h
      .table("POST", "email_messages", { token, body: [{ id: "late", organization_id: "o1", team_id: "t1" }] })
      .then((a) => a.status, () => "dropped");
    // The write has arrived and waits on the hold.
    while ((await h.control("GET", "requests?path=*/email_messages")).json.length === 0) await new Promise((r) => setImmediate(r));
    await h.control("POST", "reset");
    assert.equal(await write, "dropped");
    assert.deepEqual((await h.control("GET", "rows/email_messages")).json, []);
  });

  it("orders tied rows as a fresh stand-in does, whatever was read before it", async () => {
    const orders = async (): Promise<string[]> => {
      const token = await signedIn(h);
      const rows = Array.from({ length: 12 }, (_, i) => ({ id: `m${i}`, organization_id: "o1", team_id: "t1", received_at: "2026-03-01T09:00:00Z" }));
      await h.control("POST", "rows/email_messages", rows);
      await h.control("PATCH", "settings", { shuffleOrderTies: true });
      const seen: string[] = [];
      for (let i = 0; i < 3; i++) {
        const read = await h.table("GET", "email_messages", { token, query: { select: "id", order: "received_at.desc" } });
        seen.push(read.json.map((r: { id: string }) => r.id).join(","));
      }
      return seen;
    };
    const first = await orders();
    await h.control("POST", "reset");
    assert.deepEqual(await orders(), first);
  });

  it("forgets what modules keep apart from the readable state", () => {
    const state = new State("corvane-test");
    const secrets = runStore<string>();
    secrets.set(state, "top-secret");
    state.reset();
    assert.equal(secrets.has(state), false);
  });
});
