import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000a1";
const OTHER_ORG = "00000000-0000-4000-8000-0000000000a2";
const PERSONAL = "00000000-0000-4000-8000-000000000001";
const SALES = "00000000-0000-4000-8000-000000000002";
const FOREIGN = "00000000-0000-4000-8000-000000000003";

describe("desktop-shell and the spaces behind it", () => {
  const h = useStandin();

  async function world(): Promise<string> {
    await h.control("POST", "seed", {
      rows: {
        teams: [
          { id: PERSONAL, organization_id: ORG, name: "我的", team_type: "personal" },
          { id: SALES, organization_id: ORG, name: "Sales", team_type: "sales" },
          { id: FOREIGN, organization_id: OTHER_ORG, name: "Elsewhere", team_type: "general" },
        ],
        organization_app_purchases: [
          { organization_id: ORG, app_id: "workflow", enabled: true },
          { organization_id: ORG, app_id: "smart-inbox", enabled: true },
          { organization_id: ORG, app_id: "old", enabled: false },
        ],
      },
    });
    return h.signedIn("ann@example.test", "p-ann", [
      [ORG, PERSONAL, "team_admin"],
      [ORG, SALES, "viewer"],
    ]);
  }

  it("answers the personal space by default with the owner's role, and every space in the list", async () => {
    const token = await world();
    const res = await h.workflow("desktop-shell", { skip_extras: true }, token);
    assert.equal(res.status, 200);
    const data = res.json.data;
    assert.equal(data.profileId, "p-ann");
    assert.deepEqual(data.personalSpace, { id: PERSONAL, organizationId: ORG, teamType: "personal", role: "owner" });
    assert.deepEqual(data.activeSpace, {
      id: PERSONAL,
      organizationId: ORG,
      teamType: "personal",
      spaceKind: "personal",
      chainRole: "team_admin",
      tenantRole: "owner",
    });
    assert.deepEqual(
      data.spaces.map((s: { id: string; relationship: string }) => [s.id, s.relationship]),
      [
        [PERSONAL, "personal"],
        [SALES, "created"],
      ],
    );
    assert.equal(data.enabledAppIds, undefined);
  });

  it("names the account's owner to a member of someone else's account, and to nobody else", async () => {
    const ann = await world();
    await h.control("PATCH", "rows/profiles?id.eq=p-ann", { display_name: "Ann Lee" });
    const bob = await h.signedIn("bob@example.test", "p-bob", [[ORG, SALES, "member"]]);
    const shown = await h.workflow("desktop-shell", { space_id: SALES }, bob);
    assert.deepEqual(shown.json.data.accountOwner, { name: "Ann Lee", email: "ann@example.test" });
    const own = await h.workflow("desktop-shell", { space_id: SALES }, ann);
    assert.equal(own.json.data.accountOwner, null);
  });

  it("makes the asked space active, refuses a foreign one, and lists the enabled apps on request", async () => {
    const token = await world();
    const sales = await h.workflow("desktop-shell", { space_id: SALES.toUpperCase() }, token);
    assert.equal(sales.json.data.activeSpace.id, SALES);
    assert.equal(sales.json.data.activeSpace.chainRole, "viewer");
    assert.equal(sales.json.data.activeSpace.spaceKind, "team");
    assert.deepEqual(sales.json.data.enabledAppIds, ["smart-inbox", "workflow"]);

    const foreign = await h.workflow("desktop-shell", { space_id: FOREIGN }, token);
    assert.equal(foreign.json.success, false);
    assert.equal(foreign.json.code, "SPACE_FORBIDDEN");
  });

  it("answers NO_WORKSPACE without any active team, and refuses a dead token", async () => {
    const token = await h.signedIn("bob@example.test", "p-bob");
    assert.equal((await h.workflow("desktop-shell", {}, token)).json.code, "NO_WORKSPACE");
    assert.equal((await h.workflow("desktop-shell", {})).status, 401);
  });

  it("takes the tenant role from organization_members and follows desktop-own-workspace", async () => {
    const token = await h.signedIn("cat@example.test", "p-cat");
    const made = (await h.workflow("desktop-own-workspace", {}, token)).json;
    let data = (await h.workflow("desktop-shell", {}, token)).json.data;
    assert.equal(data.personalSpace.id, made.team_id);
    assert.equal(data.personalSpace.role, "owner");
    await h.control("POST", "rows/organization_members", {
      organization_id: made.organization_id,
      profile_id: "p-cat",
      role: "admin",
    });
    data = (await h.workflow("desktop-shell", {}, token)).json.data;
    assert.equal(data.activeSpace.tenantRole, "admin");
  });

  it("keeps a viewer from writing the space's rows", async () => {
    const token = await world();
    const write = await h.table("POST", "email_labels", {
      token,
      body: { organization_id: ORG, team_id: SALES, key: "x", enabled: true },
    });
    assert.equal(write.status, 403);
    const own = await h.table("POST", "email_labels", {
      token,
      body: { organization_id: ORG, team_id: PERSONAL, key: "x", enabled: true },
    });
    assert.equal(own.status, 201);
  });
});
