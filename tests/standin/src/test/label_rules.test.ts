import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";
const S1 = "00000000-0000-4000-8000-000000000001";

/** p1 is `role` in t1 with the label "bills" and one ready, pending suggestion S1 for it. */
async function world(h: Harness, role: string): Promise<string> {
  const token = await h.signedIn(`${role}@example.test`, "p1", [[ORG, "t1", role]]);
  await h.signedIn("other@example.test", "p2", [[ORG, "t2", "team_admin"]]);
  await h.control("POST", "rows/email_labels", { id: "l1", organization_id: ORG, team_id: "t1", key: "bills", name: "Bills" });
  await h.control("POST", "rows/email_label_rule_suggestions", {
    id: S1,
    organization_id: ORG,
    team_id: "t1",
    label_key: "bills",
    current_description: "",
    current_examples: "",
    proposed_description: "Bills",
    proposed_examples: "Invoice",
    generation_status: "ready",
    revision: 1,
    evidence_updated_at: "2026-03-01T09:00:00Z",
    created_at: "2026-03-01T09:00:00Z",
  });
  await h.control("POST", "rows/email_label_rule_suggestion_evidence", { id: "e1", suggestion_id: S1, email_message_id: "m1", effect: "include" });
  return token;
}

function rpc(h: Harness, name: string, token: string, body: Record<string, unknown>) {
  return h.table("POST", `rpc/${name}`, { token, body: { p_organization_id: ORG, p_team_id: "t1", p_actor_profile_id: "p1", ...body } as any });
}

const save = (h: Harness, token: string, more: Record<string, unknown> = {}) =>
  rpc(h, "save_email_label_rule_suggestion_generation", token, {
    p_label_key: "bills",
    p_expected_suggestion_id: S1,
    p_expected_revision: 1,
    p_expected_evidence_updated_at: "2026-03-01T09:00:00Z",
    p_expected_description: "",
    p_expected_examples: "",
    p_proposed_description: "Bills to pay",
    p_proposed_examples: "Invoice 7",
    p_reason: "why",
    p_generation_status: "conflict",
    ...more,
  });

