// Teams: the named functions "desktop-teams" (list, create, edit and archive the account's teams,
// change and remove members, send an invitation mail again), "desktop-team-invite" (invite a
// person into teams) and "desktop-invitations" (the caller's pending invitations, and accepting
// one).
//
// The account is the organization of the caller's space ("space_id", else the personal space, as
// "desktop-shell" picks it). Who may do what:
// - the account's owner and admins (`organization_members`, or the owner of the personal space)
//   create, edit and archive teams and manage every team;
// - a team's "team_admin" manages that team: invites, changes roles, removes members, resends;
// - members and viewers only read.
// Refusals answer 403 with a Chinese "error". An owner counts as manager of every team without a
// membership; entering a team needs a membership, so creating a team makes its creator a member.
//
// Memberships are the stand-in's access source; every change of one also writes the matching
// `team_members` row ("active", or "removed" on removal), so team reads see the same people.
// Invitations are rows of `team_invitations`, one per team, matched to the invitee by e-mail; the
// stand-in sends no mail. With a hook on the state (the local gateway's --print-codes) each new
// invitation is told there, and that line is its delivery ("sent"); otherwise it stays "pending"
// until a test changes the row.

import { findUserByProfile, normaliseEmail } from "./auth.js";
import { Actor, Membership, TABLES, TableOptions } from "./schema.js";
import { activeSpaceOf, tenantRole } from "./spaces.js";
import { State } from "./state.js";
import { insertRows } from "./tables.js";
import { Answer, registerWorkflow } from "./workflows.js";
import { Json, JsonObject, Row, dbTimestamp, isObject, secret, uuid } from "./util.js";

const TEAM_TABLES: TableOptions[] = [
  {
    name: "team_invitations",
    scope: "team",
    writeRoles: ["team_admin"],
    defaults: { status: "pending", delivery: "pending", created_at: "now" },
    columns: ["id", "organization_id", "team_id", "email", "role", "status", "delivery", "token", "created_by", "display_name", "created_at"],
  },
];

