import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000b1";
const TEAM = "00000000-0000-4000-8000-0000000000b2";
const OTHER = "00000000-0000-4000-8000-0000000000b3";
const TABLE = "ai_guidance_versions";

describe("guidance versions", () => {
  const h = useStandin();

  async function draftOf(token: string): Promise<any> {
    const res = await h.table("GET", TABLE, { token, query: { "status.eq": "draft", "team_id.eq": TEAM } });
    assert.equal(res.status, 200, res.text);
    return res.json[0];
  }

  async function patch(token: string, id: string, body: Record<string, unknown>): Promise<any> {
    const res = await h.table("PATCH", TABLE, {
      token,
      query: { "id.eq": id },
      prefer: "return=representation",
      body: body as any,
    });
    assert.equal(res.status, 200, res.text);
    return res.json[0];
  }

  it("moves the revision on content and status writes, never on test columns alone", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
    const made = await h.table("POST", "rpc/ensure_ai_guidance_draft", {
      token,
      body: { p_organization_id: ORG, p_team_id: TEAM, p_actor_profile_id: "p-ann" },
    });
    assert.equal(made.status, 200, made.text);
    const draft = await draftOf(token);
    assert.equal(draft.revision, 1);
    assert.equal(draft.version_no, 1);
    assert.deepEqual(draft.content, { background: "", sender_notes: [], strict_prefs: "", examples: [] });

    const rows = [
      [{ test_summary: { itemTests: {} }, tested_at: "2026-01-01T00:00:00Z", tested_revision: 1 }, 1],
      [{ looser_seen_revision: 1 }, 1],
      [{ content: { background: "b" } }, 2],
      [{ content: { background: "b" } }, 2],
      [{ content: { background: "c" }, test_summary: null }, 3],
      [{ status: "active" }, 4],
    ] as const;
    for (const [body, revision] of rows) {
      const row = await patch(token, draft.id, body);
      assert.equal(row.revision, revision, JSON.stringify(body));
    }
  });

  it("ensure_ai_guidance_draft copies the active content once, with the next version number", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
    await h.control("POST", "seed", {
      rows: {
        [TABLE]: [
          { organization_id: ORG, team_id: TEAM, status: "active", version_no: 3, revision: 7, content: { background: "x" } },
        ],
      },
    });
    const body = { p_organization_id: ORG, p_team_id: TEAM, p_actor_profile_id: "p-ann" };
    for (let i = 0; i < 2; i++) {
      const res = await h.table("POST", "rpc/ensure_ai_guidance_draft", { token, body });
      assert.equal(res.status, 200, res.text);
    }
    const all = await h.table("GET", TABLE, { token, query: { "status.eq": "draft" } });
    assert.equal(all.json.length, 1, all.text);
    assert.deepEqual(all.json[0].content, { background: "x" });
    assert.equal(all.json[0].version_no, 4);
    assert.equal(all.json[0].revision, 1);
  });

  it("ensure_ai_guidance_draft refuses another actor, an outsider and a read-only role", async () => {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "viewer"]]);
    const cases = [
      { p_organization_id: ORG, p_team_id: TEAM, p_actor_profile_id: "p-bob" },
      { p_organization_id: ORG, p_team_id: OTHER, p_actor_profile_id: "p-ann" },
      { p_organization_id: ORG, p_team_id: TEAM, p_actor_profile_id: "p-ann" },
    ];
    for (const body of cases) {
      const res = await h.table("POST", "rpc/ensure_ai_guidance_draft", { token, body });
      assert.equal(res.status, 403, JSON.stringify(body));
      assert.equal(res.json.code, "42501");
    }
    const all = await h.table("GET", TABLE, { token });
    assert.deepEqual(all.json, []);
  });
});
