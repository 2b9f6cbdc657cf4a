import { ChevronDown, ChevronUp, X } from "lucide-react";
import { useEffect, useState } from "react";
import { page_json_request } from "../../bridge/jsonRequest";
import { shellCanManageTeam, useShellData } from "../../frame/shellData";
import { useTexts } from "../../i18n/LanguageProvider";
import type { WorkAction } from "./workActions";
import type { WorkItem } from "./workTypes";

export interface TeamActContext {
  canManage: boolean;
  meId: string | null;
}

// The team context the permission rule needs: whether the user manages the team, and the user's
// own member id from the assignees list. Personal spaces have none.
export function useTeamContext(team: boolean): TeamActContext | null {
  const shell = useShellData();
  const [meId, setMeId] = useState<string | null>(null);
  useEffect(() => {
    if (!team) return;
    void page_json_request("/api/works/assignees").then((reply) => {
      const members = Array.isArray(reply.data.members) ? (reply.data.members as { id?: unknown; me?: unknown }[]) : [];
      const me = members.find((m) => m.me === true);
      setMeId(typeof me?.id === "string" ? me.id : null);
    });
  }, [team]);
  return team ? { canManage: shellCanManageTeam(shell), meId } : null;
}

// The open work's pane: back, its title, its place in the list, previous and next.
export function WorkPane({
  workId,
  row,
  position,
  onClose,
  onStep,
}: {
  workId: string;
  row: WorkItem | null;
  version: number;
  position: { index: number; count: number } | null;
  team: TeamActContext | null;
  onClose: () => void;
  onStep: (direction: -1 | 1) => void;
  onAct: (work: WorkItem, action: WorkAction, note?: string) => Promise<boolean>;
}) {
  const texts = useTexts().works;
  return (
    <section aria-label={texts.detail.label} className="flex min-h-0 flex-1 flex-col" data-work={workId}>
      <div className="flex items-center gap-2 border-b border-slate-100 px-4 py-3">
        <button type="button" aria-label={texts.list.backToList} onClick={onClose} className="rounded p-1 hover:bg-slate-100">
          <X className="size-4" />
        </button>
        <h2 className="min-w-0 flex-1 truncate font-medium">{row?.title ?? ""}</h2>
        {position && <span className="text-xs text-slate-500">{texts.list.position(position.index, position.count)}</span>}
        <button type="button" aria-label={texts.list.prev} title={`${texts.list.prev} (k)`} onClick={() => onStep(-1)}>
          <ChevronUp className="size-4" />
        </button>
        <button type="button" aria-label={texts.list.next} title={`${texts.list.next} (j)`} onClick={() => onStep(1)}>
          <ChevronDown className="size-4" />
        </button>
      </div>
    </section>
  );
}
