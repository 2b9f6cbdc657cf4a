import { ChevronDown } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";

export const moveTargets = ["triage", "reopen", "no_action", "done"] as const;
export type MoveTarget = (typeof moveTargets)[number];

// The handling state each target leads to.
export const targetState: Record<MoveTarget, string> = {
  triage: "triaging",
  reopen: "open",
  no_action: "no_action",
  done: "done",
};

// A dropdown's closing: a click outside or Escape closes it; Escape also gives the focus back
// to its button.
export function useDropdown() {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    document.addEventListener("mousedown", away);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", away);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  return { open, setOpen, button, box };
}

// A "move to" button with its four targets; `current` (a handling state) is marked and disabled.
// Escape closes the list and gives the focus back to the button.
export function MoveTargets({
  label,
  current,
  disabled,
  onMove,
}: {
  label: string;
  current: string | null;
  disabled: boolean;
  onMove: (target: MoveTarget) => void;
}) {
  const texts = useTexts().inbox.actions;
  const { open, setOpen, button, box } = useDropdown();
  return (
    <div ref={box} className="relative">
      <button
        ref={button}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1 rounded border border-slate-200 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50"
      >
        {label}
        <ChevronDown className="size-3.5" />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-30 mt-1 w-40 rounded-lg border border-slate-200 bg-white py-1 shadow-lg">
          {moveTargets.map((target) => {
            const here = current === targetState[target];
            return (
              <button
                key={target}
                type="button"
                role="menuitem"
                disabled={here || disabled}
                onClick={() => {
                  setOpen(false);
                  onMove(target);
                }}
                className="flex w-full items-center justify-between px-3 py-1.5 text-left text-sm hover:bg-slate-50 disabled:text-slate-400"
              >
                {texts.targets[target]}
                {here && <span className="text-xs">{texts.current}</span>}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
