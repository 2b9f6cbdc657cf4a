// Spaces: the named function "desktop-shell" built from the seeded teams and memberships, the
// organization roles behind it, and the tables the desktop shell reads (the enabled apps of an
// organization and the row counts of the onboarding progress).
//
// A user's spaces are the active teams of their memberships. The personal space is a team whose
// `team_type` is "personal" (as "desktop-own-workspace" makes it). The organization role (the
// shell's tenant role) comes from `organization_members`; without a row there, the team
// administrator of the organization's personal space owns it.
//
// The remembered space arrives as "space_id": a space the caller is no member of is refused with
// "SPACE_FORBIDDEN"; a caller without any space gets "NO_WORKSPACE". Roles and team scoping of
// every write are enforced by the tables themselves (schema.ts), never by this function.

import { findUserByProfile } from "./auth.js";
import { pgFailure } from "./query.js";
import { Membership, TABLES, TableOptions, WriteCheckContext, registerWriteCheck } from "./schema.js";
import { State } from "./state.js";
import { Answer, registerWorkflow } from "./workflows.js";
import { Json, JsonObject, Row, compareCodePoints } from "./util.js";

const SPACE_TABLES: TableOptions[] = [
  {
    name: "organization_members",
    scope: "organization",
    unique: [["organization_id", "profile_id"]],
    writeRoles: ["team_admin"],
  },
  {
    name: "organization_app_purchases",
    scope: "organization",
    unique: [["organization_id", "app_id"]],
    // Every member of the organization reads the switches; the write rule below keeps changes to
    // the organization's owner and admins, whatever their role in a team.
    accessRule: (state, actor) => {
      const orgs = new Set(state.memberships.filter((m) => m.profile_id === actor.profileId).map((m) => m.organization_id));
      return (row) => (typeof row.organization_id === "string" && orgs.has(row.organization_id) ? "write" : "none");
    },
  },
  { name: "email_labels", scope: "team", unique: [["team_id", "key"]] },
  { name: "work_events", scope: "team", idKind: "serial", defaults: { created_at: "now" } },
];

