import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "o1";
const SPACE = { p_organization_id: ORG, p_team_id: "t1" };

describe("the deletion bin", () => {
  const h = useStandin();

  it("lists, restores and purges for managers only", async () => {
    const admin = await h.signedIn("admin@example.test", "pa", [[ORG, "t1", "team_admin"]]);
    const member = await h.signedIn("member@example.test", "pm", [[ORG, "t1", "member"]]);
    await h.control("PATCH", "settings", { clock: "2026-03-01T10:00:00.000Z" });
    await h.control("POST", "rows/email_messages", [
      { id: "m1", organization_id: ORG, team_id: "t1", subject: "a", deleted_at: "2026-02-01T00:00:00Z", deleted_by: "pa" },
      { id: "m2", organization_id: ORG, team_id: "t1", subject: "b", deleted_at: "2026-02-02T00:00:00Z" },
      { id: "m3", organization_id: ORG, team_id: "t1", subject: "live" },
    ]);

    const listed = await h.table("POST", "rpc/list_deleted_emails", { token: member, body: { ...SPACE, p_limit: 200 } });
    assert.equal(listed.status, 200, listed.text);
    assert.deepEqual(listed.json.emails.map((e: any) => [e.id, e.deleted_by]), [["m2", null], ["m1", "pa"]]);

    // A member may neither call the procedures nor put a mail into the bin.
    for (const name of ["restore_deleted_email", "purge_deleted_email"]) {
      const refused = await h.table("POST", `rpc/${name}`, { token: member, body: { ...SPACE, p_email_id: "m1" } });
      assert.equal(refused.status, 403);
      assert.equal(refused.json.code, "42501");
    }
    const patch = await h.table("PATCH", "email_messages", { token: member, query: { "id.eq": "m3" }, body: { deleted_at: "2026-03-01T00:00:00Z" } });
    assert.equal(patch.status, 403);
    const subject = await h.table("PATCH", "email_messages", { token: member, query: { "id.eq": "m3" }, body: { subject: "still writable" } });
    assert.equal(subject.status, 204, subject.text);

    const restored = await h.table("POST", "rpc/restore_deleted_email", { token: admin, body: { ...SPACE, p_email_id: "m1" } });
    assert.equal(restored.json, true);
    const again = await h.table("POST", "rpc/restore_deleted_email", { token: admin, body: { ...SPACE, p_email_id: "m1" } });
    assert.equal(again.json, false);
    const purged = await h.table("POST", "rpc/purge_deleted_email", { token: admin, body: { ...SPACE, p_email_id: "m2" } });
    assert.equal(purged.json, true);
    const rows = (await h.control("GET", "rows/email_messages")).json;
    assert.deepEqual(
      rows.map((r: any) => [r.id, r.deleted_at ?? null, r.purged_at ?? null]),
      [["m1", null, null], ["m2", "2026-02-02T00:00:00Z", "2026-03-01T10:00:00.000000+00:00"], ["m3", null, null]],
    );
    const none = await h.table("POST", "rpc/list_deleted_emails", { token: admin, body: SPACE });
    assert.deepEqual(none.json, { emails: [] });
  });
});
