import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { startStandin } from "../standin.js";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";
const SEED = { label_keys: ["bills"], profile_id: "p1", current_email_id: "m1", since: "2026-02-01T09:00:00.000Z" };

/** p1 is `role` in t1, whose catalogue has "bills" (described "Money owed") and "secret" for p2 only. */
async function world(h: Harness, role: string): Promise<string> {
  const token = await h.signedIn("ann@example.test", "p1", [[ORG, "t1", role]]);
  await h.signedIn("bo@example.test", "p2", [[ORG, "t2", "team_admin"]]);
  await h.control("POST", "rows/email_labels", [
    { organization_id: ORG, team_id: "t1", key: "bills", name: "Bills", description: "Money owed" },
    { organization_id: ORG, team_id: "t1", key: "secret", name: "Secret", visibility: "members", visible_profile_ids: ["p2"] },
  ]);
  return token;
}

const rewrite = (description: string, original = "Money owed", key = "bills") => ({ key, original, description });

function apply(h: Harness, token: string, body: Record<string, unknown> = {}) {
  return h.table("POST", "rpc/apply_personal_label_rule", {
    token,
    body: {
      p_organization_id: ORG,
      p_team_id: "t1",
      p_actor_profile_id: "p1",
      p_rewrites: [rewrite("Bills and invoices to pay")],
      p_seed: SEED,
      ...body,
    } as any,
  });
}

const rows = async (h: Harness, table: string): Promise<any[]> => (await h.control("GET", `rows/${table}`)).json;

describe("personal label rules", () => {
  const h = useStandin();

  it("refuse a caller speaking for someone else, outside the team or read-only, and write nothing", async () => {
    const cases: Array<[string, Record<string, unknown>]> = [
      ["member", { p_actor_profile_id: "p2" }],
      ["member", { p_team_id: "t2" }],
      ["viewer", {}],
    ];
    for (const [role, body] of cases) {
      await h.control("POST", "reset");
      const token = await world(h, role);
      const res = await apply(h, token, body);
      assert.equal(res.status, 403, `${role} ${JSON.stringify(body)}`);
      assert.equal(res.json.code, "42501");
      assert.deepEqual(await rows(h, "personal_label_rules"), []);
      assert.deepEqual(await rows(h, "personal_label_rule_runs"), []);
    }
  });

  it("answer rules_changed or label_not_found unless every rewrite starts from the catalogue", async () => {
    const token = await world(h, "member");
    const cases: Array<[unknown[], string]> = [
      [[rewrite("New", "Money once owed")], "rules_changed"],
      [[rewrite("New"), rewrite("Other", "", "nope")], "label_not_found"],
      [[rewrite("New", "", "secret")], "label_not_found"],
    ];
    for (const [rewrites, code] of cases) {
      const res = await apply(h, token, { p_rewrites: rewrites });
      assert.equal(res.status, 200);
      assert.deepEqual(res.json, { ok: false, code });
    }
    assert.deepEqual(await rows(h, "personal_label_rules"), []);
    assert.deepEqual(await rows(h, "personal_label_rule_runs"), []);
    const shapeless = await apply(h, token, { p_rewrites: [{ key: "bills", description: "x" }] });
    assert.equal(shapeless.status, 400);
  });

  it("store the rule per profile and label, record the run, and tell the rule it replaced", async () => {
    const token = await world(h, "team_admin");
    const first = await apply(h, token);
    assert.equal(first.status, 200);
    assert.equal(first.json.ok, true);
    assert.deepEqual(first.json.labels, [{ key: "bills", name: "Bills", before: "Money owed", after: "Bills and invoices to pay" }]);
    const second = await apply(h, token, { p_rewrites: [rewrite("Only bills")] });
    assert.deepEqual(second.json.labels[0], { key: "bills", name: "Bills", before: "Bills and invoices to pay", after: "Only bills" });
    const stored = await rows(h, "personal_label_rules");
    assert.deepEqual(
      stored.map((r) => [r.profile_id, r.team_id, r.label_key, r.description, r.original]),
      [["p1", "t1", "bills", "Only bills", "Money owed"]],
    );
    const runs = await rows(h, "personal_label_rule_runs");
    assert.deepEqual(runs.map((r) => r.run_id), [first.json.run_id, second.json.run_id]);
    assert.deepEqual(runs[0].p_seed, SEED);
    assert.deepEqual(runs[0].p_rewrites, [rewrite("Bills and invoices to pay")]);
    // The catalogue itself is the team's and stays as it was.
    assert.equal((await rows(h, "email_labels"))[0].description, "Money owed");
    // The runs are only read by clients, and only the caller's.
    const write = await h.table("POST", "personal_label_rule_runs", { token, body: { run_id: "r", profile_id: "p1" } });
    assert.ok(write.status >= 400);
  });

  it("keep the rule over a restart of the local gateway", async () => {
    const dir = mkdtempSync(join(tmpdir(), "standin-feedback-"));
    try {
      const first = await startStandin({ maxSeconds: 60, stateDir: dir });
      const local = new Harness();
      local.standin = first;
      const token = await world(local, "member");
      assert.equal((await apply(local, token)).json.ok, true);
      await first.stop();
      const second = await startStandin({ maxSeconds: 60, stateDir: dir });
      local.standin = second;
      try {
        const mine = await local.table("GET", "personal_label_rules", { token });
        assert.deepEqual(mine.json.map((r: any) => r.description), ["Bills and invoices to pay"]);
        assert.equal((await rows(local, "personal_label_rule_runs")).length, 1);
      } finally {
        await second.stop();
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