describe("label rule suggestions", () => {
  const h = useStandin();

  it("are read by the team, evidence through its suggestion, and written by no client", async () => {
    const token = await world(h, "team_admin");
    const other = (await h.control("POST", "tokens", { profile_id: "p2" })).json[0].access_token;
    const evidence = async (t: string) => (await h.table("GET", "email_label_rule_suggestion_evidence", { token: t })).json.map((r: any) => r.id);
    assert.deepEqual(await evidence(token), ["e1"]);
    assert.deepEqual(await evidence(other), []);
    const insert = await h.table("POST", "email_label_rule_suggestion_evidence", { token, body: { suggestion_id: S1, effect: "include" } });
    assert.equal(insert.status, 403);
    const patch = await h.table("PATCH", "email_label_rule_suggestions", { token, query: { "id.eq": S1 }, body: { status: "accepted" } });
    assert.equal(patch.status, 403);
    const unknown = await h.table("GET", "email_label_rule_suggestions", { token, query: { select: "id,nope" } });
    assert.equal(unknown.status, 400);
  });

  it("refuse an actor who is not a team admin of the team, or speaks for someone else", async () => {
    for (const [role, actor] of [["member", "p1"], ["viewer", "p1"], ["team_admin", "p2"]]) {
      await h.control("POST", "reset");
      const token = await world(h, role);
      for (const name of ["accept_email_label_rule_suggestion_with_edits", "reject_email_label_rule_suggestion", "save_email_label_rule_suggestion_generation"]) {
        const res = await rpc(h, name, token, { p_suggestion_id: S1, p_label_key: "bills", p_actor_profile_id: actor });
        assert.equal(res.status, 403, `${role} ${actor} ${name}`);
      }
    }
  });

  it("accept in order of their checks and write the label", async () => {
    const token = await world(h, "team_admin");
    const accept = (body: Record<string, unknown>) => rpc(h, "accept_email_label_rule_suggestion_with_edits", token, { p_suggestion_id: S1, ...body });
    assert.deepEqual((await accept({ p_suggestion_id: "00000000-0000-4000-8000-000000000009" })).json, { ok: false, error: "not_found" });
    assert.deepEqual((await accept({ p_proposed_examples: Array(11).fill("x").join("\n") })).json, { ok: false, error: "invalid_edit" });
    assert.deepEqual((await accept({ p_proposed_description: "d".repeat(501) })).json, { ok: false, error: "invalid_edit" });
    await h.control("PATCH", "rows/email_labels?key.eq=bills", { examples: "changed" });
    assert.deepEqual((await accept({})).json, { ok: false, error: "conflict" });
    await h.control("PATCH", "rows/email_labels?key.eq=bills", { examples: "" });
    await h.control("PATCH", `rows/email_label_rule_suggestions?id.eq=${S1}`, { generation_status: "generating" });
    assert.deepEqual((await accept({})).json, { ok: false, error: "not_ready" });
    await h.control("PATCH", `rows/email_label_rule_suggestions?id.eq=${S1}`, { generation_status: "ready" });
    assert.deepEqual((await accept({ p_proposed_description: "d".repeat(500), p_proposed_examples: null })).json, {
      ok: true,
      label_key: "bills",
      description: "d".repeat(500),
      examples: "Invoice",
    });
    const label = (await h.control("GET", "rows/email_labels")).json[0];
    assert.equal(label.description, "d".repeat(500));
    assert.equal(label.examples, "Invoice");
    const row = (await h.control("GET", "rows/email_label_rule_suggestions")).json[0];
    assert.equal(row.status, "accepted");
    assert.equal(row.reviewed_by, "p1");
    assert.deepEqual((await accept({})).json, { ok: false, error: "handled" });
    assert.deepEqual((await rpc(h, "reject_email_label_rule_suggestion", token, { p_suggestion_id: S1 })).json, { ok: false, error: "handled" });
  });

  it("save the next revision only while every expectation holds", async () => {
    const token = await world(h, "team_admin");
    const stale: Array<Record<string, unknown>> = [
      { p_expected_suggestion_id: null },
      { p_expected_revision: 0 },
      { p_expected_evidence_updated_at: null },
      { p_expected_description: "x" },
      { p_expected_examples: "x" },
    ];
    for (const more of stale) assert.deepEqual((await save(h, token, more)).json, { ok: false, error: "stale" }, JSON.stringify(more));
    assert.deepEqual((await save(h, token, { p_label_key: "nope" })).json, { ok: false, error: "label_not_found" });
    assert.deepEqual((await save(h, token)).json, { ok: true, suggestion_id: S1, revision: 2 });
    const row = (await h.control("GET", "rows/email_label_rule_suggestions")).json[0];
    assert.equal(row.proposed_description, "Bills to pay");
    assert.equal(row.generation_status, "conflict");
    assert.equal(row.evidence_updated_at, "2026-03-01T09:00:00Z");
    // A second save against the old revision loses.
    assert.deepEqual((await save(h, token)).json, { ok: false, error: "stale" });

    // Without a pending suggestion a new one starts at revision 1.
    await h.control("PATCH", `rows/email_label_rule_suggestions?id.eq=${S1}`, { status: "rejected" });
    const fresh = await save(h, token, { p_expected_suggestion_id: null, p_expected_revision: 0, p_expected_evidence_updated_at: null });
    assert.equal(fresh.json.ok, true);
    assert.equal(fresh.json.revision, 1);
    const rows = (await h.control("GET", "rows/email_label_rule_suggestions")).json;
    const created = rows.find((r: any) => r.id === fresh.json.suggestion_id);
    assert.equal(created.status, "pending");
    assert.equal(created.label_id, "l1");
    assert.equal(created.created_by, "p1");
  });
});
