import { useEffect, useState } from "react";
import { page_json_request } from "../../bridge/jsonRequest";
import { shellCanManageTeam, useShellData } from "../../frame/shellData";
import { type AlertLevels, defaultLevels, normalizeLevels } from "../mail-workflow/alertLevels";
import type { TeamMember } from "./workUtils";

// What a team space adds to the works screens: the space's alert levels (names cut to 8
// characters, defaults where missing or bad), its members with the user's own entry flagged, and
// whether the user manages the team.
export interface TeamWorkContext {
  levels: AlertLevels;
  members: TeamMember[];
  meId: string | null;
  canManage: boolean;
}

export function readMembers(value: unknown): TeamMember[] {
  if (!Array.isArray(value)) return [];
  const members: TeamMember[] = [];
  for (const entry of value) {
    if (entry === null || typeof entry !== "object") continue;
    const { id, name, me } = entry as { id?: unknown; name?: unknown; me?: unknown };
    if (typeof id !== "string" || id === "") continue;
    members.push({ id, name: typeof name === "string" ? name : "", me: me === true });
  }
  return members;
}

interface Loaded {
  levels: AlertLevels;
  members: TeamMember[];
}

// The team context in team mode (null otherwise), loaded on opening and again whenever the page
// cache reports the space's extras changed. A failed read leaves the defaults: default levels, no
// members.
export function useTeamWorkContext(teamMode: boolean): TeamWorkContext | null {
  const canManage = shellCanManageTeam(useShellData());
  const [loaded, setLoaded] = useState<Loaded>({ levels: defaultLevels, members: [] });

  useEffect(() => {
    if (!teamMode) return;
    let live = true;
    const load = () => {
      void page_json_request("/api/alert-levels").then((reply) => {
        if (live && reply.ok) setLoaded((before) => ({ ...before, levels: normalizeLevels(reply.data.labels) }));
      });
      void page_json_request("/api/works/assignees").then((reply) => {
        if (live && reply.ok) setLoaded((before) => ({ ...before, members: readMembers(reply.data.members) }));
      });
    };
    load();
    window.addEventListener("corvane:space-extras-changed", load);
    return () => {
      live = false;
      window.removeEventListener("corvane:space-extras-changed", load);
    };
  }, [teamMode]);

  if (!teamMode) return null;
  const me = loaded.members.find((member) => member.me);
  return { ...loaded, meId: me?.id ?? null, canManage };
}
