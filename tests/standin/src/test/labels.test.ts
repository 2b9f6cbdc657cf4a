import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";
const BACK = "return=representation";

/** p1 is `role` in t1 (one label "bill"); p2 administers t2. */
async function world(h: Harness, role: string): Promise<string> {
  const token = await h.signedIn(`${role}@example.test`, "p1", [[ORG, "t1", role]]);
  await h.signedIn("other@example.test", "p2", [[ORG, "t2", "team_admin"]]);
  await h.control("POST", "rows/email_labels", { id: "l1", organization_id: ORG, team_id: "t1", key: "bill", name: "Invoice" });
  return token;
}

const screeningRow = { organization_id: ORG, team_id: "t1", key: "c_new", name: "New", created_by: null, updated_by: null, visibility: "everyone", visible_profile_ids: [], parent_id: null, examples: "" };

describe("label catalogue", () => {
  const h = useStandin();

  it("lets a member add only the plain row screening writes, and change nothing", async () => {
    const token = await world(h, "member");
    const shapes: Array<[Record<string, unknown>, number]> = [
      [screeningRow, 201],
      [{ organization_id: ORG, team_id: "t1", key: "c_b", name: "B" }, 201],
      [{ ...screeningRow, key: "c_c", name: "C", created_by: "p1" }, 403],
      [{ ...screeningRow, key: "c_d", name: "D", visibility: "members", visible_profile_ids: ["p1"] }, 403],
      [{ ...screeningRow, key: "c_e", name: "E", parent_id: "l1" }, 403],
      [{ ...screeningRow, key: "c_f", name: "F", examples: "x" }, 403],
    ];
    for (const [body, status] of shapes) {
      const res = await h.table("POST", "email_labels", { token, prefer: BACK, body: body as any });
      assert.equal(res.status, status, `${JSON.stringify(body)}: ${res.text}`);
    }
    const patch = await h.table("PATCH", "email_labels", { token, prefer: BACK, query: { "key.eq": "bill" }, body: { name: "X" } });
    assert.equal(patch.status, 403);
    const del = await h.table("DELETE", "email_labels", { token, prefer: BACK, query: { "key.eq": "bill" } });
    assert.equal(del.status, 403);
    const names = (await h.control("GET", "rows/email_labels")).json.map((r: any) => r.name).sort();
    assert.deepEqual(names, ["B", "Invoice", "New"]);
  });

  it("lets a team admin change the catalogue, one name per team in any letter case", async () => {
    const token = await world(h, "team_admin");
    const dup = await h.table("POST", "email_labels", { token, prefer: BACK, body: { organization_id: ORG, team_id: "t1", key: "c_x", name: "INVOICE" } });
    assert.equal(dup.status, 409);
    assert.match(dup.text, /23505/);
    await h.control("POST", "rows/email_labels", { organization_id: ORG, team_id: "t2", key: "c_y", name: "Other" });
    const rename = await h.table("PATCH", "email_labels", { token, prefer: BACK, query: { "key.eq": "bill" }, body: { name: "invoice" } });
    assert.equal(rename.status, 200, rename.text);
    assert.equal(rename.json[0].name, "invoice");
    const made = await h.table("POST", "email_labels", { token, prefer: BACK, body: { organization_id: ORG, team_id: "t1", key: "c_z", name: "Other" } });
    assert.equal(made.status, 201, made.text);
    const clash = await h.table("PATCH", "email_labels", { token, prefer: BACK, query: { "key.eq": "c_z" }, body: { name: "Invoice" } });
    assert.equal(clash.status, 409);
    const del = await h.table("DELETE", "email_labels", { token, prefer: BACK, query: { "key.eq": "c_z" } });
    assert.equal(del.status, 200);
    assert.equal(del.json.length, 1);
  });

  it("lets a read-only role write nothing", async () => {
    const token = await world(h, "viewer");
    const res = await h.table("POST", "email_labels", { token, prefer: BACK, body: screeningRow });
    assert.equal(res.status, 403);
  });
});