for (const table of TEAM_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

export const TEAM_TYPES = ["general", "finance", "development", "operations", "sales", "other"];
const TEAM_ROLES = ["team_admin", "member", "viewer"];
const INVITE_DAYS = 7;
const NAME_LIMIT = 60;

const str = (value: Json | undefined): string => (typeof value === "string" ? value : "");

const reply = (status: number, body: JsonObject): Answer => ({ status, body });
const ok = (body: JsonObject = {}): Answer => reply(200, { success: true, ...body });
const refuse = (status: number, error: string, extra: JsonObject = {}): Answer =>
  reply(status, { success: false, error, ...extra });

/** Where the caller stands: the account (organization) of the space asked for, and the rights in it. */
interface Standing {
  actor: Actor;
  email: string;
  organizationId: string;
  activeTeamId: string;
  personal: boolean;
  tenantRole: string | null;
}

function standingOf(state: State, input: JsonObject, actor: Actor): Standing | Answer {
  const active = activeSpaceOf(state, input, actor.profileId);
  if ("status" in active) return active;
  return {
    actor,
    email: findUserByProfile(state, actor.profileId)?.email ?? normaliseEmail(actor.email),
    organizationId: active.membership.organization_id,
    activeTeamId: str(active.team.id),
    personal: active.personal,
    tenantRole: tenantRole(state, actor.profileId, active.membership.organization_id),
  };
}

const managesTenant = (s: Standing): boolean => s.tenantRole === "owner" || s.tenantRole === "admin";

/** The account's live teams other than personal spaces, in the order they were made. */
function accountTeams(state: State, organizationId: string): Row[] {
  return state
    .tableRows("teams")
    .filter((t) => t.organization_id === organizationId && t.team_type !== "personal" && (t.status ?? "active") === "active");
}

function membershipOf(state: State, teamId: string, profileId: string): Membership | undefined {
  return state.memberships.find((m) => m.team_id === teamId && m.profile_id === profileId);
}

function managesTeam(state: State, s: Standing, teamId: string): boolean {
  return managesTenant(s) || membershipOf(state, teamId, s.actor.profileId)?.role === "team_admin";
}

function teamOf(state: State, s: Standing, teamId: Json | undefined): Row | undefined {
  return typeof teamId === "string" ? accountTeams(state, s.organizationId).find((t) => t.id === teamId) : undefined;
}

/** Writes the `team_members` row that mirrors a membership change. */
function writeTeamMember(state: State, team: Row, profileId: string, role: string, status: "active" | "removed"): void {
  const rows = state.tableRows("team_members");
  const existing = rows.find((r) => r.team_id === team.id && r.profile_id === profileId);
  if (existing !== undefined) {
    existing.role = role;
    existing.status = status;
    existing.updated_at = dbTimestamp();
    return;
  }
  insertRows(
    state,
    state.tables.get("team_members")!,
    [{ organization_id: str(team.organization_id), team_id: str(team.id), profile_id: profileId, role, status }],
    undefined,
  );
}

function addMember(state: State, team: Row, profileId: string, role: string): void {
  const organizationId = str(team.organization_id);
  const teamId = str(team.id);
  state.memberships = state.memberships.filter((m) => !(m.team_id === teamId && m.profile_id === profileId));
  state.memberships.push({ profile_id: profileId, organization_id: organizationId, team_id: teamId, role });
  writeTeamMember(state, team, profileId, role, "active");
  // A newcomer joins the account as a member; whoever already has a role in it keeps that role.
  if (tenantRole(state, profileId, organizationId) === null) {
    insertRows(
      state,
      state.tables.get("organization_members")!,
      [{ organization_id: organizationId, profile_id: profileId, role: "member", status: "active" }],
      undefined,
    );
  }
}

function expired(state: State, row: Row): boolean {
  const made = Date.parse(str(row.created_at));
  return Number.isFinite(made) && state.nowMs() - made > INVITE_DAYS * 86_400_000;
}

const pendingInvitations = (state: State): Row[] => state.tableRows("team_invitations").filter((r) => r.status === "pending");

// The local gateway's terminal line is the invitation's delivery: it sends no mail, so the person
// accepts by signing in with the invited address ("sign-in"), which the team list and the invite
// answer tell the page.
const signInDelivery = (state: State): boolean => state.onInvitation !== undefined;

function deliver(state: State, row: Row, teamName: string): void {
  if (state.onInvitation === undefined) return;
  state.onInvitation(str(row.email), teamName);
  row.delivery = "sign-in";
}

// ---- desktop-teams -------------------------------------------------------------------------

function listTeams(state: State, s: Standing): Answer {
  const all = accountTeams(state, s.organizationId);
  const visible = managesTenant(s) ? all : all.filter((t) => membershipOf(state, str(t.id), s.actor.profileId) !== undefined);
  const ids = new Set(visible.map((t) => str(t.id)));
  const memberRows = state.tableRows("team_members");
  const teamMembers = state.memberships
    .filter((m) => ids.has(m.team_id))
    .map((m) => {
      const row = memberRows.find((r) => r.team_id === m.team_id && r.profile_id === m.profile_id);
      return { team_id: m.team_id, profile_id: m.profile_id, role: m.role, status: row?.status === "disabled" ? "disabled" : "active" };
    });
  const profiles = state.tableRows("profiles");
  const profileOf = (id: string): JsonObject => {
    const p = profiles.find((r) => r.id === id);
    return { display_name: str(p?.display_name), email: str(p?.email) || (findUserByProfile(state, id)?.email ?? "") };
  };
  const tenantMembers: JsonObject[] = state
    .tableRows("organization_members")
    .filter((r) => r.organization_id === s.organizationId && typeof r.profile_id === "string")
    .map((r) => ({ profile_id: str(r.profile_id), role: str(r.role), status: str(r.status) || "active", profile: profileOf(str(r.profile_id)) }));
  // The owner of the personal space owns the account without a row of their own.
  for (const m of state.memberships) {
    if (m.organization_id !== s.organizationId || tenantMembers.some((t) => t.profile_id === m.profile_id)) continue;
    if (tenantRole(state, m.profile_id, s.organizationId) === "owner") {
      tenantMembers.push({ profile_id: m.profile_id, role: "owner", status: "active", profile: profileOf(m.profile_id) });
    }
  }
  const invitations = pendingInvitations(state)
    .filter((r) => ids.has(str(r.team_id)))
    .map((r) => {
      const delivery = str(r.delivery) || "pending";
      return {
        id: str(r.id),
        email: str(r.email),
        team_ids: [str(r.team_id)],
        expired: expired(state, r),
        delivery_status: delivery,
        retrying: false,
        last_send_error: delivery === "failed" ? "邮件服务暂时不可用" : "",
        // No mail to send again: the invitee only has to sign in.
        can_resend: !signInDelivery(state) && managesTeam(state, s, str(r.team_id)) && !expired(state, r),
      };
    });
  const mailboxes = state
    .tableRows("mailbox_connections")
    .filter((r) => ids.has(str(r.team_id)))
    .map((r) => ({ id: str(r.id), team_id: str(r.team_id), email: str(r.email), status: str(r.status) }));
  const mine = state.memberships.filter((m) => m.profile_id === s.actor.profileId);
  return ok({
    teams: visible.map((t) => ({
      id: str(t.id),
      name: str(t.name),
      description: str(t.description),
      team_type: str(t.team_type) || "general",
      relationship: t.created_by === s.actor.profileId ? "created" : "joined",
    })),
    activeTeamId: s.activeTeamId,
    activeSpaceKind: s.personal ? "personal" : "team",
    canCreateTeams: managesTenant(s),
    canManageTenant: managesTenant(s),
    chainLimit: state.settings.teamChainLimit,
    enterableTeamIds: visible.filter((t) => mine.some((m) => m.team_id === t.id)).map((t) => str(t.id)),
    manageableTeamIds: visible.filter((t) => managesTeam(state, s, str(t.id))).map((t) => str(t.id)),
    teamMembers,
    tenantMembers,
    invitations,
    mailboxes,
    ...(signInDelivery(state) ? { inviteDelivery: "sign-in" } : {}),
  });
}

function teamFields(body: JsonObject): { name: string; description: string; teamType: string } | Answer {
  const name = str(body.name).trim();
  if (name === "") return refuse(400, "请填写团队名称");
  if (name.length > NAME_LIMIT) return refuse(400, `团队名称最多 ${NAME_LIMIT} 个字`);
  const teamType = body.teamType === undefined ? "general" : str(body.teamType);
  if (!TEAM_TYPES.includes(teamType)) return refuse(400, "没有这种业务类型");
  return { name, description: str(body.description).trim(), teamType };
}

function sameName(state: State, s: Standing, name: string, except?: Json): boolean {
  return accountTeams(state, s.organizationId).some((t) => t.id !== except && str(t.name).toLowerCase() === name.toLowerCase());
}

function createTeam(state: State, s: Standing, body: JsonObject): Answer {
  if (!managesTenant(s)) return refuse(403, "只有账户所有者或管理员能新建团队");
  const fields = teamFields(body);
  if ("status" in fields) return fields;
  const limit = state.settings.teamChainLimit;
  if (accountTeams(state, s.organizationId).length >= limit) return refuse(409, `这个账户最多 ${limit} 个团队，可以先归档不用的团队`);
  if (sameName(state, s, fields.name)) return refuse(409, `已经有叫“${fields.name}”的团队了`);
  const [team] = insertRows(
    state,
    state.tables.get("teams")!,
    [
      {
        id: uuid(),
        organization_id: s.organizationId,
        name: fields.name,
        description: fields.description,
        team_type: fields.teamType,
        status: "active",
        created_by: s.actor.profileId,
      },
    ],
    undefined,
  );
  addMember(state, team!, s.actor.profileId, "team_admin");
  return ok({ teamId: str(team!.id) });
}

function resendInvite(state: State, s: Standing, body: JsonObject): Answer {
  const row = pendingInvitations(state).find((r) => r.id === body.invitationId && r.organization_id === s.organizationId);
  if (row === undefined) return refuse(404, "邀请不存在或已经处理过了");
  if (!managesTeam(state, s, str(row.team_id))) return refuse(403, "只有团队管理者能重发邀请");
  if (expired(state, row)) return refuse(409, "邀请已过期，请重新邀请");
  row.delivery = "pending";
  deliver(state, row, str(accountTeams(state, s.organizationId).find((t) => t.id === row.team_id)?.name));
  return ok();
}

function editTeam(state: State, s: Standing, body: JsonObject): Answer {
  if (!managesTenant(s)) return refuse(403, "只有账户所有者或管理员能修改团队");
  const team = teamOf(state, s, body.teamId);
  if (team === undefined) return refuse(404, "团队不存在或已归档");
  const fields = teamFields(body);
  if ("status" in fields) return fields;
  if (sameName(state, s, fields.name, team.id)) return refuse(409, `已经有叫“${fields.name}”的团队了`);
  const live = state.tableRows("mailbox_connections").filter((r) => r.team_id === team.id && r.status !== "revoked").length;
  if (fields.teamType !== team.team_type && live > 0 && body.confirmTypeChange !== true) {
    return refuse(409, `这个团队已接入 ${live} 个邮箱，改业务类型会影响财务菜单和资金事件识别，确认要改吗？`, { needsConfirm: true });
  }
  Object.assign(team, { name: fields.name, description: fields.description, team_type: fields.teamType, updated_at: dbTimestamp() });
  return ok();
}

function updateMember(state: State, s: Standing, body: JsonObject): Answer {
  const team = teamOf(state, s, body.teamId);
  if (team === undefined) return refuse(404, "团队不存在或已归档");
  if (!managesTeam(state, s, str(team.id))) return refuse(403, "只有团队管理者能修改成员角色");
  const role = str(body.role);
  if (!TEAM_ROLES.includes(role)) return refuse(400, "没有这种团队角色");
  const membership = membershipOf(state, str(team.id), str(body.profileId));
  if (membership === undefined) return refuse(404, "这个人不在团队里");
  membership.role = role;
  writeTeamMember(state, team, membership.profile_id, role, "active");
  return ok();
}

function archiveTeam(state: State, s: Standing, input: JsonObject, teamId: string): Answer {
  if (!managesTenant(s)) return refuse(403, "只有账户所有者或管理员能归档团队");
  const team = teamOf(state, s, teamId);
  if (team === undefined) return refuse(404, "团队不存在或已归档");
  if (state.tableRows("mailbox_connections").some((r) => r.team_id === teamId)) {
    return refuse(409, "团队下还有邮箱，不能归档，请先删除这个团队的邮箱");
  }
  team.status = "archived";
  team.updated_at = dbTimestamp();
  for (const row of pendingInvitations(state)) if (row.team_id === teamId) row.status = "revoked";
  const current = typeof input.space_id === "string" && input.space_id.toLowerCase() === teamId.toLowerCase();
  return ok({ archivedCurrentTeam: current, redirectTo: "/dashboard" });
}

function removeMember(state: State, s: Standing, teamId: string, profileId: string): Answer {
  const team = teamOf(state, s, teamId);
  if (team === undefined) return refuse(404, "团队不存在或已归档");
  if (!managesTeam(state, s, teamId)) return refuse(403, "只有团队管理者能移出成员");
  if (tenantRole(state, profileId, s.organizationId) === "owner") return refuse(403, "账户所有者自动管理每个团队，不能移出");
  const membership = membershipOf(state, teamId, profileId);
  if (membership === undefined) return refuse(404, "这个人不在团队里");
  state.memberships = state.memberships.filter((m) => m !== membership);
  writeTeamMember(state, team, profileId, membership.role, "removed");
  return ok();
}

function desktopTeams(state: State, input: JsonObject, actor: Actor): Answer {
  const s = standingOf(state, input, actor);
  if ("status" in s) return s;
  const body = isObject(input.body) ? input.body : {};
  switch (input.method) {
    case "GET":
      return listTeams(state, s);
    case "POST":
      return body.action === "resendInvite" ? resendInvite(state, s, body) : createTeam(state, s, body);
    case "PATCH":
      return body.action === "updateMember" ? updateMember(state, s, body) : editTeam(state, s, body);
    case "DELETE": {
      const teamId = str(body.teamId);
      const profileId = str(body.profileId);
      if (teamId === "") return refuse(400, "请选择团队");
      return profileId === "" ? archiveTeam(state, s, input, teamId) : removeMember(state, s, teamId, profileId);
    }
    default:
      return refuse(405, "不支持这种操作");
  }
}

// ---- desktop-team-invite -------------------------------------------------------------------

function inviteMember(state: State, input: JsonObject, actor: Actor): Answer {
  const s = standingOf(state, input, actor);
  if ("status" in s) return s;
  const body = isObject(input.body) ? input.body : {};
  const email = normaliseEmail(str(body.email));
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return refuse(400, "请填写有效的邮箱地址");
  const chains = Array.isArray(body.chains) ? body.chains.filter(isObject) : [];
  if (chains.length === 0) return refuse(400, "请选择要加入的团队");
  const wanted: Array<{ team: Row; role: string }> = [];
  for (const chain of chains) {
    const team = teamOf(state, s, chain.id);
    if (team === undefined) return refuse(404, "团队不存在或已归档");
    if (!managesTeam(state, s, str(team.id))) return refuse(403, "只有团队管理者能邀请成员");
    const role = chain.role === undefined ? "member" : str(chain.role);
    if (!TEAM_ROLES.includes(role)) return refuse(400, "没有这种团队角色");
    wanted.push({ team, role });
  }
  const user = state.users.get(email);
  if (user !== undefined && wanted.every(({ team }) => membershipOf(state, str(team.id), user.profileId) !== undefined)) {
    return refuse(409, `${email} 已经在所选团队里了`);
  }
  // Somebody already working in another team of this account joins at once.
  const colleague =
    user !== undefined &&
    accountTeams(state, s.organizationId).some((t) => membershipOf(state, str(t.id), user.profileId) !== undefined);
  if (colleague) {
    for (const { team, role } of wanted) addMember(state, team, user!.profileId, role);
    return ok({ directAdded: true });
  }
  const token = secret(24);
  for (const { team, role } of wanted) {
    // A newer invitation of the same person to the same team takes the older one's place.
    for (const old of pendingInvitations(state)) if (old.team_id === team.id && old.email === email) old.status = "revoked";
    const [row] = insertRows(
      state,
      state.tables.get("team_invitations")!,
      [
        {
          id: uuid(),
          organization_id: s.organizationId,
          team_id: str(team.id),
          email,
          role,
          status: "pending",
          delivery: "pending",
          token,
          created_by: actor.profileId,
          // The name the inviter typed: the new member's name until they give one themselves.
          display_name: str(body.displayName).trim(),
        },
      ],
      undefined,
    );
    deliver(state, row!, str(team.name));
  }
  // Without mail there is no link to open either: the invitee signs in and finds the invitation.
  if (signInDelivery(state)) return ok({ directAdded: false, emailSent: false, emailQueued: false, inviteDelivery: "sign-in" });
  return ok({ directAdded: false, emailSent: false, emailQueued: true, invitePath: `/invite/${token}` });
}

// ---- desktop-invitations -------------------------------------------------------------------

function callerEmail(state: State, actor: Actor): string {
  return findUserByProfile(state, actor.profileId)?.email ?? normaliseEmail(actor.email);
}

function listInvitations(state: State, actor: Actor): Answer {
  const email = callerEmail(state, actor);
  const organizations = state.tableRows("organizations");
  const teams = state.tableRows("teams");
  const invitations = pendingInvitations(state)
    .filter((r) => r.email === email && !expired(state, r))
    .map((r) => ({
      id: str(r.id),
      organizationName: str(organizations.find((o) => o.id === r.organization_id)?.name),
      // Every invitee joins the account as a member; the team role is in the team.
      role: "member",
      teams: [str(teams.find((t) => t.id === r.team_id)?.name)].filter((name) => name !== ""),
    }));
  return ok({ invitations });
}

function acceptInvitation(state: State, input: JsonObject, actor: Actor): Answer {
  const en = input.lang === "en";
  const body = isObject(input.body) ? input.body : {};
  const row = pendingInvitations(state).find((r) => r.id === body.invitationId);
  if (row === undefined) return refuse(404, en ? "This invitation no longer exists." : "邀请不存在或已失效");
  if (row.email !== callerEmail(state, actor)) return refuse(403, en ? "This invitation is for someone else." : "这个邀请不是发给你的");
  if (expired(state, row)) return refuse(410, en ? "This invitation has expired." : "邀请已过期，请让对方重新邀请");
  const team = state.tableRows("teams").find((t) => t.id === row.team_id && (t.status ?? "active") === "active");
  if (team === undefined) return refuse(404, en ? "The team no longer exists." : "团队已不存在");
  addMember(state, team, actor.profileId, str(row.role) || "member");
  row.status = "accepted";
  const profile = state.tableRows("profiles").find((p) => p.id === actor.profileId);
  if (profile !== undefined && str(profile.display_name).trim() === "" && str(row.display_name) !== "") {
    profile.display_name = str(row.display_name);
  }
  return ok({ teamId: str(team.id), redirect: "/inbox" });
}

function desktopInvitations(state: State, input: JsonObject, actor: Actor): Answer {
  if (input.method === "POST") return acceptInvitation(state, input, actor);
  return listInvitations(state, actor);
}

registerWorkflow("desktop-teams", ({ state, input, actor }) => desktopTeams(state, input, actor));
registerWorkflow("desktop-team-invite", ({ state, input, actor }) => inviteMember(state, input, actor));
registerWorkflow("desktop-invitations", ({ state, input, actor }) => desktopInvitations(state, input, actor));
