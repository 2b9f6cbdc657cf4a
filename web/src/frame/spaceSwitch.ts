import { type NavigateFunction } from "react-router-dom";
import { replyError } from "../bridge/jsonRequest";
import { desktopRefreshEvent, enterSpace, teamCreateEvent } from "../pages/teams/teamsRequests";
import { confirmLeaving } from "./leaving";
import { isPersonalShell, type ShellData, shellPersonalSpace } from "./shellData";

export type SwitchOutcome = "switched" | "stayed" | { error: string };

// Enters another space: after the page's own question about unsaved work, POST "context/space";
// a switch opens "/dashboard" and reloads the shell data, whose new space starts the pages over.
// A refused switch gives the reply's "error" (else `failedText`) and changes nothing.
export async function switchSpace(spaceId: string, navigate: NavigateFunction, failedText: string): Promise<SwitchOutcome> {
  if (!(await confirmLeaving())) return "stayed";
  const reply = await enterSpace(spaceId);
  if (!reply.ok) return { error: replyError(reply, failedText) };
  navigate("/dashboard");
  window.dispatchEvent(new Event(desktopRefreshEvent));
  return "switched";
}

// "Create team": teams are made from the personal space, so outside it the menu first switches
// there (its failure gives `failedText` and leaves the menu open); then `close` runs and the
// frame's create-team dialog opens.
export async function startTeamCreate(
  shell: ShellData,
  navigate: NavigateFunction,
  failedText: string,
  close: () => void,
): Promise<string | null> {
  const personal = shellPersonalSpace(shell);
  const switching = personal !== undefined && !isPersonalShell(shell);
  if (switching && !(await confirmLeaving())) return null;
  if (switching) {
    const reply = await enterSpace(personal.id);
    if (!reply.ok) return failedText;
  }
  close();
  if (switching) {
    navigate("/dashboard");
    window.dispatchEvent(new Event(desktopRefreshEvent));
  }
  window.dispatchEvent(new Event(teamCreateEvent));
  return null;
}
