// What the teams page derives from the reply of GET "/api/teams": the selection, the user's rights,
// the people of a team, its invitations and mailboxes, the limit, and the invite result. Pure
// functions of the reply, so the page recomputes them whenever it changes.
import { inAppPath } from "../../bridge/inAppPath";
import { trimWhiteSpace } from "../../text";

export interface Team {
  id: string;
  name: string;
  description: string;
  team_type: string;
  relationship: string;
}

export interface TeamMember {
  team_id: string;
  profile_id: string;
  role: string;
  status: string;
}

export interface TenantMember {
  profile_id: string;
  role: string;
  status: string;
  display_name: string;
  email: string;
}

export interface Invitation {
  id: string;
  email: string;
  team_ids: string[];
  expired: boolean;
  delivery_status: string;
  retrying: boolean;
  last_send_error: string;
  can_resend: boolean;
}

export interface TeamMailbox {
  id: string;
  team_id: string;
  email: string;
  status: string;
}

export interface TeamsData {
  teams: Team[];
  activeTeamId: string;
  activeSpaceKind: string;
  canCreateTeams: boolean;
  canManageTenant: boolean;
  chainLimit: number | null;
  enterableTeamIds: string[];
  manageableTeamIds: string[];
  teamMembers: TeamMember[];
  tenantMembers: TenantMember[];
  invitations: Invitation[];
  mailboxes: TeamMailbox[];
  // Invitations reach people when they sign in with the invited address, not by mail.
  signInDelivery: boolean;
}

type Loose = Record<string, unknown>;

const objects = (value: unknown): Loose[] =>
  Array.isArray(value) ? value.filter((v): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v)) : [];
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);

// The reply read leniently: what is missing or of another kind counts as empty.
export function readTeamsData(body: Record<string, unknown>): TeamsData {
  const limit = body.chainLimit;
  return {
    teams: objects(body.teams).map((t) => ({
      id: text(t.id),
      name: text(t.name),
      description: text(t.description),
      team_type: text(t.team_type),
      relationship: text(t.relationship),
    })),
    activeTeamId: text(body.activeTeamId),
    activeSpaceKind: text(body.activeSpaceKind),
    canCreateTeams: body.canCreateTeams === true,
    canManageTenant: body.canManageTenant === true,
    chainLimit: typeof limit === "number" && Number.isFinite(limit) ? limit : null,
    enterableTeamIds: texts(body.enterableTeamIds),
    manageableTeamIds: texts(body.manageableTeamIds),
    teamMembers: objects(body.teamMembers).map((m) => ({
      team_id: text(m.team_id),
      profile_id: text(m.profile_id),
      role: text(m.role),
      status: text(m.status),
    })),
    tenantMembers: objects(body.tenantMembers).map((m) => {
      const profile = objects([m.profile])[0] ?? {};
      return {
        profile_id: text(m.profile_id),
        role: text(m.role),
        status: text(m.status),
        display_name: text(profile.display_name),
        email: text(profile.email),
      };
    }),
    invitations: objects(body.invitations).map((i) => ({
      id: text(i.id),
      email: text(i.email),
      team_ids: texts(i.team_ids),
      expired: i.expired === true,
      delivery_status: text(i.delivery_status),
      retrying: i.retrying === true,
      last_send_error: text(i.last_send_error),
      can_resend: i.can_resend === true,
    })),
    mailboxes: objects(body.mailboxes).map((m) => ({
      id: text(m.id),
      team_id: text(m.team_id),
      email: text(m.email),
      status: text(m.status),
    })),
    signInDelivery: body.inviteDelivery === "sign-in",
  };
}

// Only the personal view lists the teams beside the selected one. Before the first reply the
// shell's space kind stands in.
export function isPersonalView(data: TeamsData | null, shellPersonal: boolean): boolean {
  return data === null ? shellPersonal : data.activeSpaceKind === "personal";
}

// The selected team: kept while the reply still has it; else the personal view's first team;
// else the active team, or the first team when there is no active one.
export function selectTeam(data: TeamsData, current: string | null): string | null {
  if (current !== null && data.teams.some((t) => t.id === current)) return current;
  const first = data.teams[0]?.id ?? null;
  if (data.activeSpaceKind === "personal") return first;
  return data.activeTeamId !== "" ? data.activeTeamId : first;
}

export const canEnterTeam = (data: TeamsData, teamId: string): boolean =>
  teamId !== data.activeTeamId && data.enterableTeamIds.includes(teamId);

export const canManageTeam = (data: TeamsData, teamId: string): boolean =>
  data.canManageTenant || data.manageableTeamIds.includes(teamId);

