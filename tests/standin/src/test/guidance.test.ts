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
  it("publishes a tried draft after its checks, in their order, and makes no new draft", async () => {
    const ann = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
    const bob = await h.signedIn("bob@example.test", "p-bob", [[ORG, TEAM, "member"]]);
    await h.control("POST", `rows/${TABLE}`, [
      { id: "v-old", organization_id: ORG, team_id: TEAM, status: "active", version_no: 1, revision: 2, content: {} },
      { id: "v-draft", organization_id: ORG, team_id: TEAM, status: "draft", version_no: 2, revision: 4, content: {} },
      { id: "v-other", organization_id: ORG, team_id: OTHER, status: "draft", version_no: 1, revision: 1, content: {} },
    ]);
    const publish = async (token: string, body: Record<string, unknown>) =>
      h.table("POST", "rpc/publish_ai_guidance_version", {
        token,
        body: { p_organization_id: ORG, p_team_id: TEAM, p_actor_profile_id: "p-ann", p_confirm_looser: false, ...body } as any,
      });
    const set = (values: Record<string, unknown>) => h.control("PATCH", `rows/${TABLE}?id.eq=v-draft`, values as any);

    assert.equal((await publish(bob, { p_actor_profile_id: "p-bob", p_version_id: "v-draft" })).status, 403);
    assert.equal((await publish(bob, { p_version_id: "v-draft" })).status, 403, "an actor other than the token");
    const steps: Array<[string | null, Record<string, unknown>, string]> = [
      ["v-other", {}, "not_found"],
      ["v-old", {}, "not_draft"],
      ["v-draft", {}, "not_tested"],
      ["v-draft", { tested_at: "2026-03-01T00:00:00Z", tested_revision: 3 }, "changed_after_test"],
      ["v-draft", { tested_revision: 4, looser_seen_revision: 4 }, "looser_unconfirmed"],
    ];
    for (const [id, values, code] of steps) {
      await set(values);
      const res = await publish(ann, { p_version_id: id });
      assert.equal(res.status, 200, res.text);
      assert.deepEqual(res.json, { ok: false, code }, code);
    }
    await set({ looser_seen_revision: 3, test_summary: { looser: true } });
    assert.equal((await publish(ann, { p_version_id: "v-draft" })).json.code, "looser_unconfirmed");
    const done = await publish(ann, { p_version_id: "v-draft", p_confirm_looser: true });
    assert.equal(done.json.ok, true);

    const rows = (await h.control("GET", `rows/${TABLE}`)).json as any[];
    const byId = new Map(rows.map((r) => [r.id, r]));
    assert.equal(byId.get("v-draft").status, "active");
    assert.equal(byId.get("v-draft").published_by, "p-ann");
    assert.equal(typeof byId.get("v-draft").published_at, "string");
    assert.equal(byId.get("v-old").status, "retired");
    assert.equal(typeof byId.get("v-old").retired_at, "string");
    assert.equal(rows.filter((r) => r.team_id === TEAM && r.status === "draft").length, 0, "no new draft");
  });

  it("keeps the suggestions of wrong judgements per team, pending by default", async () => {
    const ann = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
    const made = await h.table("POST", "ai_guidance_suggestions", {
      token: ann,
      prefer: "return=representation",
      body: { organization_id: ORG, team_id: TEAM, email_message_id: "m1", kind: "importance", created_by: "p-ann" } as any,
    });
    assert.equal(made.status, 201, made.text);
    assert.equal(made.json[0].status, "pending");
    const foreign = await h.table("POST", "ai_guidance_suggestions", {
      token: ann,
      body: { organization_id: ORG, team_id: OTHER, kind: "other" } as any,
    });
    assert.notEqual(foreign.status, 201);
  });
});
