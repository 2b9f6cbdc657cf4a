import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000c1";
const PERSONAL = "00000000-0000-4000-8000-0000000000c2";
const SALES = "00000000-0000-4000-8000-0000000000c3";
const OTHER_ORG = "00000000-0000-4000-8000-0000000000c4";
const OTHER_TEAM = "00000000-0000-4000-8000-0000000000c5";

const scene = (id: string, organization_id: string, team_id: string | null, status = "draft") => ({
  id,
  organization_id,
  team_id,
  status,
  name: id,
});

describe("user scenes", () => {
  const h = useStandin();

  // Ann: admin of her personal space and a member of Sales; a scene of each kind elsewhere.
  async function seedWorld(annSalesRole = "member"): Promise<string> {
    const token = await h.signedIn("ann@example.test", "p-ann", [
      [ORG, PERSONAL, "team_admin"],
      [ORG, SALES, annSalesRole],
    ]);
    await h.control("POST", "seed", {
      memberships: [{ profile_id: "p-bob", organization_id: OTHER_ORG, team_id: OTHER_TEAM, role: "team_admin" }],
      rows: {
        teams: [
          { id: PERSONAL, organization_id: ORG, team_type: "personal" },
          { id: SALES, organization_id: ORG, team_type: "general" },
          { id: OTHER_TEAM, organization_id: OTHER_ORG, team_type: "general" },
        ],
        user_scenes: [
          scene("own-personal", ORG, null),
          scene("own-sales", ORG, SALES),
          scene("foreign-draft", OTHER_ORG, OTHER_TEAM),
          scene("foreign-public", OTHER_ORG, OTHER_TEAM, "public"),
          scene("foreign-run-by-sales", OTHER_ORG, OTHER_TEAM, "taken_down"),
          scene("foreign-run-by-org", OTHER_ORG, OTHER_TEAM),
          scene("foreign-switched-off", OTHER_ORG, OTHER_TEAM),
        ],
        user_scene_versions: [
          { id: "v-public", scene_id: "foreign-public", version_no: 1 },
          { id: "v-draft", scene_id: "foreign-draft", version_no: 1 },
        ],
        team_user_scene_enables: [
          { team_id: SALES, scene_id: "foreign-run-by-sales", enabled: true },
          { team_id: SALES, scene_id: "foreign-switched-off", enabled: false },
          { team_id: OTHER_TEAM, scene_id: "foreign-draft", enabled: true },
        ],
        organization_user_scene_enables: [{ organization_id: ORG, scene_id: "foreign-run-by-org", enabled: true }],
      },
    });
    return token;
  }

  async function ids(token: string, table: string): Promise<string[]> {
    const res = await h.table("GET", table, { token, query: { select: "id", order: "id.asc" } });
    assert.equal(res.status, 200, res.text);
    return res.json.map((r: any) => r.id);
  }

  it("reads own organizations' scenes, public ones and those a space of the caller runs", async () => {
    const token = await seedWorld();
    assert.deepEqual(await ids(token, "user_scenes"), [
      "foreign-public",
      "foreign-run-by-org",
      "foreign-run-by-sales",
      "own-personal",
      "own-sales",
    ]);
    assert.deepEqual(await ids(token, "user_scene_versions"), ["v-public"]);

    await h.control("PATCH", "settings", { sceneReadRule: false });
    assert.equal((await ids(token, "user_scenes")).length, 7);
    assert.deepEqual(await ids(token, "user_scene_versions"), ["v-draft", "v-public"]);
  });

  it("writes need a writing role in the scene's team, or in a personal team for team_id null", async () => {
    const token = await seedWorld("viewer");
    const patch = (id: string) =>
      h.table("PATCH", "user_scenes", { token, query: { "id.eq": id }, prefer: "return=representation", body: { name: "x" } });
    assert.equal((await patch("own-personal")).status, 200);
    const refused = await patch("own-sales");
    assert.equal(refused.status, 403, refused.text);
    assert.equal((await patch("foreign-public")).status, 403);
    // A scene of another organization that the caller cannot even read is simply not there.
    assert.deepEqual((await patch("foreign-draft")).json, []);

    const insert = await h.table("POST", "user_scenes", {
      token,
      prefer: "return=representation",
      body: scene("new-personal", ORG, null),
    });
    assert.equal(insert.status, 201, insert.text);
    assert.equal(insert.json[0].status, "draft");
    const intoSales = await h.table("POST", "user_scenes", { token, body: scene("new-sales", ORG, SALES) });
    assert.equal(intoSales.status, 403, intoSales.text);
  });

  it("a team scene is changed only by its creator, a team_admin of its team or an account owner or admin", async () => {
    const token = await seedWorld("member");
    // Without this row Ann would count as the account's owner (she administers its personal space).
    await h.control("POST", "seed", {
      rows: {
        user_scenes: [{ ...scene("anns-sales", ORG, SALES), created_by: "p-ann" }],
        organization_members: [{ organization_id: ORG, profile_id: "p-ann", role: "member" }],
      },
    });
    const patch = (id: string) =>
      h.table("PATCH", "user_scenes", { token, query: { "id.eq": id }, prefer: "return=representation", body: { name: "x" } });
    assert.equal((await patch("anns-sales")).status, 200);
    assert.equal((await patch("own-personal")).status, 200);
    const refused = await patch("own-sales");
    assert.equal(refused.status, 403, refused.text);
    // A member's own new scene is hers to write.
    const mine = await h.table("POST", "user_scenes", { token, body: { ...scene("new-sales", ORG, SALES), created_by: "p-ann" } });
    assert.equal(mine.status, 201, mine.text);

    for (const role of ["admin", "owner"]) {
      await h.control("POST", "reset");
      const again = await seedWorld("member");
      await h.control("POST", "seed", { rows: { organization_members: [{ organization_id: ORG, profile_id: "p-ann", role }] } });
      const res = await h.table("PATCH", "user_scenes", { token: again, query: { "id.eq": "own-sales" }, body: { name: "y" } });
      assert.equal(res.status, 204, `${role}: ${res.text}`);
    }
    await h.control("POST", "reset");
    const admin = await seedWorld("team_admin");
    const res = await h.table("PATCH", "user_scenes", { token: admin, query: { "id.eq": "own-sales" }, body: { name: "z" } });
    assert.equal(res.status, 204, res.text);
  });

  it("knows the columns of each table", async () => {
    const token = await seedWorld();
    const wrong = [
      ["user_scenes", "title"],
      ["user_scene_versions", "team_id"],
      ["organization_user_scene_enables", "enabled_by"],
    ];
    for (const [table, column] of wrong) {
      const res = await h.table("GET", table!, { token, query: { select: `scene_id,${column}` } });
      assert.equal(res.status, 400, `${table} ${column}`);
      assert.equal(res.json.code, "42703");
    }
    const team = await h.table("GET", "team_user_scene_enables", {
      token,
      query: { select: "scene_id,enabled_by", "team_id.eq": SALES },
    });
    assert.equal(team.status, 200, team.text);
    assert.equal(team.json.length, 2);
  });
});
