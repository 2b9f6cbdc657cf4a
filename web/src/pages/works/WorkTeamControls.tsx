import { useEffect, useRef, useState } from "react";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import { showToast } from "../../frame/toasts";
import type { LevelColor, LevelKey } from "../mail-workflow/alertLevels";
import { useTexts } from "../../i18n/LanguageProvider";
import { levelKeys, shownLevelName } from "../mail-workflow/alertLevels";
import type { TeamWorkContext } from "./teamContext";
import type { WorksTexts } from "./texts";
import type { WorkItem } from "./workTypes";

const levelChip: Record<LevelColor, string> = {
  rose: "bg-rose-50 text-rose-700",
  orange: "bg-orange-50 text-orange-700",
  amber: "bg-amber-50 text-amber-700",
  sky: "bg-sky-50 text-sky-700",
  emerald: "bg-emerald-50 text-emerald-700",
  violet: "bg-violet-50 text-violet-700",
  slate: "bg-slate-100 text-slate-700",
};

const chip = "inline-flex items-center rounded px-1.5 py-0.5 text-xs";

// The level chip (when the work's level is one of the space's) and the owner chip of a team work.
export function TeamChips({ work, team, texts }: { work: WorkItem; team: TeamWorkContext; texts: WorksTexts }) {
  const defaultNames = useTexts().alertLevels.defaultNames;
  const level = levelKeys.includes(work.level as LevelKey) ? team.levels[work.level as LevelKey] : null;
  const owned = typeof work.ownerId === "string" && work.ownerId !== "";
  const ownerName = work.ownerId === team.meId ? texts.team.me : work.ownerName || "—";
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      {level && (
        <span className={`${chip} ${levelChip[level.color]}`} data-level={work.level}>
          {`${work.level} · ${shownLevelName(work.level as LevelKey, level.name, defaultNames)}`}
        </span>
      )}
      <span className={`${chip} ${owned ? "bg-slate-100 text-slate-700" : "bg-amber-50 text-amber-800"}`}>
        {owned ? texts.team.ownerOf(ownerName) : texts.team.unassigned}
      </span>
    </span>
  );
}

async function changeOwner(work: WorkItem, ownerId: string, texts: WorksTexts, notice: string): Promise<boolean> {
  const reply = await page_json_request(`/api/works/${encodeURIComponent(work.id)}/owner`, "POST", { ownerId });
  if (!reply.ok) {
    showToast(replyError(reply, texts.loadFailed), "error");
    return false;
  }
  showToast(notice);
  window.dispatchEvent(new CustomEvent("corvane:works-changed"));
  return true;
}

const button =
  "rounded border border-slate-200 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50";

// Claim (an unowned work, once the user's member id is known) and assign or reassign (managers:
// a menu of the members). `onChanged` runs after an owner change went through.
export function OwnerControls({
  work,
  team,
  texts,
  onChanged,
}: {
  work: WorkItem;
  team: TeamWorkContext;
  texts: WorksTexts;
  onChanged: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  const owned = typeof work.ownerId === "string" && work.ownerId !== "";

  useEffect(() => {
    if (!menuOpen) return;
    const close = (event: MouseEvent | KeyboardEvent) => {
      if (event instanceof KeyboardEvent) {
        if (event.key !== "Escape") return;
        // The Escape that closes the menu does nothing else on the page.
        event.preventDefault();
        setMenuOpen(false);
      } else if (!menu.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", close);
    document.addEventListener("keydown", close);
    return () => {
      document.removeEventListener("mousedown", close);
      document.removeEventListener("keydown", close);
    };
  }, [menuOpen]);

  const run = async (ownerId: string, notice: string) => {
    setBusy(true);
    setMenuOpen(false);
    const changed = await changeOwner(work, ownerId, texts, notice);
    setBusy(false);
    if (changed) onChanged();
  };

  const canClaim = !owned && team.meId !== null;
  if (!canClaim && !team.canManage) return null;
  return (
    <span className="relative inline-flex items-center gap-1" ref={menu}>
      {canClaim && (
        <button type="button" className={button} disabled={busy} onClick={() => void run(team.meId!, texts.team.claimed)}>
          {texts.team.claim}
        </button>
      )}
      {team.canManage && (
        <button
          type="button"
          className={button}
          disabled={busy}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((open) => !open)}
        >
          {owned ? texts.team.reassign : texts.team.assign}
        </button>
      )}
      {menuOpen && (
        <div
          role="menu"
          aria-label={texts.team.chooseOwner}
          className="absolute top-full right-0 z-20 mt-1 max-h-64 min-w-40 overflow-auto rounded border border-slate-200 bg-white py-1 shadow-lg"
        >
          <p className="px-3 py-1 text-xs text-slate-500">{texts.team.chooseOwner}</p>
          {team.members.map((member) => (
            <button
              key={member.id}
              type="button"
              role="menuitem"
              className="block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-50"
              onClick={() => void run(member.id, texts.team.assigned)}
            >
              {(member.name || member.id) + (member.me ? ` · ${texts.team.me}` : "")}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}
