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