// Another subsystem may define the same table with more detail; the first definition stays.
for (const table of SPACE_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

export interface SpaceEntry {
  membership: Membership;
  team: Row;
  personal: boolean;
}

const str = (value: Json | undefined): string => (typeof value === "string" ? value : "");

/** The caller's role in an organization, or null. */
export function tenantRole(state: State, profileId: string, organizationId: string): string | null {
  const row = state
    .tableRows("organization_members")
    .find((r) => r.organization_id === organizationId && r.profile_id === profileId);
  if (row !== undefined && typeof row.role === "string") return row.role;
  const ownsPersonal = state.memberships.some(
    (m) =>
      m.profile_id === profileId &&
      m.organization_id === organizationId &&
      m.role === "team_admin" &&
      state.tableRows("teams").some((t) => t.id === m.team_id && t.team_type === "personal"),
  );
  return ownsPersonal ? "owner" : null;
}

const rlsRefusal = (table: string) => pgFailure(403, "42501", `new row violates row-level security policy for table "${table}"`);

// A switch is the account administrators' alone, and its row names who first switched it on:
// the caller, never someone the client names.
registerWriteCheck("organization_app_purchases", ({ state, actor, method, before, after }: WriteCheckContext) => {
  for (const row of [before, after]) {
    if (row === undefined) continue;
    const role = typeof row.organization_id === "string" ? tenantRole(state, actor.profileId, row.organization_id) : null;
    if (role !== "owner" && role !== "admin") throw rlsRefusal("organization_app_purchases");
  }
  if (method === "POST" && after?.purchased_by !== actor.profileId) throw rlsRefusal("organization_app_purchases");
  if (method === "PATCH" && after?.purchased_by !== before?.purchased_by) throw rlsRefusal("organization_app_purchases");
});

// An audit record is written by a member of its team about themselves; a record of the
// organization itself (no team, as the guidance draft's audit) by a member of the organization.
registerWriteCheck("audit_logs", ({ state, actor, method, after }: WriteCheckContext) => {
  if (method !== "POST" || after === undefined) return;
  const ofOrganization = after.team_id === null || after.team_id === undefined;
  const member = state.memberships.some((m) =>
    m.profile_id === actor.profileId && (ofOrganization ? m.organization_id === after.organization_id : m.team_id === after.team_id),
  );
  if (!member || after.actor_profile_id !== actor.profileId) throw rlsRefusal("audit_logs");
});

function spacesOf(state: State, profileId: string): SpaceEntry[] {
  const teams = state.tableRows("teams");
  const entries: SpaceEntry[] = [];
  for (const membership of state.memberships) {
    if (membership.profile_id !== profileId) continue;
    const team = teams.find((t) => t.id === membership.team_id && t.organization_id === membership.organization_id);
    if (team === undefined || (team.status !== undefined && team.status !== "active")) continue;
    entries.push({ membership, team, personal: team.team_type === "personal" });
  }
  return entries;
}

/**
 * Whether an organization's app is on. Its purchase row decides, so an app the person switched
 * off on the apps page is off everywhere; the setting `appsOnEverywhere` speaks only for an
 * organization that has no row for the app.
 */
export function organizationAppOn(state: State, organizationId: unknown, appId: string): boolean {
  const row = state.tableRows("organization_app_purchases").find((r) => r.organization_id === organizationId && r.app_id === appId);
  return row === undefined ? state.settings.appsOnEverywhere.includes(appId) : row.enabled === true;
}

function enabledAppIds(state: State, organizationId: string): string[] {
  const listed = state
    .tableRows("organization_app_purchases")
    .filter((r) => r.organization_id === organizationId && typeof r.app_id === "string")
    .map((r) => r.app_id as string);
  return [...new Set([...listed, ...state.settings.appsOnEverywhere])]
    .filter((app) => organizationAppOn(state, organizationId, app))
    .sort(compareCodePoints);
}

const refused = (status: number, code: string, message: string): Answer => ({
  status,
  body: { success: false, code, message, error: code },
});

/**
 * The space a call works in: the one asked for as "space_id", else the personal space, else the
 * first; "NO_WORKSPACE" for a caller without any space, "SPACE_FORBIDDEN" for a space the caller
 * is no member of.
 */
export function activeSpaceOf(state: State, input: JsonObject, profileId: string): SpaceEntry | Answer {
  const entries = spacesOf(state, profileId);
  if (entries.length === 0) return refused(403, "NO_WORKSPACE", "这个账号还没有能进的空间");
  const asked = typeof input.space_id === "string" ? input.space_id.toLowerCase() : undefined;
  if (asked === undefined) return entries.find((e) => e.personal) ?? entries[0]!;
  return entries.find((e) => str(e.team.id).toLowerCase() === asked) ?? refused(403, "SPACE_FORBIDDEN", "你不能进入这个空间");
}

/**
 * The owner of an organization as another member's shell names it ("accountOwner"): the
 * organization member with the role "owner", else the administrator of its personal team; null
 * for the owner themself, or when the owner is unknown or has neither name nor address.
 */
export function accountOwnerOf(state: State, organizationId: string, profileId: string): JsonObject | null {
  const row = state
    .tableRows("organization_members")
    .find((r) => r.organization_id === organizationId && r.role === "owner" && typeof r.profile_id === "string");
  let owner = row === undefined ? undefined : String(row.profile_id);
  if (owner === undefined) {
    const personal = state.memberships.find(
      (m) =>
        m.organization_id === organizationId &&
        m.role === "team_admin" &&
        state.tableRows("teams").some((t) => t.id === m.team_id && t.team_type === "personal"),
    );
    owner = personal?.profile_id;
  }
  if (owner === undefined || owner === profileId) return null;
  const profile = state.tableRows("profiles").find((r) => r.id === owner);
  const name = typeof profile?.display_name === "string" && profile.display_name !== "" ? profile.display_name : null;
  const email = findUserByProfile(state, owner)?.email ?? null;
  if (name === null && email === null) return null;
  return { name: name ?? email, email };
}

/** The shell record ("data" of "desktop-shell") of a profile in the space asked for. */
export function desktopShell(state: State, input: JsonObject, profileId: string, email: string): Answer {
  const active = activeSpaceOf(state, input, profileId);
  if ("status" in active) return active;
  const entries = spacesOf(state, profileId);
  const personal = entries.find((e) => e.personal);
  const organizationId = active.membership.organization_id;
  const profile = state.tableRows("profiles").find((r) => r.id === profileId);
  const name = profile !== undefined && typeof profile.display_name === "string" ? profile.display_name : "";
  const data: JsonObject = {
    profileId,
    user: { id: profileId, name, email },
    accountEmails: [email],
    personalSpace:
      personal === undefined
        ? null
        : {
            id: str(personal.team.id),
            organizationId: personal.membership.organization_id,
            teamType: "personal",
            role: tenantRole(state, profileId, personal.membership.organization_id),
          },
    activeSpace: {
      id: str(active.team.id),
      organizationId,
      teamType: str(active.team.team_type),
      spaceKind: active.personal ? "personal" : "team",
      chainRole: active.membership.role,
      tenantRole: tenantRole(state, profileId, organizationId),
    },
    spaces: entries.map((e) => {
      const owner = tenantRole(state, profileId, e.membership.organization_id) === "owner";
      return {
        id: str(e.team.id),
        organizationId: e.membership.organization_id,
        name: e.personal ? "我的" : str(e.team.name),
        teamType: str(e.team.team_type),
        relationship: e.personal ? "personal" : owner ? "created" : "joined",
      };
    }),
    desktopScreening: state.settings.desktopScreening,
    accountOwner: accountOwnerOf(state, organizationId, profileId),
  };
  if (state.settings.analyticsEnabled !== null) data.analyticsEnabled = state.settings.analyticsEnabled;
  if (state.settings.minDesktopVersion !== null) data.minDesktopVersion = state.settings.minDesktopVersion;
  if (input.skip_extras !== true) data.enabledAppIds = enabledAppIds(state, organizationId);
  return { status: 200, body: { success: true, data } };
}

registerWorkflow("desktop-shell", ({ state, input, actor }) =>
  desktopShell(state, input, actor.profileId, findUserByProfile(state, actor.profileId)?.email ?? actor.email),
);
