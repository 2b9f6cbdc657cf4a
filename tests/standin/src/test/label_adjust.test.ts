import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";
const PROC = "rpc/apply_email_label_structure_adjustment";

/** p1 administers t1: top (kid), bill, tax, and a members-only "hid" for p9; one mail on bill. */
async function world(h: Harness): Promise<string> {
  const token = await h.signedIn("admin@example.test", "p1", [[ORG, "t1", "team_admin"]]);
  await h.control("POST", "rows/email_labels", [
    { id: "l1", organization_id: ORG, team_id: "t1", key: "top", name: "Top" },
    { id: "l2", organization_id: ORG, team_id: "t1", key: "kid", name: "Kid", parent_id: "l1" },
    { id: "l3", organization_id: ORG, team_id: "t1", key: "bill", name: "Bill", description: "Money" },
    { id: "l4", organization_id: ORG, team_id: "t1", key: "tax", name: "Tax" },
    { id: "l5", organization_id: ORG, team_id: "t1", key: "hid", name: "Hid", visibility: "members", visible_profile_ids: ["p9"] },
  ]);
  await h.control("POST", "rows/email_messages", [
    { id: "m1", organization_id: ORG, team_id: "t1", ai_labels: ["bill", "tax"] },
    { id: "m2", organization_id: ORG, team_id: "t1", ai_labels: ["hid"] },
  ]);
  return token;
}

const snapshot = [
  { key: "bill", name: "Bill", description: "Money", parentKey: null },
  { key: "hid", name: "Hid", description: "", parentKey: null },
  { key: "kid", name: "Kid", description: "", parentKey: "top" },
  { key: "tax", name: "Tax", description: "", parentKey: null },
  { key: "top", name: "Top", description: "", parentKey: null },
];

function args(operations: unknown[], extra: Record<string, unknown> = {}) {
  return {
    p_organization_id: ORG,
    p_team_id: "t1",
    p_actor_profile_id: "p1",
    p_email_message_id: null,
    p_operations: operations,
    p_target_label_keys: [],
    p_catalog_snapshot: snapshot,
    p_instruction: "",
    p_restrict_to_actor_visibility: false,
    p_audit_source: "ai_adjust",
    ...extra,
  };
}

const labels = async (h: Harness) => (await h.control("GET", "rows/email_labels")).json as Array<Record<string, unknown>>;

describe("catalogue adjustment procedure", () => {
  const h = useStandin();

  it("refuses a bad plan, a changed catalogue and hidden labels, writing nothing", async () => {
    const token = await world(h);
    const before = await labels(h);
    const cases: Array<[string, Record<string, unknown>, string]> = [
      ["changed snapshot", args([], { p_catalog_snapshot: snapshot.slice(1) }), "catalog_conflict"],
      ["unknown type", args([{ type: "delete", key: "bill" }]), "invalid_operations"],
      ["name of 21", args([{ type: "update", key: "bill", name: "x".repeat(21) }]), "invalid_operations"],
      ["name with a comma", args([{ type: "create", tempId: "n", name: "a,b", parentKey: null }]), "invalid_operations"],
      ["tempId with a dot", args([{ type: "create", tempId: "a.b", name: "N", parentKey: null }]), "invalid_operations"],
      ["a third level", args([{ type: "create", tempId: "n", name: "N", parentKey: "kid" }]), "invalid_operations"],
      ["a parent moved under", args([{ type: "update", key: "top", parentKey: "bill" }]), "invalid_operations"],
      ["under itself", args([{ type: "update", key: "bill", parentKey: "bill" }]), "invalid_operations"],
      ["merge of a parent", args([{ type: "merge", sourceKey: "top", targetKey: "bill" }]), "invalid_operations"],
      ["two equal names", args([{ type: "update", key: "bill", name: "tax" }]), "invalid_operations"],
      ["a hidden label, restricted", args([{ type: "update", key: "hid", name: "H2" }], { p_restrict_to_actor_visibility: true }), "permission_denied"],
      ["a hidden mail", args([], { p_email_message_id: "m2", p_target_label_keys: ["bill"] }), "permission_denied"],
      ["a hidden target", args([], { p_email_message_id: "m1", p_target_label_keys: ["hid"] }), "permission_denied"],
      ["an unknown target", args([], { p_email_message_id: "m1", p_target_label_keys: ["nope"] }), "invalid_targets"],
      ["targets without a mail", args([], { p_target_label_keys: ["bill"] }), "invalid_targets"],
      ["no such mail", args([], { p_email_message_id: "m9", p_target_label_keys: [] }), "email_not_found"],
    ];
    for (const [what, body, error] of cases) {
      const res = await h.table("POST", PROC, { token, body: body as any });
      assert.equal(res.status, 200, `${what}: ${res.text}`);
      assert.deepEqual(res.json, { ok: false, error }, what);
    }
    await h.control("PATCH", "settings", { teamLabelLimit: 5 });
    const full = await h.table("POST", PROC, { token, body: args([{ type: "create", tempId: "n", name: "N", parentKey: null }]) as any });
    assert.deepEqual(full.json, { ok: false, error: "label_limit" });
    const insert = await h.table("POST", "email_labels", { token, body: { organization_id: ORG, team_id: "t1", key: "c_n", name: "N" } });
    assert.equal(insert.status, 400);
    assert.deepEqual(await labels(h), before);
  });

  it("applies a plan whole: creates, moves, renames, merges and the mail's labels", async () => {
    const token = await world(h);
    const res = await h.table("POST", PROC, {
      token,
      body: args(
        [
          { type: "create", tempId: "grp", name: "Group", color: "sky", parentKey: null },
          { type: "create", tempId: "sub", name: "Sub", parentKey: "grp" },
          { type: "update", key: "bill", name: "Bills", description: "", parentKey: "grp" },
          { type: "merge", sourceKey: "tax", targetKey: "bill" },
        ],
        { p_email_message_id: "m1", p_target_label_keys: ["sub", "bill"], p_audit_source: "feedback_chat" },
      ) as any,
    });
    assert.equal(res.json.ok, true, res.text);
    const created = res.json.created_keys;
    assert.match(created.grp, /^c_[a-z0-9]{8}$/);
    assert.deepEqual(res.json, { ok: true, applied: 4, created_keys: created, labels: [created.sub, "bill"], email_changed: true, evidence_count: 1 });
    const rows = await labels(h);
    const byKey = (key: string) => rows.find((r) => r.key === key)!;
    assert.equal(rows.some((r) => r.key === "tax"), false);
    assert.equal(byKey("bill").name, "Bills");
    assert.equal(byKey("bill").description, "");
    assert.equal(byKey("bill").parent_id, byKey(created.grp).id);
    assert.equal(byKey(created.sub).parent_id, byKey(created.grp).id);
    const mail = (await h.control("GET", "rows/email_messages")).json.find((m: any) => m.id === "m1");
    assert.deepEqual(mail.ai_labels, [created.sub, "bill"]);
    const audit = (await h.control("GET", "rows/audit_logs")).json;
    assert.equal(audit.at(-1).action, "email_label_catalog_adjust.apply");
    assert.equal(audit.at(-1).changes.source, "feedback_chat");
  });

  it("with dropAfter serves the call and sends no answer", async () => {
    const token = await world(h);
    await h.control("POST", "faults", { path: `*/${PROC}`, dropAfter: true, times: 1 });
    await assert.rejects(h.table("POST", PROC, { token, body: args([{ type: "merge", sourceKey: "tax", targetKey: "bill" }]) as any }));
    assert.equal((await labels(h)).some((r) => r.key === "tax"), false);
  });
});
