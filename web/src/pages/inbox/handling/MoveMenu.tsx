import { ChevronDown, Trash2 } from "lucide-react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { useDropdown } from "../detail/MoveTargets";
import type { MoveMenuProps } from "../slots";
import { panelInput } from "./HandlingPanel";
import { moveRows, type PanelItem } from "./rules";

// The header's move menu: four targets, the current one marked, blocked ones with their reason,
// and for team managers the delete entry. A target sends its action without reason or scope.
export function MoveMenu({ item, detail, canManageTeam, busy, onAction, onDelete }: MoveMenuProps) {
  const texts = useTexts().inbox.handling;
  const { open, setOpen, button, box } = useDropdown();
  const canAct = detail?.permissions?.canAct !== false;
  const rows = moveRows(texts, panelInput(item as PanelItem, detail, canAct, canManageTeam, false));
  return (
    <div ref={box} className="relative">
      <button
        ref={button}
        type="button"
        title={texts.moveTitle}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={busy}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1 rounded border border-slate-200 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50"
      >
        {texts.moveTo}
        <ChevronDown className="size-3.5" />
      </button>
      {open && (
        <div
          role="menu"
          data-testid="move-menu"
          className="absolute right-0 z-30 mt-1 w-80 rounded-lg border border-slate-200 bg-white py-1 shadow-lg"
        >
          {rows.map((row) => (
            <button
              key={row.target}
              type="button"
              role="menuitem"
              disabled={row.current || row.blocked !== null || busy}
              title={row.blocked ?? row.hint ?? undefined}
              onClick={() => {
                setOpen(false);
                void onAction(row.target);
              }}
              className="block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-50 disabled:text-slate-400"
            >
              <span className="flex items-center justify-between">
                {texts.targets[row.target]}
                {row.current && <span className="text-xs">{texts.current}</span>}
              </span>
              {(row.blocked ?? row.hint) && !row.current && (
                <span className="block text-xs text-slate-500">{row.blocked ?? row.hint}</span>
              )}
            </button>
          ))}
          {canManageTeam && (
            <button
              type="button"
              role="menuitem"
              disabled={busy}
              onClick={() => {
                setOpen(false);
                void onDelete();
              }}
              className="flex w-full items-center gap-2 border-t border-slate-100 px-3 py-1.5 text-left text-sm text-rose-700 hover:bg-rose-50"
            >
              <Trash2 className="size-3.5" />
              {texts.deleted}
              <span className="text-xs text-slate-500">{texts.restorable}</span>
            </button>
          )}
        </div>
      )}
    </div>
  );
}