describe("label procedures", () => {
  const h = useStandin();

  /** p1 is `role` in t1 with labels bill, tax, a members-only "hid" and a parent "top" with child "kid". */
  async function catalogue(role: string): Promise<string> {
    const token = await h.signedIn(`${role}@example.test`, "p1", [[ORG, "t1", role]]);
    await h.control("POST", "rows/email_labels", [
      { id: "l1", organization_id: ORG, team_id: "t1", key: "bill", name: "Bill" },
      { id: "l2", organization_id: ORG, team_id: "t1", key: "tax", name: "Tax" },
      { id: "l3", organization_id: ORG, team_id: "t1", key: "hid", name: "Hid", visibility: "members", visible_profile_ids: ["p9"] },
      { id: "l4", organization_id: ORG, team_id: "t1", key: "top", name: "Top" },
      { id: "l5", organization_id: ORG, team_id: "t1", key: "kid", name: "Kid", parent_id: "l4" },
    ]);
    await h.control("POST", "rows/email_messages", [
      { id: "m1", organization_id: ORG, team_id: "t1", ai_labels: ["bill"] },
      { id: "m2", organization_id: ORG, team_id: "t1", ai_labels: ["bill", "tax"] },
      { id: "m3", organization_id: ORG, team_id: "t1", ai_labels: ["hid"] },
    ]);
    await h.control("POST", "rows/mail_auto_no_action_rules", {
      organization_id: ORG, team_id: "t1", name: "r", conditions: { labels: ["bill"] },
    });
    return token;
  }

  const rpc = (name: string, token: string, body: Record<string, unknown>) =>
    h.table("POST", `rpc/${name}`, { token, body: { p_organization_id: ORG, p_team_id: "t1", ...body } as any });
  const mail = async (id: string) => (await h.control("GET", "rows/email_messages")).json.find((m: any) => m.id === id);

  it("applies a correction, keeps its evidence and refuses what the caller may not see", async () => {
    const token = await catalogue("member");
    const apply = (id: string, keys: string[]) =>
      rpc("apply_email_label_correction_with_evidence", token, { p_email_message_id: id, p_target_label_keys: keys, p_actor_profile_id: "p1" });
    const ok = await apply("m1", ["tax"]);
    assert.equal(ok.json.ok, true, ok.text);
    assert.deepEqual((await mail("m1")).ai_labels, ["tax"]);
    assert.ok((await mail("m1")).labels_edited_at);
    assert.equal((await h.control("GET", "rows/email_label_correction_evidence")).json.length, 1);
    assert.deepEqual((await apply("m3", ["bill"])).json, { ok: false, error: "permission_denied" });
    assert.deepEqual((await apply("m2", ["hid"])).json, { ok: false, error: "permission_denied" });
    assert.deepEqual((await apply("nope", ["bill"])).json, { ok: false, error: "email_not_found" });
  });

  it("lets a read-only role correct nothing", async () => {
    const token = await catalogue("viewer");
    const res = await rpc("apply_email_label_correction_with_evidence", token, { p_email_message_id: "m1", p_target_label_keys: [] });
    assert.equal(res.status, 403);
  });

  it("creates a label with the mail's correction in one step, and refuses what it may not write", async () => {
    const token = await catalogue("member");
    const create = (body: Record<string, unknown>) =>
      rpc("create_email_label_with_correction", token, {
        p_email_message_id: "m1", p_name: "Quote", p_description: "Price offers", p_existing_target_label_keys: ["tax"],
        p_instruction: "quotes", p_actor_profile_id: "p1", ...body,
      });
    const rows = [
      { what: "a name taken in another case", body: { p_name: "BILL" }, answer: { ok: false, error: "duplicate_name" } },
      { what: "six labels", body: { p_existing_target_label_keys: ["a", "b", "c", "d", "e"] }, answer: { ok: false, error: "label_limit" } },
      { what: "a mail the team lacks", body: { p_email_message_id: "nope" }, answer: { ok: false, error: "email_not_found" } },
    ];
    for (const row of rows) assert.deepEqual((await create(row.body)).json, row.answer, row.what);
    assert.equal((await create({ p_actor_profile_id: "p2" })).status, 403);
    const made = (await create({})).json;
    assert.equal(made.ok, true);
    assert.match(made.label_key, /^c_[a-z0-9]{8}$/);
    assert.equal(made.email_changed, true);
    assert.deepEqual(made.labels, ["tax", made.label_key]);
    assert.deepEqual(made.previous_labels, ["bill"]);
    assert.equal(made.evidence_count, 3);
    assert.deepEqual((await mail("m1")).ai_labels, ["tax", made.label_key]);
    const label = (await h.control("GET", "rows/email_labels")).json.find((l: any) => l.key === made.label_key);
    assert.equal(label.name, "Quote");
    assert.equal(label.description, "Price offers");
    assert.deepEqual((await create({ p_name: "quote" })).json, { ok: false, error: "duplicate_name" });
  });

  it("corrects labels only for the caller's own profile", async () => {
    const token = await catalogue("member");
    const res = await rpc("apply_email_label_correction_with_evidence", token, { p_email_message_id: "m1", p_target_label_keys: ["tax"], p_actor_profile_id: "p2" });
    assert.equal(res.status, 403);
    const ok = await rpc("apply_email_label_correction_with_evidence", token, { p_email_message_id: "m1", p_target_label_keys: ["tax"], p_actor_profile_id: "p1" });
    assert.equal(ok.json.evidence_count, 2, ok.text);
  });

  it("merges and deletes for team admins, counting first on a dry run", async () => {
    const token = await catalogue("team_admin");
    const merge = (source: string, target: string, dry = false) =>
      rpc("merge_email_labels_with_rule_evidence", token, { p_source_key: source, p_target_key: target, p_dry_run: dry });
    assert.deepEqual((await merge("bill", "bill")).json, { ok: false, error: "same" });
    assert.deepEqual((await merge("bill", "gone")).json, { ok: false, error: "missing_target" });
    assert.deepEqual((await merge("bill", "top")).json, { ok: false, error: "has_children" });
    assert.deepEqual((await merge("bill", "tax", true)).json, { ok: true, emails: 2, alerts: 0, rules: 1, suggestions: 0, workflows: 0 });
    assert.deepEqual((await mail("m1")).ai_labels, ["bill"]);
    assert.equal((await merge("bill", "tax")).json.ok, true);
    assert.deepEqual((await mail("m1")).ai_labels, ["tax"]);
    assert.deepEqual((await mail("m2")).ai_labels, ["tax"]);

    const del = (key: string, dry = false) => rpc("delete_email_label", token, { p_key: key, p_dry_run: dry });
    assert.deepEqual((await del("tax", true)).json, { ok: true, emails: 2, alerts: 0, rules: 0, suggestions: 0 });
    assert.equal((await del("tax")).json.ok, true);
    assert.deepEqual((await mail("m2")).ai_labels, []);
    const keys = (await h.control("GET", "rows/email_labels")).json.map((l: any) => l.key).sort();
    assert.deepEqual(keys, ["hid", "kid", "top"]);
  });

  it("refuses a member's merge and delete", async () => {
    const token = await catalogue("member");
    const merge = await rpc("merge_email_labels_with_rule_evidence", token, { p_source_key: "bill", p_target_key: "tax", p_dry_run: true });
    assert.equal(merge.status, 403);
    const del = await rpc("delete_email_label", token, { p_key: "bill", p_dry_run: true });
    assert.equal(del.status, 403);
  });
});
