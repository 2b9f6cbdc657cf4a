import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000b1";
const PERSONAL = "00000000-0000-4000-8000-000000000011";
const SALES = "00000000-0000-4000-8000-000000000012";
const FINANCE = "00000000-0000-4000-8000-000000000013";
const BO_PERSONAL = "00000000-0000-4000-8000-000000000014";
const BO_ORG = "00000000-0000-4000-8000-0000000000b2";

describe("the team model: desktop-teams, desktop-team-invite, desktop-invitations", () => {
  const h = useStandin();

  // Ann owns the account (its personal space) and administers Sales; Max is a member of Sales;
  // Vic a viewer of Finance, which has a mailbox.
  async function world(): Promise<{ ann: string; max: string; vic: string }> {
    await h.control("POST", "seed", {
      rows: {
        organizations: [{ id: ORG, name: "Acme" }],
        teams: [
          { id: PERSONAL, organization_id: ORG, name: "我的", team_type: "personal" },
          { id: SALES, organization_id: ORG, name: "Sales", team_type: "sales" },
          { id: FINANCE, organization_id: ORG, name: "Finance", team_type: "finance" },
        ],
        mailbox_connections: [
          { id: "m1", organization_id: ORG, team_id: FINANCE, email: "books@acme.test", status: "connected" },
          { id: "m2", organization_id: ORG, team_id: FINANCE, email: "old@acme.test", status: "revoked" },
        ],
      },
    });
    const ann = await h.signedIn("ann@acme.test", "p-ann", [
      [ORG, PERSONAL, "team_admin"],
      [ORG, SALES, "team_admin"],
      [ORG, FINANCE, "team_admin"],
    ]);
    const max = await h.signedIn("max@acme.test", "p-max", [[ORG, SALES, "member"]]);
    const vic = await h.signedIn("vic@acme.test", "p-vic", [[ORG, FINANCE, "viewer"]]);
    return { ann, max, vic };
  }

  const teams = (token: string, method: string, body: object = {}, space?: string) =>
    h.workflow("desktop-teams", { method, body: body as never, ...(space ? { space_id: space } : {}) }, token);

  it("lists the account's teams with members, mailboxes and rights", async () => {
    const { ann, max } = await world();
    const res = await teams(ann, "GET");
    assert.equal(res.status, 200);
    const data = res.json;
    assert.deepEqual(
      data.teams.map((t: { name: string }) => t.name),
      ["Sales", "Finance"],
    );
    assert.equal(data.activeSpaceKind, "personal");
    assert.equal(data.activeTeamId, PERSONAL);
    assert.equal(data.canCreateTeams, true);
    assert.equal(data.canManageTenant, true);
    assert.equal(data.chainLimit, 10);
    assert.deepEqual(data.manageableTeamIds, [SALES, FINANCE]);
    assert.deepEqual(
      data.mailboxes.map((m: { id: string; status: string }) => [m.id, m.status]),
      [
        ["m1", "connected"],
        ["m2", "revoked"],
      ],
    );
    assert.ok(data.tenantMembers.some((m: { profile_id: string; role: string }) => m.profile_id === "p-ann" && m.role === "owner"));

    // A member sees only their own team and manages none.
    const mine = (await teams(max, "GET", {}, SALES)).json;
    assert.deepEqual(
      mine.teams.map((t: { id: string }) => t.id),
      [SALES],
    );
    assert.equal(mine.activeSpaceKind, "team");
    assert.equal(mine.canCreateTeams, false);
    assert.deepEqual(mine.manageableTeamIds, []);
    assert.deepEqual(mine.enterableTeamIds, [SALES]);
  });

  it("refuses a member's create, edit and archive with a Chinese error", async () => {
    const { max } = await world();
    for (const [method, body] of [
      ["POST", { name: "New" }],
      ["PATCH", { teamId: SALES, name: "Renamed", teamType: "sales" }],
      ["DELETE", { teamId: SALES, profileId: "" }],
    ] as const) {
      const res = await teams(max, method, body, SALES);
      assert.equal(res.status, 403, method);
      assert.match(res.json.error, /只有/);
      assert.equal(res.json.success, false);
    }
  });

  it("creates a team up to the limit, edits it, asks before a type change and refuses to archive a team with mailboxes", async () => {
    const { ann } = await world();
    const made = await teams(ann, "POST", { name: " Ops ", description: "d", teamType: "operations" });
    assert.equal(made.status, 200);
    const opsId = made.json.teamId;
    const shell = await h.workflow("desktop-shell", { space_id: opsId }, ann);
    assert.equal(shell.json.data.activeSpace.chainRole, "team_admin", "the creator can enter the new team");
    const member = (await h.control("GET", "rows/team_members")).json.find((r: { team_id: string }) => r.team_id === opsId);
    assert.equal(member.status, "active");

    assert.equal((await teams(ann, "POST", { name: "ops" })).status, 409, "a name taken in the account");
    await h.control("POST", "settings", { teamChainLimit: 3 });
    const full = await teams(ann, "POST", { name: "Fourth" });
    assert.equal(full.status, 409);
    assert.match(full.json.error, /最多 3 个团队/);

    // Finance has one live mailbox (the other is revoked).
    const change = await teams(ann, "PATCH", { teamId: FINANCE, name: "Finance", teamType: "general" });
    assert.equal(change.status, 409);
    assert.equal(change.json.needsConfirm, true);
    assert.match(change.json.error, /已接入 1 个邮箱/);
    assert.equal((await teams(ann, "PATCH", { teamId: FINANCE, name: "Money", teamType: "finance" })).status, 200);
    const confirmed = await teams(ann, "PATCH", { teamId: FINANCE, name: "Money", teamType: "general", confirmTypeChange: true });
    assert.equal(confirmed.status, 200);

    const archive = await teams(ann, "DELETE", { teamId: FINANCE, profileId: "" });
    assert.equal(archive.status, 409);
    assert.match(archive.json.error, /还有邮箱/);

    const gone = await teams(ann, "DELETE", { teamId: opsId, profileId: "" }, opsId);
    assert.equal(gone.status, 200);
    assert.equal(gone.json.archivedCurrentTeam, true);
    assert.equal(gone.json.redirectTo, "/dashboard");
    const after = (await teams(ann, "GET")).json;
    assert.ok(!after.teams.some((t: { id: string }) => t.id === opsId));
    assert.equal((await teams(ann, "DELETE", { teamId: SALES, profileId: "" }, PERSONAL)).json.archivedCurrentTeam, false);
  });

  it("changes roles and removes members, never an owner", async () => {
    const { ann, max } = await world();
    assert.equal((await teams(ann, "PATCH", { action: "updateMember", teamId: SALES, profileId: "p-max", role: "viewer" })).status, 200);
    const memberships = (await h.control("GET", "memberships")).json;
    assert.equal(memberships.find((m: { profile_id: string; team_id: string }) => m.profile_id === "p-max" && m.team_id === SALES).role, "viewer");
    assert.equal((await teams(max, "PATCH", { action: "updateMember", teamId: SALES, profileId: "p-ann", role: "viewer" }, SALES)).status, 403);
    assert.equal((await teams(ann, "DELETE", { teamId: SALES, profileId: "p-ann" })).status, 403);

    assert.equal((await teams(ann, "DELETE", { teamId: SALES, profileId: "p-max" })).status, 200);
    const row = (await h.control("GET", "rows/team_members")).json.find((r: { profile_id: string }) => r.profile_id === "p-max");
    assert.equal(row.status, "removed");
    const refused = await h.workflow("desktop-shell", { space_id: SALES }, max);
    assert.equal(refused.json.code, "NO_WORKSPACE");
  });

  it("invites a new person, who accepts and enters the team; nobody else can accept", async () => {
    const { ann, vic } = await world();
    const invited = await h.workflow("desktop-team-invite", { body: { email: " Bo@Example.com ", displayName: "Bo", role: "member", chains: [{ id: SALES, role: "member" }] } }, ann);
    assert.equal(invited.status, 200);
    assert.equal(invited.json.directAdded, false);
    assert.equal(invited.json.emailQueued, true);
    assert.equal(invited.json.inviteUrl, undefined);
    assert.match(invited.json.invitePath, /^\/invite\/[A-Za-z0-9_-]+$/);
    const pending = (await teams(ann, "GET")).json.invitations;
    assert.equal(pending.length, 1);
    assert.equal(pending[0].email, "bo@example.com");
    assert.equal(pending[0].delivery_status, "pending");
    assert.deepEqual(pending[0].team_ids, [SALES]);

    // Vic may not invite into a team she only reads, nor accept Bo's invitation.
    assert.equal((await h.workflow("desktop-team-invite", { body: { email: "x@example.com", chains: [{ id: FINANCE, role: "member" }] } }, vic)).status, 403);
    const id = pending[0].id;
    const stolen = await h.workflow("desktop-invitations", { method: "POST", body: { invitationId: id } }, vic);
    assert.equal(stolen.status, 403);

    await h.control("POST", "seed", {
      rows: { organizations: [{ id: BO_ORG, name: "bo@example.com" }], teams: [{ id: BO_PERSONAL, organization_id: BO_ORG, name: "我的", team_type: "personal" }] },
    });
    const bo = await h.signedIn("bo@example.com", "p-bo", [[BO_ORG, BO_PERSONAL, "team_admin"]]);
    const list = await h.workflow("desktop-invitations", { method: "GET", lang: "zh" }, bo);
    assert.deepEqual(list.json.invitations, [{ id, organizationName: "Acme", role: "member", teams: ["Sales"] }]);
    const accepted = await h.workflow("desktop-invitations", { method: "POST", body: { invitationId: id }, lang: "zh" }, bo);
    assert.equal(accepted.status, 200);
    assert.deepEqual(accepted.json, { success: true, teamId: SALES, redirect: "/inbox" });
    // The name Ann typed is Bo's name until he gives one himself.
    const profile = (await h.control("GET", "rows/profiles")).json.find((p: { id: string }) => p.id === "p-bo");
    assert.equal(profile.display_name, "Bo");
    const shell = await h.workflow("desktop-shell", { space_id: SALES }, bo);
    assert.equal(shell.status, 200);
    assert.ok(shell.json.data.spaces.some((s: { id: string }) => s.id === SALES));
    assert.deepEqual((await h.workflow("desktop-invitations", { method: "GET" }, bo)).json.invitations, []);
    assert.equal((await h.workflow("desktop-invitations", { method: "POST", body: { invitationId: id } }, bo)).status, 404);

    // Somebody already in another team of the account joins at once.
    const direct = await h.workflow("desktop-team-invite", { body: { email: "vic@acme.test", chains: [{ id: SALES, role: "viewer" }] } }, ann);
    assert.equal(direct.json.directAdded, true);
    assert.equal((await h.workflow("desktop-shell", { space_id: SALES }, vic)).status, 200);
  });

  it("resends an invitation and reports expired ones", async () => {
    const { ann } = await world();
    const invited = await h.workflow("desktop-team-invite", { body: { email: "cy@example.com", chains: [{ id: SALES, role: "member" }] } }, ann);
    assert.equal(invited.status, 200);
    const [row] = (await h.control("GET", "rows/team_invitations")).json;
    await h.control("PATCH", `rows/team_invitations?id.eq=${row.id}`, { delivery: "failed" });
    assert.equal((await teams(ann, "GET")).json.invitations[0].delivery_status, "failed");
    assert.equal((await teams(ann, "POST", { action: "resendInvite", invitationId: row.id })).status, 200);
    assert.equal((await teams(ann, "GET")).json.invitations[0].delivery_status, "pending");
    await h.control("PATCH", `rows/team_invitations?id.eq=${row.id}`, { created_at: "2020-01-01T00:00:00Z" });
    assert.equal((await teams(ann, "GET")).json.invitations[0].expired, true);
  });
});

