import { useEffect, useState } from "react";
import { confirmLeaving } from "../../frame/leaving";
import { replyError } from "../../bridge/jsonRequest";
import { useTexts } from "../../i18n/LanguageProvider";
import { TeamCreateDialog } from "./TeamDialogs";
import { atTeamLimit, readTeamsData } from "./teamsModel";
import { type TeamFields, createTeam, enterSpace, loadTeams, succeeded, teamCreateEvent } from "./teamsRequests";

// The create-team dialog the frame opens on "team:create" from anywhere. It reads the teams first
// to know the limit; after creating it enters the new team and reloads the window there.
export function FrameTeamCreate() {
  const t = useTexts().teams;
  const [open, setOpen] = useState<{ atLimit: boolean; error: string } | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const onCreate = async () => {
      const reply = await loadTeams();
      if (!reply.ok || reply.data.canCreateTeams !== true) {
        setOpen({ atLimit: true, error: replyError(reply, t.loadFailed) });
        return;
      }
      setOpen({ atLimit: atTeamLimit(readTeamsData(reply.data)), error: "" });
    };
    const listener = () => void onCreate();
    window.addEventListener(teamCreateEvent, listener);
    return () => window.removeEventListener(teamCreateEvent, listener);
  }, [t.loadFailed]);

  if (open === null) return null;
  const submit = async (fields: TeamFields) => {
    // The new team is entered with a reload: a page with unsaved work asks first.
    if (!(await confirmLeaving())) return;
    setBusy(true);
    const reply = await createTeam(fields);
    const teamId = reply.data.teamId;
    if (!succeeded(reply) || typeof teamId !== "string" || teamId === "") {
      setBusy(false);
      setOpen({ ...open, error: replyError(reply, t.failed) });
      return;
    }
    const entered = await enterSpace(teamId);
    if (!entered.ok) {
      setBusy(false);
      setOpen({ ...open, error: t.failed });
      return;
    }
    window.location.reload();
  };
  return (
    <TeamCreateDialog
      busy={busy}
      error={open.error}
      atLimit={open.atLimit}
      onSubmit={(fields) => void submit(fields)}
      onClose={() => setOpen(null)}
    />
  );
}
