import { Check, RotateCcw, X } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Language } from "../../bridge/language";
import type { TeamWorkContext } from "./teamContext";
import type { WorksTexts } from "./texts";
import { TeamChips } from "./WorkTeamControls";
import { closeAction, closeLabel, type WorkAction } from "./workActions";
import { useSpaceTimeZone } from "./spaceZone";
import { row_time_text, work_line_text } from "./workUtils";
import type { WorkItem } from "./workTypes";

export interface RowMenu {
  id: string;
  x: number;
  y: number;
}

// The works list: a row per work with its check (open tab only), title, the line under it, its
// time and the row's own actions. Titles and lines are the mail's text, shown as text.
export function WorksRows({
  items,
  texts,
  language,
  now,
  checking,
  checked,
  cursor,
  openId,
  busy,
  mayAct,
  team,
  onCheck,
  onOpen,
  onAct,
  onMenu,
  cards = false,
  label,
}: {
  items: WorkItem[];
  texts: WorksTexts;
  language: Language;
  now: number;
  checking: boolean;
  checked: ReadonlySet<string>;
  cursor: string | null;
  openId: string | null;
  busy: string | null;
  mayAct: (work: WorkItem) => boolean;
  team: TeamWorkContext | null;
  onCheck: (id: string, shift: boolean) => void;
  onOpen: (id: string) => void;
  onAct: (work: WorkItem, action: WorkAction) => void;
  onMenu: (menu: RowMenu) => void;
  // The dashboard shows its most urgent works as cards on a wide window.
  cards?: boolean;
  label?: string;
}) {
  const zone = useSpaceTimeZone();
  return (
    <ul
      className={cards ? "grid grid-cols-2 gap-3 xl:grid-cols-3" : "divide-y divide-slate-100"}
      aria-label={label ?? texts.detail.label}
    >
      {items.map((work) => {
        const line = work_line_text(work);
        const open = work.id === openId;
        const allowed = mayAct(work);
        const button =
          "rounded-md p-1.5 text-slate-500 hover:bg-slate-100 hover:text-slate-800 disabled:opacity-40";
        return (
          <li
            key={work.id}
            data-work-id={work.id}
            data-testid="work-row"
            aria-current={open ? "true" : undefined}
            className={`group flex cursor-pointer items-start gap-3 px-4 py-3 ${cards ? "rounded-xl border border-slate-200 " : ""}${
              open ? "bg-emerald-50" : work.id === cursor ? "bg-slate-100" : "hover:bg-slate-50"
            } ${work.id === cursor ? "outline outline-2 -outline-offset-2 outline-emerald-300" : ""}`}
            onClick={() => onOpen(work.id)}
            onContextMenu={(event) => {
              event.preventDefault();
              onMenu({ id: work.id, x: event.clientX, y: event.clientY });
            }}
          >
            {checking && (
              <input
                type="checkbox"
                className="mt-1 size-4 shrink-0 accent-emerald-600"
                aria-label={texts.list.select(work.title)}
                checked={checked.has(work.id)}
                onClick={(event) => {
                  event.stopPropagation();
                  onCheck(work.id, event.shiftKey);
                }}
                onChange={() => {}}
              />
            )}
            <div className="min-w-0 flex-1">
              <div className="flex items-baseline gap-2">
                <span className="min-w-0 flex-1 truncate font-medium text-slate-800">{work.title}</span>
                <span className="shrink-0 text-xs text-slate-500">{row_time_text(work, now, texts, language, zone)}</span>
              </div>
              {line !== "" && <div className="mt-0.5 truncate text-sm text-slate-500">{line}</div>}
              {team && (
                <div className="mt-1 flex flex-wrap gap-1.5 text-xs">
                  <TeamChips work={work} team={team} texts={texts} />
                </div>
              )}
            </div>
            {allowed && (
              <div className="flex shrink-0 gap-0.5 opacity-60 group-hover:opacity-100">
                {work.status === "todo" ? (
                  <>
                    <button
                      type="button"
                      className={button}
                      title={closeLabel(work, texts)}
                      aria-label={closeLabel(work, texts)}
                      disabled={busy === work.id}
                      onClick={(event) => {
                        event.stopPropagation();
                        onAct(work, closeAction(work));
                      }}
                    >
                      <Check className="size-4" />
                    </button>
                    <button
                      type="button"
                      className={button}
                      title={texts.actions.dismiss}
                      aria-label={texts.actions.dismiss}
                      disabled={busy === work.id}
                      onClick={(event) => {
                        event.stopPropagation();
                        onAct(work, "dismiss");
                      }}
                    >
                      <X className="size-4" />
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    className={button}
                    title={texts.actions.reopen}
                    aria-label={texts.actions.reopen}
                    disabled={busy === work.id}
                    onClick={(event) => {
                      event.stopPropagation();
                      onAct(work, "reopen");
                    }}
                  >
                    <RotateCcw className="size-4" />
                  </button>
                )}
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

// The right-click menu of a row: the detail, then the actions the user may take on it.
export function RowContextMenu({
  menu,
  work,
  texts,
  allowed,
  onOpen,
  onAct,
  onClose,
}: {
  menu: RowMenu;
  work: WorkItem;
  texts: WorksTexts;
  allowed: boolean;
  onOpen: (id: string) => void;
  onAct: (work: WorkItem, action: WorkAction) => void;
  onClose: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.querySelector("button")?.focus();
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onClose();
      }
    };
    window.addEventListener("mousedown", away);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", away);
      window.removeEventListener("keydown", key, true);
    };
  }, [onClose]);
  const item = "block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-100";
  const run = (action: WorkAction) => () => {
    onClose();
    onAct(work, action);
  };
  return (
    <div
      ref={box}
      role="menu"
      className="fixed z-50 min-w-40 rounded-lg border border-slate-200 bg-white py-1 shadow-lg"
      style={{ left: menu.x, top: menu.y }}
    >
      <button
        type="button"
        role="menuitem"
        className={item}
        onClick={() => {
          onClose();
          onOpen(work.id);
        }}
      >
        {texts.actions.openDetail}
      </button>
      {allowed && work.status === "todo" && (
        <>
          <div role="separator" className="my-1 border-t border-slate-100" />
          <button type="button" role="menuitem" className={item} onClick={run(closeAction(work))}>
            {closeLabel(work, texts)}
          </button>
          <button type="button" role="menuitem" className={item} onClick={run("dismiss")}>
            {texts.actions.dismiss}
          </button>
        </>
      )}
      {allowed && work.status !== "todo" && (
        <>
          <div role="separator" className="my-1 border-t border-slate-100" />
          <button type="button" role="menuitem" className={item} onClick={run("reopen")}>
            {texts.actions.reopen}
          </button>
        </>
      )}
    </div>
  );
}
