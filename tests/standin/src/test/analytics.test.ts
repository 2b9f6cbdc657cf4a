import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { ANONYMOUS_PER_INSTALL } from "../analytics.js";
import { Harness, useStandin } from "./helpers.js";

const KEY = "corvtest_0123456789abcdef0123456789abcdef0123456789abcdef";

function event(name: string, install = "inst_a"): Record<string, string> {
  return { event_name: name, install_id: install, event_id: `${name}-${Math.random()}` };
}

async function collect(h: Harness, body: Record<string, any>, token?: string) {
  const headers: Record<string, string> = { "Content-Type": "application/json", Accept: "application/json" };
  if (token !== undefined) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(`${h.standin.workflowBase}/analytics-collect`, { method: "POST", headers, body: JSON.stringify(body) });
  return { status: res.status, json: await res.json() };
}

describe("analytics-collect", () => {
  const h = useStandin();

  it("takes a signed-in batch with the bearer token and keeps its events", async () => {
    const token = await h.signedIn("ann@example.com", "p-ann");
    const events = [event("login_succeeded"), event("feature_used")];
    const res = await collect(h, { access_token: token, batch_id: "b1", sent_at: "x", events }, token);
    assert.equal(res.status, 202);
    assert.deepEqual(res.json, { accepted: 2, rejected: [] });
    const rows = (await h.control("GET", "rows/standin_analytics_events")).json;
    assert.deepEqual(rows.map((r: any) => [r.event_name, r.via, r.batch_id, r.profile_id]), [
      ["login_succeeded", "token", "b1", "p-ann"],
      ["feature_used", "token", "b1", "p-ann"],
    ]);
  });

  it("refuses a body token that is not the bearer, and a client key beside a token", async () => {
    const token = await h.signedIn("ann@example.com", "p-ann");
    assert.equal((await collect(h, { access_token: "other", events: [] }, token)).status, 401);
    assert.equal((await collect(h, { access_token: token, events: [] })).status, 401);
    assert.equal((await collect(h, { access_token: token, client_key: KEY, events: [] }, token)).status, 400);
  });

  it("takes only the install's anonymous events with the client key, so many per install", async () => {
    assert.equal((await collect(h, { client_key: KEY, install_id: "inst_a", events: [event("app_first_launch")] })).status, 403);
    await h.control("PATCH", "settings", { analyticsClientKey: KEY });
    assert.equal((await collect(h, { client_key: "wrong", install_id: "inst_a", events: [] })).status, 403);
    assert.equal((await collect(h, { client_key: KEY, install_id: "inst_a", events: [event("login_succeeded")] })).status, 403);
    assert.equal((await collect(h, { client_key: KEY, install_id: "inst_a", events: [event("app_first_launch", "inst_b")] })).status, 403);
    const ok = await collect(h, { client_key: KEY, install_id: "inst_a", events: [event("app_first_launch"), event("app_session_started")] });
    assert.equal(ok.status, 202);
    const many = Array.from({ length: ANONYMOUS_PER_INSTALL - 1 }, () => event("app_session_started"));
    assert.equal((await collect(h, { client_key: KEY, install_id: "inst_a", events: many })).status, 429);
    const rows = (await h.control("GET", "rows/standin_analytics_events")).json;
    assert.deepEqual(rows.map((r: any) => r.via), ["client_key", "client_key"]);
  });

  it("answers a scripted reply in place of its own", async () => {
    await h.control("PATCH", "settings", { analyticsClientKey: KEY });
    await h.control("POST", "scripts", { name: "analytics-collect", reply: { status: 503, headers: { "retry-after": "5" }, body: { error: "busy" } } });
    const res = await fetch(`${h.standin.workflowBase}/analytics-collect`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ client_key: KEY, install_id: "i", events: [] }),
    });
    assert.equal(res.status, 503);
    assert.equal(res.headers.get("retry-after"), "5");
  });
});

describe("desktop-shell's analytics switch", () => {
  const h = useStandin();

  it("is left out by default and answered from the setting", async () => {
    const token = await h.signedIn("ann@example.com", "p-ann", [["o1", "t1", "team_admin"]]);
    await h.control("POST", "seed", { rows: { organizations: [{ id: "o1", name: "O" }], teams: [{ id: "t1", organization_id: "o1", name: "T" }] } });
    const before = await h.workflow("desktop-shell", {}, token);
    assert.equal(before.status, 200);
    assert.equal("analyticsEnabled" in before.json.data, false);
    await h.control("PATCH", "settings", { analyticsEnabled: false });
    const after = await h.workflow("desktop-shell", {}, token);
    assert.equal(after.json.data.analyticsEnabled, false);
  });
});
