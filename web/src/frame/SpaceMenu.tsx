import { Check, ChevronsUpDown, Plus, User, Users } from "lucide-react";
import { type KeyboardEvent, useEffect, useId, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useTexts } from "../i18n/LanguageProvider";
import { isPersonalShell, type SpaceEntry, shellAccountOwner, shellSpaces, useShellData } from "./shellData";
import { startTeamCreate, switchSpace } from "./spaceSwitch";

// The frame's space menu: its button shows the space the user works in (the personal space, or
// the team's name with the account's owner when the team belongs to another person's account); the
// open menu lists every space the shell lists, the active one checked, and "create team". Choosing
// another space switches to it. A menu button with the menu pattern: Enter, Space and the arrow
// keys open it, the arrows, Home and End move among its items, Escape closes it back to the button.
export function SpaceMenu() {
  const texts = useTexts();
  const words = texts.spaceMenu;
  const shell = useShellData();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [error, setError] = useState("");
  const [switching, setSwitching] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // Which item takes the focus once the menu is open: the first, the last or the checked one.
  const focusOnOpen = useRef<"first" | "last" | "active">("active");
  const menuId = useId();

  const spaces = shellSpaces(shell);
  const activeId = typeof shell.activeTeamId === "string" ? shell.activeTeamId : "";
  const active = spaces.find((entry) => entry.id === activeId);
  const owner = shellAccountOwner(shell);
  const ownerText = owner === null ? null : words.ownerAccount(owner.name ?? owner.email ?? "");
  const spaceName = (entry: SpaceEntry | undefined) =>
    entry === undefined ? "" : entry.relationship === "personal" ? words.personal : entry.name;
  const shownName = isPersonalShell(shell) ? words.personal : spaceName(active) || words.team;

  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>("[data-space-item]") ?? []);

  useEffect(() => {
    if (!open) {
      setError("");
      return;
    }
    const list = items();
    const checked = list.findIndex((item) => item.getAttribute("aria-checked") === "true");
    const at = focusOnOpen.current === "last" ? list.length - 1 : focusOnOpen.current === "first" || checked < 0 ? 0 : checked;
    list[at]?.focus();
    const outside = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
  };

  const openWith = (focus: "first" | "last" | "active") => {
    focusOnOpen.current = focus;
    setOpen(true);
  };

  const onButtonKey = (event: KeyboardEvent) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      openWith(event.key === "ArrowDown" ? "first" : "last");
    }
  };

  const onMenuKey = (event: KeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const move = (to: number) => {
      event.preventDefault();
      list[(to + list.length) % list.length]?.focus();
    };
    if (event.key === "ArrowDown") move(at + 1);
    else if (event.key === "ArrowUp") move(at < 0 ? list.length - 1 : at - 1);
    else if (event.key === "Home") move(0);
    else if (event.key === "End") move(list.length - 1);
    else if (event.key === "Escape") {
      event.preventDefault();
      close(true);
    } else if (event.key === "Tab") close(false);
  };

  const choose = async (entry: SpaceEntry) => {
    if (switching !== null) return;
    if (entry.id === activeId) {
      close(true);
      return;
    }
    setError("");
    setSwitching(entry.id);
    const outcome = await switchSpace(entry.id, navigate, texts.teams.switchFailed);
    setSwitching(null);
    if (outcome === "switched") setOpen(false);
    else if (outcome !== "stayed") setError(outcome.error);
  };

  const createTeam = async () => {
    const failed = await startTeamCreate(shell, navigate, texts.teams.switchFailed, () => setOpen(false));
    if (failed !== null) setError(failed);
  };

  const itemClass = "flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm text-slate-700 hover:bg-slate-100 focus:bg-slate-100 focus:outline-none disabled:opacity-60";
  return (
    <div ref={root} className="relative px-2 pb-2">
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => (open ? close(false) : openWith("active"))}
        onKeyDown={onButtonKey}
        className="flex w-full items-center gap-2 rounded-lg border border-slate-200 bg-white px-3 py-2 text-left text-sm hover:bg-slate-100"
      >
        {/* Named "space menu" followed by what it shows, as a person reads it. */}
        <span className="sr-only">{words.menu} </span>
        {isPersonalShell(shell) ? (
          <User aria-hidden="true" className="size-4 shrink-0 text-slate-500" />
        ) : (
          <Users aria-hidden="true" className="size-4 shrink-0 text-slate-500" />
        )}
        <span className="flex min-w-0 flex-1 flex-col">
          <span data-testid="space-name" className="truncate font-medium text-slate-900">
            {shownName}
          </span>
          {ownerText !== null && <span className="truncate text-xs text-slate-500">{ownerText}</span>}
        </span>
        <ChevronsUpDown aria-hidden="true" className="size-4 shrink-0 text-slate-400" />
      </button>
      {open && (
        // The error stands beside the menu, which may hold nothing but its items.
        <div className="absolute left-2 right-2 top-full z-30 mt-1 rounded-xl border border-slate-200 bg-white p-1.5 shadow-lg">
          <div ref={menu} id={menuId} role="menu" aria-label={words.menu} onKeyDown={onMenuKey}>
            {spaces.map((entry) => {
              const checked = entry.id === activeId;
              return (
                <button
                  key={entry.id}
                  type="button"
                  role="menuitemradio"
                  aria-checked={checked}
                  tabIndex={-1}
                  data-space-item
                  disabled={switching !== null && switching !== entry.id}
                  onClick={() => void choose(entry)}
                  className={itemClass}
                >
                  {entry.relationship === "personal" ? (
                    <User aria-hidden="true" className="size-4 shrink-0 text-slate-500" />
                  ) : (
                    <Users aria-hidden="true" className="size-4 shrink-0 text-slate-500" />
                  )}
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate">{spaceName(entry) || words.team}</span>
                    {entry.ownerName !== null && entry.relationship === "joined" && (
                      <span className="truncate text-xs text-slate-500">{words.ownerAccount(entry.ownerName)}</span>
                    )}
                  </span>
                  {switching === entry.id ? (
                    <span className="text-xs text-slate-500">{words.switching}</span>
                  ) : (
                    checked && <Check aria-hidden="true" className="size-4 shrink-0 text-emerald-700" />
                  )}
                </button>
              );
            })}
            <div role="separator" className="my-1 border-t border-slate-100" />
            <button type="button" role="menuitem" tabIndex={-1} data-space-item onClick={() => void createTeam()} className={itemClass}>
              <Plus aria-hidden="true" className="size-4 shrink-0" />
              {texts.teams.createTeam}
            </button>
          </div>
          {error !== "" && (
            <p role="alert" className="px-3 py-1 text-xs text-rose-700">
              {error}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