describe("invitations under the local gateway, which tells them on its terminal", () => {
  const told: string[] = [];
  const h = useStandin({ onInvitation: (email, team) => told.push(`${email} ${team}`) });

  it("asks nobody to wait for a mail: the invitee accepts by signing in", async () => {
    await h.control("POST", "seed", {
      rows: { organizations: [{ id: ORG, name: "Acme" }], teams: [{ id: PERSONAL, organization_id: ORG, name: "我的", team_type: "personal" }, { id: SALES, organization_id: ORG, name: "Sales", team_type: "sales" }] },
    });
    const ann = await h.signedIn("ann@acme.test", "p-ann", [
      [ORG, PERSONAL, "team_admin"],
      [ORG, SALES, "team_admin"],
    ]);
    const invited = await h.workflow("desktop-team-invite", { body: { email: "bo@example.com", chains: [{ id: SALES, role: "member" }] } }, ann);
    assert.deepEqual(invited.json, { success: true, directAdded: false, emailSent: false, emailQueued: false, inviteDelivery: "sign-in" });
    assert.deepEqual(told, ["bo@example.com Sales"]);
    const listed = (await h.workflow("desktop-teams", { method: "GET", body: {} as never }, ann)).json;
    assert.equal(listed.inviteDelivery, "sign-in");
    assert.equal(listed.invitations[0].delivery_status, "sign-in");
    assert.equal(listed.invitations[0].can_resend, false);
  });
});

