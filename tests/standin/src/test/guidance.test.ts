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

describe("personal guidance rules", () => {
  const h = useStandin();
  const SINCE = "2026-03-01T00:00:00.000Z";
  const seed = (more: Record<string, unknown> = {}) => ({
    handling: "skip",
    sender_domain: "shop.example",
    subject_hint: "",
    reason: "By your rule: no bills",
    current_email_id: "m-current",
    since: SINCE,
    ...more,
  });

  async function world(role = "team_admin"): Promise<string> {
    const token = await h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, role]]);
    await h.signedIn("bo@example.test", "p-bo", [[ORG, OTHER, "team_admin"]]);
    const mail = (id: string, fields: Record<string, unknown>) => ({
      id,
      organization_id: ORG,
      team_id: TEAM,
      subject: "Invoice 4411",
      sender_address: "Bills <bills@mail.shop.example>",
      received_at: "2026-03-10T09:00:00.000Z",
      state_actor_type: "ai",
      handling_state: "open",
      processing_status: "done",
      ...fields,
    });
    await h.control("POST", "rows/email_messages", [
      mail("m-sub", {}),
      mail("m-user", { state_actor_type: "user" }),
      mail("m-current", {}),
      mail("m-old", { received_at: "2026-02-10T09:00:00.000Z" }),
      mail("m-elsewhere", { sender_address: "a@news.example", subject: "Invoice 7" }),
    ]);
    return token;
  }

  const publish = (token: string, body: Record<string, unknown> = {}) =>
    h.table("POST", "rpc/publish_personal_guidance_rule", {
      token,
      body: {
        p_organization_id: ORG,
        p_team_id: TEAM,
        p_actor_profile_id: "p-ann",
        p_base_version_id: null,
        p_content: { examples: [{ sender_domain: "shop.example", action_type: "fyi", note: "no bills" }] },
        p_notes: "no bills",
        p_draft_id: null,
        p_draft_revision: null,
        p_draft_content: null,
        p_seed: seed(),
        ...body,
      } as any,
    });
  const rows = async (table: string): Promise<any[]> => (await h.control("GET", `rows/${table}`)).json;
  const version = (id: string, status: string, no: number, revision = 1) => ({
    id,
    organization_id: ORG,
    team_id: TEAM,
    status,
    version_no: no,
    revision,
    content: { examples: [] },
  });

  it("refuse another team's actor, a member, a read-only role and someone speaking for another", async () => {
    for (const [role, body] of [
      ["member", {}],
      ["viewer", {}],
      ["team_admin", { p_actor_profile_id: "p-bo" }],
      ["team_admin", { p_team_id: OTHER }],
    ] as Array<[string, Record<string, unknown>]>) {
      await h.control("POST", "reset");
      const token = await world(role);
      const res = await publish(token, body);
      assert.equal(res.status, 403, `${role} ${JSON.stringify(body)}`);
      assert.deepEqual(await rows(TABLE), []);
    }
  });

  it("publish without a draft, and with one whose view holds", async () => {
    const token = await world();
    const first = await publish(token);
    assert.equal(first.status, 200, first.text);
    assert.deepEqual([first.json.ok, first.json.version_no, first.json.retired_version_id, first.json.draft_synced], [true, 1, null, false]);
    await h.control("POST", `rows/${TABLE}`, version("d1", "draft", 2, 4));
    const second = await publish(token, {
      p_base_version_id: first.json.version_id,
      p_draft_id: "d1",
      p_draft_revision: 4,
      p_draft_content: { examples: [{ note: "draft" }] },
    });
    assert.deepEqual([second.json.ok, second.json.version_no, second.json.retired_version_id, second.json.draft_synced], [true, 3, first.json.version_id, true]);
    const stored = await rows(TABLE);
    const byId = new Map(stored.map((r) => [r.id, r]));
    assert.equal(byId.get(first.json.version_id).status, "retired");
    assert.equal(byId.get(second.json.version_id).status, "active");
    assert.deepEqual([byId.get("d1").revision, byId.get("d1").content], [5, { examples: [{ note: "draft" }] }]);
  });

  it("refuse a stale view of the active version or the draft, writing nothing", async () => {
    const token = await world();
    await h.control("POST", `rows/${TABLE}`, [version("a1", "active", 1), version("d1", "draft", 2, 3)]);
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ p_base_version_id: null, p_draft_id: "d1", p_draft_revision: 3 }, "base_changed"],
      [{ p_base_version_id: "a0", p_draft_id: "d1", p_draft_revision: 3 }, "base_changed"],
      [{ p_base_version_id: "a1", p_draft_id: "d1", p_draft_revision: 2 }, "draft_changed"],
      [{ p_base_version_id: "a1", p_draft_id: null, p_draft_revision: null }, "draft_changed"],
    ];
    for (const [body, code] of cases) {
      const res = await publish(token, body);
      assert.deepEqual(res.json, { ok: false, code }, JSON.stringify(body));
    }
    assert.deepEqual((await rows(TABLE)).map((r) => [r.id, r.status, r.revision]), [["a1", "active", 1], ["d1", "draft", 3]]);
    assert.deepEqual(await rows("personal_guidance_rule_runs"), []);
  });

  it("hand the seed's similar mails back to the screening and record the run", async () => {
    const token = await world();
    const res = await publish(token);
    assert.equal(res.json.ok, true);
    const [run] = await rows("personal_guidance_rule_runs");
    // A subdomain counts; a mail set by a user, the current mail, one before "since" and another domain do not.
    assert.deepEqual(run.email_ids, ["m-sub"]);
    assert.deepEqual(run.p_seed, seed());
    const jobs = await rows("email_ai_jobs");
    assert.deepEqual(jobs.map((j) => [j.email_message_id, j.status]), [["m-sub", "pending"]]);
    const events = (await rows("email_handling_events")).filter((e) => e.action_key === "ai_rescreen");
    assert.deepEqual(events.map((e) => [e.email_message_id, e.reason]), [["m-sub", "By your rule: no bills"]]);
    const mails = new Map((await rows("email_messages")).map((m) => [m.id, m.processing_status]));
    assert.deepEqual([mails.get("m-sub"), mails.get("m-user")], ["pending", "done"]);

    // Without a domain the subject hint decides; "#" stands for digits.
    await h.control("POST", "reset");
    const again = await world();
    await publish(again, { p_seed: seed({ sender_domain: "", subject_hint: "invoice #" }) });
    const [byHint] = await rows("personal_guidance_rule_runs");
    assert.deepEqual([...byHint.email_ids].sort(), ["m-elsewhere", "m-sub"]);
  });
});
