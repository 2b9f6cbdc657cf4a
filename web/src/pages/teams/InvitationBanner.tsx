import { useCallback, useEffect, useState } from "react";
import { confirmLeaving } from "../../frame/leaving";
import { replyError } from "../../bridge/jsonRequest";
import { useTexts } from "../../i18n/LanguageProvider";
import { type PendingInvitation, addDismissed, dismissedKey, readDismissed, readInvitations, safeRedirect } from "./teamsModel";
import { acceptInvitation, loadInvitations, spaceExtrasChangedEvent, succeeded } from "./teamsRequests";

function storedDismissed(): string[] {
  try {
    return readDismissed(window.localStorage.getItem(dismissedKey));
  } catch {
    return [];
  }
}

function storeDismissed(list: string[]): void {
  try {
    window.localStorage.setItem(dismissedKey, JSON.stringify(list));
  } catch {
    // A full or refused storage only means the banner may come back after a restart.
  }
}

// The user's pending invitations, read when `active` and again on every
// "corvane:space-extras-changed"; a failed read keeps what was there.
export function usePendingInvitations(active = true): PendingInvitation[] {
  const [invitations, setInvitations] = useState<PendingInvitation[]>([]);
  useEffect(() => {
    if (!active) return;
    let live = true;
    const read = async () => {
      const reply = await loadInvitations();
      if (live && reply.ok) setInvitations(readInvitations(reply.data));
    };
    void read();
    const changed = () => void read();
    window.addEventListener(spaceExtrasChangedEvent, changed);
    return () => {
      live = false;
      window.removeEventListener(spaceExtrasChangedEvent, changed);
    };
  }, [active]);
  return invitations;
}

// Accepting one invitation: the window then opens the reply's in-app path, else "/inbox". Gives
// the error text on failure.
export async function joinInvitation(id: string, fallbackError: string): Promise<string | null> {
  // Joining loads the team's page: a page with unsaved work asks first.
  if (!(await confirmLeaving())) return null;
  const reply = await acceptInvitation(id);
  if (!succeeded(reply)) return replyError(reply, fallbackError);
  window.location.assign(safeRedirect(reply.data.redirect, "/inbox"));
  return null;
}

// The frame's line offering the first invitation the user has not put off with "Not now".
export function InvitationBanner() {
  const texts = useTexts();
  const t = texts.teams;
  const invitations = usePendingInvitations();
  const [dismissed, setDismissed] = useState<string[]>(storedDismissed);
  const [joining, setJoining] = useState(false);
  const [error, setError] = useState("");
  const shown = invitations.find((i) => !dismissed.includes(i.id));

  const notNow = useCallback((id: string) => {
    const next = addDismissed(storedDismissed(), id);
    storeDismissed(next);
    setDismissed(next);
    setError("");
  }, []);

  if (shown === undefined) return null;
  const role = texts.roles.tenantRole[shown.role] ?? shown.role;
  const join = async () => {
    setJoining(true);
    setError("");
    const failed = await joinInvitation(shown.id, t.joinFailed);
    if (failed !== null) {
      setJoining(false);
      setError(failed);
    }
  };
  return (
    <div role="region" aria-label={t.pendingInvitations} data-testid="invitation-banner" className="flex flex-wrap items-center gap-3 border-b border-emerald-200 bg-emerald-50 px-4 py-2 text-sm text-emerald-900">
      <span className="min-w-0 flex-1">
        {t.invitedAs(shown.organizationName, role)}
        {shown.teams.length > 0 ? t.invitedTeams(shown.teams) : ""}
      </span>
      {error !== "" && (
        <span role="alert" className="text-rose-700">
          {error}
        </span>
      )}
      <button
        type="button"
        disabled={joining}
        onClick={() => void join()}
        className="rounded-lg bg-emerald-700 px-3 py-1 font-medium text-white hover:bg-emerald-800 disabled:opacity-60"
      >
        {joining ? t.joining : t.join}
      </button>
      <button
        type="button"
        disabled={joining}
        onClick={() => notNow(shown.id)}
        className="rounded-lg border border-emerald-300 px-3 py-1 text-emerald-900 hover:bg-emerald-100 disabled:opacity-60"
      >
        {t.notNow}
      </button>
    </div>
  );
}