// Active owners of the account manage every team without being its members.
export const automaticManagers = (data: TeamsData): TenantMember[] =>
  data.tenantMembers.filter((m) => m.status === "active" && m.role === "owner");

export const teamMembersOf = (data: TeamsData, teamId: string): TeamMember[] =>
  data.teamMembers.filter((m) => m.team_id === teamId);

// The automatic managers who are not among the team's members, shown first.
export function extraManagers(data: TeamsData, teamId: string): TenantMember[] {
  const members = new Set(teamMembersOf(data, teamId).map((m) => m.profile_id));
  return automaticManagers(data).filter((m) => !members.has(m.profile_id));
}

export const peopleWhoCanEnter = (data: TeamsData, teamId: string): number =>
  teamMembersOf(data, teamId).length + extraManagers(data, teamId).length;

export const invitationsOf = (data: TeamsData, teamId: string): Invitation[] =>
  data.invitations.filter((i) => i.team_ids.includes(teamId));

export const mailboxesOf = (data: TeamsData, teamId: string): TeamMailbox[] =>
  data.mailboxes.filter((m) => m.team_id === teamId);

export const liveMailboxCount = (data: TeamsData, teamId: string): number =>
  mailboxesOf(data, teamId).filter((m) => m.status !== "revoked").length;

export const atTeamLimit = (data: TeamsData): boolean =>
  data.chainLimit !== null && data.teams.length >= data.chainLimit;

// A mail still on its way, or (under the local gateway, which sends none) an invitee who has yet to
// sign in: the page reloads until none is left, so the person who joins shows up as a member.
export const waitingForMail = (invitations: Invitation[]): boolean =>
  invitations.some((i) => !i.expired && (i.delivery_status === "pending" || i.delivery_status === "sign-in"));

// "Resend" never for a mail still queued, whatever the platform says.
export const showsResend = (invitation: Invitation, manages: boolean): boolean =>
  manages && invitation.can_resend && invitation.delivery_status !== "pending";

export type InviteOutcome =
  | { kind: "directAdded" | "emailSent" | "emailQueued" | "signIn"; email: string; link: string | null }
  | { kind: "emailFailed"; why: string | null; link: string | null };

// The invite result in its order of precedence. The link is only what the back end gives as
// "inviteUrl": the page's own origin (the local scheme, or loopback) would open nowhere for the
// invitee, so a bare "invitePath" gives no link.
export function inviteOutcome(body: Record<string, unknown>, typedEmail: string): InviteOutcome {
  const email = trimWhiteSpace(typedEmail);
  const url = typeof body.inviteUrl === "string" && body.inviteUrl !== "" ? body.inviteUrl : null;
  if (body.directAdded === true) return { kind: "directAdded", email, link: url };
  if (body.emailSent === true) return { kind: "emailSent", email, link: url };
  if (body.emailQueued === true) return { kind: "emailQueued", email, link: url };
  // No mail at all (the local gateway): the invitee signs in with the address to accept.
  if (body.inviteDelivery === "sign-in") return { kind: "signIn", email, link: url };
  const why = typeof body.emailError === "string" && body.emailError !== "" ? body.emailError : null;
  return { kind: "emailFailed", why, link: url };
}

export const dismissedKey = "tessaline_dismissed_invitations";
const dismissedLimit = 50;

// The ids dismissed with "Not now": a stored value that is no list, and entries that are no
// texts, are ignored.
export function readDismissed(stored: string | null): string[] {
  if (stored === null) return [];
  try {
    const value: unknown = JSON.parse(stored);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

// The list after one more dismissal, keeping its last 50 ids.
export function addDismissed(list: string[], id: string): string[] {
  return [...list.filter((v) => v !== id), id].slice(-dismissedLimit);
}

// Where a reply may send the page: an in-app path only, else the given fallback.
export function safeRedirect(value: unknown, fallback: string): string {
  return inAppPath(value)?.text ?? fallback;
}

export interface PendingInvitation {
  id: string;
  organizationName: string;
  role: string;
  teams: string[];
}

export function readInvitations(body: Record<string, unknown>): PendingInvitation[] {
  return objects(body.invitations)
    .map((i) => ({
      id: text(i.id),
      organizationName: text(i.organizationName),
      role: text(i.role),
      teams: texts(i.teams),
    }))
    .filter((i) => i.id !== "");
}

// The first two characters of the name, else of the address, else "?", in capitals.
export function badge(name: string, email: string): string {
  const source = trimWhiteSpace(name) !== "" ? trimWhiteSpace(name) : trimWhiteSpace(email);
  return source === "" ? "?" : Array.from(source).slice(0, 2).join("").toUpperCase();
}
