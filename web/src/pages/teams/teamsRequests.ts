// The requests of the teams page and of the frame's team pieces. Every one answers a `JsonReply`
// (status 0 with the network text when no reply came); none throws.
import { type JsonReply, page_json_request } from "../../bridge/jsonRequest";

export const teamsChangedEvent = "corvane:teams-changed";
export const spaceExtrasChangedEvent = "corvane:space-extras-changed";
export const teamCreateEvent = "team:create";
export const desktopRefreshEvent = "desktop:refresh";

// A write counts as done when its status is a success and its "success" is true.
export const succeeded = (reply: JsonReply): boolean => reply.ok && reply.data.success === true;

export const loadTeams = (): Promise<JsonReply> => page_json_request("/api/teams");

export interface TeamFields {
  name: string;
  description: string;
  teamType: string;
}

export const createTeam = (fields: TeamFields): Promise<JsonReply> =>
  page_json_request("/api/teams", "POST", fields);

export const editTeam = (teamId: string, fields: TeamFields, confirmTypeChange: boolean): Promise<JsonReply> =>
  page_json_request("/api/teams", "PATCH", {
    teamId,
    ...fields,
    ...(confirmTypeChange ? { confirmTypeChange: true } : {}),
  });

export const updateMemberRole = (teamId: string, profileId: string, role: string): Promise<JsonReply> =>
  page_json_request("/api/teams", "PATCH", { action: "updateMember", teamId, profileId, role });

export const resendInvite = (invitationId: string): Promise<JsonReply> =>
  page_json_request("/api/teams", "POST", { action: "resendInvite", invitationId });

export const archiveTeam = (teamId: string): Promise<JsonReply> =>
  page_json_request(`/api/teams?teamId=${encodeURIComponent(teamId)}`, "DELETE");

export const removeMember = (teamId: string, profileId: string): Promise<JsonReply> =>
  page_json_request(
    `/api/teams?teamId=${encodeURIComponent(teamId)}&profileId=${encodeURIComponent(profileId)}`,
    "DELETE",
  );

export interface InviteRequest {
  email: string;
  displayName: string;
  chains: Array<{ id: string; role: string }>;
}

export const inviteMember = (invite: InviteRequest): Promise<JsonReply> =>
  page_json_request("/api/team", "POST", { email: invite.email, displayName: invite.displayName, role: "member", chains: invite.chains });

export const enterTeam = (teamId: string): Promise<JsonReply> =>
  page_json_request("/api/context/team", "POST", { teamId });

export const enterSpace = (spaceId: string): Promise<JsonReply> =>
  page_json_request("/api/context/space", "POST", { spaceId });

export const loadInvitations = (): Promise<JsonReply> => page_json_request("/api/invitations");

export const acceptInvitation = (invitationId: string): Promise<JsonReply> =>
  page_json_request("/api/invitations/accept", "POST", { invitationId });
